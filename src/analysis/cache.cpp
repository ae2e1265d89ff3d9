#include "analysis/cache.hpp"

#include <system_error>

#include <fmt/format.h>

#include "analysis/config.hpp"
#include "platform/fs.hpp"
#include "platform/json.hpp"

namespace zavro::analysis::cache {

namespace fs = std::filesystem;
namespace pj = platform::json;

namespace {

// Whole seconds from `from` to `to`, toward zero.
std::int64_t seconds_between(std::int64_t from_ms, std::int64_t to_ms) { return (to_ms - from_ms) / 1000; }

}  // namespace

std::string file_stem(std::string_view contract_id, std::string_view data_as_of) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  auto feed = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  };
  for (unsigned char c : contract_id) feed(c);
  feed(0);
  for (unsigned char c : data_as_of) feed(c);
  return fmt::format("{:016x}", hash);
}

fs::path cache_dir(const platform::AppHandle& app) {
  auto dir = config::analysis_dir(app) / "cache";
  platform::fs::create_folders(dir);
  return dir;
}

void put(const platform::AppHandle& app, const CachedAnalysis& entry) {
  const auto path = cache_dir(app) / (file_stem(entry.contract_id, entry.data_as_of) + ".json");
  nlohmann::ordered_json j = entry;
  platform::fs::write_file_atomic(path, j.dump(2));
}

std::optional<CachedAnalysis> read_entry(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto text = [&j](const char* key) -> const std::string* {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const auto *id = text("contract_id"), *as_of = text("data_as_of"), *at = text("cached_at"),
             *event = text("event_time");
  auto result = j.find("result");
  if (!id || !as_of || !at || !event || result == j.end()) return std::nullopt;
  return CachedAnalysis{*id, *as_of, *at, *event, *result};
}

std::optional<CachedAnalysis> get_stale_fallback(const platform::AppHandle& app, const std::string& contract_id) {
  std::optional<CachedAnalysis> kept;
  try {
    std::error_code ec;
    const auto dir = cache_dir(app);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::optional<std::string> body;
      try {
        if (!it->is_regular_file()) continue;
        body = platform::fs::read_file(it->path());
      } catch (const std::exception&) {
        continue;
      }
      auto parsed = nlohmann::json::parse(*body, nullptr, false);
      if (parsed.is_discarded()) continue;
      auto entry = read_entry(parsed);
      if (!entry || entry->contract_id != contract_id) continue;
      if (!kept || entry->cached_at > kept->cached_at) kept = std::move(entry);
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return kept;
}

std::optional<CachedAnalysis> get_fresh_by_contract(const platform::AppHandle& app, const std::string& contract_id,
                                                    std::int64_t now_ms) {
  auto entry = get_stale_fallback(app, contract_id);
  if (!entry) return std::nullopt;
  const auto cached_at = pj::ms_from_rfc3339(entry->cached_at);
  if (!cached_at) return std::nullopt;
  const auto age = seconds_between(*cached_at, now_ms);
  std::int64_t ttl = kTtlSeconds;
  if (auto event = pj::ms_from_rfc3339(entry->event_time)) {
    const auto until = seconds_between(now_ms, *event);
    if (until >= 0 && until <= kNearGameSeconds) ttl = kNearGameTtlSeconds;
  }
  if (age <= ttl) return entry;
  return std::nullopt;
}

std::int64_t age_minutes(const CachedAnalysis& entry, std::int64_t now_ms) {
  const auto cached_at = pj::ms_from_rfc3339(entry.cached_at);
  if (!cached_at) return 0;
  return seconds_between(*cached_at, now_ms) / 60;
}

void to_json(nlohmann::ordered_json& j, const CachedAnalysis& entry) {
  j = nlohmann::ordered_json::object();
  j["contract_id"] = entry.contract_id;
  j["data_as_of"] = entry.data_as_of;
  j["cached_at"] = entry.cached_at;
  j["event_time"] = entry.event_time;
  j["result"] = nlohmann::ordered_json(entry.result);
}

}  // namespace zavro::analysis::cache
