/*
 * Asks an AI provider whether the events named in rules have happened, and starts the rule's
 * action when the answer, the expected outcome and any price guard agree. run() owns the
 * WatchState and calls pass(), which picks the rules that are due and awaits evaluate() and then
 * handle_fire() for one rule at a time. In the shared state, checked paces the questions and acted
 * keeps a rule that passed evaluate() from being asked again. Most refusals on the way simply
 * return false, which leaves the rule to be asked after its next interval.
 */
#include "watcher/executor_cap.hpp"
#include "watcher/event.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ai/ai.hpp"
#include "ai/router.hpp"
#include "broker/mod.hpp"
#include "broker/order_value.hpp"
#include "commands/portfolio.hpp"
#include "commands/wallet_rebalance/wallet_rebalance.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "portfolio/store.hpp"
#include "vault/keychain_backend.hpp"
#include "watcher/firing.hpp"
#include "watcher/loop_support.hpp"
#include "watcher/notify.hpp"
#include "ws/unicode_case.hpp"

namespace zavro::watcher::event {

namespace {

using platform::runtime::run_blocking;
using types::Rule;

// The intervals below are tested once per pass, so a rule is asked at the first pass on or after
// the moment its interval has run out.
constexpr auto kEvery = std::chrono::seconds(30);
constexpr auto kUnwindowedInterval = std::chrono::seconds(900);
constexpr auto kWindowInterval = std::chrono::seconds(60);

// A change set for loop::patch() that names only "active"; it switches a one-shot rule off.
nlohmann::json inactive() {
  nlohmann::json changes = nlohmann::json::object();
  changes["active"] = false;
  return changes;
}

// Makes a condition name readable in a notice: "price_above" becomes "price above".
std::string spaced(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

// The rule's own venue when it names a known one, else the settings' first
// enabled venue.
Task<std::optional<helix::platform::PlatformId>> venue_of(const Rule& rule, const settings::AppSettings& settings) {
  if (auto own = loop::rule_venue(rule.platform, std::nullopt)) co_return own;
  co_return co_await loop::default_venue(settings);
}

// A missing venue and an adapter that cannot be built both come back as null, which evaluate()
// takes as a price guard that cannot be checked. handle_fire() does not use this helper because it
// also needs the venue for routing.
Task<broker::AdapterPtr> adapter_of(const Rule& rule, const settings::AppSettings& settings) {
  const auto venue = co_await venue_of(rule, settings);
  if (!venue) co_return nullptr;
  try {
    co_return co_await loop::build_adapter(*venue);
  } catch (const std::exception&) {
    co_return nullptr;
  }
}

// The keychain call is synchronous, so it runs through run_blocking(), and the closure owns its
// copy of the item name. A failed read and an absent key look the same to evaluate(), which
// reports both as no AI key.
Task<std::optional<std::string>> provider_key(ai::Provider provider) {
  std::string item(provider.vault_item());
  auto read = [item = std::move(item)]() -> std::optional<std::string> {
    try {
      return vault::keychain_backend::get_key(item);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  co_return co_await run_blocking(std::move(read));
}

// The check interval of the rule now, or nothing when it is not asked at all.
std::optional<std::chrono::seconds> cadence(const Rule& rule, std::int64_t now_ms) {
  // pass() skips a rule without an event here, which is the precondition for evaluate()
  // dereferencing rule.event unchecked.
  if (!rule.event) return std::nullopt;
  // A rule with a window start is asked only inside its window. If its duration is missing or its
  // start cannot be parsed, is_in_window() says false and the rule is not asked at all.
  if (!rule.event->window_start) return kUnwindowedInterval;
  if (is_in_window(*rule.event, now_ms)) return kWindowInterval;
  return std::nullopt;
}

}  // namespace

// The doubled braces are fmt escapes for single ones. evaluate() reads exactly the keys
// "detected", "outcome" and "summary", so a change to the reply format here has to be made there
// too. The question looks back 30 minutes while an unwindowed rule is asked every 15, so
// successive questions overlap.
std::string detection_prompt(const types::EventTrigger& event) {
  return fmt::format(
      "Has there been a \"{}\" announcement or release in the last 30 minutes? If yes, what was the outcome? "
      "Specifically, was the outcome \"{}\"? Reply with ONLY a JSON object like: {{\"detected\": true, "
      "\"outcome\": \"<short outcome>\", \"summary\": \"<one-line summary>\"}} or {{\"detected\": false}}. "
      "No other text.",
      event.name, event.condition_value);
}

// Both ends of the window count as inside. A start of 600,000 ms with 5 minutes gives an end of
// 900,000: a clock at 900,000 is in, one at 900,001 is out.
bool is_in_window(const types::EventTrigger& event, std::int64_t now_ms) {
  if (!event.window_start || !event.window_duration_minutes) return false;
  const auto start = platform::json::ms_from_rfc3339(*event.window_start);
  if (!start) return false;
  // A window whose end no clock can reach is treated as never open.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::uint64_t minutes = *event.window_duration_minutes;
  // Dividing the room left after the start avoids doing the multiplication that could overflow.
  if (*start > 0 && minutes > static_cast<std::uint64_t>((kMax - *start) / 60'000)) return false;
  // For a start at or before the epoch, kMax - *start could itself overflow, so the product alone
  // is bounded; adding a start that is not positive cannot push it past the maximum.
  if (*start <= 0 && minutes > static_cast<std::uint64_t>(kMax / 60'000)) return false;
  const std::int64_t end = *start + static_cast<std::int64_t>(minutes) * 60'000;
  return now_ms >= *start && now_ms <= end;
}

// Takes the span from the first opening brace to the last closing one, so prose or a code fence
// around the object does no harm. Two separate objects in one reply fall into a single span, which
// is not valid JSON, and give nothing.
std::optional<nlohmann::json> extract_json(std::string_view text) {
  const auto first = text.find('{');
  const auto last = text.rfind('}');
  // The comparison also rejects text whose last closing brace comes before its first opening one,
  // as in "}{", where the length below would wrap.
  if (first == std::string_view::npos || last == std::string_view::npos || first >= last) return std::nullopt;
  auto value = platform::json::parse_outside_or_discarded(text.substr(first, last - first + 1));
  if (value.is_discarded()) return std::nullopt;
  // What surrounds the span is ignored, brackets included: a reply that
  // wraps the object in an array is still read as that object.
  return value;
}

// Returns true only when every gate has passed, in this order: provider and key, reply, detection,
// outcome, price guard, pause. The cheap local checks come before the paid question, and the price
// is fetched only once the outcome matches.
Task<bool> evaluate(platform::AppHandle app, const Rule& rule, WatchState& state) {
  const auto& event = *rule.event;
  auto settings = co_await loop::load_settings(app);
  std::optional<ai::Provider> provider;
  try {
    provider = ai::Provider::from_str(settings.ai_provider);
  } catch (const std::exception&) {
    // An unknown provider name ends the check without a notice, unlike a missing key.
    co_return false;
  }
  auto key = co_await provider_key(*provider);
  if (!key) {
    notify::emit_rich(app, "Event rule skipped", fmt::format("{}: no AI key for {}", rule.name, provider->as_str()),
                      "info");
    co_return false;
  }

  // The full answer mode whatever the user chose: the reply must be the
  // JSON object the question asks for, not a short chat answer.
  ai::ToolContext context{.app = app,
                          .api_key = std::move(*key),
                          .analysis_depth = "high",
                          .environment = settings.sfox_environment,
                          .enabled_platforms = {},
                          .trusted_sources = settings.trusted_sources,
                          .focus_platform = std::nullopt,
                          .view_context = std::nullopt,
                          .chart_slot = std::make_shared<ai::ChartSlot>(),
                          .gemini_thinking_budget = settings.gemini_thinking_budget,
                          .provider = *provider,
                          .read_only = true};
  std::optional<ai::ChatResponse> reply;
  std::string error;
  try {
    reply = co_await ai::router::chat(detection_prompt(event), {}, context);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!reply) {
    notify::emit_rich(app, "Event detection error", fmt::format("{}: {}", rule.name, error), "error");
    co_return false;
  }

  const auto answer = extract_json(reply->text);
  if (!answer || !answer->is_object()) co_return false;
  const auto detected = answer->find("detected");
  // Detection has to be the JSON boolean true. A missing key, the text "true" or a number counts
  // as not detected, and no notice is sent.
  if (detected == answer->end() || !detected->is_boolean() || !detected->get<bool>()) co_return false;

  std::string outcome;
  if (auto it = answer->find("outcome"); it != answer->end() && it->is_string()) outcome = it->get<std::string>();
  // The expected text only has to occur somewhere in the reported outcome, ignoring case: "Rate
  // Cut" satisfies "cut". A missing outcome stays empty and mismatches, unless the expected value
  // is empty too, since an empty text is found in any other. A mismatch leaves the rule open for
  // later questions.
  if (ws::unicode_lower(outcome).find(ws::unicode_lower(event.condition_value)) == std::string::npos) {
    notify::emit_rich(app, "Event Detected \u2014 Outcome Mismatch",
                      fmt::format("{}: \"{}\" reported outcome \"{}\" but rule expects \"{}\".", rule.name, event.name,
                                  outcome, event.condition_value),
                      "info");
    co_return false;
  }

  if (rule.price_guard) {
    const auto& guard = *rule.price_guard;
    auto adapter = co_await adapter_of(rule, settings);
    if (!adapter) co_return false;
    std::optional<double> price;
    try {
      // The guard is judged on the ask price. A failed request or an absent ask ends the check
      // without a notice, so the rule does not act on an unknown price.
      price = broker::order_value::present((co_await adapter->get_price(guard.asset)).ask);
    } catch (const std::exception&) {
      co_return false;
    }
    if (!price) co_return false;
    // Both bounds are inclusive: price_above 100 holds at exactly 100. Any other condition name
    // imposes no limit.
    const bool holds = guard.condition == "price_above"   ? *price >= guard.value
                       : guard.condition == "price_below" ? *price <= guard.value
                                                          : true;
    if (!holds) {
      notify::emit_rich(app, "Event Detected \u2014 Price Guard Failed",
                        fmt::format("{}: {} at ${:.2f} doesn't meet {} ${:.2f}", rule.name,
                                    ws::unicode_upper(guard.asset), *price, spaced(guard.condition), guard.value),
                        "info");
      co_return false;
    }
  }

  // A question may take minutes: the pause the user set meanwhile stops the
  // action, and the rule is asked again once trading resumes.
  if (loop::trading_paused()) co_return false;

  std::string summary = "(no summary)";
  if (auto it = answer->find("summary"); it != answer->end() && it->is_string()) summary = it->get<std::string>();
  notify::emit_rich(app, fmt::format("Event Detected: {}", rule.name), std::move(summary), "info");
  // Recorded before handle_fire() runs, so an action that then fails is not tried again by this
  // loop. Nothing here takes an id out of acted; the record lasts as long as the WatchState held
  // by run().
  state.acted.insert(rule.id);
  co_return true;
}

// Computes the plan, keeps the accounts that have something to trade and starts a session for
// them. Each early exit sends a notice and leaves the rule's fired time untouched.
Task<void> execute_rebalance(platform::AppHandle app, const Rule& rule, const types::Action& action,
                             const settings::AppSettings& settings, Clock& clock) {
  if (!action.template_id) {
    notify::emit_rich(app, "Rebalance failed", fmt::format("{}: rule has no allocation template.", rule.name),
                      "error");
    co_return;
  }
  const std::string& template_id = *action.template_id;
  zavro::portfolio::types::PlanList plans;
  std::string error;
  // A separate flag is needed because an empty plan list is a valid result and an exception's text
  // may be empty; neither could mark the failure.
  bool planned = false;
  try {
    plans = co_await commands::portfolio::compute_rebalance_plan(app, template_id, std::nullopt, clock);
    planned = true;
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!planned) {
    notify::emit_rich(app, "Rebalance failed", fmt::format("{}: {}", rule.name, error), "error");
    co_return;
  }
  std::vector<zavro::portfolio::types::AccountPlan> kept;
  std::size_t orders = 0;
  for (auto& plan : plans) {
    // An account whose plan failed is left out, and the others still go ahead.
    if (plan.error || plan.orders.empty()) continue;
    // Counted before the plan is moved away. Plans with 2, 0 and 3 orders give 5 orders across 2
    // accounts.
    orders += plan.orders.size();
    kept.push_back(std::move(plan));
  }
  if (kept.empty()) {
    notify::emit_rich(app, "Rebalance skipped", fmt::format("{}: every account is already within target.", rule.name),
                      "info");
    co_return;
  }
  // Taken now because kept is moved into start_rebalance() below and its size can no longer be
  // relied on for the notice.
  const std::size_t accounts = kept.size();
  std::optional<std::string> session;
  try {
    session = commands::portfolio::start_rebalance(app, template_id, std::move(kept), std::nullopt, clock);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!session) {
    notify::emit_rich(app, "Rebalance failed", fmt::format("{}: {}", rule.name, error), "error");
    co_return;
  }
  notify::emit_rich(app, fmt::format("Rebalance started: {}", rule.name),
                    fmt::format("{} order(s) across {} account(s){} \u2014 session {}", orders, accounts,
                                settings.dry_run ? " (DRY RUN)" : "", *session),
                    "order");
  // Reached only once a session exists, so the fired time marks the start of the rebalance and
  // says nothing about its orders being filled.
  co_await loop::patch(rule.id, loop::fired_at(clock.now_ms()));
}

// Files a request instead of trading: the user still approves each swap in the wallet. The
// template is looked up by id in a freshly loaded list, so one deleted since the rule was written
// is reported.
Task<void> request_wallet_rebalance(platform::AppHandle app, const Rule& rule, const types::Action& action,
                                    Clock& clock) {
  if (!action.template_id) {
    notify::emit_rich(app, "Rebalance failed", fmt::format("{}: no template set.", rule.name), "error");
    co_return;
  }
  auto read = [app] { return zavro::portfolio::store::load_templates(app); };
  auto templates = co_await run_blocking(std::move(read));
  auto found = std::find_if(templates.begin(), templates.end(),
                            [&](const auto& tmpl) { return tmpl.id == *action.template_id; });
  if (found == templates.end()) {
    notify::emit_rich(app, "Rebalance failed", fmt::format("{}: its template was deleted.", rule.name), "error");
    co_return;
  }
  std::string error;
  bool requested = false;
  try {
    commands::wallet_rebalance::request_rebalance(app, *found, rule.name);
    requested = true;
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!requested) {
    notify::emit_rich(app, "Rebalance failed", fmt::format("{}: {}", rule.name, error), "error");
    co_return;
  }
  notify::emit_rich(app, fmt::format("Rebalance ready: {}", rule.name),
                    fmt::format("Review the swaps to \"{}\" in the Portfolio Manager, then approve each one in your "
                                "wallet.",
                                found->name),
                    "order");
  // The rule counts as fired once the request is filed, whether or not the user later approves the
  // swaps.
  co_await loop::patch(rule.id, loop::fired_at(clock.now_ms()));
}

// The rule is taken by value, so this coroutine keeps its own copy across its waits. Settings are
// loaded again because the question may have taken long; a dry-run switch changed meanwhile is
// then honoured by the rebalance.
Task<void> handle_fire(platform::AppHandle app, Rule rule, Clock& clock) {
  auto settings = co_await loop::load_settings(app);
  if (!rule.action) co_return;
  const auto& action = *rule.action;

  if (action.type == "rebalance") {
    // Switching a one-shot rule off comes before the rebalance, so it stays off even if planning
    // or starting fails.
    if (rule.one_shot) co_await loop::patch(rule.id, inactive());
    // Only the platform "wallet" takes the approval route; any other value, or none, goes to the
    // account rebalance.
    if (action.platform && *action.platform == "wallet") {
      co_await request_wallet_rebalance(app, rule, action, clock);
    } else {
      co_await execute_rebalance(app, rule, action, settings, clock);
    }
    co_return;
  }

  const auto venue = co_await venue_of(rule, settings);
  if (!venue) co_return;
  broker::AdapterPtr adapter;
  try {
    adapter = co_await loop::build_adapter(*venue);
  } catch (const std::exception&) {
    co_return;
  }
  // Here the fired-at change set is handed to firing::fire() along with the order; this function
  // does not patch the rule itself.
  co_await firing::fire(app, rule, *adapter, executor::routed(action, venue), settings, 0, std::nullopt,
                        "Event Order Failed", loop::fired_at(clock.now_ms()));
}

// Goes through the rules once. Both early returns come before checked is pruned, so a pause or a
// failed rule load does not reset the pacing.
Task<void> pass(platform::AppHandle app, WatchState& state, Clock& clock) {
  if (loop::trading_paused()) co_return;
  auto all = co_await loop::load_rules();
  if (!all) co_return;
  // These pointers refer into all, which has to stay alive and unchanged until the loop below
  // ends.
  std::vector<const Rule*> kept;
  for (const auto& rule : *all)
    if (rule.active && rule.type == "event_trigger" && !state.acted.contains(rule.id)) kept.push_back(&rule);
  // A rule that left the list and comes back is due at once.
  decltype(state.checked) still;
  // Moves over the timestamps of rules still in the list; the entries left behind are discarded
  // with the old map.
  for (const Rule* rule : kept)
    if (auto node = state.checked.extract(rule->id)) still.insert(std::move(node));
  state.checked = std::move(still);
  if (kept.empty()) co_return;

  // Intervals use the monotonic clock, which clock corrections do not disturb, while windows need
  // wall time. Both are read once, so every rule in the pass is judged by the same moment, however
  // long earlier questions took.
  const auto now = clock.monotonic();
  const std::int64_t now_ms = clock.now_ms();
  for (const Rule* rule : kept) {
    const auto interval = cadence(*rule, now_ms);
    if (!interval) continue;
    // With a 60 s interval and a last check at 100 s, a pass at 140 s skips the rule and one at
    // 160 s asks it. A rule without an entry is due now.
    if (auto last = state.checked.find(rule->id); last != state.checked.end() && now - last->second < *interval)
      continue;
    // Stamped before the question, so a failed or negative check also waits out the full interval
    // instead of repeating on the next pass.
    state.checked[rule->id] = now;
    // One rule's failure never keeps the others from being asked.
    try {
      if (co_await evaluate(app, *rule, state)) co_await handle_fire(app, *rule, clock);
    } catch (const std::exception& e) {
      platform::log::line("watcher", fmt::format("event rule {} not checked: {}", rule->id, e.what()));
    }
  }
}

// The sleep comes first and each pass is awaited, so the first check happens 30 s after the start
// and passes do not overlap. A pass that throws is logged, and the state carries over to the next
// one.
Task<void> run(platform::AppHandle app, Clock& clock) {
  WatchState state;
  for (;;) {
    co_await clock.sleep(kEvery);
    try {
      co_await pass(app, state, clock);
    } catch (const std::exception& e) {
      platform::log::line("watcher", fmt::format("event pass failed: {}", e.what()));
    }
  }
}

}  // namespace zavro::watcher::event
