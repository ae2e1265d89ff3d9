#pragma once
// The records every venue adapter answers in, the two input records sent to
// an adapter, the adapter interface with its default operations, and the
// retry rule for balance and price reads.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json_reader.hpp"
#include "platform/json_write.hpp"
#include "platform/runtime.hpp"

namespace zavro::broker {

using Json = nlohmann::json;                // venue replies, dynamic values
using OrderedJson = nlohmann::ordered_json; // records, declared member order

template <typename T = void>
using Task = platform::runtime::Task<T>;

// ---------------------------------------------------------------- records

struct Balance {
  std::string currency;
  double balance = 0;
  double available = 0;
  std::optional<std::string> platform;
};

// A side or the last trade is absent when the venue's reply did not give
// one that reads as a price; absent is never 0. Read a side as a price only
// through order_value::present().
struct PriceData {
  std::string pair;
  std::optional<double> ask;
  std::optional<double> bid;
  std::optional<double> last;
  std::optional<double> high;
  std::optional<double> low;
  std::optional<double> volume;
};

struct BookLevel {
  double price = 0;
  double quantity = 0;
  std::optional<std::string> exchange;
};

struct Orderbook {
  std::string pair;
  std::optional<double> best_bid;    // null when absent
  std::optional<double> best_ask;    // null when absent
  std::optional<double> spread;      // null when absent
  std::optional<double> spread_pct;  // null when absent
  std::vector<BookLevel> bids;       // best (highest) first
  std::vector<BookLevel> asks;       // best (lowest) first
  std::string total_bid_qty = "0.00000000";
  std::string total_ask_qty = "0.00000000";
  std::optional<std::string> last_updated;
};

struct Order {
  std::string id;
  std::optional<std::string> order_id;
  std::string status;
  std::string side;
  std::string currency_pair;
  double quantity = 0;
  double price = 0;
  double amount = 0;
  double fees = 0;
  double net_amount = 0;
  std::string created_at;
  std::optional<double> filled;
  std::optional<std::string> platform;
};

struct Instrument {
  std::string symbol;
  std::string base;
  std::string quote;
  std::string kind;
  std::optional<std::string> platform;
};

struct Position {
  std::string pair;
  std::string side;  // "long" or "short"
  double size = 0;
  std::optional<double> entry;
  std::optional<double> mark;
  std::optional<double> pnl_usd;
  std::optional<double> margin_usd;
  std::optional<double> leverage;
  std::optional<double> notional_usd;
  std::optional<std::string> platform;
};

struct FundingRate {
  std::string pair;
  double rate = 0;
  std::optional<std::int64_t> next_funding_time;  // Unix milliseconds
};

struct Market {
  std::string id;
  std::optional<std::string> event_ticker;
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> category;
  std::string status;
  std::optional<double> yes_price;
  std::optional<double> no_price;
  std::optional<double> yes_bid;
  std::optional<double> yes_ask;
  std::optional<double> no_bid;
  std::optional<double> no_ask;
  std::optional<double> volume;
  std::optional<double> volume_24h;
  std::optional<double> open_interest;
  std::optional<std::string> close_time;
  std::optional<std::string> resolution_criteria;
  std::optional<std::string> platform;
};

// Open time in Unix seconds, open, high, low, close. Written as an array of
// five numbers.
using Candle = std::array<double, 5>;

// "market".
std::string default_order_type();

struct OrderParams {
  std::string side;
  std::string currency_pair;
  double quantity = 0;
  std::string order_type = default_order_type();
  std::optional<double> price;
};

struct MarketFilter {
  std::optional<std::string> search;
  std::optional<std::string> category;
  std::optional<std::string> status;
  std::optional<std::string> event_ticker;
  std::optional<std::string> series_ticker;
  std::optional<std::uint32_t> limit;
};

// Fills best_bid, best_ask, spread, spread_pct and the two totals from the
// level lists, the same way for every adapter.
void fill_summary(Orderbook& book);
Orderbook make_orderbook(std::string pair, std::vector<BookLevel> bids, std::vector<BookLevel> asks,
                         std::optional<std::string> last_updated = std::nullopt);

// ------------------------------------------------------------ JSON writers
// Found by nlohmann's ADL, so `OrderedJson j = records;` also writes lists
// (arrays) and std::map<std::string, Record> (objects). Non-finite numbers
// are written as null.

void to_json(OrderedJson& out, const Balance& value);
void to_json(OrderedJson& out, const PriceData& value);
void to_json(OrderedJson& out, const BookLevel& value);
void to_json(OrderedJson& out, const Orderbook& value);
void to_json(OrderedJson& out, const Order& value);
void to_json(OrderedJson& out, const Instrument& value);
void to_json(OrderedJson& out, const Position& value);
void to_json(OrderedJson& out, const FundingRate& value);
void to_json(OrderedJson& out, const Market& value);

// A candle list as an array of five-number rows.
OrderedJson candles_json(const std::vector<Candle>& candles);
// A number, or null when it is not finite (the shared JSON writers).
using platform::json::number_json;

// ------------------------------------------------------------ JSON readers

// A reading error of OrderParams or MarketFilter ("missing field `side`",
// "duplicate field `price`", ...), worded as every strict reader words it.
using ReadError = platform::json::ReadError;

// From an object (or a five-value array). Throws ReadError.
OrderParams read_order_params(const Json& value);
// From JSON text: the same, and a member given twice is refused.
OrderParams parse_order_params(std::string_view text);
// Absent or null gives no filter; an object (or array) gives one. Throws ReadError.
std::optional<MarketFilter> read_market_filter(const Json& value);
std::optional<MarketFilter> parse_market_filter(std::string_view text);
// The same readers for command arguments (found by platform::json::read_as).
OrderParams read_json(const Json& value, std::type_identity<OrderParams>);
MarketFilter read_json(const Json& value, std::type_identity<MarketFilter>);

// ------------------------------------------------------------------ errors

// What a failed venue request says about the venue's side of it, for a
// caller that must never send one order twice.
enum class FailureKind {
  refused,   // the venue answered and turned it down (a 4xx, its refusal in a reply)
  not_sent,  // it failed before the request could reach the venue
  unknown,   // the venue may have acted on it: a time-out or a dropped
             // connection after the request went out, a 5xx, a reply that
             // does not read
};

// An operation error: a message, an optional chain of causes and, where the
// thrower knows it, the kind of failure.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::vector<std::string> causes = {},
                 std::optional<FailureKind> kind = std::nullopt);
  Error(const std::string& message, FailureKind kind);
  const std::vector<std::string>& causes() const { return causes_; }
  const std::optional<FailureKind>& kind() const { return kind_; }

 private:
  std::vector<std::string> causes_;
  std::optional<FailureKind> kind_;
};

