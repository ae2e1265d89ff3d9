// Contracts of Kalshi and Polymarket US resolved to a game and its team.
#include <gtest/gtest.h>

#include "analysis/matching/matching.hpp"
#include "platform/json.hpp"

namespace zavro::analysis {
namespace {

using matching::MatchedContract;
using nlohmann::json;

// Gives the refusal text of a result, or the placeholder "(matched)", so a contract that matches
// unexpectedly shows up as a plain text mismatch instead of an exception from std::get.
std::string reason(const matching::MatchResult& r) {
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string("(matched)");
}

// Unwraps a match. ADD_FAILURE does not stop the function, so on a refusal the reason is logged
// first and std::get then throws, which ends the test before it can read a contract that is not
// there.
MatchedContract matched(const matching::MatchResult& r) {
  if (!std::holds_alternative<MatchedContract>(r)) ADD_FAILURE() << std::get<std::string>(r);
  return std::get<MatchedContract>(r);
}

// Builds a Kalshi market that matches as it stands: Boston backed, Los Angeles L against it, a
// 0.55 ask and a 0.53 bid. It holds neither a last price nor a NO ask, and the tests for price
// fallbacks depend on that.
json kalshi(json overrides = json::object()) {
  json m = {{"event_ticker", "KXNBAGAME-25DEC17LALBOS"},
            {"ticker", "KXNBAGAME-25DEC17LALBOS-BOS"},
            {"title", "Los Angeles L vs Boston Winner?"},
            {"yes_sub_title", "Boston"},
            {"occurrence_datetime", "2026-12-17T19:30:00-05:00"},
            {"yes_ask_dollars", "0.55"},
            {"yes_bid_dollars", "0.53"}};
  // The merge is shallow: a key given in overrides replaces the whole value. A null override stays
  // in the market as null and does not remove the key.
  m.update(overrides);
  return m;
}

TEST(Teams, TableAndLookups) {
  // Thirty NBA and thirty MLB teams.
  EXPECT_EQ(teams::TEAMS.size(), 60u);
  // Case and surrounding blanks do not matter for Kalshi's team labels.
  EXPECT_EQ(teams::from_kalshi(Sport::Nba, "  los angeles l ")->abbr, "LAL");
  EXPECT_EQ(teams::from_kalshi(Sport::Mlb, "A's")->name, "Athletics");
  // The Kalshi lookup goes by Kalshi's own place label, so the nickname finds nothing here,
  // although the odds service lookup below accepts a bare nickname.
  EXPECT_EQ(teams::from_kalshi(Sport::Nba, "Lakers"), std::nullopt);
  EXPECT_EQ(teams::from_oddsapi(Sport::Nba, "BOSTON CELTICS")->abbr, "BOS");
  EXPECT_EQ(teams::from_oddsapi(Sport::Nba, "Celtics")->abbr, "BOS") << "found by containment";
  // The abbreviation BOS belongs to a team in both leagues, so the sport has to be part of every
  // lookup.
  EXPECT_EQ(teams::from_oddsapi(Sport::Mlb, "Boston Red Sox")->abbr, "BOS");
  EXPECT_EQ(teams::from_oddsapi(Sport::Mlb, "")->name, "Arizona Diamondbacks");
  EXPECT_EQ(teams::from_oddsapi(Sport::Nba, "")->name, "Atlanta Hawks");
  // An unknown name gives no team at all, never a nearest guess.
  EXPECT_EQ(teams::from_oddsapi(Sport::Nba, "Springfield Isotopes"), std::nullopt);
}

TEST(Matchup, SplitAtVs) {
  using V = std::vector<std::string>;
  EXPECT_EQ(matching::split_matchup("Los Angeles L vs Boston"), (V{"Los Angeles L", "Boston"}));
  EXPECT_EQ(matching::split_matchup("Los Angeles L vs. Boston"), (V{"Los Angeles L", "Boston"}));
  // Two separators in a row do not leave an empty piece between them, so a caller still sees two
  // teams.
  EXPECT_EQ(matching::split_matchup("A vs vs B"), (V{"A", "B"}));
  // "at" does not separate, and the whole text comes back as one piece. The matcher turns such a
  // title into "Could not parse the matchup from the title."
  EXPECT_EQ(matching::split_matchup("Los Angeles L at Boston"), (V{"Los Angeles L at Boston"}));
}

TEST(KalshiMatch, MoneylineGame) {
  // Both spellings of the separator are tried, with one and with two closing question marks. The
  // suffix must not leak into the second team's name, yet the contract keeps the title exactly as
  // it came.
  for (const char* title : {"Los Angeles L vs Boston Winner?", "Los Angeles L vs. Boston Winner??"}) {
    const auto m = matched(matching::deterministic_match(kalshi({{"title", title}})));
    EXPECT_EQ(m.title, title);
    EXPECT_EQ(m.sport, Sport::Nba);
    // The backed team comes from yes_sub_title, not from its place in the title: Boston is the
    // second piece here and still the target.
    EXPECT_EQ(m.target.abbr, "BOS");
    EXPECT_EQ(m.opponent.abbr, "LAL");
    // The offset in the market's time counts: 19:30 at -05:00 is 00:30 UTC on the following day.
    EXPECT_EQ(m.event_time_ms, *platform::json::ms_from_rfc3339("2026-12-18T00:30:00Z"));
    EXPECT_DOUBLE_EQ(m.yes_price, 0.55);
    // With no NO ask in the market, the price of the other side is derived as 1 - 0.55 = 0.45.
    EXPECT_DOUBLE_EQ(m.no_price, 1 - 0.55);
    // Ask less bid, 0.55 - 0.53. The subtraction leaves a rounding error in binary, hence a
    // tolerance instead of an exact comparison.
    EXPECT_NEAR(m.bid_ask_spread, 0.02, 1e-12);
  }
  // Series read from "ticker" when the event ticker is empty, in any case.
  const auto m = matched(matching::deterministic_match(
      kalshi({{"event_ticker", ""}, {"ticker", "kxmlbgame"}, {"title", "New York Y vs Boston Winner"},
              {"yes_sub_title", "New York Y"}, {"yes_ask_dollars", nullptr}, {"last_price_dollars", 0.6},
              {"no_ask_dollars", 0.41}})));
  EXPECT_EQ(m.sport, Sport::Mlb);
  EXPECT_EQ(m.target.abbr, "NYY");
  EXPECT_EQ(m.opponent.abbr, "BOS");
  // The ask is null, so the last traded price stands in for it.
  EXPECT_DOUBLE_EQ(m.yes_price, 0.6);
  // A quoted NO ask is used as it is; deriving it would have given 1 - 0.6 = 0.4.
  EXPECT_DOUBLE_EQ(m.no_price, 0.41);
  // The baseline bid of 0.53 is still there, but without an ask no spread is formed. It is 0, not
  // 0.6 - 0.53 = 0.07.
  EXPECT_EQ(m.bid_ask_spread, 0);
  // Neither piece is the target: the first becomes the opponent.
  const auto other = matched(matching::deterministic_match(kalshi({{"title", "Miami vs Denver Winner?"}})));
  EXPECT_EQ(other.target.abbr, "BOS");
  EXPECT_EQ(other.opponent.abbr, "MIA");
}

// Every case bends the matching baseline just enough to trip one check, and the exact text shows
// which check answered. A supported league with another kind of market is told so by name, while a
// different league or a missing ticker gets the general message. An unrecognized team is quoted
// with its blanks intact.
TEST(KalshiMatch, Refusals) {
  const std::string full_game =
      "This is a NBA market, but only full-game winner (moneyline) contracts are supported right now — not spreads, "
      "totals, innings/quarter markets, player props, or futures.";
  struct Case {
    json overrides;
    std::string reason;
  } cases[] = {
      {{{"event_ticker", "KXNBASPREAD-25DEC17"}}, full_game},
      {{{"event_ticker", "KXMLBTOTAL"}}, "This is a MLB market, but only full-game winner (moneyline) contracts are "
                                         "supported right now — not spreads, totals, innings/quarter markets, player "
                                         "props, or futures."},
      {{{"event_ticker", "KXNFLGAME-1"}}, "Analysis currently supports NBA and MLB full-game (moneyline) markets only."},
      {{{"event_ticker", nullptr}, {"ticker", nullptr}},
       "Analysis currently supports NBA and MLB full-game (moneyline) markets only."},
      {{{"title", "Los Angeles L vs Boston"}}, "Only game-winner (moneyline) markets are supported in this version."},
      {{{"yes_sub_title", 3}}, "Could not identify which team this contract backs."},
      {{{"yes_sub_title", " Celtics "}}, "Unrecognized team:  Celtics ."},
      {{{"title", "Los Angeles L at Boston Winner?"}}, "Could not parse the matchup from the title."},
      {{{"title", "Los Angeles L vs Springfield Winner?"}}, "Could not resolve both teams in the matchup."},
      {{{"title", "Boston vs Boston Winner?"}}, "Malformed matchup (target and opponent coincide)."},
      {{{"occurrence_datetime", "tonight"}}, "Contract has no scheduled game time."},
      {{{"yes_ask_dollars", "n/a"}}, "Contract has no current price."},
      {{{"yes_ask_dollars", nullptr}}, "Contract has no current price."},
  };
  // The last two cases show that an unreadable ask and a null ask end alike, because the baseline
  // has no last price to fall back on.
  for (const auto& c : cases) EXPECT_EQ(reason(matching::deterministic_match(kalshi(c.overrides))), c.reason);
}

// Builds a Polymarket US market that matches as it stands. Prices and quotes appear once as text
// and once as a number, so the baseline alone checks that both forms are read.
json polymarket(json overrides = json::object()) {
  json m = {{"sportsMarketType", "nba_full_game_winner"},
            {"marketSides", json::array({{{"price", "0.41"}, {"team", {{"name", "Los Angeles Lakers"}, {"league", "nba"}}}},
                                         {{"price", 0.6}, {"team", {{"name", "Boston Celtics"}, {"league", "nba"}}}}})},
            {"gameStartTime", "2026-12-18T00:30:00Z"},
            {"bestAskQuote", {{"value", "0.42"}}},
            {"bestBidQuote", {{"value", 0.40}}}};
  // As the merge is shallow, an override of marketSides replaces both sides; a case has to spell
  // out everything it needs of them.
  m.update(overrides);
  return m;
}

TEST(PolymarketMatch, MoneylineGame) {
  const auto m = matched(matching::deterministic_match_polymarket(polymarket()));
  // The first market side is the target and the second the opponent.
  EXPECT_EQ(m.target.abbr, "LAL");
  EXPECT_EQ(m.opponent.abbr, "BOS");
  // The baseline has no question, so the title is put together from the two team names in side
  // order.
  EXPECT_EQ(m.title, "Los Angeles Lakers vs Boston Celtics");
  // The price is the first side's own 0.41, not the best ask of 0.42, which serves only the
  // spread.
  EXPECT_DOUBLE_EQ(m.yes_price, 0.41);
  // Taken from the second side, not derived from the first: 0.41 and 0.6 add up to 1.01, and that
  // is accepted.
  EXPECT_DOUBLE_EQ(m.no_price, 0.6);
  EXPECT_NEAR(m.bid_ask_spread, 0.02, 1e-12);
  EXPECT_EQ(matched(matching::deterministic_match_polymarket(polymarket({{"question", "Lakers or Celtics?"}}))).title,
            "Lakers or Celtics?");
}

TEST(PolymarketMatch, Refusals) {
  // Makes an override with exactly two sides. Fields left out of a side are truly absent, since
  // nothing of the baseline sides survives the merge.
  auto sides = [](json a, json b) { return json{{"marketSides", json::array({a, b})}}; };
  struct Case {
    json overrides;
    std::string reason;
  } cases[] = {
      {{{"sportsMarketType", "nba_spread"}},
       "Only full-game winner (moneyline) markets are supported — not spreads, totals, or futures."},
      {{{"sportsMarketType", "full_game_winner"}},
       "Only full-game winner (moneyline) markets are supported — not spreads, totals, or futures."},
      {{{"marketSides", json::array({json::object()})}}, "Expected a two-sided game market."},
      {sides({{"team", {{"league", "NBA"}}}}, json::object()), "Analysis currently supports NBA and MLB only (this is NBA)."},
      {sides({{"team", {{"league", ""}}}}, json::object()),
       "Analysis currently supports NBA and MLB only (this is an unsupported league)."},
      {sides({{"price", 0.5}, {"team", {{"league", "nba"}}}}, {{"price", 0.5}}),
       "Malformed matchup (both sides resolve to one team)."},
      {sides({{"team", {{"league", "nba"}, {"name", "Lakers"}}}}, {{"team", {{"name", "Isotopes"}}}}),
       "Could not resolve both teams (Lakers / Isotopes)."},
      {{{"gameStartTime", 5}}, "Contract has no scheduled game time."},
      {sides({{"price", "x"}, {"team", {{"league", "nba"}, {"name", "Lakers"}}}}, {{"team", {{"name", "Celtics"}}}}),
       "Contract has no current price."},
  };
  // Several cases expect the same text, so the overrides are printed to tell which one failed. In
  // the cases that get past the league check, only the first side names a league, so the second
  // side does not need one.
  for (const auto& c : cases)
    EXPECT_EQ(reason(matching::deterministic_match_polymarket(polymarket(c.overrides))), c.reason) << c.overrides;
}

}  // namespace
}  // namespace zavro::analysis
