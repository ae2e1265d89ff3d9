/*
 * Reads the relay address and the session token afresh on each call and keeps no copy of its own
 * between calls.
 */
#include "cloud/config.hpp"

#include "platform/settings_store.hpp"
#include "platform/text.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::cloud {

std::optional<CloudConfig> config(const platform::AppHandle& app) {
  std::string base;
  try {
    auto stored = app.settings().get("license_server_url");
    if (stored && stored->is_string())
      base = std::string(platform::text::trim(stored->get_ref<const std::string&>()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  // A setting made up of blanks and slashes, such as " // ", also ends up empty here and means no
  // link.
  if (base.empty()) return std::nullopt;
  CloudConfig link{std::move(base), std::nullopt};
  try {
    link.token = vault::keychain_backend::get_key("zavro_session_token");
  } catch (const std::exception&) {
    // An unreadable token counts as none.
  }
  return link;
}

}  // namespace zavro::cloud
