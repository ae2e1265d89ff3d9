#include "ws/kraken.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <span>

#include <simdjson.h>

#include "platform/crypto.hpp"
#include "platform/log.hpp"
#include "ws/frame_reader.hpp"

namespace zavro::ws::kraken {

namespace {

// Views, so that the texts of every envelope are copied without a length count.
constexpr std::string_view kPlatform = "kraken";
constexpr std::string_view kTicker = "ticker";
constexpr std::string_view kOrderbook = "orderbook";
constexpr const char* kUrl = "wss://ws.kraken.com/v2";
constexpr auto kKeepalive = std::chrono::seconds(20);
// The venue answers every ping and sends heartbeats while subscribed; a
// quiet spell longer than a keep-alive period and a margin is a dead peer.
constexpr auto kSilenceLimit = std::chrono::seconds(30);
constexpr const char* kPing = R"({"method":"ping"})";
// Marks the subscription that fetches a fresh snapshot of a book found
// wrong; the venue echoes it in its acknowledgement, which is then no news.
constexpr std::uint64_t kResyncRequest = 1;

constexpr std::array<std::string_view, 8> kQuotes = {"USDT", "USDC", "USD", "EUR", "GBP", "BTC", "XBT", "ETH"};

std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string btc_for_xbt(std::string text) { return text == "XBT" ? std::string("BTC") : text; }

std::vector<std::string> keys_of(const std::vector<std::string>& pairs) {
  std::vector<std::string> keys;
  keys.reserve(pairs.size());
  for (const auto& pair : pairs) keys.push_back(upper(pair));
  return keys;
}

// One item of a frame's "data", decoded before anything is applied, so a
// frame that turns out malformed changes nothing. Members are read in one
// pass in any order, so an item is read for both channels alike.
// Texts are views into the parser's buffers, used before the next frame.
struct Item {
  std::optional<std::string_view> symbol;
  TickerPayload ticker;
  std::vector<DecodedLevel> bids, asks;
  std::vector<WireLevel> bid_wires, ask_wires;  // one per level, as written
  bool has_bids = false, has_asks = false;
  std::optional<std::uint64_t> checksum;
};

// Kept per thread and cleared for each frame, so its buffers are reused.
struct Decoded {
  std::optional<std::string_view> method, channel, type, error;
  std::optional<bool> success;
  std::optional<std::uint64_t> req_id;
  std::vector<Item> items;
  std::size_t item_count = 0;
  bool has_data = false;

