#pragma once
// Aero, Pharaoh and PancakeSwap as a read-only venue. Their prices come from
// their own routers, so per base the adapter keeps a market: the best buy
// route from USDC and the best sell route back, on the chain where 10,000
// USDC buys the most of the base, found once and reused for five minutes.
// Orders are refused: trades go through the wallet swap.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "broker/mod.hpp"

namespace zavro::broker::routed_dex {

enum class Venue : std::uint8_t { Aero = 0, Pharaoh = 1, PancakeSwap = 2 };

// "Aero", "Pharaoh", "PancakeSwap".
std::string_view display_name(Venue venue);

// How long a found market is reused, in seconds.
inline constexpr std::int64_t kMarketSeconds = 300;

// Empties the market cache (tests).
void clear_market_cache();

class RoutedDexAdapter : public BrokerAdapter {
 public:
  explicit RoutedDexAdapter(Venue venue) : venue_(venue) {}
  static AdapterPtr aero();
  static AdapterPtr pharaoh();
  static AdapterPtr pancakeswap();

  Task<std::vector<Balance>> get_balances() override;
  Task<PriceData> get_price(std::string pair) override;
  Task<Orderbook> get_orderbook(std::string pair) override;
  Task<std::vector<Order>> get_orders(std::string status) override;
  Task<Json> place_order(OrderParams params, SendKey) override;
  Task<void> cancel_order(std::string id) override;
  Task<std::vector<Candle>> get_ohlcv(std::string pair, std::string timeframe) override;
  Task<std::vector<Candle>> get_ohlcv_before(std::string pair, std::string timeframe, std::int64_t before) override;
  Task<std::vector<Instrument>> get_instruments() override;

 private:
  Venue venue_;
};

}  // namespace zavro::broker::routed_dex
