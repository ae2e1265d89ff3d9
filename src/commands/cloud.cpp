/*
 * Signs in to the relay, stores its address and reports the state of the link. The address is kept
 * in the app settings and the session token in the keychain. cloud_status reads the link's
 * configuration and the stored address separately, so a failure to read the address does not hide
 * the rest.
 */
#include "commands/cloud.hpp"

#include "cloud/config.hpp"
#include "cloud/mod.hpp"
#include "lib/command_table.hpp"
#include "platform/settings_store.hpp"
#include "platform/text.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::commands::cloud {

// Found by the JSON library through the type's namespace. The ordered form keeps the fields in the
// sequence written here.
void to_json(nlohmann::ordered_json& out, const CloudStatus& status) {
  out = nlohmann::ordered_json::object();
  out["configured"] = status.configured;
  out["signed_in"] = status.signed_in;
  out["base_url"] = status.base_url;
}

platform::runtime::Task<nlohmann::json> cloud_sign_in(platform::AppHandle app, std::string id_token) {
  nlohmann::json body = nlohmann::json::object();
  body["id_token"] = std::move(id_token);
  std::string method = "POST";
  std::string path = "/auth";
  auto reply = co_await zavro::cloud::send(app, std::move(method), std::move(path), std::move(body));
  // A reply that is no object, or has no text token, is handed back with nothing stored.
  if (reply.is_object()) {
    auto token = reply.find("session_token");
    if (token != reply.end() && token->is_string()) {
      auto store = [value = token->get<std::string>()] {
        vault::keychain_backend::save_key("zavro_session_token", value);
      };
      try {
        co_await platform::runtime::run_blocking(std::move(store));
      } catch (const std::exception&) {
        // The reply still reaches the caller; the next sign-in stores again.
      }
    }
  }
  co_return reply;
}

void cloud_set_server(const platform::AppHandle& app, std::string url) {
  auto base = std::string(platform::text::trim(url));
  // Trimmed first, so an address of spaces counts as empty and skips the check. A refused address
  // throws before the store is touched, leaving the old one in force.
  if (!base.empty() && !zavro::cloud::secure_base(base)) throw zavro::cloud::CloudError(std::string(zavro::cloud::kInsecureServer));
  auto& store = app.settings();
  store.set("license_server_url", base);
  store.save();
}

CloudStatus cloud_status(const platform::AppHandle& app) {
  CloudStatus status;
  const auto link = zavro::cloud::config(app);
  status.configured = link.has_value();
  // Needs both a configured link and a token in it.
  status.signed_in = link && link->token.has_value();
  try {
    auto stored = app.settings().get("license_server_url");
    // A missing or non-text setting, or a failed read, leaves the address empty.
    if (stored && stored->is_string()) status.base_url = stored->get<std::string>();
  } catch (const std::exception&) {
  }
  return status;
}

void register_commands(lib::CommandTable& table) {
  using lib::app_handle;
  using lib::arg;
  table.async("cloud_sign_in", &cloud_sign_in, app_handle, arg<std::string>("idToken"));
  table.sync("cloud_set_server", &cloud_set_server, app_handle, arg<std::string>("url"));
  table.sync("cloud_status", &cloud_status, app_handle);
}

}  // namespace zavro::commands::cloud
