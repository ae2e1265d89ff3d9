#pragma once
// The trading-pause switch. Order placement, swaps, rule actions and the
// assistant read PAUSED before they act; it persists as the settings key
// "paused" and every change is announced as "pause-state-changed".

#include <atomic>

#include "platform/app_handle.hpp"

namespace zavro::commands::pause {

// Written with release, read with acquire ordering; no lock.
extern std::atomic<bool> PAUSED;

// Sets the flag at once, then persists it. The event carries the state in
// force and is sent even when persisting fails; that failure is then the
// answer (the store's message).
void set_pause_state(const platform::AppHandle& app, bool paused);
bool get_pause_state();
// Takes the stored "paused" when it is a JSON bool; anything else leaves the
// flag as it is. Never throws.
void restore_pause_state(const platform::AppHandle& app);

}  // namespace zavro::commands::pause
