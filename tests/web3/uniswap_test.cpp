// Uniswap routes against a scripted node: the candidate sets, the quoter
// calldata, the batch's failure forms and the choice of the best route.
// That the calldata is right is proven against the real contracts in
// tests/chain; here the node only plays the failures.

#include "web3/uniswap.hpp"
#include "web3/uniswap_tx.hpp"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dex_support.hpp"
#include "fakes/fake_rpc.hpp"
#include "platform/block_on.hpp"
#include "platform/crypto.hpp"
#include "web3/evm_abi.hpp"

namespace zavro::web3::uniswap {
namespace {

using nlohmann::json;
using platform::runtime::block_on;
using test::hex;
using test::unhex;
using test::word_hex;


Address addr(std::string_view hex) { return Address::parse(hex); }

// Neither address is the wrapped native token or USDC, so no intermediate is left out and the pair
// gets the full candidate sets.
const Address kTokenA = addr("0x00000000000000000000000000000000000000aa");
const Address kTokenB = addr("0x00000000000000000000000000000000000000bb");

// Talks plain HTTP to the node, so no CA has to be set up, and uses the deployment of chain 8453.
// Answers are scripted per method, per called address or per exact calldata.
class ScriptedNode : public ::testing::Test {
 protected:
  ScriptedNode() : node(fakes::Scheme::http), rpc(node.url()), dep(*deployment(8453)) {}
  // Must stay declared before rpc: members are built in declaration order, and rpc takes its url
  // from the node.
  fakes::FakeRpcNode node;
  rpc::Rpc rpc;
  Deployment dep;
};

TEST(UniswapRoutes, DeploymentTableAndUnknownChain) {
  for (std::uint64_t id : {1u, 137u, 8453u, 42161u, 43114u}) EXPECT_TRUE(deployment(id)) << id;
  // A chain that isn't in the table gives an empty result, not an exception, so callers have to
  // test it before dereferencing.
  EXPECT_FALSE(deployment(10));
  EXPECT_EQ(deployment(8453)->wrapped_native.hex(), "0x4200000000000000000000000000000000000006");
  EXPECT_EQ(deployment(1)->usdc.hex(), "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48");
}

// For two ordinary tokens v3 has four direct routes, one per fee, and four through each of two
// intermediates: 4 + 4 + 4 = 12. v2 has no fee choice, so it has 1 + 1 + 1 = 3. An intermediate
// that is itself an endpoint drops its group, which takes v3 from 12 to 8 and then to 4.
TEST(UniswapRoutes, CandidateSetsSkipAnIntermediateThatIsAnEndpoint) {
  const auto d = *deployment(1);
  struct Case {
    Address a, b;
    std::size_t v3, v2, v4;
  } cases[] = {
      {kTokenA, kTokenB, 12, 3, 12},
      {d.wrapped_native, kTokenB, 8, 2, 12},  // v4's native intermediate is not the wrapped token
      {d.wrapped_native, d.usdc, 4, 1, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(candidate_routes(d, c.a, c.b).size(), c.v3);
    EXPECT_EQ(candidate_routes_v2(d, c.a, c.b).size(), c.v2);
    EXPECT_EQ(candidate_routes_v4(d, c.a, c.b).size(), c.v4);
  }
  // The order of the list matters, since other tests pick routes by index: 0 to 3 are direct, 4 to
  // 7 go through the wrapped native token, and USDC routes start at 8.
  const auto v3 = candidate_routes(d, kTokenA, kTokenB);
  EXPECT_EQ(v3[0].fees, (std::vector<std::uint32_t>{100}));
  EXPECT_EQ(v3[3].fees, (std::vector<std::uint32_t>{10000}));
  EXPECT_EQ(v3[4].path, (std::vector<Address>{kTokenA, d.wrapped_native, kTokenB}));
  EXPECT_EQ(v3[6].fees, (std::vector<std::uint32_t>{3000, 500}));
  EXPECT_EQ(v3[8].path[1], d.usdc);
  const auto v4 = candidate_routes_v4(d, kTokenA, kTokenB);
  // v4 passes through the native coin itself, written as the zero address. That is why the wrapped
  // token as an endpoint removes nothing from the v4 set.
  EXPECT_TRUE(v4[4].path[1].is_zero());
  EXPECT_EQ(v4[4].version, Version::V4);
}

TEST(UniswapRoutes, PackedPathAndV4Keys) {
  const Route r{{kTokenA, kTokenB, Address{}}, {500, 10000}, Version::V4};
  const auto packed = r.encode();
  // The path starts with a 20-byte address, and each hop adds a 3-byte fee and a 20-byte address.
  // Two hops make 20 + 46 = 66 bytes, with the fees at offsets 20 and 43: 500 is 0001f4 and 10000
  // is 002710.
  ASSERT_EQ(packed.size(), 20u + 23u * 2);
  EXPECT_EQ(platform::crypto::hex_encode(packed.substr(20, 3)), "0001f4");
  EXPECT_EQ(platform::crypto::hex_encode(packed.substr(43, 3)), "002710");
  // v4 takes a list of keys in place of packed bytes, one per hop. Each names the token the hop
  // leads to, so the input token isn't in it. The tick spacing follows from the fee: 500 gives 10
  // and 10000 gives 200.
  const auto keys = r.v4_path();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].currency, kTokenB);
  EXPECT_EQ(keys[0].tick_spacing, 10);
  EXPECT_EQ(keys[1].tick_spacing, 200);
  EXPECT_EQ(tick_spacing(100), 1);
  EXPECT_EQ(tick_spacing(3000), 60);
}

TEST(UniswapRoutes, QuoteCallPerVersion) {
  const auto d = *deployment(1);
  const Route v3{{kTokenA, kTokenB}, {500}, Version::V3};
  // The pair is the RPC method and its params, with the call object at index 0 and the block tag
  // at index 1.
  auto [method, params] = quote_call(d, v3, 1000);
  EXPECT_EQ(method, "eth_call");
  EXPECT_EQ(params[0]["to"], d.quoter_v3.hex());
  EXPECT_EQ(params[1], "latest");
  EXPECT_TRUE(params[0]["data"].get<std::string>().starts_with("0xcdca1753"));

  const Route v2{{kTokenA, kTokenB}, {3000}, Version::V2};
  const auto v2call = quote_call(d, v2, 1000).second;
  // v2 is quoted by the router itself, unlike v3 and v4, which have separate quoter contracts.
  EXPECT_EQ(v2call[0]["to"], d.router_v2.hex());
  const auto v2data = rpc::parse_bytes(v2call[0]["data"]);
  EXPECT_EQ(platform::crypto::hex_encode(v2data.substr(0, 4)), "d06ca61f");
  // The first four bytes are the function selector and have to be cut off before the arguments can
  // be decoded.
  const auto v2args = abi::decode("(uint256,address[])", std::string_view(v2data).substr(4));
  EXPECT_EQ(v2args[0].as_uint(), 1000);
  EXPECT_EQ(v2args[1].as_list().size(), 2u);

  // An amount beyond uint128 is asked as the largest uint128.
  const Route v4{{Address{}, kTokenB}, {3000}, Version::V4};
  const auto v4call = quote_call(d, v4, max_uint(256)).second;
  EXPECT_EQ(v4call[0]["to"], d.quoter_v4.hex());
  const auto v4data = rpc::parse_bytes(v4call[0]["data"]);
  EXPECT_EQ(platform::crypto::hex_encode(v4data.substr(0, 4)), "ca253dc9");
  const auto v4args =
      abi::decode("((address,(address,uint24,int24,address,bytes)[],uint128))", std::string_view(v4data).substr(4));
  // Holds the input currency, the path keys and the amount. The zero address stands for native
  // input, and the third field of the first key is the tick spacing, 60 for a fee of 3000.
  const auto& tuple = v4args[0].as_list();
  EXPECT_TRUE(tuple[0].as_address().is_zero());
  EXPECT_EQ(tuple[1].as_list()[0].as_list()[2].as_int(), 60);
  EXPECT_EQ(tuple[2].as_uint(), max_uint(128));
}

TEST(UniswapRoutes, DecodeQuoteTreatsZeroAndShortRepliesAsNoQuote) {
  const std::string five = to_word(uint256_t(5));
  // Only the first word is the amount for v3, so the zero word after it is ignored. One byte less
  // than a full word is no quote.
  EXPECT_EQ(decode_quote(Version::V3, five + std::string(32, '\0')), uint256_t(5));
  EXPECT_EQ(decode_quote(Version::V4, five), uint256_t(5));
  EXPECT_FALSE(decode_quote(Version::V3, five.substr(0, 31)));
  EXPECT_FALSE(decode_quote(Version::V3, to_word(uint256_t(0))));
  // v2 replies with the amounts along the path, and the output is the last one: {100, 7} gives 7.
  // An empty list, a last amount of zero and bytes that don't decode all give no quote instead of
  // throwing.
  const auto amounts = abi::encode({abi::Type::parse("uint256[]")}, {abi::Value::list({100, 7})});
  EXPECT_EQ(decode_quote(Version::V2, amounts), uint256_t(7));
  EXPECT_FALSE(decode_quote(Version::V2, abi::encode({abi::Type::parse("uint256[]")}, {abi::Value::list({})})));
  EXPECT_FALSE(decode_quote(Version::V2, abi::encode({abi::Type::parse("uint256[]")}, {abi::Value::list({100, 0})})));
  EXPECT_FALSE(decode_quote(Version::V2, "junk"));
}

// Separates a route that has no quote from a node that won't answer. A revert, known by its
// message in any letter case or by the data that comes with it, empties just that route's quote.
// If the node refuses both calls of a batch, the batch fails with the node's message, but a
// refusal in a batch of one counts as no quote.
TEST_F(ScriptedNode, BatchFailureForms) {
  const Route r1{{kTokenA, kTokenB}, {500}, Version::V3};
  const Route r2{{kTokenA, kTokenB}, {3000}, Version::V3};
  std::vector<std::pair<Route, uint256_t>> two{{r1, 10}, {r2, 10}};
  std::vector<std::pair<Route, uint256_t>> one{{r1, 10}};

  struct Case {
    const char* name;
    fakes::RpcAnswer answer;
    bool single;
    std::optional<std::string> error;  // the batch fails with this
  } cases[] = {
      {"revert message", fakes::RpcAnswer::fail("Execution REVERTED"), false, std::nullopt},
      {"revert data", fakes::RpcAnswer::fail("boom", "0x08c379a0"), false, std::nullopt},
      {"node refuses", fakes::RpcAnswer::fail("method not allowed"), false, "method not allowed"},
      {"node refuses one call", fakes::RpcAnswer::fail("method not allowed"), true, std::nullopt},
      {"missing replies", fakes::RpcAnswer::missing(), false, "missing reply"},
      {"not hex", fakes::RpcAnswer::ok("0xzz"), false, std::nullopt},
      {"not a string", fakes::RpcAnswer::ok(42), false, std::nullopt},
      {"zero", fakes::RpcAnswer::ok(word_hex(0)), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the answer of the previous case, so each case starts from its own script on the
    // same node.
    node.on("eth_call", c.answer);
    auto pairs = c.single ? one : two;
    if (c.error) {
      try {
        block_on(quote_batch(rpc, dep, pairs));
        ADD_FAILURE() << "no failure";
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), *c.error);
      }
    } else {
      const auto quotes = block_on(quote_batch(rpc, dep, pairs));
      // There is one result per pair, empties included, because callers match quotes to routes by
      // position.
      ASSERT_EQ(quotes.size(), pairs.size());
      for (const auto& q : quotes) EXPECT_FALSE(q);
    }
  }
  // Nothing to quote sends nothing.
  const auto before = node.http_requests();
  EXPECT_TRUE(block_on(quote_batch(rpc, dep, {})).empty());
  EXPECT_EQ(node.http_requests(), before);
}

