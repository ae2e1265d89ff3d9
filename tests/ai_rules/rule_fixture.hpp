#pragma once
// Records are built with only the members a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// The rule tools' application: the tools' fixture with the rules file open
// in the test's folder and an OKX venue enabled, so every saving tool passes
// the dispatcher's venue check.

#include <string>
#include <vector>

#include "ai_tools/tool_fixture.hpp"
#include "portfolio/store.hpp"
#include "portfolio/types.hpp"
#include "watcher/store.hpp"
#include "watcher/types.hpp"

namespace zavro::test {

class RuleToolTest : public ToolTest {
 protected:
  std::shared_ptr<fakes::FakeVenue> okx = connect(PlatformId::Okx);

  RuleToolTest() {
    watcher::store::init(t.app);
    enabled = {"okx"};
  }
  ~RuleToolTest() override { watcher::store::reset_for_tests(); }

  std::vector<watcher::types::Rule> rules() const { return watcher::store::load(); }
  watcher::types::Rule stored(const std::string& id) const {
    for (auto& r : watcher::store::load())
      if (r.id == id) return r;
    ADD_FAILURE() << "no stored rule " << id;
    return {};
  }
  // The stored rule as the rules file writes it.
  nlohmann::json stored_json(const std::string& id) const {
    return watcher::types::write_value(stored(id));
  }

  void save_template(std::string id, std::string name) {
    portfolio::types::AllocationTemplate tmpl;
    tmpl.id = std::move(id);
    tmpl.name = std::move(name);
    tmpl.assets.push_back({"USDC", 100, "stablecoin"});
    auto list = portfolio::store::load_templates(t.app);
    list.push_back(std::move(tmpl));
    portfolio::store::save_templates(t.app, list);
  }
};

}  // namespace zavro::test
