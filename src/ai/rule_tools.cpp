// How the rule tools run: on the rules file off the shared workers, and
// save_rule with the quote of its venue.
#include "ai/rule_tools.hpp"

#include "ai/rule_tools_ops.hpp"
#include "ai/tool_support.hpp"

namespace zavro::ai::tools::rules {

using nlohmann::json;

Task<json> on_rules_file(json input, const ToolContext& context, Body body) {
  auto venue = resolve_platform_str(input, context);
  platform::runtime::Clock& clock = platform::runtime::system_clock();
  auto run = [&]() -> json { return body(input, venue, context, clock); };
  co_return co_await platform::runtime::run_blocking(std::move(run));
}

Task<json> save_with_quote(json input, const ToolContext& context) {
  auto venue = resolve_platform_str(input, context);
  // The dispatcher runs a saving tool only once the call's venue adapter
  // could be built; save_rule asks its own for the baseline quote.
  auto venue_adapter = co_await build_adapter(context, input);
  if (!venue_adapter) co_return error_object(venue_adapter.message);
  co_return co_await save_rule(std::move(input), *venue_adapter.adapter, std::move(venue),
                               platform::runtime::system_clock());
}

Task<json> arm_as_confirmed(json input, const ToolContext& context, std::optional<json> confirmed) {
  auto run = [&]() -> json { return arm_rule_tool(input, context, confirmed); };
  co_return co_await platform::runtime::run_blocking(std::move(run));
}

}  // namespace zavro::ai::tools::rules
