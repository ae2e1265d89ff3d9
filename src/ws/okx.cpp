#include "ws/okx.hpp"

#include <simdjson.h>

#include "broker/okx_contracts.hpp"
#include "platform/text.hpp"
#include "ws/frame_reader.hpp"

namespace zavro::ws::okx {

namespace {

// Views, so that the texts of every envelope are copied without a length count.
constexpr std::string_view kPlatform = "okx";
constexpr std::string_view kTicker = "ticker";
constexpr std::string_view kOrderbook = "orderbook";
constexpr const char* kUrl = "wss://ws.okx.com:8443/ws/v5/public";
constexpr auto kKeepalive = std::chrono::seconds(25);
// The venue answers every "ping" with "pong"; a quiet spell longer than a
// keep-alive period and a margin is a dead peer.
constexpr auto kSilenceLimit = std::chrono::seconds(35);

namespace rest = broker::rest;

rest::TestHosts<rest::Endpoint> g_contracts_source;

rest::Endpoint contracts_source() { return g_contracts_source.get_or(rest::Endpoint{broker::okx_contracts::kWebBase}); }

// A subscription of swaps starts at most one contract load: the first swap
// that the cache does not hold is enough to know a load is wanted.
void prepare_contracts(const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    if (!is_swap(key) || broker::okx_contracts::cached(key)) continue;
    broker::okx_contracts::prefetch(contracts_source());
    return;
  }
}

enum class Kind { books, tickers, other };

Kind kind_of(std::string_view channel) {
  if (channel == "books" || channel == "books5") return Kind::books;
  if (channel == "tickers") return Kind::tickers;
  return Kind::other;
}

// The first element of a push's "data", read for its channel.
struct Element {
  bool present = false;
  TickerPayload ticker;
  std::vector<PriceLevel> bids, asks;  // sizes as the venue gives them
  std::string raw;                     // other channels: the element's text

  void clear() {
    present = false;
    ticker.clear();
    bids.clear();
    asks.clear();
    raw.clear();
  }
};

// One frame, decoded whole before anything is published. Kept per thread
// and cleared for each frame, so its buffers are reused.
struct Decoded {
  bool has_event = false;
  std::optional<std::string> event, msg;
  std::string channel, inst_id;
  bool arg_seen = false;
  Element element;
  // "data" came before "arg": the element's text, read once the channel is known.
  bool pending = false;
  std::string pending_raw;

