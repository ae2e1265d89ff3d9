/*
 * Carries out account plans as orders at the venues and keeps the session record up to date while
 * it does. spawn_session seeds and stores the session, then run_session starts one run_account per
 * plan; that one sells before it buys and passes each order to execute_one, which may split it
 * into parts for place_and_confirm. The tasks share one Running object, whose session is read and
 * written under its mutex, while disk writes and events work on copies. Two process-wide id sets
 * tell which sessions are running and which were asked to stop. A dry run takes the same path but
 * opens no adapter.
 */
#include "portfolio/executor.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdio>
#include <map>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "broker/order_gate.hpp"
#include "broker/order_value.hpp"
#include "commands/pause.hpp"
#include "helix/registry.hpp"
#include "helix/venue_table.hpp"
#include "platform/json_write.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "portfolio/engine.hpp"
#include "portfolio/orderid.hpp"
#include "portfolio/store.hpp"
#include "watcher/notify.hpp"
#include "watcher/settings.hpp"

namespace zavro::portfolio::executor {

using helix::platform::PlatformId;
using types::AllocationActual;
using types::classify;
using platform::json::plain_number;

namespace {

std::string now_text(Clock& clock) { return types::utc_text(clock.now_ms()); }

// A "closed" status ends the wait whatever quantity was filled. Otherwise the filled quantity must
// reach the kFullFill share of the request, and a missing quantity counts as zero.
bool order_done(const broker::Order& order, double requested) {
  return platform::text::iequals(order.status, "filled") || platform::text::iequals(order.status, "closed") ||
         order.filled.value_or(0) >= kFullFill * requested;
}

Task<std::optional<broker::Order>> look_up(broker::BrokerAdapter& adapter, const std::string& id) {
  try {
    co_return co_await adapter.get_order(id);
  } catch (...) {
    // A failed look-up is no news: the next poll asks again.
    co_return std::nullopt;
  }
}

Task<broker::AdapterPtr> open(PlatformId id) {
  // The keychain may hold its thread while it waits to be unlocked.
  auto build = [id] { return helix::registry::build_adapter(id); };
  co_return co_await platform::runtime::run_blocking(std::move(build));
}

}  // namespace

std::string quote_currency(std::string_view platform) {
  return std::string(helix::venue_table::cash_currency(platform));
}

// The two codes are joined without a separator: BTC on a venue whose cash is USDT gives "btcusdt".
std::string order_pair(std::string_view symbol, std::string_view platform) {
  return platform::text::to_lower(symbol) + platform::text::to_lower(quote_currency(platform));
}

// "submitted" is only a starting value, which execute_one replaces on each of its ways out. The
// limit_price field is filled for market orders too, with their reference price.
OrderRecord base_record(const PlannedOrder& order, bool scaled, double qty, double notional, double limit_price,
                        const std::string& now) {
  OrderRecord r;
  r.action = order.action;
  r.symbol = order.symbol;
  r.asset_type = order.asset_type;
  r.qty_ordered = qty;
  r.notional_usd = notional;
  r.limit_price = limit_price;
  r.submitted_at = now;
  r.status = "submitted";
  r.scaled = scaled;
  return r;
}

// Sends one order and follows it until it fills or the timeout passes. The result separates an
// order that is known not to stand ("failed") from one that may still be live ("submitted"), and
// callers must keep that difference. The adapter and the clock are held by reference across every
// wait, so they have to outlive the task.
Task<ChunkResult> place_and_confirm(broker::BrokerAdapter& adapter, std::string platform,
                                    std::optional<PlatformId> platform_id, broker::OrderParams params,
                                    double planned_price, ExecStrategy strategy, double max_order_usd,
                                    log::SessionLog log, Clock& clock) {
  namespace gate = broker::gate;
  // Copied now because params is moved into the request just below, and the log lines still need
  // both.
  const std::string pair = params.currency_pair;
  const std::string side = params.side;
  ChunkResult result;
  gate::Request request{platform_id, std::move(params), max_order_usd};
  auto checked = co_await gate::prepare(adapter, std::move(request));
  if (auto* refusal = std::get_if<gate::Refusal>(&checked)) {
    log.line(platform, fmt::format("SKIP {} {} — {}", side, pair, refusal->message));
    result.status = "failed";
    result.error = refusal->message;
    result.failure_kind = "not_sent";
    co_return result;
  }
  auto order = std::get<gate::Checked>(std::move(checked));
  // Read before the order is moved into send. Fills are measured against the quantity of the
  // checked order.
  const double requested = order.params().quantity;
  auto sent = co_await gate::send(adapter, std::move(order));
  if (sent.outcome != gate::Outcome::placed) {
    const std::string text = sent.message.empty() ? std::string("no answer from the venue") : sent.message;
    log.line(platform, fmt::format("FAILED submit {} — {}", pair, text));
    platform::log::line("rebalance", fmt::format("{} {} {} submit error: {}", platform, side, pair, text));
    if (sent.outcome == gate::Outcome::unknown) {
      // The order may stand at the venue: it is followed up there, never
      // sent again from here.
      result.status = "submitted";
      result.error = std::string(kMayHaveTaken);
      result.failure_kind = "unknown";
    } else {
      // Here the order does not stand at the venue, so the failure is final; the kind tells a
      // refusal by the venue from an order that never left.
      result.status = "failed";
      result.error = text;
      result.failure_kind = sent.outcome == gate::Outcome::refused ? "refused" : "not_sent";
    }
    co_return result;
  }
  const broker::Json& reply = sent.reply;
  // The id found by send comes first; the raw reply is searched only when there is none.
  result.id = sent.order_id ? sent.order_id : orderid::extract_order_id(platform_id, reply);
  if (!result.id) {
    // The venue took the order but gave no id to follow it by: it may be
    // live, so it is not called failed.
    result.status = "submitted";
    result.error = "order id not returned; poll manually";
    co_return result;
  }
  const std::string id = *result.id;

  const auto timeout = strategy == ExecStrategy::Limit ? kLimitTimeout : kMarketTimeout;
  // The waits run 2, 4, 5, 5 seconds and so on, so look-ups fall at 2, 6, 11 and 16 seconds. Only
  // sleeping time is counted, so slow look-ups stretch the real wait beyond the timeout.
  std::chrono::milliseconds elapsed{0};
  std::chrono::milliseconds wait{2000};
  // Each look-up overwrites the figures instead of adding to them, since the order reports its
  // total so far. When it carries no price, the planned price values the fill.
  auto take_fill = [&](const broker::Order& order) {
    result.filled = order.filled.value_or(0);
    const double price = order.price > 0 ? order.price : planned_price;
    result.filled_notional = result.filled * price;
    result.fees = order.fees;
  };
  for (;;) {
    co_await clock.sleep(wait);
    elapsed += wait;
    auto order = co_await look_up(adapter, id);
    if (order && order_done(*order, requested)) {
      take_fill(*order);
      log.line(platform, fmt::format("FILLED {} {}", pair, plain_number(result.filled)));
      result.status = "filled";
      co_return result;
    }
    // A partial fill is kept here so that it still counts if every later look-up fails.
    if (order) take_fill(*order);
    if (elapsed >= timeout) break;
    wait = wait * 2 < std::chrono::milliseconds(5000) ? wait * 2 : std::chrono::milliseconds(5000);
  }
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();

  // One more look before the cancel, so an order that has just filled is reported as filled and
  // not canceled.
  if (auto late = co_await look_up(adapter, id)) {
    take_fill(*late);
    if (order_done(*late, requested)) {
      log.line(platform, fmt::format("FILLED {} {} (late)", pair, plain_number(result.filled)));
      result.status = "filled";
      co_return result;
    }
  }

  // A limit order is left standing at the venue after the timeout; only market orders are canceled
  // here.
  bool may_be_open = strategy == ExecStrategy::Limit;
  if (strategy == ExecStrategy::Market) {
    std::optional<std::string> cancel_error;
    try {
      co_await adapter.cancel_order(id);
    } catch (const std::exception& e) {
      cancel_error = broker::error_full_text(e);
    }
    if (cancel_error) {
      log.line(platform, fmt::format("cancel {} failed: {}", pair, *cancel_error));
      // The remainder may still trade after a failed cancel, so with nothing filled the result
      // must be "submitted", not "failed".
      may_be_open = true;
      result.error = fmt::format("market order didn't fill in time — cancel failed: {}", *cancel_error);
    } else {
      log.line(platform, fmt::format("CANCELED open {} after {}s", pair, seconds));
      result.error = "market order didn't fill in time — open remainder canceled";
      // What filled before the cancel took hold still counts.
      if (auto after = co_await look_up(adapter, id)) take_fill(*after);
    }
  } else {
    result.error = "limit did not fill within timeout — retry as market?";
  }
  log.line(platform, fmt::format("TIMEOUT {} ({}s)", pair, seconds));
  // Any fill gives "partial", even a complete one first seen after the cancel. execute_one
  // compares the total with the order's quantity and settles the final status.
  if (result.filled > 0) {
    result.status = "partial";
  } else {
    result.status = may_be_open ? "submitted" : "failed";
  }
  co_return result;
}

// Takes one planned order from scaling to its final record. Checks run from cheap to costly: pause
// flag, platform, adapter, cash, lot size, order cap. In a dry run adapter stays null, and the
// code below uses that to tell the two modes apart. Problems met on the way come back as a record
// with a status and an error.
Task<OrderRecord> execute_one(OrderInputs in, log::SessionLog log, Clock& clock) {
  const PlannedOrder& order = in.order;
  const bool buy = order.action == "BUY";
  // Only buys shrink with the sale proceeds: a planned quantity of 2 at a scale of 0.9 becomes
  // 1.8.
  double qty = buy ? order.qty * in.buy_scale : order.qty;
  bool scaled = buy && in.buy_scale < kFullFill;
  const auto [order_type, limit] = types::order_spec(in.strategy, order.action, order.price, kLimitOffset);
  // The price used for the cash cap and written to the record: the limit if there is one,
  // otherwise the planned price, multiplied by kMarketBuyReference for a market buy. It is not
  // sent with a market order.
  const double reference = limit ? *limit : (buy ? order.price * kMarketBuyReference : order.price);

  broker::AdapterPtr adapter;
  if (!in.dry_run) {
    auto refused = [&](std::string error) {
      OrderRecord r = base_record(order, scaled, qty, qty * order.price, reference, now_text(clock));
      r.status = "failed";
      r.error = std::move(error);
      return r;
    };
    // Read for each live order, so a pause set in the middle of a session stops the orders that
    // have not started yet. Dry runs ignore it.
    if (commands::pause::PAUSED.load(std::memory_order_acquire)) {
      log.line(in.platform, fmt::format("SKIP {} {} — {}", order.action, order.symbol, kPausedMessage));
      co_return refused(std::string(kPausedMessage));
    }
    if (!in.platform_id) co_return refused(fmt::format("unknown platform {}", in.platform));
    std::optional<std::string> build_error;
    try {
      adapter = co_await open(*in.platform_id);
    } catch (const std::exception& e) {
      build_error = e.what();
    }
    if (build_error) co_return refused(*build_error);

    // The price must be positive because the cap divides by the reference price derived from it.
    if (buy && order.price > 0) {
      std::optional<std::vector<broker::Balance>> balances;
      try {
        balances = co_await adapter->get_balances();
      } catch (...) {
        // Without balances the buy goes out uncapped; the venue refuses
        // what the account cannot pay for.
      }
      if (balances) {
        const std::string quote = quote_currency(in.platform);
        // Stays zero when the venue lists no balance in the quote currency. The buy is then cut to
        // nothing and ends as skipped, unlike a failed balance request, which leaves it uncapped.
        double available = 0;
        for (const auto& b : *balances) {
          if (platform::text::iequals(b.currency, quote)) {
            available = b.available;
            break;
          }
        }
        // The fee is paid on top of the price, so it belongs in the divisor. Leaving kCashShare
        // aside, 1000 available at a reference of 100 and a fee rate of 0.003 buys 1000 / 100.3,
        // about 9.97 units.
        const double cap = available * kCashShare / (reference * (1 + in.fee_rate));
        if (cap < qty) {
          const double capped = std::max(cap, 0.0);
          log.line(in.platform, fmt::format("BUY {} capped {:.8f}→{:.8f} (available {} {:.2f})", order.symbol, qty,
                                            capped, quote, available));
          qty = capped;
          scaled = true;
        }
      }
    }
  }

  const auto lot = limits::asset_limit(order.symbol);
  // Scaling and capping can both leave a fraction of a lot, so rounding has to come after them.
  // The notional and the record are then built from the rounded quantity.
  qty = limits::floor_to_step(qty, lot.step);
  const double notional = qty * order.price;
  OrderRecord record = base_record(order, scaled, qty, notional, reference, now_text(clock));

  const std::string side = platform::text::to_lower(order.action);
  const std::string pair = order_pair(order.symbol, in.platform);
  if (adapter && qty > 0) {
    // The whole order is held to the gate's checks before any part of it
    // goes out; each part is checked again as it is sent.
    namespace gate = broker::gate;
    gate::Request request{in.platform_id, broker::OrderParams{side, pair, qty, order_type, limit},
                          in.max_order_usd};
    auto checked = co_await gate::prepare(*adapter, std::move(request));
    if (auto* refusal = std::get_if<gate::Refusal>(&checked)) {
      record.status = "failed";
      record.error = refusal->message;
      record.failure_kind = "not_sent";
      log.line(in.platform, fmt::format("SKIP {} {} — {}", order.action, order.symbol, *record.error));
      co_return record;
    }
  } else if (in.max_order_usd > 0 && qty > 0) {
    // A dry run asks no venue: the plan's price stands in for the market.
    namespace value = broker::order_value;
    value::Market market;
    // With bid, ask and last all equal, the order is worth the same whichever side the valuation
    // reads. The quote currency is taken as one dollar.
    market.quote.bid = market.quote.ask = market.quote.last = order.price;
    market.usd_per_quote = 1.0;
    const broker::OrderParams params{side, pair, qty, order_type, limit};
    const auto worth = value::value_usd(params, market);
    // An order that cannot be valued is refused just like one above the cap.
    if (!worth || value::over_cap(*worth, in.max_order_usd)) {
      record.status = "failed";
      // The same sentences as a live run's, so a dry run shows what it would.
      record.error = worth ? broker::gate::over_cap_refusal(*worth, in.max_order_usd)
                           : broker::gate::no_price_refusal(pair);
      log.line(in.platform, fmt::format("SKIP {} {} — {}", order.action, order.symbol, *record.error));
      co_return record;
    }
  }
  // Written as a negation so that NaN is skipped as well as zero.
  if (!(qty > 0)) {
    record.status = "skipped";
    record.error = "zero quantity (insufficient funds or below lot size)";
    log.line(in.platform, fmt::format("SKIP {} {} — zero qty", order.action, order.symbol));
    co_return record;
  }
  log.line(in.platform, fmt::format("{} {} {:.8f} @ {} {:.6f} (notional ${:.2f}){}", order.action, order.symbol,
                                    qty, order_type, reference, notional, scaled ? " (scaled)" : ""));

  if (in.dry_run) {
    record.exchange_order_id = "DRYRUN";
    // The simulated fill is complete, at the planned price with an estimated fee. run_account
    // counts it as proceeds, so the buys of a dry run are scaled down by the sale fees too.
    record.qty_filled = qty;
    record.fill_price = order.price;
    record.fee_usd = notional * in.fee_rate;
    record.filled_at = now_text(clock);
    record.status = "filled";
    log.line(in.platform, fmt::format("DRY-RUN fill {} {}", order.symbol, plain_number(qty)));
    co_return record;
  }

  int chunks = 1;
  const auto* venue = helix::venue_table::row_of(in.platform);
  const double market_cap = venue ? venue->market_cap_usd : 0;
  // The cap decides whether to split and the chunk size decides into how many: if both were 1000,
  // a notional of 2500 would go out in 3 parts. Limit orders are never split.
  if (market_cap > 0 && in.strategy == ExecStrategy::Market && notional > market_cap) {
    chunks = static_cast<int>(std::ceil(notional / venue->market_chunk_usd));
    if (chunks >= 2) log.line(in.platform, fmt::format("{} {} split into {} chunks (venue market cap)", side,
                                                       order.symbol, chunks));
  }
  // Parts are rounded down to the lot step and the last one takes what is left: 10 units in 3
  // parts at a step of 0.01 go out as 3.33, 3.33 and 3.34.
  const double chunk_qty = limits::floor_to_step(qty / chunks, lot.step);
  double left = qty;
  double total_filled = 0;
  double total_notional = 0;
  double total_fees = 0;
  std::optional<std::string> last_id;
  std::optional<std::string> last_error;
  std::string last_status;
  for (int i = 0; i < chunks; ++i) {
    const double this_qty = i == chunks - 1 ? left : chunk_qty;
    if (!(this_qty > 0)) break;
    broker::OrderParams params;
    params.side = side;
    params.currency_pair = pair;
    params.quantity = this_qty;
    params.order_type = order_type;
    params.price = limit;
    auto chunk = co_await place_and_confirm(*adapter, in.platform, in.platform_id, std::move(params), order.price,
                                            in.strategy, in.max_order_usd, log, clock);
    total_filled += chunk.filled;
    total_notional += chunk.filled_notional;
    total_fees += chunk.fees;
    left -= this_qty;
    if (chunk.id) last_id = chunk.id;
    if (chunk.error) last_error = chunk.error;
    last_status = chunk.status;
    // Overwritten by every part, so the record ends with the kind belonging to the part that ended
    // the loop.
    record.failure_kind = chunk.failure_kind;
    // Nothing more is sent once a part is short of filled, because that part may still be open at
    // the venue.
    if (chunk.status != "filled") break;
    if (chunks >= 2) co_await clock.sleep(kOrderPause);
  }

  record.exchange_order_id = last_id;
  record.qty_filled = total_filled;
  record.fee_usd = total_fees;
  if (total_filled > 0) {
    // The average weighted by quantity: 1 unit at 100 and 3 at 104 give 412 / 4 = 103.
    record.fill_price = total_notional / total_filled;
    // Measured against the quantity after scaling, capping and rounding, so a buy cut to the
    // available cash can still be "filled".
    if (total_filled >= kFullFill * qty) {
      record.status = "filled";
      record.filled_at = now_text(clock);
      record.error.reset();
    } else {
      record.status = "partial";
      record.error = last_error ? *last_error : "partially filled";
    }
  } else {
    // Nothing was filled, so the planned price is only a placeholder; with a filled quantity of
    // zero it moves no value in settle_account.
    record.fill_price = order.price;
    // An order that may still be live at the venue stays "submitted" so it
    // is reconciled (retry cancels and checks it), never reported failed.
    record.status = last_status == "submitted" ? "submitted" : "failed";
    record.error = last_error ? *last_error : "order did not fill";
  }
  co_return record;
}

// ------------------------------------------------------------- sessions

namespace {

// A set of session ids that locks on every call, so it can be used from several threads. The lock
// covers single calls only, not a has followed by an add.
struct IdSet {
  std::mutex mutex;
  std::set<std::string> ids;
  void add(const std::string& id) {
    std::lock_guard lock(mutex);
    ids.insert(id);
  }
  void remove(const std::string& id) {
    std::lock_guard lock(mutex);
    ids.erase(id);
  }
  bool has(const std::string& id) {
    std::lock_guard lock(mutex);
    return ids.count(id) > 0;
  }
};

IdSet& aborted() {
  static IdSet set;
  return set;
}
IdSet& running() {
  static IdSet set;
  return set;
}

void emit(const platform::AppHandle& app, nlohmann::ordered_json payload) {
  app.emit("rebalance-event", payload);
}

// A failed write is logged and goes no further, so trading and the bookkeeping after it continue.
// Callers pass a copy or a session not yet shared, which keeps the disk write outside the session
// mutex.
void save_quietly(const platform::AppHandle& app, const RebalanceSession& copy) {
  try {
    store::save_session(app, copy);
  } catch (const std::exception& e) {
    platform::log::line("rebalance", fmt::format("could not store session {}: {}", copy.id, e.what()));
  }
}

}  // namespace

// Only notes the request. run_account looks at it before each order, so an order already under
// way, with all its parts, runs to its end. run_session drops the id when it finishes.
void request_abort(const std::string& id) { aborted().add(id); }
bool is_aborted(const std::string& id) { return aborted().has(id); }
bool is_running(const std::string& id) { return running().has(id); }

std::string next_session_id(std::int64_t now_ms) {
  static std::mutex mutex;
  static std::int64_t last = 0;
  std::lock_guard lock(mutex);
  // Ids rise even when calls share a millisecond or the clock steps back: two calls at 1000 give
  // rb_1000 and rb_1001. This holds within one process only, as last starts at zero again.
  last = std::max(now_ms, last + 1);
  return fmt::format("rb_{}", last);
}

// Builds the starting picture of an account, with every planned order "queued". write_record later
// finds these entries by symbol and action and replaces them whole.
AccountResult seed_account(const AccountPlan& plan) {
  AccountResult a;
  a.platform = plan.platform;
  a.snapshot_at = plan.snapshot_at;
  a.portfolio_value_usd = plan.portfolio_value_usd;
  a.status = "running";
  for (const auto& o : plan.orders) {
    OrderRecord r;
    r.action = o.action;
    r.symbol = o.symbol;
    r.asset_type = o.asset_type;
    r.qty_ordered = o.qty;
    r.notional_usd = o.notional_usd;
    r.limit_price = o.price;
    r.status = "queued";
    a.orders.push_back(std::move(r));
  }
  for (const auto& row : plan.rows) {
    // Weights are percentages, so a holding of up to 0.01 percent with no target is left out of
    // the starting picture.
    if (row.current_weight > 0.01 || row.target_weight > 0)
      a.initial_allocations.push_back(
          {row.symbol, row.target_weight, row.current_weight, row.current_weight - row.target_weight});
  }
  return a;
}

namespace {
// With queued_first a record still waiting is preferred, and an already handled one is the
// fallback. The pointer leads into account.orders, so use it only under the session mutex and
// before that list changes.
OrderRecord* find_record(AccountResult& account, const std::string& symbol, const std::string& action,
                         bool queued_first) {
  if (queued_first) {
    for (auto& r : account.orders)
      if (r.symbol == symbol && r.action == action && r.status == "queued") return &r;
  }
  for (auto& r : account.orders)
    if (r.symbol == symbol && r.action == action) return &r;
  return nullptr;
}
}  // namespace

void write_record(RebalanceSession& session, std::size_t account, const OrderRecord& record) {
  if (account >= session.accounts.size()) return;
  if (auto* r = find_record(session.accounts[account], record.symbol, record.action, true)) *r = record;
}

// Meant for orders that were never started: whatever status is passed, the error text is
// "aborted".
void mark_status(RebalanceSession& session, std::size_t account, const PlannedOrder& order,
                 const std::string& status) {
  if (account >= session.accounts.size()) return;
  if (auto* r = find_record(session.accounts[account], order.symbol, order.action, false)) {
    r->status = status;
    r->error = "aborted";
  }
}

// Works out the closing weights by applying the recorded fills to the planned quantities; the
// venue is not asked again. Returns the allocations, the largest remaining drift and the total
// fees, in that order. The caller holds the session mutex, since the account is read in place.
std::tuple<std::vector<AllocationActual>, double, double> settle_account(const AccountPlan& plan,
                                                                         const AccountResult& account) {
  std::map<std::string, double> qty;
  std::map<std::string, double> price;
  std::map<std::string, double> target;
  for (const auto& row : plan.rows) {
    qty[row.symbol] = row.current_qty;
    // Assets at par are valued at 1.0 and not at the row's order price, which keeps them level
    // with the cash entry added below.
    price[row.symbol] = types::at_par(row.symbol) ? 1.0 : row.price;
    target[row.symbol] = row.target_weight;
  }
  // A trade moves its value, and its fee, through the venue's quote
  // currency: a sale leaves the account richer in cash, not poorer overall.
  const std::string cash = quote_currency(plan.platform);
  double fees = 0;
  for (const auto& r : account.orders) {
    const double filled = r.qty_filled.value_or(0);
    qty[r.symbol] += r.action == "BUY" ? filled : -filled;
    if (!price.count(r.symbol))
      price[r.symbol] = types::at_par(r.symbol) ? 1.0 : r.fill_price.value_or(r.limit_price);
    if (r.fee_usd) fees += *r.fee_usd;
    if (r.action == "BUY" || r.action == "SELL") {
      const double value = filled * r.fill_price.value_or(r.limit_price);
      // A sale of 2 units at 50 with a fee of 0.3 adds 99.7 to cash, while a purchase of the same
      // size takes 100.3.
      qty[cash] += (r.action == "SELL" ? value : -value) - r.fee_usd.value_or(0);
      // Keeps the price of an existing cash row and adds one only when the plan had none, so every
      // entry in qty has a price for the sums below.
      price.try_emplace(cash, 1.0);
    }
  }
  double total = 0;
  for (const auto& [symbol, q] : qty) total += q * price[symbol];
  std::vector<AllocationActual> out;
  double max_drift = 0;
  for (const auto& [symbol, q] : qty) {
    const double value = q * price[symbol];
    const double actual = total > 0 ? value / total * 100 : 0;
    const double t = target.count(symbol) ? target[symbol] : 0;
    // Drops leftovers worth less than a cent, but an asset with a target stays listed even when
    // nothing of it is held.
    if (!(t > 0) && std::abs(value) < 0.01) continue;
    out.push_back({symbol, t, actual, actual - t});
    // Only assets with a target above zero count, so an unsold holding outside the template does
    // not raise the residual drift.
    if (t > 0) max_drift = std::max(max_drift, std::abs(actual - t));
  }
  std::stable_sort(out.begin(), out.end(), [](const AllocationActual& a, const AllocationActual& b) {
    return std::strong_order(a.actual_weight, b.actual_weight) > 0;
  });
  return {out, max_drift, fees};
}

// Every key is present in every event, with null where a part does not apply, so listeners can
// read one fixed shape. The order is copied into the JSON, so its pointer need only be valid
// during the call.
nlohmann::ordered_json event_payload(const std::string& session_id, const std::string& kind,
                                     const std::optional<std::string>& platform, const OrderRecord* order,
                                     const std::optional<std::string>& account_status,
                                     const std::optional<std::string>& session_status, std::int64_t ts) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["session_id"] = session_id;
  j["kind"] = kind;
  j["platform"] = platform ? nlohmann::ordered_json(*platform) : nlohmann::ordered_json(nullptr);
  j["order"] = order ? nlohmann::ordered_json(*order) : nlohmann::ordered_json(nullptr);
  j["account_status"] = account_status ? nlohmann::ordered_json(*account_status) : nlohmann::ordered_json(nullptr);
  j["session_status"] = session_status ? nlohmann::ordered_json(*session_status) : nlohmann::ordered_json(nullptr);
  j["message"] = nullptr;
  j["ts"] = ts;
  return j;
}

