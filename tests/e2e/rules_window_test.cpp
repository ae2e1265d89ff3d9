// A price rule made in the rule editor of the real zavro-helix under Xvfb:
// the core stores it, its price loop reads the loopback Binance fake's
// ticker, the rule fires, and the alert toast appears in the window.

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

TEST(RulesWindow, APriceRuleFromTheEditorFiresOnTheVenuesPriceWithAToast) {
  // The price loop reads prices through the venue's keyed client; the keys
  // live in the keychain.
  if (!std::getenv("HELIX_TEST_SECRET_SERVICE")) GTEST_SKIP() << "needs a Secret Service session";
  char pattern[] = "/tmp/helix-rules-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const stdfs::path root = pattern;
  const stdfs::path data = root / "data" / "com.zavro.helix";
  stdfs::create_directories(data);
  // The rule only notifies, so dry run changes nothing; the loop checks
  // every second.
  std::ofstream(data / "settings.json")
      << R"({"onboarding_done": true, "dry_run": true, "poll_ms": 1000, "exchanges_enabled": {"binance": true}})";
  const stdfs::path artefacts = stdfs::current_path() / "artefacts";
  stdfs::create_directories(artefacts);
  fakes::FakeServer server(fakes::Scheme::http);
  const fakes::FakeBinanceAccount account{};
  fakes::FakeBinance binance(server, account);
  vault::keychain_backend::save_key("binance_api_key", account.api_key);
  vault::keychain_backend::save_key("binance_secret_key", account.secret);
  AppRun run = run_app({.app = HELIX_APP_PATH,
                        .script = stdfs::path(HELIX_SOURCE_DIR) / "tests/e2e/rules_script.js",
                        .prelude = stdfs::path(HELIX_SOURCE_DIR) / "tests/e2e/page_steps.js",
                        .root = root,
                        .extra_env = {std::string(lib::kTestBinanceEnv) + "=" + server.base_url(),
                                      "HELIX_E2E_SNAPSHOT=" + (artefacts / "rules-window.png").string()},
                        .session_bus = true});
  EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
  EXPECT_TRUE(run.step("error").is_null()) << run.step("error") << "\n" << run.stderr_text;
  const auto fired = run.step("fired");
  ASSERT_FALSE(fired.is_null()) << run.stderr_text;
  EXPECT_EQ(fired["card"][0], "When BTCUSDT ≥ $1") << fired;
  EXPECT_EQ(fired["card"][1], "Then send an alert") << fired;
  EXPECT_NE(fired["toast"]["text"].get<std::string>().find("Window rule"), std::string::npos) << fired;
  EXPECT_EQ(fired["rule"]["platform"], "binance") << fired;
  EXPECT_TRUE(fired["rule"].contains("triggeredAt")) << fired;
  for (const char* name : {"binance_api_key", "binance_secret_key"}) vault::keychain_backend::delete_key(name);
  std::error_code ec;
  stdfs::remove_all(root, ec);
}

}  // namespace
}  // namespace zavro::e2e
