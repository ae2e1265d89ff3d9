#pragma once
// The snapshot writer: pushes the account snapshot to the cloud relay soon
// after something it shows changed, and at least every 300 s while signed in.

#include <atomic>
#include <cstdint>

#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "sync/writer_flag.hpp"

namespace zavro::sync::writer {

// Unix milliseconds at which the last push attempt began; 0 before the first.
extern std::atomic<std::int64_t> LAST_WRITE_MS;

// One check: pushes when DIRTY was set or 300 s passed since the last
// attempt. A failed push is not repeated by itself: the next attempt comes
// with the next change or 300 s after the failed one began.
platform::runtime::Task<void> pass(platform::AppHandle app, platform::runtime::Clock& clock);
// Sleeps 2 s, then pass(), for ever.
platform::runtime::Task<void> run(platform::AppHandle app,
                                  platform::runtime::Clock& clock = platform::runtime::system_clock());

}  // namespace zavro::sync::writer
