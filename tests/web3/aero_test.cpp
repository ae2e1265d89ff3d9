// Aero routes against the scripted node playing its factories and quoter:
// the tick spacings asked once per chain, the pools found per pair, the
// candidate routes and their caps, the ranking, the failure forms of each
// stage, and the router's execute calldata taken apart word by word.

#include "web3/aero.hpp"

#include <atomic>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dex_support.hpp"
#include "fakes/fake_amm.hpp"
#include "fakes/fake_rpc.hpp"
#include "platform/block_on.hpp"
#include "web3/evm_abi.hpp"

namespace zavro::web3::aero {
namespace {

using fakes::FakeAmm;
using fakes::RpcAnswer;
using nlohmann::json;
using platform::runtime::block_on;
using test::hex;
using test::word;
using test::word_hex;
using Family = FakeAmm::Family;

const Address kA = Address::parse("0x00000000000000000000000000000000000000aa");
const Address kB = Address::parse("0x00000000000000000000000000000000000000bb");
const Address kWallet = Address::parse("0x000000000000000000000000000000000000beef");
const Address kFeeTo = Address::parse("0x00000000000000000000000000000000000fee00");

// The spacing cache lives for the process: every test asks for a chain of
// its own.
std::uint64_t fresh_chain() {
  // Atomic, so no two calls in one process get the same id. A reused id could find spacings cached
  // by an earlier test and throw off the request counts.
  static std::atomic<std::uint64_t> next{900000};
  return next++;
}

// Builds the reply as an ABI-encoded int24[] in hex. An empty list still gives a well-formed array
// of length zero, which is a different failure from a reply that can't be decoded.
std::string spacings_reply(std::initializer_list<int> spacings) {
  abi::Value::List list(spacings.begin(), spacings.end());
  return "0x" + hex(abi::encode({abi::Type::parse("int24[]")}, {abi::Value(std::move(list))}));
}

std::string data_of(const rpc::RpcCall& call) { return call.second[0]["data"].get<std::string>(); }

// Joins a plain HTTP node, an RPC client pointed at it, the contracts of chain 8453 and a scripted
// AMM. Members are built in declaration order, so node must stay ahead of rpc and amm, which both
// take it in their initializers. Nothing is answered for the factories until a test calls serve or
// sets replies itself.
class AeroNode : public ::testing::Test {
 protected:
  AeroNode() : node(fakes::Scheme::http), rpc(node.url()), c(*aero(8453)), amm(node) {}
  void serve(std::vector<std::int32_t> spacings) {
    amm.serve_aero(c.cl_factory, STABLE_FACTORY(), VOLATILE_FACTORY(), QUOTER(), std::move(spacings));
  }
  fakes::FakeRpcNode node;
  rpc::Rpc rpc;
  Contracts c;
  FakeAmm amm;
};

TEST(AeroContracts, ChainTableAndFixedAddresses) {
  EXPECT_EQ(aero(8453)->cl_factory.hex(), "0x9cb220581b91b0c83223012fe69688b92ad07a76");
  EXPECT_EQ(aero(1)->wrapped_native.hex(), "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2");
  EXPECT_EQ(aero(42161)->usdc.hex(), "0xaf88d065e77c8cc2239327c5edb3a432268e5831");
  // Ids outside the table give an empty result, so callers have to test it before dereferencing.
  for (std::uint64_t id : {137u, 43114u, 10u}) EXPECT_FALSE(aero(id)) << id;
  EXPECT_EQ(METAROUTER().hex(), "0x0fef9e88a7b76bcdbf451780c6774fe32965ee98");
  EXPECT_EQ((PoolKind{PoolKind::Cl{100}}.label()), "CL100");
  EXPECT_EQ((PoolKind{PoolKind::Stable{}}.label()), "stable");
  EXPECT_EQ((PoolKind{PoolKind::Volatile{}}.label()), "volatile");
}

// The last two add_pool arguments act as a rate: 2 over 1 turns 1000 into 2000. Through the
// wrapped coin, 1000 becomes 3000 on the first leg and stays 3000 on the second, so the two-hop
// route beats both direct pools.
TEST_F(AeroNode, RanksWhatTheQuoterAnswersAndAsksSpacingsOnce) {
  serve({1, 100});
  const auto w = c.wrapped_native, u = c.usdc;
  const auto cl100 = amm.add_pool(kA, kB, Family::Cl, 100, 2, 1);
  amm.add_pool(kA, kB, Family::Stable, 0, 0, 1);  // quotes zero: no route
  const auto vol = amm.add_pool(kA, kB, Family::Volatile, 0, 2, 1);
  const auto aw = amm.add_pool(kA, w, Family::Cl, 1, 3, 1);
  const auto wb = amm.add_pool(w, kB, Family::Cl, 100, 1, 1);
  // The stable first leg and the CL second leg belong to different families, so this hub yields no
  // route although both of its legs have a pool.
  amm.add_pool(kA, u, Family::Stable, 0, 1, 1);  // never paired with the CL leg below
  amm.add_pool(u, kB, Family::Cl, 1, 1, 1);

  const auto chain = fresh_chain();
  const auto ranked = block_on(ranked_routes(rpc, c, chain, kA, kB, 1000));
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].first, (Route{{kA, w, kB}, {aw, wb}, {PoolKind{PoolKind::Cl{1}}, PoolKind{PoolKind::Cl{100}}}}));
  EXPECT_EQ(ranked[0].second, 3000);
  // Equal outputs keep candidate order: the CL pool is asked before the
  // volatile one.
  EXPECT_EQ(ranked[1].first.pools, std::vector<Address>{cl100});
  EXPECT_EQ(ranked[2].first.pools, std::vector<Address>{vol});
  EXPECT_EQ(ranked[1].second, 2000);
  EXPECT_EQ(ranked[2].second, 2000);