// The kind of a failure: an Error's own, a transport error's (platform::http
// Delivery: not sent, unknown, or answered with a 4xx = refused), that of a
// nested cause; anything else is unknown, the kind that never lets an order
// be sent again.
FailureKind failure_kind(const std::exception& error);
FailureKind failure_kind(const std::exception_ptr& error);

// The outermost message alone.
std::string error_message(const std::exception& error);
// The message followed by every cause (Error::causes, then any
// std::nested_exception chain), joined by ": ".
std::string error_full_text(const std::exception& error);
std::string error_full_text(const std::exception_ptr& error);

// ------------------------------------------------------------ the adapter

namespace gate {
struct KeyMaker;
}

// What an adapter's order operations are given by the order gate
// (broker/order_gate.hpp), the only code that can make one: no path can send
// an order without passing the gate's side, value, cap and outcome rules.
class SendKey {
 private:
  friend struct gate::KeyMaker;
  SendKey() = default;
};

class BrokerAdapter {
 public:
  virtual ~BrokerAdapter() = default;

  // Operations every adapter provides.
  virtual Task<std::vector<Balance>> get_balances() = 0;
  virtual Task<PriceData> get_price(std::string pair) = 0;
  virtual Task<Orderbook> get_orderbook(std::string pair) = 0;
  virtual Task<std::vector<Order>> get_orders(std::string status) = 0;
  virtual Task<Json> place_order(OrderParams params, SendKey) = 0;
  virtual Task<void> cancel_order(std::string id) = 0;

  // Operations with defaults.
  // Looks through get_orders("open"), then get_orders("filled"), matching
  // "id" or "order_id" exactly. Fails only when both listings fail.
  virtual Task<std::optional<Order>> get_order(std::string id);
  virtual Task<std::vector<Candle>> get_ohlcv(std::string pair, std::string timeframe);
  // `before` is Unix seconds.
  virtual Task<std::vector<Candle>> get_ohlcv_before(std::string pair, std::string timeframe,
                                                     std::int64_t before);
  virtual Task<std::optional<FundingRate>> get_funding_rate(std::string pair);
  virtual Task<std::vector<Position>> get_positions();
  // Fails with "closing perp positions is not supported for this venue".
  virtual Task<Json> close_position(Position position, SendKey);
  virtual Task<std::vector<Instrument>> get_instruments();
  virtual Task<std::vector<Market>> get_markets(std::optional<MarketFilter> filter);

 protected:
  BrokerAdapter() = default;
  BrokerAdapter(const BrokerAdapter&) = default;
  BrokerAdapter& operator=(const BrokerAdapter&) = default;
};

using AdapterPtr = std::unique_ptr<BrokerAdapter>;

// ------------------------------------------------------------ retry rule

struct RetryRule {
  int attempts = 2;
  std::chrono::milliseconds timeout{0};
  std::string timeout_message;
};

// The rules of the balance and the price reads.
RetryRule balance_retry();  // 2 tries, 12 s, "balance request timed out"
RetryRule price_retry();    // 2 tries, 8 s, "price request timed out"

// True when the lower-cased full error text holds "timed out", "timeout",
// "sending request", "decoding response body" or "connection".
bool is_transient(std::string_view full_text);

namespace detail {
using ErasedStart = std::function<Task<std::shared_ptr<void>>()>;
Task<std::shared_ptr<void>> read_with_retry_erased(platform::runtime::Clock& clock, RetryRule rule,
                                                   ErasedStart start);
}  // namespace detail

// Runs one read under the retry rule: each try is started by `start` and
// waited for at most rule.timeout; a transient failure is tried again after
// 250 ms times the try number, up to rule.attempts tries. Gives the value or
// throws the last error. An abandoned try may still be running when this
// returns, so `start` must own (or share) everything it uses.
template <typename T>
Task<T> read_with_retry(platform::runtime::Clock& clock, RetryRule rule,
                        std::function<Task<T>()> start) {
  // Named rather than a temporary inside the co_await: GCC 12 destroys the
  // captures of a lambda temporary inside a co_await expression twice.
  detail::ErasedStart erased = [start = std::move(start)]() -> Task<std::shared_ptr<void>> {
    co_return std::make_shared<T>(co_await start());
  };
  auto value = co_await detail::read_with_retry_erased(clock, std::move(rule), std::move(erased));
  co_return std::move(*std::static_pointer_cast<T>(value));
}

}  // namespace zavro::broker
