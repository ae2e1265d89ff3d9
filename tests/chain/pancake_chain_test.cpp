// PancakeSwap v3 on a local node running the packaged factory and pool
// builds: the pools the app finds at the factory's fixed address, its
// quotes against the quoter and against the amounts the swaps really pay,
// the ranking, and the router executing the multicall the app builds (ERC-20
// and native in and out, with and without a fee portion, refused minimums
// and deadlines).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/local_chain.hpp"
#include "platform/block_on.hpp"
#include "platform/crypto.hpp"
#include "web3/evm_abi.hpp"
#include "web3/pancake.hpp"
#include "web3/uniswap.hpp"

namespace zavro::web3::pancake {
namespace {

using fakes::LocalChain;
using nlohmann::json;
using platform::runtime::block_on;
using web3::pow10;

const Address kFeeRecipient = Address::parse("0x00000000000000000000000000000000000fee01");

class PancakeChain : public ::testing::Test {
 protected:
  PancakeChain() : c(LocalChain::contracts()), pc(c.pancake()), rpc(chain.rpc()) {}

  static const Address& dev() { return LocalChain::dev_account(); }

  Execute build(const Route& route, std::optional<Address> in, std::optional<Address> out, const uint256_t& amount,
                const uint256_t& min_out, std::optional<FeePortion> fee = std::nullopt, std::uint64_t deadline = 0) {
    return build_multicall({fee, pc, route, amount, min_out, deadline ? deadline : chain.timestamp() + 600, dev(), in, out});
  }

  // What the app does before sending: the token in approved for the router,
  // a simulation for the gas, sent with the app's margin.
  json execute(const Execute& e, std::optional<Address> in) {
    if (in) chain.send(dev(), *in, uniswap::erc20_approve_calldata(pc.router, max_uint(256)));
    rpc::CallRequest request{dev(), pc.router, e.calldata, e.value};
    const auto gas = block_on(uniswap::simulate(rpc, request));
    return chain.send(dev(), pc.router, e.calldata, e.value, uniswap::with_gas_margin(gas));
  }

  // The amount out the route really pays, swapped and then undone.
  uint256_t swapped(const Route& route, const Address& in, const Address& out, const uint256_t& amount) {
    const auto snapshot = chain.call("evm_snapshot", json::array());
    const auto before = chain.token_balance(out, dev());
    const auto receipt = execute(build(route, in, out, amount, 1), in);
    EXPECT_EQ(receipt.value("status", ""), "0x1") << receipt.dump();
    const auto got = chain.token_balance(out, dev()) - before;
    EXPECT_TRUE(chain.call("evm_revert", json::array({snapshot})).get<bool>());
    return got;
  }