  // Spacings, discovery (5 pairs × 4 lookups) and quotes: one exchange each.
  EXPECT_EQ(node.http_requests(), 3u);
  const auto calls = node.calls_of("eth_call");
  EXPECT_EQ(calls.front().data, "0x9cbbbe86");
  // Counts the calls made to find pools, for CL and for the legacy factories. The pairs are A-B
  // plus two legs for each of the two hubs; each is looked up for spacings 1 and 100, stable and
  // volatile, giving 5 × 4 = 20.
  const std::size_t lookups = std::count_if(calls.begin(), calls.end(), [](const fakes::RpcCall& x) {
    return x.data.starts_with("0x28af8d0b") || x.data.starts_with("0x531aa03e");
  });
  EXPECT_EQ(lookups, 20u);
  EXPECT_TRUE(calls.back().data.starts_with("0x76278b93"));

  block_on(ranked_routes(rpc, c, chain, kA, kB, 1000));
  // The same chain id is used again, so only discovery and quotes are sent: 3 + 2 = 5.
  EXPECT_EQ(node.http_requests(), 5u);  // no second tickSpacings
}

// Four CL pools on each leg could combine in 16 ways, but only 12 are kept. The stable and
// volatile legs may pair with each other and add one more, hence 13; the cap on CL combinations
// doesn't crowd them out. No direct A-B pool exists, so every candidate has two hops.
TEST_F(AeroNode, TwoHopCombinationsAreCappedAndNeverMixFamilies) {
  serve({1, 5, 10, 20});
  const auto w = c.wrapped_native;
  for (int s : {1, 5, 10, 20}) {
    amm.add_pool(kA, w, Family::Cl, s, 1, 1);
    amm.add_pool(w, kB, Family::Cl, s, 1, 1);
  }
  amm.add_pool(kA, w, Family::Stable, 0, 1, 1);
  amm.add_pool(w, kB, Family::Volatile, 0, 1, 1);
  const auto routes = block_on(candidate_routes(rpc, c, fresh_chain(), kA, kB));
  ASSERT_EQ(routes.size(), 13u);
  // First leg major: the first three first-leg pools with all four second.
  EXPECT_EQ(routes[0].kinds, (std::vector<PoolKind>{{PoolKind::Cl{1}}, {PoolKind::Cl{1}}}));
  // With four second legs, the index is 4 × first + second: 3 is first leg 0 with second leg 3,
  // and 11 is first leg 2 with second leg 3.
  EXPECT_EQ(routes[3].kinds, (std::vector<PoolKind>{{PoolKind::Cl{1}}, {PoolKind::Cl{20}}}));
  EXPECT_EQ(routes[11].kinds, (std::vector<PoolKind>{{PoolKind::Cl{10}}, {PoolKind::Cl{20}}}));
  EXPECT_EQ(routes[12].kinds, (std::vector<PoolKind>{{PoolKind::Stable{}}, {PoolKind::Volatile{}}}));
  EXPECT_EQ(routes[12].tokens, (std::vector<Address>{kA, w, kB}));
}

