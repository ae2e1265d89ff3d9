/*
 * Supplies the time from one process-wide atomic clock pointer, falling back to the system clock
 * while it is null.
 */
#include "web3/clock.hpp"

#include <atomic>

namespace zavro::web3 {

namespace {
std::atomic<platform::runtime::Clock*> g_clock{nullptr};
}

platform::runtime::Clock& clock() {
  auto* c = g_clock.load();
  return c ? *c : platform::runtime::system_clock();
}

void use_clock(platform::runtime::Clock* c) { g_clock.store(c); }

std::int64_t now_seconds() {
  const auto ms = clock().now_ms();
  // Division drops the remainder: 1999 ms gives 1 second.
  return ms < 0 ? 0 : ms / 1000;
}

std::uint64_t now_millis() {
  const auto ms = clock().now_ms();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace zavro::web3
