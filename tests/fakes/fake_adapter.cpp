/*
 * Answers broker calls from scripted outcomes and keeps a log of them for tests to read. A call
 * enters the venue through begin, which logs its argument, raises the in-flight count and takes
 * the next outcome; deliver then waits out the delay and returns the value or throws, and a guard
 * lowers the count when the call ends. Unscripted operations either run the base class's default
 * or, when they are required, throw. Adapters share the venue by shared_ptr, so the log outlives
 * them, and one mutex covers the venue's log and counters.
 */
#include "fakes/fake_adapter.hpp"

#include <array>

namespace zavro::fakes {

using namespace zavro::broker;

namespace {

// Indexed by the numeric value of Op, so the order must follow the enum: Op::PlaceOrder is 4 and
// finds "place_order". A new Op needs its name at the same position, or the "not scripted"
// messages name the wrong operation.
constexpr std::array<const char*, 14> kOpNames = {
    "get_balances",   "get_price",        "get_orderbook", "get_orders",      "place_order",
    "cancel_order",   "get_order",        "get_ohlcv",     "get_ohlcv_before", "get_funding_rate",
    "get_positions",  "close_position",   "get_instruments", "get_markets"};

class FakeAdapter final : public BrokerAdapter {
 public:
  explicit FakeAdapter(std::shared_ptr<FakeVenue> venue) : venue_(std::move(venue)) {}

  Task<std::vector<Balance>> get_balances() override {
    co_return co_await required(Op::GetBalances, venue_->balances, "");
  }
  Task<PriceData> get_price(std::string pair) override {
    co_return co_await required(Op::GetPrice, venue_->price_script(pair), pair);
  }
  Task<Orderbook> get_orderbook(std::string pair) override {
    co_return co_await required(Op::GetOrderbook, venue_->orderbook, pair);
  }
  Task<std::vector<Order>> get_orders(std::string status) override {
    co_return co_await required(Op::GetOrders, venue_->orders_script(status), status);
  }
  // The parameters are recorded before an outcome is chosen, so placed() also lists orders that
  // then fail or have no script. The send key is ignored.
  Task<Json> place_order(OrderParams params, SendKey) override {
    venue_->record_params(params);
    co_return co_await required(Op::PlaceOrder, venue_->place, params.currency_pair);
  }
  // The scripted Nothing value is dropped; awaiting still matters, because it applies the delay
  // and lets a scripted failure through.
  Task<void> cancel_order(std::string id) override {
    co_await required(Op::CancelOrder, venue_->cancel, id);
  }

