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
// is raised).
Task<nlohmann::json> venue_tool(std::string_view name, const nlohmann::json& input, broker::BrokerAdapter& adapter,
                                bool& reached);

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

// "fetch_news": the lookup's three texts, or an error object.
Task<nlohmann::json> fetch_news_tool(const nlohmann::json& input, const ToolContext& context);

}  // namespace zavro::ai::tools