  void clear() {
    has_event = false;
    event.reset();
    msg.reset();
    channel.clear();
    inst_id.clear();
    arg_seen = false;
    element.clear();
    pending = false;
    pending_raw.clear();
  }
};

using simdjson::ondemand::value;

std::string raw_of(value& v) {
  std::string_view raw;
  if (auto object = as_object(v)) {
    if (object->raw_json().get(raw) != simdjson::SUCCESS) throw FrameError();
  } else if (auto array = as_array(v)) {
    if (array->raw_json().get(raw) != simdjson::SUCCESS) throw FrameError();
  } else {
    raw = v.raw_json_token();
  }
  // A scalar's token runs up to the next structural character.
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t'))
    raw.remove_suffix(1);
  return std::string(raw);
}

[[gnu::always_inline]] inline std::optional<double> number_text(value& v) {
  // A text's token starts with its quote: one look at the token decides,
  // and short decimals are read from it in place.
  const std::string_view token = v.raw_json_token();
  if (token.empty() || token[0] != '"') return std::nullopt;
  if (auto plain = short_decimal(token)) return plain;
  return text_number(v);
}

// Rows of [price text, size text, ...]; any other row is skipped.
void read_levels(value& side, std::vector<PriceLevel>& out) {
  auto rows = as_array(side);
  if (!rows) return;
  for_each_element(*rows, [&](value& entry) {
    auto row = as_array(entry);
    if (!row) return;
    std::size_t index = 0;
    std::optional<double> price, size;
    for_each_element(*row, [&](value& item) {
      const std::size_t at = index++;
      if (at == 0)
        price = number_text(item);
      else if (at == 1)
        size = number_text(item);
    });
    if (!price || !size) return;
    out.push_back(PriceLevel{*price, *size});
  });
}

void read_fields(simdjson::ondemand::object& object, Kind kind, Element& out) {
  for_each_member(object, [&](std::string_view key, value& field) {
    if (kind == Kind::books) {
      if (key == "bids") read_levels(field, out.bids);
      else if (key == "asks") read_levels(field, out.asks);
    } else {
      if (key == "askPx") out.ticker.ask = feed_price(field);
      else if (key == "bidPx") out.ticker.bid = feed_price(field);
      else if (key == "high24h") out.ticker.high = lenient_number(field);
      else if (key == "last") out.ticker.last = feed_price(field);
      else if (key == "low24h") out.ticker.low = lenient_number(field);
      else if (key == "vol24h") out.ticker.volume = lenient_number(field);
    }
  });
}

void read_element(value& v, Kind kind, Element& out) {
  out.clear();
  out.present = true;
  if (kind == Kind::other) {
    out.raw = raw_of(v);
    return;
  }
  // Not an object: no fields, so zeros and empty sides.
  if (auto object = as_object(v)) read_fields(*object, kind, out);
}

void read_arg(value& v, Decoded& out) {
  out.arg_seen = true;
  out.channel.clear();
  out.inst_id.clear();
  auto arg = as_object(v);
  if (!arg) return;
  for_each_member(*arg, [&](std::string_view key, value& field) {
    if (key == "channel") out.channel = as_view(field).value_or("");
    else if (key == "instId") out.inst_id = as_view(field).value_or("");
  });
}

void decode(simdjson::ondemand::parser& parser, std::string_view text, Decoded& out) {
  out.clear();
  {
    FrameDocument frame(parser, text);
    auto root = frame.root();
    for_each_member(root, [&](std::string_view key, value& v) {
      if (key == "event") {
        out.has_event = true;
        out.event = as_text(v);
      } else if (key == "msg") {
        out.msg = as_text(v);
      } else if (key == "arg") {
        read_arg(v, out);
      } else if (key == "data") {
        out.element.clear();
        out.pending = false;
        auto data = as_array(v);
        if (!data) return;
        bool first = true;
        for_each_element(*data, [&](value& element) {
          if (!first) return;
          first = false;
          if (out.arg_seen) {
            read_element(element, kind_of(out.channel), out.element);
          } else {
            out.pending = true;
            out.pending_raw = raw_of(element);
          }
        });
      }
    });
    frame.finish();
  }
  if (!out.pending) return;
  // The venue writes "arg" first; a frame that does not is read twice.
  const Kind kind = kind_of(out.channel);
  if (kind == Kind::other || out.pending_raw.empty() || out.pending_raw[0] != '{') {
    out.element.clear();
    out.element.present = true;
    if (kind == Kind::other) out.element.raw = out.pending_raw;
    return;
  }
  FrameDocument element(parser, out.pending_raw);
  auto object = element.root();
  out.element.clear();
  out.element.present = true;
  read_fields(object, kind, out.element);
  element.finish();
}

// Sizes in the underlying currency: contracts times the contract value, and
// for an inverse contract that amount in quote currency divided by the price.
void convert(std::vector<PriceLevel>& levels, const std::optional<broker::okx_contracts::Contract>& contract) {
  if (!contract) return;
  for (auto& level : levels) {
    level.quantity *= contract->ct_val;
    if (contract->inverse) level.quantity = level.price > 0 ? level.quantity / level.price : 0.0;
  }
}

nlohmann::ordered_json levels_json(const std::vector<PriceLevel>& levels) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& level : levels) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    row["price"] = finite_or_null(level.price);
    row["quantity"] = finite_or_null(level.quantity);
    out.push_back(std::move(row));
  }
  return out;
}

