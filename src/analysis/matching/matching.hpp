#pragma once
// A prediction-market contract resolved to a game and to the team its YES
// side pays on, or the sentence for the user why it cannot be.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/teams.hpp"

namespace zavro::analysis::matching {

using teams::Team;

struct MatchedContract {
  std::string title;
  Sport sport;
  Team target;
  Team opponent;
  std::int64_t event_time_ms;  // UTC
  double yes_price;
  double no_price;
  double bid_ask_spread;
};

// The contract, or the reason for the user.
using MatchResult = std::variant<MatchedContract, std::string>;

MatchResult deterministic_match(const nlohmann::json& market);
MatchResult deterministic_match_polymarket(const nlohmann::json& market);

std::vector<std::string> split_matchup(std::string_view text);
std::optional<double> scalar_f64(const nlohmann::json* value);
std::optional<double> price(const nlohmann::json& object, std::string_view member);

}  // namespace zavro::analysis::matching
