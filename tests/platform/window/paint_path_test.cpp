// The painter choice: the CPU painter only where every graphics device is a
// software renderer.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window/paint_path.hpp"

namespace zavro::platform::window {
namespace {

TEST(WindowPaintPath, CpuPainterOnlyWhenEveryDeviceIsSoftware) {
  constexpr std::string_view kSoftware = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
  constexpr std::string_view kGpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
  constexpr std::string_view kNvidia = "EGL_NV_device_cuda EGL_EXT_device_drm";
  struct Case {
    const char* name;
    std::vector<std::string_view> devices;
    bool software;
  };
  const Case cases[] = {
      {"no device listed keeps the GPU painter", {}, false},
      {"only the software renderer", {kSoftware}, true},
      {"software renderer beside a GPU", {kGpu, kSoftware}, false},
      {"a GPU driver of another vendor", {kSoftware, kNvidia}, false},
      {"a device without extensions", {kSoftware, ""}, false},
      {"the marker as the only extension", {"EGL_MESA_device_software"}, true},
      {"the marker at the end of the list", {"EGL_EXT_device_drm_render_node EGL_MESA_device_software"}, true},
      {"a longer name is not the marker", {"EGL_MESA_device_software_x EGL_X_EGL_MESA_device_software"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(only_software_devices(c.devices), c.software);
  }
}

// The choice goes to the web process through the environment; a painter the
// user picked stays, and Mesa told to render in software counts as software.
TEST(WindowPaintPath, EnvironmentCarriesTheChoiceAndKeepsTheUsers) {
  const char* kPainter = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  const char* kMesa = "LIBGL_ALWAYS_SOFTWARE";
  auto value = [&] { const char* v = std::getenv(kPainter); return v ? std::string(v) : std::string("(unset)"); };

  setenv(kPainter, "0", 1);
  setenv(kMesa, "1", 1);
  EXPECT_FALSE(choose_paint_path());
  EXPECT_EQ(value(), "0");

  unsetenv(kPainter);
  EXPECT_TRUE(choose_paint_path());
  EXPECT_EQ(value(), "1");

  unsetenv(kPainter);
  unsetenv(kMesa);
}

}  // namespace
}  // namespace zavro::platform::window
