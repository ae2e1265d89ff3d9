#pragma once
// The tools the dispatcher hands out, each answering its result or an error
// object. Inside the assistant only: the dispatcher and the tests call them.

#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "ai/consent.hpp"
#include "ai/tool_table.hpp"
#include "broker/mod.hpp"
#include "helix/platform.hpp"
#include "platform/runtime.hpp"

namespace zavro::ai::tools {

using platform::runtime::Task;

// The call's adapter and the venue it trades on: the cap reads the pair's
// quote currency through the venue (a Hyperliquid "BTC" is priced in dollars).
struct VenueRef {
  broker::BrokerAdapter& adapter;
  std::optional<helix::platform::PlatformId> id;
};

// The eight tools that read or trade on the call's adapter, one per row.
// `reached` is set once the tool got past its own argument checks (the
// point after which a notification is raised). Orders meet the user's Max
// order size and dry run as the manual order does; the settings are read
// through the context's app.
namespace venue_calls {
using Call = Task<nlohmann::json> (*)(const nlohmann::json& input, VenueRef venue, bool& reached,
                                      const ToolContext& context);
Task<nlohmann::json> balances(const nlohmann::json& input, VenueRef venue, bool& reached, const ToolContext& context);
Task<nlohmann::json> price(const nlohmann::json& input, VenueRef venue, bool& reached, const ToolContext& context);
Task<nlohmann::json> prices(const nlohmann::json& input, VenueRef venue, bool& reached, const ToolContext& context);
Task<nlohmann::json> orderbook(const nlohmann::json& input, VenueRef venue, bool& reached, const ToolContext& context);
Task<nlohmann::json> orders(const nlohmann::json& input, VenueRef venue, bool& reached, const ToolContext& context);
Task<nlohmann::json> place(const nlohmann::json& input, VenueRef venue, bool& reached, const ToolContext& context);
Task<nlohmann::json> sequence(const nlohmann::json& input, VenueRef venue, bool& reached, const ToolContext& context);
Task<nlohmann::json> cancel(const nlohmann::json& input, VenueRef venue, bool& reached, const ToolContext& context);
}  // namespace venue_calls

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

// How the five acting tools are confirmed (see tool_table.hpp).
// (open_wallet_swap only opens the swap dialog, and the wallet asks the
// user again.)
extern const Confirmation kPlaceOrderConfirmation;
extern const Confirmation kSequenceConfirmation;
extern const Confirmation kCancelConfirmation;
extern const Confirmation kArmConfirmation;
extern const Confirmation kRebalanceConfirmation;
// The proposal of an acting call whose key is `key`.
Task<consent::Proposal> proposal_of(const ToolRow& row, const nlohmann::json& input, nlohmann::json key,
                                    const ToolContext& context);
// The proposals a finished call sets out for the reply: its row's
// follow-up, when it has one and the call answered without an error.
Task<void> propose_from_result(const ToolRow& row, const nlohmann::json& input, const nlohmann::json& result,
                               const ToolContext& context);
// The follow-ups of the rows: a rule a saving tool staged, to arm; a
// previewed rebalance, to start; a limit order shown on the chart, to place.
Task<void> propose_arming(const nlohmann::json& input, const nlohmann::json& result, const ToolContext& context);
Task<void> propose_rebalance(const nlohmann::json& input, const nlohmann::json& result, const ToolContext& context);
Task<void> propose_drawn_order(const nlohmann::json& input, const nlohmann::json& result, const ToolContext& context);
// The error text an acting call gets when the user has not confirmed it.
std::string unconfirmed_message(std::string_view name);
// The error text of a confirmed market order whose time ran out.
std::string expired_message(std::string_view name);

// "fetch_news": the lookup's three texts, or an error object.
Task<nlohmann::json> fetch_news_tool(const nlohmann::json& input, const ToolContext& context);

}  // namespace zavro::ai::tools
