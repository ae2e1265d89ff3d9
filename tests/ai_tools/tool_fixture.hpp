#pragma once
// A headless application for the assistant's tools: venues behind the
// registry (scriptable ones from the market tests, or real adapters against
// their loopback fakes), the turn's context, and a runner that calls
// execute_tool as a provider loop would.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ai/ai.hpp"
#include "ai/consent.hpp"
#include "ai/tool_kinds.hpp"
#include "ai/tool_table.hpp"
#include "ai/tools.hpp"
#include "commands/market_fixture.hpp"
#include "platform/block_on.hpp"

namespace zavro::test {

// A turn whose user confirmed exactly these calls (tool name, input), as
// YES under a reply that proposed them would.
inline std::shared_ptr<ai::consent::TurnConsent> confirming(
    const ai::ToolContext& c, const std::vector<std::pair<std::string, nlohmann::json>>& calls) {
  std::vector<ai::consent::Proposal> proposals;
  for (const auto& [name, input] : calls) {
    const ai::tools::ToolRow* row = ai::tools::find_tool(name);
    if (row == nullptr || row->kind != ai::tools::Kind::acts) continue;
    if (auto key = platform::runtime::block_on(row->confirmation->key(input, c)))
      proposals.push_back({name, {std::move(*key)}});
  }
  return std::make_shared<ai::consent::TurnConsent>(std::move(proposals));
}

class ToolTest : public MarketTest {
 protected:
  ai::ToolContext context() const {
    ai::ToolContext c{.app = t.app};
    c.enabled_platforms = enabled;
    c.focus_platform = focus;
    c.view_context = view;
    c.chart_slot = slot;
    c.consent = confirming(c, confirmed);
    return c;
  }

  // The call as the user confirmed it: what each tool does once allowed.
  nlohmann::json call(const std::string& name, nlohmann::json input) {
    ai::ToolContext c = context();
    c.consent = confirming(c, {{name, input}});
    return platform::runtime::block_on(ai::tools::execute_tool(name, std::move(input), c));
  }

  // The notifications raised so far as "title | body | type".
  std::vector<std::string> raised() const {
    std::vector<std::string> out;
    for (const auto& n : notifications())
      out.push_back(n.payload.value("title", "") + " | " + n.payload.value("body", "") + " | " +
                    n.payload.value("type", ""));
    return out;
  }

  std::vector<std::string> enabled;
  std::optional<std::string> focus;
  std::optional<ai::ViewContext> view;
  std::shared_ptr<ai::ChartSlot> slot = std::make_shared<ai::ChartSlot>();
  // The calls the turns of context() were confirmed for.
  std::vector<std::pair<std::string, nlohmann::json>> confirmed;
};

}  // namespace zavro::test
