#pragma once
// Finished analyses on disk, one file per contract and odds snapshot in the
// "cache" folder of the "analysis" folder. The file name is a hash of the
// contract id and the data time, never the contract text itself.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"

namespace zavro::analysis::cache {

struct CachedAnalysis {
  std::string contract_id;
  std::string data_as_of;
  std::string cached_at;
  std::string event_time;
  nlohmann::json result;
};

// Time to live of an entry for a game that starts within 90 minutes, and
// otherwise.
inline constexpr std::int64_t kNearGameTtlSeconds = 300;
inline constexpr std::int64_t kTtlSeconds = 1200;
inline constexpr std::int64_t kNearGameSeconds = 5400;

// 64-bit FNV-1a of the id, a zero byte and the data time, as 16 hex digits.
std::string file_stem(std::string_view contract_id, std::string_view data_as_of);

std::filesystem::path cache_dir(const platform::AppHandle& app);
// Writes the entry whole (temporary file, then rename); throws the
// file-system error's message.
void put(const platform::AppHandle& app, const CachedAnalysis& entry);
// The newest entry of the contract by "cached_at" (compared as text), or none.
std::optional<CachedAnalysis> get_stale_fallback(const platform::AppHandle& app, const std::string& contract_id);
std::optional<CachedAnalysis> get_fresh_by_contract(const platform::AppHandle& app, const std::string& contract_id,
                                                    std::int64_t now_ms);
// Whole minutes since "cached_at", toward zero; 0 when it does not parse.
std::int64_t age_minutes(const CachedAnalysis& entry, std::int64_t now_ms);

void to_json(nlohmann::ordered_json& j, const CachedAnalysis& entry);
// Nothing unless an object with all five members of the right types.
std::optional<CachedAnalysis> read_entry(const nlohmann::json& j);

}  // namespace zavro::analysis::cache
