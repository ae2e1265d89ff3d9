// The market pane in the real zavro-helix under Xvfb: Binance is switched on
// with the fake venue's keys in a throwaway Secret Service, dry run stays on,
// and the venue is a loopback fake, so the price, the book and the candles on
// the screen came over the network from the fake.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "e2e/app_runner.hpp"
#include "fakes/fake_binance.hpp"
#include "lib/test_venue_hosts.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::e2e {
namespace {

namespace stdfs = std::filesystem;

class MarketWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Candles come only from venues with keys; those live in the keychain.
    if (!std::getenv("HELIX_TEST_SECRET_SERVICE")) return;
    char pattern[] = "/tmp/helix-market-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    const stdfs::path data = root_ / "data" / "com.zavro.helix";
    stdfs::create_directories(data);
    std::ofstream(data / "settings.json")
        << R"({"onboarding_done": true, "dry_run": true, "exchanges_enabled": {"binance": true}})";
    stdfs::create_directories(artefacts());
    stdfs::remove(artefacts() / "market-window.png");
    server_ = new fakes::FakeServer(fakes::Scheme::http);
    const fakes::FakeBinanceAccount venue{};
    binance_ = new fakes::FakeBinance(*server_, venue);
    vault::keychain_backend::save_key("binance_api_key", venue.api_key);
    vault::keychain_backend::save_key("binance_secret_key", venue.secret);
    run_ = new AppRun(run_app({.app = HELIX_APP_PATH,
                               .script = stdfs::path(HELIX_SOURCE_DIR) / "tests/e2e/market_script.js",
                               .prelude = stdfs::path(HELIX_SOURCE_DIR) / "tests/e2e/page_steps.js",
                               .root = root_,
                               .extra_env = {std::string(lib::kTestBinanceEnv) + "=" + server_->base_url(),
                                             "HELIX_E2E_SNAPSHOT=" + (artefacts() / "market-window.png").string()},
                               .session_bus = true}));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete binance_;
    delete server_;
    run_ = nullptr;
    binance_ = nullptr;
    server_ = nullptr;
    if (root_.empty()) return;
    for (const char* name : {"binance_api_key", "binance_secret_key"}) vault::keychain_backend::delete_key(name);
    std::error_code ec;
    stdfs::remove_all(root_, ec);
  }

  void SetUp() override {
    if (!std::getenv("HELIX_TEST_SECRET_SERVICE")) GTEST_SKIP() << "needs a Secret Service session";
    ASSERT_NE(run_, nullptr);
  }

  static stdfs::path artefacts() { return stdfs::current_path() / "artefacts"; }

  static inline stdfs::path root_;
  static inline fakes::FakeServer* server_ = nullptr;
  static inline fakes::FakeBinance* binance_ = nullptr;
  static inline AppRun* run_ = nullptr;
};

TEST_F(MarketWindow, PriceAndBookFromTheLoopbackVenueReachTheScreen) {
  EXPECT_EQ(run_->exit_status, 0) << run_->stderr_text;
  EXPECT_TRUE(run_->step("error").is_null()) << run_->step("error") << "\n" << run_->stderr_text;
  auto r = run_->step("market");
  ASSERT_FALSE(r.is_null()) << run_->stderr_text;
  // The fake's 24 h ticker last price and its depth levels.
  EXPECT_EQ(r["chip"], "$65,000.10");
  EXPECT_EQ(r["venues"], "1 venue");
  EXPECT_EQ(r["asks"], (nlohmann::json{"65,001.00", "65,000.20"}));
  EXPECT_EQ(r["bids"], (nlohmann::json{"64,999.90", "64,998.00"}));
  EXPECT_TRUE(binance_->rejections().empty()) << ::testing::PrintToString(binance_->rejections());
}

// The keyed venue answers the aggregated candles; every signed request the
// app sent it with those keys was accepted.
TEST_F(MarketWindow, CandlesFromTheLoopbackVenueReachTheChart) {
  auto r = run_->step("candles");
  ASSERT_FALSE(r.is_null()) << run_->step("error") << "\n" << run_->stderr_text;
  EXPECT_EQ(r["series"], "binance");
  EXPECT_TRUE(r["note"].is_null()) << r["note"];  // no "No candle data for this pair"
  EXPECT_GT(r["canvases"].get<int>(), 0);
  // Drawn in this window: the library's formatting runs under its locale.
  EXPECT_GT(r["painted"].get<int>(), 0) << r;
  EXPECT_EQ(r["errors"], nlohmann::json::array()) << r;
  EXPECT_TRUE(binance_->rejections().empty()) << ::testing::PrintToString(binance_->rejections());
}

TEST_F(MarketWindow, WindowPictureIsSaved) {
  auto r = run_->step("snapshot");
  ASSERT_FALSE(r.is_null()) << run_->stderr_text;
  EXPECT_EQ(r.value("ok", false), true) << r;
  EXPECT_GT(stdfs::file_size(artefacts() / "market-window.png"), 10'000u);
}

}  // namespace
}  // namespace zavro::e2e
