// The venues the registry can build, one line each. A venue adds its line
// when its adapter exists:
//
//   table.add(PlatformId::Okx, {.build_keyless = okx_keyless, .construct = okx_from_items});
//
// `construct` gets the values of the venue's keychain items in the order of
// its row in helix/venue_table.hpp (absent optional items hold the row's
// fallback), so neither the registry nor the connection test keeps its own
// list of a venue's items. `build` is set only where reading differs from
// that row (coinbase: the OAuth token set when "coinbase_oauth" exists,
// else construct). `build_keyless` (centralised exchanges) builds the
// adapter that serves public market data without keys.
#include "helix/registry.hpp"

#include "broker/binance.hpp"
#include "broker/bitfinex.hpp"
#include "broker/bitget.hpp"
#include "broker/bitstamp.hpp"
#include "broker/coinbase.hpp"
#include "broker/cryptocom.hpp"
#include "broker/definitive.hpp"
#include "broker/dex.hpp"
#include "broker/hyperliquid.hpp"
#include "broker/kalshi.hpp"
#include "broker/kalshi_perps.hpp"
#include "broker/kraken.hpp"
#include "broker/okx.hpp"
#include "broker/okx_dex.hpp"
#include "broker/polymarket_us.hpp"
#include "broker/routed_dex.hpp"
#include "broker/sfox.hpp"
#include "exchange_oauth/tokens.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::helix::registry {

namespace {

using error::HelixError;

// ---------------------------------------------------------------- coinbase

// Key name and private key, in the row's order.
broker::AdapterPtr coinbase_from_items(const std::vector<std::string>& values) {
  return broker::coinbase::CoinbaseAdapter::with_key(values.at(0), values.at(1));
}

// A stored sign-in wins over API keys; its token is used as stored, with
// no expiry check and no refresh.
broker::AdapterPtr coinbase_build() {
  if (!vault::keychain_backend::has_key("coinbase_oauth")) return coinbase_from_items(read_items(PlatformId::Coinbase));
  std::optional<exchange_oauth::TokenSet> tokens;
  try {
    tokens = exchange_oauth::load_tokens("coinbase");
  } catch (const std::exception& e) {
    throw HelixError::adapter_build(e.what());
  }
  if (!tokens) throw HelixError::missing_credentials("coinbase_oauth");
  return broker::coinbase::CoinbaseAdapter::with_oauth(tokens->access_token, std::nullopt);
}

broker::AdapterPtr coinbase_keyless() { return broker::coinbase::CoinbaseAdapter::without_keys(); }

}  // namespace

void register_venues(VenueTable& table) {
  using broker::kraken::KrakenAdapter;
  using broker::okx::OkxAdapter;
  using broker::sfox::SFoxAdapter;
  table.add(PlatformId::SfoxStaging, {.build = nullptr, .build_keyless = nullptr, .construct = SFoxAdapter::staging_from_items});
  table.add(PlatformId::SfoxProd, {.build = nullptr, .build_keyless = nullptr, .construct = SFoxAdapter::production_from_items});
  table.add(PlatformId::Coinbase,
            {.build = coinbase_build, .build_keyless = coinbase_keyless, .construct = coinbase_from_items});
  table.add(PlatformId::Kraken,
            {.build = nullptr, .build_keyless = KrakenAdapter::keyless, .construct = KrakenAdapter::from_items});
  table.add(PlatformId::Cryptocom, {.build = nullptr,
                                    .build_keyless = broker::cryptocom::CryptoComAdapter::keyless,
                                    .construct = broker::cryptocom::CryptoComAdapter::from_items});
  table.add(PlatformId::Okx,
            {.build = nullptr, .build_keyless = OkxAdapter::keyless, .construct = OkxAdapter::from_items});
  table.add(PlatformId::Binance, {.build = nullptr,
                                  .build_keyless = broker::binance::BinanceAdapter::keyless,
                                  .construct = broker::binance::BinanceAdapter::from_items});
  table.add(PlatformId::Bitget, {.build = nullptr,
                                 .build_keyless = broker::bitget::BitgetAdapter::keyless,
                                 .construct = broker::bitget::BitgetAdapter::from_items});
  table.add(PlatformId::Bitfinex, {.build = nullptr,
                                   .build_keyless = broker::bitfinex::BitfinexAdapter::keyless,
                                   .construct = broker::bitfinex::BitfinexAdapter::from_items});
  table.add(PlatformId::Kalshi, {.build = nullptr, .build_keyless = nullptr,
                                 .construct = broker::kalshi::KalshiAdapter::from_items});
  table.add(PlatformId::KalshiPerps, {.build = nullptr, .build_keyless = nullptr,
                                      .construct = broker::kalshi_perps::KalshiPerpsAdapter::from_items});
  table.add(PlatformId::PolymarketUs, {.build = nullptr, .build_keyless = nullptr,
                                       .construct = broker::polymarket_us::PolymarketUsAdapter::from_items});
  table.add(PlatformId::Bitstamp, {.build = nullptr,
                                   .build_keyless = broker::bitstamp::BitstampAdapter::keyless,
                                   .construct = broker::bitstamp::BitstampAdapter::from_items});
  table.add(PlatformId::Hyperliquid,
            {.build = broker::hyperliquid::HyperliquidAdapter::create, .build_keyless = nullptr, .construct = nullptr});
  // The on-chain quote venues read no stored key.
  using broker::dex::DexAdapter;
  using broker::routed_dex::RoutedDexAdapter;
  table.add(PlatformId::Uniswap, {.build = DexAdapter::uniswap, .build_keyless = nullptr, .construct = nullptr});
  table.add(PlatformId::Sushiswap, {.build = DexAdapter::sushiswap, .build_keyless = nullptr, .construct = nullptr});
  table.add(PlatformId::Aero, {.build = RoutedDexAdapter::aero, .build_keyless = nullptr, .construct = nullptr});
  table.add(PlatformId::Pharaoh, {.build = RoutedDexAdapter::pharaoh, .build_keyless = nullptr, .construct = nullptr});
  table.add(PlatformId::Pancakeswap,
            {.build = RoutedDexAdapter::pancakeswap, .build_keyless = nullptr, .construct = nullptr});
  table.add(PlatformId::Definitive,
            {.build = broker::definitive::DefinitiveAdapter::create, .build_keyless = nullptr, .construct = nullptr});
  table.add(PlatformId::OkxDex,
            {.build = broker::okx_dex::OkxDexAdapter::create, .build_keyless = nullptr, .construct = nullptr});
}

}  // namespace zavro::helix::registry
