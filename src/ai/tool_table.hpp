#pragma once
// The one table of the assistant's tools: for each name the handler that
// runs it, whether the call's venue adapter is built first, what kind of
// tool it is (reading, saving a rule, showing, or acting on the user's
// behalf), how an acting call's confirmation key and card are made, the
// status text shown while it runs, the notification a call raises and what
// a finished call sets out for the user to confirm. The dispatcher, the
// consent gate, the read-only turns, the notifications and the provider
// clients' progress labels all read it; the catalogue's texts each have
// exactly one row. Only the table and the catalogue name a tool: every
// other file asks a row.

#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "ai/consent.hpp"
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
// (The card's "tool" is the row's name, added when the proposal is made.)
// `at_market` marks a proposal that trades at the market price; `effect`
// is what the turn's own words call the user's YES to it.
struct Confirmation {
  Task<std::optional<nlohmann::json>> (*key)(const nlohmann::json& input, const ToolContext& context);
  Task<nlohmann::json> (*card)(const nlohmann::json& input, const ToolContext& context);
  bool (*at_market)(const nlohmann::json& input);
  consent::Effect effect;
};

struct Activity;
// The notification a call raises once past its own argument checks, from
// its input and its answer; nothing when it raises none.
using Notice = std::optional<Activity> (*)(const nlohmann::json& input, const nlohmann::json& result);
// What a finished call sets out for the user to confirm in the reply (a
// rule staged for arming, a previewed rebalance, a limit order drawn on the
// chart). Called only with an answer that is an object and no error.
using FollowUp = Task<void> (*)(const nlohmann::json& input, const nlohmann::json& result, const ToolContext& context);

struct ToolRow {
  std::string_view name;
  Handler run;
  bool on_venue;  // the call's venue adapter is built first; without one the call fails
  Kind kind;
  const Confirmation* confirmation;  // acting tools only
  std::string_view status;           // the progress label while it runs
  Notice notice;                     // null: the call raises no notification
  FollowUp follow_up;                // null: the call proposes nothing
};

// Every row, in catalogue order.
std::span<const ToolRow> tool_table();
// The row of `name`, or null for a name that is no tool.
const ToolRow* find_tool(std::string_view name);
// The row of the acting tool confirmed by `confirmation`.
const ToolRow& acting_row(const Confirmation& confirmation);

}  // namespace zavro::ai::tools
