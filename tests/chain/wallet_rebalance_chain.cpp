// A wallet rebalanced on a local node running the real Uniswap contracts.
// The wallet is valued through the app's route quotes, planned into legs,
// and every leg is sent as a real swap by the test, which plays the user's
// wallet: it builds the swap from the leg exactly as the interface asks
// for it (the amount, or everything for a full-balance leg), sends the
// approval and the swap from a dev account, and reports the outcome.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "portfolio/store.hpp"
#include "wallet_chain_fixture.hpp"

namespace zavro::commands::wallet_rebalance {
namespace {

using platform::runtime::block_on;
using web3::pow10;
using web3::uint256_t;
namespace uniswap = web3::uniswap;

// Ether priced by a scripted quote venue that agrees with the pools.
class WalletChain : public test::WalletOnLocalChain {
 protected:
  std::shared_ptr<fakes::FakeVenue> dex = connect(helix::platform::PlatformId::Uniswap);
  double eth_usd = 0;

  WalletChain() {
    // The wallet starts with 2 ETH and nothing else.
    hold(2 * pow10(18));
    const auto one = block_on(uniswap::best_route(rpc, dep, std::nullopt, c.usdc, pow10(18)));
    eth_usd = one.amount_out.convert_to<double>() / 1e6;
    broker::PriceData price{};
    price.last = eth_usd;
    dex->price_of("ETH-USD").returns(price);
  }
};

TEST_F(WalletChain, ValuesPlansAndRebalancesThroughRealSwaps) {
  saved_template({{"ETH", 40}, {"USDC", 30}, {"TKA", 30}});
  saved_template({{"ETH", 100}}, "tpl_eth");

  // Valued: ether from the quote venue, TKA through a route to USDC.
  const auto first = block_on(wallet_rebalance_plan(t.app, "tpl_1", local.id, 0.01, 5, clock));
  ASSERT_EQ(first.plan.error, std::nullopt);
  EXPECT_NEAR(first.plan.portfolio_value_usd, 1.99 * eth_usd, 0.01 * eth_usd);
  EXPECT_GT(row(first, "TKA").price, 0);
  EXPECT_EQ(row(first, "USDC").price, 1);
  ASSERT_EQ(first.legs.size(), 2u);
  for (const auto& leg : first.legs) {
    EXPECT_EQ(leg.from_symbol, "ETH");
    EXPECT_EQ(leg.from_address, std::nullopt);
    EXPECT_FALSE(leg.full_balance);
  }

  const auto done = carry_out("tpl_1", first);
  EXPECT_EQ(done.status, "complete");
  EXPECT_EQ(done.accounts[0].status, "complete");
  EXPECT_DOUBLE_EQ(done.accounts[0].total_fees_usd, 0.02);
  ASSERT_EQ(done.accounts[0].final_allocations.size(), 3u);
  // Swaps pay pool fees and move the price a little: close to the target.
  EXPECT_LT(done.accounts[0].max_residual_drift, 3);
  for (const auto& a : done.accounts[0].final_allocations) EXPECT_NEAR(a.actual_weight, a.target_weight, 3) << a.symbol;

  // The wallet as the portfolio screen lists it.
  const auto listed = block_on(wallet_portfolio(t.app));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].chain, "Ethereum");
  ASSERT_EQ(listed[0].holdings.size(), 3u);
  for (const auto& h : listed[0].holdings) EXPECT_TRUE(h.price_usd) << h.symbol;
  EXPECT_NEAR(listed[0].total_usd, first.plan.portfolio_value_usd + 0.01 * eth_usd, 0.03 * eth_usd);

  // Back to ether only: both tokens are sold through permits. The larger
  // sale is whole; the buy of ether is cut to its quantity step, so the
  // last sale funds it to the cent and may leave dust behind.
  const auto back = block_on(wallet_rebalance_plan(t.app, "tpl_eth", local.id, 0.01, 5, clock));
  ASSERT_EQ(back.legs.size(), 2u);
  for (const auto& leg : back.legs) EXPECT_EQ(leg.to_symbol, "ETH");
  EXPECT_TRUE(back.legs[0].full_balance) << back.legs[0].from_symbol;
  const auto again = carry_out("tpl_eth", back);
  EXPECT_EQ(again.status, "complete");
  const uint256_t left = back.legs[0].from_symbol == "USDC" ? chain.token_balance(c.usdc, wallet())
                                                            : chain.token_balance(c.tka, wallet());
  EXPECT_EQ(left, 0);
  ASSERT_FALSE(again.accounts[0].final_allocations.empty());
  EXPECT_EQ(again.accounts[0].final_allocations[0].symbol, "ETH");
  EXPECT_NEAR(again.accounts[0].final_allocations[0].actual_weight, 100, 0.01);
  EXPECT_EQ(portfolio::store::load_sessions(t.app).size(), 2u);
}

}  // namespace
}  // namespace zavro::commands::wallet_rebalance
