#pragma once
// Which venues can be used now, and an adapter for a venue. Nothing is kept:
// every call reads the keychain and the settings it is given afresh.
//
// The venues' keychain items, switches and default rules are the rows of
// helix/venue_table.hpp. Adapters come from a per-venue factory table: each
// venue adds its factories in one line of helix/venues.cpp; a venue without
// factories cannot be built yet and answers AdapterBuild.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/mod.hpp"
#include "helix/error.hpp"
#include "helix/platform.hpp"
#include "watcher/settings.hpp"

namespace zavro::helix::registry {

using platform::PlatformId;

// The stored text of a keychain item, exactly as stored. MissingCredentials
// when absent, AdapterBuild when the read fails.
std::string need(std::string_view item);

// True when the venue's required keychain items all exist and its switch
// (or, without one, its default) allows it.
bool is_enabled(PlatformId id, const watcher::settings::AppSettings& settings);
// Every enabled venue once: those of `exchanges_order` first, in that order,
// then the rest in enumeration order.
std::vector<PlatformId> enabled_platforms(const watcher::settings::AppSettings& settings);
// `primary_platform` when it is enabled, else the first enabled venue that
// may be a default, else the first enabled venue.
std::optional<PlatformId> first_enabled(const watcher::settings::AppSettings& settings);
// The enabled venues plus the exchanges switched on without keys, which
// serve public market data.
std::vector<PlatformId> market_platforms(const watcher::settings::AppSettings& settings);

// The values of the venue's items in its row's order: required items
// through need(), the others as stored or, when absent, their fallback. A
// read failure is AdapterBuild and stops the reading. The row's alternative
// item is not read.
std::vector<std::string> read_items(PlatformId id);

// The answer for a venue whose adapter is not in this build (AdapterBuild).
error::HelixError no_adapter(PlatformId id);

// A new adapter built from keychain contents; throws HelixError.
broker::AdapterPtr build_adapter(PlatformId id);
// build_adapter, or for the centralised exchanges a keyless adapter that
// serves public market data; throws the build_adapter error otherwise.
broker::AdapterPtr build_market_data_adapter(PlatformId id);

// Whether an approved Hyperliquid trading agent is available now.
bool hyperliquid_agent_available();

// ---------------------------------------------------------- venue factories

// Reads the venue's items (through need(), in the venue's order) and builds
// its adapter. Throws HelixError, or any exception whose message becomes
// AdapterBuild.
using AdapterFactory = std::function<broker::AdapterPtr()>;
// Builds the venue's adapter from the values of its row's items, in the
// row's order (as read_items() gives them); throws with the constructor's
// message.
using AdapterConstructor = std::function<broker::AdapterPtr(const std::vector<std::string>& values)>;

struct VenueFactories {
  AdapterFactory build;          // empty: construct(read_items(id))
  AdapterFactory build_keyless;  // centralised exchanges only
  // Also what the connection test builds from the items it read itself.
  AdapterConstructor construct = nullptr;
};

class VenueTable {
 public:
  void add(PlatformId id, VenueFactories factories);
  const VenueFactories* find(PlatformId id) const;

 private:
  std::array<std::optional<VenueFactories>, platform::kPlatformCount> venues_;
};

// Fills the table with every venue built so far; defined in helix/venues.cpp.
void register_venues(VenueTable& table);

// The factories in use: register_venues() on first use, unless a test
// installed its own with use_venues().
const VenueTable& venues();
void use_venues(VenueTable table);

}  // namespace zavro::helix::registry
