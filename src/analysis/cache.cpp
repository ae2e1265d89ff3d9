#include "analysis/cache.hpp"

#include <fstream>
#include <map>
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

// A lookup opens one file: in the folder "cache-index" beside the cache
// folder, a small pointer file per contract, "{hash of the id}.latest",
// names the file of its newest entry. The marker there says every entry has
// its pointer; without it (entries of an earlier version) the cache folder
// is read whole once, and the pointers written then. The cache folder
// itself holds the entry files alone, as before.
constexpr const char* kIndexedMarker = ".indexed-v1";
constexpr const char* kPointerExtension = ".latest";

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325ULL) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

fs::path entry_path(const fs::path& dir, std::string_view stem) { return dir / (std::string(stem) + ".json"); }

fs::path index_dir(const fs::path& dir) { return dir.parent_path() / "cache-index"; }

fs::path pointer_path(const fs::path& dir, std::string_view contract_id) {
  return index_dir(dir) / (fmt::format("{:016x}", fnv1a(contract_id)) + kPointerExtension);
}

std::optional<CachedAnalysis> read_entry_file(const fs::path& path) {
  std::optional<std::string> body;
  try {
    body = platform::fs::read_file_if_exists(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!body) return std::nullopt;
  auto parsed = nlohmann::json::parse(*body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return read_entry(parsed);
}

// The entry the contract's pointer names, when it is readable and is the
// contract's.
std::optional<CachedAnalysis> pointed_entry(const fs::path& dir, const std::string& contract_id) {
  std::optional<std::string> stem;
  try {
    stem = platform::fs::read_file_if_exists(pointer_path(dir, contract_id));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!stem || stem->size() != 16 || stem->find_first_not_of("0123456789abcdef") != std::string::npos)
    return std::nullopt;
  auto entry = read_entry_file(entry_path(dir, *stem));
  if (!entry || entry->contract_id != contract_id) return std::nullopt;
  return entry;
}

// Index files are written through a temporary file and a rename but not
// synced: one lost in a crash only sends a lookup back to reading the
// folder, and the first lookup of an older folder writes one per contract.
void write_index_file(const fs::path& path, std::string_view text) {
  platform::fs::create_folders(path.parent_path());
  auto temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush()) throw platform::fs::FsError(fmt::format("{}: write failed", temporary.string()));
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) throw platform::fs::FsError(fmt::format("{}: {}", path.string(), ec.message()));
}

void write_pointer(const fs::path& dir, const CachedAnalysis& entry) {
  write_index_file(pointer_path(dir, entry.contract_id), file_stem(entry.contract_id, entry.data_as_of));
}

// Every entry file of the folder, read and parsed; `visit` sees each valid
// entry and the stem of its file, in the order the file system lists them.
template <typename Visit>
void scan(const fs::path& dir, Visit&& visit) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    if (auto entry = read_entry_file(path)) visit(std::move(*entry));
  }
}

// The newest entry of the contract by reading the whole folder.
std::optional<CachedAnalysis> scan_for(const fs::path& dir, const std::string& contract_id) {
  std::optional<CachedAnalysis> kept;
  scan(dir, [&](CachedAnalysis entry) {
    if (entry.contract_id != contract_id) return;
    if (!kept || entry.cached_at > kept->cached_at) kept = std::move(entry);
  });
  return kept;
}

// Reads the folder once, writes every contract's pointer, then the marker.
void build_index(const fs::path& dir) {
  std::map<std::string, CachedAnalysis> newest;
  scan(dir, [&](CachedAnalysis entry) {
    auto it = newest.find(entry.contract_id);
    if (it == newest.end()) newest.emplace(entry.contract_id, std::move(entry));
    else if (entry.cached_at > it->second.cached_at) it->second = std::move(entry);
  });
  for (const auto& [id, entry] : newest) write_pointer(dir, entry);
  write_index_file(index_dir(dir) / kIndexedMarker, "");
}

// Indexes the folder once; false when the index could not be written.
bool ensure_indexed(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(index_dir(dir) / kIndexedMarker, ec)) return true;
  try {
    build_index(dir);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string file_stem(std::string_view contract_id, std::string_view data_as_of) {
  const std::uint64_t hash = fnv1a(data_as_of, fnv1a(std::string_view("\0", 1), fnv1a(contract_id)));
  return fmt::format("{:016x}", hash);
}

fs::path cache_dir(const platform::AppHandle& app) {
  auto dir = config::analysis_dir(app) / "cache";
  platform::fs::create_folders(dir);
  return dir;
}

void put(const platform::AppHandle& app, const CachedAnalysis& entry) {
  const auto dir = cache_dir(app);
  // The folder is indexed before its first new entry, so lookups never
  // read it whole, even a folder this version started.
  ensure_indexed(dir);
  nlohmann::ordered_json j = entry;
  platform::fs::write_file_atomic(entry_path(dir, file_stem(entry.contract_id, entry.data_as_of)), j.dump(2));
  // The pointer moves only to a newer entry: storing an older snapshot again
  // leaves the newest one found.
  const auto current = pointed_entry(dir, entry.contract_id);
  if (!current || !(current->cached_at > entry.cached_at)) write_pointer(dir, entry);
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
  try {
    const auto dir = cache_dir(app);
    // Without pointers every lookup reads the folder, as before.
    if (!ensure_indexed(dir)) return scan_for(dir, contract_id);
    std::error_code ec;
    if (auto entry = pointed_entry(dir, contract_id)) return entry;
    // No pointer: nothing of the contract is cached. A pointer whose entry
    // is unreadable (half written, removed) falls back to reading the folder.
    if (!fs::exists(pointer_path(dir, contract_id), ec)) return std::nullopt;
    auto found = scan_for(dir, contract_id);
    if (found) {
      try {
        write_pointer(dir, *found);
      } catch (const std::exception&) {
      }
    }
    return found;
  } catch (const std::exception&) {
    return std::nullopt;
  }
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
