#pragma once
// The pairing commands of the companion bridge.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"

namespace zavro::lib {
class CommandTable;
}

namespace zavro::commands::mobile {

struct PairingInfo {
  std::string ip;
  std::uint16_t port = 7422;
  std::string token;
  bool enabled = false;
};
void to_json(nlohmann::ordered_json& out, const PairingInfo& info);

// Address, port, token (made on first use) and switch for the pairing code.
PairingInfo mobile_pairing_info(const platform::AppHandle& app);
// A new token; the old one is refused from the next request on.
std::string mobile_revoke_token();

void register_commands(lib::CommandTable& table);

}  // namespace zavro::commands::mobile
