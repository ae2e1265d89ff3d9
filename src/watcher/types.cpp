/*
 * Judges whether a rule may be stored or switched on, and holds small helpers that read symbols,
 * trend lines and action types. write_fault walks a rule from its type through its trigger, guard,
 * venue, action and legs, and returns the first problem as a sentence for the user, or nothing.
 * The helpers in the unnamed namespace judge one part each and their sentence is passed up
 * unchanged, so the order of the checks settles which problem is reported. Sizes, prices and
 * percentages must be finite and reach a smallest value, so a positive number below it is refused
 * too. No state is kept between calls.
 */
#include "watcher/types.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <span>
#include <stdexcept>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "broker/order_value.hpp"
#include "helix/platform.hpp"
#include "platform/cron.hpp"

namespace zavro::watcher::types {

std::string default_pnl_scope() { return "all_perps"; }

bool symbol_is_perp(std::string_view symbol) {
  std::string upper;
  // The root locale keeps the result the same whatever language the machine is set to.
  // toUTF8String appends, so `upper` has to start empty.
  icu::UnicodeString::fromUTF8(icu::StringPiece(symbol.data(), static_cast<int32_t>(symbol.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(upper);
  return upper.find("SWAP") != std::string::npos || upper.find("PERP") != std::string::npos;
}

double line_projection(const TrendLine& line, std::int64_t unix_seconds) {
  // Time differences in 128 bits: two 64-bit times can be further apart than
  // any 64-bit integer holds.
  const __int128 span = static_cast<__int128>(line.to.time) - line.from.time;
  // Equal times would make the division below yield an infinite or NaN slope.
  if (span == 0) return line.from.price;
  // With from = (100 s, 10) and to = (200 s, 20) the slope is 0.1 per second: at 250 s elapsed is
  // 150 and the result 25, at 50 s elapsed is -50 and the result 5. The points may come in either
  // order of time, since swapping them flips the sign of both differences.
  const double slope = (line.to.price - line.from.price) / static_cast<double>(span);
  const __int128 elapsed = static_cast<__int128>(unix_seconds) - line.from.time;
  return line.from.price + slope * static_cast<double>(elapsed);
}

bool places_order(std::string_view action_type) { return action_type == "place_order"; }

// Types that write_fault accepts for some rules, such as "wallet_swap" or "log_balances", throw
// here as well, so a caller has to deal with those before asking.
bool sent_as_order(std::string_view action_type) {
  if (places_order(action_type)) return true;
  if (action_type == "notify") return false;
  throw std::runtime_error(
      fmt::format("The action type \"{}\" places no order and raises no alert; nothing was sent.", action_type));
}

namespace {

// No character a reader would see: white space of any script, controls, and
// the default-ignorable marks (zero-width spaces and joiners, the byte-order
// mark). A pair of only such characters names nothing a venue lists.
bool blank(std::string_view text) {
  // U8_NEXT moves `at` past each character it decodes, so the loop needs no increment of its own.
  // Empty text never enters it and counts as blank.
  std::int32_t at = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (at < length) {
    UChar32 c = 0;
    U8_NEXT(text.data(), at, length, c);
    // U8_NEXT sets a negative value for ill-formed UTF-8. Such bytes are skipped like invisible
    // characters, so text made only of broken bytes is blank.
    if (c < 0) continue;
    if (u_isUWhiteSpace(c) || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) continue;
    const auto type = u_charType(c);
    if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) continue;
    return false;
  }
  return true;
}

bool blank_or_absent(const std::optional<std::string>& text) { return !text || blank(std::string_view(*text)); }

// Sizes and prices as the order path floors them: a subnormal or 1e-300
// size is no size, such a price no price.
bool usable_size(const std::optional<double>& value) {
  // The finite test is what keeps infinity out, as infinity would pass the comparison with the
  // floor.
  return value && std::isfinite(*value) && *value >= broker::order_value::kSmallestQuantity;
}
bool usable_price(double value) { return std::isfinite(value) && value >= broker::order_value::kSmallestPrice; }
bool usable_percent(double value) { return std::isfinite(value) && value >= kSmallestPercent; }

bool one_of(std::string_view text, std::initializer_list<std::string_view> options) {
  for (auto option : options)
    if (text == option) return true;
  return false;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char is required: std::tolower has undefined behaviour for negative
  // values, which bytes above 127 become where char is signed.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool known_side(const std::optional<std::string>& side) {
  if (!side) return false;
  const std::string lower = ascii_lower(*side);
  return lower == "buy" || lower == "sell";
}

std::optional<std::string> venue_fault(const std::optional<std::string>& venue, std::string_view whose) {
  // An absent or empty venue counts as none chosen and passes; only a text that from_str does not
  // recognise is a fault.
  if (!venue || venue->empty() || helix::platform::from_str(*venue)) return std::nullopt;
  return fmt::format("{} venue \"{}\" is not a venue id.", whose, *venue);
}

constexpr std::string_view kSide = "The order's side must be \"buy\" or \"sell\".";

using Names = std::span<const std::string_view>;

bool listed_in(std::string_view text, Names names) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

std::string listed(Names names) {
  std::string out;
  for (auto name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// The rule types, each the one its loop picks by this exact text.
constexpr std::array<std::string_view, 6> kRuleTypes = {
    "price_trigger", "indicator_trigger", "schedule_trigger", "spread_trigger", "event_trigger", "pnl_trigger"};

// The actions each loop carries out; a spread rule fires its legs and a PnL
// rule closes positions, so their `action` is never read.
Names actions_run_by(std::string_view rule_type) {
  // The arrays are static because the function returns a span, which only points at them; as
  // locals they would be gone when the caller reads the names.
  static constexpr std::array<std::string_view, 3> price = {"notify", "place_order", "wallet_swap"};
  static constexpr std::array<std::string_view, 2> indicator = {"notify", "place_order"};
  static constexpr std::array<std::string_view, 3> schedule = {"place_order", "log_balances", "cancel_all_open"};
  static constexpr std::array<std::string_view, 3> event = {"notify", "place_order", "rebalance"};
  if (rule_type == "price_trigger") return price;
  if (rule_type == "indicator_trigger") return indicator;
  if (rule_type == "schedule_trigger") return schedule;
  if (rule_type == "event_trigger") return event;
  // An empty list tells write_fault to leave the action unchecked, which is the case for spread
  // and PnL rules. A new rule type that carries out an action needs its own list here, or its
  // actions go unjudged.
  return {};
}

// Three action types have something to check: "wallet_swap", "rebalance" and "place_order", each
// with its own set of fields. Types such as "notify" or "cancel_all_open" pass at once. Whether
// the type suits the rule is not asked here; write_fault tests that before it calls.
std::optional<std::string> order_fault(const Action& action) {
  if (action.type == "wallet_swap") {
    if (!action.wallet_swap) return "The limit order has no swap details.";
    if (!known_side(action.side)) return std::string(kSide);
    if (!action.price || !usable_price(*action.price)) return "The limit price must be a number above zero.";
    return std::nullopt;
  }
  if (action.type == "rebalance") {
    if (blank_or_absent(action.template_id)) return "The rebalance names no template.";
    return std::nullopt;
  }
  if (!places_order(action.type)) return std::nullopt;
  if (blank_or_absent(action.currency_pair)) return "The order's pair is empty.";
  if (!known_side(action.side)) return std::string(kSide);
  // The mode decides which field holds the size: "fixed", also taken when the mode is absent,
  // reads quantity, while the others read budget_value. An order in mode "fixed_usd" with only a
  // quantity is therefore refused. The two percentage modes use the percentage floor, so 25 passes
  // and 0.00005 does not. Unlike the order type, the mode must match letter for letter.
  const std::string mode = action.quantity_mode.value_or("fixed");
  if (mode == "fixed") {
    if (!usable_size(action.quantity)) return "The order's quantity must be a number above zero.";
  } else if (mode == "fixed_usd") {
    if (!usable_size(action.budget_value)) return "The order's amount must be a number above zero.";
  } else if (mode == "balance_pct_usd" || mode == "balance_pct_asset") {
    if (!action.budget_value || !usable_percent(*action.budget_value))
      return "The order's amount must be a number above zero.";
  } else {
    return fmt::format("The order's quantity mode \"{}\" is not one of fixed, fixed_usd, balance_pct_usd, "
                       "balance_pct_asset.",
                       mode);
  }
  // Absent is a market order; the venues read the type in any letter case.
  const std::string order_type = ascii_lower(action.order_type.value_or("market"));
  // An absent type became "market" above, so this branch is reached only when order_type holds a
  // value and may be dereferenced.
  if (order_type != "market" && order_type != "limit")
    return fmt::format("The order type \"{}\" is not market or limit.", *action.order_type);
  if (order_type == "limit" && !(action.price && usable_price(*action.price)))
    return "The limit order's price must be a number above zero.";
  // A limit order's price has already been checked, so this concerns market orders: they may leave
  // the price out, but one that is given, such as 0, must be usable.
  if (action.price && !usable_price(*action.price)) return "The order's price must be a number above zero.";
  // "wallet" is accepted as it stands, without being looked up among the venue ids.
  if (action.platform && *action.platform != "wallet") {
    if (auto fault = venue_fault(action.platform, "The order's")) return fault;
  }
  return std::nullopt;
}

// A leg of a spread rule is sent as an order, whatever it calls itself.
std::optional<std::string> leg_fault(const Action& leg) {
  // The type has to be tested first, because order_fault finds nothing wrong with a type that
  // places no order: a "notify" leg would pass.
  if (!places_order(leg.type))
    return fmt::format("The order's action type \"{}\" does not place an order.", leg.type);
  return order_fault(leg);
}

std::optional<std::string> price_trigger_fault(const PriceTrigger& trigger) {
  const auto& c = trigger.condition;
  const bool fixed_price = c == "price_above" || c == "price_below";
  const bool change = one_of(c, {"change_pct_up", "change_pct_down", "change_pct_any"});
  if (!fixed_price && !change) return fmt::format("The trigger condition \"{}\" is not a known condition.", c);
  // With a trend line the threshold comes from the line, so `value` is not judged. The percentage
  // conditions below check `value` whether or not there is a line.
  if (fixed_price && !trigger.line && !usable_price(trigger.value))
    return "The trigger price must be a number above zero.";
  if (change && !usable_percent(trigger.value)) return "The trigger percentage must be a number above zero.";
  return std::nullopt;
}

std::optional<std::string> schedule_fault(const std::optional<Schedule>& schedule) {
  if (!schedule) return "A schedule rule needs a cron expression.";
  try {
    (void)platform::cron::parse(schedule->cron);
  } catch (const std::exception& e) {
    // `why` points into the exception's own text and is valid only inside this handler;
    // fmt::format copies it before the return. Dropping the prefix keeps the sentence from saying
    // twice that the expression is invalid.
    std::string_view why = e.what();
    constexpr std::string_view kPrefix = "Invalid expression: ";
    if (why.starts_with(kPrefix)) why.remove_prefix(kPrefix.size());
    return fmt::format("The schedule's cron expression \"{}\" is not one the schedule can run: {}.",
                       schedule->cron, why);
  }
  return std::nullopt;
}

}  // namespace

// The rule type is settled first because the later blocks choose their checks by it. Parts that
// belong to another rule type are ignored, so a leftover spread on a price rule causes no refusal.
std::optional<std::string> write_fault(const Rule& rule) {
  if (!listed_in(rule.type, kRuleTypes))
    return fmt::format("The rule type \"{}\" is not one of {}.", rule.type, listed(kRuleTypes));
  if (rule.type == "price_trigger" && !rule.trigger) return "A price rule needs a trigger with a pair and a price.";
  if (rule.trigger && (rule.type == "price_trigger" || rule.type == "indicator_trigger")) {
    const auto& trigger = *rule.trigger;
    if (blank(trigger.asset)) return "The rule's pair is empty.";
    if (rule.type == "price_trigger") {
      if (auto fault = price_trigger_fault(trigger)) return fault;
    }
  }
  if (rule.type == "schedule_trigger") {
    if (auto fault = schedule_fault(rule.schedule)) return fault;
  }
  if (rule.type == "spread_trigger" && rule.spread) {
    const auto& spread = *rule.spread;
    if (blank(spread.pair)) return "The rule's pair is empty.";
    if (!one_of(spread.condition,
                {"ask_lt_bid", "spread_pct_below", "spread_pct_above", "cross_pair_arb", "any_venue_arb"}))
      return fmt::format("The spread condition \"{}\" is not a known condition.", spread.condition);
    if (spread.condition == "cross_pair_arb" && blank_or_absent(spread.pair_b)) return "The second pair is empty.";
    if (auto fault = venue_fault(spread.platform_b, "The second")) return fault;
  }
  if (rule.type == "pnl_trigger" && rule.pnl_trigger &&
      !one_of(rule.pnl_trigger->condition, {"roi_above", "roi_below"}))
    return fmt::format("The PnL condition \"{}\" is not a known condition.", rule.pnl_trigger->condition);
  // The guard is checked for every rule type, as is the rule's venue below.
  if (rule.price_guard) {
    if (blank(rule.price_guard->asset)) return "The price guard's pair is empty.";
    if (!one_of(rule.price_guard->condition, {"price_above", "price_below"}))
      return fmt::format("The price guard's condition \"{}\" is not a known condition.",
                         rule.price_guard->condition);
    if (!usable_price(rule.price_guard->value)) return "The price guard's price must be a number above zero.";
  }
  if (auto fault = venue_fault(rule.platform, "The rule's")) return fault;
  const auto runs = actions_run_by(rule.type);
  // The type is compared with this rule's own list before its fields are judged. "wallet_swap" on
  // an indicator rule is thus refused by type, even if its side, price and swap details are in
  // order.
  if (rule.action && !runs.empty()) {
    if (!listed_in(rule.action->type, runs))
      return fmt::format("The action type \"{}\" is not one of {}.", rule.action->type, listed(runs));
    if (auto fault = order_fault(*rule.action)) return fault;
  }
  // The legs of an alert-only spread rule are never sent.
  const bool alert_only = rule.type == "spread_trigger" && rule.spread && rule.spread->alert_only;
  // Without a spread part alert_only is false, so the legs are still checked.
  if (rule.type == "spread_trigger" && rule.orders && !alert_only) {
    for (const auto& leg : *rule.orders) {
      if (auto fault = leg_fault(leg)) return fault;
    }
  }
  return std::nullopt;
}

}  // namespace zavro::watcher::types
