#pragma once
// The rule tools of the catalogue: saving price, indicator, schedule,
// spread, profit-and-loss and event rules, arming a rule after the user's
// confirmation, and listing the rules. Their catalogue entries are in
// tools_catalogue_rules.cpp, their rows in the tool table.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/tools.hpp"
#include "platform/runtime.hpp"

namespace zavro::ai::tools::rules {

std::vector<ToolDef> defs();   // catalogue entries 12 to 20, in catalogue order
bool handles(std::string_view name);   // true for those nine names

// What a rule tool does with its call, given the venue text a rule stores
// (resolve_platform_str of the call).
using Body = nlohmann::json (*)(const nlohmann::json& input, const std::optional<std::string>& venue,
                                const ToolContext& context, platform::runtime::Clock& clock);
// Runs `body` off the shared workers, as it reads and fsyncs the rules file.
Task<nlohmann::json> on_rules_file(nlohmann::json input, const ToolContext& context, Body body);
// save_rule: the call's own venue adapter gives the rule its baseline quote.
Task<nlohmann::json> save_with_quote(nlohmann::json input, const ToolContext& context);
// arm_rule: arms the rule only as it was shown (`confirmed`: the key the
// user's YES agreed to), off the shared workers.
Task<nlohmann::json> arm_as_confirmed(nlohmann::json input, const ToolContext& context,
                                      std::optional<nlohmann::json> confirmed);

}  // namespace zavro::ai::tools::rules
