#pragma once
// The live-data source of venues without a WebSocket feed: one task per
// subscribed venue and pair asks the venue's adapter for the ticker and the
// book at the venue's interval and publishes both as envelopes. A task ends
// by itself at its first check after its pair is released; a generation
// tells a stale task from the one a later subscription started.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "broker/mod.hpp"
#include "helix/platform.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "ws/envelope.hpp"

namespace zavro::ws::poll {

using helix::platform::PlatformId;

std::chrono::seconds interval(PlatformId id);

void subscribe(const platform::AppHandle& app, PlatformId id, const std::vector<std::string>& pairs);
void unsubscribe(const platform::AppHandle& app, PlatformId id, const std::vector<std::string>& pairs);

// Whether the task of `generation` is the live one for (id, pair).
bool active(PlatformId id, const std::string& pair, std::uint64_t generation);

// The envelopes of one poll.
Payload ticker_payload(const broker::PriceData& price);
Payload book_payload(const broker::Orderbook& book);
void emit(const platform::AppHandle& app, PlatformId id, const std::string& pair, const std::string& channel,
          Payload payload);

// Polling tasks alive now, stale ones included.
std::size_t tasks();

// The polling task.
platform::runtime::Task<void> run(platform::AppHandle app, PlatformId id, std::string pair,
                                  std::uint64_t generation);

// What the tasks are built with: the registry's market-data adapters and the
// system clock; tests put in scripted adapters and a fake clock.
struct Environment {
  std::function<broker::AdapterPtr(PlatformId)> build_adapter;
  platform::runtime::Clock* clock = nullptr;
};
void use_environment(Environment environment);

}  // namespace zavro::ws::poll
