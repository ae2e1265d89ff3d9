/*
 * Prices a pair by asking the OKX DEX client for exact-input quotes: first a buy of 10,000
 * dollars, then a sell of about the same value, sized by the buy's unit price. The sell has to
 * come second because it needs that price and the token's decimals. A price request returns this
 * probe as it stands; a book request adds larger quotes by handing buy and sell callbacks to the
 * shared rung builder. Nothing is kept between requests, so each one quotes afresh.
 */
#include "broker/okx_dex.hpp"

#include <fmt/format.h>

#include "broker/onchain.hpp"
#include "broker/onchain_sources.hpp"
#include "web3/evm_address.hpp"
#include "web3/okx_dex.hpp"

namespace zavro::broker::okx_dex {

namespace {

using web3::Address;

constexpr std::string_view kOkxDexRefusal =
    "OKX DEX swaps arrive in a later release and will be signed in your connected wallet.";
constexpr double kOkxProbeUsd = 10000;

struct TokenPair {
  std::uint64_t chain_id = 0;
  Address token;
  Address usdc;
};

TokenPair tokens(const definitive::Resolution& where) {
  return TokenPair{where.chain_id, Address::parse(where.token), Address::parse(where.usdc)};
}

struct Bought {
  double tokens = 0;
  double unit_price = 0;
  std::uint8_t decimals = 0;
};

// Dollars go in at six decimals, so 10,000 is sent as 10,000,000,000 raw units. The quote's own
// token decimals are returned because a later sell must scale its amount by them.
Task<Bought> okx_buy(TokenPair pair, double usd) {
  auto& client = onchain::sources().okx_dex();
  const auto q = co_await client.quote(pair.chain_id, pair.usdc, pair.token, onchain::to_raw(usd, 6));
  Bought b;
  b.tokens = onchain::from_raw(q.to_amount, q.to_decimals);
  b.decimals = q.to_decimals;
  // Without a unit price, the dollars paid per token stand for it.
  b.unit_price = q.to_unit_price > 0 ? q.to_unit_price
                                     : onchain::probe_ratio(onchain::from_raw(q.from_amount, q.from_decimals),
                                                            b.tokens, "OKX DEX returned an empty quote");
  co_return b;
}

// A zero answer is returned as 0, not thrown: the probe then refuses it through probe_ratio, while
// in a book it ends the bid side.
Task<double> okx_sell(TokenPair pair, double amount, std::uint8_t decimals) {
  auto& client = onchain::sources().okx_dex();
  const auto q = co_await client.quote(pair.chain_id, pair.token, pair.usdc, onchain::to_raw(amount, decimals));
  co_return onchain::from_raw(q.to_amount, q.to_decimals);
}

struct OkxPrices {
  double bid = 0;
  double ask = 0;
  double reference = 0;
  std::uint8_t decimals = 0;
};

Task<OkxPrices> okx_prices(TokenPair pair) {
  const auto bought = co_await okx_buy(pair, kOkxProbeUsd);
  // With a unit price of 2,500 the sell is 4 tokens; 9,960 dollars back then give a bid of 2,490.
  const double size = kOkxProbeUsd / bought.unit_price;
  const double dollars = co_await okx_sell(pair, size, bought.decimals);
  OkxPrices p;
  p.bid = onchain::probe_ratio(dollars, size, "OKX DEX returned an empty quote");
  // The ask comes from the tokens actually received, not from the unit price, so it carries the
  // cost of the trade size: 10,000 dollars for 3.98 tokens is about 2,512.56.
  p.ask = onchain::probe_ratio(kOkxProbeUsd, bought.tokens, "OKX DEX returned an empty quote");
  p.reference = bought.unit_price;
  p.decimals = bought.decimals;
  co_return p;
}

}  // namespace

AdapterPtr OkxDexAdapter::create() { return std::make_unique<OkxDexAdapter>(); }

Task<std::vector<Balance>> OkxDexAdapter::get_balances() { co_return std::vector<Balance>{}; }
Task<std::vector<Order>> OkxDexAdapter::get_orders(std::string) { co_return std::vector<Order>{}; }
Task<std::vector<Candle>> OkxDexAdapter::get_ohlcv(std::string, std::string) { co_return std::vector<Candle>{}; }
Task<std::vector<Instrument>> OkxDexAdapter::get_instruments() { co_return definitive::aggregator_instruments(); }

Task<Json> OkxDexAdapter::place_order(OrderParams, SendKey) {
  // The not_sent kind lets the order gate report that nothing reached a venue, where an unknown
  // failure would leave that open.
  throw Error(std::string(kOkxDexRefusal), FailureKind::not_sent);
  // Never reached, but it makes the function a coroutine, so the error travels through the task.
  co_return Json{};
}

Task<void> OkxDexAdapter::cancel_order(std::string) {
  throw Error(std::string(kOkxDexRefusal));
  co_return;
}

Task<PriceData> OkxDexAdapter::get_price(std::string pair) {
  const TokenPair where = tokens(definitive::resolve(pair));
  const auto p = co_await okx_prices(where);
  co_return PriceData{std::move(pair), p.ask, p.bid, p.reference, std::nullopt, std::nullopt, std::nullopt};
}

Task<Orderbook> OkxDexAdapter::get_orderbook(std::string pair) {
  const TokenPair where = tokens(definitive::resolve(pair));
  const auto p = co_await okx_prices(where);
  // The callbacks hold the pair by value. A coroutine lambda reads its captures from the closure
  // object, so that object must outlive each call; rung_book keeps both as parameters and awaits
  // every call before it ends.
  std::function<Task<double>(double)> buy = [where](double usd) -> Task<double> {
    const auto b = co_await okx_buy(where, usd);
    co_return b.tokens;
  };
  const std::uint8_t decimals = p.decimals;
  std::function<Task<double>(double)> sell = [where, decimals](double base) -> Task<double> {
    co_return co_await okx_sell(where, base, decimals);
  };
  co_return co_await onchain::rung_book(std::move(pair), p.bid, p.ask, p.reference, std::move(buy), std::move(sell),
                                        "OKX DEX");
}

}  // namespace zavro::broker::okx_dex
