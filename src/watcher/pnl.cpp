/*
 * Turns the positions of the enabled venues into one ROI figure and tests the active "pnl_trigger"
 * rules against it. run sleeps and then calls pass, which collects through fetch_all_perps,
 * aggregates, and closes through close_all_perps when a rule fires. The WatchState owned by run
 * carries the fired rules, the notices already sent and the next sleep from one pass to the next.
 * That state lives in memory only, while a rule's active flag and trigger time are written back
 * through loop::patch.
 */
#include "watcher/pnl.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "broker/order_gate.hpp"
#include "broker/perp_roi.hpp"
#include "helix/registry.hpp"
#include "platform/log.hpp"
#include "watcher/loop_support.hpp"
#include "watcher/notify.hpp"

namespace zavro::watcher::pnl {

namespace {

using helix::platform::PlatformId;
using broker::perp_roi::PerpRoi;
using broker::perp_roi::PerpRoiError;

nlohmann::json active_patch(bool active) {
  nlohmann::json changes = nlohmann::json::object();
  changes["active"] = active;
  return changes;
}

// The separator goes in only once there is text, so {"a", "b"} with ", " gives "a, b" and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// Both limits are inclusive: roi_below with value -20 holds at -20 and at -25, not at -19.9. An
// unknown condition does not hold, so such a rule does not fire.
bool holds(const types::PnLTrigger& trigger, double roi) {
  if (trigger.condition == "roi_above") return roi >= trigger.value;
  if (trigger.condition == "roi_below") return roi <= trigger.value;
  return false;
}

// Sends one notice per stretch of incomplete data. The flag is cleared in pass, once a ROI can be
// computed again or no active rule is left.
void paused_notice(const platform::AppHandle& app, WatchState& state, const std::string& what) {
  if (state.paused_notice_sent) return;
  notify::emit_rich(app, "Perp PnL rules paused",
                    fmt::format("Incomplete margin/PnL data ({}); not evaluating ROI rules until resolved.", what),
                    "error");
  state.paused_notice_sent = true;
}

// One notice when venues stop answering, naming those that newly failed;
// a venue is named again only after it answered in between.
void unreachable_notice(const platform::AppHandle& app, WatchState& state,
                        const std::vector<std::pair<std::string, std::string>>& failed) {
  // Compared with the previous pass's set before replacing it. If venue A fails in passes 1 and 2,
  // answers in 3 and fails in 4, it is named in 1 and 4: pass 3 leaves it out of the set.
  std::set<std::string, std::less<>> now_failing;
  std::vector<std::string> newly;
  for (const auto& [venue, error] : failed) {
    now_failing.insert(venue);
    if (!state.unreachable.contains(venue)) newly.push_back(fmt::format("{}: {}", venue, error));
  }
  state.unreachable = std::move(now_failing);
  if (newly.empty()) return;
  notify::emit_rich(app, "Perp PnL venue skipped",
                    fmt::format("Positions unavailable from {}; ROI rules are evaluated without it until it answers.",
                                joined(newly, ", ")),
                    "error");
}

}  // namespace

platform::runtime::Task<Collected> fetch_all_perps(platform::AppHandle app) {
  auto settings = co_await loop::load_settings(app);
  auto venues = co_await loop::enabled_platforms(settings);
  Collected out;
  for (PlatformId id : venues) {
    const std::string venue(helix::platform::as_str(id));
    std::string error;
    broker::AdapterPtr adapter;
    try {
      adapter = co_await loop::build_adapter(id);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // A venue this build has no adapter for holds no position the loop could see or close.
    if (!adapter && !helix::registry::venues().find(id)) continue;
    if (!adapter) {
      out.failed_venues.emplace_back(venue, error);
      continue;
    }
    try {
      auto positions = co_await adapter->get_positions();
      for (auto& p : positions) {
        // close_all_perps finds the venue again from this text, so it must be the identifier that
        // from_str reads back.
        p.platform = venue;
        out.positions.push_back(std::move(p));
      }
      continue;
    } catch (const std::exception& e) {
      error = broker::error_full_text(e);
    }
    // Reached only when get_positions or the copying threw, since a venue that answered has
    // already continued.
    out.failed_venues.emplace_back(venue, error);
  }
  co_return out;
}

platform::runtime::Task<CloseResult> close_all_perps(std::vector<broker::Position> positions) {
  CloseResult result;
  std::map<PlatformId, std::vector<broker::Position>> groups;
  for (auto& p : positions) {
    // A position with no platform, or one that names no known venue, cannot be routed, so it is
    // reported and no order is sent for it.
    const auto id = p.platform ? helix::platform::from_str(*p.platform) : std::nullopt;
    if (!id) {
      result.failures.push_back(fmt::format("{}: unknown platform", p.pair));
      continue;
    }
    groups[*id].push_back(std::move(p));
  }
  // Grouping lets one adapter serve all positions of a venue, so it is built once per group.
  for (auto& [id, group] : groups) {
    const std::string venue(helix::platform::as_str(id));
    broker::AdapterPtr adapter;
    std::string build_error;
    try {
      adapter = co_await loop::build_adapter(id);
    } catch (const std::exception& e) {
      build_error = e.what();
    }
    for (auto& p : group) {
      // A failed build is reported once for each position of the group, and the other venues still
      // get their turn.
      if (!adapter) {
        result.failures.push_back(fmt::format("{}:{} adapter: {}", venue, p.pair, build_error));
        continue;
      }
      if (loop::trading_paused()) {
        result.failures.push_back(fmt::format("{}:{} not closed: trading is paused", venue, p.pair));
        continue;
      }
      // Copied first because p is moved into the close call, while the failure text below still
      // needs the pair.
      const std::string pair = p.pair;
      const auto sent = co_await broker::gate::close(*adapter, id, std::move(p));
      // A close the venue answered counts as done, as it always has.
      if (sent.outcome == broker::gate::Outcome::placed || sent.answered) {
        ++result.closed;
      } else {
        result.failures.push_back(fmt::format("{}:{} {}", venue, pair, sent.message));
      }
    }
  }
  co_return result;
}

platform::runtime::Task<void> pass(platform::AppHandle app, WatchState& state, platform::runtime::Clock& clock) {
  // Returning here leaves state.interval and the fired set as they were, so a pause does not
  // re-arm rules.
  if (loop::trading_paused()) co_return;
  auto settings = co_await loop::load_settings(app);
  auto all = co_await loop::load_rules();
  if (!all) co_return;
  const auto rules = loop::active_of_type(*all, "pnl_trigger");
  // With no active rule the state goes back to its starting values, so a rule switched on later
  // begins armed and earlier notices can be sent again.
  if (rules.empty()) {
    state.fired.clear();
    state.paused_notice_sent = false;
    state.unreachable.clear();
    state.interval = std::chrono::seconds(5);
    co_return;
  }
  // All rules share the shortest poll time: 30 and 10 seconds give a pass every 10 seconds. A
  // value of 0 counts as 1, and 5 is used when no rule carries a trigger.
  std::optional<std::uint64_t> shortest;
  for (const auto& rule : rules) {
    if (!rule.pnl_trigger) continue;
    const std::uint64_t every = std::max<std::uint64_t>(rule.pnl_trigger->poll_seconds, 1);
    shortest = shortest ? std::min(*shortest, every) : every;
  }
  state.interval = std::chrono::seconds(shortest.value_or(5));

  auto collected = co_await fetch_all_perps(app);
  // A venue that cannot be reached is left out of this pass; the rules go on
  // over the others, so one venue's outage does not hold back a stop-loss on
  // another.
  unreachable_notice(app, state, collected.failed_venues);
  auto aggregate = broker::perp_roi::aggregate_perp_roi(collected.positions);
  if (auto* refused = std::get_if<PerpRoiError>(&aggregate)) {
    if (refused->reason == PerpRoiError::Reason::NoPositions) {
      // Without positions there is nothing left to hold a rule back for, so each may fire on
      // positions opened later. Incomplete data leaves the fired set alone instead.
      state.fired.clear();
    } else if (refused->reason == PerpRoiError::Reason::IncompleteData) {
      paused_notice(app, state, joined(refused->positions, ", "));
    }
    co_return;
  }
  const PerpRoi roi = std::get<PerpRoi>(aggregate);
  state.paused_notice_sent = false;

  // Every rule of the pass works on the positions collected at its start;
  // once one rule closed them, another rule firing in the same pass does not
  // try again.
  std::optional<CloseResult> closed_this_pass;
  for (const auto& rule : rules) {
    if (!rule.pnl_trigger) continue;
    // Falling back over the threshold re-arms the rule. With roi_above 10, readings of 12, 11, 9
    // and 10 fire, stay silent, re-arm and fire again.
    if (!holds(*rule.pnl_trigger, roi.roi_pct)) {
      state.fired.erase(rule.id);
      continue;
    }
    if (state.fired.contains(rule.id)) continue;
    // Checked before the id is stored, so a rule stopped by the pause stays armed for a later
    // pass. A dry run sends no order and goes on.
    if (!settings.dry_run && loop::trading_paused()) co_return;
    state.fired.insert(rule.id);
    // Written before any close goes out, so that, once the write has succeeded, a restart in the
    // middle of closing does not load the rule as active.
    if (rule.one_shot) co_await loop::patch(rule.id, active_patch(false));

    // The id is already in fired and a one-shot rule is already switched off, so a dry run uses up
    // the firing just as a real one does.
    if (settings.dry_run) {
      notify::emit_rich(app, fmt::format("DRY RUN: {}", rule.name),
                        fmt::format("Would close {} perp position(s) at ROI {:+.2f}% (PnL ${:+.2f} / margin ${:.2f})",
                                    roi.position_count, roi.roi_pct, roi.total_pnl_usd, roi.total_margin_usd),
                        "dry_run");
      co_await loop::patch(rule.id, loop::fired_at(clock.now_ms()));
      continue;
    }
    if (closed_this_pass && closed_this_pass->closed > 0) {
      notify::emit_rich(app, fmt::format("Perps Closed: {}", rule.name),
                        fmt::format("Another rule already closed the perp positions at ROI {:+.2f}% in this pass.",
                                    roi.roi_pct),
                        "info");
      co_await loop::patch(rule.id, loop::fired_at(clock.now_ms()));
      continue;
    }
    // Passes a copy, because close_all_perps moves positions out of its list and the collected
    // ones stay in use for the pass.
    auto result = co_await close_all_perps(collected.positions);
    if (result.closed > 0) {
      std::string body = fmt::format("Closed {} perp position(s) at ROI {:+.2f}%.", result.closed, roi.roi_pct);
      if (!result.failures.empty())
        body += fmt::format(" {} failed: {}", result.failures.size(), joined(result.failures, "; "));
      // One close is enough to get here, but any failure beside it changes the kind. Two closed
      // and one failed is raised as "error", which reaches the cloud as "rule_error" and not
      // "trade_executed".
      notify::emit_rich(app, fmt::format("Perps Closed: {}", rule.name), std::move(body),
                        result.failures.empty() ? "order" : "error");
      co_await loop::patch(rule.id, loop::fired_at(clock.now_ms()));
    } else {
      notify::emit_rich(app, "Close Failed", fmt::format("{}: {}", rule.name, joined(result.failures, "; ")), "error");
      state.fired.erase(rule.id);
      if (rule.one_shot) co_await loop::patch(rule.id, active_patch(true));
    }
    closed_this_pass = std::move(result);
  }
}

platform::runtime::Task<void> run(platform::AppHandle app, platform::runtime::Clock& clock) {
  WatchState state;
  for (;;) {
    // Sleeping at the head of the loop also spaces out retries: a pass that throws is logged and
    // the next one still waits the full interval. The sleep is outside the try, so an exception
    // from it ends run.
    co_await clock.sleep(state.interval);
    try {
      co_await pass(app, state, clock);
    } catch (const std::exception& e) {
      platform::log::line("watcher", fmt::format("pnl pass failed: {}", e.what()));
    }
  }
}

}  // namespace zavro::watcher::pnl
