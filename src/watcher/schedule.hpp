#pragma once
// The schedule watcher: once a minute, fires the active "schedule_trigger"
// rules whose cron expression had an occurrence since the previous look.
// Occurrences that fall into a trading pause are never made up.

#include <cstdint>

#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "watcher/types.hpp"

namespace zavro::watcher::schedule {

struct WatchState {
  std::int64_t last_tick_ms = 0;  // Unix milliseconds
};

// One pass after the sleep: moves the window to now, paused or not.
platform::runtime::Task<void> pass(platform::AppHandle app, WatchState& state, platform::runtime::Clock& clock);

// Carries out one due rule's action.
platform::runtime::Task<void> handle_fire(platform::AppHandle app, types::Rule rule, platform::runtime::Clock& clock);

platform::runtime::Task<void> run(platform::AppHandle app,
                                  platform::runtime::Clock& clock = platform::runtime::system_clock());

}  // namespace zavro::watcher::schedule
