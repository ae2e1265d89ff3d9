#include "helix/registry.hpp"

#include <algorithm>
#include <mutex>

#include "vault/keychain_backend.hpp"
#include "web3/hyperliquid_agent.hpp"

namespace zavro::helix::registry {

namespace {

namespace vault = zavro::vault::keychain_backend;
using error::HelixError;
using platform::as_str;
using watcher::settings::AppSettings;

bool has_all(std::initializer_list<std::string_view> items) {
  return std::all_of(items.begin(), items.end(), [](std::string_view item) { return vault::has_key(item); });
}

struct Requirement {
  bool has_items;
  bool default_on;
};

// The venue's required items and its state without a switch.
Requirement requirement(PlatformId id) {
  switch (id) {
    case PlatformId::SfoxStaging: return {has_all({"sfox_staging"}), true};
    case PlatformId::SfoxProd: return {has_all({"sfox_prod"}), true};
    case PlatformId::Coinbase:
      return {has_all({"coinbase_oauth"}) || has_all({"coinbase_api_key", "coinbase_private_key"}), true};
    case PlatformId::Kraken: return {has_all({"kraken_api_key", "kraken_private_key"}), true};
    case PlatformId::Cryptocom: return {has_all({"cryptocom_api_key", "cryptocom_secret_key"}), true};
    case PlatformId::Okx: return {has_all({"okx_api_key", "okx_secret_key", "okx_passphrase"}), true};
    case PlatformId::Binance: return {has_all({"binance_api_key", "binance_secret_key"}), true};
    case PlatformId::Bitget: return {has_all({"bitget_api_key", "bitget_secret_key", "bitget_passphrase"}), true};
    case PlatformId::Bitfinex: return {has_all({"bitfinex_api_key", "bitfinex_secret_key"}), true};
    case PlatformId::Bitstamp: return {has_all({"bitstamp_api_key", "bitstamp_secret_key"}), true};
    case PlatformId::Kalshi:
    case PlatformId::KalshiPerps: return {has_all({"kalshi_api_key_id", "kalshi_private_key_pem"}), true};
    case PlatformId::PolymarketUs:
      return {has_all({"polymarket_us_api_key_id", "polymarket_us_secret_key"}), true};
    case PlatformId::Uniswap:
    case PlatformId::Sushiswap:
    case PlatformId::Aero:
    case PlatformId::Pharaoh:
    case PlatformId::Pancakeswap:
    case PlatformId::Definitive: return {true, false};
    case PlatformId::Hyperliquid: return {true, hyperliquid_agent_available()};
    case PlatformId::OkxDex:
      return {has_all({"okx_dex_api_key", "okx_dex_secret_key", "okx_dex_passphrase", "okx_dex_project_id"}),
              false};
  }
  return {false, false};
}

// sfox_staging and the on-chain quote venues: positions 0, 13-17, 19, 20.
constexpr std::uint32_t kNeverDefault = 0x1BE001;

bool eligible_as_default(PlatformId id) {
  if ((kNeverDefault >> platform::position(id)) & 1u) return false;
  if (id == PlatformId::Hyperliquid) return hyperliquid_agent_available();
  return true;
}

bool is_centralised_exchange(PlatformId id) {
  const auto p = platform::position(id);
  return p >= platform::position(PlatformId::Coinbase) && p <= platform::position(PlatformId::Bitstamp);
}

void append_once(std::vector<PlatformId>& list, PlatformId id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

std::string trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

std::mutex g_venues_mutex;
std::optional<VenueTable> g_venues;

}  // namespace

std::string need(std::string_view item) {
  std::optional<std::string> value;
  try {
    value = vault::get_key(item);
  } catch (const std::exception& e) {
    throw HelixError::adapter_build(e.what());
  }
  if (!value) throw HelixError::missing_credentials(std::string(item));
  return *value;
}

bool hyperliquid_agent_available() { return web3::hyperliquid::trader().has_value(); }

bool is_enabled(PlatformId id, const AppSettings& settings) {
  const auto [has_items, default_on] = requirement(id);
  if (!has_items) return false;
  auto on = settings.exchanges_enabled.find(std::string(as_str(id)));
  return on != settings.exchanges_enabled.end() ? on->second : default_on;
}

std::vector<PlatformId> enabled_platforms(const AppSettings& settings) {
  std::vector<PlatformId> list;
  for (const auto& text : settings.exchanges_order) {
    auto id = platform::from_str(text);
    if (id && is_enabled(*id, settings)) append_once(list, *id);
  }
  for (auto id : platform::kAllPlatforms) {
    if (std::find(list.begin(), list.end(), id) == list.end() && is_enabled(id, settings)) list.push_back(id);
  }
  return list;
}

std::optional<PlatformId> first_enabled(const AppSettings& settings) {
  const auto list = enabled_platforms(settings);
  if (auto primary = platform::from_str(trim(settings.primary_platform))) {
    if (std::find(list.begin(), list.end(), *primary) != list.end()) return primary;
  }
  for (auto id : list) {
    if (eligible_as_default(id)) return id;
  }
  if (!list.empty()) return list.front();
  return std::nullopt;
}

std::vector<PlatformId> market_platforms(const AppSettings& settings) {
  auto list = enabled_platforms(settings);
  for (auto id : platform::kAllPlatforms) {
    if (!is_centralised_exchange(id)) continue;
    auto on = settings.exchanges_enabled.find(std::string(as_str(id)));
    if (on != settings.exchanges_enabled.end() && on->second) append_once(list, id);
  }
  return list;
}

broker::AdapterPtr build_adapter(PlatformId id) {
  const auto* factories = venues().find(id);
  if (!factories || !factories->build)
    throw HelixError::adapter_build(fmt::format("no adapter for {} in this build", as_str(id)));
  try {
    return factories->build();
  } catch (const HelixError&) {
    throw;
  } catch (const std::exception& e) {
    throw HelixError::adapter_build(e.what());
  }
}

broker::AdapterPtr build_market_data_adapter(PlatformId id) {
  try {
    return build_adapter(id);
  } catch (const HelixError&) {
    const auto* factories = venues().find(id);
    if (!is_centralised_exchange(id) || !factories || !factories->build_keyless) throw;
    try {
      return factories->build_keyless();
    } catch (const std::exception&) {
      // The keyless form failing says less than why the keyed one did.
    }
    throw;
  }
}

void VenueTable::add(PlatformId id, VenueFactories factories) {
  venues_[platform::position(id)] = std::move(factories);
}

const VenueFactories* VenueTable::find(PlatformId id) const {
  const auto& entry = venues_[platform::position(id)];
  return entry ? &*entry : nullptr;
}

const VenueTable& venues() {
  std::lock_guard guard(g_venues_mutex);
  if (!g_venues) {
    g_venues.emplace();
    register_venues(*g_venues);
  }
  return *g_venues;
}

void use_venues(VenueTable table) {
  std::lock_guard guard(g_venues_mutex);
  g_venues = std::move(table);
}

}  // namespace zavro::helix::registry
