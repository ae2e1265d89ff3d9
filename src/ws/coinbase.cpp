#include "ws/coinbase.hpp"

#include <array>

#include <simdjson.h>

#include "ws/frame_reader.hpp"

namespace zavro::ws::coinbase {

namespace {

constexpr const char* kPlatform = "coinbase";
constexpr const char* kUrl = "wss://ws-feed.exchange.coinbase.com";
constexpr auto kKeepalive = std::chrono::seconds(20);
// The venue answers each ping with a pong; a quiet spell longer than a
// keep-alive period and a margin is a dead peer.
constexpr auto kSilenceLimit = std::chrono::seconds(30);

// A key is the price in units of 1e-10 times kShapes plus the number of
// decimals written (0 to 10), so every plain decimal text has a key of its
// own and keys sort by value. Other spellings that still read as a number
// ("1e2", "0100.5", more than ten decimals) take kOtherShape.
constexpr int kShapes = 16;
constexpr int kOtherShape = 15;
constexpr PriceKey kUnitLimit = PriceKey{1} << 118;  // keeps units * kShapes in range
constexpr std::array<std::uint64_t, 11> kPow10 = {1,      10,      100,      1000,      10000,      100000,
                                                  1000000, 10000000, 100000000, 1000000000, 10000000000};

using Level = LevelChange;

// One frame, decoded whole before anything is applied, so a frame that
// turns out malformed changes nothing. Kept per thread and cleared for each
// frame, so its buffers are reused.
struct Decoded {
  std::optional<std::string> type, product_id, message;
  TickerPayload ticker;
  std::vector<Level> bids, asks;                // a snapshot's sides
  std::vector<Level> bid_changes, ask_changes;  // an l2update's, in order