  void clear() {
    method.reset();
    channel.reset();
    type.reset();
    error.reset();
    success.reset();
    req_id.reset();
    item_count = 0;
    has_data = false;
  }
  Item& next_item() {
    if (item_count == items.size()) items.emplace_back();
    Item& item = items[item_count++];
    item.symbol.reset();
    item.ticker.clear();
    item.bids.clear();
    item.asks.clear();
    item.bid_wires.clear();
    item.ask_wires.clear();
    item.has_bids = item.has_asks = false;
    item.checksum.reset();
    return item;
  }
  std::span<Item> read_items() { return {items.data(), item_count}; }
};

using simdjson::ondemand::value;

void read_side(value& side, std::vector<DecodedLevel>& out, std::vector<WireLevel>& wires, bool& present) {
  auto levels = as_array(side);
  if (!levels) return;  // not an array: the side is left alone
  present = true;
  for_each_element(*levels, [&](value& entry) {
    auto level = as_object(entry);
    if (!level) return;
    std::optional<KeyedPrice> price;
    std::optional<double> qty;
    std::uint64_t wire_price = kNoWire, wire_qty = kNoWire;
    for_each_member(*level, [&](std::string_view key, value& v) {
      if (key == "price")
        price = keyed_price(v, &wire_price);
      else if (key == "qty")
        qty = as_number(v, &wire_qty);
    });
    // A price that is no number, or too large to key, skips the level.
    if (!price || !qty) return;
    out.push_back(DecodedLevel{price->key, price->price, *qty});
    wires.push_back(WireLevel{wire_price, wire_qty});
  });
}

std::optional<std::uint64_t> as_unsigned(value& v) {
  std::uint64_t n = 0;
  if (!ok_or_miss(v.get_uint64().get(n))) return std::nullopt;
  return n;
}

void read_item(simdjson::ondemand::object& object, Item& item) {
  for_each_member(object, [&](std::string_view key, value& v) {
    if (key == "symbol") item.symbol = as_view(v);
    else if (key == "bids") read_side(v, item.bids, item.bid_wires, item.has_bids);
    else if (key == "asks") read_side(v, item.asks, item.ask_wires, item.has_asks);
    else if (key == "checksum") item.checksum = as_unsigned(v);
    else if (key == "ask") item.ticker.ask = feed_price(v);
    else if (key == "bid") item.ticker.bid = feed_price(v);
    else if (key == "high") item.ticker.high = lenient_number(v);
    else if (key == "last") item.ticker.last = feed_price(v);
    else if (key == "low") item.ticker.low = lenient_number(v);
    else if (key == "volume") item.ticker.volume = lenient_number(v);
  });
}

void decode(simdjson::ondemand::parser& parser, std::string_view text, Decoded& out) {
  out.clear();
  FrameDocument frame(parser, text);
  auto root = frame.root();
  for_each_member(root, [&](std::string_view key, value& v) {
    if (key == "method") out.method = as_view(v);
    else if (key == "success") out.success = as_bool(v);
    else if (key == "error") out.error = as_view(v);
    else if (key == "channel") out.channel = as_view(v);
    else if (key == "type") out.type = as_view(v);
    else if (key == "req_id") out.req_id = as_unsigned(v);
    else if (key == "data") {
      auto data = as_array(v);
      if (!data) return;
      out.has_data = true;
      for_each_element(*data, [&](value& entry) {
        // Not an item: skipped like an item without a symbol.
        if (auto object = as_object(entry)) read_item(*object, out.next_item());
      });
    }
  });
  frame.finish();
}

void apply_side(BookSide& side, LevelTexts& texts, const std::vector<DecodedLevel>& levels,
                const std::vector<WireLevel>& wires, bool present, bool snapshot) {
  if (snapshot) {
    side.clear();
    texts.clear();
  }
  if (!present) return;
  texts.apply_all(side, levels, wires);
  // Only the subscribed depth is kept, so a level the venue has dropped
  // from its 25 never comes back when a better one is removed.
  side.truncate(kDepth);
  texts.truncate(kDepth);
}

// The wait before a book found wrong is asked for again: the feed's
// back-off, so a book that keeps failing does not ask once per round trip.
constexpr std::uint32_t kFirstResyncMs = 1000;
constexpr std::uint32_t kLongestResyncMs = 30000;

std::string book_message(std::string_view method, std::string_view symbol, bool resync) {
  nlohmann::ordered_json message = {
      {"method", method},
      {"params", {{"channel", "book"}, {"depth", kDepth}, {"symbol", nlohmann::json::array({symbol})}}}};
  if (resync) message["req_id"] = kResyncRequest;
  return message.dump();
}

// Dropping a book that failed its check: the page is given an empty book
// at once, so no one trades on levels known to be wrong, the venue stops
// sending its changes, and after the back-off the book is subscribed again,
// which the venue answers with a new snapshot (changes may have been lost,
// and only a snapshot makes the book whole again).
void resync(const FrameContext& context, Book& book, std::string_view symbol, const std::string& key,
            std::uint32_t theirs, std::uint32_t ours) {
  static std::atomic<std::uint64_t> tags{0};
  book.bids.clear();
  book.asks.clear();
  book.bid_texts.clear();
  book.ask_texts.clear();
  book.awaiting_snapshot = true;
  book.resync_wait_ms =
      book.resync_wait_ms == 0 ? kFirstResyncMs : std::min(2 * book.resync_wait_ms, kLongestResyncMs);
  book.resync_tag = ++tags;
  platform::log::raw_line(fmt::format("kraken: the {} book failed its checksum ({} sent, {} computed); asking for a "
                                     "fresh snapshot in {} s",
                                     key, theirs, ours, book.resync_wait_ms / 1000));
  context.publish(WsEnvelope{std::string(kPlatform), std::string(kOrderbook), key, Payload::book_of(book)});
  if (!context.replies) return;
  context.replies->push_back(book_message("unsubscribe", symbol, false));
  if (context.wakes)
    context.wakes->push_back(Wake{key, book.resync_tag, std::chrono::milliseconds(book.resync_wait_ms)});
  else
    context.replies->push_back(book_message("subscribe", symbol, true));  // nothing can wait here
}

// The wait of a dropped book is over: it is subscribed again, unless it has
// been released or answered meanwhile, or a later failure set a new wait.
void resubscribe(const FrameContext& context, const std::string& key, std::uint64_t tag) {
  auto it = context.books.find(key);
  if (it == context.books.end() || !it->second.awaiting_snapshot || it->second.resync_tag != tag) return;
  if (!context.replies || !context.lookup(canonical(key))) return;
  if (auto symbol = venue_symbol(key)) context.replies->push_back(book_message("subscribe", *symbol, true));
}

}  // namespace

std::optional<std::uint32_t> checksum(const Book& book) {
  // Each side keeps its ten best levels' text as one piece, worked out
  // again only when one of them changes: the two are joined, not the texts.
  const auto asks = book.ask_texts.watched_piece();
  if (!asks) return std::nullopt;
  const auto bids = book.bid_texts.watched_piece();
  if (!bids) return std::nullopt;
  const platform::crypto::Crc32Piece sides[] = {*asks, *bids};
  return platform::crypto::crc32_join(sides);
}

std::optional<std::string> venue_symbol(std::string_view key) {
  const std::string u = upper(key);
  std::string base, quote;
  if (auto slash = u.find('/'); slash != std::string::npos) {
    base = u.substr(0, slash);
    quote = u.substr(slash + 1);
  } else {
    bool found = false;
    for (auto q : kQuotes) {
      if (u.size() > q.size() && std::string_view(u).ends_with(q)) {
        base = u.substr(0, u.size() - q.size());
        quote = std::string(q);
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  return btc_for_xbt(std::move(base)) + "/" + btc_for_xbt(std::move(quote));
}

std::string canonical(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '/') continue;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  if (out.starts_with("XBT")) out.replace(0, 3, "BTC");
  return out;
}

std::vector<std::string> sub_messages(std::string_view method, const std::vector<std::string>& keys) {
  nlohmann::json symbols = nlohmann::json::array();
  for (const auto& key : keys) {
    if (auto symbol = venue_symbol(key)) symbols.push_back(*symbol);
  }
  if (symbols.empty()) return {};
  nlohmann::ordered_json ticker = {{"method", method}, {"params", {{"channel", "ticker"}, {"symbol", symbols}}}};
  nlohmann::ordered_json book = {{"method", method},
                                 {"params", {{"channel", "book"}, {"depth", kDepth}, {"symbol", symbols}}}};
  return {ticker.dump(), book.dump()};
}

void handle_message(const FrameContext& context, std::string_view text) {
  thread_local simdjson::ondemand::parser parser;
  thread_local Decoded decoded;
  try {
    decode(parser, text, decoded);
  } catch (const FrameError&) {
    return;  // not JSON throughout: the frame is skipped whole
  }
  if (decoded.method) {
    if (*decoded.method != "subscribe") return;
    if (decoded.success == std::optional<bool>(false))
      context.status("error", decoded.error ? std::optional<std::string>(*decoded.error) : std::nullopt);
    else if (decoded.req_id != std::optional<std::uint64_t>(kResyncRequest))
      context.status("subscribed", std::nullopt);
    return;
  }
  if (!decoded.has_data) return;
  const std::string_view channel = decoded.channel.value_or("");
  if (channel == "ticker") {
    for (auto& item : decoded.read_items()) {
      if (!item.symbol) continue;
      auto key = context.lookup(canonical(*item.symbol));
      if (!key) continue;
      context.publish(WsEnvelope{std::string(kPlatform), std::string(kTicker), std::move(*key), Payload::ticker(item.ticker)});
    }
  } else if (channel == "book") {
    const bool snapshot = decoded.type == std::string_view("snapshot");
    for (auto& item : decoded.read_items()) {
      if (!item.symbol) continue;
      auto key = context.lookup(canonical(*item.symbol));
      if (!key) continue;
      Book& book = context.books[*key];
      if (book.awaiting_snapshot) {
        if (!snapshot) continue;  // changes to a book already dropped
        book.awaiting_snapshot = false;
      }
      apply_side(book.bids, book.bid_texts, item.bids, item.bid_wires, item.has_bids, snapshot);
      apply_side(book.asks, book.ask_texts, item.asks, item.ask_wires, item.has_asks, snapshot);
      if (item.checksum) {
        const auto theirs = static_cast<std::uint32_t>(*item.checksum);
        const auto ours = checksum(book);
        if (ours && *ours != theirs) {
          // A snapshot that fails is asked for again too, after the wait:
          // the venue's next one may well match.
          resync(context, book, *item.symbol, *key, theirs, *ours);
          continue;
        }
      }
      if (snapshot) book.resync_wait_ms = 0;
      context.publish(WsEnvelope{std::string(kPlatform), std::string(kOrderbook), std::move(*key), Payload::book_of(book)});
    }
  }
}

FeedProtocol protocol() {
  FeedProtocol p;
  p.platform = kPlatform;
  p.url = kUrl;
  p.keys = keys_of;
  p.messages = sub_messages;
  p.keepalive = kKeepalive;
  p.keepalive_text = kPing;
  p.silence_limit = kSilenceLimit;
  p.on_added = [](std::unordered_map<std::string, std::string>& lookups, const std::string& key) {
    lookups[canonical(key)] = key;
  };
  p.on_removed = [](std::unordered_map<std::string, std::string>& lookups, const std::string& key) {
    lookups.erase(canonical(key));
  };
  p.handle = handle_message;
  p.on_wake = resubscribe;
  return p;
}

}  // namespace zavro::ws::kraken
