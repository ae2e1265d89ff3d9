#pragma once
// What an order is worth for the user's Max order size, decided once for
// every path that sends an order: the quantity at the worse of the order's
// limit and the price it can fill at on the market (the ask for a buy, the
// bid for a sell, never the last trade),
// converted from the pair's quote currency into US dollars. A price that is
// not finite or is far below any traded price is no price; an order that cannot be
// valued so is refused by the caller, never let through.

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "broker/mod.hpp"
#include "broker/order_side.hpp"
#include "helix/platform.hpp"

namespace zavro::broker::order_value {

// Sizes and prices below these are far below anything a venue trades: a size
// is refused like any other that is not a positive number, a price is no
// price (1e-300 would value any order at nothing).
inline constexpr double kSmallestQuantity = 1e-12;
inline constexpr double kSmallestPrice = 1e-12;
// A price kept from a feed is no price once it is this old.
inline constexpr std::chrono::milliseconds kFreshFor{60'000};

// Finite and above kSmallestPrice.
bool usable_price(double price);
// Finite and at least kSmallestQuantity.
bool usable_quantity(double quantity);

// A quote's side (or last) when it is a usable price, else nothing: the one
// way a PriceData member is read as a price.
inline std::optional<double> present(std::optional<double> price) {
  if (price && std::isfinite(*price) && *price > kSmallestPrice) return price;
  return std::nullopt;
}

// The protective limit an adapter puts on a market order it sends as a
// limit order that must fill at once: the buy at the ask times `buy`, the
// sell at the bid times `sell`. The adapters send at it and the gate values
// the order at it, so both read this one table.
struct Protection {
  double buy = 1;
  double sell = 1;
};
constexpr std::optional<Protection> market_protection(std::optional<helix::platform::PlatformId> venue) {
  using helix::platform::PlatformId;
  if (venue == PlatformId::Hyperliquid) return Protection{1.03, 0.97};
  if (venue == PlatformId::KalshiPerps) return Protection{1.02, 0.98};
  return std::nullopt;
}

// A prediction venue's sides are read as YES and NO contracts; its ticker
// is the YES book.
bool prediction_venue(std::optional<helix::platform::PlatformId> venue);

// The price the side fills at on the market, from its own book: the ask for
// a buy, the bid for a sell; a NO contract from the YES book (a NO buy at
// 1 - the YES bid, a NO sell at 1 - the YES ask). Never the last trade: a
// last is no price of either side. Nothing when the side has no price.
std::optional<double> side_price(const PriceData& quote, gate::Side side);

// The side's price for a side written as text ("buy" or anything else, a
// sell), read the same way: the ask or the bid, never the last.
std::optional<double> fill_price(const PriceData& quote, std::string_view side);

// The worst price an order of `side` can fill at as it is sent: a market
// order at its side's price moved by the venue's protective limit (a buy
// never below its side's price, a sell valued at its bid); a limit order at
// the worse of its own limit and its side's price, or at its limit when the
// side has no price. Nothing when it cannot be priced.
std::optional<double> worst_price(const PriceData& quote, gate::Side side, const OrderParams& params,
                                  std::optional<helix::platform::PlatformId> venue);

// The pair's quote currency in upper case ("ethbtc" → "BTC", "BTC-USDT-SWAP"
// → "USDT", "tBTCUSD" → "USD"); "USD" for every pair of a venue whose markets
// are all priced in dollars. Nothing when the pair's text names no currency
// this reading knows.
std::optional<std::string> quote_currency(std::string_view pair, std::optional<helix::platform::PlatformId> venue);
// US dollars and the dollar stablecoins, worth one dollar each.
bool at_par(std::string_view currency);

// What the cap values an order with.
struct Market {
  PriceData quote;                      // the pair's own ticker
  std::optional<double> usd_per_quote;  // dollars per unit of the quote currency
  std::optional<std::string> failure;   // why the pair's ticker could not be read
};

// The order's value in dollars; nothing when the order cannot be priced (no
// usable market price, no dollar price of its quote currency). The first
// reads params.side as an exchange's buy or sell.
std::optional<double> value_usd(const OrderParams& params, const Market& market);
std::optional<double> value_usd(const OrderParams& params, gate::Side side, const Market& market,
                                std::optional<helix::platform::PlatformId> venue);

// True when a cap is set (`cap` > 0) and `value` is above it, whatever the
// value's sign; a value that is not a number is above every cap.
bool over_cap(double value, double cap);

// The pair's ticker and the dollar price of its quote currency, read from the
// venue: the quote currency at par is 1; another is priced through its own
// dollar pair on the venue ("{quote}usd", then "{quote}usdt"), at its ask,
// else its bid, else its last. A request that fails leaves the price out; this
// never throws.
platform::runtime::Task<Market> read_market(BrokerAdapter& adapter, std::optional<helix::platform::PlatformId> venue,
                                            std::string pair);
// Only the dollar price of the pair's quote currency, as read_market gets it.
platform::runtime::Task<std::optional<double>> read_usd_per_quote(BrokerAdapter& adapter,
                                                                  std::optional<helix::platform::PlatformId> venue,
                                                                  std::string pair);

}  // namespace zavro::broker::order_value
