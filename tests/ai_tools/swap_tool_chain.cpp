// "open_wallet_swap" against the local node running the real Uniswap
// contracts: the swap module's own quote of the assistant's swap, the Swap
// window's event with the resolved tokens, and nothing sent from the wallet.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/tools.hpp"
#include "commands/swap.hpp"
#include "commands/swap_quote.hpp"
#include "commands/swap_tracking.hpp"
#include "fakes/local_chain.hpp"
#include "fakes/local_chain_tls.hpp"
#include "fakes/test_app.hpp"
#include "platform/block_on.hpp"
#include "watcher/settings.hpp"
#include "web3/clock.hpp"
#include "web3/evm_abi.hpp"
#include "web3/session.hpp"
#include "web3/tx.hpp"

namespace zavro::ai::tools {
namespace {

using fakes::LocalChain;
using nlohmann::json;
using web3::pow10;
using web3::uint256_t;

class SwapToolOnChain : public ::testing::Test {
 protected:
  SwapToolOnChain() : dep(*web3::uniswap::deployment(1)) {
    const auto& c = LocalChain::contracts();
    // The app's table for chain 1 is fixed addresses: the listed WETH and
    // USDC, the Universal Router and the quoter go there, with a pool at
    // 3000 USDC per WETH.
    chain.copy_code(c.weth, dep.wrapped_native);
    chain.copy_code(c.usdc, dep.usdc);
    chain.copy_code(c.universal_router, dep.universal_router);
    chain.copy_code(c.quoter, dep.quoter_v3);
    const auto& dev = LocalChain::dev_account();
    chain.send(dev, dep.wrapped_native, web3::abi::selector("deposit()"), uint256_t(800) * pow10(18));
    chain.send(dev, dep.usdc, web3::abi::encode_call("mint(address,uint256)", {dev, uint256_t(2'000'000) * pow10(6)}));
    chain.add_v3_pool(dep.wrapped_native, uint256_t(300) * pow10(18), dep.usdc, uint256_t(900'000) * pow10(6), 500);

    web3::rpc::trust_extra_ca(fakes::TestCa::get().ca_pem());
    web3::tx::txs::reset();
    commands::swap::quotes::clear();
    auto s = watcher::settings::load(t.app);
    s.web3_rpc_overrides["1"] = front.url();
    watcher::settings::save(t.app, s);
    web3::session::report(t.app,
                          web3::session::WalletSession{"t", LocalChain::dev_account().checksum(), {1}, "dev", "",
                                                       std::nullopt, web3::now_seconds() + 86400},
                          "connected");
  }
  ~SwapToolOnChain() override {
    web3::session::state::reset();
    commands::swap::quotes::clear();
  }
  json call(json input) {
    const ToolContext c{.app = t.app};
    return platform::runtime::block_on(execute_tool("open_wallet_swap", std::move(input), c));
  }

  LocalChain chain;
  fakes::LocalChainTlsFront front{chain};
  test::TestApp t;
  web3::uniswap::Deployment dep;
};

TEST_F(SwapToolOnChain, QuotesTheRealPoolAndOpensTheWindow) {
  const auto block = chain.call("eth_blockNumber", json::array());
  const json got = call({{"chain", " Ethereum "}, {"token_in", "usdc"}, {"token_out", "WETH"}, {"amount", "3000"},
                         {"slippage_pct", 0.5}, {"venue", "uniswap"}});
  ASSERT_EQ(got.value("success", false), true) << got.dump();
  EXPECT_EQ(got.at("network"), "Ethereum");
  const json& quote = got.at("quote");
  ASSERT_FALSE(quote.contains("quote_error")) << quote.dump();
  EXPECT_EQ(quote.at("venue"), "uniswap");
  // About one WETH for 3000 USDC, less the pool's fee and price impact.
  const uint256_t out = web3::u256_from_dec(quote.at("amount_out_raw").get<std::string>());
  EXPECT_GT(out, uint256_t(99) * pow10(16));
  EXPECT_LT(out, pow10(18));
  // The quote is the swap module's own, stored under its id.
  EXPECT_TRUE(commands::swap::quotes::lookup(quote.at("quote_id").get<std::string>()));

  const auto opened = t.events->named(commands::swap::kSwapOpenEvent);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(json(opened[0].payload).dump(),
            json({{"chain_id", 1},
                  {"token_in", *commands::swap::find_token(*web3::chain_by_id(1), "USDC")},
                  {"token_out", *commands::swap::find_token(*web3::chain_by_id(1), "WETH")},
                  {"amount", "3000"},
                  {"slippage_bps", 50},
                  {"venue", "uniswap"}})
                .dump());
  // Quoting sends nothing: no block was mined.
  EXPECT_EQ(chain.call("eth_blockNumber", json::array()), block);
}

TEST_F(SwapToolOnChain, ARefusedQuoteStillOpensTheWindow) {
  // A slippage the quote refuses: the window opens with the refusal.
  const json refused = call({{"chain", "1"}, {"token_in", "USDC"}, {"token_out", "WETH"}, {"amount", "25"},
                             {"slippage_pct", 0.004}, {"venue", "uniswap"}});
  ASSERT_EQ(refused.value("success", false), true) << refused.dump();
  EXPECT_EQ(refused.at("quote").dump(), R"({"quote_error":"Slippage must be between 0.01% and 5%."})");
  EXPECT_EQ(t.events->named(commands::swap::kSwapOpenEvent).size(), 1u);
}

}  // namespace
}  // namespace zavro::ai::tools
