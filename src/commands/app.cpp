/*
 * Binds the names of the application shell's commands to their handlers in the theme, pause,
 * external, settings and keys modules. It holds no logic of its own: the table is given each
 * handler's address with descriptors for its arguments, in the order of the handler's parameters.
 */
#include "commands/app.hpp"

#include "commands/external.hpp"
#include "commands/keys.hpp"
#include "commands/pause.hpp"
#include "commands/settings.hpp"
#include "commands/theme.hpp"
#include "lib/command_table.hpp"

namespace zavro::commands::app {

void register_commands(lib::CommandTable& table) {
  using lib::app_handle;
  using lib::arg;
  using watcher::settings::AppSettings;

  table.sync("set_theme", &theme::set_theme, app_handle, arg<std::string>("mode"));
  table.sync("get_theme", &theme::get_theme, app_handle);
  table.sync("set_pause_state", &pause::set_pause_state, app_handle, arg<bool>("paused"));
  // Reading the pause state needs no application handle, unlike setting it, so no descriptor is
  // passed.
  table.sync("get_pause_state", &pause::get_pause_state);
  table.sync("open_external", &external::open_external, arg<std::string>("url"));
  table.sync("save_settings", &settings::save_settings, app_handle, arg<AppSettings>("settings"));
  table.sync("get_settings", &settings::get_settings, app_handle);
  table.sync("save_keys", &keys::save_keys, arg<std::map<std::string, std::string>>("keys"));
  table.sync("clear_key", &keys::clear_key, arg<std::string>("account"));
  table.sync("key_status", &keys::key_status);
  table.sync("get_account_value", &keys::get_account_value, arg<std::string>("account"));
}

}  // namespace zavro::commands::app
