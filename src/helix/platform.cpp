#include "helix/platform.hpp"

namespace zavro::helix::platform {

namespace {

constexpr std::array<std::string_view, kPlatformCount> kTexts = {
    "sfox_staging", "sfox_prod",   "coinbase",      "kraken",    "cryptocom", "okx",
    "binance",      "bitget",      "bitfinex",      "bitstamp",  "kalshi",    "kalshi_perps",
    "polymarket_us", "uniswap",    "sushiswap",     "aero",      "pharaoh",   "pancakeswap",
    "hyperliquid",  "definitive",  "okx_dex",
};

constexpr std::array<PlatformId, kPlatformCount> make_all() {
  std::array<PlatformId, kPlatformCount> all{};
  for (std::size_t i = 0; i < kPlatformCount; ++i) all[i] = static_cast<PlatformId>(i);
  return all;
}

}  // namespace

const std::array<PlatformId, kPlatformCount> kAllPlatforms = make_all();

std::string_view as_str(PlatformId id) { return kTexts[position(id)]; }

std::optional<PlatformId> from_str(std::string_view text) {
  for (std::size_t i = 0; i < kPlatformCount; ++i) {
    if (kTexts[i] == text) return static_cast<PlatformId>(i);
  }
  return std::nullopt;
}

}  // namespace zavro::helix::platform
