/*
 * Serves instrument lists from one shared map and calls a venue only when its entry is absent or
 * too old. Single and combined requests both go through cached_instruments, which looks up under
 * the lock, fetches without it and locks again to store. Two callers that miss together may both
 * fetch, and the later store replaces the earlier.
 */
#include "commands/instruments.hpp"

#include "helix/registry.hpp"
#include "watcher/settings.hpp"

namespace zavro::commands::instruments {

using zavro::broker::Error;

InstrumentCache CACHE;

platform::runtime::Task<std::vector<Instrument>> cached_instruments(PlatformId id, platform::runtime::Clock& clock) {
  {
    // The block ends the lock before the first co_await: a coroutine may resume on another thread,
    // and a std::mutex must be released by the thread that took it.
    std::lock_guard lock(CACHE.mutex);
    // An entry stored at 1,000,000 is served up to 4,599,999 and fetched again from 4,600,000.
    auto it = CACHE.entries.find(id);
    // A time stored in the future (clock moved back) counts as fresh.
    if (it != CACHE.entries.end() && clock.now_ms() - it->second.stored_ms < kFreshMs)
      co_return it->second.instruments;
  }
  // The keychain may hold its thread while it waits to be unlocked.
  auto build = [id] {
    try {
      return helix::registry::build_adapter(id);
    } catch (const std::exception& e) {
      throw Error(e.what());
    }
  };
  auto adapter = co_await platform::runtime::run_blocking(std::move(build));
  auto list = co_await adapter->get_instruments();
  const std::string key(helix::platform::as_str(id));
  // Stamped before storing, so later cache hits carry the venue too.
  for (auto& instrument : list) instrument.platform = key;
  {
    std::lock_guard lock(CACHE.mutex);
    CACHE.entries[id] = CacheEntry{list, clock.now_ms()};
  }
  co_return list;
}

platform::runtime::Task<std::vector<Instrument>> list_instruments(std::string platform,
                                                                  platform::runtime::Clock& clock) {
  auto id = helix::platform::from_str(platform);
  if (!id) throw Error(fmt::format("Unknown platform: {}", platform));
  co_return co_await cached_instruments(*id, clock);
}

platform::runtime::Task<std::vector<Instrument>> aggregated_instruments(platform::AppHandle app,
                                                                        platform::runtime::Clock& clock) {
  std::vector<Instrument> all;
  // Settings are loaded on a blocking worker. A failure here ends the whole call, unlike a venue's
  // failure below.
  auto enabled = [app = std::move(app)] { return helix::registry::enabled_platforms(watcher::settings::load(app)); };
  const auto ids = co_await platform::runtime::run_blocking(std::move(enabled));
  for (auto id : ids) {
    try {
      auto list = co_await cached_instruments(id, clock);
      all.insert(all.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    } catch (...) {
    }
  }
  co_return all;
}

}  // namespace zavro::commands::instruments
