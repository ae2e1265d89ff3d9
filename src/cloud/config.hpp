#pragma once
// The cloud relay link as configured now: the relay's base URL from the
// setting "license_server_url" and the session token from the keychain.

#include <optional>
#include <string>

#include "platform/app_handle.hpp"

namespace zavro::cloud {

struct CloudConfig {
  std::string base_url;              // trimmed, without trailing "/"
  std::optional<std::string> token;  // "zavro_session_token"; absent or unreadable gives none
};

// Nothing when the base URL is empty. Never throws.
std::optional<CloudConfig> config(const platform::AppHandle& app);

}  // namespace zavro::cloud
