#pragma once
// The interface's only way to the secret vault: store and remove keys by an
// allow-listed name, ask which names hold a value, and read back the two
// environment names that are not secrets. No secret is ever returned.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zavro::commands::keys {

// The names the interface may store and clear, in their listed order.
extern const std::array<std::string_view, 40> kAllowedKeys;

bool is_allowed(std::string_view name);

// Stores each non-blank value, trimmed, under its allow-listed name; sets the
// snapshot change flag once all were stored. "Unknown account id: {}" for a
// name off the list.
void save_keys(const std::map<std::string, std::string>& keys);
// Deletes the name's value; sets the change flag whether or not that worked.
void clear_key(const std::string& account);
// One boolean per allow-listed name plus "hyperliquid_trading" and "coinbase_oauth".
nlohmann::json key_status();
// Only "okx_environment" and "kalshi_environment"; others fail with "not exposed: {}".
std::optional<std::string> get_account_value(const std::string& account);

}  // namespace zavro::commands::keys
