// The Settings screen in the real zavro-helix under Xvfb, against the real
// core, a throwaway Secret Service and a loopback Binance: keys typed into
// the screen land in the keychain and in no file, and the connection test
// reaches the venue and reports success.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "e2e/app_runner.hpp"
#include "fakes/fake_binance.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/test_ca.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::e2e {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The keychain test compares the stored value with this text and the file scan searches for it, so
// it has to match what the script types into the screen.
constexpr const char* kSecret = "test-api-secret";  // the fake venue's

class SettingsWindow : public ::testing::Test {
 protected:
  // The app runs once for the whole suite, and the tests only read its recorded steps, the
  // keychain and the files it left. Without a Secret Service session this returns early with run_
  // still null, and SetUp skips each test.
  static void SetUpTestSuite() {
    if (!std::getenv("HELIX_TEST_SECRET_SERVICE")) return;
    char pattern[] = "/tmp/helix-settings-e2e-XXXXXX";
    // mkdtemp fills in the X's in place, so the pattern must be a writable array. On failure the
    // assertion leaves this function with root_ empty and run_ null, and SetUp then fails each
    // test.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Keys left from an earlier run would let the keychain test pass even if the screen saved
    // nothing.
    for (const char* name : {"binance_api_key", "binance_secret_key"}) vault::keychain_backend::delete_key(name);
    // Binance listed but switched off: nothing but the screen's own
    // commands reaches it, and no live feed starts.
    const stdfs::path data = root_ / "data" / "com.zavro.helix";
    stdfs::create_directories(data);
    std::ofstream(data / "settings.json") << R"({"onboarding_done": true, "exchanges_enabled": {"binance": false}})";
    std::ofstream(root_ / "venue-ca.pem") << fakes::TestCa::get().ca_pem();
    stdfs::create_directories(picture().parent_path());
    // A picture from an earlier run would satisfy the size check on its own.
    stdfs::remove(picture());

    // The server comes first because the fake venue is built on it and the app is given its
    // address. Teardown deletes in the reverse order.
    server_ = new fakes::FakeServer{fakes::Scheme::https};
    binance_ = new fakes::FakeBinance{*server_, {}};
    run_ = new AppRun(run_app({.app = HELIX_LOOPBACK_APP_PATH,
                               .script = stdfs::path(HELIX_SOURCE_DIR) / "tests/settings_window/settings_script.js",
                               .prelude = stdfs::path(HELIX_SOURCE_DIR) / "tests/e2e/page_steps.js",
                               .root = root_,
                               .extra_env = {"HELIX_LOOPBACK_BINANCE_URL=" + server_->base_url(),
                                             "HELIX_LOOPBACK_BINANCE_CA=" + (root_ / "venue-ca.pem").string(),
                                             "HELIX_E2E_SNAPSHOT=" + picture().string()},
                               .session_bus = true}));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete binance_;
    delete server_;
    run_ = nullptr;
    binance_ = nullptr;
    server_ = nullptr;
    // root_ is empty when the suite was skipped or no folder could be made. The error_code
    // overload keeps a filesystem error from being thrown out of the teardown.
    if (!root_.empty()) {
      std::error_code ec;
      stdfs::remove_all(root_, ec);
    }
  }

  void SetUp() override {
    if (!std::getenv("HELIX_TEST_SECRET_SERVICE")) GTEST_SKIP() << "needs a Secret Service session";
    ASSERT_NE(run_, nullptr);
    // A step named "error" is expected to be absent. If there is one, each test fails with its
    // content and the app's stderr, but the body still runs, as the expectation isn't fatal.
    EXPECT_TRUE(run_->step("error").is_null()) << run_->step("error") << "\n" << run_->stderr_text;
  }

  // ctest runs the test in the build's tests folder; the picture stays there.
  static stdfs::path picture() { return stdfs::current_path() / "artefacts" / "settings-window.png"; }

  // Returns a null value for a missing step after recording the failure. Callers return on null,
  // because value() throws on anything but an object and would bury the real message.
  nlohmann::json step(const std::string& name) const {
    auto r = run_->step(name);
    EXPECT_FALSE(r.is_null()) << "no report for " << name << "\n" << run_->stderr_text;
    return r;
  }

  static inline stdfs::path root_;
  static inline AppRun* run_ = nullptr;
  static inline fakes::FakeServer* server_ = nullptr;
  static inline fakes::FakeBinance* binance_ = nullptr;
};

TEST_F(SettingsWindow, SavedKeysAreVerifiedWithTheVenueAndLeaveThePage) {
  EXPECT_EQ(run_->exit_status, 0) << run_->stderr_text;
  auto r = step("saved");
  if (r.is_null()) return;
  EXPECT_EQ(r["error"], "");
  EXPECT_EQ(r["tag"], "Connected");
  EXPECT_EQ(r["title"], "Account verified (2 balances)");
  EXPECT_EQ(r["secret_in_page"], false);
  EXPECT_TRUE(binance_->rejections().empty()) << ::testing::PrintToString(binance_->rejections());
}

TEST_F(SettingsWindow, KeysLandInTheKeychainAndInNoFile) {
  EXPECT_EQ(vault::keychain_backend::get_key("binance_api_key"), "test-api-key");
  EXPECT_EQ(vault::keychain_backend::get_key("binance_secret_key"), kSecret);
  // Everything the app wrote: settings, logs, the web view's storage.
  for (const auto& entry : stdfs::recursive_directory_iterator(root_)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The whole file is read as bytes, so the secret is also found inside databases and other
    // binary storage. The extra parentheses keep the line from being parsed as a function
    // declaration.
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(body.find(kSecret), std::string::npos) << entry.path();
  }
}

TEST_F(SettingsWindow, ConnectionTestReachesTheLoopbackVenue) {
  auto r = step("tested");
  if (r.is_null()) return;
  EXPECT_EQ(r["ok"], true) << r;
  // The default keeps a report without a text from throwing, so the checks below fail with a
  // readable message. The screen marks a passed check with U+2713 and a failed one with U+2717.
  const std::string text = r.value("text", "");
  EXPECT_THAT(text, StartsWith("\u2713 balances: 2 entries\n"));
  EXPECT_THAT(text, HasSubstr("\u2713 open orders: 0"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("\u2717")));
}

TEST_F(SettingsWindow, WindowPictureIsSaved) {
  auto r = step("snapshot");
  if (r.is_null()) return;
  EXPECT_EQ(r.value("ok", false), true) << r;
  // A missing file makes file_size throw, which fails the test too. The floor of 10,000 bytes
  // rules out an empty or nearly empty file.
  EXPECT_GT(stdfs::file_size(picture()), 10'000u);
}

}  // namespace
}  // namespace zavro::e2e
