#pragma once
// The game's bookmaker moneylines at the odds service: finding the event of
// the matched game and reading each bookmaker's pair of decimal prices, and
// the request to The Odds API (version 4) that fetches them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/matching/matching.hpp"
#include "analysis/providers.hpp"
#include "analysis/quant.hpp"
#include "platform/runtime.hpp"

namespace zavro::analysis::odds {

using matching::MatchedContract;
using platform::runtime::Task;

inline constexpr std::int64_t kMaxDistanceSeconds = 129'600;  // 36 hours

struct Extracted {
  std::vector<quant::BookOdds> books;
  std::string data_as_of;  // RFC 3339, UTC
};
struct NoMatchingEvent {};
struct NoUsableBook {};
using ExtractResult = std::variant<Extracted, NoMatchingEvent, NoUsableBook>;

// Distance in seconds from the contract's start when the event is its game.
std::optional<std::int64_t> event_matches(const nlohmann::json& event, const MatchedContract& contract);
ExtractResult extract(const nlohmann::json& events, const MatchedContract& contract, std::int64_t now_ms);

// The outcome of one odds request.
struct Fetched {
  Extracted odds;
  std::uint32_t units = 0;  // "x-requests-last", 0 when missing or unreadable
};
struct AllowanceSignal {};
struct FetchError {
  std::string text;  // never holds the request address or its query
};
using FetchResult = std::variant<Fetched, AllowanceSignal, NoMatchingEvent, NoUsableBook, FetchError>;

struct Endpoint {
  std::string base_url;  // scheme and host of The Odds API
  std::string extra_ca_pem{};
  std::chrono::milliseconds timeout{15000};
};
Endpoint default_endpoint();
// Points every later fetch at another host (a loopback fake); nullopt goes
// back to the service's. Only tests call it.
void use_endpoint_for_tests(std::optional<Endpoint> endpoint);

// "basketball_nba", "baseball_mlb".
std::string_view sport_key(Sport sport);
// A leading "+" allowed; anything else unreadable gives 0.
std::uint32_t read_units(const std::optional<std::string>& header);

Task<FetchResult> fetch(providers::ProviderId service, std::string api_key, MatchedContract contract,
                        std::int64_t now_ms);

}  // namespace zavro::analysis::odds
