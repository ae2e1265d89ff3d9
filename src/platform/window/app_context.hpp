#pragma once
// The application configuration: fixed at build time and read once at
// start-up, before the window opens. The user's own settings live in the
// settings store, not here.

#include <span>
#include <string>
#include <vector>

#include "platform/updater.hpp"
#include "platform/window/assets.hpp"

namespace zavro::platform::window {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // the page, on the shell's own scheme
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  WindowConfig window;
  updater::UpdaterConfig updater;
  // The shell's own commands ("plugin:<area>|<command>") the page may call;
  // every other shell command is refused. The application's commands are not
  // subject to this list.
  std::vector<std::string> shell_commands;
  std::span<const Asset> assets;
};

// Builds the configuration from the build's settings and the embedded
// assets. Throws when they are unusable (for example no page to show).
AppContext build_app_context();

}  // namespace zavro::platform::window
