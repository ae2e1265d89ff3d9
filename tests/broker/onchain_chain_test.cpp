// Uniswap and SushiSwap as venues on the local node with the real Uniswap
// contracts: pool choice, prices from the pool state and the quoter, the
// six-rung book and candles of the chosen pool, through the market
// commands; and the pool search's outcome when some chains cannot be
// reached. PancakeSwap on the same node with its packaged v3 pools: the
// routes its market takes, prices and books that are the quoter's own
// amounts, candles of the direct pool, refused orders.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/dex.hpp"
#include "fakes/local_chain.hpp"
#include "onchain_fixture.hpp"
#include "platform/block_on.hpp"
#include "web3/evm_abi.hpp"

namespace zavro::broker::dex {
namespace {

using fakes::LocalChain;
using helix::platform::PlatformId;
using nlohmann::json;
using web3::Chain;
using web3::Token;
namespace pools = web3::pools;

class PoolVenues : public test::OnChainVenues {
 protected:
  void SetUp() override {
    OnChainVenues::SetUp();
    weth_text = c.weth.checksum();
    usdc_text = c.usdc.checksum();
    local_tokens[0] = Token{"WETH", weth_text, 18};
    local_tokens[1] = Token{"USDC", usdc_text, 6};
    // A second chain whose node knows no pools at all.
    other_tokens[0] = Token{"WETH", "0x4200000000000000000000000000000000000006", 18};
    other_tokens[1] = Token{"USDC", "0x833589fCD6eDb6E08f4c7C32D4f71b54bdA02913", 6};
    table[0] = Chain{"ethereum", "Ethereum", "ETH", "", "", std::span<const Token>(local_tokens, 2), LocalChain::kChainId};
    table[1] = Chain{"base", "Base", "ETH", "", "", other_tokens, 8453};
    net.chains = [this] { return std::span<const Chain>(table); };
    net.factories = [this](pools::Dex dex, std::uint64_t) {
      return dex == pools::Dex::Uniswap ? pools::Factories{c.v3_factory, std::nullopt}
                                        : pools::Factories{std::nullopt, c.v2_factory};
    };
    net.rpc = [this](const Chain& chain) {
      if (chain.id != LocalChain::kChainId) return web3::rpc::Rpc(node.url());
      return local_down ? web3::rpc::Rpc("http://127.0.0.1:1") : local.rpc();
    };
    net.now_s = [this] { return now_s; };
    pools::use_network(&net);
    sources.uniswap = [this](std::uint64_t id) -> std::optional<web3::uniswap::Deployment> {
      if (id != LocalChain::kChainId) return std::nullopt;
      auto d = c.deployment();
      if (quoter_gone) d.quoter_v3 = web3::Address::parse("0x000000000000000000000000000000000000dead");
      return d;
    };
  }
  void TearDown() override {
    pools::use_network(nullptr);
    OnChainVenues::TearDown();
  }

