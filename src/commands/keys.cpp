/*
 * Guards the vault with a fixed list of names and reports on it in booleans. Saving and clearing
 * check the name before they touch the vault and raise the shared DIRTY flag afterwards. Reading a
 * value back has its own, much shorter list.
 */
#include "commands/keys.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "helix/registry.hpp"
#include "sync/writer_flag.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::commands::keys {

namespace vault = zavro::vault::keychain_backend;

// The size is fixed here and in the header. With fewer names than 40 the rest would be empty
// views, and is_allowed would then accept an empty name.
const std::array<std::string_view, 40> kAllowedKeys = {
    "sfox_staging",          "sfox_prod",
    "coinbase_api_key",      "coinbase_private_key",
    "kraken_api_key",        "kraken_private_key",
    "cryptocom_api_key",     "cryptocom_secret_key",
    "okx_api_key",           "okx_secret_key",
    "okx_passphrase",        "okx_environment",
    "okx_dex_api_key",       "okx_dex_secret_key",
    "okx_dex_passphrase",    "okx_dex_project_id",
    "binance_api_key",       "binance_secret_key",
    "bitget_api_key",        "bitget_secret_key",
    "bitget_passphrase",     "bitfinex_api_key",
    "bitfinex_secret_key",   "bitstamp_api_key",
    "bitstamp_secret_key",   "kalshi_api_key_id",
    "kalshi_private_key_pem", "kalshi_environment",
    "polymarket_us_api_key_id", "polymarket_us_secret_key",
    "polymarket_us_environment", "claude",
    "openai",                "gemini",
    "the_odds_api",          "sportsgameodds",
    "oddspapi",              "balldontlie",
    "api_sports",            "definitive_api_key",
};

namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // For "  ab " the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

void mark_changed() { sync::writer::DIRTY.store(true, std::memory_order_release); }

}  // namespace

bool is_allowed(std::string_view name) {
  return std::find(kAllowedKeys.begin(), kAllowedKeys.end(), name) != kAllowedKeys.end();
}

void save_keys(const std::map<std::string, std::string>& keys) {
  for (const auto& [name, value] : keys) {
    const auto trimmed = trim(value);
    // A blank value leaves the stored one untouched; removal goes through clear_key. The name of a
    // blank entry is not checked.
    if (trimmed.empty()) continue;
    if (!is_allowed(name)) throw std::runtime_error(fmt::format("Unknown account id: {}", name));
    vault::save_key(name, trimmed);
  }
  mark_changed();
}

void clear_key(const std::string& account) {
  if (!is_allowed(account)) throw std::runtime_error(fmt::format("Unknown account id: {}", account));
  try {
    vault::delete_key(account);
  } catch (...) {
    mark_changed();
    // The bare throw passes on the same exception with its type. A name off the list was refused
    // earlier, before the flag could be raised.
    throw;
  }
  mark_changed();
}

nlohmann::json key_status() {
  auto status = nlohmann::json::object();
  for (auto name : kAllowedKeys) status[std::string(name)] = vault::has_key(name);
  // This and the next entry are not on the allowed list, so the interface can see them here but
  // cannot save or clear them through these functions.
  status["hyperliquid_trading"] = helix::registry::hyperliquid_agent_available();
  status["coinbase_oauth"] = vault::has_key("coinbase_oauth");
  return status;
}

std::optional<std::string> get_account_value(const std::string& account) {
  // Being on the allowed list is not enough: "polymarket_us_environment" can be stored but is
  // refused here.
  if (account != "okx_environment" && account != "kalshi_environment")
    throw std::runtime_error(fmt::format("not exposed: {}", account));
  return vault::get_key(account);
}

}  // namespace zavro::commands::keys
