/*
 * Works out which venues are usable from keychain items, settings switches and the venue table's
 * defaults, and builds their adapters. The listing functions all rest on is_enabled(), while
 * building goes through a factory table that is filled on first use and guarded by a mutex.
 * Failures while reading items or constructing an adapter are turned into HelixError, so callers
 * can tell missing credentials from a failed build.
 */
#include "helix/registry.hpp"

#include <algorithm>
#include <mutex>

#include "helix/venue_table.hpp"
#include "vault/keychain_backend.hpp"
#include "web3/hyperliquid_agent.hpp"

namespace zavro::helix::registry {

namespace {

namespace vault = zavro::vault::keychain_backend;
using error::HelixError;
using platform::as_str;
using watcher::settings::AppSettings;

using venue_table::ItemUse;
using venue_table::When;

bool holds(When when) {
  switch (when) {
    case When::Never: return false;
    case When::Always: return true;
    case When::WithAgent: return hyperliquid_agent_available();
  }
  // Reached only for a value outside the enumerators; such a condition counts as not holding.
  return false;
}

// The row's alternative, or else every item that gates it, exists; one
// query per item until one is missing.
bool has_gating_items(const venue_table::VenueRow& venue) {
  if (!venue.alternative.empty() && vault::has_key(venue.alternative)) return true;
  // A row without gating items passes, because all_of is true for an empty range; the on-chain
  // quote venues get through this way.
  return std::all_of(venue.items.begin(), venue.items.end(),
                     [](const venue_table::KeyItem& item) { return !item.gates() || vault::has_key(item.name); });
}

void append_once(std::vector<PlatformId>& list, PlatformId id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

std::string trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // For " okx " the first kept index is 1 and the last is 3, so the length is 3 - 1 + 1 = 3.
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
    // A keychain failure gets a different kind from an absent item, so an unreadable keychain is
    // not reported as missing credentials.
    throw HelixError::adapter_build(e.what());
  }
  if (!value) throw HelixError::missing_credentials(std::string(item));
  return *value;
}

bool hyperliquid_agent_available() { return web3::hyperliquid::trader().has_value(); }

bool is_enabled(PlatformId id, const AppSettings& settings) {
  const auto& venue = venue_table::row(id);
  // Items are checked before the switch, so switching a venue on cannot enable it while a gating
  // item is absent.
  if (!has_gating_items(venue)) return false;
  auto on = settings.exchanges_enabled.find(std::string(venue.text));
  return on != settings.exchanges_enabled.end() ? on->second : holds(venue.on_by_default);
}

std::vector<PlatformId> enabled_platforms(const AppSettings& settings) {
  std::vector<PlatformId> list;
  for (const auto& text : settings.exchanges_order) {
    auto id = platform::from_str(text);
    // Unknown texts are skipped, and a text listed twice keeps its first position.
    if (id && is_enabled(*id, settings)) append_once(list, *id);
  }
  for (auto id : platform::kAllPlatforms) {
    // The list is searched first, which spares venues already in it another round of keychain
    // queries.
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
    // With no usable primary and both sfox_staging and okx enabled, sfox_staging is passed over
    // because its row says Never, and okx is returned. If sfox_staging were the only one enabled,
    // the fallback below would return it.
    if (holds(venue_table::row(id).default_venue)) return id;
  }
  if (!list.empty()) return list.front();
  return std::nullopt;
}

std::vector<PlatformId> market_platforms(const AppSettings& settings) {
  auto list = enabled_platforms(settings);
  // Without any switch entries the loop below could add nothing.
  if (settings.exchanges_enabled.empty()) return list;
  for (const auto& venue : venue_table::kVenues) {
    if (!venue.centralised_exchange) continue;
    auto on = settings.exchanges_enabled.find(std::string(venue.text));
    // This adds exchanges that is_enabled() turned down for lack of keys; an explicit true entry
    // is needed, as the row's default does not count here.
    if (on != settings.exchanges_enabled.end() && on->second) append_once(list, venue.id);
  }
  return list;
}

std::vector<std::string> read_items(PlatformId id) {
  std::vector<std::string> values;
  for (const auto& item : venue_table::row(id).items) {
    if (item.use == ItemUse::Required) {
      values.push_back(need(item.name));
      continue;
    }
    std::optional<std::string> value;
    try {
      value = vault::get_key(item.name);
    } catch (const std::exception& e) {
      throw HelixError::adapter_build(e.what());
    }
    // An absent item still takes its slot, since constructors pick values by position; okx without
    // "okx_environment" gets "demo" as its fourth value.
    values.push_back(value ? std::move(*value) : std::string(item.fallback));
  }
  return values;
}

HelixError no_adapter(PlatformId id) {
  return HelixError::adapter_build(fmt::format("no adapter for {} in this build", as_str(id)));
}

broker::AdapterPtr build_adapter(PlatformId id) {
  const auto* factories = venues().find(id);
  if (!factories || (!factories->build && !factories->construct)) throw no_adapter(id);
  try {
    // A venue's own build takes precedence over construct: Coinbase has both, so its build decides
    // between the stored sign-in and the API keys.
    if (factories->build) return factories->build();
    return factories->construct(read_items(id));
  } catch (const HelixError&) {
    // Passed on unchanged; the handler below would otherwise turn MissingCredentials into
    // AdapterBuild.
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
    if (!venue_table::row(id).centralised_exchange || !factories || !factories->build_keyless) throw;
    try {
      return factories->build_keyless();
    } catch (const std::exception&) {
      // The keyless form failing says less than why the keyed one did.
    }
    // The inner handler has finished by now, so this rethrows the original error from
    // build_adapter().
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
  // The lock stays held while register_venues() runs, so that function must not call venues() or
  // use_venues(); std::mutex is not recursive.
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
