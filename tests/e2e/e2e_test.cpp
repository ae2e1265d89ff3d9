// The real zavro-helix under Xvfb: a page script calls commands through the
// window's bridge and the test checks the answers the page saw, the event
// pushed to it and what reached settings.json.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "e2e/app_runner.hpp"

namespace zavro::e2e {
namespace {

// Starts the app once for the whole suite and lets each test examine a different part of that
// single recorded run. SetUpTestSuite makes a temporary root, runs the page script to its end and
// stores the result in run_; the tests only read it, through app() and answer(), so they do not
// depend on each other's order. The order that matters is inside the page script, since later
// answers reflect state set by earlier commands. A separate test makes its own run with an
// unusable data folder.
class AppWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/helix-e2e-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern must be a writable array, and root_ is
    // taken from it only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    run_ = new AppRun(run_app({.app = HELIX_APP_PATH,
                               .script = std::filesystem::path(HELIX_SOURCE_DIR) / "tests/e2e/page_script.js",
                               .root = root_}));
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  const AppRun& app() const { return *run_; }

  // A missing report is recorded as a non-fatal failure and null is still returned, so callers
  // check for null before reading fields.
  nlohmann::json answer(const std::string& step) const {
    auto r = app().step(step);
    EXPECT_FALSE(r.is_null()) << "no report for " << step << "\n" << app().stderr_text;
    return r;
  }

  static inline std::filesystem::path root_;
  static inline AppRun* run_ = nullptr;
};

TEST_F(AppWindow, RunsTheScriptToTheEndAndExitsCleanly) {
  EXPECT_EQ(app().exit_status, 0) << app().stderr_text;
  ASSERT_FALSE(app().reports.empty()) << app().stderr_text;
  EXPECT_EQ(app().reports.back(), (nlohmann::json{{"done", true}}));
  EXPECT_TRUE(app().step("error").is_null()) << app().step("error");
}

TEST_F(AppWindow, CommandsAnswerThePageThroughTheBridge) {
  struct Case {
    const char* step;
    bool ok;
    nlohmann::json value;
  };
  const Case cases[] = {
      {"unknown", false, "Command no_such_command not found"},
      {"set_theme", true, nullptr},
      {"get_theme", true, "light"},
      {"set_pause_state", true, nullptr},
      {"get_pause_state", true, true},
      {"version", true, "0.1.2"},
      {"not_allowed", false, "plugin:window|set_title not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    auto r = answer(c.step);
    if (r.is_null()) continue;
    // The fallback is the opposite of the expected flag, so a report without "ok" fails in either
    // case.
    EXPECT_EQ(r.value("ok", !c.ok), c.ok) << r;
    // Indexing a missing "value" yields null, so the two setters pass whether the page reported
    // null or left the field out.
    EXPECT_EQ(r["value"], c.value) << r;
  }
}

TEST_F(AppWindow, IllTypedArgumentsAreRejectedWithoutHarm) {
  auto r = answer("bad_args");
  if (r.is_null()) return;
  EXPECT_FALSE(r.value("ok", true)) << r;
  ASSERT_TRUE(r["value"].is_string()) << r;
  EXPECT_NE(r["value"].get<std::string>().find("set_pause_state"), std::string::npos) << r;
}

TEST_F(AppWindow, PushedEventReachesThePageListener) {
  auto r = answer("events");
  if (r.is_null()) return;
  // Comparing the whole array also pins the count: a second delivery of the event would fail, as
  // would none.
  const nlohmann::json expected = nlohmann::json::array(
      {{{"event", "pause-state-changed"}, {"payload", true}}});
  EXPECT_EQ(r["value"], expected);
}

TEST_F(AppWindow, MessageWithoutThePageTokenIsRefused) {
  EXPECT_NE(app().stderr_text.find("[shell] message from a foreign frame refused"), std::string::npos)
      << app().stderr_text;
  // The forged set_theme "dark" came before get_theme, which still saw "light".
  EXPECT_EQ(answer("get_theme")["value"], "light");
}

TEST_F(AppWindow, LeavingTheApplicationsOriginIsRefused) {
  EXPECT_NE(app().stderr_text.find("[shell] navigation away from the application refused"),
            std::string::npos)
      << app().stderr_text;
  EXPECT_EQ(answer("location")["value"], "helix://app/index.html");
}

TEST_F(AppWindow, SettingsReachTheStoreFile) {
  std::ifstream in(app().data_dir / "settings.json");
  ASSERT_TRUE(in) << "no settings.json in " << app().data_dir;
  // With exceptions off, malformed text gives a discarded value, which the is_object check turns
  // into a test failure.
  auto settings = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(settings.is_object());
  EXPECT_EQ(settings.value("theme", ""), "light");
  EXPECT_EQ(settings.value("paused", false), true);
}

// Without a usable data folder start-up is abandoned: a message on standard
// error and a non-zero exit, before any page script runs.
TEST(AppStartup, UnusableDataFolderEndsTheProcess) {
  char pattern[] = "/tmp/helix-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  // The temporary stream closes at the end of this statement, so a regular file already stands
  // where the run is told to keep its data, and no folder can be created beneath it.
  std::ofstream(root / "not-a-folder") << "x";
  const AppRun run = run_app({.app = HELIX_APP_PATH,
                              .script = std::filesystem::path(HELIX_SOURCE_DIR) / "tests/e2e/page_script.js",
                              .root = root,
                              .data_home = root / "not-a-folder"});
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  EXPECT_NE(run.exit_status, 0);
  EXPECT_NE(run.stderr_text.find("[app] fatal: "), std::string::npos) << run.stderr_text;
  EXPECT_TRUE(run.reports.empty()) << run.stderr_text;
}

}  // namespace
}  // namespace zavro::e2e
