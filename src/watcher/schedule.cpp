/*
 * Turns cron rules into actions by testing a moving time window at a fixed interval. run() starts
 * the window at the current time, sleeps, then calls pass(), which moves state.last_tick_ms to now
 * and hands each rule with an occurrence inside the window to handle_fire(). That picks the venue,
 * builds its adapter and then branches on the action type. An exception that leaves a pass is
 * logged in run(), and the loop goes on with the next sleep.
 */
#include "watcher/executor_cap.hpp"
#include "watcher/schedule.hpp"

#include <fmt/format.h>

#include "platform/cron.hpp"
#include "platform/log.hpp"
#include "watcher/firing.hpp"
#include "watcher/loop_support.hpp"
#include "watcher/notify.hpp"

namespace zavro::watcher::schedule {

namespace {

constexpr auto kEvery = std::chrono::seconds(60);

nlohmann::json inactive() {
  nlohmann::json changes = nlohmann::json::object();
  changes["active"] = false;
  return changes;
}

// Joins at most the first eight balances with a middle dot, four decimals each: 0.5 BTC and 12 USD
// give "BTC: 0.5000 · USD: 12.0000".
std::string balance_line(const std::vector<broker::Balance>& balances) {
  if (balances.empty()) return "No balances.";
  std::string body;
  for (std::size_t i = 0; i < balances.size() && i < 8; ++i) {
    if (i > 0) body += " \u00b7 ";
    body += fmt::format("{}: {:.4f}", balances[i].currency, balances[i].balance);
  }
  return body;
}

}  // namespace

platform::runtime::Task<void> handle_fire(platform::AppHandle app, types::Rule rule, platform::runtime::Clock& clock) {
  auto settings = co_await loop::load_settings(app);
  auto fallback = co_await loop::default_venue(settings);
  const auto venue = loop::rule_venue(rule.platform, fallback);
  if (!venue) {
    notify::emit_rich(app, "Schedule skipped", fmt::format("{}: no enabled exchange to route through.", rule.name),
                      "error");
    co_return;
  }
  broker::AdapterPtr adapter;
  std::string build_error;
  try {
    adapter = co_await loop::build_adapter(*venue);
  } catch (const std::exception& e) {
    build_error = e.what();
  }
  // A caught build failure leaves the adapter null, and build_error then carries its text into the
  // notice.
  if (!adapter) {
    notify::emit_rich(app, "Schedule skipped", fmt::format("{}: {}", rule.name, build_error), "error");
    co_return;
  }
  if (!rule.action) co_return;
  const auto& action = *rule.action;

  if (action.type == "place_order") {
    // The pause is tested again because pass() looked before the awaits above, and trading may
    // have been paused since. Balance snapshots have no such test, as they send no order.
    if (loop::trading_paused()) co_return;
    co_await firing::fire(app, rule, *adapter, executor::routed(action, venue), settings, 0, std::nullopt,
                          "Schedule Order Failed", loop::fired_at(clock.now_ms()));
  } else if (action.type == "log_balances") {
    std::optional<std::vector<broker::Balance>> balances;
    std::string error;
    try {
      balances = co_await adapter->get_balances();
    } catch (const std::exception& e) {
      error = broker::error_full_text(e);
    }
    if (!balances) {
      notify::emit_rich(app, "Balance Snapshot Failed", fmt::format("{}: {}", rule.name, error), "error");
      co_return;
    }
    notify::emit_rich(app, fmt::format("Balance Snapshot: {}", rule.name), balance_line(*balances), "info");
    co_await loop::patch(rule.id, loop::fired_at(clock.now_ms()));
    if (rule.one_shot) co_await loop::patch(rule.id, inactive());
  } else if (action.type == "cancel_all_open") {
    notify::emit_rich(app, fmt::format("Cancel All: {}", rule.name),
                      "SFox open-orders endpoint not wired yet \u2014 no orders cancelled.", "info");
    co_await loop::patch(rule.id, loop::fired_at(clock.now_ms()));
  } else {
    notify::emit_rich(app, "Unknown schedule action", fmt::format("{}: {}", rule.name, action.type), "error");
  }
}

platform::runtime::Task<void> pass(platform::AppHandle app, WatchState& state, platform::runtime::Clock& clock) {
  if (loop::trading_paused()) {
    state.last_tick_ms = clock.now_ms();
    co_return;
  }
  const std::int64_t now = clock.now_ms();
  const std::int64_t previous = state.last_tick_ms;
  // The window moves before the rules are loaded, so a load that fails still uses it up and the
  // next pass starts from here.
  state.last_tick_ms = now;
  auto all = co_await loop::load_rules();
  if (!all) co_return;
  for (const auto& rule : loop::active_of_type(*all, "schedule_trigger")) {
    if (!rule.schedule) continue;
    std::optional<platform::cron::Expression> expression;
    std::string error;
    try {
      expression = platform::cron::parse(rule.schedule->cron);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!expression) {
      notify::emit_rich(app, "Schedule rule invalid", fmt::format("{}: bad cron expression \u2014 {}", rule.name, error),
                        "error");
      continue;
    }
    // The window excludes previous and includes now. With previous 12:00:30 and now 12:01:30, an
    // every-minute rule has its next occurrence at 12:01:00 and fires. Several occurrences in one
    // long window lead to a single firing, since only the first is looked up.
    const auto next = expression->next_after(previous);
    if (!next || *next > now) continue;
    co_await handle_fire(app, rule, clock);
  }
}

platform::runtime::Task<void> run(platform::AppHandle app, platform::runtime::Clock& clock) {
  // Starting at the current time keeps occurrences from before the start out of the first window.
  WatchState state{clock.now_ms()};
  for (;;) {
    co_await clock.sleep(kEvery);
    try {
      co_await pass(app, state, clock);
    } catch (const std::exception& e) {
      platform::log::line("watcher", fmt::format("schedule pass failed: {}", e.what()));
    }
  }
}

}  // namespace zavro::watcher::schedule
