#pragma once
// A scriptable venue behind the BrokerAdapter interface: per-operation (and
// per-pair) replies, delays on a clock, failures, call counters and the peak
// number of operations in flight. The state lives in a FakeVenue that
// outlives the adapters built from it, so a test can hand adapters to a
// command and read the counters afterwards.

#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "broker/mod.hpp"
#include "platform/runtime.hpp"

namespace zavro::fakes {

enum class Op {
  GetBalances,
  GetPrice,
  GetOrderbook,
  GetOrders,
  PlaceOrder,
  CancelOrder,
  GetOrder,
  GetOhlcv,
  GetOhlcvBefore,
  GetFundingRate,
  GetPositions,
  ClosePosition,
  GetInstruments,
  GetMarkets,
};

struct Nothing {};  // the value of cancel_order

template <typename T>
struct Outcome {
  std::optional<T> value;  // else `error`
  std::exception_ptr error;
  std::chrono::milliseconds delay{0};
};

// What one operation answers: a queue of one-shot outcomes used first, then
// the standing outcome. An operation with neither is unscripted.
template <typename T>
class Script {
 public:
  Script& returns(T value) {
    standing_ = Outcome<T>{std::move(value), nullptr, delay_};
    return *this;
  }
  // Fails with broker::Error(message).
  Script& fails(const std::string& message) {
    return fails_with(std::make_exception_ptr(broker::Error(message)));
  }
  // Fails with the venue's refusal (broker::FailureKind::refused): what a
  // 4xx or a refusal in the venue's reply becomes.
  Script& refuses(const std::string& message) {
    return fails_with(std::make_exception_ptr(broker::Error(message, broker::FailureKind::refused)));
  }
  // Fails with any exception, including ones not derived from std::exception.
  Script& fails_with(std::exception_ptr error) {
    standing_ = Outcome<T>{std::nullopt, std::move(error), delay_};
    return *this;
  }
  // Delay of the standing outcome (set before or after it).
  Script& after(std::chrono::milliseconds delay) {
    delay_ = delay;
    if (standing_) standing_->delay = delay;
    return *this;
  }
  Script& once_returns(T value, std::chrono::milliseconds delay = {}) {
    queue_.push_back(Outcome<T>{std::move(value), nullptr, delay});
    return *this;
  }
  Script& once_fails(const std::string& message, std::chrono::milliseconds delay = {}) {
    queue_.push_back(Outcome<T>{std::nullopt, std::make_exception_ptr(broker::Error(message)), delay});
    return *this;
  }
  Script& once_refuses(const std::string& message, std::chrono::milliseconds delay = {}) {
    queue_.push_back(Outcome<T>{
        std::nullopt, std::make_exception_ptr(broker::Error(message, broker::FailureKind::refused)), delay});
    return *this;
  }
  bool scripted() const { return standing_.has_value() || !queue_.empty(); }
  Outcome<T> next() {
    if (!queue_.empty()) {
      auto outcome = std::move(queue_.front());
      queue_.pop_front();
      return outcome;
    }
    return *standing_;
  }

 private:
  std::optional<Outcome<T>> standing_;
  std::deque<Outcome<T>> queue_;
  std::chrono::milliseconds delay_{0};
};

class FakeVenue : public std::enable_shared_from_this<FakeVenue> {
 public:
  static std::shared_ptr<FakeVenue> make(
      platform::runtime::Clock& clock = platform::runtime::system_clock());

  // Scripts. Set them up before the adapters run; keyed scripts win over the
  // general one of the same operation. An unscripted operation with a default
  // in BrokerAdapter runs that default; an unscripted required one fails
  // with "not scripted: {operation}".
  Script<std::vector<broker::Balance>> balances;
  Script<broker::PriceData> price;
  Script<broker::PriceData>& price_of(const std::string& pair) { return price_by_pair_[pair]; }
  Script<broker::Orderbook> orderbook;
  Script<std::vector<broker::Order>> orders;
  Script<std::vector<broker::Order>>& orders_of(const std::string& status) { return orders_by_status_[status]; }
  Script<broker::Json> place;
  Script<Nothing> cancel;
  Script<std::optional<broker::Order>> order;
  Script<std::vector<broker::Candle>> ohlcv;
  Script<std::vector<broker::Candle>> ohlcv_before;
  Script<std::optional<broker::FundingRate>> funding;
  Script<std::vector<broker::Position>> positions;
  Script<broker::Json> close;
  Script<std::vector<broker::Instrument>> instruments;
  Script<std::vector<broker::Market>> markets;

  // A new adapter answering from this venue.
  std::unique_ptr<broker::BrokerAdapter> adapter();

  int calls(Op op) const;
  int total_calls() const;
  // The text argument of each call of `op` (pair, status, id), in call order.
  std::vector<std::string> args(Op op) const;
  std::vector<broker::OrderParams> placed() const;
  std::vector<std::optional<broker::MarketFilter>> filters() const;
  std::vector<std::int64_t> befores() const;
  int adapters_built() const;
  int in_flight() const;
  int peak_in_flight() const;

  platform::runtime::Clock& clock() const { return clock_; }

  // Used by the adapter.
  template <typename T>
  std::optional<Outcome<T>> begin(Op op, Script<T>& script, std::string arg);
  void end();
  void record_params(broker::OrderParams params);
  void record_filter(std::optional<broker::MarketFilter> filter);
  void record_before(std::int64_t before);
  Script<broker::PriceData>& price_script(const std::string& pair);
  Script<std::vector<broker::Order>>& orders_script(const std::string& status);

 private:
  explicit FakeVenue(platform::runtime::Clock& clock) : clock_(clock) {}

  platform::runtime::Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::string, Script<broker::PriceData>> price_by_pair_;
  std::map<std::string, Script<std::vector<broker::Order>>> orders_by_status_;
  std::map<Op, std::vector<std::string>> args_;
  std::vector<broker::OrderParams> placed_;
  std::vector<std::optional<broker::MarketFilter>> filters_;
  std::vector<std::int64_t> befores_;
  int adapters_built_ = 0;
  int in_flight_ = 0;
  int peak_ = 0;
};

// Handy record builders for tests.
broker::PriceData price_data(std::string pair, double last);
broker::Balance balance(std::string currency, double amount);
broker::Order order_row(std::string id, std::string pair = "BTC-USD");
broker::Candle candle(double time, double close);

}  // namespace zavro::fakes
