// "analyze_contract" end to end through the dispatcher: the contract read
// from loopback Kalshi and Polymarket US, the odds from a loopback The Odds
// API, the explanation from a loopback Anthropic API, one test per outcome.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "ai/endpoint.hpp"
#include "analysis/config.hpp"
#include "analysis/dispatch.hpp"
#include "analysis/market_data/market_data.hpp"
#include "analysis/odds/odds.hpp"
#include "analysis/orchestrator/orchestrator.hpp"
#include "analysis/quota.hpp"
#include "broker/polymarket_us.hpp"
#include "fakes/fake_kalshi.hpp"
#include "fakes/fake_odds_api.hpp"
#include "fakes/fake_providers.hpp"
#include "fakes/test_app.hpp"
#include "platform/fs.hpp"
#include "platform/json.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::analysis {
namespace {

using nlohmann::json;
using test_support::call;
namespace keychain = vault::keychain_backend;
namespace ex = fakes::odds_api_examples;

// The date inside this ticker is fixed while the game time moves with the clock, so the event can
// be matched only by the time in occurrence_datetime, never by the ticker's date.
constexpr const char* kTicker = "KXNBAGAME-26DEC17LALBOS-BOS";
// Distinctive enough to be searched for as plain text: ResultThenCachedResult looks for it in all
// output, and Unavailable expects it replaced by *** in an error message.
constexpr const char* kOddsKey = "odds-secret-key-0042";

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The arguments of the emit_analysis tool call that the fake models answer with. Each source_field
// is a dotted path into the payload the model was sent, so quant_analysis.books_used names a field
// that is really there.
json emit_input() {
  return {{"contract_summary", "Resolves YES if Boston beats Los Angeles in this game."},
          {"edge_explanation", "The books' consensus sits about 3 points above the contract price."},
          {"key_factors", json::array({{{"factor", "Book agreement"}, {"detail", "The three books are close."},
                                        {"source_field", "quant_analysis.consensus_std_dev"}},
                                       {{"factor", "Books used"}, {"detail", "Pinnacle, DraftKings, LowVig.ag."},
                                        {"source_field", "quant_analysis.books_used"}}})},
          {"data_limitations", json::array({"Odds only; no statistical model."})}};
}

// Wires the command to loopback servers. Member order matters: each fake holds on to a server, so
// the servers are declared first and outlive the fakes, and start must exist before the
// constructor body builds the market and the game from it.
struct Analyze : ::testing::Test {
  test::TestApp t;
  fakes::FakeServer kalshi_server, gateway, trading, odds_server, claude_server;
  fakes::FakeKalshi kalshi{kalshi_server, {"unused", ""}};
  fakes::FakeOddsApi odds{odds_server, kOddsKey};
  fakes::FakeAnthropic claude{claude_server};
  // Cut to whole seconds so that the value survives being written as a timestamp and read back,
  // which the exact comparison of data_as_of needs.
  std::int64_t start = (now_ms() / 1000 + 3 * 3600) * 1000;  // three hours ahead, whole seconds

