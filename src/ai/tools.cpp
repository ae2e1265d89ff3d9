// The dispatcher of tool calls. Tools join the catalogue and the dispatch
// below as they are built; until then every name is answered as unknown, so
// the provider loops already run real tool rounds.
#include "ai/tools.hpp"

#include <fmt/format.h>

#include "commands/pause.hpp"

namespace zavro::ai::tools {

std::vector<ToolDef> tool_defs() { return {}; }

Task<nlohmann::json> execute_tool(std::string name, nlohmann::json input, const ToolContext& context) {
  (void)input;
  (void)context;
  co_return error_object(fmt::format("unknown tool: {}", name));
}

nlohmann::json error_object(std::string_view message) {
  nlohmann::json error = nlohmann::json::object();
  error["error"] = std::string(message);
  return error;
}

bool is_error(const nlohmann::json& result) { return result.is_object() && result.contains("error"); }

std::optional<nlohmann::json> paused_order_refusal() {
  if (!commands::pause::PAUSED.load(std::memory_order_acquire)) return std::nullopt;
  return error_object("Trading is paused. Resume to place orders.");
}

}  // namespace zavro::ai::tools
