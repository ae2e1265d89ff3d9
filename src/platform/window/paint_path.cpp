#include "platform/window/paint_path.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace zavro::platform::window {
namespace {

// WebKit's switch for its CPU painter, read by the web process at start.
constexpr const char* kCpuPainterEnv = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
// Mesa's switch that forces its software renderer.
constexpr const char* kMesaSoftwareEnv = "LIBGL_ALWAYS_SOFTWARE";
constexpr std::string_view kSoftwareDevice = "EGL_MESA_device_software";
constexpr int kMaxDevices = 32;

bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto space = list.find(' ');
    if (list.substr(0, space) == token) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

// The EGL extension lists of the machine's graphics devices, empty when
// they cannot be enumerated. libEGL is opened at run time: WebKit loads it
// anyway, and a machine without it simply keeps WebKit's own choice.
std::vector<std::string> device_extension_lists() {
  using Device = void*;
  using GetProc = void* (*)(const char*);
  using QueryDevices = unsigned (*)(std::int32_t, Device*, std::int32_t*);
  using QueryDeviceString = const char* (*)(Device, std::int32_t);
  constexpr std::int32_t kEglExtensions = 0x3055;

  std::vector<std::string> lists;
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!egl) return lists;
  auto get_proc = reinterpret_cast<GetProc>(dlsym(egl, "eglGetProcAddress"));
  auto query_devices = get_proc ? reinterpret_cast<QueryDevices>(get_proc("eglQueryDevicesEXT")) : nullptr;
  auto query_string =
      get_proc ? reinterpret_cast<QueryDeviceString>(get_proc("eglQueryDeviceStringEXT")) : nullptr;
  Device devices[kMaxDevices];
  std::int32_t count = 0;
  if (query_devices && query_string && query_devices(kMaxDevices, devices, &count)) {
    for (std::int32_t i = 0; i < count && i < kMaxDevices; ++i) {
      const char* extensions = query_string(devices[i], kEglExtensions);
      lists.emplace_back(extensions ? extensions : "");
    }
  }
  dlclose(egl);
  return lists;
}

bool switched_on(const char* name) {
  const char* value = std::getenv(name);
  return value && *value && std::strcmp(value, "0") != 0;
}

}  // namespace

bool only_software_devices(std::span<const std::string_view> device_extensions) {
  if (device_extensions.empty()) return false;
  for (std::string_view list : device_extensions) {
    if (!has_token(list, kSoftwareDevice)) return false;
  }
  return true;
}

bool choose_paint_path() {
  if (std::getenv(kCpuPainterEnv)) return false;  // the user's own choice stands
  bool software = switched_on(kMesaSoftwareEnv);
  if (!software) {
    const std::vector<std::string> lists = device_extension_lists();
    const std::vector<std::string_view> views(lists.begin(), lists.end());
    software = only_software_devices(views);
  }
  if (!software) return false;
  setenv(kCpuPainterEnv, "1", 0);
  return true;
}

}  // namespace zavro::platform::window