  LocalChain chain;
  const fakes::ChainContracts& c;
  Contracts pc;
  rpc::Rpc rpc;
};

TEST_F(PancakeChain, FindsTheSeededPoolsDirectAndThroughTheHubs) {
  struct Case {
    const char* name;
    Address in, out;
    std::vector<Route> expected;
  } cases[] = {
      {"wrapped native to USDC: direct only, by fee tier",
       c.weth,
       c.usdc,
       {{{c.weth, c.usdc}, {500}, {c.pancake_weth_usdc_500}}, {{c.weth, c.usdc}, {2500}, {c.pancake_weth_usdc_2500}}}},
      {"TKA to USDC: the 1% pool, then every pair of hub legs through WETH",
       c.tka,
       c.usdc,
       {{{c.tka, c.usdc}, {10000}, {c.pancake_tka_usdc_10000}},
        {{c.tka, c.weth, c.usdc}, {500, 500}, {c.pancake_tka_weth_500, c.pancake_weth_usdc_500}},
        {{c.tka, c.weth, c.usdc}, {500, 2500}, {c.pancake_tka_weth_500, c.pancake_weth_usdc_2500}},
        {{c.tka, c.weth, c.usdc}, {2500, 500}, {c.pancake_tka_weth_2500, c.pancake_weth_usdc_500}},
        {{c.tka, c.weth, c.usdc}, {2500, 2500}, {c.pancake_tka_weth_2500, c.pancake_weth_usdc_2500}}}},
      {"USDC to TKA: the reverse legs",
       c.usdc,
       c.tka,
       {{{c.usdc, c.tka}, {10000}, {c.pancake_tka_usdc_10000}},
        {{c.usdc, c.weth, c.tka}, {500, 500}, {c.pancake_weth_usdc_500, c.pancake_tka_weth_500}},
        {{c.usdc, c.weth, c.tka}, {500, 2500}, {c.pancake_weth_usdc_500, c.pancake_tka_weth_2500}},
        {{c.usdc, c.weth, c.tka}, {2500, 500}, {c.pancake_weth_usdc_2500, c.pancake_tka_weth_500}},
        {{c.usdc, c.weth, c.tka}, {2500, 2500}, {c.pancake_weth_usdc_2500, c.pancake_tka_weth_2500}}}},
      {"a token with no pool", c.tka, Address::parse("0x00000000000000000000000000000000000c0ffe"), {}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(block_on(candidate_routes(rpc, pc, t.in, t.out)), t.expected);
  }
  // Every pool sits where the periphery's PoolAddress puts it: CREATE2 by the
  // deployer under the init code hash it was built with, which the packaged
  // pool build hashes to.
  namespace crypto = platform::crypto;
  const std::string init_code_hash = crypto::hex_decode("6ce8eb472fa82df5469c6ab6d485f17c3ad13c8cd7af59b3d4a8026c5ce0f7e2");
  for (const auto& [a, b, fee, pool] : {std::tuple{c.weth, c.usdc, 500u, c.pancake_weth_usdc_500},
                                        std::tuple{c.tka, c.weth, 2500u, c.pancake_tka_weth_2500},
                                        std::tuple{c.tka, c.usdc, 10000u, c.pancake_tka_usdc_10000}}) {
    const auto salt = crypto::keccak256(abi::encode("(address,address,uint24)", {std::min(a, b), std::max(a, b), fee}));
    const auto hash = crypto::keccak256(std::string(1, '\xff') + c.pancake_deployer.bytes() + salt + init_code_hash);
    EXPECT_EQ(pool, Address::from_bytes(std::string_view(hash).substr(12)));
  }
  // The factory answers both token orders with the same pool.
  const auto found = block_on(discover(rpc, {{c.usdc, c.weth, 500}, {c.weth, c.usdc, 500}, {c.weth, c.usdc, 100}}));
  EXPECT_EQ(found, (std::vector<std::optional<Address>>{c.pancake_weth_usdc_500, c.pancake_weth_usdc_500, std::nullopt}));
}

TEST_F(PancakeChain, QuotesAreWhatTheSwapsPayAndRankBestFirst) {
  struct Case {
    const char* name;
    Address in, out;
    uint256_t amount;
    std::size_t routes;
  } cases[] = {
      {"USDC to WETH", c.usdc, c.weth, 30000 * pow10(6), 2},
      {"WETH to USDC", c.weth, c.usdc, 10 * pow10(18), 2},
      {"TKA to USDC", c.tka, c.usdc, 5000 * pow10(18), 5},
      {"USDC to TKA", c.usdc, c.tka, 3000 * pow10(6), 5},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const auto ranked = block_on(ranked_routes(rpc, pc, t.in, t.out, t.amount));
    ASSERT_EQ(ranked.size(), t.routes);
    for (std::size_t i = 1; i < ranked.size(); ++i) EXPECT_GE(ranked[i - 1].second, ranked[i].second) << i;
    for (const auto& [route, amount_out] : ranked) {
      // The quoter's own answer to the path, read directly.
      const auto direct = chain.read(QUOTER(), abi::encode_call("quoteExactInput(bytes,uint256)", {route.encode(), t.amount}));
      EXPECT_EQ(amount_out, u256_from_be(direct.substr(0, 32)));
      EXPECT_EQ(amount_out, swapped(route, t.in, t.out, t.amount)) << ::testing::PrintToString(route.fees);
    }
  }
  // TKA is cheap in the one direct TKA/USDC pool: selling goes through WETH,
  // buying takes the direct pool.
  EXPECT_EQ(block_on(ranked_routes(rpc, pc, c.tka, c.usdc, 1000 * pow10(18)))[0].first.tokens.size(), 3u);
  EXPECT_EQ(block_on(ranked_routes(rpc, pc, c.usdc, c.tka, 3000 * pow10(6)))[0].first.fees, std::vector<std::uint32_t>{10000});
  // A pair without pools ranks nothing, and that is no error.
  const auto none = block_on(ranked_routes(rpc, pc, c.tka, Address::parse("0x00000000000000000000000000000000000c0ffe"), pow10(18)));
  EXPECT_TRUE(none.empty());
}

TEST_F(PancakeChain, RouterExecutesTheMulticallForTheQuotedAmount) {
  struct Case {
    const char* name;
    std::optional<Address> in, out;
    uint256_t amount;
    bool fee;
  } cases[] = {
      {"ERC-20 to ERC-20, one hop", c.usdc, c.weth, 3000 * pow10(6), false},
      {"ERC-20 to ERC-20, two hops", c.tka, c.usdc, 1000 * pow10(18), false},
      {"native in, refunded", std::nullopt, c.usdc, pow10(18), false},
      {"native out, unwrapped", c.usdc, std::nullopt, 3000 * pow10(6), false},
      {"native out through two hops", c.tka, std::nullopt, 1000 * pow10(18), false},
      {"ERC-20 out with a fee portion, swept", c.usdc, c.tka, 3000 * pow10(6), true},
      {"native out with a fee portion", c.usdc, std::nullopt, 3000 * pow10(6), true},
      {"native in with a fee portion", std::nullopt, c.tka, pow10(18), true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const auto ranked = block_on(ranked_routes(rpc, pc, t.in.value_or(c.weth), t.out.value_or(c.weth), t.amount));
    ASSERT_FALSE(ranked.empty());
    const auto& [route, quoted] = ranked[0];
    std::optional<FeePortion> fee;
    if (t.fee) fee = FeePortion{kFeeRecipient, 25};
    const auto e = build(route, t.in, t.out, t.amount, uniswap::apply_bps_down(quoted, 50), fee);
    EXPECT_EQ(e.value, t.in ? uint256_t(0) : t.amount);

    if (t.in) chain.send(dev(), *t.in, uniswap::erc20_approve_calldata(pc.router, max_uint(256)));
    const auto before_in = chain.balance(t.in, dev());
    const auto before_out = chain.balance(t.out, dev());
    const auto fee_before = chain.balance(t.out, kFeeRecipient);
    const auto receipt = execute(e, std::nullopt);
    ASSERT_EQ(receipt.value("status", ""), "0x1") << receipt.dump();

    // The whole quoted amount is paid out: the fee portion to its
    // recipient, the rest to the wallet.
    const uint256_t fee_amount = t.fee ? quoted * 25 / 10000 : uint256_t(0);
    uint256_t received = chain.balance(t.out, dev()) - before_out;
    if (!t.out) received += LocalChain::gas_paid(receipt);
    EXPECT_EQ(received, quoted - fee_amount);
    EXPECT_EQ(chain.balance(t.out, kFeeRecipient) - fee_before, fee_amount);
    uint256_t spent = before_in - chain.balance(t.in, dev());
    if (!t.in) spent -= LocalChain::gas_paid(receipt);
    EXPECT_EQ(spent, t.amount);
    // Nothing stays behind in the router.
    EXPECT_EQ(chain.native_balance(pc.router), 0);
    for (const auto& token : {c.weth, c.usdc, c.tka}) EXPECT_EQ(chain.token_balance(token, pc.router), 0);
  }
}

TEST_F(PancakeChain, TheRouterRefusesAMissedMinimumAndAPassedDeadline) {
  chain.send(dev(), c.usdc, uniswap::erc20_approve_calldata(pc.router, max_uint(256)));
  const uint256_t amount = 3000 * pow10(6);
  const auto ranked = block_on(ranked_routes(rpc, pc, c.usdc, c.weth, amount));
  ASSERT_FALSE(ranked.empty());
  const auto& [route, quoted] = ranked[0];
  struct Case {
    const char* name;
    std::optional<Address> out;
    uint256_t min_out;
    std::uint64_t deadline;
    const char* message;
  } cases[] = {
      {"one unit above the quote, ERC-20 out", c.weth, quoted + 1, 0,
       "Simulation failed: The price moved beyond your slippage tolerance."},
      {"one unit above the quote, native out", std::nullopt, quoted + 1, 0,
       "Simulation failed: The price moved beyond your slippage tolerance."},
      {"a deadline already passed", c.weth, quoted, chain.timestamp() - 1, "Simulation failed: The swap deadline passed."},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const auto e = build(route, c.usdc, t.out, amount, t.min_out, std::nullopt, t.deadline);
    rpc::CallRequest request{dev(), pc.router, e.calldata, e.value};
    EXPECT_THAT([&] { block_on(uniswap::simulate(rpc, request)); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq(t.message)));
  }
  // The quoted minimum itself goes through.
  const auto receipt = execute(build(route, c.usdc, c.weth, amount, quoted), std::nullopt);
  EXPECT_EQ(receipt.value("status", ""), "0x1");
}

}  // namespace
}  // namespace zavro::web3::pancake
