// Uniswap and SushiSwap as venues on the local node with the real Uniswap
// contracts: pool choice, prices from the pool state and the quoter, the
// six-rung book and candles of the chosen pool, through the market
// commands; and the pool search's outcome when some chains cannot be
// reached.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/dex.hpp"
#include "fakes/local_chain.hpp"
#include "onchain_fixture.hpp"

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
    table[0] = Chain{"ethereum", "Ethereum", "ETH", "", "", local_tokens, LocalChain::kChainId};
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
  Token local_tokens[2];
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
  EXPECT_NEAR(p.last, 3000, 0.01);  // the 0.05 % pool's state
  EXPECT_LT(p.bid, p.last);
  EXPECT_GT(p.ask, p.last);
  // The 0.05 % fee and a 25-dollar trade's small impact (well inside the
  // 0.3 % pool's fee).
  EXPECT_NEAR(p.bid, p.last * (1 - 0.0005), 0.2);
  EXPECT_NEAR(p.ask, p.last / (1 - 0.0005), 0.2);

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
  EXPECT_NEAR(*b.spread, p.ask - p.bid, 1e-9);
  EXPECT_NEAR(*b.spread_pct, (p.ask - p.bid) / p.bid * 100, 1e-9);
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
  EXPECT_LT(b.bids[0].price, p.last);
  EXPECT_GT(b.asks[0].price, p.last);
  // Bid slices are the dollar sizes over the pool price, in ETH.
  EXPECT_NEAR(b.bids[1].quantity, 2000 / p.last, 1e-9);
  EXPECT_EQ(b.total_bid_qty, fmt::format("{:.8f}", bid_total));
  EXPECT_EQ(b.total_ask_qty, fmt::format("{:.8f}", ask_total));
}

TEST_F(PoolVenues, UniswapWithoutAQuoterFallsBackToThePoolPriceButHasNoBook) {
  quoter_gone = true;
  const auto p = price("uniswap", "ETH");
  EXPECT_EQ(p.bid, p.last);
  EXPECT_EQ(p.ask, p.last);
  EXPECT_NEAR(p.last, 3000, 0.01);
  EXPECT_EQ(book_failure("uniswap", "ETH"), "sell quote failed");
}

TEST_F(PoolVenues, SushiSwapPricesFromItsPairAndHasNoBook) {
  const auto p = price("sushiswap", "ETH");
  EXPECT_NEAR(p.last, 3000, 1e-9);  // reserves of 100 WETH and 300,000 USDC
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
  EXPECT_NEAR(price("uniswap", "ETH").last, 3000, 0.01);
}

TEST_F(PoolVenues, NoChainReachedCachesNothing) {
  local_down = true;
  node.http_status(503);
  EXPECT_EQ(price_failure("uniswap", "ETH"), "Couldn't reach any network to find ETH pools");
  local_down = false;
  node.http_status(0);
  EXPECT_NEAR(price("uniswap", "ETH").last, 3000, 0.01);
}

}  // namespace
}  // namespace zavro::broker::dex
