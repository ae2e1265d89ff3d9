/*
 * Runs the pause commands against a test app and checks the PAUSED flag, the announced events and
 * the saved setting against each other. A change passes through set_pause_state into all three,
 * while a restart is played by setting the flag by hand and calling restore_pause_state. The flag
 * is process-wide, so the fixture clears it around each test.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/command_call.hpp"
#include "commands/pause.hpp"
#include "fakes/test_app.hpp"

namespace zavro::commands::pause {
namespace {

using nlohmann::json;
using test::call;

class Pause : public testing::Test {
 protected:
  void SetUp() override { PAUSED.store(false); }
  void TearDown() override { PAUSED.store(false); }
  // Keeps the order of the events, so a test can compare the whole sequence of changes.
  std::vector<json> announced() const {
    std::vector<json> out;
    for (const auto& e : t.events->named("pause-state-changed")) out.push_back(e.payload);
    return out;
  }
  test::TestApp t;
};

TEST_F(Pause, EachChangeIsPersistedAndAnnouncedInOrder) {
  EXPECT_TRUE(call(t.app, "set_pause_state", {{"paused", true}}).ok);
  EXPECT_TRUE(call(t.app, "get_pause_state").value.get<bool>());
  EXPECT_TRUE(call(t.app, "set_pause_state", {{"paused", false}}).ok);
  EXPECT_FALSE(call(t.app, "get_pause_state").value.get<bool>());
  EXPECT_EQ(announced(), (std::vector<json>{true, false}));
  // Read through a restarted app, so the value must come from what was saved.
  EXPECT_EQ(t.restarted().settings().get("paused"), json(false));
}

TEST_F(Pause, AFailedSaveStillPausesAndAnnouncesTheStateInForce) {
  // A folder where the file should be makes the save fail.
  std::filesystem::create_directory(t.settings_file());
  auto reply = call(t.app, "set_pause_state", {{"paused", true}});
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.value.is_string());
  EXPECT_FALSE(reply.value.get<std::string>().empty());
  // The error concerns only the save; the pause itself is already in force.
  EXPECT_TRUE(get_pause_state());
  EXPECT_EQ(announced(), std::vector<json>{true});
}

TEST_F(Pause, RestoreTakesOnlyAStoredBool) {
  struct Case {
    std::optional<json> stored;
    bool before;
    bool after;
  };
  // Where nothing may change, `before` equals `after`: the text "true" and the number 1 do not
  // pause, and null or an absent value does not resume.
  const std::vector<Case> cases = {
      {json(true), false, true},    {json(false), true, false}, {json("true"), false, false},
      {json(1), false, false},      {json(nullptr), true, true}, {std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    test::TestApp app;
    if (c.stored) app.app.settings().set("paused", *c.stored);
    PAUSED.store(c.before);
    restore_pause_state(app.app);
    EXPECT_EQ(get_pause_state(), c.after) << (c.stored ? c.stored->dump() : "absent");
  }
}

TEST_F(Pause, AfterARestartTheLastSavedStateApplies) {
  ASSERT_TRUE(call(t.app, "set_pause_state", {{"paused", true}}).ok);
  // Stands for the new process, so the true below can only come from the saved setting.
  PAUSED.store(false);
  restore_pause_state(t.restarted());
  EXPECT_TRUE(get_pause_state());
}

}  // namespace
}  // namespace zavro::commands::pause
