// Uniswap quoting and transactions proven on a local node running the real
// contracts: the quoters' answers, the Universal Router executing the
// calldata the app builds (with Permit2 permits signed by a test key, wrap,
// unwrap, fee portion and sweep), the reads, the revert explanations and the
// gas margin.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/local_chain.hpp"
#include "platform/block_on.hpp"
#include "web3/evm_abi.hpp"
#include "web3/evm_eip712.hpp"
#include "web3/evm_sign.hpp"
#include "web3/uniswap_tx.hpp"

namespace zavro::web3::uniswap {
namespace {

using fakes::LocalChain;
using nlohmann::json;
using platform::runtime::block_on;

using web3::pow10;

const Address kFeeRecipient = Address::parse("0x00000000000000000000000000000000000fee00");

class UniswapChain : public ::testing::Test {
 protected:
  UniswapChain() : c(LocalChain::contracts()), dep(c.deployment()), rpc(chain.rpc()) {}

  // The best route of one version, quoted by the app's own calldata.
  BestRoute best_of(Version v, std::optional<Address> in, std::optional<Address> out, const uint256_t& amount) {
    const Address a = in.value_or(dep.wrapped_native), b = out.value_or(dep.wrapped_native);
    std::vector<Route> routes = v == Version::V3   ? candidate_routes(dep, a, b)
                                : v == Version::V2 ? candidate_routes_v2(dep, a, b)
                                                   : candidate_routes_v4(dep, in.value_or(Address{}), out.value_or(Address{}));
    const auto quotes = block_on(quote_routes(rpc, dep, routes, amount));
    std::vector<VersionQuotes> outcome{{routes, quotes, ""}};
    return choose_best(outcome);
  }

  // Approves Permit2 for the token and signs a permit for the router.
  std::pair<PermitSingle, std::string> signed_permit(const Address& token, const uint256_t& amount,
                                                     const std::string& key = LocalChain::dev_key()) {
    chain.send(dev(), token, erc20_approve_calldata(permit2(), max_uint(256)));
    const auto current = block_on(approvals(rpc, dev(), token, dep.universal_router));
    const auto now = chain.timestamp();
    auto permit = permit_single(dep.universal_router, token, amount, current.nonce, now + 3600, now + 1800);
    const auto digest = eip712::digest(permit_typed_data(LocalChain::kChainId, permit));
    return {permit, sign_digest(key, digest).bytes()};
  }

  Execute build(const BestRoute& best, std::optional<Address> in, std::optional<Address> out, const uint256_t& amount,
                const uint256_t& min_out, bool permit, std::optional<FeePortion> fee = std::nullopt) {
    BuildExecuteParams p;
    p.deployment = dep;
    p.route = best.route;
    p.amount_in = amount;
    p.min_out = min_out;
    p.deadline = chain.timestamp() + 600;
    p.token_in = in;
    p.token_out = out;
    p.fee_portion = fee;
    if (permit && in) p.permit = signed_permit(*in, amount);
    return build_execute(p);
  }

  // Simulates, then sends with the app's gas margin in a block that lands a
  // second later than the estimate saw.
  json execute(const Execute& e) {
    rpc::CallRequest request{dev(), dep.universal_router, e.calldata, e.value};
    const auto gas = block_on(simulate(rpc, request));
    chain.set_next_timestamp(chain.timestamp() + 1);
    return chain.send(dev(), dep.universal_router, e.calldata, e.value, with_gas_margin(gas));
  }

  static const Address& dev() { return LocalChain::dev_account(); }

