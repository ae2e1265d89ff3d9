#pragma once
// The one table of the assistant's tools: for each name the handler that
// runs it, whether the call's venue adapter is built first, what kind of
// tool it is (reading, saving a rule, showing, or acting on the user's
// behalf), how an acting call's confirmation key and card are made, and the
// status text shown while it runs. The dispatcher, the consent gate, the
// read-only turns, the notifications and the provider clients' progress
// labels all read it; the catalogue's texts each have exactly one row.

#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "broker/mod.hpp"
#include "helix/platform.hpp"
#include "platform/runtime.hpp"

namespace zavro::ai::tools {

using platform::runtime::Task;

// One call on its way through the dispatcher.
struct ToolRun {
  std::string_view name;
  const nlohmann::json& input;
  const ToolContext& context;
  broker::AdapterPtr adapter{};  // tools run on a venue only
  std::optional<helix::platform::PlatformId> venue{};  // the adapter's venue
  bool reached = true;           // past the tool's own argument checks (a notification is raised)
  // For an acting tool: the key the user's YES agreed to, so that the tool
  // acts on exactly that and nothing changed since.
  const nlohmann::json* confirmed = nullptr;
};
using Handler = Task<nlohmann::json> (*)(ToolRun& run);

enum class Kind : std::uint8_t {
  reads,       // all an unattended turn is offered
  saves_rule,  // stores a rule; an order-placing one is staged for arming
  shows,       // changes what the user sees (a chart, the swap window), never money
  acts,        // moves money or arms a rule: runs only for what the user confirmed
};

// How an acting call is confirmed. `key` reads the call with the same reader
// the tool uses and answers what would reach the venue, the rule store or
// the rebalancer; nothing when the tool would refuse the call by itself
// before anything moves. `card` is what the user is shown before YES.
// `at_market` marks a proposal that trades at the market price.
struct Confirmation {
  Task<std::optional<nlohmann::json>> (*key)(const nlohmann::json& input, const ToolContext& context);
  Task<nlohmann::json> (*card)(const nlohmann::json& input, const ToolContext& context);
  bool (*at_market)(const nlohmann::json& input);
};

struct ToolRow {
  std::string_view name;
  Handler run;
  bool on_venue;  // the call's venue adapter is built first; without one the call fails
  Kind kind;
  const Confirmation* confirmation;  // acting tools only
  std::string_view status;           // the progress label while it runs
};

// Every row, in catalogue order.
std::span<const ToolRow> tool_table();
// The row of `name`, or null for a name that is no tool.
const ToolRow* find_tool(std::string_view name);

}  // namespace zavro::ai::tools
