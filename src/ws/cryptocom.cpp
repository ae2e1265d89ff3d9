/*
 * Turns venue frames into ticker, order book and status envelopes, and builds the requests that
 * subscribe to them. Each frame is decoded completely into a per-thread Decoded, and only then
 * does handle_message choose between a heartbeat answer, a data push and a status. No book is kept
 * between frames: a push's levels are published as they came. The keys that protocol() derives
 * from pairs are channel names, which its opening and later requests send unchanged.
 */
#include "ws/cryptocom.hpp"

#include <simdjson.h>

#include "ws/frame_reader.hpp"
#include "ws/unicode_case.hpp"

namespace zavro::ws::cryptocom {

namespace {

using simdjson::ondemand::value;
using nlohmann::ordered_json;

constexpr const char* kPlatform = "cryptocom";
constexpr std::string_view kHeartbeat = "public/heartbeat";
// The venue sends a heartbeat every 30 s and waits for its answer; a spell
// of silence well past that is a dead peer.
constexpr auto kSilenceLimit = std::chrono::seconds(45);

// A number read leniently: a JSON number, a decimal text, else 0.
double number(value& v) { return number_or_decimal(v).value_or(0.0); }

// A ticker's side or last: absent unless it reads as a usable price.
std::optional<double> price_of(value& v) {
  auto price = number_or_decimal(v);
  // The finite test is needed because an infinite value would pass the minimum alone.
  if (price && std::isfinite(*price) && *price >= kSmallestFeedPrice) return price;
  return std::nullopt;
}

// One side: every element that is an array of at least two items, in the
// venue's order; an unreadable price or quantity reads as 0.
void read_side(value& side, std::vector<PriceLevel>& out) {
  // Cleared before the array check, so a side that is not an array ends up empty, and a repeated
  // key replaces the earlier rows instead of adding to them.
  out.clear();
  auto levels = as_array(side);
  if (!levels) return;
  out.reserve(32);
  for_each_element(*levels, [&](value& entry) {
    auto level = as_array(entry);
    if (!level) return;
    PriceLevel row{0.0, 0.0};
    std::size_t index = 0;
    for_each_element(*level, [&](value& item) {
      if (index == 0)
        row.price = number(item);
      else if (index == 1)
        row.quantity = number(item);
      ++index;
    });
    // The index counts items past the second too, though their values are ignored:
    // ["100.5","2","7"] gives 100.5 and 2, while ["100.5"] is dropped.
    if (index >= 2) out.push_back(row);
  });
}

struct Decoded {
  bool has_result = false;
  std::optional<std::string> channel, instrument, method, message;
  std::optional<ordered_json> id;  // read only from a frame that may be a heartbeat
  TickerPayload ticker;
  LevelsPayload book;