std::shared_ptr<Running> prepare_session(const platform::AppHandle& app, RebalanceSession session,
                                         const std::vector<AccountPlan>& plans) {
  log::SessionLog log(session.id);
  session.log_path = log.path();
  session.status = "running";
  session.accounts.clear();
  // Accounts are seeded in the order of the plans. run_session relies on this: the index of a plan
  // is also the index of its account.
  for (const auto& plan : plans) session.accounts.push_back(seed_account(plan));
  // Registered before the first save and before any task starts, so is_running already answers
  // true when spawn_session returns.
  running().add(session.id);
  save_quietly(app, session);
  auto shared = std::make_shared<Running>();
  shared->session = std::move(session);
  return shared;
}

namespace {

// Held by value because the task outlives the loop turn that creates it; only the Running object
// is shared between accounts.
struct AccountJob {
  platform::AppHandle app;
  std::shared_ptr<Running> running;
  AccountPlan plan;
  std::size_t index = 0;
  std::string session_id;
  double max_order_usd = 0;
  bool dry_run = true;
  ExecStrategy strategy = ExecStrategy::Market;
};

// Sells first and adds up what the sales really brought in, then shrinks all buys by the same
// factor. Finally it settles the account, stores the session and announces the result.
Task<void> run_account(AccountJob job, log::SessionLog log, Clock& clock) {
  const std::string& platform = job.plan.platform;
  const double fee_rate = engine::default_fee_rate(platform);
  const auto platform_id = helix::platform::from_str(platform);
  std::vector<PlannedOrder> sells;
  std::vector<PlannedOrder> buys;
  double planned_sells = 0;
  for (const auto& o : job.plan.orders) {
    if (o.action == "SELL") {
      sells.push_back(o);
      planned_sells += o.notional_usd;
    } else if (o.action == "BUY") {
      buys.push_back(o);
    }
  }
  double proceeds = 0;
  double scale = 1;
  // This lambda is a coroutine that captures by reference, so each call must be awaited before
  // run_account goes on, as both loops below do.
  auto carry_out = [&](const PlannedOrder& order, double buy_scale) -> Task<void> {
    if (is_aborted(job.session_id)) {
      // The record is copied under the lock so that the event can be sent after the lock is
      // released.
      OrderRecord current;
      {
        std::lock_guard lock(job.running->mutex);
        mark_status(job.running->session, job.index, order, "failed");
        if (auto* r = find_record(job.running->session.accounts[job.index], order.symbol, order.action, false))
          current = *r;
      }
      emit(job.app, event_payload(job.session_id, "order_update", platform, &current, std::nullopt,
                                  std::nullopt, clock.now_ms()));
      co_return;
    }
    OrderInputs in{platform, platform_id, order, job.max_order_usd, fee_rate, buy_scale, job.dry_run, job.strategy};
    auto record = co_await execute_one(std::move(in), log, clock);
    // Counts the net amount, including partial fills. A sale with nothing filled adds nothing.
    if (order.action == "SELL" && record.qty_filled)
      proceeds += *record.qty_filled * record.fill_price.value_or(order.price) - record.fee_usd.value_or(0);
    {
      std::lock_guard lock(job.running->mutex);
      write_record(job.running->session, job.index, record);
    }
    emit(job.app, event_payload(job.session_id, "order_update", platform, &record, std::nullopt, std::nullopt,
                                clock.now_ms()));
    co_await clock.sleep(kOrderPause);
  };
  for (const auto& order : sells) co_await carry_out(order, 1.0);
  // Sales planned at 1000 that bring in 900 after fees give 0.9. If nothing sells, the scale is 0
  // and the buys end as skipped; with no sales planned it stays 1, and better prices than planned
  // never raise it above 1.
  if (planned_sells > 0) scale = std::clamp(proceeds / planned_sells, 0.0, 1.0);
  for (const auto& order : buys) co_await carry_out(order, scale);

  // An account is "complete" only if each order was filled or skipped, which is also the case with
  // no orders at all. Failed, partial and still open orders all make it "partial".
  std::string status = "complete";
  RebalanceSession copy;
  {
    std::lock_guard lock(job.running->mutex);
    auto& account = job.running->session.accounts[job.index];
    auto [finals, drift, fees] = settle_account(job.plan, account);
    account.final_allocations = std::move(finals);
    account.max_residual_drift = drift;
    account.total_fees_usd = fees;
    for (const auto& r : account.orders)
      if (r.status != "filled" && r.status != "skipped") status = "partial";
    account.status = status;
    // A copy of the whole session, other accounts included in whatever state they have reached, so
    // saving needs no lock.
    copy = job.running->session;
  }
  save_quietly(job.app, copy);
  log.line(platform, fmt::format("account {}", status));
  watcher::notify::emit_rich(job.app, "Rebalance: account done", fmt::format("{} — {}", platform, status),
                             status == "complete" ? "order" : "info");
  emit(job.app, event_payload(job.session_id, "account_update", platform, nullptr, status, std::nullopt,
                              clock.now_ms()));
}

}  // namespace

