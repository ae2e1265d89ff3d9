#pragma once
// Everything the program knows about a venue before it has an adapter for
// it, one row per venue in enumeration order: its identifier text, its
// keychain items, when it is on, whether it may be the default venue,
// whether it serves public market data without keys, and how the connection
// test probes it. The registry, the identifier conversions and the
// connection test all read these rows, so a venue's facts change in one place.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "helix/platform.hpp"

namespace zavro::helix::venue_table {

using platform::PlatformId;

enum class ItemUse : std::uint8_t {
  Required,     // the venue is enabled only with it, and building fails naming it
  Enabling,     // the venue is enabled only with it, but an adapter builds without it
  Environment,  // never needed; absent gives `fallback`
};

struct KeyItem {
  std::string_view name;
  ItemUse use = ItemUse::Required;
  std::string_view fallback = {};  // the value of an absent Enabling or Environment item
  // The connection test's answer when this required item is absent. Empty
  // for required items the test leaves to the registry.
  std::string_view missing_message = {};

  constexpr bool gates() const { return use != ItemUse::Environment; }
  // The test reads the items it has an answer for, and the environment.
  constexpr bool read_by_test() const { return use == ItemUse::Environment || !missing_message.empty(); }
};

// A condition that is fixed, or holds while an approved Hyperliquid trading
// agent is available (asked at the time of the call).
enum class When : std::uint8_t { Never, Always, WithAgent };

// How the connection test probes a venue; None: the test does not serve it.
enum class Probe : std::uint8_t {
  None,
  Common,       // balances, ticker, order book, open orders of the pair
  Okx,          // environment line, the common steps with spread, demo write path
  CryptoCom,    // the common steps, then the perpetual's funding rate
  Kalshi,       // environment line, balance, open markets, open orders
  KalshiPerps,  // environment line, then the common probe of a registry adapter
};

struct VenueRow {
  PlatformId id;
  std::string_view text;
  // In the order they are read; an adapter constructor gets their values in
  // this order.
  std::span<const KeyItem> items = {};
  // An item that enables the venue on its own, checked before `items`.
  std::string_view alternative = {};
  When on_by_default = When::Always;  // without an entry in `exchanges_enabled`
  When default_venue = When::Always;  // may stand in when no primary venue is set
  // A centralised exchange: switched on, it serves public market data
  // without keys.
  bool centralised_exchange = false;
  Probe probe = Probe::None;
  std::string_view probe_pair = {};
  // The currency the account's cash is held in and its spot pairs are quoted
  // in: "USDT" where the venue has no dollar market, else "USD".
  std::string_view cash = "USD";
  // The taker fee rate a rebalance plan is costed with.
  double fee_rate = 0.003;
  // The largest market order in dollars the venue takes (0: no limit known),
  // and the size a larger one is split into.
  double market_cap_usd = 0;
  double market_chunk_usd = 0;
  // Every market of the venue is priced in US dollars (or a dollar
  // stablecoin), whatever its instrument's name says.
  bool dollar_markets = false;
};

// ------------------------------------------------------------ keychain items

inline constexpr KeyItem kSfoxStagingItems[] = {{"sfox_staging"}};
inline constexpr KeyItem kSfoxProdItems[] = {{"sfox_prod"}};
// "coinbase_oauth" is the row's alternative: a stored token set wins.
inline constexpr KeyItem kCoinbaseItems[] = {
    {"coinbase_api_key", ItemUse::Required, {}, "Coinbase API key name not set"},
    {"coinbase_private_key", ItemUse::Required, {}, "Coinbase private key (PEM) not set"},
};
inline constexpr KeyItem kKrakenItems[] = {{"kraken_api_key"}, {"kraken_private_key"}};
inline constexpr KeyItem kCryptocomItems[] = {
    {"cryptocom_api_key", ItemUse::Required, {}, "Crypto.com API key not set"},
    {"cryptocom_secret_key", ItemUse::Required, {}, "Crypto.com secret key not set"},
};
inline constexpr KeyItem kOkxItems[] = {
    {"okx_api_key", ItemUse::Required, {}, "OKX API key not set"},
    {"okx_secret_key", ItemUse::Required, {}, "OKX secret key not set"},
    {"okx_passphrase", ItemUse::Required, {}, "OKX passphrase not set"},
    {"okx_environment", ItemUse::Environment, "demo"},
};
inline constexpr KeyItem kBinanceItems[] = {
    {"binance_api_key", ItemUse::Required, {}, "Binance API key not set"},
    {"binance_secret_key", ItemUse::Required, {}, "Binance secret key not set"},
};
inline constexpr KeyItem kBitgetItems[] = {
    {"bitget_api_key", ItemUse::Required, {}, "Bitget API key not set"},
    {"bitget_secret_key", ItemUse::Required, {}, "Bitget secret key not set"},
    {"bitget_passphrase", ItemUse::Required, {}, "Bitget passphrase not set"},
};
inline constexpr KeyItem kBitfinexItems[] = {
    {"bitfinex_api_key", ItemUse::Required, {}, "Bitfinex API key not set"},
    {"bitfinex_secret_key", ItemUse::Required, {}, "Bitfinex secret key not set"},
};
inline constexpr KeyItem kBitstampItems[] = {
    {"bitstamp_api_key", ItemUse::Required, {}, "Bitstamp API key not set"},
    {"bitstamp_secret_key", ItemUse::Required, {}, "Bitstamp secret key not set"},
};
inline constexpr KeyItem kKalshiItems[] = {
    {"kalshi_api_key_id", ItemUse::Required, {}, "Kalshi API key ID not set"},
    {"kalshi_private_key_pem", ItemUse::Required, {}, "Kalshi private key (PEM) not set"},
    {"kalshi_environment", ItemUse::Environment, "demo"},
};
// The same items as kalshi; the connection test builds this venue through
// the registry, so it reads only the environment itself.
inline constexpr KeyItem kKalshiPerpsItems[] = {
    {"kalshi_api_key_id"},
    {"kalshi_private_key_pem"},
    {"kalshi_environment", ItemUse::Environment, "demo"},
};
// Public market reads need no keys, so the adapter builds without them.
inline constexpr KeyItem kPolymarketUsItems[] = {
    {"polymarket_us_api_key_id", ItemUse::Enabling, ""},
    {"polymarket_us_secret_key", ItemUse::Enabling, ""},
    {"polymarket_us_environment", ItemUse::Environment, "production"},
};
inline constexpr KeyItem kOkxDexItems[] = {
    {"okx_dex_api_key"}, {"okx_dex_secret_key"}, {"okx_dex_passphrase"}, {"okx_dex_project_id"}};

// -------------------------------------------------------------------- venues

// On-chain quote venues: switched on by the user, never the default.
constexpr VenueRow on_chain_quotes(PlatformId id, std::string_view text) {
  return {.id = id, .text = text, .on_by_default = When::Never, .default_venue = When::Never};
}

constexpr VenueRow centralised(PlatformId id, std::string_view text, std::span<const KeyItem> items, Probe probe,
                            std::string_view pair, std::string_view cash, double fee_rate) {
  return {.id = id, .text = text, .items = items, .centralised_exchange = true, .probe = probe, .probe_pair = pair,
          .cash = cash, .fee_rate = fee_rate};
}

constexpr VenueRow with_market_cap(VenueRow row, double cap_usd, double chunk_usd) {
  row.market_cap_usd = cap_usd;
  row.market_chunk_usd = chunk_usd;
  return row;
}

inline constexpr std::array<VenueRow, platform::kPlatformCount> kVenues = {{
    {.id = PlatformId::SfoxStaging, .text = "sfox_staging", .items = kSfoxStagingItems,
     .default_venue = When::Never, .fee_rate = 0.005},
    {.id = PlatformId::SfoxProd, .text = "sfox_prod", .items = kSfoxProdItems, .fee_rate = 0.005},
    {.id = PlatformId::Coinbase, .text = "coinbase", .items = kCoinbaseItems, .alternative = "coinbase_oauth",
     .centralised_exchange = true, .probe = Probe::Common, .probe_pair = "BTC-USD", .fee_rate = 0.006},
    centralised(PlatformId::Kraken, "kraken", kKrakenItems, Probe::None, {}, "USD", 0.0026),
    centralised(PlatformId::Cryptocom, "cryptocom", kCryptocomItems, Probe::CryptoCom, "BTC_USDT", "USDT", 0.00075),
    with_market_cap(centralised(PlatformId::Okx, "okx", kOkxItems, Probe::Okx, "BTC-USDT", "USDT", 0.003), 1'000'000,
                    900'000),
    centralised(PlatformId::Binance, "binance", kBinanceItems, Probe::Common, "BTCUSDT", "USDT", 0.001),
    centralised(PlatformId::Bitget, "bitget", kBitgetItems, Probe::Common, "BTCUSDT", "USDT", 0.003),
    centralised(PlatformId::Bitfinex, "bitfinex", kBitfinexItems, Probe::Common, "tBTCUSD", "USD", 0.003),
    centralised(PlatformId::Bitstamp, "bitstamp", kBitstampItems, Probe::Common, "btcusd", "USD", 0.003),
    {.id = PlatformId::Kalshi, .text = "kalshi", .items = kKalshiItems, .probe = Probe::Kalshi,
     .dollar_markets = true},
    {.id = PlatformId::KalshiPerps, .text = "kalshi_perps", .items = kKalshiPerpsItems,
     .probe = Probe::KalshiPerps, .probe_pair = "BTC-PERP", .dollar_markets = true},
    {.id = PlatformId::PolymarketUs, .text = "polymarket_us", .items = kPolymarketUsItems, .dollar_markets = true},
    on_chain_quotes(PlatformId::Uniswap, "uniswap"),
    on_chain_quotes(PlatformId::Sushiswap, "sushiswap"),
    on_chain_quotes(PlatformId::Aero, "aero"),
    on_chain_quotes(PlatformId::Pharaoh, "pharaoh"),
    on_chain_quotes(PlatformId::Pancakeswap, "pancakeswap"),
    // Perpetuals margined and priced in USDC.
    {.id = PlatformId::Hyperliquid, .text = "hyperliquid", .on_by_default = When::WithAgent,
     .default_venue = When::WithAgent, .dollar_markets = true},
    on_chain_quotes(PlatformId::Definitive, "definitive"),
    {.id = PlatformId::OkxDex, .text = "okx_dex", .items = kOkxDexItems, .on_by_default = When::Never,
     .default_venue = When::Never},
}};

constexpr const VenueRow& row(PlatformId id) { return kVenues[platform::position(id)]; }
// The row of an identifier text; nothing for a text that names no venue.
constexpr const VenueRow* row_of(std::string_view text) {
  for (const auto& venue : kVenues)
    if (venue.text == text) return &venue;
  return nullptr;
}
// The cash currency of the venue named `text`; "USD" for a text that names none.
constexpr std::string_view cash_currency(std::string_view text) {
  const VenueRow* venue = row_of(text);
  return venue ? venue->cash : std::string_view("USD");
}

// ------------------------------------------------------------ table checks

namespace check {

constexpr bool rows_in_enumeration_order() {
  for (std::size_t i = 0; i < kVenues.size(); ++i)
    if (platform::position(kVenues[i].id) != i) return false;
  return true;
}

constexpr bool texts_unique_and_set() {
  for (std::size_t i = 0; i < kVenues.size(); ++i) {
    if (kVenues[i].text.empty()) return false;
    for (std::size_t j = i + 1; j < kVenues.size(); ++j)
      if (kVenues[i].text == kVenues[j].text) return false;
  }
  return true;
}

// A probed venue answers every absent required item it reads with its own
// text; the registry-built one reads none of them itself.
constexpr bool probes_answer_missing_items() {
  for (const auto& venue : kVenues) {
    if (venue.probe == Probe::None) continue;
    for (const auto& item : venue.items) {
      if (item.use != ItemUse::Required) continue;
      if ((venue.probe == Probe::KalshiPerps) != item.missing_message.empty()) return false;
    }
  }
  return true;
}

// Cash is dollars or the one dollar stablecoin the rebalancer trades
// against; a fee rate is a small fraction; a venue's market-order limit
// comes with a chunk below it.
constexpr bool trading_facts_sound() {
  for (const auto& venue : kVenues) {
    if (venue.cash != "USD" && venue.cash != "USDT") return false;
    if (!(venue.fee_rate >= 0 && venue.fee_rate < 0.05)) return false;
    if ((venue.market_cap_usd > 0) != (venue.market_chunk_usd > 0)) return false;
    if (venue.market_cap_usd > 0 && !(venue.market_chunk_usd < venue.market_cap_usd)) return false;
  }
  return true;
}

}  // namespace check

static_assert(check::rows_in_enumeration_order(), "one venue row per identifier, in enumeration order");
static_assert(check::texts_unique_and_set(), "every venue has its own identifier text");
static_assert(check::probes_answer_missing_items(), "every probed venue answers its absent items");
static_assert(check::trading_facts_sound(), "every venue's cash, fee rate and market-order limit are sound");

}  // namespace zavro::helix::venue_table
