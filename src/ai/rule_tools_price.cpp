// Saving price-trigger, indicator and schedule rules, and what every rule
// tool shares: identifiers, the store, the answer object.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "ai/rule_tools_ops.hpp"
#include "ai/tool_support.hpp"
#include "broker/order_value.hpp"
#include "platform/cron.hpp"
#include "sync/writer_flag.hpp"
#include "watcher/indicator.hpp"
#include "watcher/store.hpp"
#include "ws/unicode_case.hpp"

namespace zavro::ai::tools {

using nlohmann::json;
using watcher::types::Action;
using watcher::types::Rule;

namespace rule_support {

// Unsigned is tested first so that values above the signed 64-bit maximum are read without loss.
// The second test covers integers that the JSON object holds as signed, as happens when it is
// built in code from an int. So 5 is accepted, while -5, 5.0 and "5" count as absent.
std::optional<std::uint64_t> whole_number(const json& input, std::string_view key) {
  if (!input.is_object()) return std::nullopt;
  const auto it = input.find(key);
  if (it == input.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// Clamped at zero because the value is also printed in hexadecimal inside identifiers, where a
// minus sign would otherwise appear.
std::int64_t now_ms(Clock& clock) { return std::max<std::int64_t>(clock.now_ms(), 0); }

// Turns the store's exceptions into a returned text, which is how the saving tools can answer with
// an error object instead of throwing. An empty result means success, so callers test for a value
// to detect failure.
std::optional<std::string> store(const Rule& rule) {
  try {
    // An active rule (an alert) fires at the next pass, so it must be sound
    // now; a staged draft is checked when it is armed.
    if (rule.active) {
      watcher::store::upsert_checked(rule);
    } else {
      watcher::store::upsert(rule);
    }
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  // The cloud snapshot and the companion app learn of the new rule.
  sync::writer::DIRTY.store(true, std::memory_order_release);
  // Reached only after a successful write; a failed one returned above without marking the account
  // changed.
  return std::nullopt;
}

// Reads the identifier and the active flag from the rule, so it must be called after both are
// final. Exactly one of "armed" and "pending_arm" is true.
json saved(const Rule& rule, std::string message) {
  json out = json::object();
  out["success"] = true;
  out["rule_id"] = rule.id;
  out["armed"] = rule.active;
  out["pending_arm"] = !rule.active;
  out["message"] = std::move(message);
  return out;
}

std::string lower(std::string_view text) { return ws::unicode_lower(text); }
std::string upper(std::string_view text) { return ws::unicode_upper(text); }

}  // namespace rule_support

namespace {

namespace args = tools::args;
using rule_support::lower;
using rule_support::upper;

std::string created_at(std::int64_t now) { return std::to_string(now); }

// The order fields that the price and indicator tools read alike.
void read_order_fields(const json& input, Action& action) {
  action.order_type = args::text(input, "action_order_type");
  action.quantity = args::number(input, "action_quantity");
  action.price = args::number(input, "action_price");
  action.quantity_mode = args::text(input, "quantity_mode");
  action.budget_value = args::number(input, "budget_value");
  if (auto asset = args::text(input, "budget_asset")) action.budget_asset = lower(*asset);
}

// Makes a condition readable in a message: "price_above" becomes "price above".
std::string spaced(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

// A time in seconds as the rule stores it: whole seconds toward zero, held
// inside the range a rule can store.
std::int64_t whole_seconds(double seconds) {
  // Just under the largest signed 64-bit value, about 9.22e18. Converting a double outside the
  // integer's range is undefined, so the clamp has to come before the cast.
  constexpr double kLimit = 9.2e18;
  return static_cast<std::int64_t>(std::trunc(std::clamp(seconds, -kLimit, kLimit)));
}

// All or nothing: both ends need a numeric time and price, otherwise the line is dropped and the
// trigger keeps only its plain value. A coordinate of 0 counts as given, since presence is tested
// and not the number.
std::optional<watcher::types::TrendLine> read_line(const json& input) {
  const json* line = args::object(input, "line");
  if (line == nullptr) return std::nullopt;
  const json* from = args::object(*line, "from");
  const json* to = args::object(*line, "to");
  if (from == nullptr || to == nullptr) return std::nullopt;
  const auto from_time = args::number(*from, "time");
  const auto from_price = args::number(*from, "price");
  const auto to_time = args::number(*to, "time");
  const auto to_price = args::number(*to, "price");
  if (!from_time || !from_price || !to_time || !to_price) return std::nullopt;
  return watcher::types::TrendLine{{whole_seconds(*from_time), *from_price}, {whole_seconds(*to_time), *to_price}};
}

// Price change per second. A line from 60000 to 60864 over 86400 seconds gives 0.01. Two ends at
// the same time would divide by zero, so such a line is treated as flat. The times become doubles
// before the subtraction because the difference of two extreme integers could overflow.
double slope_of(const watcher::types::TrendLine& line) {
  if (line.to.time == line.from.time) return 0;
  return (line.to.price - line.from.price) /
         (static_cast<double>(line.to.time) - static_cast<double>(line.from.time));
}

bool is_change_condition(std::string_view condition) {
  return condition == "change_pct_up" || condition == "change_pct_down" || condition == "change_pct_any";
}

// A trendline takes precedence over the condition's usual wording; with a line, the condition only
// selects "below" or "above".
std::string price_description(const watcher::types::PriceTrigger& trigger) {
  if (trigger.line) {
    // The slope is per second, so it is multiplied by the 86400 seconds of a day: 0.01 is shown as
    // $864.00/day.
    return fmt::format("crosses {} your trendline (\u2248${:.2f} now, ${:.2f}/day)",
                       trigger.condition == "price_below" ? "below" : "above", trigger.value,
                       slope_of(*trigger.line) * 86400);
  }
  // The baseline is missing when the quote could not be had at saving time; the message then says
  // "TBD" instead of a price.
  const std::string baseline = trigger.baseline_price ? fmt::format("{:.2f}", *trigger.baseline_price) : "TBD";
  const std::string value = plain_number(trigger.value);
  if (trigger.condition == "change_pct_up") return fmt::format("rises {}% from baseline ${}", value, baseline);
  if (trigger.condition == "change_pct_down") return fmt::format("drops {}% from baseline ${}", value, baseline);
  if (trigger.condition == "change_pct_any") return fmt::format("moves \u00b1{}% from baseline ${}", value, baseline);
  return fmt::format("{} ${}", spaced(trigger.condition), value);
}

// The answer of a saved price or indicator rule.
json trigger_answer(const json& input, const Rule& rule, const std::string& description) {
  const std::string asset = upper(rule.trigger->asset);
  if (rule.action->type == "notify") {
    return rule_support::saved(
        rule, fmt::format("Alert saved and active: \"{}\". Will notify when {} {}.", rule.name, asset, description));
  }
  const auto side = args::text(input, "action_side");
  return rule_support::saved(
      rule, fmt::format("Rule STAGED (inactive): \"{}\". Will {} {} when {} {}.{}", rule.name,
                        side ? upper(*side) : std::string("?"), upper(rule.action->currency_pair.value_or("")), asset,
                        description, rule_support::kStagedSentence));
}

std::optional<std::uint32_t> read_period(const json& input, std::string_view key) {
  const auto value = args::number(input, key);
  // Written as a negated comparison so that a NaN is refused as well. The test comes before
  // rounding, so 0.9 is absent rather than becoming 1.
  if (!value || !(*value >= 1)) return std::nullopt;
  const double rounded = std::round(*value);  // halves away from zero
  // Values too large for 32 bits are held at the maximum, because casting them would be undefined.
  // Ordinary ones are rounded: 14.4 gives 14 and 14.5 gives 15.
  if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

}  // namespace

std::string plain_number(double value) {
  // Infinity and NaN have no decimal digits and are left to the formatter's own words.
  if (!std::isfinite(value)) return fmt::format("{}", value);
  char buffer[400];
  // Without a precision, to_chars writes the fewest digits that read back as the same double,
  // which is why 2.50 comes out as "2.5". Fixed form can run to more than 300 characters for
  // extreme values; the buffer has room for that, so the error code is not looked at.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

namespace {

// Every identifier handed out in this run: two saves in one millisecond (two
// chat turns at once, or one turn's quick calls) must not share one, since
// storing the second would replace the first.
std::mutex issued_mutex;
std::set<std::string, std::less<>> issued;

}  // namespace

// Checks two sources: the rules file, for rules of earlier runs, and the set of issued
// identifiers, for those handed out but perhaps not yet written. The file is read before the lock
// is taken, so slow disk work does not hold up other callers, and the issued set covers a save
// landing in between.
std::string new_rule_id(std::string_view prefix, Clock& clock) {
  std::shared_ptr<const std::vector<Rule>> existing;
  try {
    existing = watcher::store::load_shared();
  } catch (const std::exception&) {
    // The save that follows reports the store's failure.
  }
  auto in_file = [&](const std::string& id) {
    return existing && std::any_of(existing->begin(), existing->end(), [&](const Rule& r) { return r.id == id; });
  };
  std::lock_guard lock(issued_mutex);
  std::int64_t ms = rule_support::now_ms(clock);
  // If "rule_ff" (255 ms) is taken, the loop tries "rule_100" (256 ms) and so on. Finding and
  // inserting happen under one lock, or two callers could pick the same free value. An identifier
  // stays taken even if its save fails.
  std::string id = fmt::format("{}{:x}", prefix, ms);
  while (issued.contains(id) || in_file(id)) id = fmt::format("{}{:x}", prefix, ++ms);
  issued.insert(id);
  return id;
}

void forget_issued_rule_ids() {
  std::lock_guard lock(issued_mutex);
  issued.clear();
}

// A coroutine that may suspend for the quote and for the store. The input and venue are taken by
// value so they live in its frame; the adapter and the clock are references and must outlive the
// task.
Task<json> save_rule(json input, broker::BrokerAdapter& adapter, std::optional<std::string> venue, Clock& clock) {
  Rule rule;
  rule.name = args::text(input, "name").value_or("Unnamed");
  rule.type = "price_trigger";
  watcher::types::PriceTrigger trigger;
  trigger.asset = normalize_asset(args::text(input, "trigger_asset").value_or(""));
  trigger.condition = args::text(input, "trigger_condition").value_or("");
  trigger.value = args::number(input, "trigger_value").value_or(0);

  const std::int64_t now = rule_support::now_ms(clock);
  trigger.line = read_line(input);
  // A value of 0 stands for "not given" and is replaced by the line's price at this moment. With a
  // start of 60000 at second 1000 and a slope of 0.01, second 2000 gives 60010.
  if (trigger.line && trigger.value == 0) {
    const double now_s = static_cast<double>(now / 1000);
    trigger.value =
        trigger.line->from.price + slope_of(*trigger.line) * (now_s - static_cast<double>(trigger.line->from.time));
  }

  // Only percentage changes need a reference price, so other conditions skip the quote and its
  // wait.
  if (is_change_condition(trigger.condition)) {
    std::optional<double> ask;
    try {
      ask = broker::order_value::present((co_await adapter.get_price(trigger.asset)).ask);
    } catch (const std::exception&) {
      // Saved without a baseline; the message says so.
    }
    if (ask) {
      trigger.baseline_price = *ask;
      // The clock is read again after the wait, so the baseline carries the time the quote
      // arrived, not the time the call began.
      trigger.baseline_set_at = rule_support::now_ms(clock);
    }
  }

  Action action;
  action.type = args::text(input, "action_type").value_or("place_order");
  if (action.type != "notify") {
    action.side = args::text(input, "action_side").value_or("buy");
    const auto pair = args::text(input, "action_currency_pair");
    action.currency_pair = pair ? normalize_asset(*pair) : std::string();
  }
  read_order_fields(input, action);

  // An alert is active at once and anything else waits for arm_rule. This must be read before the
  // action is moved into the rule below.
  rule.active = action.type == "notify";
  // The default follows the kind of rule: an alert fires once, an order rule may fire repeatedly.
  // An explicit one_shot wins over both.
  rule.one_shot = args::boolean(input, "one_shot").value_or(rule.active);
  rule.createdAt = created_at(now);
  rule.platform = std::move(venue);
  rule.trigger = std::move(trigger);
  rule.action = std::move(action);

  // Runs through run_blocking because both choosing the identifier and saving go to the rule
  // store. It captures the rule, input and clock by reference, so the coroutine has to await it
  // before its frame ends.
  auto store = [&]() -> json {
    rule.id = new_rule_id("rule_", clock);
    if (auto error = rule_support::store(rule)) return error_object(fmt::format("failed to save rule: {}", *error));
    return trigger_answer(input, rule, price_description(*rule.trigger));
  };
  co_return co_await platform::runtime::run_blocking(std::move(store));
}

// Checks the specification before an identifier is taken, so a refused indicator leaves nothing
// behind. Unlike save_rule, it needs no quote and therefore is an ordinary function.
json save_indicator_rule(const json& input, std::optional<std::string> venue, Clock& clock) {
  Rule rule;
  rule.name = args::text(input, "name").value_or("Indicator rule");
  const std::string asset = normalize_asset(args::text(input, "asset").value_or(""));
  if (asset.empty()) return error_object("missing asset");

  watcher::types::PriceTrigger trigger;
  trigger.asset = asset;
  trigger.condition = args::text(input, "condition").value_or("");
  trigger.value = args::number(input, "level").value_or(0);
  watcher::types::IndicatorSpec spec;
  spec.kind = lower(args::text(input, "indicator").value_or(""));
  spec.interval = args::text(input, "interval").value_or("");
  spec.period = read_period(input, "period");
  spec.slow_period = read_period(input, "slow_period");
  spec.signal_period = read_period(input, "signal_period");
  // Zero, negative and missing widths leave the field as the specification starts out.
  if (auto std_dev = args::number(input, "std_dev"); std_dev && *std_dev > 0) spec.std_dev = *std_dev;
  spec.band = args::text(input, "band");

  if (auto refusal = watcher::indicator::validate(spec, trigger.condition, trigger.value))
    return error_object(*refusal);

  Action action;
  // Only the exact text "place_order" creates an order; an absent or different type becomes an
  // alert. In save_rule an absent type means an order instead.
  action.type = args::text(input, "action_type") == std::optional<std::string>("place_order") ? "place_order" : "notify";
  if (action.type == "place_order") {
    action.side = args::text(input, "action_side").value_or("buy");
    const auto pair = args::text(input, "action_currency_pair");
    // Without a pair of its own, the order trades the asset the indicator watches.
    action.currency_pair = pair ? normalize_asset(*pair) : asset;
  }
  read_order_fields(input, action);

  // Must be worded before the next line moves the specification away and the trigger follows it
  // into the rule.
  const std::string description = watcher::indicator::describe(spec, trigger.condition, trigger.value);
  trigger.indicator = std::move(spec);
  rule.type = "indicator_trigger";
  rule.active = action.type != "place_order";
  rule.one_shot = args::boolean(input, "one_shot").value_or(true);
  rule.createdAt = created_at(rule_support::now_ms(clock));
  rule.platform = std::move(venue);
  rule.trigger = std::move(trigger);
  rule.action = std::move(action);
  rule.id = new_rule_id("rule_", clock);
  if (auto error = rule_support::store(rule)) return error_object(fmt::format("failed to save rule: {}", *error));
  return trigger_answer(input, rule, description);
}

// Only "place_order" is staged here. Any other action type is stored as given, "log_balances" if
// absent, and is active at once, so rule_support::store puts it through the checked write.
json save_schedule(const json& input, std::optional<std::string> venue, Clock& clock) {
  Rule rule;
  rule.name = args::text(input, "name").value_or("Unnamed");
  const std::string cron = args::text(input, "cron_expression").value_or("");
  // Without a description, the cron text itself serves as one, both in the stored schedule and in
  // the message.
  const std::string description = args::text(input, "description").value_or(cron);
  const auto action_type = args::text(input, "action_type");
  try {
    (void)platform::cron::parse(cron);
  } catch (const std::exception& e) {
    // The parse above serves only to reject bad expressions before anything is stored; its result
    // is discarded and the rule keeps the original text.
    return error_object(fmt::format("invalid cron expression: {}", e.what()));
  }

  const bool trades = action_type == std::optional<std::string>("place_order");
  Action action;
  if (trades) {
    action.type = "place_order";
    action.side = args::text(input, "action_side");
    if (auto pair = args::text(input, "action_currency_pair")) action.currency_pair = normalize_asset(*pair);
    action.order_type = args::text(input, "action_order_type");
    action.quantity = args::number(input, "action_quantity");
    action.quantity_mode = "fixed";
  } else {
    action.type = action_type.value_or("log_balances");
  }

  rule.type = "schedule_trigger";
  rule.active = !trades;
  // A schedule repeats unless the call asks for a single run.
  rule.one_shot = args::boolean(input, "one_shot").value_or(false);
  rule.createdAt = created_at(rule_support::now_ms(clock));
  rule.platform = std::move(venue);
  rule.schedule = watcher::types::Schedule{cron, description};
  rule.action = std::move(action);
  rule.id = new_rule_id("sched_", clock);
  if (auto error = rule_support::store(rule)) return error_object(fmt::format("failed to save schedule: {}", *error));
  const std::string closing =
      rule.active ? std::string(" Active now.")
                  : std::string(" STAGED (inactive): it will NOT run until armed \u2014 confirm with the user, then "
                                "call arm_rule with this rule_id.");
  return rule_support::saved(
      rule, fmt::format("Schedule saved: \"{}\". Will run: {}. (cron: {}){}", rule.name, description, cron, closing));
}

}  // namespace zavro::ai::tools
