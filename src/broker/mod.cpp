/*
 * Holds what the venue adapters have in common. It completes order books, writes the shared types
 * as JSON, reads order parameters and market filters from JSON, and sorts exceptions into failure
 * kinds. Optional venue operations get default answers here, and get_order is built on get_orders.
 * Reads can run through a retry loop in which each try races a time-out. That loop decides whether
 * to try again from the full error text, so the wording of messages is part of its control flow.
 */
#include "broker/mod.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/http.hpp"
#include "platform/json_write.hpp"

namespace zavro::broker {

using platform::json::put_nullable;
using platform::json::put_omitted;

std::string default_order_type() { return "market"; }

// ------------------------------------------------------------ order book

namespace {

std::string fixed8(double sum) { return fmt::format("{:.8f}", sum); }

double side_total(const std::vector<BookLevel>& levels) {
  double sum = 0;
  for (const auto& level : levels) sum += level.quantity;
  return sum;
}

}  // namespace

// Clears the old figures first, so it can run again after the levels have changed. It trusts the
// order of the levels: the best price is the first one, so bids must come highest first and asks
// lowest first. A bid of 100 and an ask of 101 give a spread of 1 and a spread_pct of 1. With one
// side empty both stay unset.
void fill_summary(Orderbook& book) {
  book.best_bid.reset();
  book.best_ask.reset();
  book.spread.reset();
  book.spread_pct.reset();
  if (!book.bids.empty()) book.best_bid = book.bids.front().price;
  if (!book.asks.empty()) book.best_ask = book.asks.front().price;
  if (book.best_bid && book.best_ask) {
    book.spread = *book.best_ask - *book.best_bid;
    // The percentage is relative to the best bid, so a bid of 0 would divide by zero; in that case
    // only the spread is set.
    if (*book.best_bid > 0) book.spread_pct = (*book.best_ask - *book.best_bid) / *book.best_bid * 100;
  }
  book.total_bid_qty = fixed8(side_total(book.bids));
  book.total_ask_qty = fixed8(side_total(book.asks));
}

// The summary is filled last because it reads the levels from the book, after they have been moved
// in.
Orderbook make_orderbook(std::string pair, std::vector<BookLevel> bids, std::vector<BookLevel> asks,
                         std::optional<std::string> last_updated) {
  Orderbook book;
  book.pair = std::move(pair);
  book.bids = std::move(bids);
  book.asks = std::move(asks);
  book.last_updated = std::move(last_updated);
  fill_summary(book);
  return book;
}

// ------------------------------------------------------------ writers

void to_json(OrderedJson& out, const Balance& v) {
  out = OrderedJson::object();
  out["currency"] = v.currency;
  out["balance"] = number_json(v.balance);
  out["available"] = number_json(v.available);
  put_omitted(out, "platform", v.platform);
}

// The two helpers split the fields: ask, bid and last go through put_nullable, while high, low and
// volume go through put_omitted. Moving a field from one to the other changes the JSON a reader
// gets when the value is absent.
void to_json(OrderedJson& out, const PriceData& v) {
  out = OrderedJson::object();
  out["pair"] = v.pair;
  put_nullable(out, "ask", v.ask);
  put_nullable(out, "bid", v.bid);
  put_nullable(out, "last", v.last);
  put_omitted(out, "high", v.high);
  put_omitted(out, "low", v.low);
  put_omitted(out, "volume", v.volume);
}

void to_json(OrderedJson& out, const BookLevel& v) {
  out = OrderedJson::object();
  out["price"] = number_json(v.price);
  out["quantity"] = number_json(v.quantity);
  put_omitted(out, "exchange", v.exchange);
}

void to_json(OrderedJson& out, const Orderbook& v) {
  out = OrderedJson::object();
  out["pair"] = v.pair;
  put_nullable(out, "best_bid", v.best_bid);
  put_nullable(out, "best_ask", v.best_ask);
  put_nullable(out, "spread", v.spread);
  put_nullable(out, "spread_pct", v.spread_pct);
  // Both lists are converted level by level with the BookLevel writer above.
  out["bids"] = v.bids;
  out["asks"] = v.asks;
  // The totals are the texts made by fixed8, so they appear as JSON strings, unlike the prices and
  // quantities beside them.
  out["total_bid_qty"] = v.total_bid_qty;
  out["total_ask_qty"] = v.total_ask_qty;
  put_omitted(out, "last_updated", v.last_updated);
}

// Amounts are written as the adapter set them. Nothing is recomputed here, so an adapter has to
// keep net_amount in step with amount and fees itself.
void to_json(OrderedJson& out, const Order& v) {
  out = OrderedJson::object();
  out["id"] = v.id;
  put_omitted(out, "order_id", v.order_id);
  out["status"] = v.status;
  out["side"] = v.side;
  out["currency_pair"] = v.currency_pair;
  out["quantity"] = number_json(v.quantity);
  out["price"] = number_json(v.price);
  out["amount"] = number_json(v.amount);
  out["fees"] = number_json(v.fees);
  out["net_amount"] = number_json(v.net_amount);
  out["created_at"] = v.created_at;
  put_omitted(out, "filled", v.filled);
  put_omitted(out, "platform", v.platform);
}

void to_json(OrderedJson& out, const Instrument& v) {
  out = OrderedJson::object();
  out["symbol"] = v.symbol;
  out["base"] = v.base;
  out["quote"] = v.quote;
  out["kind"] = v.kind;
  put_omitted(out, "platform", v.platform);
}

// Only pair, side and size are written for every position; the other fields go through
// put_omitted, as venues differ in what they report.
void to_json(OrderedJson& out, const Position& v) {
  out = OrderedJson::object();
  out["pair"] = v.pair;
  out["side"] = v.side;
  out["size"] = number_json(v.size);
  put_omitted(out, "entry", v.entry);
  put_omitted(out, "mark", v.mark);
  put_omitted(out, "pnl_usd", v.pnl_usd);
  put_omitted(out, "margin_usd", v.margin_usd);
  put_omitted(out, "leverage", v.leverage);
  put_omitted(out, "notional_usd", v.notional_usd);
  put_omitted(out, "platform", v.platform);
}

void to_json(OrderedJson& out, const FundingRate& v) {
  out = OrderedJson::object();
  out["pair"] = v.pair;
  out["rate"] = number_json(v.rate);
  put_omitted(out, "next_funding_time", v.next_funding_time);
}

// Only id, title and status are written for every market. The prices and the remaining details go
// through put_omitted.
void to_json(OrderedJson& out, const Market& v) {
  out = OrderedJson::object();
  out["id"] = v.id;
  put_omitted(out, "event_ticker", v.event_ticker);
  out["title"] = v.title;
  put_omitted(out, "subtitle", v.subtitle);
  put_omitted(out, "category", v.category);
  out["status"] = v.status;
  put_omitted(out, "yes_price", v.yes_price);
  put_omitted(out, "no_price", v.no_price);
  put_omitted(out, "yes_bid", v.yes_bid);
  put_omitted(out, "yes_ask", v.yes_ask);
  put_omitted(out, "no_bid", v.no_bid);
  put_omitted(out, "no_ask", v.no_ask);
  put_omitted(out, "volume", v.volume);
  put_omitted(out, "volume_24h", v.volume_24h);
  put_omitted(out, "open_interest", v.open_interest);
  put_omitted(out, "close_time", v.close_time);
  put_omitted(out, "resolution_criteria", v.resolution_criteria);
  put_omitted(out, "platform", v.platform);
}

// Each candle becomes a bare array of numbers without names, so a reader depends on the order of
// the values inside Candle. No candles give an empty array, not null.
OrderedJson candles_json(const std::vector<Candle>& candles) {
  OrderedJson out = OrderedJson::array();
  for (const auto& candle : candles) {
    OrderedJson row = OrderedJson::array();
    for (double value : candle) row.push_back(number_json(value));
    out.push_back(std::move(row));
  }
  return out;
}

// ------------------------------------------------------------ readers

namespace {

namespace pj = platform::json;

std::string read_text(const Json& v) { return pj::read_as<std::string>(v); }
double read_number(const Json& v) { return pj::read_as<double>(v); }
std::optional<double> read_optional_number(const Json& v) { return pj::read_as<std::optional<double>>(v); }
std::optional<std::string> read_optional_text(const Json& v) {
  return pj::read_as<std::optional<std::string>>(v);
}
std::optional<std::uint32_t> read_optional_limit(const Json& v) {
  return pj::read_as<std::optional<std::uint32_t>>(v);
}

// The positional form's length texts, worded as for every other record.
[[noreturn]] void too_short(std::size_t position, std::string_view record, std::size_t fields) {
  // `position` is the index of the first missing element, which equals the size of the array:
  // three values for an order give "invalid length 3, expected struct OrderParams with 5
  // elements".
  throw ReadError(fmt::format("invalid length {}, expected struct {} with {} elements", position, record, fields));
}
// Here the number is the full size of the array, not the index of the first extra element.
[[noreturn]] void too_long(std::size_t size) {
  throw ReadError(fmt::format("invalid length {}, expected fewer elements in array", size));
}

}  // namespace

// Accepts an object with named fields or an array of exactly five values in the order side,
// currency_pair, quantity, order_type, price. It checks that fields are present and have the right
// type; whether the side or quantity makes sense is left to the venue, as in Kraken's
// order_fields.
OrderParams read_order_params(const Json& value) {
  OrderParams params;
  if (value.is_array()) {
    // All five values are required in this form, "price" too.
    if (value.size() < 5) too_short(value.size(), "OrderParams", 5);
    if (value.size() > 5) too_long(value.size());
    params.side = read_text(value[0]);
    params.currency_pair = read_text(value[1]);
    params.quantity = read_number(value[2]);
    params.order_type = read_text(value[3]);
    params.price = read_optional_number(value[4]);
    return params;
  }
  pj::expect_object(value, "OrderParams");
  // The flags record that a key was present. The values cannot show it, because an empty side or a
  // quantity of 0 may have been sent that way.
  bool has_side = false, has_pair = false, has_quantity = false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const auto& key = it.key();
    if (key == "side") {
      params.side = read_text(*it);
      has_side = true;
    } else if (key == "currency_pair") {
      params.currency_pair = read_text(*it);
      has_pair = true;
    } else if (key == "quantity") {
      params.quantity = read_number(*it);
      has_quantity = true;
    } else if (key == "order_type") {
      // order_type and price may be missing and then keep what OrderParams starts with. Other keys
      // are passed over without an error.
      params.order_type = read_text(*it);
    } else if (key == "price") {
      params.price = read_optional_number(*it);
    }
  }
  // With several fields missing, only the first in this order is reported: side, currency_pair,
  // quantity.
  if (!has_side) throw ReadError("missing field `side`");
  if (!has_pair) throw ReadError("missing field `currency_pair`");
  if (!has_quantity) throw ReadError("missing field `quantity`");
  return params;
}

