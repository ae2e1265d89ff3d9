/*
 * Binds each tool name to the function that runs it and answers lookups by name over one constant
 * array. A lookup scans the rows for an exact match and hands out a pointer into that array, so
 * the pointer stays valid for the whole run. The kind in a row decides whether a read-only turn
 * may use the tool, and the handler's address tells whether the rule tools own a name.
 */
#include "ai/tool_table.hpp"

#include <algorithm>

#include "ai/rule_tools.hpp"
#include "ai/tool_kinds.hpp"
#include "ai/tools.hpp"

namespace zavro::ai::tools {

using nlohmann::json;

namespace {

// The handlers. Each hands the call on at once; the dispatcher awaits it
// while `run` lives.
Task<json> on_adapter(ToolRun& run) {
  // ToolRun starts with this flag true. Clearing it means that the dispatcher emits an activity
  // only if the flag has been set again by the time the call ends.
  run.reached = false;
  // The dereference relies on the row being marked kVenue: for such a row the dispatcher returns
  // an error before it gets here when no adapter could be built.
  return venue_tool(run.name, run.input, VenueRef{*run.adapter, run.venue}, run.reached, run.context);
}
Task<json> rule_tool(ToolRun& run) {
  // The rule tools build their own adapter where they use one.
  run.adapter.reset();
  // Stays empty when no key came with the call, as for list_rules and the saving tools, which are
  // not of the acting kind.
  std::optional<json> confirmed;
  if (run.confirmed != nullptr) confirmed = *run.confirmed;
  return rules::execute(std::string(run.name), run.input, run.context, std::move(confirmed));
}
Task<json> news(ToolRun& run) { return fetch_news_tool(run.input, run.context); }
Task<json> show_chart(ToolRun& run) { co_return show_chart_tool(run.input, run.context); }
Task<json> read_chart(ToolRun& run) { co_return read_chart_tool(run.input, run.context); }
Task<json> preview(ToolRun& run) { return preview_rebalance_tool(run.input, run.context); }
Task<json> rebalance(ToolRun& run) { return rebalance_portfolio_tool(run.input, run.context); }
Task<json> wallet_swap(ToolRun& run) { return open_wallet_swap_tool(run.input, run.context); }

constexpr bool kVenue = true;
constexpr bool kAlone = false;

// Each row of Kind::acts must point to a confirmation, since the consent gate dereferences it
// without a check.
const ToolRow kRows[] = {
    {"get_balances", &on_adapter, kVenue, Kind::reads, nullptr, "Checking balances…"},
    {"get_price", &on_adapter, kVenue, Kind::reads, nullptr, "Checking prices…"},
    {"get_multiple_prices", &on_adapter, kVenue, Kind::reads, nullptr, "Checking prices…"},
    {"get_orderbook", &on_adapter, kVenue, Kind::reads, nullptr, "Reading the order book…"},
    {"get_orders", &on_adapter, kVenue, Kind::reads, nullptr, "Looking up orders…"},
    {"place_order", &on_adapter, kVenue, Kind::acts, &kPlaceOrderConfirmation, "Placing order…"},
    {"place_order_sequence", &on_adapter, kVenue, Kind::acts, &kSequenceConfirmation, "Placing order…"},
    {"cancel_order", &on_adapter, kVenue, Kind::acts, &kCancelConfirmation, "Cancelling order…"},
    {"show_chart", &show_chart, kAlone, Kind::shows, nullptr, "Building chart…"},
    {"read_chart", &read_chart, kAlone, Kind::reads, nullptr, "Working…"},
    {"fetch_news", &news, kAlone, Kind::reads, nullptr, "Searching the news…"},
    {"save_event_rule", &rule_tool, kVenue, Kind::saves_rule, nullptr, "Saving event rule…"},
    {"save_event_rebalance_rule", &rule_tool, kVenue, Kind::saves_rule, nullptr, "Saving rebalance rule…"},
    {"save_pnl_rule", &rule_tool, kVenue, Kind::saves_rule, nullptr, "Working…"},
    {"save_spread_rule", &rule_tool, kVenue, Kind::saves_rule, nullptr, "Saving spread rule…"},
    {"save_schedule", &rule_tool, kVenue, Kind::saves_rule, nullptr, "Saving schedule…"},
    {"save_rule", &rule_tool, kVenue, Kind::saves_rule, nullptr, "Saving rule…"},
    {"save_indicator_rule", &rule_tool, kVenue, Kind::saves_rule, nullptr, "Saving indicator rule…"},
    {"arm_rule", &rule_tool, kAlone, Kind::acts, &kArmConfirmation, "Arming rule…"},
    {"list_rules", &rule_tool, kAlone, Kind::reads, nullptr, "Working…"},
    {"preview_rebalance", &preview, kAlone, Kind::reads, nullptr, "Computing rebalance plan…"},
    {"open_wallet_swap", &wallet_swap, kAlone, Kind::shows, nullptr, "Quoting the swap…"},
    {"rebalance_portfolio", &rebalance, kAlone, Kind::acts, &kRebalanceConfirmation, "Rebalancing portfolio…"},
};

}  // namespace

std::span<const ToolRow> tool_table() { return kRows; }

const ToolRow* find_tool(std::string_view name) {
  const auto it = std::find_if(std::begin(kRows), std::end(kRows), [&](const ToolRow& row) { return row.name == name; });
  return it == std::end(kRows) ? nullptr : &*it;
}

bool reads_only(std::string_view name) {
  const ToolRow* row = find_tool(name);
  // An unknown name counts as not reading, so a read-only turn refuses it before the dispatcher
  // could call it unknown.
  return row != nullptr && row->kind == Kind::reads;
}

namespace rules {

bool handles(std::string_view name) {
  const ToolRow* row = find_tool(name);
  // Comparing handlers covers the saving tools, arm_rule and list_rules without a second list of
  // names. A rule tool given a handler of its own would drop out here.
  return row != nullptr && row->run == &rule_tool;
}

}  // namespace rules

}  // namespace zavro::ai::tools
