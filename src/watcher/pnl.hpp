#pragma once
// The perpetual PnL watcher: adds up the PnL and margin of every open
// perpetual position on the enabled venues and, when the return on margin
// crosses a rule's threshold, closes every position (or reports what it
// would close in dry-run mode). Edge-triggered per rule.

#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "broker/mod.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "watcher/unread.hpp"

namespace zavro::watcher::pnl {

struct WatchState {
  std::chrono::seconds interval{5};
  std::set<std::string, std::less<>> fired;
  bool paused_notice_sent = false;
  // Venues that failed to report in the last pass, named once per outage.
  std::set<std::string, std::less<>> unreachable;
  // Rules whose last passes had no PnL that read, toward their cannot-read notice.
  loop::UnreadRules unread;
};

struct Collected {
  std::vector<broker::Position> positions;  // platform set to the venue id
  // Venue id and error of every enabled venue that could not report.
  std::vector<std::pair<std::string, std::string>> failed_venues;
};

// Every enabled venue's positions, one venue after another.
platform::runtime::Task<Collected> fetch_all_perps(platform::AppHandle app);

struct CloseResult {
  std::size_t closed = 0;
  std::vector<std::string> failures;  // provably not closed
  // Closes that went out with no complete answer (a dropped reply, a
  // time-out, a 5xx): the venue may have closed the position.
  std::vector<std::string> unknown;
};

// Closes every position, grouped by venue, each close sent once; checks the
// trading pause before each close.
platform::runtime::Task<CloseResult> close_all_perps(std::vector<broker::Position> positions);

// One pass after the sleep; sets state.interval for the next sleep.
platform::runtime::Task<void> pass(platform::AppHandle app, WatchState& state, platform::runtime::Clock& clock);

platform::runtime::Task<void> run(platform::AppHandle app,
                                  platform::runtime::Clock& clock = platform::runtime::system_clock());

}  // namespace zavro::watcher::pnl
