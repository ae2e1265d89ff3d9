#pragma once
// The 60 NBA and MLB teams, with the names the prediction markets and the
// odds service give them. Two teams are the same team when their
// abbreviations are equal.

#include <array>
#include <optional>
#include <string_view>

#include "analysis/analysis.hpp"

namespace zavro::analysis::teams {

struct Team {
  std::string_view abbr;
  std::string_view name;
  std::string_view kalshi_name;
  std::string_view oddsapi_name;
  Sport sport;
  bool operator==(const Team& other) const { return abbr == other.abbr && sport == other.sport; }
};

// In this order: the order decides between candidates of the containment
// search of from_oddsapi.
extern const std::array<Team, 60> TEAMS;

// The league's team whose Kalshi name equals the text, both trimmed and
// lower-cased.
std::optional<Team> from_kalshi(Sport sport, std::string_view text);
// Equality first, then containment either way, in table order.
std::optional<Team> from_oddsapi(Sport sport, std::string_view text);

}  // namespace zavro::analysis::teams
