#pragma once
// The OKX DEX aggregator as a read-only venue: the same five bases as
// Definitive, priced from exact-input quotes of fixed dollar sizes with a
// three-rung book on each side. The quotes are signed with the user's own
// OKX DEX credentials by the quote client. Orders are refused; balances,
// orders and candles are empty.

#include <cstdint>
#include <string>
#include <vector>

#include "broker/definitive.hpp"
#include "broker/mod.hpp"

namespace zavro::broker::okx_dex {

class OkxDexAdapter : public BrokerAdapter {
 public:
  static AdapterPtr create();

  Task<std::vector<Balance>> get_balances() override;
  Task<PriceData> get_price(std::string pair) override;
  Task<Orderbook> get_orderbook(std::string pair) override;
  Task<std::vector<Order>> get_orders(std::string status) override;
  Task<Json> place_order(OrderParams params, SendKey) override;
  Task<void> cancel_order(std::string id) override;
  Task<std::vector<Candle>> get_ohlcv(std::string pair, std::string timeframe) override;
  Task<std::vector<Instrument>> get_instruments() override;
};

}  // namespace zavro::broker::okx_dex
