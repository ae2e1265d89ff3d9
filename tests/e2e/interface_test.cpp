// The built interface in the real zavro-helix under Xvfb: it loads through
// the app's own scheme, starts against the real core (settings from the
// store file, the pause switch and its pushed event, a pushed notification)
// and the window's picture is kept as a test artefact.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/app_runner.hpp"

namespace zavro::e2e {
namespace {

namespace stdfs = std::filesystem;

class InterfaceWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/helix-ui-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Settings the interface can only know from the core.
    const stdfs::path data = root_ / "data" / "com.zavro.helix";
    stdfs::create_directories(data);
    std::ofstream(data / "settings.json")
        << R"({"dry_run": false, "sfox_environment": "production", "onboarding_done": true})";
    stdfs::create_directories(artefacts());
    stdfs::remove(artefacts() / "window.png");
    run_ = new AppRun(run_app({.app = HELIX_APP_PATH,
                               .script = stdfs::path(HELIX_SOURCE_DIR) / "tests/e2e/interface_script.js",
                               .prelude = stdfs::path(HELIX_SOURCE_DIR) / "tests/e2e/page_steps.js",
                               .root = root_,
                               .extra_env = {"HELIX_E2E_SNAPSHOT=" + (artefacts() / "window.png").string()}}));
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
    std::error_code ec;
    stdfs::remove_all(root_, ec);
  }

  // ctest runs the test in the build's tests folder; the picture stays there.
  static stdfs::path artefacts() { return stdfs::current_path() / "artefacts"; }

  nlohmann::json step(const std::string& name) const {
    auto r = run_->step(name);
    EXPECT_FALSE(r.is_null()) << "no report for " << name << "\n" << run_->stderr_text;
    return r;
  }

  static inline stdfs::path root_;
  static inline AppRun* run_ = nullptr;
};

TEST_F(InterfaceWindow, StartsAgainstTheRealCoreWithTheStoredSettings) {
  EXPECT_EQ(run_->exit_status, 0) << run_->stderr_text;
  EXPECT_TRUE(run_->step("error").is_null()) << run_->step("error");
  auto r = step("ready");
  if (r.is_null()) return;
  EXPECT_EQ(r["title"], "ZAVRO Helix");
  EXPECT_EQ(r["theme"], "dark");
  // "Live" and "Production" come only from get_settings; so does the
  // absence of the welcome dialog.
  EXPECT_EQ(r["status"], "Live·Production");
  EXPECT_EQ(r["welcome"], false);
  EXPECT_EQ(r["tabs"], (nlohmann::json{"Chat & Trade", "Portfolios", "Rules", "Reports", "Settings"}));
}

TEST_F(InterfaceWindow, UpdateCheckNeverLeavesTheMachineUnderTest) {
  auto r = step("update_check");
  if (r.is_null()) return;
  EXPECT_EQ(r, (nlohmann::json{{"step", "update_check"}, {"ok", false}, {"value", "updater has no endpoint configured"}}));
}

TEST_F(InterfaceWindow, PauseSwitchReachesTheCoreAndItsEventComesBack) {
  auto r = step("paused");
  if (r.is_null()) return;
  EXPECT_EQ(r["banner"], "All Adapters Paused — No orders or AI calls will be made");
  EXPECT_EQ(r["toggle"], "Resume All");
  std::ifstream in(run_->data_dir / "settings.json");
  auto stored = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored.value("paused", false), true);
}

TEST_F(InterfaceWindow, PushedWalletNotificationPopsUp) {
  auto r = step("toast");
  if (r.is_null()) return;
  EXPECT_EQ(r["title"], "Wallet disconnected");
  EXPECT_EQ(r["body"], "Your wallet ended the WalletConnect session. Reconnect in Settings → DEX Trading.");
}

TEST_F(InterfaceWindow, WindowPictureIsSaved) {
  auto r = step("snapshot");
  if (r.is_null()) return;
  EXPECT_EQ(r.value("ok", false), true) << r;
  EXPECT_GT(stdfs::file_size(artefacts() / "window.png"), 10'000u);
}

}  // namespace
}  // namespace zavro::e2e