TEST_F(ScriptedNode, WholeExchangeFailuresPassUp) {
  const Route r{{kTokenA, kTokenB}, {500}, Version::V3};
  node.http_status(502);
  // An HTTP error concerns the whole exchange, so it is thrown and not turned into two empty
  // quotes.
  EXPECT_THAT([&] { block_on(quote_routes(rpc, dep, {r, r}, 1)); },
              ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("RPC HTTP 502")));
  // Clears the 502, so that the raw body set next is what the client gets to read.
  node.http_status(0);
  // A lone error object where an array of replies is due. Even a single route is sent as a batch,
  // so this is rejected for its form.
  node.raw_reply(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})");
  EXPECT_THAT([&] { block_on(quote_routes(rpc, dep, {r}, 1)); },
              ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("non-batch reply")));
}

TEST_F(ScriptedNode, BestRouteTakesTheLargestAndLaterWinsTies) {
  // Every quoter answers 100, except one v3 two-hop route that answers more.
  node.on("eth_call", dep.quoter_v3.hex(), fakes::RpcAnswer::ok(word_hex(100)));
  // The router's reply has to be an encoded list of amounts. Its last entry is 100, the same
  // output the other two versions give.
  node.on("eth_call", dep.router_v2.hex(),
          fakes::RpcAnswer::ok("0x" + platform::crypto::hex_encode(abi::encode(
                                          {abi::Type::parse("uint256[]")}, {abi::Value::list({1, 100})}))));
  node.on("eth_call", dep.quoter_v4.hex(), fakes::RpcAnswer::ok(word_hex(100)));
  auto best = block_on(best_route(rpc, dep, kTokenA, kTokenB, 1000));
  EXPECT_EQ(best.amount_out, 100);
  // With every route at 100, the last v4 candidate wins: versions are compared with v4 last, and
  // an equal amount replaces the earlier choice.
  EXPECT_EQ(best.route, candidate_routes_v4(dep, kTokenA, kTokenB).back());
  // All three versions in one exchange each, at once.
  EXPECT_EQ(node.http_requests(), 3u);
  // Replies matched by id, whatever order the node lists them in.
  node.reverse_batches(true);
  EXPECT_EQ(block_on(best_route(rpc, dep, kTokenA, kTokenB, 1000)).route, best.route);
  node.reverse_batches(false);

  // Index 5 lies in the group that goes through the wrapped native token, so this is a two-hop
  // route.
  const Route two_hop = candidate_routes(dep, kTokenA, kTokenB)[5];
  const auto [method, params] = quote_call(dep, two_hop, 1000);
  // An answer scripted for exact calldata takes precedence over the one for the address alone.
  // Only this route returns 101, and it beats the later v4 routes because 101 is larger, not
  // because of its place.
  node.on("eth_call", dep.quoter_v3.hex(), params[0]["data"].get<std::string>(), fakes::RpcAnswer::ok(word_hex(101)));
  best = block_on(best_route(rpc, dep, kTokenA, kTokenB, 1000));
  EXPECT_EQ(best.route, two_hop);
  EXPECT_EQ(best.amount_out, 101);
}