  Analyze() {
    platform::runtime::start();
    // Quota and orchestrator state is process-wide, so it is cleared before and after each test.
    // Only memory is dropped: files in the data folder stay, which is why later tests call the
    // same reset to play a restart.
    quota::reset_for_tests();
    orchestrator::reset_for_tests();
    market_data::use_kalshi_root_for_tests(market_data::KalshiRoot{kalshi_server.base_url() + "/trade-api/v2"});
    broker::polymarket_us::use_hosts_for_tests(broker::polymarket_us::Hosts{gateway.base_url(), trading.base_url()});
    // A zero wait lets the retry after a per-second refusal run at once instead of slowing the
    // tests.
    odds::use_endpoint_for_tests(
        odds::Endpoint{.base_url = odds_server.base_url(), .frequency_wait = std::chrono::milliseconds(0)});
    ai::use_test_endpoint(ai::Provider::Claude, ai::Endpoint{.base_url = claude_server.base_url()});
    keychain::save_key("the_odds_api", kOddsKey);
    keychain::save_key("claude", fakes::FakeAnthropic::kDefaultKey);
    kalshi.serve_public("GET", std::string("/markets/") + kTicker, fakes::Reply::json({{"market", kalshi_market()}}));
    odds.set_events("basketball_nba", json::array({ex::nba_game(start)}));
    // The default is a model that always succeeds; a test that needs a failure installs its own
    // handler over this one.
    claude.handle([](const fakes::ProviderCall&) { return fakes::FakeAnthropic::tool_use({{"toolu_1", "emit_analysis", emit_input()}}); });
  }
  // Passing nullopt removes each override, so no later test is pointed at a server that has gone.
  // Only the Claude endpoint is undone here; a test that redirects other AI providers has to undo
  // that itself.
  ~Analyze() override {
    market_data::use_kalshi_root_for_tests(std::nullopt);
    broker::polymarket_us::use_hosts_for_tests(std::nullopt);
    odds::use_endpoint_for_tests(std::nullopt);
    ai::use_test_endpoint(ai::Provider::Claude, std::nullopt);
    quota::reset_for_tests();
    orchestrator::reset_for_tests();
  }

