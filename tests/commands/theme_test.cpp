/*
 * Checks theme reading and writing through the command calls: a read turns a missing or unknown
 * stored value into "system", while a write refuses an unknown mode with an error.
 */
#include <gtest/gtest.h>

#include "commands/command_call.hpp"
#include "fakes/test_app.hpp"

namespace zavro::commands::theme {
namespace {

using nlohmann::json;
using test::call;

TEST(Theme, StoredModesAndEverythingElse) {
  // Matching is exact in case and type, so "Dark" and the number 1 both read as "system"; nullopt
  // leaves the setting unset.
  const std::vector<std::pair<std::optional<json>, std::string>> cases = {
      {std::nullopt, "system"}, {json("dark"), "dark"},     {json("light"), "light"},
      {json("system"), "system"}, {json("Dark"), "system"}, {json(1), "system"},
  };
  for (const auto& [stored, shown] : cases) {
    test::TestApp t;
    // Written straight to the settings, because set_theme refuses a value such as "Dark".
    if (stored) t.app.settings().set("theme", *stored);
    EXPECT_EQ(call(t.app, "get_theme").value, shown);
  }
}

TEST(Theme, SetStoresOnlyTheThreeModes) {
  test::TestApp t;
  EXPECT_TRUE(call(t.app, "set_theme", {{"mode", "light"}}).ok);
  EXPECT_EQ(t.restarted().settings().get("theme"), json("light"));
  auto refused = call(t.app, "set_theme", {{"mode", "Dark"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "invalid theme mode: Dark");
  // Had the refused "Dark" been stored, this would read "system".
  EXPECT_EQ(call(t.app, "get_theme").value, "light");
}

}  // namespace
}  // namespace zavro::commands::theme
