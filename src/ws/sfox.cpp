#include "ws/sfox.hpp"

#include <simdjson.h>

#include "vault/keychain_backend.hpp"
#include "ws/frame_reader.hpp"
#include "ws/unicode_case.hpp"

namespace zavro::ws::sfox {

namespace {

using simdjson::ondemand::value;
using nlohmann::ordered_json;

constexpr auto kDump = nlohmann::json::error_handler_t::replace;

// The venue keeps no keep-alive of either side; its order books stream
// several updates a second while anything is subscribed, so a minute of
// silence then is a dead peer.
constexpr auto kSilenceLimit = std::chrono::seconds(60);

std::string_view channel_of(std::string_view recipient) { return recipient.substr(0, recipient.find('.')); }

std::string_view pair_of(std::string_view recipient) {
  const auto dot = recipient.rfind('.');
  return dot == std::string_view::npos ? recipient : recipient.substr(dot + 1);
}

// One side: every level that is an array whose first two items read as
// numbers, in the venue's order; anything else is left out.
void read_side(value& side, std::vector<PriceLevel>& out) {
  out.clear();
  auto levels = as_array(side);
  if (!levels) return;
  out.reserve(32);
  for_each_element(*levels, [&](value& entry) {
    auto level = as_array(entry);
    if (!level) return;
    std::optional<double> price, quantity;
    std::size_t index = 0;
    for_each_element(*level, [&](value& item) {
      if (index == 0)
        price = number_or_decimal(item);
      else if (index == 1)
        quantity = number_or_decimal(item);
      ++index;
    });
    if (index < 2 || !price || !quantity) return;
    out.push_back(PriceLevel{*price, *quantity});
  });
}

void read_book(simdjson::ondemand::object& payload, LevelsPayload& book) {
  for_each_member(payload, [&](std::string_view key, value& v) {
    if (key == "bids")
      read_side(v, book.bids);
    else if (key == "asks")
      read_side(v, book.asks);
  });
}

// An object payload member by member, as the venue sent it: no dynamic JSON
// value is built for a frame (tickers come several a second); only a nested
// member's value is copied as JSON.
void read_members(simdjson::ondemand::object& object, MembersPayload& out) {
  using Kind = MembersPayload::Kind;
  using simdjson::ondemand::json_type;
  out.clear();
  auto keep = [&](std::string_view text, std::uint32_t& at, std::uint32_t& size) {
    at = static_cast<std::uint32_t>(out.texts.size());
    size = static_cast<std::uint32_t>(text.size());
    out.texts.append(text);
  };
  for_each_member(object, [&](std::string_view key, value& v) {
    MembersPayload::Member m;
    keep(key, m.name_at, m.name_size);
    json_type type;
    if (v.type().get(type) != simdjson::SUCCESS) throw FrameError();
    switch (type) {
      case json_type::string: {
        auto text = as_view(v);
        if (!text) throw FrameError();
        m.kind = Kind::text;
        keep(*text, m.text_at, m.text_size);
        break;
      }
      case json_type::number: {
        // As a JSON value holds it: whole numbers as integers.
        simdjson::ondemand::number_type kind;
        bool whole = false;
        if (v.get_number_type().get(kind) == simdjson::SUCCESS) {
          if (kind == simdjson::ondemand::number_type::signed_integer) {
            whole = v.get_int64().get(m.integer) == simdjson::SUCCESS;
            if (whole) m.kind = Kind::integer;
          } else if (kind == simdjson::ondemand::number_type::unsigned_integer) {
            whole = v.get_uint64().get(m.natural) == simdjson::SUCCESS;
            if (whole) m.kind = Kind::natural;
          }
        }
        if (!whole) {
          auto number = as_number(v);
          if (!number) throw FrameError();
          m.kind = Kind::number;
          m.number = *number;
        }
        break;
      }
      case json_type::boolean: {
        auto flag = as_bool(v);
        if (!flag) throw FrameError();
        m.kind = Kind::boolean;
        m.flag = *flag;
        break;
      }
      case json_type::null: {
        bool null = false;
        if (v.is_null().get(null) != simdjson::SUCCESS || !null) throw FrameError();
        m.kind = Kind::null;
        break;
      }
      default:
        m.kind = Kind::nested;
        m.nested = out.nested.size();
        out.nested.push_back(json_of(v, platform::json::kMaxDepth - 1));  // inside the payload
        break;
    }
    out.members.push_back(m);
  });
}

struct Decoded {
  std::optional<std::string> recipient, type, message;
  bool has_payload = false;
  std::optional<ordered_json> json;  // a payload that is not an object, copied whole
  std::optional<MembersPayload> members;  // an object payload of any channel but the book
  std::optional<std::string> raw;    // an object or array met before the recipient
  LevelsPayload book;
};

// Any channel's payload but the book's.
void read_other(value& v, Decoded& out) {
  if (auto object = as_object(v)) {
    read_members(*object, out.members.emplace());
  } else {
    out.json = json_of(v);
  }
}

void read_payload(value& v, Decoded& out) {
  out.has_payload = true;
  out.json.reset();
  out.members.reset();
  out.raw.reset();
  out.book = LevelsPayload{};
  if (out.recipient) {
    if (channel_of(*out.recipient) == "orderbook") {
      if (auto object = as_object(v)) read_book(*object, out.book);
    } else {
      read_other(v, out);
    }
    return;
  }
  // The recipient may still follow: keep the text and read it after.
  if (auto object = as_object(v)) {
    std::string_view raw;
    if (object->raw_json().get(raw) != simdjson::SUCCESS) throw FrameError();
    out.raw = std::string(raw);
  } else if (auto array = as_array(v)) {
    std::string_view raw;
    if (array->raw_json().get(raw) != simdjson::SUCCESS) throw FrameError();
    out.raw = std::string(raw);
  } else {
    out.json = json_of(v);  // a scalar: no book sides either way
  }
}

void decode(simdjson::ondemand::parser& parser, std::string_view text, Decoded& out) {
  out.recipient.reset();
  out.type.reset();
  out.message.reset();
  out.has_payload = false;
  out.json.reset();
  out.members.reset();
  out.raw.reset();
  FrameDocument frame(parser, text);
  auto root = frame.root();
  for_each_member(root, [&](std::string_view key, value& v) {
    if (key == "recipient") out.recipient = as_text(v);
    else if (key == "type") out.type = as_text(v);
    else if (key == "message") out.message = as_text(v);
    else if (key == "payload") read_payload(v, out);
  });
  frame.finish();
}

// A payload object or array met before the recipient, read again now that
// the channel is known.
void finish_payload(simdjson::ondemand::parser& parser, Decoded& out) {
  if (!out.raw) return;
  const bool book = channel_of(*out.recipient) == "orderbook";
  const std::string wrapped = "{\"p\":" + *out.raw + "}";
  FrameDocument frame(parser, wrapped);
  auto root = frame.root();
  out.book = LevelsPayload{};
  for_each_member(root, [&](std::string_view, value& v) {
    if (!book) {
      read_other(v, out);
      return;
    }
    if (auto object = as_object(v)) read_book(*object, out.book);
  });
  frame.finish();
}

std::string_view item_of(std::string_view env) { return platform_of(env); }

}  // namespace

bool is_production(std::string_view env) { return env == "production"; }

std::string_view platform_of(std::string_view env) { return is_production(env) ? "sfox_prod" : "sfox_staging"; }

std::vector<std::string> expand_feeds(const std::vector<std::string>& pairs) {
  std::vector<std::string> feeds;
  feeds.reserve(pairs.size() * 2);
  for (const auto& pair : pairs) {
    const std::string q = unicode_lower(pair);
    feeds.push_back("ticker.sfox." + q);
    feeds.push_back("orderbook.sfox." + q);
  }
  return feeds;
}

std::vector<std::string> sub_messages(std::string_view method, const std::vector<std::string>& feeds) {
  if (feeds.empty()) return {};
  nlohmann::json message = {{"type", method}, {"feeds", feeds}};
  return {message.dump(-1, ' ', false, kDump)};
}

void forward_message(const FrameContext& context, std::string_view platform, std::string_view text) {
  thread_local simdjson::ondemand::parser parser;
  thread_local Decoded decoded;
  try {
    decode(parser, text, decoded);
    if (decoded.recipient) finish_payload(parser, decoded);
  } catch (const FrameError&) {
    return;  // not JSON throughout: skipped whole
  }
  if (decoded.recipient) {
    const std::string_view recipient = *decoded.recipient;
    WsEnvelope envelope{std::string(platform), std::string(channel_of(recipient)), std::string(pair_of(recipient)),
                        Payload()};
    if (envelope.channel == "orderbook") {
      envelope.payload = Payload::levels(decoded.has_payload ? std::move(decoded.book) : LevelsPayload{});
    } else if (decoded.has_payload && decoded.members) {
      envelope.payload = Payload::members(std::move(*decoded.members));
    } else if (decoded.has_payload && decoded.json) {
      envelope.payload = Payload::json(std::move(*decoded.json));
    }
    context.publish(std::move(envelope));
    return;
  }
  if (decoded.type) context.status(*decoded.type, decoded.message);
}

FeedProtocol protocol(std::string_view env) {
  const std::string platform(platform_of(env));
  FeedProtocol p;
  p.platform = platform;
  p.url = is_production(env) ? kProductionUrl : kStagingUrl;
  p.keys = expand_feeds;
  p.messages = sub_messages;
  p.silence_limit = kSilenceLimit;
  p.quiet_without_keys = true;
  // The key is read afresh before every attempt, so one saved or removed
  // while the feed runs counts from the next attempt on. It goes only into
  // the sign-in frame, never into a state or a message.
  p.admit = [item = std::string(item_of(env))] {
    Admission admission;
    std::optional<std::string> key;
    try {
      key = vault::keychain_backend::get_key(item);
    } catch (...) {
      key.reset();  // an unreadable keychain counts as no key
    }
    if (!key || key->empty()) {
      admission.held_state = "no-key";
      admission.held_message = fmt::format("no SFox key for {}", item);
      admission.retry = kKeyRetry;
      return admission;
    }
    nlohmann::json sign_in = {{"type", "authenticate"}, {"apiKey", *key}};
    admission.greeting.push_back(sign_in.dump(-1, ' ', false, kDump));
    return admission;
  };
  p.handle = [platform](const FrameContext& context, std::string_view text) {
    forward_message(context, platform, text);
  };
  return p;
}

}  // namespace zavro::ws::sfox