  LocalChain local;
  const fakes::ChainContracts& c = LocalChain::contracts();
  std::string weth_text, usdc_text;
  Token local_tokens[3];
  Token other_tokens[2];
  Chain table[2];
  pools::Network net;
  std::int64_t now_s = 1'700'000'000;
  bool local_down = false;
  bool quoter_gone = false;
};

TEST_F(PoolVenues, UniswapPricesFromTheQuoterAroundThePoolPrice) {
  const auto p = price("uniswap", "eth-usd");
  EXPECT_EQ(p.pair, "eth-usd");
  EXPECT_NEAR(*p.last, 3000, 0.01);  // the 0.05 % pool's state
  EXPECT_LT(*p.bid, *p.last);
  EXPECT_GT(*p.ask, *p.last);
  // The 0.05 % fee and a 25-dollar trade's small impact (well inside the
  // 0.3 % pool's fee).
  EXPECT_NEAR(*p.bid, *p.last * (1 - 0.0005), 0.2);
  EXPECT_NEAR(*p.ask, *p.last / (1 - 0.0005), 0.2);

  // A second price within six hours makes no pool search.
  const auto searched = node.http_requests();
  EXPECT_GT(searched, 0u);
  price("uniswap", "ETH");
  EXPECT_EQ(node.http_requests(), searched);
}

TEST_F(PoolVenues, UniswapBookIsSixMarginalRungsEachSide) {
  const auto b = book("uniswap", "ETH-USD");
  const auto p = price("uniswap", "ETH-USD");
  EXPECT_EQ(b.best_bid, p.bid);
  EXPECT_EQ(b.best_ask, p.ask);
  EXPECT_NEAR(*b.spread, *p.ask - *p.bid, 1e-9);
  EXPECT_NEAR(*b.spread_pct, (*p.ask - *p.bid) / *p.bid * 100, 1e-9);
  ASSERT_EQ(b.bids.size(), 6u);
  ASSERT_EQ(b.asks.size(), 6u);
  double bid_total = 0, ask_total = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    bid_total += b.bids[i].quantity;
    ask_total += b.asks[i].quantity;
    if (i == 0) continue;
    // Deeper slices trade at worse marginal prices.
    EXPECT_LT(b.bids[i].price, b.bids[i - 1].price) << i;
    EXPECT_GT(b.asks[i].price, b.asks[i - 1].price) << i;
  }
  EXPECT_LT(b.bids[0].price, *p.last);
  EXPECT_GT(b.asks[0].price, *p.last);
  // Bid slices are the dollar sizes over the pool price, in ETH.
  EXPECT_NEAR(b.bids[1].quantity, 2000 / *p.last, 1e-9);
  EXPECT_EQ(b.total_bid_qty, fmt::format("{:.8f}", bid_total));
  EXPECT_EQ(b.total_ask_qty, fmt::format("{:.8f}", ask_total));
}

TEST_F(PoolVenues, UniswapWithoutAQuoterFallsBackToThePoolPriceButHasNoBook) {
  quoter_gone = true;
  const auto p = price("uniswap", "ETH");
  EXPECT_EQ(p.bid, p.last);
  EXPECT_EQ(p.ask, p.last);
  EXPECT_NEAR(*p.last, 3000, 0.01);
  EXPECT_EQ(book_failure("uniswap", "ETH"), "sell quote failed");
}

TEST_F(PoolVenues, SushiSwapPricesFromItsPairAndHasNoBook) {
  const auto p = price("sushiswap", "ETH");
  EXPECT_NEAR(*p.last, 3000, 1e-9);  // reserves of 100 WETH and 300,000 USDC
  EXPECT_EQ(p.bid, p.last);
  EXPECT_EQ(p.ask, p.last);
  EXPECT_EQ(book_failure("sushiswap", "ETH"), "SushiSwap pools have no order book");
  EXPECT_EQ(price_failure("sushiswap", "BTC"), "No SushiSwap pool for BTC on the supported networks");
  EXPECT_EQ(price_failure("uniswap", "USDC"), "Unsupported DEX market USDC");
}

TEST_F(PoolVenues, CandlesOfTheChosenPool) {
  const std::string path = "/networks/eth/pools/" + c.v3_weth_usdc_500.hex() + "/ohlcv/hour";
  gecko.server.on("GET", path,
                  fakes::Reply::json(fakes::FakeGeckoTerminal::ohlcv_reply(json::array(
                      {json::array({1700007200, 3010, 3020, 3000, 3015}), json::array({1700003600, 3000, 3010, 2990, 3010})}))));
  const auto rows = candles({{"uniswap", "ETH-USD"}, {"sushiswap", "ETH-USD"}}, "1W");
  ASSERT_EQ(rows.at("uniswap").size(), 2u);
  EXPECT_EQ(rows.at("uniswap")[0], (broker::Candle{1700003600, 3000, 3010, 2990, 3010}));
  const auto seen = gecko.server.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().query.at("token"), c.weth.hex());
  EXPECT_EQ(seen.front().query.at("aggregate"), "1");
  // SushiSwap charts its own pair, which the fake does not serve.
  EXPECT_FALSE(rows.contains("sushiswap"));
  EXPECT_EQ(seen.back().path, "/networks/eth/pools/" + c.v2_weth_usdc.hex() + "/ohlcv/hour");

  // A page before a time asks for candles before it.
  auto adapter = helix::registry::build_adapter(PlatformId::Uniswap);
  run(adapter->get_ohlcv_before("ETH", "1W", 1700007200));
  EXPECT_EQ(gecko.server.requests().back().query.at("before_timestamp"), "1700007200");
}

TEST_F(PoolVenues, ASearchWithAnUnreachableChainIsRepeatedSoon) {
  // The chain with the pools is down, the other answers with none: no pool
  // for now, but not for six hours.
  local_down = true;
  EXPECT_EQ(price_failure("uniswap", "ETH"), "No Uniswap pool for ETH on the supported networks");
  local_down = false;
  now_s += 30;
  EXPECT_EQ(price_failure("uniswap", "ETH"), "No Uniswap pool for ETH on the supported networks");
  now_s += pools::kPartialCacheSeconds;
  EXPECT_NEAR(*price("uniswap", "ETH").last, 3000, 0.01);
}

TEST_F(PoolVenues, NoChainReachedCachesNothing) {
  local_down = true;
  node.http_status(503);
  EXPECT_EQ(price_failure("uniswap", "ETH"), "Couldn't reach any network to find ETH pools");
  local_down = false;
  node.http_status(0);
  EXPECT_NEAR(*price("uniswap", "ETH").last, 3000, 0.01);
}

// ------------------------------------------------- PancakeSwap

