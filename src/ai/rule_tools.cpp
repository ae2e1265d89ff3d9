// Until the rule tools are built the catalogue has none of them and the
// dispatcher hands them nothing.
#include "ai/rule_tools.hpp"

#include <fmt/format.h>

namespace zavro::ai::tools::rules {

std::vector<ToolDef> defs() { return {}; }

bool handles(std::string_view name) {
  (void)name;
  return false;
}

Task<nlohmann::json> execute(std::string name, nlohmann::json input, const ToolContext& context) {
  (void)input;
  (void)context;
  co_return error_object(fmt::format("unknown tool: {}", name));
}

}  // namespace zavro::ai::tools::rules
