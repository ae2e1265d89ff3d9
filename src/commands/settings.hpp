#pragma once
// The interface's reading and saving of the settings record.

#include "platform/app_handle.hpp"
#include "watcher/settings.hpp"

namespace zavro::commands::settings {

watcher::settings::AppSettings get_settings(const platform::AppHandle& app);
// Saves the record and answers it exactly as received (before the
// normalisations of watcher::settings::save).
watcher::settings::AppSettings save_settings(const platform::AppHandle& app,
                                             watcher::settings::AppSettings settings);

}  // namespace zavro::commands::settings