TEST_F(ScriptedNode, BestRouteFailures) {
  // Native in, wrapped native out: refused before anything is sent.
  EXPECT_THAT([&] { block_on(best_route(rpc, dep, std::nullopt, dep.wrapped_native, 1)); },
              ::testing::ThrowsMessage<std::runtime_error>(
                  ::testing::StrEq("Wrapping and unwrapping isn't a swap — use your wallet for that.")));
  // The count shows that the refusal came from comparing the endpoints, before any quoter was
  // asked.
  EXPECT_EQ(node.http_requests(), 0u);

  // Quoters answering zero give no route, never a zero-output one.
  node.on("eth_call", fakes::RpcAnswer::ok(word_hex(0)));
  // A zero is an answer without a quote, not an error. The batches therefore succeed with nothing
  // in them, and the message is about liquidity and not about the node.
  EXPECT_THAT([&] { block_on(best_route(rpc, dep, kTokenA, kTokenB, 1)); },
              ::testing::ThrowsMessage<std::runtime_error>(
                  ::testing::StrEq("No Uniswap liquidity for this pair on this network.")));

  // A node refusing every call: its message, since no version produced results.
  node.on("eth_call", fakes::RpcAnswer::fail("rate limited"));
  // Each version asks for more than one route here, so a refusal of all calls fails its batch, and
  // with no results left the error reaches the caller.
  EXPECT_THAT([&] { block_on(best_route(rpc, dep, kTokenA, kTokenB, 1)); },
              ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq("rate limited")));

  // One version's batch failing is dropped when another has results.
  node.on("eth_call", dep.quoter_v4.hex(), fakes::RpcAnswer::ok(word_hex(9)));
  // The v3 and v2 batches still fail with the refusal. Their errors are discarded because v4 has
  // quotes, so one failing version can't block a swap another can fill.
  const auto best = block_on(best_route(rpc, dep, kTokenA, kTokenB, 1));
  EXPECT_EQ(best.route.version, Version::V4);
  EXPECT_EQ(best.amount_out, 9);
}