OrderParams parse_order_params(std::string_view text) { return read_order_params(pj::parse_strict(text)); }

// Null means no filter and gives nullopt, while {} and [] give a filter with nothing set. Unlike
// an order's array, a filter's may be shorter than its six positions: ["btc"] sets search alone.
std::optional<MarketFilter> read_market_filter(const Json& value) {
  if (value.is_null()) return std::nullopt;
  MarketFilter filter;
  if (value.is_array()) {
    if (value.size() > 6) too_long(value.size());
    // The order of these pointers is the positional format: index 0 is search and index 4 is
    // series_ticker. Index 5 is the limit, read separately because it is a number.
    std::optional<std::string>* texts[] = {&filter.search, &filter.category, &filter.status,
                                           &filter.event_ticker, &filter.series_ticker};
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i < 5)
        *texts[i] = read_optional_text(value[i]);
      else
        filter.limit = read_optional_limit(value[i]);
    }
    return filter;
  }
  pj::expect_object(value, "MarketFilter");
  for (auto it = value.begin(); it != value.end(); ++it) {
    const auto& key = it.key();
    if (key == "search") filter.search = read_optional_text(*it);
    else if (key == "category") filter.category = read_optional_text(*it);
    else if (key == "status") filter.status = read_optional_text(*it);
    else if (key == "event_ticker") filter.event_ticker = read_optional_text(*it);
    else if (key == "series_ticker") filter.series_ticker = read_optional_text(*it);
    else if (key == "limit") filter.limit = read_optional_limit(*it);
  }
  return filter;
}

