#pragma once
// The tools the dispatcher hands out, each answering its result or an error
// object. Inside the assistant only: the dispatcher and the tests call them.

#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "broker/mod.hpp"
#include "platform/runtime.hpp"

namespace zavro::ai::tools {

using platform::runtime::Task;

// True for the eight tools that read or trade on one venue adapter.
bool is_venue_tool(std::string_view name);
// One of those eight on the call's adapter. `reached` is set once the tool
// got past its own argument checks (the point after which a notification
// is raised). Orders meet the user's Max order size and dry run as the
// manual order does; the settings are read through the context's app.
Task<nlohmann::json> venue_tool(std::string_view name, const nlohmann::json& input, broker::BrokerAdapter& adapter,
                                bool& reached, const ToolContext& context);

// The chart under the reply, stored in the turn's chart slot.
nlohmann::json show_chart_tool(const nlohmann::json& input, const ToolContext& context);
// The chart the user looks at: the published snapshot, else the saved
// drawings of the pair.
nlohmann::json read_chart_tool(const nlohmann::json& input, const ToolContext& context);

Task<nlohmann::json> preview_rebalance_tool(const nlohmann::json& input, const ToolContext& context);
Task<nlohmann::json> rebalance_portfolio_tool(const nlohmann::json& input, const ToolContext& context);

// "open_wallet_swap": the checks of the model's arguments, then the swap
// module's own quote and "wallet-swap-open"; its refusals become error
// objects.
Task<nlohmann::json> open_wallet_swap_tool(const nlohmann::json& input, const ToolContext& context);

// True for the tools that act on the user's behalf and so run only for
// what the user confirmed: place_order, place_order_sequence,
// cancel_order, arm_rule and rebalance_portfolio. (open_wallet_swap only
// opens the swap dialog, and the wallet asks the user again.)
bool acts(std::string_view name);
// What an acting call would do, the key its proposal is pinned by.
Task<nlohmann::json> consent_key(std::string_view name, const nlohmann::json& input, const ToolContext& context);
// The proposals a finished call sets out for the reply: a staged rule for
// arm_rule, a previewed rebalance, a limit order shown on the chart.
Task<void> propose_from_result(std::string_view name, const nlohmann::json& input, const nlohmann::json& result,
                               const ToolContext& context);
// The error text an acting call gets when the user has not confirmed it.
std::string unconfirmed_message(std::string_view name);

// "fetch_news": the lookup's three texts, or an error object.
Task<nlohmann::json> fetch_news_tool(const nlohmann::json& input, const ToolContext& context);

}  // namespace zavro::ai::tools
