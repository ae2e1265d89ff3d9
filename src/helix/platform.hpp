#pragma once
// The closed set of trading venues. Each venue is written as one fixed text
// wherever it leaves memory (settings, keychain item names, records, cache
// file names), so the texts and their order never change. The texts live
// with the rest of each venue's facts in helix/venue_table.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zavro::helix::platform {

enum class PlatformId : std::uint8_t {
  SfoxStaging,
  SfoxProd,
  Coinbase,
  Kraken,
  Cryptocom,
  Okx,
  Binance,
  Bitget,
  Bitfinex,
  Bitstamp,
  Kalshi,
  KalshiPerps,
  PolymarketUs,
  Uniswap,
  Sushiswap,
  Aero,
  Pharaoh,
  Pancakeswap,
  Hyperliquid,
  Definitive,
  OkxDex,
};

inline constexpr std::size_t kPlatformCount = 21;

// Every venue in enumeration order, the order other modules iterate in.
extern const std::array<PlatformId, kPlatformCount> kAllPlatforms;

// The venue's identifier text ("okx", "kalshi_perps", ...).
std::string_view as_str(PlatformId id);

// The venue whose text equals `text` exactly (no trimming, no case folding,
// no aliases); nothing otherwise.
std::optional<PlatformId> from_str(std::string_view text);

// Position in the enumeration, 0 to 20.
constexpr std::size_t position(PlatformId id) { return static_cast<std::size_t>(id); }

}  // namespace zavro::helix::platform