using onchain::from_raw;
using onchain::to_raw;
using web3::pow10;
using web3::uint256_t;
namespace pancake = web3::pancake;

// The local router and hub tokens stand in for the chain's own; the factory
// and quoter sit at their fixed addresses. The node's 18-decimal TKA is
// listed as the chain's WBTC: cheap in its one direct dollar pool, dearer
// through WETH, so BTC buys and sells through different routes. Base stays
// on the scripted node, which knows no PancakeSwap pools.
class PancakeVenue : public PoolVenues {
 protected:
  void SetUp() override {
    PoolVenues::SetUp();
    tka_text = c.tka.checksum();
    local_tokens[2] = Token{"WBTC", tka_text, 18};
    table[0].tokens = std::span<const Token>(local_tokens, 3);
    sources.chains = [this] { return std::span<const Chain>(table); };
    sources.rpc = [this](const Chain& chain) {
      ++rpc_clients;
      return chain.id == LocalChain::kChainId ? local.rpc() : web3::rpc::Rpc(node.url());
    };
    sources.pancake = [this](std::uint64_t id) {
      return id == LocalChain::kChainId ? std::optional(c.pancake()) : pancake::contracts(id);
    };
  }

  // The quoter's answer for a route, read straight from the node.
  uint256_t quoted(const pancake::Route& route, const uint256_t& amount) const {
    const auto out =
        local.read(pancake::QUOTER(), web3::abi::encode_call("quoteExactInput(bytes,uint256)", {route.encode(), amount}));
    return web3::u256_from_be(out.substr(0, 32));
  }
  // The best route for an amount, as the chain ranks them.
  std::pair<pancake::Route, uint256_t> best(const web3::Address& in, const web3::Address& out, const uint256_t& amount) {
    auto rpc = local.rpc();
    return platform::runtime::block_on(pancake::ranked_routes(rpc, c.pancake(), in, out, amount)).at(0);
  }
  // The market's routes: the best buy for 10,000 USDC, the best sell back of
  // what that buys.
  std::pair<pancake::Route, pancake::Route> market(const web3::Address& token) {
    const auto buy = best(c.usdc, token, 10000 * pow10(6));
    return {buy.first, best(token, c.usdc, buy.second).first};
  }

  std::string tka_text;
  int rpc_clients = 0;
};

TEST_F(PancakeVenue, PricesBuyTwentyFiveDollarsAndSellBackWhatTheyBought) {
  struct Case {
    const char* pair;
    web3::Address token;
    std::vector<web3::Address> buy_pools, sell_pools;
  } cases[] = {
      {"eth-usd", c.weth, {c.pancake_weth_usdc_500}, {c.pancake_weth_usdc_500}},
      {"BTC-USD", c.tka, {c.pancake_tka_usdc_10000}, {c.pancake_tka_weth_2500, c.pancake_weth_usdc_500}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.pair);
    const auto [buy, sell] = market(t.token);
    ASSERT_EQ(buy.pools, t.buy_pools);
    ASSERT_EQ(sell.pools, t.sell_pools);
    const double got = from_raw(quoted(buy, 25 * pow10(6)), 18);
    const double ask = 25 / got;
    const double bid = from_raw(quoted(sell, to_raw(got, 18)), 6) / got;
    const auto p = price("pancakeswap", t.pair);
    EXPECT_EQ(p.pair, t.pair);
    EXPECT_DOUBLE_EQ(*p.ask, ask);
    EXPECT_DOUBLE_EQ(*p.bid, bid);
    EXPECT_DOUBLE_EQ(*p.last, (bid + ask) / 2);
    EXPECT_FALSE(p.high);
    EXPECT_FALSE(p.volume);
  }
  // Ether round-trips through the 0.05 % pool at 3,000 dollars: the fee each
  // way and a tiny impact.
  const auto eth = price("pancakeswap", "ETH");
  EXPECT_NEAR(*eth.ask, 3000 / (1 - 0.0005), 0.5);
  EXPECT_NEAR(*eth.bid, 3000 * (1 - 0.0005), 0.5);
  // TKA is bought near 2.5 dollars directly and sold near 3 through WETH, so
  // the quotes cross: each side is what the chain really pays.
  const auto tka = price("pancakeswap", "BTC");
  EXPECT_NEAR(*tka.ask, 2.5 / (1 - 0.01), 0.01);
  EXPECT_NEAR(*tka.bid, 3 * (1 - 0.0025) * (1 - 0.0005), 0.01);
}

