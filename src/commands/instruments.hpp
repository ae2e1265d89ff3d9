#pragma once
// Instrument lists of one venue or of every enabled venue, read through one
// process-wide cache that keeps each venue's last list for an hour.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "broker/mod.hpp"
#include "helix/platform.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"

namespace zavro::commands::instruments {

using helix::platform::PlatformId;
using zavro::broker::Instrument;

// An entry is fresh while it is younger than this.
inline constexpr std::int64_t kFreshMs = 3'600'000;

struct CacheEntry {
  std::vector<Instrument> instruments;  // stamped with the venue
  std::int64_t stored_ms = 0;           // wall clock, Unix milliseconds
};

struct InstrumentCache {
  // Guards `entries`; never held across a venue call.
  std::mutex mutex;
  std::map<PlatformId, CacheEntry> entries;
};

extern InstrumentCache CACHE;

// The venue's fresh cached list, or a new one fetched and stored. Throws the
// registry's or the adapter's message; a failure leaves the cache alone.
platform::runtime::Task<std::vector<Instrument>> cached_instruments(
    PlatformId id, platform::runtime::Clock& clock = platform::runtime::system_clock());

// "Unknown platform: {}" for a text that names no venue.
platform::runtime::Task<std::vector<Instrument>> list_instruments(
    std::string platform, platform::runtime::Clock& clock = platform::runtime::system_clock());

// Every enabled venue's list in venue order; failing venues are skipped.
platform::runtime::Task<std::vector<Instrument>> aggregated_instruments(
    platform::AppHandle app, platform::runtime::Clock& clock = platform::runtime::system_clock());

}  // namespace zavro::commands::instruments
