// Saving spread, profit-and-loss and event rules, arming a staged rule and
// listing the rules.
#include <algorithm>

#include <fmt/format.h>

#include "ai/rule_tools_ops.hpp"
#include "ai/tool_support.hpp"
#include "platform/text.hpp"
#include "sync/writer_flag.hpp"
#include "watcher/notify.hpp"
#include "watcher/store.hpp"
#include "watcher/types.hpp"

namespace zavro::ai::tools {

using nlohmann::json;
using watcher::types::Action;
using watcher::types::Rule;

namespace {

namespace args = tools::args;
using rule_support::lower;
using rule_support::upper;

// Copies one element of the "orders" array field by field. A missing or mistyped field stays unset
// rather than being refused here, so an incomplete order can be saved as a draft and is only
// caught by the check in arm_rule_tool. The pair is normalised only when one was given, so an
// absent pair stays absent instead of becoming an empty text.
Action spread_order(const json& element) {
  Action action;
  action.type = "place_order";
  action.side = args::text(element, "side");
  if (auto pair = args::text(element, "currency_pair")) action.currency_pair = normalize_asset(*pair);
  action.order_type = args::text(element, "order_type");
  action.quantity = args::number(element, "quantity");
  action.price = args::number(element, "price");
  action.quantity_mode = args::text(element, "quantity_mode");
  action.budget_value = args::number(element, "budget_value");
  action.budget_asset = args::text(element, "budget_asset");
  action.platform = args::text(element, "platform");
  return action;
}

// Words the firing condition for the saved message only; nothing stored depends on it. A condition
// that matches none of the cases is returned as its raw text, so a new condition still gives a
// readable, if plain, answer until a case is added here.
std::string spread_description(const watcher::types::SpreadTrigger& spread) {
  // An unset threshold is shown as 0 in the text, while the rule itself keeps the field unset.
  // With 0.5 and "spread_pct_below" the result is "spread < 0.5%".
  const std::string value = plain_number(spread.condition_value.value_or(0));
  if (spread.condition == "ask_lt_bid") return "ask < bid (inverted spread)";
  if (spread.condition == "any_venue_arb")
    return fmt::format("{} bid on any connected venue beats another venue's ask by \u2265{}%", upper(spread.pair),
                       value);
  // This case compares two pairs and has no threshold in its wording. A draft without a second
  // pair is described with "?" in its place, since dereferencing the empty optional would be
  // undefined.
  if (spread.condition == "cross_pair_arb")
    return fmt::format("{} bid > {} ask", upper(spread.pair), spread.pair_b ? upper(*spread.pair_b) : "?");
  if (spread.condition == "spread_pct_below") return fmt::format("spread < {}%", value);
  if (spread.condition == "spread_pct_above") return fmt::format("spread > {}%", value);
  return spread.condition;
}

// Shared by both event tools, so an order rule and a rebalance rule read the event and its window
// in the same way. Missing name or outcome becomes an empty text and is not refused here.
watcher::types::EventTrigger read_event(const json& input) {
  watcher::types::EventTrigger event;
  event.name = args::text(input, "event_name").value_or("");
  event.condition_value = args::text(input, "event_condition_value").value_or("");
  event.window_start = args::text(input, "window_start");
  const auto minutes = rule_support::whole_number(input, "window_duration_minutes");
  // The duration is filled in as soon as either half of the window is given. A start without
  // minutes gets 60, minutes of 30 without a start stay 30, and with neither the field stays
  // unset, which leaves the event without a window.
  if (event.window_start || minutes) event.window_duration_minutes = minutes.value_or(60);
  return event;
}

// The guard needs both an asset and a numeric value; if either is missing the whole guard is
// absent and the rule is saved without one. The direction alone may be left out and then means
// "price_above".
std::optional<watcher::types::PriceGuard> read_guard(const json& input) {
  const auto asset = args::text(input, "price_guard_asset");
  const auto value = args::number(input, "price_guard_value");
  if (!asset || !value) return std::nullopt;
  return watcher::types::PriceGuard{normalize_asset(*asset),
                                    args::text(input, "price_guard_condition").value_or("price_above"), *value};
}

}  // namespace

// Builds either an alert, which is active once saved, or a rule with orders, which is staged for
// arm_rule. The spread is filled in first because its alert_only flag decides whether orders are
// required, whether the rule is active and how the answer is worded.
json save_spread_rule(const json& input, std::optional<std::string> venue, Clock& clock) {
  Rule rule;
  rule.name = args::text(input, "name").value_or("Unnamed");
  watcher::types::SpreadTrigger spread;
  spread.pair = normalize_asset(args::text(input, "pair").value_or(""));
  spread.condition = args::text(input, "condition").value_or("");
  spread.condition_value = args::number(input, "condition_value");
  spread.poll_seconds = rule_support::whole_number(input, "poll_seconds").value_or(10);
  spread.cooldown_seconds = rule_support::whole_number(input, "cooldown_seconds").value_or(60);

  // An alert on one pair across every connected venue: no venues of its
  // own, never an order.
  const bool any_venue = spread.condition == "any_venue_arb";
  std::vector<Action> orders;
  const json* given = args::array(input, "orders");
  if (any_venue) {
    // This condition overrides the call: alert_only is set whatever the input says, orders in the
    // input are not read, and the venue is cleared so that the rule is not tied to one exchange.
    spread.alert_only = true;
    venue.reset();
  } else {
    if (auto pair_b = args::text(input, "pair_b")) spread.pair_b = normalize_asset(*pair_b);
    spread.platform_b = args::text(input, "platform_b");
    spread.alert_only = args::boolean(input, "alert_only").value_or(false);
    if (given != nullptr && !given->empty()) {
      for (const auto& element : *given) orders.push_back(spread_order(element));
    } else if (!spread.alert_only) {
      // Returned before an identifier is taken or anything is stored, so a refused call leaves no
      // trace in the rules file.
      return error_object("spread rule needs at least one order");
    }
  }

  rule.type = "spread_trigger";
  // Set before the rule is stored, because rule_support::store picks the checked write for active
  // rules and the unchecked one for drafts.
  rule.active = spread.alert_only;
  rule.one_shot = args::boolean(input, "one_shot").value_or(false);
  rule.createdAt = std::to_string(rule_support::now_ms(clock));
  rule.platform = std::move(venue);
  // Copied, not moved: the answer below still reads the pair, the timing and the condition from
  // the local spread.
  rule.spread = spread;
  rule.orders = std::move(orders);
  rule.id = new_rule_id("spread_", clock);
  if (auto error = rule_support::store(rule))
    return error_object(fmt::format("failed to save spread rule: {}", *error));

  // The count comes from the input array because the orders were already moved into the rule.
  // Whenever alert_only is false here, the earlier check has ensured that the array exists and is
  // not empty.
  const std::string action = spread.alert_only ? std::string("Sends an alert (no trade)")
                                               : fmt::format("Places {} order(s)", given ? given->size() : 0);
  const std::string closing =
      spread.alert_only ? std::string(" Active now (alert only \u2014 places no orders).")
                        : std::string(" STAGED (inactive): it will NOT fire until armed \u2014 confirm with the user, "
                                      "then call arm_rule with this rule_id.");
  return rule_support::saved(
      rule, fmt::format("Spread rule saved: \"{}\". Monitoring {} every {}s. Fires when {}. {}. {}s cooldown.{}",
                        rule.name, upper(spread.pair), spread.poll_seconds, spread_description(spread), action,
                        spread.cooldown_seconds, closing));
}

// Saves a rule that closes all open perpetual positions at a return threshold. It is stored
// inactive in every case, also when it updates an earlier draft, so arming stays a separate step.
json save_pnl_rule(const json& input, Clock& clock) {
  const std::string name = args::text(input, "name").value_or("Close perps on PnL");
  const auto condition = args::text(input, "condition");
  // Comparing whole optionals makes an absent condition fail both tests as well. After this check
  // the condition can be dereferenced, which the code below does without asking again.
  if (condition != std::optional<std::string>("roi_above") && condition != std::optional<std::string>("roi_below"))
    return error_object("condition must be 'roi_above' or 'roi_below'");
  const auto value = args::number(input, "value");
  if (!value) return error_object("missing numeric 'value' (ROI threshold in percent)");
  std::uint64_t poll = rule_support::whole_number(input, "poll_seconds").value_or(5);
  // An interval of 0 is raised to 1 so the stored rule has a real pause between polls; a missing
  // one was already set to 5.
  if (poll == 0) poll = 1;

  // Saving the same staged rule again updates it rather than adding a twin;
  // an armed rule is never reused.
  std::optional<std::string> reused;
  // A failed read only means that no draft can be reused. The rule then gets a new identifier, and
  // if the store is still failing, the save below reports it.
  try {
    for (const auto& r : *watcher::store::load_shared()) {
      // Only condition, threshold and scope decide whether a draft is the same; name, interval and
      // one_shot are not compared and take the new values. The thresholds must be exactly equal: a
      // draft at 10 is reused for 10 but not for 10.01. The test that pnl_trigger is set has to
      // come before its fields are read.
      if (!r.active && r.type == "pnl_trigger" && r.pnl_trigger && r.pnl_trigger->condition == *condition &&
          r.pnl_trigger->value == *value && r.pnl_trigger->scope == "all_perps") {
        reused = r.id;
        break;
      }
    }
  } catch (const std::exception&) {
  }

  Rule rule;
  // Storing under the draft's identifier replaces that draft. Everything is rebuilt from this
  // call, including the creation time, so nothing of the old draft survives but its identifier.
  rule.id = reused ? *reused : new_rule_id("pnl_", clock);
  rule.name = name;
  rule.type = "pnl_trigger";
  rule.active = false;
  rule.one_shot = args::boolean(input, "one_shot").value_or(true);
  rule.createdAt = std::to_string(rule_support::now_ms(clock));
  rule.pnl_trigger = watcher::types::PnLTrigger{*condition, *value, "all_perps", poll};
  if (auto error = rule_support::store(rule)) return error_object(fmt::format("failed to save PnL rule: {}", *error));

  const std::string label =
      reused ? std::string("Perp PnL rule UPDATED (still inactive \u2014 an identical staged rule already existed, so "
                           "it was updated in place rather than duplicated)")
             : std::string("Perp PnL rule STAGED (inactive)");
  // The threshold is written with its sign and two decimals: 5 with "roi_above" reads "rises to
  // +5.00%", and -10 with "roi_below" reads "falls to -10.00%".
  return rule_support::saved(
      rule, fmt::format("{}: \"{}\". When aggregate return-on-margin across all open perps {} {:+.2f}%, it will close "
                        "every open perp position (OKX + Crypto.com). It will NOT fire until armed \u2014 confirm "
                        "with the user, then call arm_rule with this rule_id (do NOT call save_pnl_rule again to "
                        "arm).",
                        label, rule.name, *condition == "roi_above" ? "rises to" : "falls to", *value));
}

// Saves an order tied to an event, always as a staged draft. Missing order fields are not refused
// here, since a draft is checked when it is armed; a missing pair is stored as an empty text.
json save_event_rule(const json& input, std::optional<std::string> venue, Clock& clock) {
  Rule rule;
  rule.name = args::text(input, "name").value_or("Unnamed");
  rule.type = "event_trigger";
  rule.active = false;
  rule.one_shot = args::boolean(input, "one_shot").value_or(true);
  rule.createdAt = std::to_string(rule_support::now_ms(clock));
  rule.platform = std::move(venue);
  rule.event = read_event(input);
  rule.price_guard = read_guard(input);

  Action action;
  action.type = "place_order";
  action.side = args::text(input, "action_side");
  action.currency_pair = normalize_asset(args::text(input, "action_currency_pair").value_or(""));
  action.order_type = args::text(input, "action_order_type");
  action.quantity = args::number(input, "action_quantity");
  action.quantity_mode = args::text(input, "quantity_mode");
  // Without an explicit mode, the presence of the quantity key decides. A call with
  // action_quantity 0.5 is stored as "fixed", and one that gives only budget_value 100 as
  // "fixed_usd".
  if (!action.quantity_mode)
    action.quantity_mode = input.is_object() && input.contains("action_quantity") ? "fixed" : "fixed_usd";
  action.budget_value = args::number(input, "budget_value");
  if (auto asset = args::text(input, "budget_asset")) action.budget_asset = lower(*asset);
  rule.action = std::move(action);
  rule.id = new_rule_id("event_", clock);
  if (auto error = rule_support::store(rule))
    return error_object(fmt::format("failed to save event rule: {}", *error));

  const auto& event = *rule.event;
  // The wording follows the start time alone, so a duration given without a start is still
  // described as the 15-minute check.
  const std::string window =
      event.window_start ? fmt::format(" Window: {} for {} minutes (60s checks).", *event.window_start,
                                       event.window_duration_minutes.value_or(60))
                         : std::string(" Checked every 15 minutes.");
  return rule_support::saved(
      rule, fmt::format("Event rule STAGED (inactive): \"{}\". Will monitor for \"{}\" with outcome \"{}\" and place "
                        "the order when it fires.{}{}",
                        rule.name, event.name, event.condition_value, window, rule_support::kStagedSentence));
}

// The template is settled before any rule is built. A blank or unknown name answers with the list
// of templates, so the user can choose and the call can be repeated, and nothing has been stored
// by then.
json save_event_rebalance_rule(const json& input, const ToolContext& context, Clock& clock) {
  const auto given = args::text(input, "rebalance_template");
  const std::string wanted(platform::text::trim(given.value_or("")));
  if (wanted.empty()) return templates_listing(context, "Which portfolio template should the rebalance target?");
  const auto chosen = resolve_template(context, wanted);
  if (!chosen) return templates_listing(context, fmt::format("No template matches \"{}\".", wanted));
  const bool wallet = wallet_target(input);

  Rule rule;
  rule.name = args::text(input, "name").value_or("Unnamed");
  rule.type = "event_trigger";
  rule.active = false;
  rule.one_shot = args::boolean(input, "one_shot").value_or(true);
  rule.createdAt = std::to_string(rule_support::now_ms(clock));
  rule.event = read_event(input);
  rule.price_guard = read_guard(input);
  Action action;
  action.type = "rebalance";
  // The rule keeps the template's identifier rather than the text the user typed; the name is used
  // only in the answer.
  action.template_id = chosen->id;
  // The platform is set only for the wallet. Leaving it unset is what stands for the exchange
  // accounts, as the two wordings in the message below reflect.
  if (wallet) action.platform = "wallet";
  rule.action = std::move(action);
  rule.id = new_rule_id("event_", clock);
  if (auto error = rule_support::store(rule))
    return error_object(fmt::format("failed to save rebalance rule: {}", *error));

  return rule_support::saved(
      rule, fmt::format("Event rebalance rule STAGED (inactive): \"{}\". When \"{}\" reports outcome \"{}\", it will "
                        "{} to template \"{}\" (honoring the dry-run safety setting).{}",
                        rule.name, rule.event->name, rule.event->condition_value,
                        wallet ? "open a rebalance of the connected wallet for the user to approve in their wallet"
                               : "rebalance every eligible exchange account",
                        chosen->name, rule_support::kStagedSentence));
}

// Works in a fixed order: find the rule, check that it is complete, compare it with what the user
// confirmed, activate it, then announce it. Each failing step returns at once, so the change flag
// and the notification are reached only after the store has accepted the change.
json arm_rule_tool(const json& input, const ToolContext& context, const std::optional<json>& confirmed) {
  const std::string id(platform::text::trim(args::text(input, "rule_id").value_or("")));
  if (id.empty()) return error_object("missing rule_id");
  std::optional<Rule> found;
  try {
    const auto rules = watcher::store::load_shared();
    auto it = std::find_if(rules->begin(), rules->end(), [&](const Rule& r) { return r.id == id; });
    // A copy is kept because the shared list goes out of scope with this block, while the rule is
    // needed later for the check and for its name.
    if (it != rules->end()) found = *it;
  } catch (const std::exception&) {
  }
  if (!found) return error_object(fmt::format("no rule with id {}", id));
  // A staged draft may still lack what an armed rule needs (a pair, a
  // quantity, a price above zero): arming it would fire on nonsense.
  if (auto fault = watcher::types::write_fault(*found)) return error_object(*fault);
  const json* shown = nullptr;
  if (confirmed && confirmed->is_object()) {
    const auto it = confirmed->find("rule");
    // Shown as no such rule: there is nothing the user agreed to arm.
    if (it == confirmed->end() || !it->is_object()) return error_object(fmt::format("no rule with id {}", id));
    // Points into the caller's confirmed object without copying it; that object outlives this
    // call.
    shown = &*it;
  }
  try {
    // Deleted since it was read: nothing was armed. Compared with what was
    // shown inside the store's own locked change, so a save from the page,
    // the phone or the relay landing during the turn is never armed unseen.
    const bool armed = shown != nullptr ? watcher::store::arm_as_shown(id, *shown) : watcher::store::set_active(id, true);
    if (!armed) return error_object(fmt::format("no rule with id {}", id));
  } catch (const watcher::store::Refused& e) {
    // A refusal by the store is passed on in its own words, while other failures get a "failed to
    // arm rule" prefix.
    return error_object(e.what());
  } catch (const std::exception& e) {
    return error_object(fmt::format("failed to arm rule: {}", e.what()));
  }
  sync::writer::DIRTY.store(true, std::memory_order_release);
  watcher::notify::emit_rich(context.app, "Rule armed (chat)", found->name, "rule");
  json out = json::object();
  out["success"] = true;
  out["rule_id"] = id;
  out["armed"] = true;
  out["message"] = fmt::format(
      "Rule \"{}\" is now ARMED. It will fire automatically when its conditions are met \u2014 no further approval "
      "needed. The user can pause or delete it anytime in the Rules tab.",
      found->name);
  return out;
}

// Summarises the rules from one shared snapshot, so the count, the armed count and the list agree
// with each other even if a save lands meanwhile. A failed read is an error, not an empty list.
json list_rules_tool() {
  std::shared_ptr<const std::vector<Rule>> rules;
  try {
    rules = watcher::store::load_shared();
  } catch (const std::exception& e) {
    return error_object(fmt::format("failed to load rules: {}", e.what()));
  }
  // Created as an array up front so that having no rules gives [] rather than null, with both
  // counts at 0.
  json summaries = json::array();
  std::size_t armed = 0;
  for (const auto& r : *rules) {
    if (r.active) ++armed;
    json summary = json::object();
    summary["id"] = r.id;
    summary["name"] = r.name;
    summary["type"] = r.type;
    summary["active"] = r.active;
    // Repeats the active flag under the word the arming tool and its messages use; both keys must
    // keep the same value.
    summary["armed"] = r.active;
    summary["one_shot"] = r.one_shot;
    summaries.push_back(std::move(summary));
  }
  json out = json::object();
  out["count"] = rules->size();
  out["armed_count"] = armed;
  out["rules"] = std::move(summaries);
  return out;
}

}  // namespace zavro::ai::tools
