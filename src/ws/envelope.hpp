#pragma once
// The one market-data message (WsEnvelope) and the state of a feed's
// connection (WsStatus), the events that carry them to the page, and the
// hand-off of every envelope to the companion bridge.
//
// A payload is built once and shared: the page's event, the bridge's quote
// cache and every bridge client read the same immutable value. Books and
// tickers, the feeds' hot path, are kept as typed values and written as JSON
// only where JSON is wanted; any other payload is a JSON value.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ws/book.hpp"

namespace zavro::platform {
class AppHandle;
}

namespace zavro::ws {

inline constexpr const char* kMessageEvent = "market-ws-message";
inline constexpr const char* kStatusEvent = "market-ws-status";

// Levels of each side an "orderbook" payload carries.
inline constexpr std::size_t kPayloadDepth = 25;

// {"asks":[{"price":P,"quantity":Q}...],"bids":[...]}, best first.
struct BookPayload {
  // Only the counted levels are ever read, so the arrays are left
  // unfilled: a book payload is built for every venue message.
  BookPayload() {}  // NOLINT: deliberately not value-initialised
  std::array<PriceLevel, kPayloadDepth> bids;
  std::array<PriceLevel, kPayloadDepth> asks;
  std::uint8_t bid_count = 0;
  std::uint8_t ask_count = 0;

  std::span<const PriceLevel> bid_levels() const { return {bids.data(), bid_count}; }
  std::span<const PriceLevel> ask_levels() const { return {asks.data(), ask_count}; }
  // The best levels of a kept book.
  static BookPayload top_of(const Book& book);
};

// {"ask":A,"bid":B,"high":H,"last":L,"low":W,"volume":V}; an absent value
// (or one that is not finite) is written as null.
struct TickerPayload {
  std::optional<double> ask, bid, high, last, low, volume;

  // Every value absent, what a ticker item starts from: a member the frame
  // does not give, or gives unreadable, stays absent and is written as null.
  // Field by field: the assignment of a whole record compiles to a block
  // clear first, which costs more than the six resets.
  void clear() {
    ask.reset();
    bid.reset();
    high.reset();
    last.reset();
    low.reset();
    volume.reset();
  }
};

// {"asks":[...],"bids":[...]} with every level in the venue's order: the
// book messages of venues whose sides are passed on whole, not kept.
struct LevelsPayload {
  std::vector<PriceLevel> bids;
  std::vector<PriceLevel> asks;
};

// A venue's JSON object passed on as it was sent (the sFOX ticker), kept as
// read from the frame: its members' names and scalar values, and any nested
// value as JSON. Written as JSON only where JSON is wanted.
struct MembersPayload {
  enum class Kind : std::uint8_t { text, integer, natural, number, boolean, null, nested };
  struct Member {
    // The name, and a text value, are spans of `texts`.
    std::uint32_t name_at = 0, name_size = 0, text_at = 0, text_size = 0;
    Kind kind = Kind::null;
    union {
      std::int64_t integer = 0;
      std::uint64_t natural;
      double number;
      bool flag;
      std::size_t nested;  // index into `nested`
    };
  };
  std::string texts;
  std::vector<Member> members;
  std::vector<nlohmann::ordered_json> nested;

  void clear() {
    texts.clear();
    members.clear();
    nested.clear();
  }
  std::string_view name(const Member& m) const { return std::string_view(texts).substr(m.name_at, m.name_size); }
  std::string_view text(const Member& m) const { return std::string_view(texts).substr(m.text_at, m.text_size); }
};

class Payload {
 public:
  Payload();  // JSON null
  static Payload book(const BookPayload& book);
  // The best levels of a kept book, written straight into the shared value.
  static Payload book_of(const Book& book);
  // Levels as given, best first, at most kPayloadDepth a side.
  static Payload book(std::span<const PriceLevel> bids, std::span<const PriceLevel> asks);
  static Payload ticker(const TickerPayload& ticker);
  static Payload levels(LevelsPayload levels);
  static Payload members(MembersPayload members);
  static Payload json(nlohmann::ordered_json value);

  // The payload as the page and the bridge's clients see it.
  nlohmann::ordered_json to_json() const;
  // Member `key` when the payload is an object holding a finite JSON number
  // there; used by readers such as the bridge's quote cache.
  std::optional<double> number(std::string_view key) const;

  const BookPayload* as_book() const;
  const TickerPayload* as_ticker() const;
  const LevelsPayload* as_levels() const;
  const MembersPayload* as_members() const;

  struct Body;

 private:
  explicit Payload(std::shared_ptr<const Body> body) : body_(std::move(body)) {}
  std::shared_ptr<const Body> body_;
};

struct WsEnvelope {
  std::string platform;
  std::string channel;  // "ticker", "orderbook", "trade_executed", or a venue's own
  std::string pair;
  Payload payload;
};

struct WsStatus {
  std::string platform;
  std::string state;
  std::optional<std::string> message;
};

// In declared member order.
void to_json(nlohmann::ordered_json& out, const WsEnvelope& envelope);
void to_json(nlohmann::ordered_json& out, const WsStatus& status);

// Pushes the envelope to the page as "market-ws-message", then hands it to
// the bridge. Never fails.
void publish(const platform::AppHandle& app, WsEnvelope envelope);
// Pushes a status as "market-ws-status". Never fails.
void emit_status(const platform::AppHandle& app, std::string_view platform, std::string_view state,
                 std::optional<std::string> message = std::nullopt);

// A JSON number for a finite value, else null.
nlohmann::ordered_json finite_or_null(double value);

}  // namespace zavro::ws
