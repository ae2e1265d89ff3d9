#include "ai/tool_table.hpp"

#include <algorithm>
#include <stdexcept>

#include "ai/rule_tools.hpp"
#include "ai/rule_tools_ops.hpp"
#include "ai/tool_kinds.hpp"
#include "ai/tool_support.hpp"
#include "ai/tools.hpp"

namespace zavro::ai::tools {

using nlohmann::json;

namespace {

// The handlers. Each hands the call on at once; the dispatcher awaits it
// while `run` lives.
template <venue_calls::Call call>
Task<json> on_adapter(ToolRun& run) {
  run.reached = false;
  return call(run.input, VenueRef{*run.adapter, run.venue}, run.reached, run.context);
}

// The rule tools build their own adapter where they use one.
template <rules::Body body>
Task<json> on_rules_file(ToolRun& run) {
  run.adapter.reset();
  return rules::on_rules_file(run.input, run.context, body);
}
Task<json> rule_arm(ToolRun& run) {
  run.adapter.reset();
  std::optional<json> confirmed;
  if (run.confirmed != nullptr) confirmed = *run.confirmed;
  return rules::arm_as_confirmed(run.input, run.context, std::move(confirmed));
}
Task<json> rule_with_quote(ToolRun& run) {
  run.adapter.reset();
  return rules::save_with_quote(run.input, run.context);
}

using RuleVenue = std::optional<std::string>;
using platform::runtime::Clock;
json rules_event_rule(const json& in, const RuleVenue& venue, const ToolContext&, Clock& clock) {
  return save_event_rule(in, venue, clock);
}
json rules_event_rebalance_rule(const json& in, const RuleVenue&, const ToolContext& context, Clock& clock) {
  return save_event_rebalance_rule(in, context, clock);
}
json rules_pnl_rule(const json& in, const RuleVenue&, const ToolContext&, Clock& clock) { return save_pnl_rule(in, clock); }
json rules_spread_rule(const json& in, const RuleVenue& venue, const ToolContext&, Clock& clock) {
  return save_spread_rule(in, venue, clock);
}
json rules_schedule(const json& in, const RuleVenue& venue, const ToolContext&, Clock& clock) {
  return save_schedule(in, venue, clock);
}
json rules_indicator_rule(const json& in, const RuleVenue& venue, const ToolContext&, Clock& clock) {
  return save_indicator_rule(in, venue, clock);
}
json rules_list(const json&, const RuleVenue&, const ToolContext&, Clock&) { return list_rules_tool(); }

Task<json> news(ToolRun& run) { return fetch_news_tool(run.input, run.context); }
Task<json> show_chart(ToolRun& run) { co_return show_chart_tool(run.input, run.context); }
Task<json> read_chart(ToolRun& run) { co_return read_chart_tool(run.input, run.context); }
Task<json> preview(ToolRun& run) { return preview_rebalance_tool(run.input, run.context); }
Task<json> rebalance(ToolRun& run) { return rebalance_portfolio_tool(run.input, run.context); }
Task<json> wallet_swap(ToolRun& run) { return open_wallet_swap_tool(run.input, run.context); }

constexpr bool kVenue = true;
constexpr bool kAlone = false;
constexpr Notice kSilent = nullptr;
constexpr FollowUp kNoFollowUp = nullptr;

const ToolRow kRows[] = {
    {"get_balances", &on_adapter<&venue_calls::balances>, kVenue, Kind::reads, nullptr, "Checking balances…", kSilent, kNoFollowUp},
    {"get_price", &on_adapter<&venue_calls::price>, kVenue, Kind::reads, nullptr, "Checking prices…", kSilent, kNoFollowUp},
    {"get_multiple_prices", &on_adapter<&venue_calls::prices>, kVenue, Kind::reads, nullptr, "Checking prices…", kSilent, kNoFollowUp},
    {"get_orderbook", &on_adapter<&venue_calls::orderbook>, kVenue, Kind::reads, nullptr, "Reading the order book…", kSilent, kNoFollowUp},
    {"get_orders", &on_adapter<&venue_calls::orders>, kVenue, Kind::reads, nullptr, "Looking up orders…", kSilent, kNoFollowUp},
    {"place_order", &on_adapter<&venue_calls::place>, kVenue, Kind::acts, &kPlaceOrderConfirmation, "Placing order…", &order_notice, kNoFollowUp},
    {"place_order_sequence", &on_adapter<&venue_calls::sequence>, kVenue, Kind::acts, &kSequenceConfirmation, "Placing order…", &sequence_notice, kNoFollowUp},
    {"cancel_order", &on_adapter<&venue_calls::cancel>, kVenue, Kind::acts, &kCancelConfirmation, "Cancelling order…", &cancel_notice, kNoFollowUp},
    {"show_chart", &show_chart, kAlone, Kind::shows, nullptr, "Building chart…", kSilent, &propose_drawn_order},
    {"read_chart", &read_chart, kAlone, Kind::reads, nullptr, "Working…", kSilent, kNoFollowUp},
    {"fetch_news", &news, kAlone, Kind::reads, nullptr, "Searching the news…", kSilent, kNoFollowUp},
    {"save_event_rule", &on_rules_file<&rules_event_rule>, kVenue, Kind::saves_rule, nullptr, "Saving event rule…", &rule_saved_notice, &propose_arming},
    {"save_event_rebalance_rule", &on_rules_file<&rules_event_rebalance_rule>, kVenue, Kind::saves_rule, nullptr, "Saving rebalance rule…", &rule_saved_notice, &propose_arming},
    {"save_pnl_rule", &on_rules_file<&rules_pnl_rule>, kVenue, Kind::saves_rule, nullptr, "Working…", &rule_saved_notice, &propose_arming},
    {"save_spread_rule", &on_rules_file<&rules_spread_rule>, kVenue, Kind::saves_rule, nullptr, "Saving spread rule…", &rule_saved_notice, &propose_arming},
    {"save_schedule", &on_rules_file<&rules_schedule>, kVenue, Kind::saves_rule, nullptr, "Saving schedule…", &rule_saved_notice, &propose_arming},
    {"save_rule", &rule_with_quote, kVenue, Kind::saves_rule, nullptr, "Saving rule…", &rule_saved_notice, &propose_arming},
    {"save_indicator_rule", &on_rules_file<&rules_indicator_rule>, kVenue, Kind::saves_rule, nullptr, "Saving indicator rule…", &rule_saved_notice, &propose_arming},
    {"arm_rule", &rule_arm, kAlone, Kind::acts, &kArmConfirmation, "Arming rule…", kSilent, kNoFollowUp},
    {"list_rules", &on_rules_file<&rules_list>, kAlone, Kind::reads, nullptr, "Working…", kSilent, kNoFollowUp},
    {"preview_rebalance", &preview, kAlone, Kind::reads, nullptr, "Computing rebalance plan…", kSilent, &propose_rebalance},
    {"open_wallet_swap", &wallet_swap, kAlone, Kind::shows, nullptr, "Quoting the swap…", kSilent, kNoFollowUp},
    {"rebalance_portfolio", &rebalance, kAlone, Kind::acts, &kRebalanceConfirmation, "Rebalancing portfolio…", kSilent, kNoFollowUp},
};

}  // namespace

std::span<const ToolRow> tool_table() { return kRows; }

const ToolRow* find_tool(std::string_view name) {
  const auto it = std::find_if(std::begin(kRows), std::end(kRows), [&](const ToolRow& row) { return row.name == name; });
  return it == std::end(kRows) ? nullptr : &*it;
}

const ToolRow& acting_row(const Confirmation& confirmation) {
  const auto it = std::find_if(std::begin(kRows), std::end(kRows),
                               [&](const ToolRow& row) { return row.confirmation == &confirmation; });
  if (it == std::end(kRows)) throw std::logic_error("no acting tool is confirmed that way");
  return *it;
}

bool reads_only(std::string_view name) {
  const ToolRow* row = find_tool(name);
  return row != nullptr && row->kind == Kind::reads;
}

}  // namespace zavro::ai::tools
