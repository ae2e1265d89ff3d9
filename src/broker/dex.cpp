/*
 * Prices pairs from on-chain liquidity pools and refuses orders. Each market call first finds the
 * pool for the pair's base. Prices start from the pool's spot price, which for Uniswap also sizes
 * trial trades sent through Quoting to get a bid and an ask. The order book adds a ladder of
 * larger trades run beside that probe, while candles come from a separate source asked by the
 * pool's chain and address.
 */
#include "broker/dex.hpp"

#include <exception>
#include <limits>

#include <fmt/format.h>

#include "broker/onchain.hpp"
#include "broker/onchain_sources.hpp"
#include "web3/geckoterminal.hpp"
#include "web3/pools.hpp"
#include "web3/uniswap.hpp"

namespace zavro::broker::dex {

namespace {

namespace pools = web3::pools;
namespace uniswap = web3::uniswap;
using onchain::from_raw;
using onchain::to_raw;
using web3::uint256_t;

constexpr double kPoolProbeUsd = 25;

// Only the base of the pair reaches the search. A missing pool becomes an Error here, so callers
// can use the result unchecked.
Task<pools::Pool> find_pool(pools::Dex dex, std::string pair) {
  const std::string base = onchain::base_of(pair);
  auto pool = co_await pools::best_pool(dex, base);
  if (!pool) throw Error(fmt::format("No {} pool for {} on the supported networks", pools::display_name(dex), base));
  co_return *pool;
}

// Dollars for the base sold, base for the dollars spent: one optional output
// per amount.
using Sides = std::pair<std::vector<std::optional<double>>, std::vector<std::optional<double>>>;

// Quotes through one v3 pool with the chain's Uniswap quoter.
class Quoting {
 public:
  // All refusals happen here, so a built object has a deployment and an RPC client for the pool's
  // own chain. V2 pools are turned away because the routes below are v3 routes with a fee tier.
  explicit Quoting(const pools::Pool& pool) : pool_(pool) {
    if (pool.version == pools::PoolVersion::V2) throw Error("not a v3 pool");
    // A chain must pass this list, the current network's chain table and the deployment lookup;
    // adding one here alone is not enough.
    switch (pool.chain_id) {
      case 1: case 137: case 8453: case 42161: case 43114: break;
      default: throw Error("unknown chain");
    }
    // The network the pool was found on: the chain table's endpoints.
    const auto& net = pools::current_network();
    const web3::Chain* chain = nullptr;
    for (const auto& c : net.chains())
      if (c.id == pool.chain_id) chain = &c;
    if (!chain) throw Error("unknown chain");
    auto deployment = onchain::sources().uniswap(pool.chain_id);
    if (!deployment) throw Error("no Uniswap deployment");
    deployment_ = *deployment;
    rpc_ = std::make_unique<web3::rpc::Rpc>(net.rpc(*chain));
  }

  // Tokens stand in the order they are traded: quote in and base out for a buy, the reverse for a
  // sale. The pool's own fee keeps both directions on the same pool, since v3 keeps a separate
  // pool for each fee tier.
  uniswap::Route buy() const { return uniswap::Route{{pool_.quote, pool_.base}, {pool_.fee}, uniswap::Version::V3}; }
  uniswap::Route sell() const { return uniswap::Route{{pool_.base, pool_.quote}, {pool_.fee}, uniswap::Version::V3}; }

