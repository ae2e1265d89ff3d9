// Pool discovery on the local node: the deepest cheap pool among the real
// v3 pools and v2 pairs, and spot prices read from their state.

#include <gtest/gtest.h>

#include "fakes/local_chain.hpp"
#include "platform/block_on.hpp"
#include "web3/pools.hpp"

namespace zavro::web3::pools {
namespace {

using fakes::LocalChain;
using platform::runtime::block_on;

class PoolsChain : public ::testing::Test {
 protected:
  PoolsChain() : c(LocalChain::contracts()) {
    weth_text = c.weth.checksum();
    usdc_text = c.usdc.checksum();
    tokens[0] = Token{"WETH", weth_text, 18};
    tokens[1] = Token{"USDC", usdc_text, 6};
    table[0] = Chain{"ethereum", "Ethereum", "ETH", "", "", tokens, LocalChain::kChainId};
    net.chains = [this] { return std::span<const Chain>(table); };
    net.factories = [this](Dex dex, std::uint64_t) {
      return dex == Dex::Uniswap ? Factories{c.v3_factory, std::nullopt} : Factories{std::nullopt, c.v2_factory};
    };
    net.rpc = [this](const Chain&) { return chain.rpc(); };
    net.now_s = [] { return std::int64_t{1'700'000'000}; };
    use_network(&net);
    clear_cache();
  }
  ~PoolsChain() override {
    use_network(nullptr);
    clear_cache();
  }

  LocalChain chain;
  const fakes::ChainContracts& c;
  std::string weth_text, usdc_text;
  Token tokens[2];
  Chain table[1];
  Network net;
};

TEST_F(PoolsChain, FindsTheDeepestCheapPoolAndItsSpotPrice) {
  // The 0.05 % pool holds 900,000 USDC, the 0.3 % pool 150,000: below a
  // quarter of the deepest, so the 0.05 % pool is the one.
  const auto pool = block_on(best_pool(Dex::Uniswap, "ETH"));
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->address, c.v3_weth_usdc_500);
  EXPECT_EQ(pool->fee, 500u);
  EXPECT_EQ(pool->chain_id, LocalChain::kChainId);
  EXPECT_NEAR(pool->liquidity_usd, 900000.0, 1.0);
  EXPECT_NEAR(block_on(spot_price(*pool)), 3000.0, 0.01);

  // The v2 pair: reserves of 100 WETH and 300,000 USDC.
  const auto pair = block_on(best_pool(Dex::SushiSwap, "ETH"));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->version, PoolVersion::V2);
  EXPECT_EQ(pair->address, c.v2_weth_usdc);
  EXPECT_NEAR(block_on(spot_price(*pair)), 3000.0, 1e-9);

  EXPECT_FALSE(block_on(best_pool(Dex::Uniswap, "BTC")));
}

}  // namespace
}  // namespace zavro::web3::pools