  Task<std::optional<Order>> get_order(std::string id) override {
    Guard guard{venue_};
    // An empty result means "no script" and leads to the base class's default. A scripted empty
    // order is different: it arrives as an Outcome whose value holds nullopt, and is delivered as
    // such.
    auto outcome = venue_->begin(Op::GetOrder, venue_->order, id);
    if (!outcome) co_return co_await BrokerAdapter::get_order(id);
    co_return co_await deliver(std::move(*outcome));
  }
  Task<std::vector<Candle>> get_ohlcv(std::string pair, std::string timeframe) override {
    Guard guard{venue_};
    // Pair and timeframe are logged as one text, such as "BTC-USD 1h", which is the form a test
    // must expect from args().
    auto outcome = venue_->begin(Op::GetOhlcv, venue_->ohlcv, pair + " " + timeframe);
    if (!outcome) co_return co_await BrokerAdapter::get_ohlcv(pair, timeframe);
    co_return co_await deliver(std::move(*outcome));
  }
  Task<std::vector<Candle>> get_ohlcv_before(std::string pair, std::string timeframe,
                                             std::int64_t before) override {
    Guard guard{venue_};
    // The text argument leaves out the time bound, so it gets a list of its own, filled even when
    // the default answers.
    venue_->record_before(before);
    auto outcome = venue_->begin(Op::GetOhlcvBefore, venue_->ohlcv_before, pair + " " + timeframe);
    if (!outcome) co_return co_await BrokerAdapter::get_ohlcv_before(pair, timeframe, before);
    co_return co_await deliver(std::move(*outcome));
  }
  Task<std::optional<FundingRate>> get_funding_rate(std::string pair) override {
    Guard guard{venue_};
    auto outcome = venue_->begin(Op::GetFundingRate, venue_->funding, pair);
    if (!outcome) co_return co_await BrokerAdapter::get_funding_rate(pair);
    co_return co_await deliver(std::move(*outcome));
  }
  Task<std::vector<Position>> get_positions() override {
    Guard guard{venue_};
    auto outcome = venue_->begin(Op::GetPositions, venue_->positions, "");
    if (!outcome) co_return co_await BrokerAdapter::get_positions();
    co_return co_await deliver(std::move(*outcome));
  }
  Task<Json> close_position(Position position, SendKey key) override {
    Guard guard{venue_};
    // Only the position's pair is logged; the key matters just to the default below.
    auto outcome = venue_->begin(Op::ClosePosition, venue_->close, position.pair);
    if (!outcome) co_return co_await BrokerAdapter::close_position(position, key);
    co_return co_await deliver(std::move(*outcome));
  }
  Task<std::vector<Instrument>> get_instruments() override {
    Guard guard{venue_};
    auto outcome = venue_->begin(Op::GetInstruments, venue_->instruments, "");
    if (!outcome) co_return co_await BrokerAdapter::get_instruments();
    co_return co_await deliver(std::move(*outcome));
  }
  Task<std::vector<Market>> get_markets(std::optional<MarketFilter> filter) override {
    Guard guard{venue_};
    // Passes a copy, since the fallback below still needs the filter.
    venue_->record_filter(filter);
    auto outcome = venue_->begin(Op::GetMarkets, venue_->markets, "");
    if (!outcome) co_return co_await BrokerAdapter::get_markets(filter);
    co_return co_await deliver(std::move(*outcome));
  }

 private:
  // Keeps the in-flight count right however the call ends (also when an
  // abandoned call's frame is destroyed).
  struct Guard {
    // Holds its own share of the venue, so end() has a live target even if the adapter is
    // destroyed before the call's frame.
    std::shared_ptr<FakeVenue> venue;
    ~Guard() { venue->end(); }
  };

  // Takes the outcome by value so that the coroutine frame owns it across the sleep. The delay
  // comes before the error check, so scripted failures arrive late as well. Script sets either an
  // error or a value, which is why the value can be dereferenced once the error is ruled out.
  template <typename T>
  Task<T> deliver(Outcome<T> outcome) {
    if (outcome.delay.count() > 0) co_await venue_->clock().sleep(outcome.delay);
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
  }

  // Serves operations that have no default to fall back on. The call is logged by begin before the
  // throw, so an unscripted call still shows in calls(), and the guard restores the in-flight
  // count on that path too.
  template <typename T>
  Task<T> required(Op op, Script<T>& script, std::string arg) {
    Guard guard{venue_};
    auto outcome = venue_->begin(op, script, std::move(arg));
    if (!outcome) throw Error(fmt::format("not scripted: {}", kOpNames[static_cast<int>(op)]));
    co_return co_await deliver(std::move(*outcome));
  }

