#pragma once
// The clock of the wallet session, the transaction poller and the action
// nonces: the system clock, or a fake one that a test installs.

#include <cstdint>

#include "platform/runtime.hpp"

namespace zavro::web3 {

platform::runtime::Clock& clock();
// nullptr puts the system clock back. The clock must outlive its use.
void use_clock(platform::runtime::Clock* clock);

// Whole Unix seconds and milliseconds of clock(); 0 before 1970.
std::int64_t now_seconds();
std::uint64_t now_millis();

}  // namespace zavro::web3
