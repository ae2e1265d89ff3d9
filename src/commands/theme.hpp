#pragma once
// The interface's colour theme, kept only as the settings key "theme".

#include <string>

#include "platform/app_handle.hpp"

namespace zavro::commands::theme {

// "dark", "light" or "system"; "system" whenever the stored value is anything else.
std::string get_theme(const platform::AppHandle& app);
// Refuses any other mode with "invalid theme mode: {}"; store failures throw
// the store's message.
void set_theme(const platform::AppHandle& app, const std::string& mode);

}  // namespace zavro::commands::theme