std::optional<MarketFilter> parse_market_filter(std::string_view text) {
  return read_market_filter(pj::parse_strict(text));
}

OrderParams read_json(const Json& value, std::type_identity<OrderParams>) { return read_order_params(value); }

// This form has no way to return "no filter", so null is turned away first. For any other value
// read_market_filter returns a filter or throws, which is why its result can be dereferenced.
MarketFilter read_json(const Json& value, std::type_identity<MarketFilter>) {
  if (value.is_null()) pj::mismatch(value, "struct MarketFilter");
  return *read_market_filter(value);
}

// ------------------------------------------------------------ errors

Error::Error(const std::string& message, std::vector<std::string> causes, std::optional<FailureKind> kind)
    : std::runtime_error(message), causes_(std::move(causes)), kind_(kind) {}

Error::Error(const std::string& message, FailureKind kind) : Error(message, {}, kind) {}

// Looks for the most direct evidence first: a kind set on our own Error, then what an HttpError
// says about delivery, then the exception nested inside. An Error without a kind falls through to
// its nested cause. Whatever gives no proof ends as unknown, so that an order which may have gone
// through is not taken for a failed one.
FailureKind failure_kind(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Error*>(&error); own && own->kind()) return *own->kind();
  if (const auto* http = dynamic_cast<const platform::http::HttpError*>(&error)) {
    switch (http->delivery()) {
      case platform::http::Delivery::not_sent:
        return FailureKind::not_sent;
      case platform::http::Delivery::answered:
        // A 4xx answer means the server turned the request down, so 422 is refused. A 500 may come
        // after the work was done and stays unknown.
        return http->status() >= 400 && http->status() < 500 ? FailureKind::refused : FailureKind::unknown;
      case platform::http::Delivery::unknown:
        break;
    }
    return FailureKind::unknown;
  }
  try {
    // Does nothing when no exception is nested, and the function then ends in unknown below. A
    // nested one is examined in the same way, however deep the chain goes.
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return failure_kind(inner);
  } catch (...) {
  }
  return FailureKind::unknown;
}