// Each outcome holds a version's routes and either their quotes or an error text. One outcome with
// a quote is enough to hide the errors of the others.
TEST(UniswapRoutes, ChooseBestOverOutcomes) {
  const Route a{{kTokenA, kTokenB}, {500}, Version::V3};
  const Route b{{kTokenA, kTokenB}, {3000}, Version::V2};
  std::vector<VersionQuotes> outcomes(3);
  outcomes[0] = {{a}, Quotes{uint256_t(5)}, ""};
  outcomes[1] = {{b}, std::nullopt, "first error"};
  outcomes[2] = {{b}, std::nullopt, "second error"};
  EXPECT_EQ(choose_best(outcomes).route, a);
  outcomes[0] = {{a}, std::nullopt, "first error"};
  // With no quotes anywhere, the message of the earliest failed outcome is thrown, not that of the
  // last.
  EXPECT_THAT([&] { choose_best(outcomes); }, ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq("first error")));
}

// Impact is how far the real rate falls short of the rate of a small probe: 900/1000 against 10/10
// gives 1 - 0.9 = 0.1. A rate better than the probe's is held at 0. A zero input or an empty probe
// also gives 0, as there would be nothing to divide by.
TEST(UniswapRoutes, PriceImpactAndSlippageMinimum) {
  struct Impact {
    uint256_t in, out, probe_in, probe_out;
    double expected;
  } impacts[] = {
      {1000, 900, 10, 10, 0.1},
      {1000, 1100, 10, 10, 0.0},  // better than the probe: never negative
      {1000, 900, 10, 0, 0.0},    // the probe found nothing
      {0, 900, 10, 10, 0.0},
      {1000, 900, 0, 10, 0.0},
  };
  for (const auto& c : impacts) EXPECT_NEAR(price_impact(c.in, c.out, c.probe_in, c.probe_out), c.expected, 1e-12);
  // Takes off 50 of 10000 parts: 1000 * 9950 / 10000 = 995. For 999 and one part the result is
  // 998.9, cut to 998.
  EXPECT_EQ(apply_bps_down(1000, 50), 995);
  EXPECT_EQ(apply_bps_down(999, 1), 998);  // rounds down
  EXPECT_EQ(apply_bps_down(12345, 10000), 0);
  // More than 10000 parts is treated as all of it. Subtracting 20000 from 10000 would go below
  // zero, which an unsigned amount cannot hold.
  EXPECT_EQ(apply_bps_down(12345, 20000), 0);
  EXPECT_EQ(apply_bps_down(12345, 0), 12345);
}

