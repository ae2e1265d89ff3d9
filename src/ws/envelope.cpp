/*
 * Turns market data into shared immutable payloads and sends them to the page and the companion
 * bridge. A payload points to one body holding a JSON value or one of the typed records; the
 * builders fill it, and the readers first ask which kind it holds. JSON is made from a typed body
 * only on request, with absent and non-finite numbers read as missing. Book bodies come from a
 * per-thread spare that is rewritten once nobody else holds it, while the other builders allocate.
 * Publishing wraps the envelope in a shared pointer, emits its JSON to the page and then passes
 * that same pointer to the bridge.
 */
#include "ws/envelope.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <variant>

#include "bridge/mod.hpp"
#include "platform/app_handle.hpp"

namespace zavro::ws {

using nlohmann::ordered_json;

// The JSON alternative stands first, so a default-constructed body is JSON null; `null_body` and
// the fresh bodies of `book_body` start from that.
struct Payload::Body {
  std::variant<ordered_json, BookPayload, TickerPayload, LevelsPayload, MembersPayload> value;
};

namespace {

ordered_json optional_number(const std::optional<double>& value) {
  return value ? finite_or_null(*value) : ordered_json(nullptr);
}

// The JSON type keeps insertion order, so "price" precedes "quantity" in each row. An empty side
// gives an empty array, not null.
ordered_json levels_json(std::span<const PriceLevel> levels) {
  ordered_json out = ordered_json::array();
  for (const auto& level : levels) {
    ordered_json row = ordered_json::object();
    row["price"] = finite_or_null(level.price);
    row["quantity"] = finite_or_null(level.quantity);
    out.push_back(std::move(row));
  }
  return out;
}

// Gives `number` the same rule that `to_json` follows: an infinity or NaN in a ticker reads as
// absent, just as it is written as null.
std::optional<double> finite(const std::optional<double>& value) {
  if (value && std::isfinite(*value)) return value;
  return std::nullopt;
}

// Default payloads share this one body, so making one allocates nothing after the first. It also
// means `body_` points somewhere from construction on, and the accessors can dereference it
// without a check.
const std::shared_ptr<const Payload::Body>& null_body() {
  static const auto body = std::make_shared<const Payload::Body>();
  return body;
}

}  // namespace

ordered_json finite_or_null(double value) { return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr); }

BookPayload BookPayload::top_of(const Book& book) {
  BookPayload out;
  out.bid_count = static_cast<std::uint8_t>(book.bids.top(out.bids));
  out.ask_count = static_cast<std::uint8_t>(book.asks.top(out.asks));
  return out;
}

Payload::Payload() : body_(null_body()) {}

// Copies the record into a newly allocated body. `book_of` and the span overload take the
// per-thread body instead.
Payload Payload::book(const BookPayload& book) {
  return Payload(std::make_shared<const Body>(Body{book}));
}

