#pragma once
// The setup routine: runs once on the main thread when the window shell's
// event loop is ready, initialises the shared services in a fixed order and
// starts every background task. Throws when start-up must be abandoned.

#include "platform/app_handle.hpp"

namespace zavro::lib {

void setup(const platform::AppHandle& app);

}  // namespace zavro::lib
