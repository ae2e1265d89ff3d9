#include "commands/settings.hpp"

namespace zavro::commands::settings {

watcher::settings::AppSettings get_settings(const platform::AppHandle& app) {
  return watcher::settings::load(app);
}

watcher::settings::AppSettings save_settings(const platform::AppHandle& app,
                                             watcher::settings::AppSettings settings) {
  watcher::settings::save(app, settings);
  // Companion bridge: once it exists, start it here when settings.mobile_enabled,
  // with bridge::start(app, settings.mobile_port); it starts at most once per process.
  return settings;
}

}  // namespace zavro::commands::settings