  // The argument goes into event_ticker only, while ticker stays the same. Ask and bid differ on
  // purpose, so a test can tell which of the two was used as the implied probability.
  json kalshi_market(std::string series = "KXNBAGAME-26DEC17LALBOS") const {
    return {{"ticker", kTicker},
            {"event_ticker", series},
            {"title", "Los Angeles L vs Boston Winner?"},
            {"yes_sub_title", "Boston"},
            {"occurrence_datetime", platform::json::rfc3339_from_ms(start)},
            {"yes_ask_dollars", "0.5200"},
            {"yes_bid_dollars", "0.5100"},
            {"no_ask_dollars", "0.4900"},
            {"volume_24h", 1520}};
  }
  // Quota, provider and contract problems still come back as an ok reply, with the outcome in
  // "kind", so this holds for those tests too. A call the dispatcher refuses has to use call()
  // directly. EXPECT is used because a fatal assertion cannot return from a function with a value.
  nlohmann::ordered_json analyze(json args) {
    auto reply = call(t.app, "analyze_contract", std::move(args));
    EXPECT_TRUE(reply.ok) << reply.value;
    return reply.value;
  }
  nlohmann::ordered_json analyze() { return analyze({{"ticker", kTicker}}); }
  // Replaces the whole provider configuration in the app's data folder, so it must run before the
  // analysis that is meant to follow it.
  void provider_config(const char* text) {
    platform::fs::write_file_atomic(t.dir / "analysis" / "provider-config.json", text);
  }
};

// Takes ordered_json because plain json sorts its keys, which would hide the order being checked.
std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// Follows one analysis from the answer to the model's input, the allowance and the cache, then
// searches everything written for the two keys. Stderr is captured before the first call so that
// nothing logged escapes the search.
TEST_F(Analyze, ResultThenCachedResult) {
  testing::internal::CaptureStderr();
  auto reply = call(t.app, "analyze_contract", {{"ticker", kTicker}, {"choice", nullptr}});
  ASSERT_TRUE(reply.ok) << reply.value;
  std::vector<std::string> order;
  for (auto& [k, v] : reply.value.items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"kind", "result", "cached", "data_as_of", "cache_age_minutes"}));
  // Parsed again as plain json, so the later comparison with the cached result does not depend on
  // key order.
  const json o = json::parse(reply.value.dump());
  EXPECT_EQ(o["kind"], "result");
  EXPECT_EQ(o["cached"], false);
  EXPECT_EQ(o["cache_age_minutes"], nullptr);
  // The data's age comes from the odds, not from the time of the call: one hour before the game's
  // start, where the call itself runs about three hours before it.
  EXPECT_EQ(o["data_as_of"], rfc3339_utc(start - 3'600'000));
  const auto& r = o["result"];
  // The keys inside the result are in alphabetical order, unlike those of the outer object. The
  // model's edge_explanation is not a member at this level.
  EXPECT_EQ(keys_of(reply.value["result"]),
            (std::vector<std::string>{"confidence_level", "contract_summary", "data_limitations", "disclaimer",
                                      "key_factors", "probability_comparison", "synthesis_unavailable"}));
  EXPECT_EQ(r["confidence_level"], "medium");
  EXPECT_EQ(r["synthesis_unavailable"], false);
  // The YES ask of 0.5200 is used, not the bid of 0.5100 or the midpoint of 0.5150.
  EXPECT_EQ(r["probability_comparison"]["kalshi_implied_probability"], 0.52);
  // Boston is the target: Pinnacle 1.80/2.10, DraftKings 1.75/2.15, LowVig 1.82/2.08.
  EXPECT_NEAR(r["probability_comparison"]["model_consensus_probability"].get<double>(), 0.5388888888888889, 1e-12);
  // Each book's pair is scaled to sum to one: 2.10/3.90 = 0.5385, 2.15/3.90 = 0.5513, 2.08/3.90 =
  // 0.5333. A plain mean would be 0.5410; weights of 3, 1 and 2 give the expected 0.5389. Less the
  // ask of 0.52, that leaves an edge of 0.0189.
  EXPECT_NEAR(r["probability_comparison"]["edge"].get<double>(), 0.0188888888888889, 1e-12);
  EXPECT_EQ(r["key_factors"][0]["source_field"], "quant_analysis.consensus_std_dev");

  // The model saw the contract and the numbers.
  const auto seen = claude.received();
  ASSERT_EQ(seen.size(), 1u);
  const auto payload = json::parse(seen[0].body["messages"][0]["content"].get<std::string>());
  EXPECT_EQ(payload["contract"]["market_id"], kTicker);
  EXPECT_EQ(payload["contract"]["sport"], "NBA");
  EXPECT_EQ(payload["contract"]["volume_24h"], 1520.0);
  EXPECT_EQ(payload["quant_analysis"]["books_used"], (json{"Pinnacle", "DraftKings", "LowVig.ag"}));

  // The allowance counts what the service reported.
  EXPECT_EQ(quota::status(t.app, providers::ProviderId::TheOddsApi).used, 1u);
  EXPECT_EQ(quota::status(t.app, providers::ProviderId::TheOddsApi).remaining, 499u);
  EXPECT_EQ(odds.odds_requests().at(0).query.at("markets"), "h2h") << "only the moneyline is read";

  // Again within the time to live: from the cache, no odds request, no model call.
  const auto again = analyze();
  EXPECT_EQ(again["kind"], "result");
  EXPECT_EQ(again["cached"], true);
  EXPECT_EQ(again["cache_age_minutes"], 0);
  EXPECT_EQ(json::parse(again["result"].dump()), o["result"]);
  EXPECT_EQ(odds.odds_requests().size(), 1u);
  EXPECT_EQ(claude.received().size(), 1u);
  EXPECT_EQ(kalshi_server.request_count(), 2u) << "the contract is read again";

  // No key anywhere: stderr, the files of the data folder, the answers, the events.
  const auto err = testing::internal::GetCapturedStderr();
  std::string everything = err + o.dump() + again.dump();
  for (const auto& f : std::filesystem::recursive_directory_iterator(t.dir.path()))
    if (f.is_regular_file()) everything += platform::fs::read_file(f.path());
  for (const auto& e : t.events->events()) everything += e.payload.dump();
  for (std::string key : {std::string(kOddsKey), std::string(fakes::FakeAnthropic::kDefaultKey)})
    EXPECT_EQ(everything.find(key), std::string::npos) << key;
}

