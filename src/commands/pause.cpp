#include "commands/pause.hpp"

#include <exception>

#include "platform/settings_store.hpp"

namespace zavro::commands::pause {

std::atomic<bool> PAUSED{false};

void set_pause_state(const platform::AppHandle& app, bool paused) {
  // Readers must see the new state even if persisting it fails.
  PAUSED.store(paused, std::memory_order_release);
  std::exception_ptr failure;
  try {
    auto& store = app.settings();
    store.set("paused", paused);
    store.save();
  } catch (...) {
    failure = std::current_exception();
  }
  // The page must always show the state trading is actually in.
  app.emit("pause-state-changed", PAUSED.load(std::memory_order_acquire));
  if (failure) std::rethrow_exception(failure);
}

bool get_pause_state() { return PAUSED.load(std::memory_order_acquire); }

void restore_pause_state(const platform::AppHandle& app) {
  try {
    auto stored = app.settings().get("paused");
    if (stored && stored->is_boolean()) PAUSED.store(stored->get<bool>(), std::memory_order_release);
  } catch (const std::exception&) {
    // An unavailable store leaves trading unpaused.
  }
}

}  // namespace zavro::commands::pause
