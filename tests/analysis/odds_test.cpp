// The matched game among the odds service's events, each bookmaker's
// moneyline, and the request to The Odds API against its loopback fake.
#include <gtest/gtest.h>

#include "analysis/odds/odds.hpp"
#include "fakes/fake_odds_api.hpp"
#include "platform/block_on.hpp"
#include "platform/json.hpp"
#include "analysis/support.hpp"
#include "analysis/analysis.hpp"

namespace zavro::analysis {
namespace {

using nlohmann::json;
using odds::Extracted;
namespace ex = fakes::odds_api_examples;

using test_support::at;

// The contract's start in milliseconds, and the point from which these tests measure event times.
// The service tests also pass it as the present time, so no result depends on the clock.
const std::int64_t kStart = at("2026-12-18T00:30:00Z");

// Builds the contract by hand, so these tests do not depend on the matcher. The target is the
// Lakers, or the Yankees for MLB, and the opponent is Boston's team of the same sport. The title
// stays the basketball one in both cases.
matching::MatchedContract lakers_at_boston(Sport sport = Sport::Nba) {
  auto find = [sport](const char* abbr) {
    // Sport and abbreviation are compared together, as BOS alone would fit two rows.
    for (const auto& t : teams::TEAMS)
      if (t.sport == sport && t.abbr == abbr) return t;
    // A missing row stops the test here with a clear cause instead of yielding a contract with a
    // wrong team.
    throw std::logic_error("no team");
  };
  return {"Los Angeles L vs Boston Winner?", sport, find(sport == Sport::Nba ? "LAL" : "NYY"), find("BOS"), kStart,
          0.41, 0.59, 0.01};
}

TEST(OddsMatch, SameTeamsWithin36Hours) {
  const auto c = lakers_at_boston();
  // A match is answered with the distance between the two start times in seconds, so 5'000 ms
  // becomes 5.
  EXPECT_EQ(odds::event_matches(ex::nba_game(kStart + 5'000), c), 5);
  // The distance has no sign and the limit is inclusive: 36 hours early is 129'600 seconds and
  // still matches, while one second more, in the next check, does not.
  EXPECT_EQ(odds::event_matches(ex::nba_game(kStart - 129'600'000), c), 129'600);
  EXPECT_EQ(odds::event_matches(ex::nba_game(kStart + 129'601'000), c), std::nullopt);
  auto other = ex::nba_game(kStart);
  other["home_team"] = "Miami Heat";
  EXPECT_EQ(odds::event_matches(other, c), std::nullopt);
  other = ex::nba_game(kStart);
  other["commence_time"] = "soon";
  EXPECT_EQ(odds::event_matches(other, c), std::nullopt);
  // An event that is not an object is simply no match; it must not throw and spoil the rest of the
  // list.
  EXPECT_EQ(odds::event_matches(json::array(), c), std::nullopt);
}

// Both games lie within the 36 hours, one 30 hours and one 4 hours from the contract's start, so
// distance has to decide and not list order. The third event ties with the nearer one, and the
// expected book is the one placed in the event listed first.
TEST(OddsExtract, DoubleheaderTakesTheNearerGame) {
  const auto c = lakers_at_boston(Sport::Mlb);
  auto late = ex::mlb_game(kStart + 30 * 3'600'000);
  auto early = ex::mlb_game(kStart + 4 * 3'600'000);
  early["bookmakers"] = json::array({ex::bookmaker("pinnacle", "Pinnacle", "2026-12-18T01:00:00Z", "Boston Red Sox", 2.2,
                                                   "New York Yankees", 1.7)});
  auto r = odds::extract(json::array({late, early, ex::mlb_game(kStart + 4 * 3'600'000)}), c, 0);
  ASSERT_TRUE(std::holds_alternative<Extracted>(r));
  const auto& got = std::get<Extracted>(r);
  ASSERT_EQ(got.books.size(), 1u);
  EXPECT_EQ(got.books[0].book, "Pinnacle");
  // Prices are assigned by team name, not by position: the Yankees are the target and get 1.7
  // although their outcome comes second.
  EXPECT_EQ(got.books[0].target_odds, 1.7);
  EXPECT_EQ(got.books[0].opponent_odds, 2.2);
  EXPECT_EQ(got.books[0].book_class, quant::BookClass::Sharp);
  EXPECT_EQ(got.data_as_of, "2026-12-18T01:00:00+00:00");
  // The same baseball event offered to the basketball contract: the teams differ, so nothing
  // matches even though the time would fit.
  EXPECT_TRUE(std::holds_alternative<odds::NoMatchingEvent>(odds::extract(json::array({late}), lakers_at_boston(), 0)));
}

// Four bookmakers in one event, of which two survive. A book needs a head-to-head market with
// numeric prices for both teams, and one bad book is dropped without losing the others.
TEST(OddsExtract, BookmakerRules) {
  const auto c = lakers_at_boston();
  const std::string home = "Boston Celtics", away = "Los Angeles Lakers";
  auto twice = ex::bookmaker("fanduel", "FanDuel", "2026-12-17T20:00:00Z", home, 1.8, away, 2.0);
  // The name differs only in case and still counts as the Lakers, so 2.3 replaces the 2.0 read
  // before it.
  twice["markets"][0]["outcomes"].push_back({{"name", "los angeles lakers"}, {"price", 2.3}});
  auto text_price = ex::bookmaker("betmgm", "BetMGM", "2026-12-17T23:00:00Z", home, 1.8, away, 2.0);
  // A price written as text makes the book unusable, even though the text would read as a number.
  // Polymarket prices are treated differently and may be text.
  text_price["markets"][0]["outcomes"][1]["price"] = "2.0";
  auto no_h2h = ex::bookmaker("caesars", "Caesars", "2026-12-17T23:30:00Z", home, 1.8, away, 2.0);
  no_h2h["markets"].erase(0);
  auto untitled = ex::bookmaker("pinnacle", "", "2026-12-17T21:00:00Z", home, 1.7, away, 2.2);
  // Without a title the bookmaker's key serves as its name, which is why "pinnacle" is expected in
  // lower case below.
  untitled.erase("title");
  auto event = ex::event("basketball_nba", home, away, "2026-12-18T00:30:00Z",
                         json::array({twice, text_price, no_h2h, untitled}));
  auto r = odds::extract(json::array({event}), c, 0);
  ASSERT_TRUE(std::holds_alternative<Extracted>(r));
  const auto& got = std::get<Extracted>(r);
  ASSERT_EQ(got.books.size(), 2u);
  EXPECT_EQ(got.books[0].book, "FanDuel");
  EXPECT_EQ(got.books[0].target_odds, 2.3) << "the later outcome of the same team wins";
  EXPECT_EQ(got.books[1].book, "pinnacle");
  // The latest update among the books used, here 21:00 against 20:00. The skipped books were
  // updated at 23:00 and 23:30 and would otherwise make the prices look fresher than they are.
  EXPECT_EQ(got.data_as_of, "2026-12-17T21:00:00+00:00") << "skipped books' updates do not count";

  // The game is found but no book is left, which is a different answer from finding no game.
  event["bookmakers"] = json::array({text_price, no_h2h});
  EXPECT_TRUE(std::holds_alternative<odds::NoUsableBook>(odds::extract(json::array({event}), c, 0)));
  // An unreadable update time does not disqualify a book; only the age of the data falls back to
  // the time passed in.
  event["bookmakers"] = json::array({ex::bookmaker("x", "X", "late", home, 1.8, away, 2.0)});
  EXPECT_EQ(std::get<Extracted>(odds::extract(json::array({event}), c, kStart)).data_as_of,
            "2026-12-18T00:30:00+00:00") << "no usable update time: the present";
}

TEST(OddsUnits, HeaderReading) {
  EXPECT_EQ(odds::read_units(std::string("3")), 3u);
  EXPECT_EQ(odds::read_units(std::string("+2")), 2u);
  // Anything but a plain whole number reads as 0: a minus sign, a fraction, a leading blank, and
  // 4294967296, which is 2^32 and so one more than 32 unsigned bits can hold.
  for (auto text : {"-1", "x", "", "1.5", "4294967296", " 3"}) EXPECT_EQ(odds::read_units(std::string(text)), 0u) << text;
  EXPECT_EQ(odds::read_units(std::nullopt), 0u);
}

// Points the odds client at a local fake for the length of one test. The server is declared before
// the fake because the fake is built on it, and members are created in order of declaration.
struct OddsService : ::testing::Test {
  fakes::FakeServer server;
  fakes::FakeOddsApi fake{server, "odds-secret-key"};
  OddsService() {
    // The endpoint is a process-wide setting and must be in place before the first fetch. A wait
    // of zero lets the repeat after a frequency refusal run without a real pause.
    odds::use_endpoint_for_tests(odds::Endpoint{.base_url = server.base_url(), .frequency_wait = std::chrono::milliseconds(0)});
  }
  // Takes the override back, so that no later test talks to a server that has already gone.
  ~OddsService() override { odds::use_endpoint_for_tests(std::nullopt); }
  // Runs the asynchronous fetch to its end on the test's thread and returns the whole reply,
  // including the reported allowance. The shorter fetch below keeps only the outcome.
  odds::FetchReply fetch_reply(std::string key = "odds-secret-key",
                               providers::ProviderId id = providers::ProviderId::TheOddsApi) {
    return platform::runtime::block_on(odds::fetch(id, std::move(key), lakers_at_boston(), kStart));
  }
  odds::FetchResult fetch(std::string key = "odds-secret-key", providers::ProviderId id = providers::ProviderId::TheOddsApi) {
    return fetch_reply(std::move(key), id).outcome;
  }
  // Meant for failure messages too: any outcome that is not an error gives "(no error)" instead of
  // throwing.
  std::string error_of(const odds::FetchResult& r) {
    return std::holds_alternative<odds::FetchError>(r) ? std::get<odds::FetchError>(r).text : "(no error)";
  }
};

TEST_F(OddsService, RequestShapeAndBooks) {
  fake.set_events("basketball_nba", json::array({ex::nba_game(kStart)}));
  auto r = fetch();
  ASSERT_TRUE(std::holds_alternative<odds::Fetched>(r)) << error_of(r);
  const auto& got = std::get<odds::Fetched>(r);
  EXPECT_EQ(got.units, 1u);
  ASSERT_EQ(got.odds.books.size(), 3u);
  EXPECT_EQ(got.odds.books[0].book, "Pinnacle");
  EXPECT_EQ(got.odds.books[0].target_odds, 2.10);
  EXPECT_EQ(got.odds.books[0].opponent_odds, 1.80);
  const auto seen = fake.odds_requests();
  ASSERT_EQ(seen.size(), 1u);
  // The complete target is compared, so a change in the order of the parameters fails as surely as
  // a missing one.
  EXPECT_EQ(seen[0].target,
            "/v4/sports/basketball_nba/odds/?apiKey=odds-secret-key&regions=us&markets=h2h&oddsFormat=decimal");
}

// Every reply carries the service's own count of the key's allowance.
TEST_F(OddsService, TheServicesOwnCountComesWithTheReply) {
  fake.set_events("basketball_nba", json::array({ex::nba_game(kStart)}));
  fake.set_credits(19'998);
  fake.set_used(2);
  auto reply = fetch_reply();
  ASSERT_TRUE(std::holds_alternative<odds::Fetched>(reply.outcome)) << error_of(reply.outcome);
  // The request itself costs one credit: 2 used and 19'998 left become 3 and 19'997.
  EXPECT_EQ(reply.reported, (quota::Reported{3, 19'997}));
  fake.set_credits(0);
  reply = fetch_reply();
  // With no credits left the reply is a signal about the allowance, not a general error.
  EXPECT_TRUE(std::holds_alternative<odds::AllowanceSignal>(reply.outcome));
  fake.set_override(fakes::Reply::json(json::array()));
  EXPECT_EQ(fetch_reply().reported, std::nullopt) << "no headers: nothing reported";

  EXPECT_EQ(odds::read_reported(std::string("12"), std::string("+488")), (quota::Reported{12, 488}));
  // Both numbers are needed; a used count without a remaining one is not reported as half a count.
  EXPECT_EQ(odds::read_reported(std::string("12"), std::nullopt), std::nullopt);
  EXPECT_EQ(odds::read_reported(std::string("x"), std::string("488")), std::nullopt);
}

// The per-second limit is no used-up allowance: one repeat after a short
// wait, then a refusal of its own; a 429 that says the usage is spent is.
TEST_F(OddsService, TheFrequencyLimitWaitsAndTriesOnceMore) {
  fake.set_events("basketball_nba", json::array({ex::nba_game(kStart)}));
  // Only the first request is refused, so the repeat succeeds, and two requests have reached the
  // fake.
  fake.refuse_for_frequency(1);
  auto once = fetch_reply();
  EXPECT_TRUE(std::holds_alternative<odds::Fetched>(once.outcome)) << error_of(once.outcome);
  EXPECT_EQ(fake.odds_requests().size(), 2u);
  // More refusals than the client will sit through. It stops after its second try, which brings
  // the total from 2 to 4.
  fake.refuse_for_frequency(5);
  EXPECT_TRUE(std::holds_alternative<odds::FrequencyLimit>(fetch()));
  EXPECT_EQ(fake.odds_requests().size(), 4u) << "tried once more, no further";
  // Clears the refusals still pending, so the answers that follow come from the overrides alone.
  fake.refuse_for_frequency(0);
  // A 429 whose body says nothing of spent usage counts as the frequency limit. The next reply has
  // the same status, and only its body turns it into an allowance signal.
  fake.set_override(fakes::Reply::text("slow down", 429));
  EXPECT_TRUE(std::holds_alternative<odds::FrequencyLimit>(fetch()));
  fake.set_override(fakes::Reply::json({{"message", "Usage quota has been reached."}, {"error_code", "OUT_OF_USAGE_CREDITS"}}, 429));
  EXPECT_TRUE(std::holds_alternative<odds::AllowanceSignal>(fetch()));
}

TEST_F(OddsService, FailureFormsNeverCarryTheKey) {
  fake.set_events("basketball_nba", json::array({ex::nba_game(kStart)}));
  EXPECT_EQ(error_of(fetch("wrong-key")),
            R"(auth error: {"details_url":"https://the-odds-api.com/liveapi/guides/v4/api-error-codes.html",)"
            R"("error_code":"INVALID_KEY","message":"API key is not valid or has been deactivated."})");
  fake.set_credits(0);
  EXPECT_TRUE(std::holds_alternative<odds::AllowanceSignal>(fetch()));
  fake.set_override(fakes::Reply::text("the key odds-secret-key is broken", 500));
  // The service's own text is kept for the user, with the key inside it replaced by asterisks.
  EXPECT_EQ(error_of(fetch()), "HTTP 500 Internal Server Error: the key *** is broken");
  fake.set_override(fakes::Reply::text("<html>", 200));
  EXPECT_TRUE(error_of(fetch()).starts_with("bad JSON: ")) << error_of(fetch());
  // Valid JSON of the wrong shape, an object where a list of events is expected, is reported in
  // the same way as text that does not parse.
  fake.set_override(fakes::Reply::json(json::object()));
  EXPECT_TRUE(error_of(fetch()).starts_with("bad JSON: "));
  // A 200 that is not JSON and echoes the request: the decoder's quote of
  // it is masked too.
  for (const char* echo : {R"({"request": "/v4/sports/basketball_nba/odds/?apiKey=odds-secret-key&regions=us)",
                           R"("GET /v4/sports/basketball_nba/odds/?apiKey=odds-secret-key)"}) {
    fake.set_override(fakes::Reply::text(echo, 200));
    const auto text = error_of(fetch());
    EXPECT_TRUE(text.starts_with("bad JSON: ")) << text;
    EXPECT_EQ(text.find("odds-secret-key"), std::string::npos) << text;
    EXPECT_NE(text.find("***"), std::string::npos) << text;
  }
  // The connection is closed without an answer. The transport's error could name the requested
  // address, so neither the key nor its parameter may show up in it.
  fake.set_override(fakes::Reply{.drop = true});
  const auto dropped = error_of(fetch());
  EXPECT_EQ(dropped.find("odds-secret-key"), std::string::npos) << dropped;
  EXPECT_EQ(dropped.find("apiKey"), std::string::npos) << dropped;
  // A service without a client is refused by name.
  EXPECT_EQ(error_of(fetch("k", providers::ProviderId::SportsGameOdds)), "SportsGameOdds client not yet implemented");
}

TEST_F(OddsService, NoGameAndNoBook) {
  // 200'000 seconds is about 55 hours, beyond the 36-hour limit, so the right teams alone are not
  // enough.
  fake.set_events("basketball_nba", json::array({ex::nba_game(kStart + 200'000'000)}));
  EXPECT_TRUE(std::holds_alternative<odds::NoMatchingEvent>(fetch()));
  auto game = ex::nba_game(kStart);
  // The game matches but lists no bookmakers, which has to stay distinguishable from a game that
  // was not found.
  game["bookmakers"] = json::array();
  fake.set_events("basketball_nba", json::array({game}));
  EXPECT_TRUE(std::holds_alternative<odds::NoUsableBook>(fetch()));
}

}  // namespace
}  // namespace zavro::analysis