// The space in the id has to arrive as %20, or the fake gateway has no matching route.
TEST_F(Analyze, PolymarketContract) {
  gateway.on("GET", "/v1/markets?id=pm%20lal", fakes::Reply::json(
      {{"markets", json::array({{{"id", "pm lal"},
                                 {"sportsMarketType", "nba_full_game_winner"},
                                 {"marketSides", json::array({{{"price", "0.44"}, {"team", {{"name", "Los Angeles Lakers"}, {"league", "nba"}}}},
                                                              {{"price", "0.57"}, {"team", {{"name", "Boston Celtics"}, {"league", "nba"}}}}})},
                                 {"gameStartTime", platform::json::rfc3339_from_ms(start)}}})}}));
  const auto o = analyze({{"ticker", "pm lal"}, {"platform", "polymarket_us"}});
  EXPECT_EQ(o["kind"], "result") << o;
  // The first side, the Lakers at 0.44, is the contract's YES side. The consensus is therefore the
  // complement of Boston's: 1 - 0.5389 = 0.4611.
  EXPECT_EQ(o["result"]["probability_comparison"]["kalshi_implied_probability"], 0.44);
  EXPECT_NEAR(o["result"]["probability_comparison"]["model_consensus_probability"].get<double>(), 1 - 0.5388888888888889,
              1e-12);
  // Any other platform text reads Kalshi.
  EXPECT_EQ(analyze({{"ticker", kTicker}, {"platform", "Polymarket_US"}})["kind"], "result");
  // One request in total shows both halves: the Polymarket contract never touched Kalshi, and the
  // differently cased platform name did.
  EXPECT_EQ(kalshi_server.request_count(), 1u);
}

TEST_F(Analyze, Unsupported) {
  // The market's own ticker still says KXNBAGAME, so the refusal shows that event_ticker decides
  // the contract type.
  kalshi.serve_public("GET", std::string("/markets/") + kTicker, fakes::Reply::json(kalshi_market("KXNBASPREAD-26DEC17")));
  EXPECT_EQ(analyze().dump(),
            R"({"kind":"unsupported","reason":"This is a NBA market, but only full-game winner (moneyline) contracts are )"
            R"(supported right now — not spreads, totals, innings/quarter markets, player props, or futures."})");
  kalshi.serve_public("GET", std::string("/markets/") + kTicker, fakes::Reply::json({{"market", kalshi_market()}}));
  // The only listed game now starts 40 hours after the contract's, so the same teams alone are not
  // enough for a match.
  odds.set_events("basketball_nba", json::array({ex::nba_game(start + 40 * 3'600'000LL)}));
  EXPECT_EQ(analyze().dump(),
            R"({"kind":"unsupported","reason":"No sportsbook line found for this game yet (it may be too far out or off-market)."})");
  // The single request belongs to the second case; a contract of the wrong type is turned away
  // before any odds are bought.
  EXPECT_TRUE(odds.odds_requests().size() == 1u);
  // The reply carried the service's own count, which this request did
  // spend; without it only the allowance signal and success count here.
  EXPECT_EQ(quota::status(t.app, providers::ProviderId::TheOddsApi).used, 1u);
}

// Walks through the choices offered once the primary is spent. The backup needs a stored key as
// well as its place in the configuration.
TEST_F(Analyze, QuotaExhaustedAndTheRememberedChoice) {
  keychain::save_key("oddspapi", "papi-key-1234");
  provider_config(R"({"odds": {"enabled": ["the_odds_api", "oddspapi"], "primary": "the_odds_api", "backup": "oddspapi"}})");
  odds.set_credits(0);  // the service refuses: usage used up
  const auto o = analyze();
  EXPECT_EQ(keys_of(o), (std::vector<std::string>{"kind", "provider_label", "reset_label", "reset_seconds", "backup_label",
                                                  "cache_age_minutes"}));
  EXPECT_EQ(o["kind"], "quota_exhausted");
  EXPECT_EQ(o["provider_label"], "The Odds API");
  EXPECT_EQ(o["backup_label"], "OddsPapi");
  EXPECT_EQ(o["cache_age_minutes"], nullptr);
  EXPECT_GT(o["reset_seconds"].get<std::int64_t>(), 0);
  EXPECT_EQ(o["reset_label"], quota::status(t.app, providers::ProviderId::TheOddsApi).reset_label);
  EXPECT_EQ(quota::status(t.app, providers::ProviderId::TheOddsApi).used, 500u) << "the signal spends the whole limit";
  EXPECT_EQ(odds.odds_requests().size(), 1u);

  // The backup is chosen and remembered; it has no client yet and costs nothing.
  const std::string backup_error = R"({"kind":"unavailable","reason":"Odds provider error: OddsPapi client not yet implemented"})";
  EXPECT_EQ(analyze({{"ticker", kTicker}, {"choice", "backup"}}).dump(), backup_error);
  EXPECT_EQ(analyze().dump(), backup_error) << "remembered until the primary's reset";
  EXPECT_EQ(quota::status(t.app, providers::ProviderId::OddsPapi).used, 0u);

  // "cache" without a cached result goes on with the exhausted primary.
  EXPECT_EQ(analyze({{"ticker", kTicker}, {"choice", "cache"}})["kind"], "quota_exhausted");
  // Still the one request from the start: once the primary is known to be spent, later analyses
  // answer without asking the service again.
  EXPECT_EQ(odds.odds_requests().size(), 1u);
}

