#pragma once
// Uniswap and SushiSwap pools as a read-only venue: for each of the five
// bases the one pool the pool search picks across the chains, priced from
// its state and, for Uniswap, from quoter calls of a small probe and a
// ladder of trade sizes. Orders are refused: trades go through the wallet
// swap.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "broker/mod.hpp"

namespace zavro::web3::pools {
enum class Dex;
}

namespace zavro::broker::dex {

class DexAdapter : public BrokerAdapter {
 public:
  explicit DexAdapter(web3::pools::Dex dex) : dex_(dex) {}
  static AdapterPtr uniswap();
  static AdapterPtr sushiswap();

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
  web3::pools::Dex dex_;
};

}  // namespace zavro::broker::dex