// Each pair costs seven lookups: five spacings plus stable and volatile. With two outside tokens
// there are five pairs, so 35 calls. When one end is a hub, only the other hub can sit between,
// leaving three pairs; when both ends are hubs, only the direct pair remains.
TEST_F(AeroNode, HubsThatAreEndpointsAreNotIntermediates) {
  serve({1, 50, 100, 200, 2000});
  struct Case {
    Address in, out;
    std::size_t lookups;
  } cases[] = {
      {kA, kB, 5 * 7},
      {c.wrapped_native, kB, 3 * 7},
      {c.wrapped_native, c.usdc, 1 * 7},
      {c.usdc, c.wrapped_native, 1 * 7},
  };
  // Shared by all cases on purpose, so the spacings are asked in the first one alone, which
  // therefore sends 36 calls.
  const auto chain = fresh_chain();
  for (const auto& t : cases) {
    const auto before = node.calls_of("eth_call").size();
    const auto requests = node.http_requests();
    EXPECT_TRUE(block_on(candidate_routes(rpc, c, chain, t.in, t.out)).empty());
    const auto sent = node.calls_of("eth_call").size() - before;
    // The first search also asked the spacings.
    EXPECT_EQ(sent, t.lookups + (requests == 0 ? 1 : 0));
  }
}

TEST_F(AeroNode, SpacingFailuresAreNotKeptAndTheNextCallAsksAgain) {
  struct Case {
    RpcAnswer answer;
    std::string message;  // prefix
  } cases[] = {
      {RpcAnswer::ok(42), "expected hex bytes"},
      {RpcAnswer::ok("0xzz"), "bad hex bytes: "},
      {RpcAnswer::ok(word_hex(0x20)), "bad tickSpacings reply: "},
      {RpcAnswer::ok(spacings_reply({})), "Aero reports no CL tick spacings"},
      {RpcAnswer::fail("header not found"), "header not found"},
  };
  for (const auto& t : cases) {
    // A new node and a new chain id for every case keep both the request count and the cache free
    // of the previous case.
    fakes::FakeRpcNode n(fakes::Scheme::http);
    rpc::Rpc r(n.url());
    n.on("eth_call", c.cl_factory.hex(), "0x9cbbbe86", t.answer);
    const auto chain = fresh_chain();
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        block_on(tick_spacings(r, chain, c.cl_factory));
        ADD_FAILURE() << t.message;
      } catch (const std::exception& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(t.message)) << e.what();
      }
    }
    // Two failed attempts mean two requests. Had the failure been cached, the second attempt would
    // have sent nothing and the good reply set below would never be seen.
    EXPECT_EQ(n.http_requests(), 2u) << t.message;
    // The negative spacing checks that int24 values are decoded with their sign. The first call
    // below fetches and the second is served from the cache, so the total stops at 3.
    n.on("eth_call", c.cl_factory.hex(), "0x9cbbbe86", RpcAnswer::ok(spacings_reply({-5, 200})));
    EXPECT_EQ(block_on(tick_spacings(r, chain, c.cl_factory)), (std::vector<std::int32_t>{-5, 200}));
    EXPECT_EQ(block_on(tick_spacings(r, chain, c.cl_factory)), (std::vector<std::int32_t>{-5, 200}));
    EXPECT_EQ(n.http_requests(), 3u);
  }
}

