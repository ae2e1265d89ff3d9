// The venues the registry can build, one line each. A venue adds its line
// when its adapter exists: `table.add(PlatformId::Okx, {build, build_keyless});`
// where `build` reads the items of the venue through need() in the venue's
// order, and `build_keyless` (centralised exchanges) builds the adapter that
// serves public market data without keys.
#include "helix/registry.hpp"

namespace zavro::helix::registry {

void register_venues(VenueTable& /*table*/) {
  // sfox_staging, sfox_prod: "sfox_staging" / "sfox_prod", environment "staging" / "production"
  // coinbase: OAuth token set when "coinbase_oauth" exists, else "coinbase_api_key", "coinbase_private_key"
  // kraken: "kraken_api_key", "kraken_private_key"
  // cryptocom: "cryptocom_api_key", "cryptocom_secret_key"
  // okx: "okx_api_key", "okx_secret_key", "okx_passphrase", optional "okx_environment" (default "demo")
  // binance: "binance_api_key", "binance_secret_key"
  // bitget: "bitget_api_key", "bitget_secret_key", "bitget_passphrase"
  // bitfinex: "bitfinex_api_key", "bitfinex_secret_key"
  // bitstamp: "bitstamp_api_key", "bitstamp_secret_key"
  // kalshi, kalshi_perps: "kalshi_api_key_id", "kalshi_private_key_pem", optional "kalshi_environment" (default "demo")
  // polymarket_us: optional key id, secret (default "") and environment (default "production")
  // uniswap, sushiswap, aero, pharaoh, pancakeswap, hyperliquid, definitive, okx_dex: no items
}

}  // namespace zavro::helix::registry
