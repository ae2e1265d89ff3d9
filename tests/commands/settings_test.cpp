/*
 * Runs the two settings commands against real stores on disk to pin down where they differ. A save
 * answers with the record it was sent, while the store merges and corrects values, so the first
 * test saves, reopens the app and then compares the store and the get reply. The others make the
 * save or the file fail and check both the reply and what is left on disk.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/command_call.hpp"
#include "fakes/test_app.hpp"
#include "platform/fs.hpp"
#include "watcher/settings.hpp"

namespace zavro::commands::settings {
namespace {

using nlohmann::json;
using test::call;

TEST(SettingsCommands, SaveAnswersTheRecordAsReceived) {
  test::TestApp t;
  t.app.settings().set("paused", true);
  // Kraken is stored first so that the merge shows: the record sends an order of bitget alone, yet
  // the stored order ends as kraken, then okx, the venue the record enables.
  t.app.settings().set("exchanges_order", json::array({"kraken"}));
  auto reply = call(t.app, "save_settings",
                    {{"settings",
                      {{"gemini_thinking_budget", 30000},
                       {"analysis_depth", "medium"},
                       {"exchanges_enabled", {{"okx", true}}},
                       {"exchanges_order", json::array({"bitget"})},
                       {"extra", 1}}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value["gemini_thinking_budget"], 30000);
  EXPECT_EQ(reply.value["analysis_depth"], "medium");
  EXPECT_EQ(reply.value["exchanges_order"], json::array({"bitget"}));
  EXPECT_EQ(reply.value["trusted_sources"], json::array());
  EXPECT_EQ(reply.value.size(), 21u);

  const auto stored = t.restarted();
  EXPECT_EQ(stored.settings().get("paused"), json(true));
  // The reply echoed 30000, but the stored budget is 24576. In the same way "medium" is echoed and
  // later loads as "high".
  EXPECT_EQ(stored.settings().get("gemini_thinking_budget"), json(24576));
  EXPECT_EQ(stored.settings().get("exchanges_order"), json::array({"kraken", "okx"}));
  const auto loaded = call(stored, "get_settings").value;
  EXPECT_EQ(loaded["analysis_depth"], "high");
  EXPECT_EQ(loaded["trusted_sources"], json::array());
  EXPECT_EQ(loaded["paused"], true);
}

TEST(SettingsCommands, AMalformedRecordSavesNothing) {
  test::TestApp t;
  // One bad value per record: 65536 is one past the 16-bit range, -1 is negative, 1 is a number
  // where a bool belongs, and "x" is no object.
  for (const json& record : {json{{"mobile_port", 65536}}, json{{"poll_ms", -1}},
                             json{{"exchanges_enabled", {{"okx", 1}}}}, json("x")}) {
    auto reply = call(t.app, "save_settings", {{"settings", record}});
    EXPECT_FALSE(reply.ok) << record;
    EXPECT_EQ(reply.value.get<std::string>().rfind("invalid args `settings` for command `save_settings`: ", 0), 0u)
        << reply.value;
  }
  EXPECT_TRUE(t.app.settings().keys().empty());
  EXPECT_FALSE(std::filesystem::exists(t.settings_file()));
}

TEST(SettingsCommands, AFailedSaveAnswersTheStoreMessage) {
  test::TestApp t;
  // A directory at the file's path makes the write fail.
  std::filesystem::create_directory(t.settings_file());
  auto reply = call(t.app, "save_settings", {{"settings", {{"dry_run", false}}}});
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.value.is_string());
}

TEST(SettingsCommands, GetAnswersDefaultsForACorruptFile) {
  test::TempDir dir;
  platform::fs::write_file_atomic(dir / "settings.json", "[[[", 0600);
  platform::AppHandle app(std::make_shared<platform::RecordingEventSink>(),
                          platform::SettingsStore::open_unshared(dir / "settings.json"), dir.path());
  nlohmann::ordered_json defaults = watcher::settings::AppSettings{};
  EXPECT_EQ(call(app, "get_settings").value, defaults);
  // Reading must not repair or overwrite the corrupt file.
  EXPECT_EQ(platform::fs::read_file(dir / "settings.json"), "[[[");
}

}  // namespace
}  // namespace zavro::commands::settings
