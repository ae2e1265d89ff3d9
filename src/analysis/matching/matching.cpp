/*
 * Turns a raw market object into a game, the backed team and its prices, stopping at the first
 * failed check with a sentence for the user. Kalshi markets are read from text: the ticker's
 * series gives the league and the title gives the two teams. Polymarket markets carry league,
 * teams and prices as members of their two sides. Both paths settle the league before looking up
 * teams, because names are resolved per sport. The JSON helpers answer null or nullopt for a
 * missing or mistyped member, so each check can refuse without an exception.
 */
#include "analysis/matching/matching.hpp"

#include <cmath>

#include <fmt/format.h>

#include "platform/json.hpp"
#include "ws/unicode_case.hpp"

namespace zavro::analysis::matching {

namespace pj = platform::json;

namespace {

// The result points into the caller's object and is valid only while that object lives unchanged.
const nlohmann::json* find(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const nlohmann::json& object, std::string_view key) {
  const auto* v = find(object, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Asks contains() first because at() throws when a step of the path is missing.
const nlohmann::json* pointer(const nlohmann::json& object, const char* path) {
  const nlohmann::json::json_pointer ptr(path);
  return object.contains(ptr) ? &object.at(ptr) : nullptr;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

constexpr const char* kNoTime = "Contract has no scheduled game time.";
constexpr const char* kNoPrice = "Contract has no current price.";

}  // namespace

// Takes a price as a JSON number or as decimal text, so 0.57 and "0.57" give the same value; null,
// booleans and containers give nullopt.
std::optional<double> scalar_f64(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) return pj::parse_decimal(trim_unicode(value->get_ref<const std::string&>()));
  return std::nullopt;
}

std::optional<double> price(const nlohmann::json& object, std::string_view member) {
  return scalar_f64(find(object, member));
}

std::vector<std::string> split_matchup(std::string_view text) {
  std::vector<std::string> pieces;
  // Leading dots go before the trim, so "A vs. B", cut after " vs", leaves ". B" and ends as "B".
  // Pieces that are empty after trimming are dropped and do not count towards the two teams.
  auto add = [&pieces](std::string_view piece) {
    while (!piece.empty() && piece.front() == '.') piece.remove_prefix(1);
    auto trimmed = trim_unicode(piece);
    if (!trimmed.empty()) pieces.push_back(std::move(trimmed));
  };
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(" vs", start)) != std::string_view::npos; start = at + 3)
    add(text.substr(start, at - start));
  // The text after the last separator; without a separator this is the whole input, returned as a
  // single piece.
  add(text.substr(start));
  return pieces;
}

MatchResult deterministic_match(const nlohmann::json& market) {
  // The series from the event ticker (or the ticker) decides the league; only
  // full-game winner series are taken.
  std::string series;
  if (const auto* e = text_member(market, "event_ticker"); e && !e->empty()) series = *e;
  else if (const auto* t = text_member(market, "ticker")) series = *t;
  // Keeps what precedes the first '-', so "kxnbagame-x" becomes "KXNBAGAME". Without a '-', find
  // gives npos and substr keeps the whole text.
  series = ws::unicode_upper(std::string_view(series).substr(0, series.find('-')));
  Sport sport;
  // The exact names are tested before the prefixes, since "KXNBAGAME" also starts with "KXNBA" and
  // would be refused as another kind of market.
  if (series == "KXNBAGAME") sport = Sport::Nba;
  else if (series == "KXMLBGAME") sport = Sport::Mlb;
  else if (series.size() >= 5 && (series.starts_with("KXNBA") || series.starts_with("KXMLB")))
    return fmt::format(
        "This is a {} market, but only full-game winner (moneyline) contracts are supported right now — not "
        "spreads, totals, innings/quarter markets, player props, or futures.",
        series.starts_with("KXNBA") ? "NBA" : "MLB");
  else
    return std::string("Analysis currently supports NBA and MLB full-game (moneyline) markets only.");

  // The title must name a winner market.
  const auto* title_text = text_member(market, "title");
  // A missing title becomes empty and is refused by the winner test that follows.
  const std::string title = title_text ? *title_text : std::string();
  if (ws::unicode_lower(title).find("winner") == std::string::npos)
    return std::string("Only game-winner (moneyline) markets are supported in this version.");

  // The team the contract backs.
  const auto* yes_sub = text_member(market, "yes_sub_title");
  if (!yes_sub) return std::string("Could not identify which team this contract backs.");
  auto target = teams::from_kalshi(sport, *yes_sub);
  if (!target) return fmt::format("Unrecognized team: {}.", *yes_sub);

  // The two teams of the title's "A vs B Winner?".
  std::string matchup = trim_unicode(title);
  while (!matchup.empty() && matchup.back() == '?') matchup.pop_back();
  // Trimmed again after the question marks go, because in "A vs B Winner ?" a space would
  // otherwise hide the suffix. Removing the six letters of "Winner" then leaves "A vs B " for the
  // last trim.
  matchup = trim_unicode(matchup);
  if (ends_with(matchup, "Winner")) matchup.resize(matchup.size() - 6);
  matchup = trim_unicode(matchup);
  const auto pieces = split_matchup(matchup);
  // Exactly two pieces are needed: with one there is no opponent, and with three the opponent
  // would be ambiguous.
  if (pieces.size() != 2) return std::string("Could not parse the matchup from the title.");
  auto first = teams::from_kalshi(sport, pieces[0]);
  auto second = teams::from_kalshi(sport, pieces[1]);
  if (!first || !second) return std::string("Could not resolve both teams in the matchup.");

  // The opponent is the other team of the matchup.
  const Team opponent = *first == *target ? *second : *first;
  // Holds only when both pieces resolve to the target, as the line above picks the second team
  // just when the first is the target.
  if (opponent == *target) return std::string("Malformed matchup (target and opponent coincide).");

  // The game's scheduled start.
  const auto* when = text_member(market, "occurrence_datetime");
  const auto start = when ? pj::ms_from_rfc3339(*when) : std::nullopt;
  if (!start) return std::string(kNoTime);

  // The yes price (the ask, else the last price), the no price and the spread.
  auto yes = price(market, "yes_ask_dollars");
  if (!yes) yes = price(market, "last_price_dollars");
  if (!yes || !std::isfinite(*yes)) return std::string(kNoPrice);
  const auto no = price(market, "no_ask_dollars");
  // The ask is read again instead of reusing the yes price, which may be the last trade and must
  // not enter the spread.
  const auto ask = price(market, "yes_ask_dollars"), bid = price(market, "yes_bid_dollars");
  // An ask of 0.57 and a bid of 0.54 give 0.03. A zero can also mean that one of the quotes is
  // missing.
  const double spread = ask && bid ? std::fabs(*ask - *bid) : 0.0;

  // Without a no price the complement stands in, so a yes of 0.57 gives 0.43. The values must
  // follow the declaration order of MatchedContract.
  return MatchedContract{title, sport, *target, opponent, *start, *yes, no ? *no : 1 - *yes, spread};
}

MatchResult deterministic_match_polymarket(const nlohmann::json& market) {
  const auto* type = text_member(market, "sportsMarketType");
  if (!type || type->size() < 17 || !ends_with(*type, "_full_game_winner"))
    return std::string("Only full-game winner (moneyline) markets are supported — not spreads, totals, or futures.");
  const auto* sides = find(market, "marketSides");
  if (!sides || !sides->is_array() || sides->size() != 2) return std::string("Expected a two-sided game market.");
  // Order matters: the first side is taken as YES, giving the target and the yes price, and the
  // second gives the opponent and the no price.
  const auto& a = (*sides)[0];
  const auto& b = (*sides)[1];

  const auto* league = pointer(a, "/team/league");
  // A missing or non-text league becomes empty, which the refusal below words as "an unsupported
  // league".
  const std::string league_text = league && league->is_string() ? league->get<std::string>() : std::string();
  Sport sport;
  if (league_text == "nba") sport = Sport::Nba;
  else if (league_text == "mlb") sport = Sport::Mlb;
  else
    return fmt::format("Analysis currently supports NBA and MLB only (this is {}).",
                       league_text.empty() ? "an unsupported league" : league_text);

  auto name_of = [](const nlohmann::json& side) {
    const auto* n = pointer(side, "/team/name");
    return n && n->is_string() ? n->get<std::string>() : std::string();
  };
  const auto name_a = name_of(a), name_b = name_of(b);
  auto target = teams::from_oddsapi(sport, name_a);
  auto opponent = teams::from_oddsapi(sport, name_b);
  if (!target || !opponent) return fmt::format("Could not resolve both teams ({} / {}).", name_a, name_b);
  // Compares resolved teams, not names, so two spellings of one team are caught as well.
  if (*target == *opponent) return std::string("Malformed matchup (both sides resolve to one team).");

  const auto* when = text_member(market, "gameStartTime");
  const auto start = when ? pj::ms_from_rfc3339(*when) : std::nullopt;
  if (!start) return std::string(kNoTime);

  // The yes price comes from the side itself, with no fallback; the best quotes below serve only
  // the spread.
  const auto yes = scalar_f64(find(a, "price"));
  if (!yes || !std::isfinite(*yes)) return std::string(kNoPrice);
  const auto no = scalar_f64(find(b, "price"));
  const auto ask = scalar_f64(pointer(market, "/bestAskQuote/value"));
  const auto bid = scalar_f64(pointer(market, "/bestBidQuote/value"));
  const double spread = ask && bid ? std::fabs(*ask - *bid) : 0.0;

  const auto* question = text_member(market, "question");
  // A missing or empty question is replaced by a title built from the resolved team names.
  std::string title = question && !question->empty()
                          ? *question
                          : fmt::format("{} vs {}", target->name, opponent->name);
  return MatchedContract{std::move(title), sport, *target, *opponent, *start, *yes, no ? *no : 1 - *yes, spread};
}

}  // namespace zavro::analysis::matching
