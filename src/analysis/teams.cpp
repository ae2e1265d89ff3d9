/*
 * Finds the team that a piece of outside text means, within one league, by scanning a fixed table.
 * Both lookups fold the text and the table's names in the same way before comparing them. The
 * Kalshi lookup accepts equality only, while the odds service's lookup falls back to one name
 * containing the other. Each returns a copy of the row, or nothing when no row fits.
 */
#include "analysis/teams.hpp"

#include <string>

#include "ws/unicode_case.hpp"

namespace zavro::analysis::teams {

// Abbreviations and city names recur across the leagues: "ATL" and "Atlanta" stand for both the
// Braves and the Hawks, so a search has to filter by sport as well. Within a league the Kalshi
// names are distinct, with a letter or two added where teams share a city, as in "Chicago C" and
// "Chicago WS". The views refer to string literals, so a copied Team stays valid for the whole
// run. Keep the array's size equal to the number of rows: a missing row would be filled with empty
// names, and an empty name is contained in any text.
const std::array<Team, 60> TEAMS{{
    {"ARI", "Arizona Diamondbacks", "Arizona", "Arizona Diamondbacks", Sport::Mlb},
    {"ATL", "Atlanta Braves", "Atlanta", "Atlanta Braves", Sport::Mlb},
    {"BAL", "Baltimore Orioles", "Baltimore", "Baltimore Orioles", Sport::Mlb},
    {"BOS", "Boston Red Sox", "Boston", "Boston Red Sox", Sport::Mlb},
    {"CHC", "Chicago Cubs", "Chicago C", "Chicago Cubs", Sport::Mlb},
    {"CWS", "Chicago White Sox", "Chicago WS", "Chicago White Sox", Sport::Mlb},
    {"CIN", "Cincinnati Reds", "Cincinnati", "Cincinnati Reds", Sport::Mlb},
    {"CLE", "Cleveland Guardians", "Cleveland", "Cleveland Guardians", Sport::Mlb},
    {"COL", "Colorado Rockies", "Colorado", "Colorado Rockies", Sport::Mlb},
    {"DET", "Detroit Tigers", "Detroit", "Detroit Tigers", Sport::Mlb},
    {"HOU", "Houston Astros", "Houston", "Houston Astros", Sport::Mlb},
    {"KC", "Kansas City Royals", "Kansas City", "Kansas City Royals", Sport::Mlb},
    {"LAA", "Los Angeles Angels", "Los Angeles A", "Los Angeles Angels", Sport::Mlb},
    {"LAD", "Los Angeles Dodgers", "Los Angeles D", "Los Angeles Dodgers", Sport::Mlb},
    {"MIA", "Miami Marlins", "Miami", "Miami Marlins", Sport::Mlb},
    {"MIL", "Milwaukee Brewers", "Milwaukee", "Milwaukee Brewers", Sport::Mlb},
    {"MIN", "Minnesota Twins", "Minnesota", "Minnesota Twins", Sport::Mlb},
    {"NYM", "New York Mets", "New York M", "New York Mets", Sport::Mlb},
    {"NYY", "New York Yankees", "New York Y", "New York Yankees", Sport::Mlb},
    {"ATH", "Athletics", "A's", "Athletics", Sport::Mlb},
    {"PHI", "Philadelphia Phillies", "Philadelphia", "Philadelphia Phillies", Sport::Mlb},
    {"PIT", "Pittsburgh Pirates", "Pittsburgh", "Pittsburgh Pirates", Sport::Mlb},
    {"SD", "San Diego Padres", "San Diego", "San Diego Padres", Sport::Mlb},
    {"SF", "San Francisco Giants", "San Francisco", "San Francisco Giants", Sport::Mlb},
    {"SEA", "Seattle Mariners", "Seattle", "Seattle Mariners", Sport::Mlb},
    {"STL", "St. Louis Cardinals", "St. Louis", "St. Louis Cardinals", Sport::Mlb},
    {"TB", "Tampa Bay Rays", "Tampa Bay", "Tampa Bay Rays", Sport::Mlb},
    {"TEX", "Texas Rangers", "Texas", "Texas Rangers", Sport::Mlb},
    {"TOR", "Toronto Blue Jays", "Toronto", "Toronto Blue Jays", Sport::Mlb},
    {"WSH", "Washington Nationals", "Washington", "Washington Nationals", Sport::Mlb},
    {"ATL", "Atlanta Hawks", "Atlanta", "Atlanta Hawks", Sport::Nba},
    {"BOS", "Boston Celtics", "Boston", "Boston Celtics", Sport::Nba},
    {"BKN", "Brooklyn Nets", "Brooklyn", "Brooklyn Nets", Sport::Nba},
    {"CHA", "Charlotte Hornets", "Charlotte", "Charlotte Hornets", Sport::Nba},
    {"CHI", "Chicago Bulls", "Chicago", "Chicago Bulls", Sport::Nba},
    {"CLE", "Cleveland Cavaliers", "Cleveland", "Cleveland Cavaliers", Sport::Nba},
    {"DAL", "Dallas Mavericks", "Dallas", "Dallas Mavericks", Sport::Nba},
    {"DEN", "Denver Nuggets", "Denver", "Denver Nuggets", Sport::Nba},
    {"DET", "Detroit Pistons", "Detroit", "Detroit Pistons", Sport::Nba},
    {"GSW", "Golden State Warriors", "Golden State", "Golden State Warriors", Sport::Nba},
    {"HOU", "Houston Rockets", "Houston", "Houston Rockets", Sport::Nba},
    {"IND", "Indiana Pacers", "Indiana", "Indiana Pacers", Sport::Nba},
    {"LAC", "Los Angeles Clippers", "Los Angeles C", "Los Angeles Clippers", Sport::Nba},
    {"LAL", "Los Angeles Lakers", "Los Angeles L", "Los Angeles Lakers", Sport::Nba},
    {"MEM", "Memphis Grizzlies", "Memphis", "Memphis Grizzlies", Sport::Nba},
    {"MIA", "Miami Heat", "Miami", "Miami Heat", Sport::Nba},
    {"MIL", "Milwaukee Bucks", "Milwaukee", "Milwaukee Bucks", Sport::Nba},
    {"MIN", "Minnesota Timberwolves", "Minnesota", "Minnesota Timberwolves", Sport::Nba},
    {"NOP", "New Orleans Pelicans", "New Orleans", "New Orleans Pelicans", Sport::Nba},
    {"NYK", "New York Knicks", "New York", "New York Knicks", Sport::Nba},
    {"OKC", "Oklahoma City Thunder", "Oklahoma City", "Oklahoma City Thunder", Sport::Nba},
    {"ORL", "Orlando Magic", "Orlando", "Orlando Magic", Sport::Nba},
    {"PHI", "Philadelphia 76ers", "Philadelphia", "Philadelphia 76ers", Sport::Nba},
    {"PHX", "Phoenix Suns", "Phoenix", "Phoenix Suns", Sport::Nba},
    {"POR", "Portland Trail Blazers", "Portland", "Portland Trail Blazers", Sport::Nba},
    {"SAC", "Sacramento Kings", "Sacramento", "Sacramento Kings", Sport::Nba},
    {"SAS", "San Antonio Spurs", "San Antonio", "San Antonio Spurs", Sport::Nba},
    {"TOR", "Toronto Raptors", "Toronto", "Toronto Raptors", Sport::Nba},
    {"UTA", "Utah Jazz", "Utah", "Utah Jazz", Sport::Nba},
    {"WAS", "Washington Wizards", "Washington", "Washington Wizards", Sport::Nba},
}};

namespace {

// Both sides of a comparison must pass through this, or case and surrounding space would tell
// equal names apart. It builds a new string on each call.
std::string folded(std::string_view text) { return ws::unicode_lower(trim_unicode(text)); }

}  // namespace

// There is no fallback, since the short names are too alike for one: "chicago ws" finds the White
// Sox, but plain "Chicago" finds the Bulls in the NBA and nothing in MLB.
std::optional<Team> from_kalshi(Sport sport, std::string_view text) {
  const auto wanted = folded(text);
  for (const auto& team : TEAMS)
    if (team.sport == sport && folded(team.kalshi_name) == wanted) return team;
  return std::nullopt;
}

std::optional<Team> from_oddsapi(Sport sport, std::string_view text) {
  const auto wanted = folded(text);
  // This pass covers the whole table before containment is tried, so that an exact name further
  // down wins over a partial match higher up.
  for (const auto& team : TEAMS)
    if (team.sport == sport && folded(team.oddsapi_name) == wanted) return team;
  for (const auto& team : TEAMS) {
    if (team.sport != sport) continue;
    const auto name = folded(team.oddsapi_name);
    // The first direction accepts text with more words than the table, such as "Oakland Athletics"
    // for "Athletics"; the second accepts shortened text, such as "Yankees". Where several rows
    // fit, the first is taken: "New York" in MLB gives the Mets, who stand before the Yankees.
    if (wanted.find(name) != std::string::npos || name.find(wanted) != std::string::npos) return team;
  }
  return std::nullopt;
}

}  // namespace zavro::analysis::teams