TEST_F(Analyze, CacheChoiceAndNoAlternative) {
  EXPECT_EQ(analyze()["kind"], "result");
  // Primary and backup the same service: no alternative, so the cache answers.
  provider_config(R"({"odds": {"enabled": ["the_odds_api"], "primary": "the_odds_api", "backup": "the_odds_api"}})");
  quota::record_usage(t.app, providers::ProviderId::TheOddsApi, 500);
  // Ages the entry on disk so that it no longer counts as a fresh hit. What follows then tests the
  // fallback to old data, not the ordinary cache path.
  for (auto& f : std::filesystem::directory_iterator(t.dir / "analysis" / "cache")) {
    auto entry = json::parse(platform::fs::read_file(f.path()));
    entry["cached_at"] = rfc3339_utc(now_ms() - 3 * 3'600'000);  // stale
    platform::fs::write_file_atomic(f.path(), entry.dump());
  }
  const auto o = analyze();
  EXPECT_EQ(o["kind"], "result");
  EXPECT_EQ(o["cached"], true);
  // Three hours back is 180 minutes; the moments spent since then are dropped by whole-minute
  // counting.
  EXPECT_EQ(o["cache_age_minutes"], 180);
  EXPECT_EQ(analyze({{"ticker", kTicker}, {"choice", "cache"}})["cache_age_minutes"], 180);
  EXPECT_EQ(odds.odds_requests().size(), 1u);
}

TEST_F(Analyze, NoProvider) {
  keychain::delete_key("the_odds_api");
  EXPECT_EQ(analyze().dump(), R"({"kind":"no_provider","data_type":"odds"})");
  EXPECT_TRUE(odds.odds_requests().empty());
}

// The cases build on one another, so their order matters. Contract failures come first and cost
// nothing, the missing AI account and key come after the odds were bought, and the odds failures
// follow with the Claude key still deleted.
TEST_F(Analyze, Unavailable) {
  auto reason = [this](json args = {{"ticker", kTicker}}) { return analyze(std::move(args))["reason"].get<std::string>(); };
  EXPECT_EQ(reason({{"ticker", "KXNBAGAME-UNKNOWN"}}), "Couldn't load the contract: Kalshi market fetch failed: HTTP 404 Not Found");
  EXPECT_EQ(reason({{"ticker", "pm-x"}, {"platform", "polymarket_us"}}),
            "Couldn't load the contract: Polymarket US public GET /v1/markets?id=pm-x failed: HTTP 404 Not Found");

  t.app.settings().set("ai_provider", "nobody");
  EXPECT_EQ(reason(), "No AI account configured. Add one in Settings.");
  t.app.settings().set("ai_provider", "claude");
  keychain::delete_key("claude");
  EXPECT_EQ(reason(), "No API key for claude. Add it in Settings.");
  // Two units for the two AI failures above: the odds are fetched before the AI account is
  // checked, and neither run left a cached result for the other to use.
  EXPECT_EQ(quota::status(t.app, providers::ProviderId::TheOddsApi).used, 2u) << "the odds usage stays recorded";
  EXPECT_FALSE(std::filesystem::exists(t.dir / "analysis" / "cache") &&
               !std::filesystem::is_empty(t.dir / "analysis" / "cache"))
      << "nothing is cached";

  auto game = ex::nba_game(start);
  game["bookmakers"] = json::array();
  odds.set_events("basketball_nba", json::array({game}));
  // The Claude key is still missing here, so this answer also shows that the book odds are checked
  // before the AI account.
  EXPECT_EQ(reason(), "No usable book odds for this contract.");
  // The service echoes the key in its error text; the answer must pass the text on with the key
  // masked.
  odds.set_override(fakes::Reply::text(std::string("upstream broke for key ") + kOddsKey, 503));
  EXPECT_EQ(reason(), "Odds provider error: HTTP 503 Service Unavailable: upstream broke for key ***");

  // Every service spent and nothing cached.
  odds.set_override(std::nullopt);
  quota::record_usage(t.app, providers::ProviderId::TheOddsApi, 500);
  EXPECT_EQ(reason(), orchestrator::kAllExhausted);
}

