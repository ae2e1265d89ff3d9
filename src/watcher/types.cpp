#include "watcher/types.hpp"

#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace zavro::watcher::types {

std::string default_pnl_scope() { return "all_perps"; }

bool symbol_is_perp(std::string_view symbol) {
  std::string upper;
  icu::UnicodeString::fromUTF8(icu::StringPiece(symbol.data(), static_cast<int32_t>(symbol.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(upper);
  return upper.find("SWAP") != std::string::npos || upper.find("PERP") != std::string::npos;
}

double line_projection(const TrendLine& line, std::int64_t unix_seconds) {
  // Time differences in 128 bits: two 64-bit times can be further apart than
  // any 64-bit integer holds.
  const __int128 span = static_cast<__int128>(line.to.time) - line.from.time;
  if (span == 0) return line.from.price;
  const double slope = (line.to.price - line.from.price) / static_cast<double>(span);
  const __int128 elapsed = static_cast<__int128>(unix_seconds) - line.from.time;
  return line.from.price + slope * static_cast<double>(elapsed);
}

namespace {

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

bool positive(const std::optional<double>& value) { return value && std::isfinite(*value) && *value > 0; }

std::optional<std::string> order_fault(const Action& action) {
  if (action.type != "place_order") return std::nullopt;
  if (!action.currency_pair || blank(*action.currency_pair)) return "The order's pair is empty.";
  const std::string mode = action.quantity_mode.value_or("fixed");
  if (mode == "fixed") {
    if (!positive(action.quantity)) return "The order's quantity must be a number above zero.";
  } else if (mode == "fixed_usd" || mode == "balance_pct_usd" || mode == "balance_pct_asset") {
    if (!positive(action.budget_value)) return "The order's amount must be a number above zero.";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> write_fault(const Rule& rule) {
  if (rule.type == "price_trigger" && !rule.trigger) return "A price rule needs a trigger with a pair and a price.";
  if (rule.trigger && (rule.type == "price_trigger" || rule.type == "indicator_trigger")) {
    const auto& trigger = *rule.trigger;
    if (blank(trigger.asset)) return "The rule's pair is empty.";
    const bool fixed_price = trigger.condition == "price_above" || trigger.condition == "price_below";
    if (rule.type == "price_trigger" && fixed_price && !trigger.line && !positive(trigger.value))
      return "The trigger price must be a number above zero.";
  }
  if (rule.action) {
    if (auto fault = order_fault(*rule.action)) return fault;
  }
  if (rule.orders) {
    for (const auto& leg : *rule.orders) {
      if (auto fault = order_fault(leg)) return fault;
    }
  }
  return std::nullopt;
}

}  // namespace zavro::watcher::types