  LocalChain chain;
  const fakes::ChainContracts& c;
  Deployment dep;
  rpc::Rpc rpc;
};

TEST_F(UniswapChain, BestRouteEqualsTheQuotersAndIsTheLargest) {
  struct Case {
    const char* name;
    std::optional<Address> in, out;
    uint256_t amount;
  } cases[] = {
      {"usdc to weth", c.usdc, c.weth, 3000 * pow10(6)},
      {"native to usdc", std::nullopt, c.usdc, pow10(18)},
      {"tka to usdc, two hops", c.tka, c.usdc, 1000 * pow10(18)},
      {"usdc to tka, two hops", c.usdc, c.tka, 3000 * pow10(6)},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const auto best = block_on(best_route(rpc, dep, t.in, t.out, t.amount));
    // The same candidates quoted one version at a time: the winner is the
    // largest, and no later candidate matches it.
    uint256_t largest = 0;
    for (auto v : {Version::V3, Version::V2, Version::V4}) {
      try {
        largest = std::max(largest, best_of(v, t.in, t.out, t.amount).amount_out);
      } catch (const std::exception&) {
        // that version has no pool for the pair
      }
    }
    EXPECT_EQ(best.amount_out, largest);
    EXPECT_GT(best.amount_out, 0);
  }

  // v2 against the constant-product formula over the pair's own reserves.
  const auto amount = 3000 * pow10(6);
  const auto reserves = abi::decode("(uint112,uint112,uint32)", chain.read(c.v2_weth_usdc, abi::selector("getReserves()")));
  const bool usdc_first = c.usdc < c.weth;
  const uint256_t r_in = reserves[usdc_first ? 0 : 1].as_uint(), r_out = reserves[usdc_first ? 1 : 0].as_uint();
  const uint256_t expected = amount * 997 * r_out / (r_in * 1000 + amount * 997);
  EXPECT_EQ(best_of(Version::V2, c.usdc, c.weth, amount).amount_out, expected);

  // v3: Quoter and QuoterV2 agree on every candidate the app quotes.
  auto v2_dep = dep;
  v2_dep.quoter_v3 = c.quoter_v2;
  const auto routes = candidate_routes(dep, c.tka, c.usdc);
  const auto q1 = block_on(quote_routes(rpc, dep, routes, pow10(18)));
  const auto q2 = block_on(quote_routes(rpc, v2_dep, routes, pow10(18)));
  EXPECT_EQ(q1, q2);
  EXPECT_TRUE(std::any_of(q1.begin(), q1.end(), [](const auto& q) { return q.has_value(); }));
}

TEST_F(UniswapChain, OneRouteAtSeveralAmounts) {
  const auto best = best_of(Version::V3, c.usdc, c.weth, pow10(6));
  const std::vector<uint256_t> amounts{pow10(6), 1000 * pow10(6), 100000 * pow10(6)};
  const auto quotes = block_on(quote_amounts(rpc, dep, best.route, amounts));
  ASSERT_EQ(quotes.size(), 3u);
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    const auto single = block_on(quote_routes(rpc, dep, {best.route}, amounts[i]));
    EXPECT_EQ(quotes[i], single[0]);
  }
  // A larger trade gets a worse rate from the same pool.
  EXPECT_LT(*quotes[2] / 100000, *quotes[0]);
  const double impact = price_impact(amounts[2], *quotes[2], amounts[0], *quotes[0]);
  EXPECT_GT(impact, 0.0);
  EXPECT_LT(impact, 1.0);
}

TEST_F(UniswapChain, MissingPoolsAreNoQuoteAndWrappingIsRefused) {
  // No v2 pair and no v4 pool hold this token against itself through USDC.
  const auto routes = candidate_routes_v2(dep, c.tka, c.usdc);
  const auto quotes = block_on(quote_routes(rpc, dep, routes, pow10(18)));
  ASSERT_EQ(quotes.size(), routes.size());
  EXPECT_FALSE(quotes[0]);  // no direct TKA/USDC pair
  EXPECT_TRUE(quotes[1]);   // through WETH
  EXPECT_THROW(block_on(best_route(rpc, dep, std::nullopt, dep.wrapped_native, pow10(18))), std::runtime_error);
}

TEST_F(UniswapChain, RouterExecutesTheCalldataForTheQuotedAmount) {
  struct Case {
    const char* name;
    Version version;
    std::optional<Address> in, out;
    uint256_t amount;
    bool fee;
  } cases[] = {
      {"v3 usdc to weth with permit", Version::V3, c.usdc, c.weth, 3000 * pow10(6), false},
      {"v2 usdc to weth with permit", Version::V2, c.usdc, c.weth, 3000 * pow10(6), false},
      {"v4 usdc to tka through ether, with permit", Version::V4, c.usdc, c.tka, 3000 * pow10(6), false},
      {"v3 ether in, wrapped", Version::V3, std::nullopt, c.usdc, pow10(18), false},
      {"v2 ether out, unwrapped", Version::V2, c.usdc, std::nullopt, 3000 * pow10(6), false},
      {"v4 ether in", Version::V4, std::nullopt, c.usdc, pow10(18), false},
      {"v4 ether out", Version::V4, c.usdc, std::nullopt, 3000 * pow10(6), false},
      {"v3 with a fee portion, swept", Version::V3, c.usdc, c.weth, 3000 * pow10(6), true},
      {"v2 ether out with a fee portion", Version::V2, c.usdc, std::nullopt, 3000 * pow10(6), true},
      {"v4 ether in with a fee portion", Version::V4, std::nullopt, c.usdc, pow10(18), true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const auto best = best_of(t.version, t.in, t.out, t.amount);
    const auto min_out = apply_bps_down(best.amount_out, 50);
    std::optional<FeePortion> fee;
    if (t.fee) fee = FeePortion{kFeeRecipient, 25};
    const auto e = build(best, t.in, t.out, t.amount, min_out, true, fee);

    const auto before_out = chain.balance(t.out, dev());
    const auto before_in = chain.balance(t.in, dev());
    const Address fee_token = t.out ? *t.out : (t.version == Version::V4 ? Address{} : c.weth);
    const auto fee_before = t.out || t.version == Version::V4 ? chain.balance(t.out, kFeeRecipient) : chain.token_balance(c.weth, kFeeRecipient);
    const auto receipt = execute(e);
    ASSERT_EQ(receipt.value("status", ""), "0x1") << receipt.dump();

    const uint256_t fee_amount = t.fee ? best.amount_out * 25 / 10000 : uint256_t(0);
    uint256_t received = chain.balance(t.out, dev()) - before_out;
    if (!t.out) received += LocalChain::gas_paid(receipt);  // the dev account paid the gas in ether
    EXPECT_EQ(received, best.amount_out - fee_amount);
    if (t.fee) {
      const auto fee_after = fee_token.is_zero() ? chain.native_balance(kFeeRecipient) : chain.token_balance(fee_token, kFeeRecipient);
      EXPECT_EQ(fee_after - fee_before, fee_amount);
    }
    uint256_t spent = before_in - chain.balance(t.in, dev());
    if (!t.in) spent -= LocalChain::gas_paid(receipt);
    EXPECT_EQ(spent, t.amount);
    // Nothing stays behind in the router.
    EXPECT_EQ(chain.native_balance(dep.universal_router), 0);
    EXPECT_EQ(chain.token_balance(c.weth, dep.universal_router), 0);
  }
}

TEST_F(UniswapChain, AnImpossibleMinimumRevertsWithTheRouterError) {
  struct Case {
    Version version;
    std::optional<Address> in, out;
  } cases[] = {
      {Version::V3, c.usdc, c.weth},
      {Version::V2, c.usdc, c.weth},
      {Version::V4, std::nullopt, c.usdc},
      {Version::V3, c.usdc, std::nullopt},
  };
  for (const auto& t : cases) {
    const uint256_t amount = t.in ? 3000 * pow10(6) : pow10(18);
    const auto best = best_of(t.version, t.in, t.out, amount);
    const auto e = build(best, t.in, t.out, amount, best.amount_out + 1, true);
    rpc::CallRequest request{dev(), dep.universal_router, e.calldata, e.value};
    EXPECT_THAT([&] { block_on(simulate(rpc, request)); },
                ::testing::ThrowsMessage<std::runtime_error>(
                    ::testing::StrEq("Simulation failed: The price moved beyond your slippage tolerance.")))
        << int(t.version);
  }
  // A passed deadline.
  const auto best = best_of(Version::V3, c.usdc, c.weth, 1000);
  BuildExecuteParams p;
  p.deployment = dep;
  p.route = best.route;
  p.amount_in = 1000;
  p.min_out = 1;
  p.deadline = chain.timestamp() - 10;
  p.token_in = c.usdc;
  p.token_out = c.weth;
  const auto e = build_execute(p);
  EXPECT_THAT([&] { block_on(simulate(rpc, rpc::CallRequest{dev(), dep.universal_router, e.calldata, 0})); },
              ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq("Simulation failed: The swap deadline passed.")));
}

TEST_F(UniswapChain, Permit2AcceptsTheSignedPermitAndReadsAgree) {
  const uint256_t amount = 1000 * pow10(6);
  const auto best = best_of(Version::V3, c.usdc, c.weth, amount);
  const auto e = build(best, c.usdc, c.weth, amount, 1, true);
  ASSERT_EQ(execute(e).value("status", ""), "0x1");
  // The permit was taken: its nonce moved on and the permitted amount was spent.
  const auto after = block_on(approvals(rpc, dev(), c.usdc, dep.universal_router));
  EXPECT_EQ(after.nonce, 1u);
  EXPECT_EQ(after.amount, 0);
  EXPECT_GT(after.expiration, chain.timestamp());

  // A permit signed by another key is refused by Permit2 itself.
  const std::string other_key(31, '\0');
  BuildExecuteParams p;
  p.deployment = dep;
  p.route = best.route;
  p.amount_in = amount;
  p.min_out = 1;
  p.deadline = chain.timestamp() + 600;
  p.token_in = c.usdc;
  p.token_out = c.weth;
  p.permit = signed_permit(c.usdc, amount, other_key + '\x07');
  const auto bad = build_execute(p);
  EXPECT_THAT([&] { block_on(simulate(rpc, rpc::CallRequest{dev(), dep.universal_router, bad.calldata, 0})); },
              ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq("Simulation failed: The Permit2 signature was invalid.")));

