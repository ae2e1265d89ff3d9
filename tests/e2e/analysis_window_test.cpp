// The Predictions view's Analyze in the real zavro-helix under Xvfb: the
// view lists Polymarket US's game markets from a loopback gateway, the core
// reads the contract there, the odds from a loopback The Odds API and the
// explanation from a loopback Anthropic API, and the window shows the
// result with the consensus figures and the model's own sentences.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "e2e/app_runner.hpp"
#include "fakes/fake_odds_api.hpp"
#include "fakes/fake_providers.hpp"
#include "fakes/fake_server.hpp"
#include "lib/test_venue_hosts.hpp"
#include "platform/json.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::e2e {
namespace {

namespace stdfs = std::filesystem;
namespace keychain = vault::keychain_backend;
using nlohmann::json;

constexpr const char* kMarketId = "m-lal-bos";
constexpr const char* kOddsKey = "odds-window-key-7781";
constexpr const char* kSummary = "Resolves YES if the Los Angeles Lakers beat the Boston Celtics in this game.";
constexpr const char* kEdgeText = "The books' consensus sits about two points above the contract price.";
constexpr const char* kFactorDetail = "Pinnacle, DraftKings and LowVig.ag are within two points of each other.";
constexpr const char* kLimitation = "Odds only; no team statistics or injury news.";

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One NBA full-game-winner market as the public gateway shows it: the
// Lakers' side first, so YES is the Lakers at 44 cents.
json gateway_market(std::int64_t start_ms) {
  return {{"id", kMarketId},
          {"sportsMarketType", "nba_full_game_winner"},
          {"closed", false},
          {"marketSides", json::array({{{"price", "0.44"}, {"quote", {{"value", "0.45"}}},
                                        {"team", {{"name", "Los Angeles Lakers"}, {"league", "nba"}}}},
                                       {{"price", "0.57"}, {"quote", {{"value", "0.58"}}},
                                        {"team", {{"name", "Boston Celtics"}, {"league", "nba"}}}}})},
          {"volume", "8400"},
          {"volume24hr", 2100},
          {"gameStartTime", platform::json::rfc3339_from_ms(start_ms)},
          {"description", "Resolves to the winner of the game."}};
}

json emit_input() {
  return {{"contract_summary", kSummary},
          {"edge_explanation", kEdgeText},
          {"key_factors", json::array({{{"factor", "Book agreement"}, {"detail", kFactorDetail},
                                        {"source_field", "quant_analysis.consensus_std_dev"}}})},
          {"data_limitations", json::array({kLimitation})}};
}

TEST(AnalysisWindow, AnalyzeOnAPolymarketGameShowsTheConsensusAndTheModelsExplanation) {
  // The odds service's and the model's keys live in the keychain.
  if (!std::getenv("HELIX_TEST_SECRET_SERVICE")) GTEST_SKIP() << "needs a Secret Service session";
  char pattern[] = "/tmp/helix-analysis-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const stdfs::path root = pattern;
  const stdfs::path data = root / "data" / "com.zavro.helix";
  stdfs::create_directories(data);
  std::ofstream(data / "settings.json") << R"({"onboarding_done": true, "dry_run": true, "ai_provider": "claude"})";
  const stdfs::path artefacts = stdfs::current_path() / "artefacts";
  stdfs::create_directories(artefacts);

  // Three hours ahead, whole seconds: within the odds service's window.
  const std::int64_t start = (now_ms() / 1000 + 3 * 3600) * 1000;
  fakes::FakeServer gateway(fakes::Scheme::http), odds_server(fakes::Scheme::http), claude_server(fakes::Scheme::http);
  gateway.on("GET", "/v1/events", fakes::Reply::json({{"events", json::array({{{"title", "Lakers at Celtics"},
                                                                               {"slug", "nba-lal-bos"},
                                                                               {"markets", json::array({gateway_market(start)})}}})}}));
  gateway.on("GET", "/v1/markets", [start](const fakes::Request& request) {
    auto id = request.query.find("id");
    if (id == request.query.end() || id->second != kMarketId) return fakes::Reply::json({{"markets", json::array()}});
    return fakes::Reply::json({{"markets", json::array({gateway_market(start)})}});
  });
  fakes::FakeOddsApi odds(odds_server, kOddsKey);
  odds.set_events("basketball_nba", json::array({fakes::odds_api_examples::nba_game(start)}));
  fakes::FakeAnthropic claude(claude_server);
  claude.handle([](const fakes::ProviderCall&) {
    return fakes::FakeAnthropic::tool_use({{"toolu_1", "emit_analysis", emit_input()}});
  });
  keychain::save_key("the_odds_api", kOddsKey);
  keychain::save_key("claude", fakes::FakeAnthropic::kDefaultKey);

  AppRun run = run_app({.app = HELIX_APP_PATH,
                        .script = stdfs::path(HELIX_SOURCE_DIR) / "tests/e2e/analysis_script.js",
                        .prelude = stdfs::path(HELIX_SOURCE_DIR) / "tests/e2e/page_steps.js",
                        .root = root,
                        .extra_env = {std::string(lib::kTestPolymarketUsEnv) + "=" + gateway.base_url(),
                                      std::string(lib::kTestOddsApiEnv) + "=" + odds_server.base_url(),
                                      std::string(lib::kTestAnthropicEnv) + "=" + claude_server.base_url(),
                                      "HELIX_E2E_SNAPSHOT=" + (artefacts / "analysis-window.png").string()},
                        .session_bus = true});
  EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
  EXPECT_TRUE(run.step("error").is_null()) << run.step("error") << "\n" << run.stderr_text;
  const auto listed = run.step("listed");
  ASSERT_FALSE(listed.is_null()) << run.stderr_text;
  EXPECT_EQ(listed["title"], "Lakers at Celtics") << listed;
  EXPECT_EQ(listed["sub"], "Los Angeles Lakers (YES) vs Boston Celtics (NO)") << listed;
  EXPECT_EQ(listed["prices"], "YES 45¢ NO 58¢") << listed;
  EXPECT_EQ(listed["rows"], 1) << listed;
  const auto shown = run.step("analysis");
  ASSERT_FALSE(shown.is_null()) << run.stderr_text;

  // The figures the books imply, worked by hand: each book's Lakers price
  // without the margin is the Celtics' decimal price over the sum of both
  // (Pinnacle 1.80/3.90, DraftKings 1.75/3.90, LowVig 1.82/3.90); weighted
  // 3, 1 and 2 they give 0.46111, against the contract's 0.44.
  EXPECT_EQ(shown["badge"], "medium confidence") << shown;
  EXPECT_EQ(shown["figures"], (json{"Kalshi implied 44.0%", "Model consensus 46.1%", "Edge +2.1 pts"})) << shown;
  EXPECT_EQ(shown["edgePositive"], true) << shown;
  EXPECT_EQ(shown["badgeColor"], "rgb(245, 158, 11)") << shown;
  EXPECT_EQ(shown["edgeColor"], "rgb(34, 197, 94)") << shown;
  // The model's sentences, not the numbers-only fallback.
  EXPECT_EQ(shown["paragraphs"],
            (json{kSummary, kEdgeText, "This is an automated informational analysis, not financial or betting advice."}))
      << shown;
  EXPECT_EQ(shown["headings"], (json{"Key factors", "Data limitations"})) << shown;
  EXPECT_EQ(shown["items"], (json{std::string("Book agreement ") + kFactorDetail, kLimitation})) << shown;
  EXPECT_EQ(shown["text"].get<std::string>().find("Narrative unavailable"), std::string::npos) << shown;
  EXPECT_EQ(shown["button"], "Re-analyze") << shown;
  // Asked again, the core answers the same result from its cache.
  const auto again = run.step("again");
  ASSERT_FALSE(again.is_null()) << run.stderr_text;
  EXPECT_EQ(again["value"]["kind"], "result") << again;
  EXPECT_EQ(again["value"]["cached"], true) << again;
  EXPECT_EQ(again["value"]["result"]["synthesis_unavailable"], false) << again;
  EXPECT_EQ(again["value"]["result"]["contract_summary"], kSummary) << again;

  // The core asked each fake once, the model with this contract and its numbers.
  EXPECT_EQ(odds.odds_requests().size(), 1u);
  const auto asked = claude.received();
  ASSERT_EQ(asked.size(), 1u) << json(claude.rejections());
  const auto payload = json::parse(asked[0].body["messages"][0]["content"].get<std::string>());
  EXPECT_EQ(payload["contract"]["market_id"], kMarketId);
  EXPECT_EQ(payload["contract"]["sport"], "NBA");
  EXPECT_EQ(payload["quant_analysis"]["books_used"], (json{"Pinnacle", "DraftKings", "LowVig.ag"}));

  // Neither key reaches the app's output or its data folder.
  std::string everything = run.stderr_text;
  for (const auto& f : stdfs::recursive_directory_iterator(data))
    if (f.is_regular_file()) {
      std::ifstream in(f.path(), std::ios::binary);
      everything.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  for (std::string key : {std::string(kOddsKey), std::string(fakes::FakeAnthropic::kDefaultKey)})
    EXPECT_EQ(everything.find(key), std::string::npos) << key;

  for (const char* name : {"the_odds_api", "claude"}) keychain::delete_key(name);
  std::error_code ec;
  stdfs::remove_all(root, ec);
}

}  // namespace
}  // namespace zavro::e2e