// The pointer must not be null, as rethrow_exception requires an exception. Something thrown that
// is not a std::exception carries no evidence and counts as unknown.
FailureKind failure_kind(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return failure_kind(e);
  } catch (...) {
    return FailureKind::unknown;
  }
}

// Gives the outermost message alone; error_full_text adds the causes.
std::string error_message(const std::exception& error) { return error.what(); }

// Joins the message, the listed causes and the nested exceptions with ": ", outermost first.
// Message "a" with causes "b" and "c" around a nested "d" gives "a: b: c: d". The retry loop
// searches this text, so a time-out is found even when it is wrapped.
std::string error_full_text(const std::exception& error) {
  std::string text = error.what();
  if (const auto* own = dynamic_cast<const Error*>(&error))
    for (const auto& cause : own->causes()) text += ": " + cause;
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    text += ": " + error_full_text(inner);
  } catch (...) {
  }
  return text;
}

std::string error_full_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return error_full_text(e);
  } catch (...) {
    return "unknown error";
  }
}

// ------------------------------------------------------------ defaults

Task<std::optional<Order>> BrokerAdapter::get_order(std::string id) {
  // Asks for the open orders first and for the filled ones only if the id was not among them. A
  // listing that fails does not end the search: its error is kept and the other listing is still
  // tried.
  std::exception_ptr first_error;
  int failures = 0;
  for (const char* status : {"open", "filled"}) {
    std::vector<Order> orders;
    try {
      orders = co_await get_orders(status);
    } catch (...) {
      if (!first_error) first_error = std::current_exception();
      ++failures;
      continue;
    }
    // Both ids are compared because an order may carry a second one in order_id. The match can be
    // moved out, since the list is local and ends here.
    for (auto& order : orders)
      if (order.id == id || (order.order_id && *order.order_id == id)) co_return std::move(order);
  }
  // Both listings failing says nothing about the order, so it must not read
  // as "not found".
  if (failures == 2) std::rethrow_exception(first_error);
  co_return std::nullopt;
}

// A venue without candles answers with an empty list, so callers need no separate test for
// support. The other read defaults below work in the same way.
Task<std::vector<Candle>> BrokerAdapter::get_ohlcv(std::string, std::string) { co_return std::vector<Candle>{}; }

Task<std::vector<Candle>> BrokerAdapter::get_ohlcv_before(std::string, std::string, std::int64_t) {
  co_return std::vector<Candle>{};
}

Task<std::optional<FundingRate>> BrokerAdapter::get_funding_rate(std::string) {
  co_return std::optional<FundingRate>{};
}

