/*
 * Collects the pairing details from the settings, the network address and the token store, and
 * registers both pairing commands. Asking for the details can itself write, because a missing
 * token is created on the spot.
 */
#include "commands/mobile.hpp"

#include "bridge/token.hpp"
#include "lib/command_table.hpp"
#include "platform/mdns.hpp"
#include "watcher/settings.hpp"

namespace zavro::commands::mobile {

void to_json(nlohmann::ordered_json& out, const PairingInfo& info) {
  // ordered_json keeps the keys in the order they are added here.
  out = nlohmann::ordered_json::object();
  out["ip"] = info.ip;
  out["port"] = info.port;
  out["token"] = info.token;
  out["enabled"] = info.enabled;
}

PairingInfo mobile_pairing_info(const platform::AppHandle& app) {
  const auto settings = watcher::settings::load(app);
  PairingInfo info;
  // Without a local address the call still answers, with the loopback address in its place.
  try {
    info.ip = platform::mdns::local_ipv4();
  } catch (...) {
    info.ip = "127.0.0.1";
  }
  auto token = bridge::token::stored();
  info.token = token ? std::move(*token) : bridge::token::rotate();
  info.port = settings.mobile_port;
  info.enabled = settings.mobile_enabled;
  return info;
}

std::string mobile_revoke_token() { return bridge::token::rotate(); }

void register_commands(lib::CommandTable& table) {
  using lib::app_handle;
  table.sync("mobile_pairing_info", &mobile_pairing_info, app_handle);
  table.sync("mobile_revoke_token", &mobile_revoke_token);
}

}  // namespace zavro::commands::mobile