// The odds are already paid for when the model fails, so the numbers are returned without the
// written parts. The two requests received are the first try and one retry.
TEST_F(Analyze, ModelFailureStillAnswersTheNumbers) {
  claude.handle([](const fakes::ProviderCall&) { return fakes::FakeAnthropic::error(500, "api_error", "boom"); });
  testing::internal::CaptureStderr();
  const auto o = analyze();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(o["kind"], "result");
  EXPECT_EQ(o["result"]["synthesis_unavailable"], true);
  EXPECT_FALSE(o["result"].contains("contract_summary"));
  EXPECT_EQ(claude.received().size(), 2u);
}

// The unit must be claimed before the request is sent. If it were counted only after the reply,
// both runs would see one unit left and both would send.
TEST_F(Analyze, TwoAnalysesRacingOnTheLastUnitSendOneRequest) {
  // One unit left, here and at the service; the odds service answers slowly
  // so that both runs are in flight together.
  quota::record_usage(t.app, providers::ProviderId::TheOddsApi, 499);
  odds.set_credits(1);
  odds.set_delay(std::chrono::milliseconds(300));
  boost::asio::io_context ctx;
  std::vector<nlohmann::ordered_json> outcomes(2);
  std::atomic<int> done{0};
  for (int i = 0; i < 2; ++i)
    boost::asio::co_spawn(
        ctx,
        [&, i]() -> platform::runtime::Task<void> {
          auto outcome = co_await orchestrator::analyze(t.app, kTicker, std::nullopt, std::nullopt);
          orchestrator::to_json(outcomes[i], outcome);
          ++done;
        },
        boost::asio::detached);
  std::vector<std::thread> workers;
  // Both coroutines are queued before the threads start, so run() has work and returns only when
  // both have finished. Several threads let the two analyses truly overlap.
  for (int w = 0; w < 4; ++w) workers.emplace_back([&ctx] { ctx.run(); });
  for (auto& w : workers) w.join();
  ASSERT_EQ(done.load(), 2);
  EXPECT_EQ(odds.odds_requests().size(), 1u);
  // Either run may win, so the outcomes are compared without regard to order.
  std::multiset<std::string> kinds{outcomes[0]["kind"].get<std::string>(), outcomes[1]["kind"].get<std::string>()};
  EXPECT_EQ(kinds, (std::multiset<std::string>{"result", "unavailable"}));
  EXPECT_TRUE(quota::status(t.app, providers::ProviderId::TheOddsApi).exhausted);
}

