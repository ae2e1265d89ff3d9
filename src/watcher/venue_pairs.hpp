#pragma once
// One universal pair ("btcusd", "ethusdt", "BTC-USDT-SWAP") in each venue's
// own symbol, for the any-venue arbitrage scan.

#include <optional>
#include <string>
#include <string_view>

#include "helix/platform.hpp"

namespace zavro::watcher::venue_pairs {

using helix::platform::PlatformId;

// The on-chain venues: quoted by pools or services, with prices but no
// venue-side book or orders.
bool is_dex(PlatformId venue);

// The venue's symbol for the pair, or nothing when the venue does not list
// it: perpetual rules for pairs ending in "-SWAP", spot rules otherwise.
std::optional<std::string> venue_symbol(PlatformId venue, std::string_view pair);
std::optional<std::string> spot_pair(PlatformId venue, std::string_view pair);
std::optional<std::string> perp_pair(PlatformId venue, std::string_view pair);

}  // namespace zavro::watcher::venue_pairs