Task<std::vector<Position>> BrokerAdapter::get_positions() { co_return std::vector<Position>{}; }

Task<Json> BrokerAdapter::close_position(Position, SendKey) {
  // Throws where the read defaults return something empty, because an empty answer here would look
  // like a closed position. The co_return after it is not reached, but it makes the function a
  // coroutine, so the error arrives when the task is awaited.
  throw Error("closing perp positions is not supported for this venue");
  co_return Json{};
}

Task<std::vector<Instrument>> BrokerAdapter::get_instruments() { co_return std::vector<Instrument>{}; }

Task<std::vector<Market>> BrokerAdapter::get_markets(std::optional<MarketFilter>) {
  co_return std::vector<Market>{};
}

// ------------------------------------------------------------ retry rule

RetryRule balance_retry() { return {2, std::chrono::seconds(12), "balance request timed out"}; }
// At worst this takes two tries of 8 seconds and a pause of 250 ms, 16.25 seconds in all. The
// message must keep the words "timed out": is_transient looks for them, and without them a
// time-out would not be retried.
RetryRule price_retry() { return {2, std::chrono::seconds(8), "price request timed out"}; }

// Compares in lower case and finds a fragment anywhere in the text, so "Connection reset by peer"
// counts because of "connection". An error without any of the fragments is final after the first
// try.
bool is_transient(std::string_view full_text) {
  std::string lower(full_text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view fragment :
       {"timed out", "timeout", "sending request", "decoding response body", "connection"})
    if (lower.find(fragment) != std::string::npos) return true;
  return false;
}

namespace detail {
namespace {

namespace asio = boost::asio;

// The parked completion handler of the coroutine waiting for a race, erased
// by hand (any_completion_handler of this Asio release is not reliable).
struct Waiter {
  // The race holds its waiter through a pointer to this base, so the destructor has to be virtual.
  virtual ~Waiter() = default;
  virtual void wake() = 0;
};

template <typename Handler>
struct ParkedWaiter final : Waiter {
  // `work` is built from the handler's executor, so `handler` must stay declared before it.
  // Tracking outstanding work keeps the event loop from running dry while the coroutine is parked
  // with nothing else queued.
  explicit ParkedWaiter(Handler h)
      : handler(std::move(h)),
        work(asio::prefer(asio::get_associated_executor(handler),
                          asio::execution::outstanding_work.tracked)) {}
  // Posts the handler instead of calling it, so the waiting coroutine does not resume inside
  // finish(). The handler is moved away, so this may be called only once.
  void wake() override { asio::post(work, std::move(handler)); }
  Handler handler;
  asio::any_io_executor work;
};

// One try racing its time-out. Whichever ends first decides; the other is
// cancelled and whatever it delivers later is ignored.
struct TryRace {
  // Guards the fields down to `waiter`. The outcome is written once, before the waiter is woken,
  // and stays as it is from then on; the retry loop can therefore read it without the lock after
  // wait_for returns.
  std::mutex mutex;
  bool done = false;
  bool timed_out = false;
  std::shared_ptr<void> value;
  std::exception_ptr error;
  std::unique_ptr<Waiter> waiter;
  // Emitted only on `strand`, where both contenders run.
  asio::cancellation_signal cancel_try;
  asio::cancellation_signal cancel_timer;

