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
#include "analysis/quota.hpp"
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
// The service said the key's allowance is used up.
struct AllowanceSignal {};
// The service's per-second request limit refused the request, and again
// after one short wait; the allowance is untouched.
struct FrequencyLimit {};
struct FetchError {
  std::string text;  // never holds the request address or its query
};
using FetchResult = std::variant<Fetched, AllowanceSignal, FrequencyLimit, NoMatchingEvent, NoUsableBook, FetchError>;

// The outcome, and the service's own count of the key's allowance when the
// last reply carried both "x-requests-used" and "x-requests-remaining".
struct FetchReply {
  FetchResult outcome;
  std::optional<quota::Reported> reported;
};

struct Endpoint {
  std::string base_url;  // scheme and host of The Odds API
  std::string extra_ca_pem{};
  std::chrono::milliseconds timeout{15000};
  // The wait before the one repeat of a request the per-second limit
  // refused (30 calls a second: a second clears it).
  std::chrono::milliseconds frequency_wait{1000};
};
Endpoint default_endpoint();
// Points every later fetch at another host (a loopback fake); nullopt goes
// back to the service's. Only tests call it.
void use_endpoint_for_tests(std::optional<Endpoint> endpoint);

// "basketball_nba", "baseball_mlb".
std::string_view sport_key(Sport sport);
// A leading "+" allowed; anything else unreadable gives 0.
std::uint32_t read_units(const std::optional<std::string>& header);
// Both count headers read as read_units does; nothing unless both are there
// and readable.
std::optional<quota::Reported> read_reported(const std::optional<std::string>& used,
                                             const std::optional<std::string>& remaining);

Task<FetchReply> fetch(providers::ProviderId service, std::string api_key, MatchedContract contract,
                       std::int64_t now_ms);

}  // namespace zavro::analysis::odds