  // Amounts are in whole tokens and are scaled by the decimals of the token going in, then outputs
  // by those of the token coming out. With a 6-decimal quote token, 25 dollars go out as 25000000.
  Task<Sides> both_sides(std::vector<double> sell_amounts, std::vector<double> buy_amounts) {
    std::vector<uint256_t> sell_raw, buy_raw;
    for (double x : sell_amounts) sell_raw.push_back(to_raw(x, pool_.base_decimals));
    for (double x : buy_amounts) buy_raw.push_back(to_raw(x, pool_.quote_decimals));
    auto sells = uniswap::quote_amounts(*rpc_, deployment_, sell(), std::move(sell_raw));
    auto buys = uniswap::quote_amounts(*rpc_, deployment_, buy(), std::move(buy_raw));
    auto [sold, bought] = co_await onchain::both_batches(std::move(sells), std::move(buys));
    std::vector<std::optional<double>> dollars, base;
    // A failed quote stays as nullopt in its place, so outputs keep lining up with the amounts by
    // index.
    for (const auto& q : sold) dollars.push_back(q ? std::optional(from_raw(*q, pool_.quote_decimals)) : std::nullopt);
    for (const auto& q : bought) base.push_back(q ? std::optional(from_raw(*q, pool_.base_decimals)) : std::nullopt);
    co_return std::pair(std::move(dollars), std::move(base));
  }

  // The probe: sell 25 dollars' worth at the reference price, buy with 25
  // dollars.
  Task<std::pair<double, double>> bid_ask(double reference) {
    const double sell_size = kPoolProbeUsd / reference;
    std::vector<double> sells{sell_size};
    std::vector<double> buys{kPoolProbeUsd};
    auto [sold, bought] = co_await both_sides(std::move(sells), std::move(buys));
    // Both sides are required: one missing quote fails the whole probe, and a failed sale is
    // reported first.
    if (sold.empty() || !sold[0]) throw Error("sell quote failed");
    if (bought.empty() || !bought[0]) throw Error("buy quote failed");
    // At a reference of 2500 the sale is 0.01 base. If it brings 24.9 dollars the bid is 2490; if
    // 25 dollars buy 0.00996 base the ask is about 2510.
    const double bid = onchain::probe_ratio(*sold[0], sell_size, "sell quote failed");
    const double ask = onchain::probe_ratio(kPoolProbeUsd, *bought[0], "buy quote failed");
    co_return std::pair(bid, ask);
  }