namespace {

// A book payload goes out with every venue message. The body of this
// thread's previous one is written over once every envelope, event and
// bridge client that shared it has let it go, so the common case costs no
// allocation; while one still holds it, a fresh body is taken instead.
std::shared_ptr<Payload::Body> book_body() {
  thread_local std::shared_ptr<Payload::Body> spare;
  // A count of 1 means that only this thread's `spare` is left. No other thread can reach `spare`,
  // so the count can't rise between this check and the writes.
  if (!spare || spare.use_count() != 1) {
    spare = std::make_shared<Payload::Body>();
  } else {
    // The last other owner released it with a release decrement; this fence
    // orders its reads of the old levels before the writes that follow.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  // A fresh body still holds JSON null and is switched to a book here. A reused one keeps its old
  // levels and counts, so the caller must set both counts.
  if (!std::holds_alternative<BookPayload>(spare->value)) spare->value.emplace<BookPayload>();
  return spare;
}

}  // namespace

// Fills the body while it is still writable; the returned payload sees it as const. If the
// previous book had 25 bids and this one has 3, `bid_count` becomes 3 and the 22 stale entries
// behind it are never read.
Payload Payload::book_of(const Book& book) {
  auto body = book_body();
  auto& out = std::get<BookPayload>(body->value);
  out.bid_count = static_cast<std::uint8_t>(book.bids.top(out.bids));
  out.ask_count = static_cast<std::uint8_t>(book.asks.top(out.asks));
  return Payload(std::move(body));
}

Payload Payload::book(std::span<const PriceLevel> bids, std::span<const PriceLevel> asks) {
  // Cut before copying, because the arrays hold `kPayloadDepth` levels: of 40 bids the first 25
  // are kept, and a longer copy would run past the array.
  bids = bids.first(std::min(bids.size(), kPayloadDepth));
  asks = asks.first(std::min(asks.size(), kPayloadDepth));
  auto body = book_body();
  auto& out = std::get<BookPayload>(body->value);
  std::copy(bids.begin(), bids.end(), out.bids.begin());
  std::copy(asks.begin(), asks.end(), out.asks.begin());
  out.bid_count = static_cast<std::uint8_t>(bids.size());
  out.ask_count = static_cast<std::uint8_t>(asks.size());
  return Payload(std::move(body));
}

Payload Payload::ticker(const TickerPayload& ticker) {
  return Payload(std::make_shared<const Body>(Body{ticker}));
}

Payload Payload::levels(LevelsPayload levels) {
  return Payload(std::make_shared<const Body>(Body{std::move(levels)}));
}

Payload Payload::members(MembersPayload members) {
  return Payload(std::make_shared<const Body>(Body{std::move(members)}));
}

Payload Payload::json(ordered_json value) {
  return Payload(std::make_shared<const Body>(Body{std::move(value)}));
}

// These accessors return null when the body holds another kind. The pointer lasts as long as some
// payload shares the body, and a book body isn't rewritten while one does.
const BookPayload* Payload::as_book() const { return std::get_if<BookPayload>(&body_->value); }
const TickerPayload* Payload::as_ticker() const { return std::get_if<TickerPayload>(&body_->value); }
const LevelsPayload* Payload::as_levels() const { return std::get_if<LevelsPayload>(&body_->value); }
const MembersPayload* Payload::as_members() const { return std::get_if<MembersPayload>(&body_->value); }

// Tries the typed kinds in turn and otherwise returns a copy of the stored JSON value. Keys appear
// in the order they are assigned here.
ordered_json Payload::to_json() const {
  if (const auto* book = as_book()) {
    ordered_json out = ordered_json::object();
    out["asks"] = levels_json(book->ask_levels());
    out["bids"] = levels_json(book->bid_levels());
    return out;
  }
  if (const auto* levels = as_levels()) {
    ordered_json out = ordered_json::object();
    out["asks"] = levels_json(levels->asks);
    out["bids"] = levels_json(levels->bids);
    return out;
  }
  if (const auto* t = as_ticker()) {
    ordered_json out = ordered_json::object();
    out["ask"] = optional_number(t->ask);
    out["bid"] = optional_number(t->bid);
    out["high"] = optional_number(t->high);
    out["last"] = optional_number(t->last);
    out["low"] = optional_number(t->low);
    out["volume"] = optional_number(t->volume);
    return out;
  }
  if (const auto* m = as_members()) {
    // Member by member as a JSON value would hold them: a repeated name
    // keeps its first place and its last value.
    ordered_json out = ordered_json::object();
    for (const auto& member : m->members) {
      // Indexing finds an existing member or appends a null one. Members a=1, b=2, a=3 therefore
      // give {"a":3,"b":2}.
      ordered_json& slot = out[std::string(m->name(member))];
      switch (member.kind) {
        case MembersPayload::Kind::text: slot = std::string(m->text(member)); break;
        case MembersPayload::Kind::integer: slot = member.integer; break;
        case MembersPayload::Kind::natural: slot = member.natural; break;
        case MembersPayload::Kind::number: slot = member.number; break;  // written as null when not finite
        case MembersPayload::Kind::boolean: slot = member.flag; break;
        case MembersPayload::Kind::null: slot = nullptr; break;
        case MembersPayload::Kind::nested: slot = m->nested[member.nested]; break;
      }
    }
    return out;
  }
  return std::get<ordered_json>(body_->value);
}

// Reads a number without building JSON. Book and level payloads have no numeric members at the
// top, so they reach the JSON check below and give none.
std::optional<double> Payload::number(std::string_view key) const {
  if (const auto* t = as_ticker()) {
    if (key == "ask") return finite(t->ask);
    if (key == "bid") return finite(t->bid);
    if (key == "high") return finite(t->high);
    if (key == "last") return finite(t->last);
    if (key == "low") return finite(t->low);
    if (key == "volume") return finite(t->volume);
    return std::nullopt;
  }
  if (const auto* m = as_members()) {
    // The last of a repeated name holds, as in the JSON value.
    for (auto it = m->members.rbegin(); it != m->members.rend(); ++it) {
      // The first match from the back decides, even when it isn't a number: price=5 followed by
      // price="x" gives none, not 5.
      if (m->name(*it) != key) continue;
      double number = 0;
      switch (it->kind) {
        case MembersPayload::Kind::integer: number = static_cast<double>(it->integer); break;
        case MembersPayload::Kind::natural: number = static_cast<double>(it->natural); break;
        case MembersPayload::Kind::number: number = it->number; break;
        default: return std::nullopt;
      }
      if (!std::isfinite(number)) return std::nullopt;
      return number;
    }
    return std::nullopt;
  }
  const auto* value = std::get_if<ordered_json>(&body_->value);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find(key);
  if (it == value->end() || !it->is_number()) return std::nullopt;
  const double number = it->get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

void to_json(ordered_json& out, const WsEnvelope& envelope) {
  out = ordered_json::object();
  out["platform"] = envelope.platform;
  out["channel"] = envelope.channel;
  out["pair"] = envelope.pair;
  out["payload"] = envelope.payload.to_json();
}

void to_json(ordered_json& out, const WsStatus& status) {
  out = ordered_json::object();
  out["platform"] = status.platform;
  out["state"] = status.state;
  // Without a message the member is left out, not written as null.
  if (status.message) out["message"] = *status.message;
}

void publish(const platform::AppHandle& app, WsEnvelope envelope) {
  try {
    // Shared before the emit, so the page's JSON is made from the object the bridge receives. The
    // pointer may be moved away only after the emit has read it.
    auto shared = std::make_shared<const WsEnvelope>(std::move(envelope));
    app.emit(kMessageEvent, ordered_json(*shared));
    bridge::publish(std::move(shared));
  } catch (...) {
    // Publishing never fails a feed; a lost event is only a lost update.
  }
}

void emit_status(const platform::AppHandle& app, std::string_view platform, std::string_view state,
                 std::optional<std::string> message) {
  try {
    // The strings are built inside the try, so a failed allocation is swallowed like a failed
    // emit.
    WsStatus status{std::string(platform), std::string(state), std::move(message)};
    app.emit(kStatusEvent, ordered_json(status));
  } catch (...) {
  }
}

}  // namespace zavro::ws
