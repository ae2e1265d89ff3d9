// The record of a wallet rebalance that the interface carries out: the
// session and its legs, each leg's outcome as reported, and the finish with
// the wallet read again.

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/pause.hpp"
#include "commands/record_argument.hpp"
#include "commands/wallet_rebalance/wallet_rebalance.hpp"
#include "lib/command_table.hpp"
#include "platform/json.hpp"
#include "portfolio/engine.hpp"
#include "portfolio/executor.hpp"
#include "portfolio/log.hpp"
#include "portfolio/store.hpp"
#include "watcher/json_rules.hpp"
#include "web3/session.hpp"

namespace zavro::commands::wallet_rebalance {

namespace pw = zavro::portfolio::wallet;
namespace store = zavro::portfolio::store;
namespace executor = zavro::portfolio::executor;
using zavro::portfolio::log::SessionLog;

namespace running {
namespace {
// Guards the map returned by runs(), which doesn't lock by itself: every function that touches the
// map takes this mutex first.
std::mutex mutex;
std::map<std::string, std::pair<std::uint64_t, double>>& runs() {
  static std::map<std::string, std::pair<std::uint64_t, double>> r;
  return r;
}
// Called once the session is saved. An id already present would have its entry replaced, not
// duplicated.
void insert(const std::string& id, std::uint64_t chain, double reserve) {
  std::lock_guard lock(mutex);
  runs()[id] = {chain, reserve};
}
// Looks up and removes under one lock, so when two finishes race for a session only one gets the
// entry; the other falls back to the account's name. The pair is copied out before the erase,
// which invalidates the iterator.
std::optional<std::pair<std::uint64_t, double>> take(const std::string& id) {
  std::lock_guard lock(mutex);
  auto it = runs().find(id);
  if (it == runs().end()) return std::nullopt;
  auto value = it->second;
  runs().erase(it);
  return value;
}
}  // namespace

// Returns a copy and leaves the entry in place, unlike take, so the session can still be finished
// afterwards.
std::optional<std::pair<std::uint64_t, double>> find(const std::string& session_id) {
  std::lock_guard lock(mutex);
  auto it = runs().find(session_id);
  if (it == runs().end()) return std::nullopt;
  return it->second;
}
}  // namespace running

namespace {

// Leg reports of all sessions are applied one at a time: the interface
// sends a leg's "submitted" without waiting for its answer, so it can meet
// the same leg's final report, and each report rewrites the sessions file.
std::mutex record_mutex;

// A clock before the epoch would give a negative number; it is raised to 0.
std::int64_t now_or_zero(Clock& clock) { return std::max<std::int64_t>(clock.now_ms(), 0); }

// Used for log text only, so a value that decimal_text refuses is printed by fmt instead of
// failing the run over a message.
std::string shortest_text(double value) {
  try {
    return platform::json::decimal_text(value);
  } catch (const std::exception&) {
    return fmt::format("{}", value);
  }
}

// The tag is the account's platform name as well as its log label. wallet_rebalance_finish
// recovers the chain by cutting off this prefix, so the two must change together.
std::string wallet_tag(const web3::Chain& chain) { return fmt::format("wallet_{}", chain.key); }

}  // namespace

// Turns a planned swap into a queued order. The limit price is the leg's dollar value per unit
// sold: an amount_in of "0.5" worth 1500 dollars gives 3000. An amount that doesn't parse or isn't
// finite becomes 0, and the price is then 0 too, which avoids a division by zero.
types::OrderRecord leg_record(const Leg& leg) {
  types::OrderRecord r;
  r.action = "SWAP";
  r.symbol = leg.from_symbol + "\u2192" + leg.to_symbol;
  r.asset_type = "crypto";
  r.qty_ordered = platform::json::parse_decimal(leg.amount_in).value_or(0);
  if (!std::isfinite(r.qty_ordered)) r.qty_ordered = 0;
  r.notional_usd = leg.usd;
  r.limit_price = r.qty_ordered > 0 ? r.notional_usd / r.qty_ordered : 0;
  r.status = "queued";
  return r;
}

// Creates the session but swaps nothing. All refusals come before the first write, so a rejected
// start leaves neither a stored session nor a running entry.
types::RebalanceSession wallet_rebalance_start(const platform::AppHandle& app, const std::string& template_id,
                                               const WalletPlan& plan, Clock& clock) {
  if (plan.legs.empty()) throw std::runtime_error("Nothing to rebalance.");
  const web3::Chain* chain = chain_access().chain(plan.chain_id);
  if (!chain) throw std::runtime_error(fmt::format("Unsupported network {}", plan.chain_id));
  if (commands::pause::PAUSED.load(std::memory_order_acquire))
    throw std::runtime_error(std::string(executor::kPausedMessage));
  // The name is only a label here, since the legs come from the plan. A template that can't be
  // loaded therefore leaves the placeholder and doesn't stop the run.
  std::string template_name = "Template";
  try {
    template_name = load_template(app, template_id).name;
  } catch (const std::exception&) {
  }
  const auto settings = watcher::settings::load(app);
  // Read once, so the session id and the start time come from the same instant.
  const std::int64_t now = now_or_zero(clock);

  types::RebalanceSession session;
  session.id = executor::next_session_id(now);
  session.template_id = template_id;
  session.template_name = template_name;
  session.started_at = types::utc_text(now);
  session.status = "running";
  session.dry_run = settings.dry_run;
  session.strategy = types::ExecStrategy::Market;
  SessionLog log(session.id);
  session.log_path = log.path();

  // The account starts from the plan's own figures; the lines below then replace what differs for
  // a wallet run, above all the orders, which must be the swap legs.
  types::AccountResult account = executor::seed_account(plan.plan);
  account.platform = wallet_tag(*chain);
  account.orders.clear();
  // Order i is leg i. The interface reports outcomes by that index, so nothing may be sorted,
  // dropped or inserted between the plan and the stored orders.
  for (const auto& leg : plan.legs) account.orders.push_back(leg_record(leg));
  account.final_allocations.clear();
  account.total_fees_usd = 0;
  account.status = "running";
  account.retry_count = 0;
  account.max_residual_drift = 0;
  session.accounts.push_back(std::move(account));

  // Saved before it is registered: if the save throws, no running entry is left behind for a
  // session that doesn't exist.
  store::save_session(app, session);
  running::insert(session.id, plan.chain_id, plan.gas_reserve);

  const std::string tag = wallet_tag(*chain);
  log.line("system", fmt::format("wallet session {} started on {} (dry_run={}, {} swaps, gas reserve {} {})",
                                 session.id, chain->name, session.dry_run, plan.legs.size(),
                                 shortest_text(plan.gas_reserve), chain->native_symbol));
  for (std::size_t i = 0; i < plan.legs.size(); ++i) {
    const auto& leg = plan.legs[i];
    log.line(tag, fmt::format("queued {} {} {} (~${:.2f})", session.accounts[0].orders[i].symbol, leg.amount_in,
                              leg.from_token, leg.usd));
  }
  for (const auto& s : plan.skipped)
    log.line(tag, fmt::format("skipped {} {} (${:.2f}): {}", s.action, s.symbol, s.notional_usd, s.reason));
  return session;
}

// Applies one report to one stored leg: checks, then load, change and save under the lock, then
// the log line and the event. The status is stored word for word, hence the fixed list at the top.
types::OrderRecord wallet_rebalance_record(const platform::AppHandle& app, const std::string& session_id,
                                           std::uint64_t leg_index, const LegUpdate& update, Clock& clock) {
  const std::string& status = update.status;
  if (status != "filled" && status != "failed" && status != "skipped" && status != "submitted")
    throw std::runtime_error("Unknown leg status");
  // Only ids this program makes name a session: the log path is built
  // from the id.
  if (!zavro::portfolio::log::is_session_id(session_id)) throw std::runtime_error("Unknown session");
  // Held from the load to the end of the function. Two reports that both loaded the old session
  // would otherwise each save their own copy, and the later save would lose the earlier change.
  std::lock_guard lock(record_mutex);
  auto session = store::get_session(app, session_id);
  if (!session) throw std::runtime_error("Unknown session");
  if (session->accounts.empty()) throw std::runtime_error("Session has no account");
  auto& account = session->accounts.front();
  // The index comes from the interface and is unsigned, so this one comparison covers the whole
  // invalid range.
  if (leg_index >= account.orders.size()) throw std::runtime_error("Unknown leg");
  auto& order = account.orders[leg_index];
  const std::string now = types::utc_text(clock.now_ms());

  // A "submitted" that arrives after the leg's fill is late news: it may
  // add what the fill report left out, never undo the fill.
  const bool late = status == "submitted" && order.status == "filled";
  if (late) {
    // Each field is written only when still empty, so the fill's own values win. Status, error and
    // fee aren't touched on this path.
    if (!order.submitted_at) order.submitted_at = now;
    if (!order.venue && update.venue) order.venue = update.venue;
    if (!order.exchange_order_id && update.order_ref) order.exchange_order_id = update.order_ref;
    if (!order.tx_url && update.tx_url) order.tx_url = update.tx_url;
  } else {
    // A skipped leg was never sent, so it gets no submission time. A fill or failure with no
    // earlier "submitted" takes the moment of this report.
    if (!order.submitted_at && status != "skipped") order.submitted_at = now;
    order.status = status;
    // Missing fields keep what an earlier report stored, so a fill needn't repeat the venue or
    // link. The error is the exception: it is assigned even when absent, which clears an old
    // message.
    if (update.venue) order.venue = update.venue;
    if (update.order_ref) order.exchange_order_id = update.order_ref;
    if (update.tx_url) order.tx_url = update.tx_url;
    order.error = update.error;
    if (update.gas_usd) order.fee_usd = update.gas_usd;
    // A fill counts as the whole ordered amount. The received amount isn't kept in the order; it
    // appears only in the log line below.
    if (status == "filled") {
      order.filled_at = now;
      order.qty_filled = order.qty_ordered;
    }
  }
  // Summed afresh from all legs instead of added to, so a repeated report isn't counted twice.
  // With fees of 0.02 and 0.03 the total is 0.05; if the first leg is reported again with 0.04, it
  // becomes 0.07.
  double fees = 0;
  for (const auto& o : account.orders)
    if (o.fee_usd) fees += *o.fee_usd;
  account.total_fees_usd = fees;
  // Stored before the log line and the event, so a listener that reloads the session on the event
  // finds this change.
  store::save_session(app, *session);

  std::string message;
  if (late) {
    message = fmt::format("{} submitted (reported after the fill; stays filled)", order.symbol);
  } else {
    message = fmt::format("{} {}{}{}{}", order.symbol, order.status,
                          order.venue ? fmt::format(" via {}", *order.venue) : std::string(),
                          update.amount_out ? fmt::format(", received {}", shortest_text(*update.amount_out))
                                            : std::string(),
                          order.error ? fmt::format(" — {}", *order.error) : std::string());
  }
  SessionLog(session->id).line(account.platform, message);
  app.emit("rebalance-event", executor::event_payload(session->id, "order_update", account.platform, &order,
                                                      std::nullopt, std::nullopt, now_or_zero(clock)));
  return order;
}

// The app handle and session id are taken by value because the coroutine suspends while the wallet
// is read, and references to a caller's temporaries could dangle by then. The clock is a reference
// and must outlive the task.
Task<types::RebalanceSession> wallet_rebalance_finish(platform::AppHandle app, std::string session_id, bool aborted,
                                                      Clock& clock) {
  if (!zavro::portfolio::log::is_session_id(session_id)) throw std::runtime_error("Unknown session");
  auto stored = store::get_session(app, session_id);
  if (!stored) throw std::runtime_error("Unknown session");
  types::RebalanceSession session = std::move(*stored);
  std::uint64_t chain_id = 0;
  double reserve = 0;
  if (auto entry = running::take(session_id)) {
    chain_id = entry->first;
    reserve = entry->second;
  } else if (!session.accounts.empty()) {
    // Started before a restart of the application: the chain is in the
    // account's name, the reserve is gone.
    const std::string& platform = session.accounts.front().platform;
    // The 7 is the length of "wallet_": "wallet_base" yields "base". If no chain has the key,
    // chain_id stays 0 and goes to the lookup below as it is. The reserve stays 0 on this path,
    // and the snapshot is taken with that.
    const auto at = platform.find("wallet_");
    const std::string key = at == std::string::npos ? std::string() : platform.substr(at + 7);
    for (const auto& c : web3::chains())
      if (c.key == key) chain_id = c.id;
  }
  SessionLog log(session.id);
  const web3::Chain* chain = chain_access().chain(chain_id);
  if (!chain) throw std::runtime_error(fmt::format("Unsupported network {}", chain_id));
  if (session.accounts.empty()) throw std::runtime_error("Session has no account");
  auto& account = session.accounts.front();
  // Legs that no report ever reached are closed as skipped. One left at "submitted" keeps that
  // status and counts as not filled below.
  for (auto& o : account.orders)
    if (o.status == "queued") {
      o.status = "skipped";
      if (!o.error) o.error = "not run";
    }

  // From here a missing template, an unapproved chain or an unreadable wallet is kept as text
  // instead of thrown. The session still gets its final status, with the final allocations and
  // drift left as they were stored.
  std::optional<std::string> failure;
  std::optional<types::AllocationTemplate> mapped;
  std::string address;
  const auto assets = pw::chain_assets(*chain);
  try {
    mapped = pw::map_template(load_template(app, session.template_id), *chain, assets);
    address = wallet_address(chain_id);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure) {
    std::optional<AccountSnapshot> snap;
    try {
      // The second half of the result, the native coin held back for gas, isn't needed here; only
      // the snapshot is kept.
      auto read = co_await wallet_snapshot(app, *chain, *mapped, address, assets, reserve, clock);
      snap = std::move(read.first);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (snap) {
      // The plan is computed again only to measure where the wallet ended up; its orders aren't
      // run. What seed_account calls initial allocations for this new plan are the final
      // allocations of the session.
      const auto plan =
          zavro::portfolio::engine::compute_account_plan_with_min(*mapped, *snap, 0.003, 0.01);
      account.final_allocations = executor::seed_account(plan).initial_allocations;
      account.max_residual_drift = plan.max_abs_drift;
    }
  }
  if (failure) log.line("system", fmt::format("couldn't snapshot the wallet after rebalancing: {}", *failure));

  // Of three legs, three fills make account and session "complete", and two make both "partial".
  // With none filled the account is "failed" while the session is "partial". An abort overrides
  // the session's status only, so the account still tells what was filled.
  const auto filled = static_cast<std::size_t>(std::count_if(
      account.orders.begin(), account.orders.end(), [](const types::OrderRecord& o) { return o.status == "filled"; }));
  const bool all_filled = filled == account.orders.size();
  account.status = all_filled ? "complete" : filled > 0 ? "partial" : "failed";
  session.status = aborted ? "aborted" : all_filled ? "complete" : "partial";
  session.completed_at = types::utc_text(clock.now_ms());
  // Saved before the log line and the event, so the final status is already stored when the
  // interface hears of it.
  store::save_session(app, session);
  log.line("system", fmt::format("wallet session {} {}", session.id, session.status));
  app.emit("rebalance-event", executor::event_payload(session.id, "session_update", std::nullopt, nullptr,
                                                      std::nullopt, session.status, now_or_zero(clock)));
  co_return session;
}

// Only sends an event; no session exists until the interface calls wallet_rebalance_start. The
// wallet and pause checks come first, so the caller gets a message instead of a request that
// couldn't proceed.
void request_rebalance(const platform::AppHandle& app, const types::AllocationTemplate& tmpl,
                       const std::string& source) {
  if (!web3::session::status().session)
    throw std::runtime_error("Connect your wallet first (Settings → DEX Trading).");
  if (commands::pause::PAUSED.load(std::memory_order_acquire))
    throw std::runtime_error(std::string(executor::kPausedMessage));
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["template_id"] = tmpl.id;
  payload["template_name"] = tmpl.name;
  payload["source"] = source;
  app.emit("wallet-rebalance-request", payload);
}

// ------------------------------------------------------------ commands

void register_commands(lib::CommandTable& table) {
  using lib::app_handle;
  using lib::arg;
  // The handle is moved into the coroutine's own parameter, which keeps it available after this
  // lambda has returned.
  table.async(
      "wallet_portfolio", [](platform::AppHandle app) { return wallet_portfolio(std::move(app)); }, app_handle);
  table.async(
      "wallet_rebalance_plan",
      [](platform::AppHandle app, std::string id, std::uint64_t chain, double reserve, double min_leg) {
        return wallet_rebalance_plan(std::move(app), std::move(id), chain, reserve, min_leg);
      },
      app_handle, arg<std::string>("templateId"), arg<std::uint64_t>("chainId"), arg<double>("gasReserve"),
      arg<double>("minLegUsd"));
  table.sync(
      "wallet_rebalance_start",
      [](const platform::AppHandle& app, std::string id, nlohmann::json plan) {
        // The lambda hands read_plan a copy of the captured JSON, so the argument is left intact.
        // Reading goes through record_argument, which is given the command and argument names
        // along with the reader.
        auto read = [&plan] { return read_plan(plan); };
        return wallet_rebalance_start(app, id, record_argument("wallet_rebalance_start", "plan", read));
      },
      app_handle, arg<std::string>("templateId"), arg<nlohmann::json>("plan"));
  table.sync(
      "wallet_rebalance_record",
      [](const platform::AppHandle& app, std::string id, std::uint64_t leg, nlohmann::json update) {
        auto read = [&update] { return read_leg_update(update); };
        return wallet_rebalance_record(app, id, leg, record_argument("wallet_rebalance_record", "update", read));
      },
      app_handle, arg<std::string>("sessionId"), arg<std::uint64_t>("legIndex"), arg<nlohmann::json>("update"));
  // Ids and flags are passed on by value for the suspended task; the clock isn't an argument of
  // the command, so the system clock default applies.
  table.async(
      "wallet_rebalance_finish",
      [](platform::AppHandle app, std::string id, bool aborted) {
        return wallet_rebalance_finish(std::move(app), std::move(id), aborted);
      },
      app_handle, arg<std::string>("sessionId"), arg<bool>("aborted"));
}

}  // namespace zavro::commands::wallet_rebalance
