#pragma once
// The tool catalogue the model is offered and the one entry that runs a
// tool call. A tool never fails towards the provider loop: every problem
// comes back as an error object {"error": message}.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "platform/runtime.hpp"

namespace zavro::ai::tools {

using platform::runtime::Task;

// One tool of the catalogue; the schema is sent unchanged as a copy.
struct ToolDef {
  std::string_view name;
  std::string_view description;
  nlohmann::json input_schema;
};

// A new list of the catalogue, in catalogue order; the same on every call.
std::vector<ToolDef> tool_defs();

// Runs the tool `name` with the model's `input` and answers its result or
// an error object; never throws. A name that is no tool answers
// {"error": "unknown tool: {name}"}. The context must outlive the await
// (the provider loop owns it for the whole turn).
Task<nlohmann::json> execute_tool(std::string name, nlohmann::json input, const ToolContext& context);

// True for the tools that only read (prices, books, balances, orders,
// charts, news, rules, a rebalance preview): all an unattended turn gets.
bool reads_only(std::string_view name);

// {"error": message}.
nlohmann::json error_object(std::string_view message);
// True when the result is an object with an "error" member.
bool is_error(const nlohmann::json& result);

// Orders the assistant's tools send check the pause switch again at the
// moment of sending, since pausing is the user's kill switch and a turn may
// run for minutes: the manual order's own refusal as an error object while
// paused, nothing otherwise.
std::optional<nlohmann::json> paused_order_refusal();

}  // namespace zavro::ai::tools
