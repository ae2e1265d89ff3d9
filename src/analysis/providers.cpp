/*
 * Holds the fixed table of data services and the conversions between a service's id, its key
 * string and its JSON form. An id is only a small number: capability() uses it to index the table,
 * as_str() reads the key from that row, and from_key() searches the rows for the way back. The
 * table is constant, so lookups need no lock and may hand out references and views into it.
 */
#include "analysis/providers.hpp"

namespace zavro::analysis::providers {

namespace {

// The table's rows hold spans over these arrays, not copies, so they must keep static storage.
constexpr std::array<Sport, 2> kNbaMlb{Sport::Nba, Sport::Mlb};
constexpr std::array<Sport, 1> kNba{Sport::Nba};

}  // namespace

// Row order must follow the ProviderId::Value enumerators, since the value is the index: OddsPapi
// is 2 and so has the third row. Keys must be unique, because from_key stops at the first match.
// The limit is also the amount the orchestrator settles when a service reports its allowance used
// up, 500 for The Odds API.
const std::array<ProviderCapability, 5> CAPABILITIES{{
    {ProviderId::TheOddsApi, "The Odds API", DataType::Odds, "the_odds_api", kNbaMlb,
     {QuotaWindow::Monthly, QuotaUnit::Credits, 500}, false, "https://the-odds-api.com/#get-access",
     "Free tier ~500 credits/mo, NBA + MLB, no sharp books. Confirm current sport list and credit costs before "
     "shipping."},
    {ProviderId::SportsGameOdds, "SportsGameOdds", DataType::Odds, "sportsgameodds", kNbaMlb,
     {QuotaWindow::Monthly, QuotaUnit::Objects, 1000}, true, "https://sportsgameodds.com/pricing",
     "Free 'Amateur' plan claims full sport/bookmaker access incl. Pinnacle; object cap reported "
     "1,000\u20132,500/mo. Confirm the actual cap via signup."},
    {ProviderId::OddsPapi, "OddsPapi", DataType::Odds, "oddspapi", kNbaMlb,
     {QuotaWindow::Monthly, QuotaUnit::Requests, 250}, true, "https://oddspapi.io/en/sign-up",
     "250 requests/mo free; each request returns all bookmakers for a fixture (broadest raw book count). Less "
     "established \u2014 validate reliability before defaulting to it."},
    {ProviderId::BallDontLie, "balldontlie", DataType::Stats, "balldontlie", kNba,
     {QuotaWindow::PerMinute, QuotaUnit::Requests, 5}, false, "https://app.balldontlie.io/signup",
     "Free, NBA only. Rate-limited per minute rather than a monthly pool."},
    {ProviderId::ApiSports, "API-Sports", DataType::Stats, "api_sports", kNbaMlb,
     {QuotaWindow::Daily, QuotaUnit::Requests, 100}, false, "https://dashboard.api-football.com/register",
     "Free tier is per sport-specific product, ~100 req/day typical. Confirm per-sport free limits."},
}};

std::string_view as_str(QuotaWindow window) {
  switch (window) {
    case QuotaWindow::Monthly: return "monthly";
    case QuotaWindow::Daily: return "daily";
    case QuotaWindow::PerMinute: return "per_minute";
  }
  // Reached only by a value outside the enumerators, where the function must still return
  // something.
  return "monthly";
}

std::string_view as_str(QuotaUnit unit) {
  switch (unit) {
    case QuotaUnit::Credits: return "credits";
    case QuotaUnit::Objects: return "objects";
    case QuotaUnit::Requests: return "requests";
  }
  return "credits";
}

std::optional<ProviderId> ProviderId::from_key(std::string_view key) {
  for (const auto& entry : CAPABILITIES)
    if (entry.vault_key == key) return entry.id;
  return std::nullopt;
}

std::string_view ProviderId::as_str() const { return capability().vault_key; }

// Each enumerator needs its row before it is used here. The reference stays good for the life of
// the program.
const ProviderCapability& ProviderId::capability() const { return CAPABILITIES[value_]; }

// The ordered JSON type keeps insertion order, so the order of these assignments is the order of
// the output. For a table row, "id" and "vault_key" hold the same string.
void to_json(nlohmann::ordered_json& j, const ProviderCapability& c) {
  nlohmann::ordered_json sports = nlohmann::ordered_json::array();
  for (Sport s : c.sports) sports.push_back(analysis::as_str(s));
  j = nlohmann::ordered_json::object();
  j["id"] = c.id.as_str();
  j["label"] = c.label;
  j["data_type"] = analysis::as_str(c.data_type);
  j["vault_key"] = c.vault_key;
  j["sports"] = std::move(sports);
  j["quota"] = {{"window", as_str(c.quota.window)}, {"unit", as_str(c.quota.unit)}, {"limit", c.quota.limit}};
  j["sharp_book_included"] = c.sharp_book_included;
  j["signup_url"] = c.signup_url;
  j["notes"] = c.notes;
}

// The ordered and the plain JSON are separate types, and each needs its own overload.
void to_json(nlohmann::ordered_json& j, const ProviderId& id) { j = id.as_str(); }
void to_json(nlohmann::json& j, const ProviderId& id) { j = id.as_str(); }

}  // namespace zavro::analysis::providers