// Runs all accounts of a prepared session and closes it. Settings are read once at the start, so
// one order cap applies to every account until the end.
Task<void> run_session(platform::AppHandle app, std::shared_ptr<Running> shared, std::vector<AccountPlan> plans,
                       Clock& clock) {
  const auto settings = watcher::settings::load(app);
  std::string id;
  bool dry_run = true;
  ExecStrategy strategy = ExecStrategy::Market;
  {
    std::lock_guard lock(shared->mutex);
    id = shared->session.id;
    dry_run = shared->session.dry_run;
    strategy = shared->session.strategy;
  }
  log::SessionLog log(id);
  log.line("system", fmt::format("session {} started (dry_run={}, strategy={})", id, dry_run,
                                 types::strategy_label(strategy)));
  std::vector<Task<void>> accounts;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    AccountJob job{app, shared, plans[i], i, id, settings.max_order_usd, dry_run, strategy};
    accounts.push_back(run_account(std::move(job), log, clock));
  }
  try {
    co_await platform::runtime::run_all(std::move(accounts));
  } catch (const std::exception& e) {
    // An exception does not prevent the closing steps. An account it cut short still says
    // "running", which makes the session "partial" unless it was aborted.
    platform::log::line("rebalance", fmt::format("session {}: {}", id, e.what()));
  }

  RebalanceSession copy;
  {
    std::lock_guard lock(shared->mutex);
    copy = shared->session;
  }
  copy.completed_at = types::utc_text(clock.now_ms());
  // Checked first, so a session with a stop request ends as "aborted" even if all its orders had
  // already gone through.
  if (is_aborted(id)) {
    copy.status = "aborted";
  } else {
    copy.status = std::all_of(copy.accounts.begin(), copy.accounts.end(),
                              [](const AccountResult& a) { return a.status == "complete"; })
                      ? "complete"
                      : "partial";
  }
  save_quietly(app, copy);
  {
    std::lock_guard lock(shared->mutex);
    shared->session = copy;
  }
  // The id may go only after the status above has been decided from it.
  aborted().remove(id);
  log.line("system", fmt::format("session {} {}", id, copy.status));
  emit(app, event_payload(id, "session_update", std::nullopt, nullptr, std::nullopt, copy.status, clock.now_ms()));
  // Comes last, so is_running stays true until the final state is stored and announced.
  running().remove(id);
}

void spawn_session(const platform::AppHandle& app, RebalanceSession session, std::vector<AccountPlan> plans) {
  // prepare_session reads the plans before they are moved into the task on the next line. It also
  // runs on the caller's side, so the seeded session exists before any order goes out.
  auto shared = prepare_session(app, std::move(session), plans);
  platform::runtime::spawn("rebalance", run_session(app, shared, std::move(plans), platform::runtime::system_clock()));
}

}  // namespace zavro::portfolio::executor