  // ERC-20 and native reads against the chain's own state.
  chain.send(dev(), c.tka, erc20_approve_calldata(kFeeRecipient, 12345));
  EXPECT_EQ(block_on(erc20_allowance(rpc, c.tka, dev(), kFeeRecipient)), 12345);
  EXPECT_EQ(block_on(balance_of(rpc, dev(), c.usdc)), chain.token_balance(c.usdc, dev()));
  EXPECT_EQ(block_on(balance_of(rpc, dev(), std::nullopt)), chain.native_balance(dev()));
  EXPECT_EQ(block_on(balance_of(rpc, kFeeRecipient, c.tka)), 0);
}

TEST_F(UniswapChain, GasMarginCoversABlockThatLandsLater) {
  // The estimate is taken now; the block is pinned half a minute later
  // (inside the deadline), so a v2 pair writes its accumulators while
  // executing, which the estimate did not see.
  for (auto v : {Version::V2, Version::V3, Version::V4}) {
    const uint256_t amount = 3000 * pow10(6);
    const auto best = best_of(v, c.usdc, std::nullopt, amount);
    const auto e = build(best, c.usdc, std::nullopt, amount, 1, true);
    const auto gas = block_on(simulate(rpc, rpc::CallRequest{dev(), dep.universal_router, e.calldata, e.value}));
    chain.set_next_timestamp(chain.timestamp() + 30);
    const auto receipt = chain.send(dev(), dep.universal_router, e.calldata, e.value, with_gas_margin(gas));
    EXPECT_EQ(receipt.value("status", ""), "0x1") << int(v) << " gas " << gas;
    EXPECT_LE(rpc::parse_u256(receipt.at("gasUsed")), with_gas_margin(gas));
  }
}