  // Must reset every field, as the object is reused for the thread's next frame. It also empties
  // the book's vectors after handle_message has moved from them.
  void clear() {
    has_result = false;
    channel.reset();
    instrument.reset();
    method.reset();
    message.reset();
    id.reset();
    ticker.clear();
    book.bids.clear();
    book.asks.clear();
  }
};

// The first item of a push's "data"; the venue sends one.
void read_item(simdjson::ondemand::object& item, Decoded& out) {
  for_each_member(item, [&](std::string_view key, value& v) {
    if (key == "a") out.ticker.last = price_of(v);
    else if (key == "k") out.ticker.ask = price_of(v);
    else if (key == "b") out.ticker.bid = price_of(v);
    else if (key == "h") out.ticker.high = number_or_decimal(v);
    else if (key == "l") out.ticker.low = number_or_decimal(v);
    else if (key == "v") out.ticker.volume = number_or_decimal(v);
    else if (key == "bids") read_side(v, out.book.bids);
    else if (key == "asks") read_side(v, out.book.asks);
  });
}

void read_result(value& result, Decoded& out) {
  auto object = as_object(result);
  if (!object) return;
  for_each_member(*object, [&](std::string_view key, value& v) {
    if (key == "channel") out.channel = as_text(v);
    else if (key == "instrument_name") out.instrument = as_text(v);
    else if (key == "data") {
      auto data = as_array(v);
      if (!data) return;
      bool first = true;
      for_each_element(*data, [&](value& entry) {
        if (!first) return;
        // Set before the object test, so when the first element is not an object, nothing is read
        // from the later ones either.
        first = false;
        if (auto item = as_object(entry)) read_item(*item, out);
      });
    }
  });
}

void decode(simdjson::ondemand::parser& parser, std::string_view text, bool heartbeat, Decoded& out) {
  out.clear();
  FrameDocument frame(parser, text);
  auto root = frame.root();
  for_each_member(root, [&](std::string_view key, value& v) {
    if (key == "result") {
      // Set even when the result is not an object, so such a frame still counts as a push and
      // gives no status.
      out.has_result = true;
      read_result(v, out);
    } else if (key == "method") {
      out.method = as_text(v);
    } else if (key == "message") {
      out.message = as_text(v);
    } else if (key == "id" && heartbeat) {
      out.id = json_of(v);
    }
  });
  frame.finish();
}

}  // namespace

// "btc_usdt" gives "ticker.BTC_USDT" and "book.BTC_USDT.10".
std::vector<std::string> channels_for(std::string_view pair) {
  const std::string instrument = unicode_upper(pair);
  return {"ticker." + instrument, "book." + instrument + ".10"};
}

// Channels "ticker.A" with id 1 and method "subscribe" give
// {"id":1,"method":"subscribe","params":{"channels":["ticker.A"]}}. The replace handler
// substitutes invalid UTF-8 in a channel name, where the default one would throw.
std::string request(int id, std::string_view method, const std::vector<std::string>& channels) {
  nlohmann::json message = {{"id", id}, {"method", method}, {"params", {{"channels", channels}}}};
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void handle_message(const FrameContext& context, std::string_view text) {
  thread_local simdjson::ondemand::parser parser;
  thread_local Decoded decoded;
  // A plain text search made before parsing, so that the id is copied only when it may be needed.
  // The words may also stand in some other field, hence the exact comparison with the method
  // below.
  const bool heartbeat = text.find(kHeartbeat) != std::string_view::npos;
  try {
    decode(parser, text, heartbeat, decoded);
  } catch (const FrameError&) {
    return;  // not JSON throughout: skipped whole
  }
  if (heartbeat && decoded.method == std::optional<std::string>(std::string(kHeartbeat))) {
    // Answered with the heartbeat's own id, whatever its type.
    ordered_json answer = ordered_json::object();
    // A heartbeat without an id is answered with null.
    answer["id"] = decoded.id.value_or(nullptr);
    answer["method"] = "public/respond-heartbeat";
    if (context.replies) context.replies->push_back(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return;
  }
  if (decoded.has_result) {
    const std::string channel = decoded.channel.value_or("");
    if (channel == "book") {
      context.publish(WsEnvelope{kPlatform, "orderbook", decoded.instrument.value_or(""),
                                 Payload::levels(std::move(decoded.book))});
    } else if (channel == "ticker") {
      context.publish(WsEnvelope{kPlatform, "ticker", decoded.instrument.value_or(""), Payload::ticker(decoded.ticker)});
    }
    // A result on any other channel ends here too, publishing nothing.
    return;
  }
  if (decoded.method) context.status(*decoded.method, decoded.message);
}

FeedProtocol protocol() {
  FeedProtocol p;
  p.platform = kPlatform;
  p.url = kUrl;
  // Two keys for each pair, in the order of the pairs; repeated pairs give repeated keys.
  p.keys = [](const std::vector<std::string>& pairs) {
    std::vector<std::string> keys;
    keys.reserve(pairs.size() * 2);
    for (const auto& pair : pairs)
      for (auto& channel : channels_for(pair)) keys.push_back(std::move(channel));
    return keys;
  };
  p.opening = [](const std::vector<std::string>& keys) -> std::vector<std::string> {
    if (keys.empty()) return {};
    return {request(1, "subscribe", keys)};
  };
  p.messages = [](std::string_view method, const std::vector<std::string>& keys) -> std::vector<std::string> {
    if (keys.empty()) return {};
    // Id 2 marks a subscribe and 3 any other method, apart from the opening request's 1.
    return {request(method == "subscribe" ? 2 : 3, method, keys)};
  };
  p.silence_limit = kSilenceLimit;
  p.handle = handle_message;
  return p;
}

}  // namespace zavro::ws::cryptocom
