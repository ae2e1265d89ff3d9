#pragma once
// The price watcher: fires "price_trigger" rules when a price crosses a
// level, a trend line or a percentage move from a baseline, edge-triggered
// (once per crossing), and hands each firing to a wallet limit swap or the
// rule order executor.

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "watcher/settings.hpp"
#include "watcher/types.hpp"
#include "watcher/unread.hpp"

namespace zavro::watcher::price {

// Reads in a row that found no price for a rule before the user is told.
inline constexpr int kMissesBeforeTelling = loop::kMissesBeforeTelling;
using Unread = loop::Unread;

struct WatchState {
  // Ids whose condition held when last evaluated and that already fired.
  std::set<std::string, std::less<>> fired;
  // Active rules whose last reads found no price, by id.
  loop::UnreadRules unread;
};

// The wait between passes: poll_ms, at least one second.
std::chrono::milliseconds period(std::uint64_t poll_ms);

// Whether the trigger's condition holds at `price`, `now_s` in Unix seconds
// (for a trend line).
bool condition_holds(const types::PriceTrigger& trigger, double price, std::int64_t now_s);

// One pass, after the wait, with the settings read before it.
platform::runtime::Task<void> pass(platform::AppHandle app, WatchState& state, const settings::AppSettings& settings,
                                   platform::runtime::Clock& clock);

platform::runtime::Task<void> run(platform::AppHandle app,
                                  platform::runtime::Clock& clock = platform::runtime::system_clock());

}  // namespace zavro::watcher::price
