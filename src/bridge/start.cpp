// The one-shot start of the bridge; its state is in bridge/mod.cpp.
#include <atomic>

#include "bridge/feed.hpp"
#include "bridge/mod.hpp"
#include "bridge/server.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "platform/settings_store.hpp"

namespace zavro::bridge {

namespace {
std::atomic<bool> RUNNING{false};
}

bool running() { return RUNNING.load(); }

bool switched_on(const platform::AppHandle& app) {
  try {
    auto value = app.settings().get("mobile_enabled");
    return value && value->is_boolean() && value->get<bool>();
  } catch (...) {
    return false;  // unreadable settings leave the bridge off, as at start
  }
}

void start(const platform::AppHandle& app, std::uint16_t port) {
  if (RUNNING.exchange(true)) return;  // already running, on its first port
  started_at();
  platform::runtime::spawn("bridge", feed::run(app));
  platform::runtime::spawn("bridge", server::spawn(app, port));
}

}  // namespace zavro::bridge