  std::shared_ptr<FakeVenue> venue_;
};

}  // namespace

// The constructor is private, which std::make_shared can't reach, hence the plain new. The venue
// keeps only a reference to the clock, so the clock must outlive it.
std::shared_ptr<FakeVenue> FakeVenue::make(platform::runtime::Clock& clock) {
  return std::shared_ptr<FakeVenue>(new FakeVenue(clock));
}

// shared_from_this needs a venue already owned by a shared_ptr, which make() ensures.
std::unique_ptr<BrokerAdapter> FakeVenue::adapter() {
  std::lock_guard lock(mutex_);
  ++adapters_built_;
  return std::make_unique<FakeAdapter>(shared_from_this());
}

// Logging and counting come before the script check, so unscripted calls count as well and every
// call here needs one end(). The lock also covers next(), so two concurrent calls can't take the
// same queued outcome. Being a template defined in this source file, it can be used from other
// sources only if it is moved to the header or instantiated explicitly.
template <typename T>
std::optional<Outcome<T>> FakeVenue::begin(Op op, Script<T>& script, std::string arg) {
  std::lock_guard lock(mutex_);
  args_[op].push_back(std::move(arg));
  peak_ = std::max(peak_, ++in_flight_);
  if (!script.scripted()) return std::nullopt;
  return script.next();
}

void FakeVenue::end() {
  std::lock_guard lock(mutex_);
  --in_flight_;
}

void FakeVenue::record_params(OrderParams params) {
  std::lock_guard lock(mutex_);
  placed_.push_back(std::move(params));
}

void FakeVenue::record_filter(std::optional<MarketFilter> filter) {
  std::lock_guard lock(mutex_);
  filters_.push_back(std::move(filter));
}

void FakeVenue::record_before(std::int64_t before) {
  std::lock_guard lock(mutex_);
  befores_.push_back(before);
}

// Uses find because operator[] would insert an empty script that hides the general one from then
// on. The returned reference stays valid after the lock is released, as inserting into a std::map
// doesn't move its entries.
Script<PriceData>& FakeVenue::price_script(const std::string& pair) {
  std::lock_guard lock(mutex_);
  auto it = price_by_pair_.find(pair);
  return it != price_by_pair_.end() ? it->second : price;
}

Script<std::vector<Order>>& FakeVenue::orders_script(const std::string& status) {
  std::lock_guard lock(mutex_);
  auto it = orders_by_status_.find(status);
  return it != orders_by_status_.end() ? it->second : orders;
}

// Derived from the argument log, which gets one entry per call, an empty text where the operation
// has no argument.
int FakeVenue::calls(Op op) const {
  std::lock_guard lock(mutex_);
  auto it = args_.find(op);
  return it == args_.end() ? 0 : static_cast<int>(it->second.size());
}

int FakeVenue::total_calls() const {
  std::lock_guard lock(mutex_);
  int total = 0;
  for (const auto& [op, list] : args_) total += static_cast<int>(list.size());
  return total;
}

// Returns a copy made under the lock, so a test can read it while calls are still running.
std::vector<std::string> FakeVenue::args(Op op) const {
  std::lock_guard lock(mutex_);
  auto it = args_.find(op);
  return it == args_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<OrderParams> FakeVenue::placed() const {
  std::lock_guard lock(mutex_);
  return placed_;
}

std::vector<std::optional<MarketFilter>> FakeVenue::filters() const {
  std::lock_guard lock(mutex_);
  return filters_;
}

std::vector<std::int64_t> FakeVenue::befores() const {
  std::lock_guard lock(mutex_);
  return befores_;
}

int FakeVenue::adapters_built() const {
  std::lock_guard lock(mutex_);
  return adapters_built_;
}

int FakeVenue::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

// The highest count reached so far; end() doesn't lower it.
int FakeVenue::peak_in_flight() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

// Puts bid and ask one unit either side of the last price: 100 gives 99 and 101.
PriceData price_data(std::string pair, double last) {
  PriceData p;
  p.pair = std::move(pair);
  p.last = last;
  p.bid = last - 1;
  p.ask = last + 1;
  return p;
}

Balance balance(std::string currency, double amount) {
  return Balance{std::move(currency), amount, amount, std::nullopt};
}

// The figures agree with each other: quantity 1 at price 100 makes an amount of 100. The fixed
// creation time keeps results repeatable.
Order order_row(std::string id, std::string pair) {
  Order o;
  o.id = std::move(id);
  o.status = "open";
  o.side = "buy";
  o.currency_pair = std::move(pair);
  o.quantity = 1;
  o.price = 100;
  o.amount = 100;
  o.net_amount = 100;
  o.created_at = "2026-01-01T00:00:00.000Z";
  return o;
}

// A flat candle: the four values after the time all equal the close.
Candle candle(double time, double close) { return Candle{time, close, close, close, close}; }

}  // namespace zavro::fakes
