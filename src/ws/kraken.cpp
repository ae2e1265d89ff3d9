#include "ws/kraken.hpp"

#include <array>

#include <simdjson.h>

#include "ws/frame_reader.hpp"

namespace zavro::ws::kraken {

namespace {

constexpr const char* kPlatform = "kraken";
constexpr const char* kUrl = "wss://ws.kraken.com/v2";
constexpr auto kKeepalive = std::chrono::seconds(20);
// The venue answers every ping and sends heartbeats while subscribed; a
// quiet spell longer than a keep-alive period and a margin is a dead peer.
constexpr auto kSilenceLimit = std::chrono::seconds(30);
constexpr const char* kPing = R"({"method":"ping"})";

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

// One ticker item or book item of a frame, decoded before anything is
// applied, so a frame that turns out malformed changes nothing.
struct BookItem {
  std::string symbol;
  std::vector<DecodedLevel> bids, asks;
  bool has_bids = false, has_asks = false;
};

struct Decoded {
  enum class Kind { ignore, ack_ok, ack_refused, ticker, book } kind = Kind::ignore;
  std::optional<std::string> error;
  bool snapshot = false;
  std::vector<std::pair<std::string, TickerPayload>> tickers;
  std::vector<BookItem> books;
};

using simdjson::ondemand::object;
using simdjson::ondemand::value;

void read_side(value side, std::vector<DecodedLevel>& out, bool& present) {
  simdjson::ondemand::array levels;
  if (side.get_array().get(levels) != simdjson::SUCCESS) return;  // not an array: the side is left alone
  present = true;
  for (auto element : levels) {
    value entry;
    if (element.get(entry) != simdjson::SUCCESS) throw FrameError();
    object level;
    if (entry.get_object().get(level) != simdjson::SUCCESS) continue;
    auto price = strict_number(level, "price");
    auto qty = strict_number(level, "qty");
    if (!price || !qty) continue;
    auto key = price_key(*price);
    if (!key) continue;
    out.push_back(DecodedLevel{*key, key_price(*key), *qty});
  }
}

Decoded decode(simdjson::ondemand::parser& parser, std::string_view text) {
  Decoded out;
  FrameDocument frame(parser, text);
  object root;
  if (frame.doc().get_object().get(root) != simdjson::SUCCESS) throw FrameError();

  if (auto method = text_field(root, "method")) {
    if (*method != "subscribe") return out;
    value success;
    bool refused = false;
    if (root.find_field_unordered("success").get(success) == simdjson::SUCCESS) {
      bool ok = true;
      if (success.get_bool().get(ok) == simdjson::SUCCESS && !ok) refused = true;
    }
    if (refused) {
      out.kind = Decoded::Kind::ack_refused;
      out.error = text_field(root, "error");
    } else {
      out.kind = Decoded::Kind::ack_ok;
    }
    frame.finish(root);
    return out;
  }
  const std::string channel = text_field(root, "channel").value_or("");
  const std::string type = text_field(root, "type").value_or("");
  if (channel != "ticker" && channel != "book") return out;
  value data_value;
  simdjson::ondemand::array data;
  if (root.find_field_unordered("data").get(data_value) != simdjson::SUCCESS ||
      data_value.get_array().get(data) != simdjson::SUCCESS)
    return out;
  out.snapshot = type == "snapshot";
  for (auto element : data) {
    value entry;
    if (element.get(entry) != simdjson::SUCCESS) throw FrameError();
    object item;
    // Not an item: skipped like an item without a symbol.
    if (entry.get_object().get(item) != simdjson::SUCCESS) continue;
    auto symbol = text_field(item, "symbol");
    if (channel == "ticker") {
      TickerPayload t;
      t.ask = lenient_number(item, "ask");
      t.bid = lenient_number(item, "bid");
      t.high = lenient_number(item, "high");
      t.last = lenient_number(item, "last");
      t.low = lenient_number(item, "low");
      t.volume = lenient_number(item, "volume");
      if (symbol) out.tickers.emplace_back(std::move(*symbol), t);
    } else {
      BookItem book;
      value side;
      if (item.find_field_unordered("bids").get(side) == simdjson::SUCCESS) read_side(side, book.bids, book.has_bids);
      if (item.find_field_unordered("asks").get(side) == simdjson::SUCCESS) read_side(side, book.asks, book.has_asks);
      if (symbol) {
        book.symbol = std::move(*symbol);
        out.books.push_back(std::move(book));
      }
    }
  }
  out.kind = channel == "ticker" ? Decoded::Kind::ticker : Decoded::Kind::book;
  frame.finish(root);
  return out;
}

void apply_side(BookSide& side, const std::vector<DecodedLevel>& levels, bool present, bool snapshot) {
  if (snapshot) side.clear();
  if (!present) return;
  for (const auto& level : levels) side.apply(level.key, level.price, level.quantity);
  // Only the subscribed depth is kept, so a level the venue has dropped
  // from its 25 never comes back when a better one is removed.
  side.truncate(kDepth);
}

}  // namespace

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
  Decoded decoded;
  try {
    decoded = decode(parser, text);
  } catch (const FrameError&) {
    return;  // not JSON, or malformed past the point read: the frame is skipped whole
  }
  switch (decoded.kind) {
    case Decoded::Kind::ignore:
      return;
    case Decoded::Kind::ack_ok:
      context.status("subscribed", std::nullopt);
      return;
    case Decoded::Kind::ack_refused:
      context.status("error", decoded.error);
      return;
    case Decoded::Kind::ticker:
      for (auto& [symbol, ticker] : decoded.tickers) {
        auto key = context.lookup(canonical(symbol));
        if (!key) continue;
        context.publish(WsEnvelope{kPlatform, "ticker", std::move(*key), Payload::ticker(ticker)});
      }
      return;
    case Decoded::Kind::book:
      for (auto& item : decoded.books) {
        auto key = context.lookup(canonical(item.symbol));
        if (!key) continue;
        Book& book = context.books[*key];
        apply_side(book.bids, item.bids, item.has_bids, decoded.snapshot);
        apply_side(book.asks, item.asks, item.has_asks, decoded.snapshot);
        context.publish(WsEnvelope{kPlatform, "orderbook", std::move(*key), Payload::book(BookPayload::top_of(book))});
      }
      return;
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
  return p;
}

Feed& feed() {
  static auto* kraken = new Feed(protocol());  // lives for the process, like its task
  return *kraken;
}

}  // namespace zavro::ws::kraken