 private:
  pools::Pool pool_;
  uniswap::Deployment deployment_;
  std::unique_ptr<web3::rpc::Rpc> rpc_;
};

// The two steps of a book that run side by side, each keeping its answer or
// its error for the caller.
Task<void> probe_into(Quoting& quoting, double reference, std::pair<double, double>& out, std::exception_ptr& error) {
  // The step writes through references into its caller's frame, so quoting, out and error must
  // stay alive until it has finished.
  try {
    out = co_await quoting.bid_ask(reference);
  } catch (...) {
    error = std::current_exception();
  }
}

// Takes its own copies of the sizes. On failure out stays as it was, so the error must be looked
// at before the ladder is read.
Task<void> ladder_into(Quoting& quoting, std::vector<double> base_sizes, std::vector<double> usd_sizes, Sides& out,
                       std::exception_ptr& error) {
  try {
    out = co_await quoting.both_sides(std::move(base_sizes), std::move(usd_sizes));
  } catch (...) {
    error = std::current_exception();
  }
}

}  // namespace

AdapterPtr DexAdapter::uniswap() { return std::make_unique<DexAdapter>(pools::Dex::Uniswap); }
AdapterPtr DexAdapter::sushiswap() { return std::make_unique<DexAdapter>(pools::Dex::SushiSwap); }

Task<std::vector<Balance>> DexAdapter::get_balances() { co_return std::vector<Balance>{}; }
Task<std::vector<Order>> DexAdapter::get_orders(std::string) { co_return std::vector<Order>{}; }

Task<Json> DexAdapter::place_order(OrderParams, SendKey) {
  throw Error(onchain::trade_via_wallet(pools::display_name(dex_)), FailureKind::not_sent);
  co_return Json{};
}

Task<void> DexAdapter::cancel_order(std::string) {
  throw Error(onchain::trade_via_wallet(pools::display_name(dex_)));
  co_return;
}

Task<PriceData> DexAdapter::get_price(std::string pair) {
  const auto pool = co_await find_pool(dex_, pair);
  const double spot = co_await pools::spot_price(pool);
  double bid = spot;
  double ask = spot;
  if (dex_ == pools::Dex::Uniswap) {
    // A quoter that cannot be reached leaves the pool's own price.
    try {
      // Built inside the try, so a pool that Quoting refuses, such as a V2 one, also falls back to
      // spot with no spread.
      Quoting quoting(pool);
      auto probe = co_await quoting.bid_ask(spot);
      bid = probe.first;
      ask = probe.second;
    } catch (const std::exception&) {
      bid = ask = spot;
    }
  }
  co_return PriceData{std::move(pair), ask, bid, spot, std::nullopt, std::nullopt, std::nullopt};
}

Task<Orderbook> DexAdapter::get_orderbook(std::string pair) {
  if (dex_ == pools::Dex::SushiSwap)
    throw Error(fmt::format("{} pools have no order book", pools::display_name(dex_)));
  const auto pool = co_await find_pool(dex_, pair);
  // Built before the spot price is fetched, so an unsuitable pool fails early. Unlike get_price,
  // nothing here falls back to spot.
  Quoting quoting(pool);
  const double spot = co_await pools::spot_price(pool);
  std::vector<double> base_sizes;
  // Turns each dollar rung into base at spot: at 2500, a 5000 dollar rung would sell 2 base.
  for (double usd : onchain::kLadderUsd) base_sizes.push_back(usd / spot);
  std::vector<double> usd_sizes(onchain::kLadderUsd.begin(), onchain::kLadderUsd.end());
  // The probe and the ladder both start from the pool price, not from each
  // other, so their batches go out together: one round trip instead of two.
  // A failed probe still decides the error.
  std::pair<double, double> probe;
  Sides ladder;
  std::exception_ptr probe_error, ladder_error;
  std::vector<Task<void>> steps;
  steps.push_back(probe_into(quoting, spot, probe, probe_error));
  // The sizes are copied, not moved, because marginal_levels needs them again below to pair with
  // the outputs.
  steps.push_back(ladder_into(quoting, base_sizes, usd_sizes, ladder, ladder_error));
  co_await platform::runtime::run_all(std::move(steps));
  if (probe_error) std::rethrow_exception(probe_error);
  if (ladder_error) std::rethrow_exception(ladder_error);
  // Bids go from base in to dollars out, asks from dollars in to base out; the flag tells the two
  // apart.
  auto bids = onchain::marginal_levels(base_sizes, ladder.first, true);
  auto asks = onchain::marginal_levels(usd_sizes, ladder.second, false);
  co_return onchain::quote_book(std::move(pair), probe.first, probe.second, std::move(bids), std::move(asks));
}

Task<std::vector<Candle>> DexAdapter::get_ohlcv(std::string pair, std::string timeframe) {
  co_return co_await get_ohlcv_before(std::move(pair), std::move(timeframe), std::numeric_limits<std::int64_t>::max());
}

Task<std::vector<Candle>> DexAdapter::get_ohlcv_before(std::string pair, std::string timeframe, std::int64_t before) {
  std::optional<std::int64_t> end;
  // The largest int64 means the newest candles and is passed on as no end at all; other values go
  // through unchanged.
  if (before != std::numeric_limits<std::int64_t>::max()) end = before;
  const auto pool = co_await find_pool(dex_, pair);
  auto& candles = onchain::sources().candles();
  auto answer = co_await candles.candles(end, std::move(timeframe), pool.chain_id, pool.address, pool.base);
  co_return std::move(answer.rows);
}

// The list is the same for both venues and no pool is looked up, so a listed base can still fail
// later in find_pool.
Task<std::vector<Instrument>> DexAdapter::get_instruments() { co_return onchain::usd_instruments(onchain::kBases); }

}  // namespace zavro::broker::dex
