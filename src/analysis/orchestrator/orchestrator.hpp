#pragma once
// The contract analysis from end to end: read the contract, match it to a
// game, answer from the cache while fresh, choose the odds service by
// configuration and allowance, read the odds, compute the consensus, have
// the language model explain it, cache it and answer one tagged outcome.
// Every failure is an outcome with a sentence for the user.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "analysis/analysis.hpp"
#include "analysis/llm/llm.hpp"
#include "analysis/matching/matching.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"

namespace zavro::analysis::orchestrator {

using platform::runtime::Clock;
using platform::runtime::Task;

enum class ResolvedChoice { Backup, Cache };

// The user's answer to an exhausted allowance, remembered in memory until
// the primary's allowance starts afresh; keyed by the data type's display
// name.
struct Remembered {
  std::mutex mutex;
  std::map<std::string, std::pair<ResolvedChoice, std::int64_t>> choices;
};
extern Remembered REMEMBERED;

std::optional<ResolvedChoice> recall(DataType type, std::int64_t now_ms);
void remember(DataType type, ResolvedChoice choice, std::int64_t expiry_ms);
void reset_for_tests();

struct Result {
  nlohmann::json result;  // a generic value: members in alphabetical order
  bool cached = false;
  std::string data_as_of;
  std::optional<std::int64_t> cache_age_minutes;
};
struct Unsupported {
  std::string reason;
};
struct QuotaExhausted {
  std::string provider_label;
  std::string reset_label;
  std::int64_t reset_seconds = 0;
  std::optional<std::string> backup_label;
  std::optional<std::int64_t> cache_age_minutes;
};
struct NoProvider {
  std::string data_type = "odds";
};
struct Unavailable {
  std::string reason;
};
using AnalyzeOutcome = std::variant<Result, Unsupported, QuotaExhausted, NoProvider, Unavailable>;

// {"kind": ..., then the variant's members in order}.
void to_json(nlohmann::ordered_json& j, const AnalyzeOutcome& outcome);

inline constexpr const char* kAllExhausted =
    "No analysis available right now — your odds providers are out of free requests and there's no cached result.";
inline constexpr const char* kNoLine =
    "No sportsbook line found for this game yet (it may be too far out or off-market).";
inline constexpr const char* kNoBook = "No usable book odds for this contract.";
// The odds service's per-second limit refused the request twice.
inline constexpr const char* kTooFrequent =
    "The odds service is receiving too many requests right now. Try again in a moment.";
inline constexpr const char* kNoAiAccount = "No AI account configured. Add one in Settings.";

llm::AnalysisPayload build_payload(const std::string& ticker, const nlohmann::json& market,
                                   const matching::MatchedContract& contract, const quant::QuantResult& q,
                                   const std::string& data_as_of);

Task<AnalyzeOutcome> analyze(platform::AppHandle app, std::string ticker, std::optional<std::string> choice,
                             std::optional<std::string> platform, Clock& clock = platform::runtime::system_clock());

}  // namespace zavro::analysis::orchestrator