// The service's own count decides: what it says is left is shown, and a
// paid key is not refused at the free allowance's 500.
TEST_F(Analyze, TheServicesCountIsShownAndDecides) {
  // Deletes the folders under the analysis directory, the cache among them, but leaves plain files
  // such as quota.json. The next analysis must ask the service while the recorded usage survives.
  auto no_cache = [this] {
    for (auto& f : std::filesystem::directory_iterator(config::analysis_dir(t.app)))
      if (f.is_directory()) std::filesystem::remove_all(f.path());
  };
  // The request itself costs one unit, so 121 left and 379 used become the 120 and 380 expected
  // below.
  odds.set_credits(121);
  odds.set_used(379);
  EXPECT_EQ(analyze()["kind"], "result");
  const auto state = call(t.app, "analysis_provider_state", json::object());
  ASSERT_TRUE(state.ok) << state.value;
  bool shown = false;
  for (const auto& q : state.value["quota"])
    if (q["provider"] == "the_odds_api") {
      shown = true;
      EXPECT_EQ(q["remaining"], 120) << q.dump();
      EXPECT_EQ(q["used"], 380) << q.dump();
    }
  EXPECT_TRUE(shown) << state.value.dump();

  // A paid key: 19,998 left at the service while 499 were counted here.
  quota::reset_for_tests();
  // Written after the reset so that the count is read from disk. Doubled braces are literal in
  // fmt, so the six after the placeholder close three objects. With 499 counted, the first run
  // reaches 500, and a local limit of 500 would refuse the second.
  platform::fs::write_file_atomic(config::analysis_dir(t.app) / "quota.json",
                                  fmt::format(R"({{"usage": {{"the_odds_api": {{"used": 499, "window_start_ms": {}}}}}}})",
                                              now_ms()));
  odds.set_credits(19'998);
  odds.set_used(2);
  for (int i = 0; i < 3; ++i) {
    no_cache();
    EXPECT_EQ(analyze()["kind"], "result") << i;
  }
  const auto s = quota::status(t.app, providers::ProviderId::TheOddsApi);
  // Three runs at one unit each: 19,998 - 3 = 19,995 left and 2 + 3 = 5 used. The 499 from the
  // file no longer plays a part.
  EXPECT_EQ(s.remaining, 19'995u);
  EXPECT_EQ(s.used, 5u);
  EXPECT_FALSE(s.exhausted);
  // The service's last word, kept across a restart.
  odds.set_credits(0);
  no_cache();
  EXPECT_EQ(analyze()["kind"], "unavailable");
  // Drops the state in memory, so the exhausted status checked next can come only from what was
  // saved.
  quota::reset_for_tests();
  EXPECT_TRUE(quota::status(t.app, providers::ProviderId::TheOddsApi).exhausted);
}

// The per-second limit is not the month's allowance: one short wait and a
// second try, else a sentence to try again; nothing is marked used up.
TEST_F(Analyze, TheFrequencyLimitIsNoUsedUpAllowance) {
  // Refuses the first try only, so the analysis succeeds on its second and two requests are seen.
  odds.refuse_for_frequency(1);
  EXPECT_EQ(analyze()["kind"], "result");
  EXPECT_EQ(odds.odds_requests().size(), 2u);
  for (auto& f : std::filesystem::directory_iterator(config::analysis_dir(t.app)))
    if (f.is_directory()) std::filesystem::remove_all(f.path());
  // Now both tries are refused, which brings the requests to four; there is no third try.
  odds.refuse_for_frequency(2);
  const auto o = analyze();
  EXPECT_EQ(o.dump(), json({{"kind", "unavailable"}, {"reason", orchestrator::kTooFrequent}}).dump());
  EXPECT_EQ(odds.odds_requests().size(), 4u);
  // The second pass repeats the check after a restart. Of the four requests only the one that
  // succeeded is counted, and the refusals leave no mark on disk either.
  for (bool restarted : {false, true}) {
    if (restarted) quota::reset_for_tests();
    const auto s = quota::status(t.app, providers::ProviderId::TheOddsApi);
    EXPECT_FALSE(s.exhausted) << restarted;
    EXPECT_EQ(s.used, 1u) << restarted;
  }
}

// The override replaces the service's whole reply, so the cost is taken from x-requests-last
// alone. A missing, unreadable, zero or negative value counts as one unit, and a leading plus is
// accepted; the running totals are 1, 2, 5, 6 and 7.
TEST_F(Analyze, UnitsRecordedFromTheCostHeader) {
  kalshi.serve_public("GET", std::string("/markets/") + kTicker, fakes::Reply::json(kalshi_market()));  // no "market" member: the body is the market
  struct Case {
    std::optional<std::string> header;
    std::uint32_t units;
  } cases[] = {{"0", 1}, {std::nullopt, 1}, {"+3", 3}, {"-2", 1}, {"many", 1}};
  std::uint32_t total = 0;
  for (const auto& c : cases) {
    auto reply = fakes::Reply::json(json::array({ex::nba_game(start)}));
    if (c.header) reply.headers = {{"x-requests-last", *c.header}};
    odds.set_override(reply);
    for (auto& f : std::filesystem::directory_iterator(config::analysis_dir(t.app)))
      if (f.is_directory()) std::filesystem::remove_all(f.path());  // no cache hit
    EXPECT_EQ(analyze()["kind"], "result");
    total += c.units;
    EXPECT_EQ(quota::status(t.app, providers::ProviderId::TheOddsApi).used, total) << c.header.value_or("(none)");
  }
}

// All three fake providers share one server. OpenAI's tool arguments travel as a JSON string,
// hence the dump(), while Gemini's are a JSON object.
TEST_F(Analyze, OpenAiAndGeminiExplainToo) {
  fakes::FakeOpenAi openai(claude_server);
  fakes::FakeGemini gemini(claude_server);
  for (auto p : {ai::Provider::OpenAI, ai::Provider::Gemini})
    ai::use_test_endpoint(p, ai::Endpoint{.base_url = claude_server.base_url()});
  keychain::save_key("openai", fakes::FakeOpenAi::kDefaultKey);
  keychain::save_key("gemini", fakes::FakeGemini::kDefaultKey);
  openai.handle([](const fakes::ProviderCall&) { return fakes::FakeOpenAi::tool_calls({{"call_1", "emit_analysis", emit_input().dump()}}); });
  gemini.handle([](const fakes::ProviderCall&) { return fakes::FakeGemini::function_calls({{"emit_analysis", emit_input()}}); });
  // The setting accepts this name for the OpenAI provider; the request count below confirms where
  // the call went.
  t.app.settings().set("ai_provider", "ChatGPT");
  auto o = analyze();
  EXPECT_EQ(o["result"]["synthesis_unavailable"], false) << o;
  EXPECT_EQ(openai.received().size(), 1u);
  // Without this the second analysis would be answered from the cache and Gemini would never be
  // asked.
  for (auto& f : std::filesystem::directory_iterator(config::analysis_dir(t.app)))
    if (f.is_directory()) std::filesystem::remove_all(f.path());
  t.app.settings().set("ai_provider", "gemini");
  t.app.settings().set("gemini_thinking_budget", 0);
  o = analyze();
  EXPECT_EQ(o["result"]["synthesis_unavailable"], false) << o;
  ASSERT_EQ(gemini.received().size(), 1u);
  // A configured budget of 0 is not sent as it stands; the request carries 512.
  EXPECT_EQ(gemini.received()[0].body["generationConfig"]["thinkingConfig"]["thinkingBudget"], 512);
  for (auto p : {ai::Provider::OpenAI, ai::Provider::Gemini}) ai::use_test_endpoint(p, std::nullopt);
}

// A missing ticker is refused before the command runs, so the reply is not ok and its value is a
// plain string instead of an object with a kind.
TEST_F(Analyze, ArgumentsTheDispatcherRefuses) {
  auto reply = call(t.app, "analyze_contract", json::object());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value,
            "invalid args `ticker` for command `analyze_contract`: command analyze_contract missing required key ticker");
  EXPECT_EQ(call(t.app, "analyze_contract", {{"ticker", kTicker}, {"choice", 7}}).value["kind"], "result")
      << "a choice that is no text is no choice";
}

}  // namespace
}  // namespace zavro::analysis
