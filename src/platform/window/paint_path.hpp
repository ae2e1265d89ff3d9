#pragma once
// Which painter the web view uses. On a machine whose only graphics devices
// are software renderers (a virtual machine, a remote session, a box without
// a GPU driver), WebKit's GPU path runs on an emulated GPU: every new kind of
// shape compiles a shader on the CPU and the first frame of the interface
// waits for all of them. WebKit's own CPU painter draws the same page there
// in a fraction of the time. Machines with a real GPU keep the GPU painter.

#include <span>
#include <string_view>

namespace zavro::platform::window {

// True when `device_extensions` (one EGL extension list per graphics
// device) is not empty and every device is a software renderer.
bool only_software_devices(std::span<const std::string_view> device_extensions);

// Asks the CPU painter of the web process when only software devices exist
// or Mesa is told to render in software, unless the user chose a painter
// already. Call before any web process starts and before other threads run:
// it sets an environment variable. Returns whether the CPU painter was
// chosen here.
bool choose_paint_path();

}  // namespace zavro::platform::window
