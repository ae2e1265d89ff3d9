#pragma once
// The rule tools of the catalogue: saving price, indicator, schedule,
// spread, profit-and-loss and event rules, arming a rule after the user's
// confirmation, and listing the rules.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/tools.hpp"

namespace zavro::ai::tools::rules {

std::vector<ToolDef> defs();   // catalogue entries 12 to 20, in catalogue order
bool handles(std::string_view name);   // true for those nine names (their rows in the tool table)
// `confirmed`: the key the user's YES agreed to (arm_rule arms the rule only
// as it was shown).
Task<nlohmann::json> execute(std::string name, nlohmann::json input, const ToolContext& context,
                             std::optional<nlohmann::json> confirmed = std::nullopt);

}  // namespace zavro::ai::tools::rules
