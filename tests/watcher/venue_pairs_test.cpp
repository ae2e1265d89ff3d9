/*
 * Checks how one pair name is turned into the symbol each trading venue expects, and how spread
 * targets, display names and platform labels come out. A helper collects the symbols of all
 * platforms into a map, which the cases compare whole or probe for single venues. The target and
 * display cases call the spread and router functions directly.
 */
#include <gtest/gtest.h>

#include "ai/router.hpp"
#include "watcher/spread.hpp"
#include "watcher/venue_pairs.hpp"

// Records are built with only the members a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zavro::watcher::venue_pairs {
namespace {

using helix::platform::kAllPlatforms;

// Venues for which venue_symbol gives nothing get no key, so comparing the whole map also proves
// which venues are left out.
std::map<std::string, std::string> symbols(const std::string& pair) {
  std::map<std::string, std::string> out;
  for (auto venue : kAllPlatforms)
    if (auto s = venue_symbol(venue, pair)) out[std::string(helix::platform::as_str(venue))] = *s;
  return out;
}

TEST(VenuePairs, SpotDollarPair) {
  const std::map<std::string, std::string> expected{
      {"sfox_staging", "btcusd"}, {"sfox_prod", "btcusd"},   {"coinbase", "BTC-USD"},    {"kraken", "XBTUSD"},
      {"cryptocom", "BTC_USDT"},  {"okx", "BTC-USDT"},       {"binance", "BTCUSDT"},     {"bitget", "BTCUSDT"},
      {"bitfinex", "tBTCUSD"},    {"bitstamp", "btcusd"},    {"hyperliquid", "BTC/USDC"}, {"uniswap", "BTC-USD"},
      {"sushiswap", "BTC-USD"},   {"aero", "BTC-USD"},       {"pharaoh", "BTC-USD"},     {"pancakeswap", "BTC-USD"},
      {"definitive", "BTC-USD"},  {"okx_dex", "BTC-USD"}};
  // The spaces around the pair must be dropped before lookup.
  EXPECT_EQ(symbols(" btcusd "), expected);
}

TEST(VenuePairs, OddPairs) {
  EXPECT_TRUE(symbols("BTC-USD").empty());
  EXPECT_TRUE(symbols("btc/usd").empty());
  EXPECT_TRUE(symbols("").empty());
  // The subscripts below would insert an empty text for a missing venue, so an absent symbol shows
  // up as a mismatch.
  auto eth_btc = symbols("ethbtc");
  EXPECT_EQ(eth_btc["coinbase"], "ETH-USD");
  EXPECT_FALSE(eth_btc.contains("uniswap"));
  EXPECT_FALSE(eth_btc.contains("hyperliquid"));
  auto xbt = symbols("xbtusd");
  EXPECT_EQ(xbt["kraken"], "XBTUSD");
  EXPECT_EQ(xbt["bitstamp"], "btcusd");
  EXPECT_EQ(xbt["okx"], "BTC-USDT");
  // This venue keeps the xbt spelling, while bitstamp above gets btc for the same input.
  EXPECT_EQ(xbt["sfox_prod"], "xbtusd");
  EXPECT_FALSE(symbols("dogeusd").contains("uniswap"));
}

TEST(VenuePairs, Perpetuals) {
  EXPECT_EQ(symbols("BTC-USDT-SWAP"), (std::map<std::string, std::string>{{"okx", "BTC-USDT-SWAP"},
                                                                          {"cryptocom", "BTCUSD-PERP"},
                                                                          {"hyperliquid", "BTC"},
                                                                          {"kalshi_perps", "BTC-PERP"}}));
  EXPECT_EQ(symbols("1000PEPE-USDT-SWAP"), (std::map<std::string, std::string>{{"okx", "1000PEPE-USDT-SWAP"},
                                                                               {"hyperliquid", "1000PEPE"},
                                                                               {"kalshi_perps", "1000PEPE-PERP"}}));
  // A swap quoted in EUR stays on okx alone; the USDT swaps above also map to other venues.
  EXPECT_EQ(symbols("BTC-EUR-SWAP"), (std::map<std::string, std::string>{{"okx", "BTC-EUR-SWAP"}}));
  EXPECT_TRUE(symbols("BTCUSDT-SWAP").empty());
}

TEST(VenuePairs, TargetsSkipStagingAndUnlistedVenues) {
  using helix::platform::PlatformId;
  const std::vector<PlatformId> venues{PlatformId::SfoxStaging, PlatformId::Kalshi, PlatformId::Coinbase,
                                       PlatformId::Okx};
  // SfoxStaging has a btcusd symbol, as the spot case shows, yet must be dropped here; the rest
  // keep the order of the input.
  EXPECT_EQ(spread::any_venue_targets(venues, "btcusd"),
            (std::vector<spread::Target>{{PlatformId::Coinbase, "BTC-USD"}, {PlatformId::Okx, "BTC-USDT"}}));
}

TEST(VenuePairs, DisplayAndLabels) {
  EXPECT_EQ(spread::pair_display("btcusdt"), "BTC/USDT");
  EXPECT_EQ(spread::pair_display("ethusd"), "ETH/USD");
  EXPECT_EQ(spread::pair_display("solusdc"), "SOL/USDC");
  EXPECT_EQ(spread::pair_display("BTC-USDT-SWAP"), "BTC-USDT-SWAP");
  // The whole text is a quote currency with no base before it, so it is upper-cased and not split.
  EXPECT_EQ(spread::pair_display("usd"), "USD");
  EXPECT_EQ(ai::router::platform_label("cryptocom"), "Crypto.com");
  EXPECT_EQ(ai::router::platform_label("okx_dex"), "OKX DEX");
  // Labels are matched by exact case.
  EXPECT_EQ(ai::router::platform_label("OKX"), "Unknown");
}

}  // namespace
}  // namespace zavro::watcher::venue_pairs
