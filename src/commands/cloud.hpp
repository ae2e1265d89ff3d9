#pragma once
// The cloud link commands: sign in, choose the relay server, and the link's
// state. None of them ever answers the session token.

#include <string>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"

namespace zavro::lib {
class CommandTable;
}

namespace zavro::commands::cloud {

struct CloudStatus {
  bool configured = false;
  bool signed_in = false;
  std::string base_url;
};
void to_json(nlohmann::ordered_json& out, const CloudStatus& status);

// Exchanges an identity token for a session token (kept in the keychain);
// answers the relay's reply.
platform::runtime::Task<nlohmann::json> cloud_sign_in(platform::AppHandle app, std::string id_token);
// Stores the relay's base URL, trimmed; empty switches the link off. Refuses
// an address that would send the token in the clear.
void cloud_set_server(const platform::AppHandle& app, std::string url);
CloudStatus cloud_status(const platform::AppHandle& app);

void register_commands(lib::CommandTable& table);

}  // namespace zavro::commands::cloud
