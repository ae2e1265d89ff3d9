#pragma once
// What has been used of each data service's free allowance in its current
// period (a UTC calendar month, a UTC calendar day or 60,000 ms), kept in
// "quota.json" of the "analysis" folder. The file is read once per run; the
// loaded copy behind STORE is the authority afterwards.
//
// A request about to be sent holds one unit with reserve() until settle():
// two analyses racing on the last unit of an allowance then send at most
// one request between them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "analysis/providers.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"

namespace zavro::analysis::quota {

using platform::runtime::Clock;
using providers::ProviderId;
using providers::QuotaUnit;
using providers::QuotaWindow;

// With `remaining`, the counts are the service's own account of the key
// ("x-requests-used", "x-requests-remaining"): the key's allowance is then
// used + remaining, whatever the catalogue's free limit says. Without it
// they are the local count against the catalogue's limit.
struct Usage {
  std::uint32_t used = 0;
  std::int64_t window_start_ms = 0;
  std::optional<std::uint32_t> remaining{};
  bool operator==(const Usage&) const = default;
};

// What the service reported of the key's allowance on a reply.
struct Reported {
  std::uint32_t used = 0;
  std::uint32_t remaining = 0;
  bool operator==(const Reported&) const = default;
};

// How a request held with reserve() ended.
struct Settlement {
  std::optional<std::uint32_t> amount{};  // units to count when the service reported nothing
  std::optional<Reported> reported{};     // the service's own count: taken as it is
  bool spent = false;                     // the service said the allowance is used up
};

struct QuotaStore {
  std::map<std::string, Usage> usage;
};

struct QuotaStatus {
  ProviderId provider;
  QuotaWindow window;
  QuotaUnit unit;
  std::uint32_t limit = 0;
  std::uint32_t used = 0;
  std::uint32_t remaining = 0;
  bool exhausted = false;
  std::int64_t reset_seconds = 0;
  std::string reset_label;
};

// The process-wide lock over the loaded store, and the units that requests
// in flight hold.
struct Store {
  std::mutex mutex;
  std::optional<QuotaStore> loaded;
  std::map<std::string, std::uint32_t> in_flight;
};
extern Store STORE;

inline constexpr const char* kFileName = "quota.json";

std::filesystem::path store_path(const platform::AppHandle& app);
QuotaStore load_locked(const platform::AppHandle& app);
bool window_elapsed(QuotaWindow window, std::int64_t start_ms, std::int64_t now_ms);
// Adds `amount` to the service's count, restarting an ended period, and
// rewrites the file (a write failure is ignored).
void record_usage(const platform::AppHandle& app, ProviderId id, std::uint32_t amount,
                  Clock& clock = platform::runtime::system_clock());
QuotaStatus status(const platform::AppHandle& app, ProviderId id, Clock& clock = platform::runtime::system_clock());
// Exhausted by the recorded count, or by it together with the units that
// requests in flight hold.
bool is_exhausted(const platform::AppHandle& app, ProviderId id, Clock& clock = platform::runtime::system_clock());

// Holds one unit for a request about to be sent; false when the recorded
// count and the units already held leave none.
bool reserve(const platform::AppHandle& app, ProviderId id, Clock& clock = platform::runtime::system_clock());
// Gives a held unit back and records `amount` (when given) in the same hold
// of the lock.
void settle(const platform::AppHandle& app, ProviderId id, std::optional<std::uint32_t> amount,
            Clock& clock = platform::runtime::system_clock());
// Gives a held unit back and records what the reply said: the service's own
// count when it gave one, else the amount; a used-up allowance leaves
// nothing remaining.
void settle(const platform::AppHandle& app, ProviderId id, const Settlement& settlement,
            Clock& clock = platform::runtime::system_clock());

// Forgets the loaded store and the held units, so that the next use reads
// the file again. Only tests call it.
void reset_for_tests();

void to_json(nlohmann::ordered_json& j, const QuotaStatus& status);

}  // namespace zavro::analysis::quota
