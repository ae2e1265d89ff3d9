// PancakeSwap routes against the scripted node playing its factory and
// quoter: the probes at four fee tiers, the candidate paths, the ranking
// read from the quoter's first word, the failure forms, and the smart
// router's multicall taken apart call by call.

#include "web3/pancake.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dex_support.hpp"
#include "fakes/fake_amm.hpp"
#include "fakes/fake_rpc.hpp"
#include "platform/block_on.hpp"
#include "web3/evm_abi.hpp"

namespace zavro::web3::pancake {
namespace {

using fakes::FakeAmm;
using fakes::RpcAnswer;
using platform::runtime::block_on;
using test::hex;
using test::word_hex;
using Family = FakeAmm::Family;

// Follows a swap from a token pair to calldata: probe the factory for pools, combine them into
// candidate routes, quote these, sort by output and encode one route as a multicall. In the
// fixture, FakeAmm answers lookups and quotes on the fake node from the pools a test has added.
// Tests compare the results and also read the node's call log and HTTP request count, which show
// what was probed, in which order and in how many batches. The multicall test needs no node,
// because build_multicall gets all it encodes as arguments.
const Address kA = Address::parse("0x00000000000000000000000000000000000000aa");
const Address kB = Address::parse("0x00000000000000000000000000000000000000bb");
const Address kWallet = Address::parse("0x000000000000000000000000000000000000beef");
const Address kFeeTo = Address::parse("0x00000000000000000000000000000000000fee00");

// One ABI word as 64 hex digits without 0x, ready to be appended to a selector.
std::string w(const uint256_t& v) { return hex(to_word(v)); }
// Going through the big-endian number puts the 20 address bytes at the right end of the word.
std::string w(const Address& a) { return hex(to_word(u256_from_be(a.bytes()))); }

class PancakeNode : public ::testing::Test {
 protected:
  // Members are built in the order they are declared. The node must stay first, since rpc takes
  // its URL and amm the node itself.
  PancakeNode() : node(fakes::Scheme::http), rpc(node.url()), c(*contracts(8453)), amm(node) {
    amm.serve_pancake(FACTORY(), QUOTER());
  }
  fakes::FakeRpcNode node;
  rpc::Rpc rpc;
  Contracts c;
  FakeAmm amm;
};

TEST(PancakeRoutes, ContractsPathsAndFeeLabels) {
  EXPECT_EQ(contracts(1)->router.hex(), "0x13f4ea83d0bd40e75c8222255bc855a974568dd4");
  EXPECT_EQ(contracts(8453)->router.hex(), "0x678aa4bf4e210cf2166753e054d5b7c31cc7fa86");
  EXPECT_EQ(contracts(42161)->usdc.hex(), "0xaf88d065e77c8cc2239327c5edb3a432268e5831");
  // A chain without an entry gives an empty optional, so a caller has to check before
  // dereferencing.
  for (std::uint64_t id : {137u, 43114u}) EXPECT_FALSE(contracts(id)) << id;

  // A path packs 3-byte fees between 20-byte addresses, so 2500 reads 0009c4. One hop takes 43
  // bytes and two take 66, with the second fee at byte 43.
  const Route one{{kA, kB}, {2500}, {}};
  EXPECT_EQ(hex(one.encode()), hex(kA.bytes()) + "0009c4" + hex(kB.bytes()));
  const Route two{{kA, kWallet, kB}, {100, 10000}, {}};
  EXPECT_EQ(two.encode().size(), 66u);
  EXPECT_EQ(hex(two.encode().substr(43, 3)), "002710");
  // Fees count in millionths: 2500 is 0.25%.
  EXPECT_EQ((Route{{}, {100, 500, 2500, 10000}, {}}.fee_labels()),
            (std::vector<std::string>{"0.01%", "0.05%", "0.25%", "1%"}));
}

TEST_F(PancakeNode, ProbesSkipHubsThatAreEndpoints) {
  struct Case {
    Address in, out;
    // Four direct tiers, plus two legs at two tiers for each hub. With both hubs that is 4 + 2 × 4
    // = 12; a hub that is an endpoint drops out, leaving 8, or 4 when both are.
    std::size_t probes;
  } cases[] = {{kA, kB, 12}, {c.wrapped_native, kB, 8}, {c.wrapped_native, c.usdc, 4}, {kA, c.usdc, 8}};
  for (const auto& t : cases) {
    // The log runs on through all cases, so each is read from its own start. No pool exists, hence
    // no quotes follow and each new call is a probe.
    const auto before = node.calls().size();
    EXPECT_TRUE(block_on(ranked_routes(rpc, c, t.in, t.out, 1000)).empty());
    const auto calls = node.calls();
    EXPECT_EQ(calls.size() - before, t.probes);
    // getPool(a, b, fee) with the tokens in the order of the path.
    EXPECT_EQ(calls[before].data, "0x1698ee82" + w(t.in) + w(t.out) + w(100));
    EXPECT_EQ(calls[before + 3].data, "0x1698ee82" + w(t.in) + w(t.out) + w(10000));
  }
  // Back to the first case: its hop probes follow the four direct ones, hub by hub, first leg
  // before second and 500 before 2500.
  const auto calls = node.calls();
  EXPECT_EQ(calls[4].data, "0x1698ee82" + w(kA) + w(c.wrapped_native) + w(500));
  EXPECT_EQ(calls[6].data, "0x1698ee82" + w(c.wrapped_native) + w(kB) + w(500));
  EXPECT_EQ(calls[11].data, "0x1698ee82" + w(c.usdc) + w(kB) + w(2500));
}

TEST_F(PancakeNode, RanksCandidatesByTheQuotersFirstWord) {
  const auto weth = c.wrapped_native, usdc = c.usdc;
  // The last two arguments form the pool's rate, so 1000 in gives 2000 here. Rates multiply along
  // a route.
  const auto p100 = amm.add_pool(kA, kB, Family::Fee, 100, 2, 1);
  const auto p10000 = amm.add_pool(kA, kB, Family::Fee, 10000, 3, 1);
  const auto aw = amm.add_pool(kA, weth, Family::Fee, 500, 1, 1);
  const auto wb = amm.add_pool(weth, kB, Family::Fee, 2500, 5, 1);
  amm.add_pool(weth, kB, Family::Fee, 100, 9, 1);  // a hop at 100 is never tried
  const auto au = amm.add_pool(kA, usdc, Family::Fee, 500, 1, 1);
  const auto ub = amm.add_pool(usdc, kB, Family::Fee, 500, 2, 1);
  amm.add_pool(kA, usdc, Family::Fee, 2500, 0, 1);  // quotes zero with the leg below
  amm.add_pool(usdc, kB, Family::Fee, 2500, 1, 1);

  // Seven are two direct routes, one through the wrapped coin and 2 × 2 through USDC, whose legs
  // each have pools at both hop tiers.
  const auto routes = block_on(candidate_routes(rpc, c, kA, kB));
  ASSERT_EQ(routes.size(), 7u);
  EXPECT_EQ(routes[0], (Route{{kA, kB}, {100}, {p100}}));
  EXPECT_EQ(routes[1], (Route{{kA, kB}, {10000}, {p10000}}));
  EXPECT_EQ(routes[2], (Route{{kA, weth, kB}, {500, 2500}, {aw, wb}}));
  EXPECT_EQ(routes[3].fees, (std::vector<std::uint32_t>{500, 500}));

  // The two routes over the zero-rate pool drop out, which leaves five. The best gives 1000 × 1 ×
  // 5 = 5000.
  const auto ranked = block_on(ranked_routes(rpc, c, kA, kB, 1000));
  ASSERT_EQ(ranked.size(), 5u);
  EXPECT_EQ(ranked[0].first, routes[2]);
  EXPECT_EQ(ranked[0].second, 5000);
  EXPECT_EQ(ranked[1].second, 3000);
  // A tie keeps candidate order: the direct route before the two-hop one.
  EXPECT_EQ(ranked[2].first, routes[0]);
  EXPECT_EQ(ranked[3].first, (Route{{kA, usdc, kB}, {500, 500}, {au, ub}}));
  EXPECT_EQ(ranked[3].second, 2000);
  EXPECT_EQ(ranked[4].second, 1000);  // (500, 2500) through USDC
  // One batch for candidate_routes, then one for lookups and one for quotes within ranked_routes.
  EXPECT_EQ(node.http_requests(), 3u);
}

TEST_F(PancakeNode, FailureForms) {
  fakes::FakeRpcNode n(fakes::Scheme::http);
  rpc::Rpc r(n.url());
  // Here each probe fails, which is an error that carries the node's text.
  n.on("eth_call", RpcAnswer::fail("header not found"));
  try {
    block_on(ranked_routes(r, c, kA, kB, 1000));
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "RPC error while finding PancakeSwap pools: header not found");
  }
  // Replies of the wrong shape name no pool, and no quote is asked.
  n.on("eth_call", RpcAnswer::ok(nlohmann::json::object()));
  n.on("eth_call", FACTORY().hex(), "0x1698ee82" + w(kA) + w(kB) + w(100), RpcAnswer::ok("0x12"));
  n.on("eth_call", FACTORY().hex(), "0x1698ee82" + w(kA) + w(kB) + w(500), RpcAnswer::ok("0xzz"));
  EXPECT_TRUE(block_on(ranked_routes(r, c, kA, kB, 1000)).empty());
  EXPECT_EQ(n.http_requests(), 2u);
  // A failed HTTP request throws, unlike a malformed reply to a single call.
  n.http_status(429);
  EXPECT_THROW(block_on(ranked_routes(r, c, kA, kB, 1000)), std::exception);

