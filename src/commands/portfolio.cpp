/*
 * Checks and stores allocation templates, previews how exchange accounts would be brought to a
 * template's weights, and starts, aborts, retries and exports rebalancing runs. Plans come from
 * concurrent per-account jobs, and the caller hands the ones to run back to start_rebalance, which
 * gives them to the executor in the background. A retry works on the stored session of a run that
 * has ended: it edits a copy of one order, writes that back, saves the session and then sends an
 * event. Session ids pass a format check before they become part of a file name. register_commands
 * ties these functions to the command names and argument names callers use.
 */
#include "commands/portfolio.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "broker/mod.hpp"
#include "broker/order_gate.hpp"
#include "commands/pause.hpp"
#include "commands/record_argument.hpp"
#include "helix/registry.hpp"
#include "lib/command_table.hpp"
#include "platform/fs.hpp"
#include "platform/json_reader.hpp"
#include "platform/text.hpp"
#include "portfolio/engine.hpp"
#include "portfolio/executor.hpp"
#include "portfolio/log.hpp"
#include "portfolio/orderid.hpp"
#include "portfolio/snapshot.hpp"
#include "portfolio/store.hpp"
#include "watcher/json_rules.hpp"
#include "watcher/settings.hpp"

namespace zavro::commands::portfolio {

namespace fs = std::filesystem;
namespace store = zavro::portfolio::store;
namespace executor = zavro::portfolio::executor;
namespace plog = zavro::portfolio::log;
using helix::platform::PlatformId;
using namespace types;

// The minimum order value of exchange plans, in US dollars.
constexpr double kMinOrderUsd = 10;

// ------------------------------------------------------------- templates

TemplateList list_templates(const platform::AppHandle& app) { return store::load_templates(app); }

namespace {

// An empty string counts as blank too, since all_of is true for an empty range.
bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// Asset codes are short runs of letters and digits, with "." "-" "_" as in
// "USDC.E"; anything else cannot be priced or traded.
bool known_symbol(std::string_view symbol) {
  // The length is counted in bytes: 20 pass, 21 do not. Lower-case letters are accepted because
  // save_template turns symbols to upper case only after this check.
  if (symbol.empty() || symbol.size() > 20) return false;
  return std::all_of(symbol.begin(), symbol.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

// Stops at the first broken rule, so the order of the checks decides which message is shown. The
// template itself is not changed.
void validate(const AllocationTemplate& t) {
  if (t.assets.empty()) throw std::runtime_error("A template needs at least one asset.");
  double sum = 0;
  for (const auto& a : t.assets) {
    // Must come before the sum is tested: with a NaN in it, the comparison with 0.1 below would be
    // false and the template would pass.
    if (!std::isfinite(a.target_weight)) throw std::runtime_error("Weights must be numbers.");
    sum += a.target_weight;
  }
  // The tolerance leaves room for rounded weights: three times 33.33 gives 99.99, which is 0.01
  // off and passes, while a sum of 99.8 is refused.
  if (std::abs(sum - 100) > 0.1) throw std::runtime_error(fmt::format("Weights must equal 100%. Currently: {:.1f}%", sum));
  for (std::size_t i = 0; i < t.assets.size(); ++i) {
    const auto& a = t.assets[i];
    if (a.target_weight < 0) throw std::runtime_error("Weights cannot be negative.");
    if (!known_symbol(a.symbol)) throw std::runtime_error(fmt::format("Unknown asset in template: {}", a.symbol));
    // Compared in upper case because that is how symbols are stored: "btc" and "BTC" would end up
    // as the same asset twice.
    const std::string up = upper(a.symbol);
    for (std::size_t j = 0; j < i; ++j)
      if (upper(t.assets[j].symbol) == up)
        throw std::runtime_error(fmt::format("Duplicate asset in template: {}", a.symbol));
  }
  // Negative weights are already ruled out, so only the tolerance of the sum can let such a weight
  // get this far: a single asset at 100.05 passes the sum and is refused here.
  for (const auto& a : t.assets)
    if (a.target_weight > 100) throw std::runtime_error("A weight cannot exceed 100%.");
}

}  // namespace

// Works on its own copy of the template and returns that copy, so the caller gets the id, times
// and symbols as stored. Validation runs first, so a refused template never touches the store.
AllocationTemplate save_template(const platform::AppHandle& app, AllocationTemplate t, Clock& clock) {
  validate(t);
  // The asset class is derived from the symbol again, and whatever class the caller sent is
  // overwritten.
  for (auto& a : t.assets) {
    a.symbol = upper(a.symbol);
    a.asset_type = classify(a.symbol);
  }
  // The clock is read once, so a new template's id, created_at and updated_at come from the same
  // instant.
  const std::int64_t now_ms = clock.now_ms();
  const std::string now = utc_text(now_ms);
  const bool fresh = blank(t.id);
  // A template that has an id keeps the created_at it was sent with; only an empty one is filled
  // in.
  if (!fresh && t.created_at.empty()) t.created_at = now;
  t.updated_at = now;
  // The id is chosen inside the update, against the same list the template then goes into. The
  // lambda captures t by reference, which is how the new id reaches the return value.
  store::update_templates(app, [&](TemplateList& list) {
    if (fresh) {
      // Two saves in one millisecond still get two ids.
      std::int64_t ms = std::max<std::int64_t>(now_ms, 0);
      // With tpl_1700 already in the list and the clock at 1700, the loop below moves on to
      // tpl_1701. A clock before 1970 counts from 0, so the id never holds a minus sign.
      auto taken = [&](const std::string& id) {
        return std::any_of(list.begin(), list.end(), [&](const AllocationTemplate& x) { return x.id == id; });
      };
      while (taken(fmt::format("tpl_{}", ms))) ++ms;
      t.id = fmt::format("tpl_{}", ms);
      t.created_at = now;
    }
    // A match is replaced where it stands, which keeps the order of the list. A given id that is
    // not in the list is appended under that id; a new template always takes that path, its id
    // having just been found free.
    auto same = std::find_if(list.begin(), list.end(), [&](const AllocationTemplate& x) { return x.id == t.id; });
    if (same != list.end()) {
      *same = t;
    } else {
      list.push_back(t);
    }
  });
  return t;
}

void delete_template(const platform::AppHandle& app, const std::string& id) { store::delete_template(app, id); }

SessionList list_rebalance_sessions(const platform::AppHandle& app) { return store::load_sessions(app); }

std::optional<RebalanceSession> get_rebalance_session(const platform::AppHandle& app, const std::string& id) {
  return store::get_session(app, id);
}

// ----------------------------------------------------------------- plans

std::vector<PlatformId> eligible_platforms(const platform::AppHandle& app) {
  auto ids = helix::registry::enabled_platforms(watcher::settings::load(app));
  std::erase_if(ids, [](PlatformId id) { return id == PlatformId::Kalshi || id == PlatformId::PolymarketUs; });
  return ids;
}

// The same selection compute_rebalance_plan falls back to when no platforms are named, given as
// names.
std::vector<std::string> rebalance_platforms(const platform::AppHandle& app) {
  std::vector<std::string> names;
  for (auto id : eligible_platforms(app)) names.emplace_back(helix::platform::as_str(id));
  return names;
}

namespace {

// Sets the platform and the error only; compute_rebalance_plan sorts such a plan behind those
// without an error.
AccountPlan error_plan(PlatformId venue, std::string error) {
  AccountPlan plan;
  plan.platform = std::string(helix::platform::as_str(venue));
  plan.error = std::move(error);
  return plan;
}

// Reports a failed account read as a plan with an error instead of throwing, so one unreachable
// venue does not cost the caller the other plans. The template is taken by value and the slot is
// shared, so both live as long as the coroutine; the clock is a reference and must outlive it.
Task<void> plan_account(PlatformId venue, AllocationTemplate tmpl, std::shared_ptr<std::optional<AccountPlan>> out,
                        Clock& clock) {
  zavro::portfolio::snapshot::AccountSnapshot snap;
  std::optional<std::string> failure;
  try {
    snap = co_await zavro::portfolio::snapshot::build_account_snapshot(venue, tmpl, clock);
  } catch (const std::exception& e) {
    failure = broker::error_message(e);
  }
  if (failure) {
    *out = error_plan(venue, fmt::format("Couldn't read account: {}", *failure));
    co_return;
  }
  // Anything not at par needs a live price: crypto, and fiat other than USD.
  const bool needs_prices = std::any_of(snap.holdings.begin(), snap.holdings.end(),
                                        [](const auto& h) { return !at_par(h.symbol); });
  auto plan = zavro::portfolio::engine::compute_account_plan_with_min(
      tmpl, snap, zavro::portfolio::engine::default_fee_rate(snap.platform), kMinOrderUsd);
  // Written as a negation so that a NaN value is caught as well as zero. An account that is empty
  // or holds only assets at par has no price to miss and keeps its plan without an error.
  if (!(plan.portfolio_value_usd > 0) && needs_prices)
    plan.error = "Could not fetch live prices for this account's holdings.";
  *out = std::move(plan);
}

}  // namespace

Task<PlanList> compute_rebalance_plan(platform::AppHandle app, std::string template_id,
                                      std::optional<std::vector<std::string>> platforms, Clock& clock) {
  // This local list stays in the coroutine frame, so the iterator found in it is still good when
  // the jobs are built from it.
  const auto templates = store::load_templates(app);
  const auto found = std::find_if(templates.begin(), templates.end(),
                                  [&](const AllocationTemplate& t) { return t.id == template_id; });
  if (found == templates.end()) throw std::runtime_error("Template not found.");
  std::vector<PlatformId> accounts;
  // A missing list and an empty list both mean the eligible accounts. In a given list, names that
  // do not parse are dropped without a message.
  if (platforms && !platforms->empty()) {
    for (const auto& name : *platforms)
      if (auto id = helix::platform::from_str(name)) accounts.push_back(*id);
  } else {
    accounts = eligible_platforms(app);
  }
  // Also reached when names were given but none of them parsed.
  if (accounts.empty()) throw std::runtime_error("No eligible exchange accounts connected.");

  // Every job writes to a slot of its own, so the jobs share no result, and the slots keep the
  // order of the accounts whichever job ends first.
  std::vector<std::shared_ptr<std::optional<AccountPlan>>> slots;
  std::vector<Task<void>> jobs;
  for (auto venue : accounts) {
    auto slot = std::make_shared<std::optional<AccountPlan>>();
    slots.push_back(slot);
    jobs.push_back(plan_account(venue, *found, slot, clock));
  }
  // The slots may be read only after this await, when the jobs have run.
  co_await platform::runtime::run_all(std::move(jobs));
  PlanList plans;
  for (auto& slot : slots)
    if (*slot) plans.push_back(std::move(**slot));
  // Accounts worth 50 and 900 and one with an error come out as 900, 50, error. strong_order ranks
  // NaN too, where a plain comparison would break the ordering the sort relies on. Equal values
  // keep the order of the accounts.
  std::stable_sort(plans.begin(), plans.end(), [](const AccountPlan& a, const AccountPlan& b) {
    if (a.error.has_value() != b.error.has_value()) return !a.error.has_value();
    return std::strong_order(a.portfolio_value_usd, b.portfolio_value_usd) > 0;
  });
  co_return plans;
}

// ------------------------------------------------------------------ runs

std::string start_rebalance(const platform::AppHandle& app, const std::string& template_id,
                            std::vector<AccountPlan> plans, const std::optional<std::string>& strategy,
                            Clock& clock) {
  if (plans.empty()) throw std::runtime_error("Nothing to rebalance.");
  RebalanceSession session;
  // The run needs the template only for its name, as the plans are already computed. If the
  // template has been deleted since the preview, the run still starts under this name.
  session.template_name = "Template";
  for (const auto& t : store::load_templates(app))
    if (t.id == template_id) {
      session.template_name = t.name;
      break;
    }
  session.template_id = template_id;
  // The mode is fixed in the session when it starts; a later retry reads the setting anew.
  session.dry_run = watcher::settings::load(app).dry_run;
  const std::int64_t now = clock.now_ms();
  session.id = executor::next_session_id(std::max<std::int64_t>(now, 0));
  session.started_at = utc_text(now);
  session.status = "running";
  session.strategy = strategy_from_opt(strategy);
  // Copied out because the session is moved into the executor on the next line.
  const std::string id = session.id;
  executor::spawn_session(app, std::move(session), std::move(plans));
  return id;
}

// Only places the request; it does not wait for the run to stop.
void abort_rebalance(const std::string& session_id) { executor::request_abort(session_id); }

namespace {

// Judges an account by its orders: "filled" and "skipped" together give "complete", while a single
// "failed" gives "partial", even when no order filled at all. An account without orders is
// "complete".
std::string account_status(const AccountResult& account) {
  for (const auto& r : account.orders)
    if (r.status == "partial" || r.status == "failed" || r.status == "queued" || r.status == "submitted")
      return "partial";
  return "complete";
}

// Builds the adapter through run_blocking, so the coroutine waits for it without holding up its
// own thread.
Task<broker::AdapterPtr> open(PlatformId id) {
  auto build = [id] { return helix::registry::build_adapter(id); };
  co_return co_await platform::runtime::run_blocking(std::move(build));
}

// Tells whether an order can no longer fill. Both spellings of cancelled count, in any letter
// case; any other status is taken as possibly still open, which makes the retry refuse when its
// cancel has failed.
bool order_closed(const broker::Order& order) {
  return platform::text::iequals(order.status, "filled") || platform::text::iequals(order.status, "closed") ||
         platform::text::iequals(order.status, "canceled") || platform::text::iequals(order.status, "cancelled");
}

}  // namespace

// Refusals come first, then the cancel of the earlier order, then the new placement. The stored
// session is written only at the very end, so a throw on the way leaves it as it was, though a
// cancel already sent to the venue stands.
Task<RebalanceSession> retry_rebalance_order(platform::AppHandle app, std::string session_id, std::string platform,
                                             std::string symbol, std::string action, bool as_market, Clock& clock) {
  if (!plog::is_session_id(session_id)) throw std::runtime_error("Session not found.");
  auto stored = store::get_session(app, session_id);
  if (!stored) throw std::runtime_error("Session not found.");
  // A session running in this process would later store its own copy over
  // this change. A stored "running" that nothing here runs was cut short by a
  // crash or a restart, and retrying is how its open orders get finished.
  if (executor::is_running(session_id))
    throw std::runtime_error("This rebalance is still running. Retry once it has finished.");
  RebalanceSession session = std::move(*stored);
  const auto platform_id = helix::platform::from_str(platform);
  if (!platform_id) throw std::runtime_error("Unknown platform.");
  // This iterator and the one for the record point into the local session. Its account and order
  // lists must not grow or be replaced before the updated record is written back.
  auto account = std::find_if(session.accounts.begin(), session.accounts.end(),
                              [&](const AccountResult& a) { return a.platform == platform; });
  if (account == session.accounts.end()) throw std::runtime_error("Account not found.");
  auto record = std::find_if(account->orders.begin(), account->orders.end(),
                             [&](const OrderRecord& r) { return r.symbol == symbol && r.action == action; });
  if (record == account->orders.end()) throw std::runtime_error("Order not found.");
  if (record->action != "BUY" && record->action != "SELL")
    throw std::runtime_error("Only exchange buy and sell orders can be retried.");
  // Ordered 2 with 0.5 filled leaves 1.5. The lower bound of 0 covers a fill slightly above the
  // ordered amount.
  double remaining = std::max(record->qty_ordered - record->qty_filled.value_or(0), 0.0);
  // The status is tested as well because an order counts as filled from the share kFullFill on, so
  // a "filled" one may still show a small rest. The negated comparison also stops a NaN quantity.
  if (!(remaining > 0) || record->status == "filled") throw std::runtime_error("Nothing left to fill on this order.");
  // A placement the venue may have taken is looked for at the venue, never
  // sent again from here.
  if (record->failure_kind == std::optional<std::string>("unknown"))
    throw std::runtime_error(std::string(executor::kMayHaveTaken));

  // Changes go to this copy, and the session's own record is replaced only once the retry has gone
  // through.
  OrderRecord updated = *record;
  const std::string now = utc_text(clock.now_ms());
  // The dry-run setting as it is now decides, not the mode the session ran
  // in: with dry run on, no retry ever reaches a venue.
  const auto settings = watcher::settings::load(app);
  if (settings.dry_run) {
    // A dry run fills the whole order at once, at the fill price already recorded or, without one,
    // at the limit price.
    updated.qty_filled = updated.qty_ordered;
    if (!updated.fill_price) updated.fill_price = updated.limit_price;
    updated.status = "filled";
    updated.error.reset();
    updated.filled_at = now;
    updated.retries += 1;
  } else {
    // Tested before an adapter is built, so a paused retry neither cancels nor places anything. A
    // dry-run retry is not held back by the pause.
    if (commands::pause::PAUSED.load(std::memory_order_acquire))
      throw std::runtime_error(std::string(executor::kPausedMessage));
    // An order still "queued" or "skipped" was not sent, so it needs no venue id to be retried.
    const bool earlier_placed = updated.status != "queued" && updated.status != "skipped";
    // "DRYRUN" marks a simulated order, for which there is nothing at the venue to cancel.
    const bool earlier_id = updated.exchange_order_id && *updated.exchange_order_id != "DRYRUN";
    if (earlier_placed && !earlier_id && updated.status == "submitted")
      throw std::runtime_error(
          "The earlier order has no venue id and may still be open. Check it at the venue before retrying.");
    auto adapter = co_await open(*platform_id);
    const std::string pair = executor::order_pair(symbol, platform);
    plog::SessionLog log(session.id);

    // The order it would send is held to the gate's checks (the Max order
    // size among them) before the earlier one is touched.
    {
      namespace gate = broker::gate;
      // Checked with the largest amount the retry could send: later fills and the rounding to the
      // step can only lower it. A market order carries no price.
      broker::OrderParams params{action == "BUY" ? "buy" : "sell", pair, remaining, as_market ? "market" : "limit",
                                 as_market ? std::nullopt : std::optional<double>(updated.limit_price)};
      gate::Request request{platform_id, std::move(params), settings.max_order_usd};
      auto checked = co_await gate::prepare(*adapter, std::move(request));
      if (auto* refusal = std::get_if<gate::Refusal>(&checked)) throw std::runtime_error(refusal->message);
    }
    // The order placed before must be gone before a second one goes out,
    // or both could fill.
    if (earlier_id) {
      const std::string earlier = *updated.exchange_order_id;
      // A failed cancel is not final yet, since a venue may refuse it for an order that has
      // already filled. The error is kept until the order's state has been asked for.
      std::optional<std::string> cancel_error;
      try {
        co_await adapter->cancel_order(earlier);
      } catch (const std::exception& e) {
        cancel_error = broker::error_full_text(e);
      }
      std::optional<broker::Order> state;
      // A failed lookup leaves the state empty. Together with a failed cancel that ends the retry,
      // because nothing then shows that the earlier order is closed.
      try {
        state = co_await adapter->get_order(earlier);
      } catch (...) {
      }
      if (cancel_error && !(state && order_closed(*state)))
        throw std::runtime_error(fmt::format("Could not cancel the earlier order {}: {}", earlier, *cancel_error));
      if (state && state->filled) {
        const double filled = std::max(updated.qty_filled.value_or(0), *state->filled);
        if (filled > updated.qty_filled.value_or(0)) {
          updated.qty_filled = filled;
          if (state->price > 0) updated.fill_price = state->price;
        }
      }
      // Worked out again because the filled amount may just have grown: with 2 ordered and the
      // fill raised from 0.5 to 0.8, 1.2 remains.
      remaining = std::max(updated.qty_ordered - updated.qty_filled.value_or(0), 0.0);
    }
    // Rounded down, never up, so that the new order cannot ask for more than is left: with a step
    // of 0.01, 1.239 becomes 1.23.
    remaining = zavro::portfolio::limits::floor_to_step(remaining,
                                                        zavro::portfolio::limits::asset_limit(symbol).step);
    // The second test keeps a rest too small to matter from being sent as an order of its own.
    if (remaining > 0 && updated.qty_filled.value_or(0) < executor::kFullFill * updated.qty_ordered) {
      broker::OrderParams params;
      params.side = action == "BUY" ? "buy" : "sell";
      params.currency_pair = pair;
      params.quantity = remaining;
      params.order_type = as_market ? "market" : "limit";
      if (!as_market) params.price = updated.limit_price;
      const ExecStrategy strategy = as_market ? ExecStrategy::Market : ExecStrategy::Limit;
      auto chunk = co_await executor::place_and_confirm(*adapter, platform, platform_id, std::move(params),
                                                        updated.limit_price, strategy, settings.max_order_usd,
                                                        log, clock);
      // With no fill and no venue id there is nothing to record, so the failure becomes the
      // answer. A chunk that has an id or a fill goes on, as it must be stored to be found again.
      if (chunk.status == "failed" && chunk.filled <= 0 && !chunk.id)
        throw std::runtime_error(chunk.error.value_or("order did not fill"));
      const double before = updated.qty_filled.value_or(0);
      const double total = before + chunk.filled;
      if (chunk.filled > 0) {
        // The fill price becomes the average over both parts, weighted by quantity: 0.5 at 100
        // plus 1.5 for 153 gives (50 + 153) / 2 = 101.5. Without a recorded price the limit price
        // stands in for the earlier part.
        const double before_notional = before * updated.fill_price.value_or(updated.limit_price);
        updated.fill_price = (before_notional + chunk.filled_notional) / total;
        updated.qty_filled = total;
      }
      // Fees add up over the attempts, while the order id below is replaced by the newest one,
      // which is the order the next retry will cancel.
      updated.fee_usd = updated.fee_usd.value_or(0) + chunk.fees;
      updated.exchange_order_id = chunk.id;
      updated.submitted_at = now;
      // An "unknown" stored here makes the next retry refuse, so a placement the venue may have
      // taken is not sent twice.
      updated.failure_kind = chunk.failure_kind;
      if (total >= executor::kFullFill * updated.qty_ordered) {
        updated.status = "filled";
        updated.filled_at = utc_text(clock.now_ms());
        updated.error.reset();
      } else {
        // Earlier fills count: with 0.5 of 2 filled before, a new attempt that fails still leaves
        // the order "partial".
        updated.status = total > 0 ? "partial" : chunk.status;
        updated.error = chunk.error;
      }
    } else {
      // The earlier order filled before it could be cancelled.
      updated.status = "filled";
      updated.filled_at = now;
      updated.error.reset();
    }
    updated.retries += 1;
  }
  *record = updated;
  // Has to follow the write-back above, since it reads the status of the account's orders.
  account->status = account_status(*account);
  account->retry_count += 1;
  // Saved before the event goes out, so a listener that loads the session on the event finds the
  // new state. If saving throws, no event is sent.
  store::save_session(app, session);
  app.emit("rebalance-event", executor::event_payload(session.id, "order_update", platform, &updated, std::nullopt,
                                                      std::nullopt, clock.now_ms()));
  co_return session;
}

// ------------------------------------------------------ log and export

namespace {

// The file `name` in `dir`, refused unless it stays inside it.
fs::path inside(const fs::path& dir, const std::string& name) {
  // weakly_canonical resolves links and ".." and also accepts a file that does not exist yet, as
  // on a first export. A link in the directory that leads elsewhere therefore fails the test
  // below, and so does a name in a subdirectory.
  const fs::path base = fs::weakly_canonical(dir);
  const fs::path file = fs::weakly_canonical(dir / name);
  if (file.parent_path() != base) throw std::runtime_error("Session not found.");
  return file;
}

std::string shown(const fs::path& path) { return plog::SessionLog::display(path); }

}  // namespace

std::string read_rebalance_log(const platform::AppHandle&, const std::string& session_id) {
  // The file name comes from the id alone; a stored path is never followed.
  if (!plog::is_session_id(session_id)) throw std::runtime_error("Session not found.");
  const fs::path file = inside(plog::log_dir(), fmt::format("rebalance-{}.log", session_id));
  std::string text = platform::fs::read_file(file);
  // Walks the text one character at a time: utf8_sequence gives the byte length at i, so "é"
  // advances by 2, and 0 marks an invalid sequence. One bad byte refuses the whole log.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = platform::json::utf8_sequence(text, i);
    if (n == 0) throw std::runtime_error(fmt::format("cannot read {}: stream did not contain valid UTF-8", file.string()));
    i += n;
  }
  return text;
}

// The CSV is built before anything is created on disk. The file name depends on the id alone, so
// exporting a session again replaces its earlier file.
std::string export_rebalance_csv(const platform::AppHandle& app, const std::string& session_id) {
  if (!plog::is_session_id(session_id)) throw std::runtime_error("Session not found.");
  auto session = store::get_session(app, session_id);
  if (!session) throw std::runtime_error("Session not found.");
  const std::string csv = plog::session_csv(*session);
  const fs::path desktop = plog::home_dir() / "Desktop";
  std::error_code ec;
  // A directory that already exists is not an error here.
  fs::create_directories(desktop, ec);
  if (ec) throw std::runtime_error(ec.message());
  const fs::path file = inside(desktop, fmt::format("ZAVRO-Rebalance-{}.csv", session_id));
  platform::fs::write_file_atomic(file, csv);
  return shown(file);
}

// ------------------------------------------------------------ commands

void register_commands(lib::CommandTable& table) {
  using lib::app_handle;
  using lib::arg;
  using lib::opt;
  // The names in quotes are what callers use, so changing one breaks them. The argument
  // descriptions must stand in the same order as the parameters of the function they feed.
  table.sync("list_templates", &list_templates, app_handle);
  table.sync(
      "save_template",
      [](const platform::AppHandle& app, nlohmann::json value) {
        // Parsing is passed on as a callable, so it runs inside record_argument, which also knows
        // the command and argument names. The reference to value is good because the call ends
        // before the lambda returns.
        auto read = [&value] { return read_value<AllocationTemplate>(value); };
        return save_template(app, record_argument("save_template", "template", read));
      },
      app_handle, arg<nlohmann::json>("template"));
  table.sync("delete_template", &delete_template, app_handle, arg<std::string>("id"));
  table.sync("list_rebalance_sessions", &list_rebalance_sessions, app_handle);
  table.sync("get_rebalance_session", &get_rebalance_session, app_handle, arg<std::string>("id"));
  table.sync("rebalance_platforms", &rebalance_platforms, app_handle);
  // Wrapped in a lambda because a function pointer does not carry default arguments: the clock
  // would otherwise become a parameter the table has to fill. The same holds for the other wrapped
  // commands.
  table.async(
      "compute_rebalance_plan",
      [](platform::AppHandle app, std::string id, std::optional<std::vector<std::string>> platforms) {
        return compute_rebalance_plan(std::move(app), std::move(id), std::move(platforms));
      },
      app_handle, arg<std::string>("templateId"), opt<std::vector<std::string>>("platforms"));
  table.sync(
      "start_rebalance",
      [](const platform::AppHandle& app, std::string id, nlohmann::json plans, std::optional<std::string> strategy) {
        auto read = [&plans] { return read_value<PlanList>(plans); };
        return start_rebalance(app, id, record_argument("start_rebalance", "plans", read), strategy);
      },
      app_handle, arg<std::string>("templateId"), arg<nlohmann::json>("plans"), opt<std::string>("strategy"));
  table.sync("abort_rebalance", &abort_rebalance, arg<std::string>("sessionId"));
  table.async(
      "retry_rebalance_order",
      [](platform::AppHandle app, std::string id, std::string platform, std::string symbol, std::string action,
         bool as_market) {
        return retry_rebalance_order(std::move(app), std::move(id), std::move(platform), std::move(symbol),
                                     std::move(action), as_market);
      },
      app_handle, arg<std::string>("sessionId"), arg<std::string>("platform"), arg<std::string>("symbol"),
      arg<std::string>("action"), arg<bool>("asMarket"));
  table.sync("read_rebalance_log", &read_rebalance_log, app_handle, arg<std::string>("sessionId"));
  table.sync("export_rebalance_csv", &export_rebalance_csv, app_handle, arg<std::string>("sessionId"));
}

}  // namespace zavro::commands::portfolio