TEST_F(AeroNode, DiscoveryThatOnlyFailsIsAnErrorAndEmptyLookupsAreNoPools) {
  node.on("eth_call", c.cl_factory.hex(), "0x9cbbbe86", RpcAnswer::ok(spacings_reply({100})));
  // The answer tied to the factory address and selector takes precedence over this method-wide
  // one. Spacings therefore succeed and the error can only come from the pool lookups.
  node.on("eth_call", RpcAnswer::fail("header not found"));
  const auto chain = fresh_chain();
  try {
    block_on(ranked_routes(rpc, c, chain, kA, kB, 1000));
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "RPC error while finding Aero pools: header not found");
  }
  // Lookups that answer, none with a pool (zero address, short, not hex):
  // an empty ranking and no quote request.
  fakes::FakeRpcNode n(fakes::Scheme::http);
  rpc::Rpc r(n.url());
  n.on("eth_call", c.cl_factory.hex(), "0x9cbbbe86", RpcAnswer::ok(spacings_reply({100})));
  n.on("eth_call", RpcAnswer::ok(word_hex(0)));
  n.on("eth_call", STABLE_FACTORY().hex(), RpcAnswer::ok("0x1234"));
  // A lookup that reverts beside others that answered doesn't fail the search; compare the first
  // half, where every lookup failed.
  n.on("eth_call", VOLATILE_FACTORY().hex(), RpcAnswer::fail("execution reverted"));
  EXPECT_TRUE(block_on(ranked_routes(r, c, fresh_chain(), kA, kB, 1000)).empty());
  // One request for the spacings and one for the lookups.
  EXPECT_EQ(n.http_requests(), 2u);

  n.http_status(502);
  // The chain is new, so the spacings request itself meets the HTTP error. It must surface as an
  // exception and not as an empty ranking.
  EXPECT_THROW(block_on(ranked_routes(r, c, fresh_chain(), kA, kB, 1000)), std::exception);
}

TEST_F(AeroNode, QuoteRepliesOfTheWrongShapeGiveNoAmount) {
  const Route route{{kA, kB}, {Address::parse("0x00000000000000000000000000000000000000c1")}, {{PoolKind::Cl{1}}}};
  const RpcAnswer answers[] = {
      RpcAnswer::ok(word_hex(5) + std::string(64, '0')),  // longer: the first word counts
      RpcAnswer::ok("0x" + std::string(62, '0')),         // 31 bytes
      RpcAnswer::ok(5),
      RpcAnswer::fail("execution reverted"),
      RpcAnswer::ok(word_hex(0)),
      RpcAnswer::ok("0xzz"),
  };
  std::vector<uint256_t> amounts;
  for (std::size_t i = 0; i < std::size(answers); ++i) {
    amounts.emplace_back(i + 1);
    // Each amount differs, from 1 to 6, so each quote has its own calldata and can be given its
    // own answer.
    node.on("eth_call", QUOTER().hex(), data_of(quote_call(route, i + 1)), answers[i]);
  }
  const auto quotes = block_on(quote_amounts(rpc, route, amounts));
  ASSERT_EQ(quotes.size(), amounts.size());
  EXPECT_EQ(quotes[0], uint256_t(5));
  // A quote of zero counts as no amount, just like a revert or a reply too short to hold a word.
  for (std::size_t i = 1; i < quotes.size(); ++i) EXPECT_FALSE(quotes[i]) << i;
  EXPECT_EQ(node.http_requests(), 1u);
  EXPECT_EQ(block_on(quote_route(rpc, route, 1)), uint256_t(5));
  EXPECT_TRUE(block_on(quote_jobs(rpc, {})).empty());
  // The single quote adds one request to the batch of six, and the empty job list adds none.
  EXPECT_EQ(node.http_requests(), 2u);
}