  // The first caller settles the race, and a later one returns without touching anything. A
  // time-out is marked by `expired`, with neither a value nor an error.
  void finish(std::shared_ptr<void> v, std::exception_ptr e, bool expired) {
    std::unique_lock lock(mutex);
    if (done) return;
    done = true;
    value = std::move(v);
    error = std::move(e);
    timed_out = expired;
    auto parked = std::move(waiter);
    // The lock is released before waking, so that no handler code is started while the mutex is
    // held.
    lock.unlock();
    if (parked) parked->wake();
  }
};

// Race and start are taken by value because spawn_contenders may return before this coroutine
// runs. Every exception is caught and becomes the outcome of the race; none is left for the
// completion handler.
Task<void> run_try(std::shared_ptr<TryRace> race, ErasedStart start) {
  try {
    auto value = co_await start();
    race->finish(std::move(value), nullptr, false);
  } catch (...) {
    race->finish(nullptr, std::current_exception(), false);
  }
}

Task<void> run_timer(std::shared_ptr<TryRace> race, platform::runtime::Clock& clock,
                     std::chrono::milliseconds timeout) {
  try {
    // The clock is held by reference, so it must outlive the timer as well as the retry loop.
    co_await clock.sleep(timeout);
  } catch (...) {
    co_return;  // cancelled: the try ended first
  }
  race->finish(nullptr, nullptr, true);
}

Task<void> wait_for(std::shared_ptr<TryRace> race) {
  // Named, not a temporary of the co_await: GCC 12 destroys the captures of
  // a lambda temporary inside a co_await expression twice.
  auto park = [race](auto handler) {
    // The race may be over before anyone waits for it. Testing `done` and storing the waiter under
    // one lock closes that gap: either finish() finds the waiter, or the waiter sees that the race
    // is done and wakes itself.
    auto parked = std::make_unique<ParkedWaiter<decltype(handler)>>(std::move(handler));
    std::unique_lock lock(race->mutex);
    if (race->done) {
      lock.unlock();
      parked->wake();
      return;
    }
    race->waiter = std::move(parked);
  };
  // The completion carries no arguments; the outcome is read from the race afterwards.
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(park), asio::use_awaitable);
}

// Keeps the race, and with it the cancellation signals, alive until the
// spawned contender has finished with its slot.
struct KeepRace {
  // The cancellation slots belong to signals inside TryRace, so the race may not be freed while a
  // contender is still bound to one. The exception argument is ignored because both contenders
  // catch their own.
  std::shared_ptr<TryRace> race;
  void operator()(std::exception_ptr) {}
};

// Both coroutines run on one strand, so they do not overlap with each other or with the
// cancellation posted there later. co_spawn does not wait for them, so the caller goes on to
// wait_for.
void spawn_contenders(const asio::strand<asio::any_io_executor>& strand, const std::shared_ptr<TryRace>& race,
                      const ErasedStart& start, platform::runtime::Clock& clock, std::chrono::milliseconds timeout) {
  asio::co_spawn(strand, run_try(race, start), asio::bind_cancellation_slot(race->cancel_try.slot(), KeepRace{race}));
  asio::co_spawn(strand, run_timer(race, clock, timeout),
                 asio::bind_cancellation_slot(race->cancel_timer.slot(), KeepRace{race}));
}

}  // namespace

// Runs `start` until it succeeds, fails for good or uses up its tries. A timed-out try is
// cancelled but not waited for, so the next one may begin while it is still running. `start` must
// bear being called again, which suits reads but could place an order twice.
Task<std::shared_ptr<void>> read_with_retry_erased(platform::runtime::Clock& clock, RetryRule rule,
                                                   ErasedStart start) {
  auto executor = co_await asio::this_coro::executor;
  // A rule with 0 or fewer attempts still makes one try.
  const int attempts = std::max(rule.attempts, 1);
  for (int attempt = 1;; ++attempt) {
    // Each try gets its own strand and race, so a late result from an abandoned try ends up in its
    // old race and cannot settle the new one.
    auto strand = asio::make_strand(executor);
    auto race = std::make_shared<TryRace>();
    spawn_contenders(strand, race, start, clock, rule.timeout);
    co_await wait_for(race);

    // The loser is abandoned: cancel its pending operation where it allows.
    asio::post(strand, [race] {
      // Cancels whichever side lost. The signals are emitted on the strand because cancellation
      // must not run alongside the coroutine it is aimed at. The terminal type is used because
      // coroutines started by co_spawn react to that one by default.
      if (race->timed_out)
        race->cancel_try.emit(asio::cancellation_type::terminal);
      else
        race->cancel_timer.emit(asio::cancellation_type::terminal);
    });

    // Success is judged by the flags and not by the pointer, so a try that yields a null value
    // still counts as finished.
    if (!race->timed_out && !race->error) co_return race->value;
    std::exception_ptr error =
        race->timed_out ? std::make_exception_ptr(Error(rule.timeout_message)) : race->error;
    // The last error is thrown unchanged, both when the tries are used up and when the text shows
    // no passing fault.
    if (attempt >= attempts || !is_transient(error_full_text(error))) std::rethrow_exception(error);
    // The pause grows with the number of tries made: 250 ms after the first, 500 ms after the
    // second.
    co_await clock.sleep(std::chrono::milliseconds(250) * attempt);
  }
}

}  // namespace detail
}  // namespace zavro::broker
