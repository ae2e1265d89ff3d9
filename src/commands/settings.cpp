#include "commands/settings.hpp"

#include "bridge/mod.hpp"
#include "bridge/stream.hpp"

namespace zavro::commands::settings {

watcher::settings::AppSettings get_settings(const platform::AppHandle& app) {
  return watcher::settings::load(app);
}

watcher::settings::AppSettings save_settings(const platform::AppHandle& app,
                                             watcher::settings::AppSettings settings) {
  watcher::settings::save(app, settings);
  // Switching the bridge on takes effect at once; it starts at most once per
  // process, so another port waits for the next start of the application.
  // Switching it off ends the open live streams at once too.
  if (settings.mobile_enabled)
    bridge::start(app, settings.mobile_port);
  else
    bridge::stream::close_all();
  return settings;
}

}  // namespace zavro::commands::settings