TEST(AeroExecute, CommandsAndInputsWordByWord) {
  const auto c = *aero(8453);
  const auto w = c.wrapped_native;
  const Address pool = Address::parse("0x00000000000000000000000000000000000000c1");
  const Route cl{{w, kB}, {pool}, {{PoolKind::Cl{100}}}};
  const Route legacy{{kA, w}, {pool}, {{PoolKind::Stable{}}}};
  // Addresses are expected left-padded to a full 32-byte word, as ABI encoding places them.
  const std::string router = hex(to_word(uint256_t(u256_from_be(METAROUTER().bytes()))));
  const std::string wallet = hex(to_word(u256_from_be(kWallet.bytes())));
  const std::string weth = hex(to_word(u256_from_be(w.bytes())));

  {  // Native in, ERC-20 out, no fee: wrap, then the swap pays the wallet.
    const auto e = build_execute({std::nullopt, c, cl, 1000, 900, 1700000000, kWallet, std::nullopt, kB});
    const auto x = test::decode_execute(e.calldata);
    EXPECT_EQ(hex(x.commands), "0b00");
    EXPECT_EQ(x.deadline, 1700000000u);
    // The native amount travels as the transaction value, and the wrap input below carries the
    // same 1000.
    EXPECT_EQ(e.value, 1000);
    EXPECT_EQ(hex(x.inputs[0]), hex(to_word(uint256_t(0)) + to_word(uint256_t(1000))));
    const auto& s = x.inputs[1];
    ASSERT_EQ(s.size(), 32u * 10);
    EXPECT_EQ(word(s, 0), hex(to_word(uint256_t(0x20))));
    // The pool list's offset is counted from this word. Seven head words of 32 bytes make 224, or
    // 0xe0, which lands on word 8, the list's length.
    EXPECT_EQ(word(s, 1), hex(to_word(uint256_t(0xe0))));
    EXPECT_EQ(word(s, 2), weth);                         // the route's first token
    EXPECT_EQ(word(s, 4), hex(to_word(uint256_t(1000))));
    EXPECT_EQ(word(s, 5), hex(to_word(uint256_t(0))));   // the router pays with the wrapped coin
    EXPECT_EQ(word(s, 6), hex(to_word(uint256_t(900))));
    EXPECT_EQ(word(s, 7), wallet);
    EXPECT_EQ(word(s, 8), hex(to_word(uint256_t(1))));
    EXPECT_EQ(word(s, 9), hex(to_word(u256_from_be(pool.bytes()))));
  }
  {  // ERC-20 in, native out, 25 bps fee: the router keeps the output, pays
     // the portion, unwraps the rest.
    const auto e = build_execute({FeePortion{kFeeTo, 25}, c, legacy, 1000, 1000000, 1, kWallet, kA, std::nullopt});
    const auto x = test::decode_execute(e.calldata);
    EXPECT_EQ(hex(x.commands), "08050e0c");
    EXPECT_EQ(e.value, 0);
    // Here the flag is 1, where the wrapped case above has 0, because the router holds no input
    // coin of its own to pay with.
    EXPECT_EQ(word(x.inputs[0], 5), hex(to_word(uint256_t(1))));
    EXPECT_EQ(word(x.inputs[0], 7), router);
    EXPECT_EQ(hex(x.inputs[1]), weth + hex(to_word(u256_from_be(kFeeTo.bytes()))) + hex(to_word(uint256_t(1))) +
                                    hex(to_word(uint256_t(2500))));
    // The minimum after the fee: 1000000 × (10000 − 25) / 10000 = 997500.
    EXPECT_EQ(hex(x.inputs[2]), weth + router + hex(to_word(uint256_t(997500))));
    EXPECT_EQ(hex(x.inputs[3]), wallet + hex(to_word(uint256_t(1))) + hex(to_word(uint256_t(1000000))));
  }
  {  // ERC-20 both ways, the whole output as fee: a sweep of minimum 0.
    // The input is the wrapped coin passed as an ERC-20, so the same route as in the first block
    // starts without a wrap command. With 10000 of 10000 taken as fee, the minimum of 900 shrinks
    // to 0.
    const auto e = build_execute({FeePortion{kFeeTo, 10000}, c, cl, 1000, 900, 1, kWallet, w, kB});
    const auto x = test::decode_execute(e.calldata);
    EXPECT_EQ(hex(x.commands), "000504");
    EXPECT_EQ(hex(x.inputs[2]), hex(to_word(u256_from_be(kB.bytes()))) + wallet + hex(to_word(uint256_t(0))));
  }
  {  // ERC-20 both ways, no fee: one swap straight to the wallet; a route
     // without kinds goes the legacy way.
    const auto e = build_execute({std::nullopt, c, Route{{kA, kB}, {pool}, {}}, 1000, 900, 1, kWallet, kA, kB});
    const auto x = test::decode_execute(e.calldata);
    EXPECT_EQ(hex(x.commands), "08");
    EXPECT_EQ(word(x.inputs[0], 7), wallet);
    EXPECT_EQ(word(x.inputs[0], 5), hex(to_word(uint256_t(1))));
  }
}

}  // namespace
}  // namespace zavro::web3::aero
