#pragma once
// The bridge's market feed: while the bridge is enabled and a live-stream
// connection is open, six major assets stay subscribed on the live feed of
// every enabled venue.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "helix/platform.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "ws/adapter.hpp"

namespace zavro::bridge::feed {

inline constexpr const char* kBases[] = {"BTC", "ETH", "SOL", "XRP", "DOGE", "ADA"};

// The venue's own symbol of a base asset against its usual quote currency.
std::optional<std::string> native_symbol(std::string_view base, helix::platform::PlatformId venue);

// The live feed of a venue (ws::dispatch; tests hand in their own).
using Dispatch = std::function<std::optional<ws::WsAdapterPtr>(helix::platform::PlatformId)>;

// One pass: (un)subscribes when the active state differs from `was_active`;
// answers the active state.
bool pass(const platform::AppHandle& app, bool was_active, const Dispatch& dispatch = ws::dispatch);

// Every 15 seconds, forever.
platform::runtime::Task<void> run(platform::AppHandle app,
                                  platform::runtime::Clock& clock = platform::runtime::system_clock());

}  // namespace zavro::bridge::feed
