// The rules the interface's rule editor builds, one for every rule kind and
// every action kind (the fixture is written by the interface's own unit
// test from its editing operations): each is saved with "update_rule" and
// listed with "list_rules", and must come back as it was sent, so that the
// editor opens it unchanged. A null the interface sends for an optional part
// reads as absent and is left out, except in the swap, whose token and
// venue fields are written as null.

#include <fstream>

#include "commands/command_call.hpp"
#include "commands/rules.hpp"
#include "loop_fixture.hpp"

namespace zavro::commands::rules {
namespace editor_round_trip {

using test::LoopTest;
using test::PlatformId;

nlohmann::json without_nulls(const nlohmann::json& value, bool in_swap = false) {
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& v : value) out.push_back(without_nulls(v));
    return out;
  }
  if (!value.is_object()) return value;
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, v] : value.items()) {
    if (v.is_null() && !in_swap) continue;
    out[key] = without_nulls(v, key == "wallet_swap");
  }
  return out;
}

nlohmann::json editor_rules() {
  std::ifstream in(std::string(HELIX_SOURCE_DIR) + "/tests/watcher/fixtures/editor_rules.json");
  EXPECT_TRUE(in) << "tests/watcher/fixtures/editor_rules.json";
  return nlohmann::json::parse(in);
}

class EditorRules : public LoopTest {
 protected:
  // The venue the core asks for a baseline; none of the fixture's percent
  // rules lacks one, so it is never called.
  std::shared_ptr<fakes::FakeVenue> okx = connect(PlatformId::Okx);

  EditorRules() { platform::runtime::start(); }
};

TEST_F(EditorRules, EverySavedRuleListsBackAsItWasSent) {
  const nlohmann::json rules = editor_rules();
  ASSERT_GE(rules.size(), 17u);
  for (const auto& rule : rules) {
    auto saved = test::call(t.app, "update_rule", {{"rule", rule}});
    ASSERT_TRUE(saved.ok) << rule["id"] << ": " << saved.value;
  }
  auto listed = test::call(t.app, "list_rules", nlohmann::json::object());
  ASSERT_TRUE(listed.ok) << listed.value;
  ASSERT_EQ(listed.value.size(), rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    EXPECT_EQ(nlohmann::json::parse(listed.value[i].dump()), without_nulls(rules[i])) << rules[i]["id"];
  }
  EXPECT_EQ(okx->total_calls(), 0);
}

}  // namespace editor_round_trip
}  // namespace zavro::commands::rules
