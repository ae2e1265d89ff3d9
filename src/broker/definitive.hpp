#pragma once
// Definitive as a read-only venue: ETH, BTC, ARB, POL and AVAX priced
// against USDC from executable quotes of fixed dollar sizes, with a
// three-rung book on each side. Orders are refused; balances, orders and
// candles are empty.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "broker/mod.hpp"

namespace zavro::broker::definitive {

// Where a pair trades: the token, USDC on the same chain, and the chain.
struct Resolution {
  std::string token;  // as listed in the chain's token table
  std::string usdc;
  std::uint64_t chain_id = 0;
};

// "eth-usd", " Eth-USDT " and "ETH" give WETH on Ethereum; BTC WBTC on
// Ethereum, ARB on Arbitrum, POL as WPOL on Polygon, AVAX as WAVAX on
// Avalanche. Anything else throws "Unsupported market {pair}".
Resolution resolve(std::string_view pair);

// The same five instruments for both aggregator venues.
std::vector<Instrument> aggregator_instruments();

class DefinitiveAdapter : public BrokerAdapter {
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

  struct Prices {
    double bid = 0;
    double ask = 0;
    double reference = 0;
  };
  Task<Prices> prices(Resolution where);
};

}  // namespace zavro::broker::definitive