TEST_F(PancakeVenue, BookRungsAreTheQuotersAmountsAndWorsenWithDepth) {
  const double ladder[] = {500, 2500, 10000, 50000, 200000, 1000000};
  for (const auto& [pair, token] : {std::pair{"ETH-USD", c.weth}, std::pair{"BTC-USD", c.tka}}) {
    SCOPED_TRACE(pair);
    const auto [buy, sell] = market(token);
    const auto p = price("pancakeswap", pair);
    const auto b = book("pancakeswap", pair);
    EXPECT_EQ(b.pair, pair);
    EXPECT_EQ(b.best_bid, p.bid);
    EXPECT_EQ(b.best_ask, p.ask);
    EXPECT_DOUBLE_EQ(*b.spread, *p.ask - *p.bid);
    ASSERT_EQ(b.bids.size(), 6u);
    ASSERT_EQ(b.asks.size(), 6u);
    // Base sizes are the dollar sizes over the probe's mid.
    const double mid = (*p.bid + *p.ask) / 2;
    double base_sold = 0, dollars_got = 0, base_bought = 0, dollars_paid = 0;
    for (std::size_t i = 0; i < 6; ++i) {
      SCOPED_TRACE(ladder[i]);
      base_sold += b.bids[i].quantity;
      dollars_got += b.bids[i].price * b.bids[i].quantity;
      base_bought += b.asks[i].quantity;
      dollars_paid += b.asks[i].price * b.asks[i].quantity;
      // Each side's slices add up to what the quoter gives for the rung.
      const double base = ladder[i] / mid;
      EXPECT_NEAR(base_sold, base, base * 1e-12);
      const double sold_for = from_raw(quoted(sell, to_raw(base, 18)), 6);
      EXPECT_NEAR(dollars_got, sold_for, sold_for * 1e-9);
      const double bought = from_raw(quoted(buy, to_raw(ladder[i], 6)), 18);
      EXPECT_NEAR(base_bought, bought, bought * 1e-9);
      EXPECT_NEAR(dollars_paid, ladder[i], ladder[i] * 1e-9);
      // Deeper slices trade at worse prices than the probe and the slice
      // before.
      EXPECT_LT(b.bids[i].price, i ? b.bids[i - 1].price : *p.bid);
      EXPECT_GT(b.asks[i].price, i ? b.asks[i - 1].price : *p.ask);
    }
    EXPECT_EQ(b.total_bid_qty, fmt::format("{:.8f}", base_sold));
    EXPECT_EQ(b.total_ask_qty, fmt::format("{:.8f}", base_bought));
  }
}

TEST_F(PancakeVenue, CandlesChartTheDirectPoolOfTheBuyRoutes) {
  struct Case {
    const char* pair;
    web3::Address pool, token;
  } cases[] = {
      {"ETH-USD", c.pancake_weth_usdc_500, c.weth},
      // Sold through WETH, but bought through the one direct pool.
      {"BTC-USD", c.pancake_tka_usdc_10000, c.tka},
  };
  auto adapter = helix::registry::build_adapter(PlatformId::Pancakeswap);
  for (const auto& t : cases) {
    SCOPED_TRACE(t.pair);
    gecko.server.on("GET", "/networks/eth/pools/" + t.pool.hex() + "/ohlcv/hour",
                    fakes::Reply::json(fakes::FakeGeckoTerminal::ohlcv_reply(
                        json::array({json::array({1700003600, 3000, 3010, 2990, 3010})}))));
    const auto rows = run(adapter->get_ohlcv(t.pair, "1W"));
    EXPECT_EQ(rows, (std::vector<broker::Candle>{{1700003600, 3000, 3010, 2990, 3010}}));
    EXPECT_EQ(gecko.server.requests().back().query.at("token"), t.token.hex());
  }
}

TEST_F(PancakeVenue, OrdersAndUnlistedPairsAreRefusedWithoutTouchingTheChain) {
  const std::string refusal =
      "PancakeSwap trades run through your connected wallet (Settings → DEX Trading → Swap), not this adapter.";
  const OrderParams order{"sell", "ETH-USD", 0.5, "limit", 3100.0};
  EXPECT_EQ(failure(commands::broker::place_order(t.app, std::nullopt, "pancakeswap", order)), refusal);
  EXPECT_EQ(failure(commands::broker::cancel_order(t.app, std::nullopt, "pancakeswap", "order-1")), refusal);
  const std::pair<const char*, const char*> pairs[] = {
      {"ARB-USD", "No PancakeSwap pool for ARB on its networks"},  // listed on neither chain
      {"AVAX", "No PancakeSwap pool for AVAX on its networks"},
      {"ETH/USDC", "Unsupported DEX market ETH/USDC"},
  };
  for (const auto& [pair, message] : pairs) {
    SCOPED_TRACE(pair);
    EXPECT_EQ(price_failure("pancakeswap", pair), message);
    EXPECT_EQ(book_failure("pancakeswap", pair), message);
  }
  EXPECT_EQ(rpc_clients, 0);
}

}  // namespace
}  // namespace zavro::broker::dex