  // Quote replies: short, not hex or failed give no amount.
  const Route route{{kA, kB}, {500}, {}};
  // The fake matches the whole calldata, so the amount selects which scripted reply a job gets.
  auto quote = [&](const uint256_t& amount) {
    return "0x" + hex(abi::encode_call("quoteExactInput(bytes,uint256)", {route.encode(), amount}));
  };
  node.on("eth_call", QUOTER().hex(), quote(1), RpcAnswer::ok(word_hex(11)));
  node.on("eth_call", QUOTER().hex(), quote(2), RpcAnswer::ok("0x" + std::string(40, '1')));
  node.on("eth_call", QUOTER().hex(), quote(3), RpcAnswer::fail("execution reverted", "0x"));
  node.on("eth_call", QUOTER().hex(), quote(4), RpcAnswer::ok(true));
  // Results stay in job order, and a bad reply leaves an empty place without failing the batch.
  // The 40 digits are only 20 bytes, short of a word.
  const auto quotes = block_on(quote_jobs(rpc, {{&route, 1}, {&route, 2}, {&route, 3}, {&route, 4}}));
  EXPECT_EQ(quotes, (Quotes{uint256_t(11), std::nullopt, std::nullopt, std::nullopt}));
}

TEST(PancakeMulticall, CallsForEachInAndOut) {
  const auto c = *contracts(42161);
  const Route route{{c.wrapped_native, kB}, {500}, {}};
  // The 43 path bytes are padded to 64 with 21 zero bytes, or 42 digits.
  const std::string path = hex(route.encode()) + std::string(42, '0');
  const std::string one = w(uniswap::msg_sender()), two = w(uniswap::address_this());
  auto calls_of = [](const Execute& e, std::uint64_t deadline) {
    EXPECT_EQ(hex(e.calldata.substr(0, 4)), "5ae401dc");
    const auto v = abi::decode("(uint256,bytes[])", e.calldata.substr(4));
    EXPECT_EQ(v[0].as_uint(), deadline);
    std::vector<std::string> out;
    for (const auto& call : v[1].as_list()) out.push_back(hex(call.as_bytes()));
    return out;
  };
  // 0x20 leads to the argument struct, whose head of four words puts the path at 0x80.
  auto exact_input = [&](const std::string& recipient) {
    return "b858183f" + w(0x20) + w(0x80) + recipient + w(1000) + w(900) + w(43) + path;
  };
  // An empty in or out means the native coin. The swap pays the caller directly unless a later
  // call must unwrap the output or split off a fee; then the router receives it, and that call
  // repeats the 900 minimum.
  struct Case {
    const char* name;
    std::optional<FeePortion> fee;
    std::optional<Address> in, out;
    std::vector<std::string> calls;
    uint256_t value;
  } cases[] = {
      {"erc20 to erc20", std::nullopt, kA, kB, {exact_input(one)}, 0},
      {"native in", std::nullopt, std::nullopt, kB, {exact_input(one), "12210e8a"}, 1000},
      {"native out", std::nullopt, kA, std::nullopt, {exact_input(two), "49404b7c" + w(900) + w(kWallet)}, 0},
      {"native out with fee", FeePortion{kFeeTo, 25}, kA, std::nullopt,
       {exact_input(two), "9b2c0a37" + w(900) + w(kWallet) + w(25) + w(kFeeTo)}, 0},
      {"erc20 out with fee", FeePortion{kFeeTo, 25}, kA, kB,
       {exact_input(two), "e0e189a0" + w(kB) + w(900) + w(kWallet) + w(25) + w(kFeeTo)}, 0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // The same route serves all rows although its tokens don't match them all: in, out and fee
    // decide the calls.
    const auto e = build_multicall({t.fee, c, route, 1000, 900, 1700000000, kWallet, t.in, t.out});
    EXPECT_EQ(calls_of(e, 1700000000), t.calls);
    EXPECT_EQ(e.value, t.value);
  }
}

}  // namespace
}  // namespace zavro::web3::pancake