// The venue's levels in its order, uncapped: five a side for "books5" fit
// the typed payload; the deeper "books" channel is written as JSON.
Payload book_payload(const Element& element) {
  if (element.bids.size() <= kPayloadDepth && element.asks.size() <= kPayloadDepth) {
    return Payload::book(element.bids, element.asks);
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["asks"] = levels_json(element.asks);
  out["bids"] = levels_json(element.bids);
  return Payload::json(std::move(out));
}

// A root that is JSON but no object has neither "event" nor "arg": an
// envelope with an empty channel and pair and no data, like any such message.
bool json_but_not_object(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] == '{') return false;
  return nlohmann::json::accept(text);
}

}  // namespace

bool is_swap(std::string_view inst_id) {
  constexpr std::string_view kSuffix = "-SWAP";
  return inst_id.size() >= kSuffix.size() && platform::text::iequals(inst_id.substr(inst_id.size() - kSuffix.size()), kSuffix);
}

std::string build_args(const std::vector<std::string>& keys) {
  nlohmann::ordered_json args = nlohmann::ordered_json::array();
  for (const auto& key : keys) {
    args.push_back({{"channel", "tickers"}, {"instId", key}});
    args.push_back({{"channel", "books5"}, {"instId", key}});
  }
  return args.dump();
}

std::vector<std::string> sub_messages(std::string_view method, const std::vector<std::string>& keys) {
  if (keys.empty()) return {};
  return {fmt::format(R"({{"args":{},"op":{}}})", build_args(keys), nlohmann::json(method).dump())};
}

void forward_message(const FrameContext& context, std::string_view text) {
  thread_local simdjson::ondemand::parser parser;
  thread_local Decoded decoded;
  try {
    decode(parser, text, decoded);
  } catch (const FrameError&) {
    if (json_but_not_object(text)) context.publish(WsEnvelope{std::string(kPlatform), "", "", Payload()});
    return;  // not JSON throughout: the frame is skipped whole
  }
  if (decoded.has_event) {
    if (decoded.event) context.status(*decoded.event, decoded.msg);
    return;
  }
  Element& element = decoded.element;
  switch (kind_of(decoded.channel)) {
    case Kind::books: {
      std::optional<broker::okx_contracts::Contract> contract;
      if (is_swap(decoded.inst_id)) {
        contract = broker::okx_contracts::cached(decoded.inst_id);
        if (!contract) {
          // Contract sizes cannot be shown as amounts yet.
          broker::okx_contracts::prefetch(contracts_source());
          return;
        }
      }
      convert(element.bids, contract);
      convert(element.asks, contract);
      context.publish(WsEnvelope{std::string(kPlatform), std::string(kOrderbook), decoded.inst_id, book_payload(element)});
      break;
    }
    case Kind::tickers:
      context.publish(WsEnvelope{std::string(kPlatform), std::string(kTicker), decoded.inst_id, Payload::ticker(element.ticker)});
      break;
    case Kind::other: {
      Payload payload;
      if (element.present) {
        try {
          payload = Payload::json(platform::json::parse_outside_ordered(element.raw));
        } catch (const nlohmann::json::exception&) {
          return;  // not JSON after all, or nested too deep to pass on
        }
      }
      context.publish(WsEnvelope{std::string(kPlatform), decoded.channel, decoded.inst_id, std::move(payload)});
      break;
    }
  }
}

void use_contracts_source(std::optional<std::string> base_url, std::string extra_ca_pem) {
  if (!base_url) {
    g_contracts_source.use(std::nullopt);
    return;
  }
  g_contracts_source.use(broker::rest::Endpoint{std::move(*base_url), std::move(extra_ca_pem)});
}

FeedProtocol protocol() {
  FeedProtocol p;
  p.platform = kPlatform;
  p.url = kUrl;
  p.keys = upper_cased_keys;
  p.messages = sub_messages;
  p.keepalive = kKeepalive;
  p.keepalive_text = "ping";
  p.silence_limit = kSilenceLimit;
  p.before_subscribe = prepare_contracts;
  p.handle = [](const FrameContext& context, std::string_view text) {
    if (text == "pong") return;  // the answer to the keep-alive
    forward_message(context, text);
  };
  return p;
}

}  // namespace zavro::ws::okx
