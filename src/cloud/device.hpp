#pragma once
// The device tasks: the one-off announcement of where the companion bridge
// listens, and the heartbeat. Both idle while the link is not signed in.

#include <cstdint>

#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"

namespace zavro::cloud {

// POST "/device/address" once, with the local IPv4 address and `port`.
platform::runtime::Task<void> device_address(platform::AppHandle app, std::uint16_t port);

// One heartbeat when signed in (a failure is one line on standard error).
platform::runtime::Task<void> heartbeat_pass(platform::AppHandle app);
// heartbeat_pass, then 30 s, for ever.
platform::runtime::Task<void> heartbeat(platform::AppHandle app,
                                        platform::runtime::Clock& clock = platform::runtime::system_clock());

}  // namespace zavro::cloud