  void clear() {
    type.reset();
    product_id.reset();
    message.reset();
    ticker.clear();
    bids.clear();
    asks.clear();
    bid_changes.clear();
    ask_changes.clear();
  }
};

using simdjson::ondemand::value;

std::optional<std::string_view> text_of(value& v) {
  std::string_view text;
  if (!ok_or_miss(v.get_string().get(text))) return std::nullopt;
  return text;
}

bool read_key(value& item, std::pair<PriceKey, double>& out) {
  auto key = level_key(*text_of(item));
  if (!key) return false;
  out = *key;
  return true;
}

// A snapshot side: [price text, size text, ...] rows.
void read_levels(value& side, std::vector<Level>& out) {
  auto rows = as_array(side);
  if (!rows) return;
  for_each_element(*rows, [&](value& entry) {
    auto row = as_array(entry);
    if (!row) return;
    std::size_t index = 0;
    bool texts = true;
    bool keyed = false;
    std::pair<PriceKey, double> key{0, 0.0};
    double size = 0;
    for_each_element(*row, [&](value& item) {
      const std::size_t at = index++;
      if (at > 1 || !texts) return;
      if (!is_text(item)) {
        texts = false;
        return;
      }
      if (at == 0)
        keyed = read_key(item, key);
      else
        size = text_number(item).value_or(0.0);
    });
    if (index < 2 || !texts || !keyed) return;
    out.push_back(Level{key.first, key.second, size});
  });
}

// An l2update's changes: [side, price text, size text, ...] rows.
void read_changes(value& changes, std::vector<Level>& bids, std::vector<Level>& asks) {
  auto rows = as_array(changes);
  if (!rows) return;
  for_each_element(*rows, [&](value& entry) {
    auto row = as_array(entry);
    if (!row) return;
    std::size_t index = 0;
    bool texts = true, buy = false;
    bool keyed = false;
    std::pair<PriceKey, double> key{0, 0.0};
    double size = 0;
    for_each_element(*row, [&](value& item) {
      const std::size_t at = index++;
      if (at > 2 || !texts) return;
      if (at == 0) {
        buy = text_of(item) == std::optional<std::string_view>("buy");
        return;
      }
      if (!is_text(item)) {
        texts = false;
        return;
      }
      if (at == 1)
        keyed = read_key(item, key);
      else
        size = text_number(item).value_or(0.0);
    });
    if (index < 3 || !texts || !keyed) return;
    (buy ? bids : asks).push_back(Level{key.first, key.second, size});
  });
}

void decode(simdjson::ondemand::parser& parser, std::string_view text, Decoded& out) {
  out.clear();
  FrameDocument frame(parser, text);
  auto root = frame.root();
  for_each_member(root, [&](std::string_view key, value& v) {
    if (key == "type") out.type = as_text(v);
    else if (key == "product_id") out.product_id = as_text(v);
    else if (key == "changes") read_changes(v, out.bid_changes, out.ask_changes);
    else if (key == "bids") read_levels(v, out.bids);
    else if (key == "asks") read_levels(v, out.asks);
    else if (key == "message") out.message = as_text(v);
    else if (key == "best_ask") out.ticker.ask = feed_price(v);
    else if (key == "best_bid") out.ticker.bid = feed_price(v);
    else if (key == "high_24h") out.ticker.high = lenient_number(v);
    else if (key == "price") out.ticker.last = feed_price(v);
    else if (key == "low_24h") out.ticker.low = lenient_number(v);
    else if (key == "volume_24h") out.ticker.volume = lenient_number(v);
  });
  frame.finish();
}

void emit_book(const FrameContext& context, const std::string& product_id, const Book& book) {
  context.publish(WsEnvelope{kPlatform, "orderbook", product_id, Payload::book_of(book)});
}

}  // namespace

std::optional<std::pair<PriceKey, double>> level_key(std::string_view t) {
  const std::size_t n = t.size();
  std::size_t i = 0;
  std::uint64_t whole = 0;
  while (i < n && i < 19 && t[i] >= '0' && t[i] <= '9') whole = whole * 10 + static_cast<std::uint64_t>(t[i++] - '0');
  bool plain = i > 0 && !(t[0] == '0' && i > 1);
  std::uint64_t fraction = 0;
  std::size_t decimals = 0;
  if (plain && i < n) {
    if (t[i] != '.') {
      plain = false;
    } else {
      ++i;
      while (i < n && decimals < 10 && t[i] >= '0' && t[i] <= '9') {
        fraction = fraction * 10 + static_cast<std::uint64_t>(t[i++] - '0');
        ++decimals;
      }
      plain = decimals > 0 && i == n;
    }
  }
  if (plain) {
    const PriceKey units = static_cast<PriceKey>(whole) * static_cast<PriceKey>(kPow10[10]) +
                           static_cast<PriceKey>(fraction * kPow10[10 - decimals]);
    return std::pair{units * kShapes + static_cast<PriceKey>(decimals), key_price(units)};
  }
  auto value = platform::json::parse_decimal(t);
  if (!value) return std::nullopt;
  auto units = price_key(*value);
  if (!units || *units >= kUnitLimit || *units <= -kUnitLimit) return std::nullopt;
  return std::pair{*units * kShapes + kOtherShape, *value};
}

std::vector<std::string> sub_message(std::string_view method, const std::vector<std::string>& keys) {
  if (keys.empty()) return {};
  nlohmann::ordered_json message = {
      {"channels", {"ticker", "level2_batch"}}, {"product_ids", keys}, {"type", method}};
  return {message.dump()};
}

void handle_message(const FrameContext& context, std::string_view text) {
  thread_local simdjson::ondemand::parser parser;
  thread_local Decoded decoded;
  try {
    decode(parser, text, decoded);
  } catch (const FrameError&) {
    return;  // not JSON throughout: the frame is skipped whole
  }
  if (!decoded.type) return;
  const std::string& type = *decoded.type;
  if (type == "error") {
    context.status("error", decoded.message);
  } else if (type == "subscriptions") {
    context.status("subscribed", std::nullopt);
  } else if (type == "ticker") {
    if (!decoded.product_id) return;
    context.publish(WsEnvelope{kPlatform, "ticker", *decoded.product_id, Payload::ticker(decoded.ticker)});
  } else if (type == "snapshot") {
    if (!decoded.product_id) return;
    // A snapshot replaces the product's book whole.
    Book& book = context.books[*decoded.product_id];
    book.bids.clear();
    book.asks.clear();
    book.bids.apply_all(decoded.bids);
    book.asks.apply_all(decoded.asks);
    emit_book(context, *decoded.product_id, book);
  } else if (type == "l2update") {
    if (!decoded.product_id) return;
    Book& book = context.books[*decoded.product_id];
    // The two sides are independent; each takes its changes in order.
    book.bids.apply_all(decoded.bid_changes);
    book.asks.apply_all(decoded.ask_changes);
    emit_book(context, *decoded.product_id, book);
  }
}

FeedProtocol protocol() {
  FeedProtocol p;
  p.platform = kPlatform;
  p.url = kUrl;
  p.keys = upper_cased_keys;
  p.messages = sub_message;
  p.keepalive = kKeepalive;
  p.keepalive_ping = true;
  p.silence_limit = kSilenceLimit;
  p.handle = handle_message;
  return p;
}

}  // namespace zavro::ws::coinbase
