/*
 * Checks that setup() opens the rules store in the app's own data folder, and that a folder it
 * cannot create makes it throw StoreError.
 */
#include <gtest/gtest.h>

#include "fakes/test_app.hpp"
#include "lib/setup.hpp"
#include "platform/fs.hpp"
#include "watcher/store.hpp"

namespace zavro::lib {
namespace {

TEST(SetupRuleStore, OpensRulesJsonInTheDataFolder) {
  test::TestApp t;
  testing::internal::CaptureStderr();
  setup(t.app);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(watcher::store::path(), t.dir / "rules.json");
  watcher::store::reset_for_tests();
}

TEST(SetupRuleStore, AFolderThatCannotBeMadeEndsStartUp) {
  test::TestApp t;
  // A plain file sits where a parent folder is needed, so "data" below it cannot be created.
  platform::fs::write_file_atomic(t.dir / "file", "x");
  platform::AppHandle app(t.events, platform::SettingsStore::open_unshared(t.dir / "s.json"), t.dir / "file" / "data");
  testing::internal::CaptureStderr();
  EXPECT_THROW(setup(app), watcher::store::StoreError);
  testing::internal::GetCapturedStderr();
  watcher::store::reset_for_tests();
}

}  // namespace
}  // namespace zavro::lib