TEST_F(UniswapChain, GasMarginCoversANewPairsFirstAccumulatorWrite) {
  // A pair just created and funded, never updated in a later second: the
  // estimate is taken in the block's second, the swap lands a second later
  // and writes both accumulators for the first time.
  chain.send(dev(), c.v2_factory, abi::encode_call("createPair(address,address)", {c.tka, c.usdc}));
  const auto pair = abi::decode("(address)", chain.read(c.v2_factory, abi::encode_call("getPair(address,address)", {c.tka, c.usdc})))[0].as_address();
  chain.send(dev(), c.tka, abi::encode_call("transfer(address,uint256)", {pair, 100000 * pow10(18)}));
  chain.send(dev(), c.usdc, abi::encode_call("transfer(address,uint256)", {pair, 300000 * pow10(6)}));
  const uint256_t amount = 1000 * pow10(6);
  const BestRoute direct{Route{{c.usdc, c.tka}, {3000}, Version::V2}, 0};
  const auto e = build(direct, c.usdc, c.tka, amount, 1, true);
  // The mint and the estimate in one second, the swap in the next.
  const auto second = chain.timestamp() + 1;
  chain.set_next_timestamp(second);
  chain.send(dev(), pair, abi::encode_call("mint(address)", {dev()}));
  chain.set_next_timestamp(second);
  const auto gas = block_on(simulate(rpc, rpc::CallRequest{dev(), dep.universal_router, e.calldata, 0}));
  chain.set_next_timestamp(second + 1);
  const auto receipt = chain.send(dev(), dep.universal_router, e.calldata, 0, with_gas_margin(gas));
  EXPECT_EQ(receipt.value("status", ""), "0x1");
  // A fifth more alone would have run out.
  EXPECT_GT(rpc::parse_u256(receipt.at("gasUsed")), uint256_t(gas) * 12 / 10);
}

}  // namespace
}  // namespace zavro::web3::uniswap