TEST(UniswapChains, RouteCalldataAndPermitOnEveryChain) {
  // Each chain's own quoters are asked, and what comes back turns into that
  // chain's router calldata and Permit2 data.
  for (std::uint64_t id : {1u, 42161u, 8453u, 137u, 43114u}) {
    SCOPED_TRACE(id);
    // A new node per chain, so the calls collected below belong to this chain alone.
    fakes::FakeRpcNode node(fakes::Scheme::http);
    rpc::Rpc rpc(node.url());
    const auto d = *deployment(id);
    // Any address without its own script reverts, which leaves v2 and v4 without quotes but
    // doesn't fail their batches. The v3 quoter scripted next is then the only one that can win.
    node.on("eth_call", fakes::RpcAnswer::fail("execution reverted"));
    node.on("eth_call", d.quoter_v3.hex(), fakes::RpcAnswer::ok(word_hex(500)));
    const auto best = block_on(best_route(rpc, d, d.usdc, std::nullopt, 1'000'000));
    EXPECT_EQ(best.route.version, Version::V3);
    // An empty output token means the native coin. A v3 route can only end in the wrapped token,
    // so the unwrap has to come as a separate step in the router call.
    EXPECT_EQ(best.route.path.back(), d.wrapped_native);
    std::set<std::string> asked;
    for (const auto& call : node.calls_of("eth_call")) asked.insert(call.to);
    // Comparing the whole set shows that all three contracts of this chain were asked and no other
    // address was.
    EXPECT_EQ(asked, (std::set<std::string>{d.quoter_v3.hex(), d.router_v2.hex(), d.quoter_v4.hex()}));

    const auto permit = permit_single(d.universal_router, d.usdc, 1'000'000, 0, 1'700'003'600, 1'700'001'800);
    const auto typed = permit_typed_data(id, permit);
    EXPECT_EQ(typed["domain"]["chainId"], id);
    EXPECT_EQ(typed["message"]["spender"], d.universal_router.hex());
    BuildExecuteParams p;
    p.deployment = d;
    p.route = best.route;
    p.amount_in = 1'000'000;
    // The quote is 500, and 50 parts off give 500 * 9950 / 10000 = 497.5, rounded down to 497.
    p.min_out = apply_bps_down(best.amount_out, 50);
    p.permit = std::make_pair(permit, std::string(65, '\x01'));
    p.deadline = 1'700'000'600;
    p.token_in = d.usdc;
    const auto e = build_execute(p);
    EXPECT_EQ(hex(e.calldata.substr(0, 4)), "3593564c");
    // The input is a token drawn through the permit, so no native coin goes along with the call.
    EXPECT_EQ(e.value, 0);
    // Permit, swap to the router, unwrap to the wallet.
    const auto commands = abi::decode("(bytes,bytes[],uint256)", std::string_view(e.calldata).substr(4))[0].as_bytes();
    // One byte per command, run in this order. The permit has to come before the swap that spends
    // the token, and the unwrap can only act on the wrapped tokens the swap has left with the
    // router.
    EXPECT_EQ(hex(commands), "0a000c");
  }
}

}  // namespace
}  // namespace zavro::web3::uniswap
