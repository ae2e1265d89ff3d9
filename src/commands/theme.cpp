/*
 * Reads and writes one settings key, accepting the same three modes in both directions, so a value
 * edited by hand can't reach the interface.
 */
#include "commands/theme.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "platform/settings_store.hpp"

namespace zavro::commands::theme {

namespace {

bool is_mode(std::string_view mode) { return mode == "dark" || mode == "light" || mode == "system"; }

}  // namespace

std::string get_theme(const platform::AppHandle& app) {
  try {
    auto stored = app.settings().get("theme");
    // The type is tested first, because get_ref throws on a value that isn't a string.
    if (stored && stored->is_string() && is_mode(stored->get_ref<const std::string&>()))
      return stored->get<std::string>();
  } catch (const std::exception&) {
    // Any trouble with the store shows the system theme.
  }
  return "system";
}

void set_theme(const platform::AppHandle& app, const std::string& mode) {
  // Checked before the store is touched, so a refused mode leaves the old one in place.
  if (!is_mode(mode)) throw std::runtime_error(fmt::format("invalid theme mode: {}", mode));
  auto& store = app.settings();
  store.set("theme", mode);
  store.save();
}

}  // namespace zavro::commands::theme
