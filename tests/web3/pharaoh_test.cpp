// Pharaoh routes against the scripted node playing its factories, quoter
// and legacy router: the spacing probe kept once it finds one, pools per
// pair in both families, the ranking across the two quote forms, the
// failure forms of each stage, and the universal router's calldata.

#include "web3/pharaoh.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dex_support.hpp"
#include "fakes/fake_amm.hpp"
#include "fakes/fake_rpc.hpp"
#include "platform/block_on.hpp"
#include "web3/evm_abi.hpp"

namespace zavro::web3::pharaoh {
namespace {

using fakes::FakeAmm;
using fakes::RpcAnswer;
using platform::runtime::block_on;
using test::hex;
using test::word;
using test::word_hex;
using Family = FakeAmm::Family;

// Takes Pharaoh trades from the tick spacing probe through pool lookup and quoting to router
// calldata. Lookup uses the enabled spacings to search for CL pools and also asks for stable and
// volatile legacy pairs. A route stays within one family, because CL routes go to the quoter as a
// packed path and legacy routes to the legacy router as a list of hops, and the replies are
// decoded differently too. The tests script the node's answers, then check the results along with
// the calls and HTTP requests it logged. Quote decoding and calldata are tested without a node.
const Address kA = Address::parse("0x00000000000000000000000000000000000000aa");
const Address kB = Address::parse("0x00000000000000000000000000000000000000bb");
const Address kFeeTo = Address::parse("0x00000000000000000000000000000000000fee00");
const Address kPool = Address::parse("0x00000000000000000000000000000000000000c1");

// A word as 64 bare hex digits; the address form below aligns its 20 bytes to the right.
std::string w(const uint256_t& v) { return hex(to_word(v)); }
std::string w(const Address& a) { return hex(to_word(u256_from_be(a.bytes()))); }

// The complete calldata for one spacing, so the fake can answer that probe apart from the others.
std::string probe_data(std::int32_t spacing) {
  return "0x" + hex(abi::encode_call("tickSpacingInitialFee(int24)", {spacing}));
}

// Every test that goes through the process-wide spacing cache plays the
// same enabled spacings, whichever test fills it first.
const std::vector<std::int32_t> kEnabled{1, 100};

class PharaohNode : public ::testing::Test {
 protected:
  // Serves nothing yet: a test has to call serve() before its first lookup on this node.
  PharaohNode() : node(fakes::Scheme::http), rpc(node.url()), hubs(*contracts(43114)), amm(node) {}
  void serve() { amm.serve_pharaoh(CL_FACTORY(), PAIR_FACTORY(), CL_QUOTER(), LEGACY_ROUTER(), kEnabled); }
  fakes::FakeRpcNode node;
  rpc::Rpc rpc;
  // The wrapped native coin comes first and USDC second.
  std::pair<Address, Address> hubs;
  FakeAmm amm;
};

TEST(PharaohRoutes, ContractsLabelsAndPathForms) {
  EXPECT_EQ(contracts(43114)->first.hex(), "0xb31f66aa3c1e785363f0875a1b74e27b85fd66c7");
  EXPECT_EQ(contracts(43114)->second.hex(), "0xb97ef9ef8734c71904d8002f8b6bc66dd9c48a6e");
  for (std::uint64_t id : {1u, 8453u, 42161u}) EXPECT_FALSE(contracts(id)) << id;
  EXPECT_EQ(ROUTER().hex(), "0x5acc35397d2ce81ac54a4b1c6d9e1fb29f8ec6c6");

  // The three bytes between the addresses hold the tick spacing, so 100 reads 000064.
  const Route one{{kA, kB}, {{Hop::Cl{100}}}, {kPool}};
  EXPECT_EQ(hex(one.cl_path()), hex(kA.bytes()) + "000064" + hex(kB.bytes()));
  // A negative spacing is packed as 24-bit two's complement: -1 becomes ffffff, right after the
  // first address.
  const Route two{{kA, kPool, kB}, {{Hop::Cl{-1}}, {Hop::Cl{2000}}}, {kPool, kPool}};
  EXPECT_EQ(two.cl_path().size(), 66u);
  EXPECT_EQ(hex(two.cl_path().substr(20, 3)), "ffffff");
  EXPECT_EQ(two.pool_labels(), (std::vector<std::string>{"CL-1", "CL2000"}));

  // Hop i joins tokens i and i + 1, and its flag tells stable from volatile.
  const Route legacy{{kA, kPool, kB}, {{Hop::Legacy{true}}, {Hop::Legacy{false}}}, {kPool, kPool}};
  EXPECT_EQ(legacy.legacy_routes(), (std::vector<LegacyRoute>{{kA, kPool, true}, {kPool, kB, false}}));
  EXPECT_EQ(legacy.pool_labels(), (std::vector<std::string>{"stable", "volatile"}));
}

TEST_F(PharaohNode, RanksBothQuoteFormsAndProbesSpacingsOnce) {
  serve();
  const auto [wavax, usdc] = hubs;
  // With 1000 in, this pool and the volatile one both give 2000, while the way through WAVAX gives
  // 1000 × 3 × 1 = 3000.
  const auto cl100 = amm.add_pool(kA, kB, Family::Cl, 100, 2, 1);
  amm.add_pool(kA, kB, Family::Stable, 0, 0, 1);  // quotes zero: no route
  const auto vol = amm.add_pool(kA, kB, Family::Volatile, 0, 2, 1);
  const auto aw = amm.add_pool(kA, wavax, Family::Stable, 0, 3, 1);
  const auto wb = amm.add_pool(wavax, kB, Family::Volatile, 0, 1, 1);
  amm.add_pool(kA, usdc, Family::Cl, 1, 1, 1);  // CL first leg, legacy second: no route
  amm.add_pool(usdc, kB, Family::Stable, 0, 1, 1);

  const auto ranked = block_on(ranked_routes(rpc, hubs, kA, kB, 1000));
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].first, (Route{{kA, wavax, kB}, {{Hop::Legacy{true}}, {Hop::Legacy{false}}}, {aw, wb}}));
  EXPECT_EQ(ranked[0].second, 3000);  // the last of getAmountsOut's amounts
  // The CL and volatile routes tie at 2000, and the CL one comes first.
  EXPECT_EQ(ranked[1].first.pools, std::vector<Address>{cl100});
  EXPECT_EQ(ranked[2].first.pools, std::vector<Address>{vol});
  EXPECT_EQ(ranked[1].second, 2000);
  EXPECT_EQ(ranked[2].second, 2000);

  // The log also holds the pool lookups and perhaps the spacing probes, so quotes are picked out
  // by target and selector.
  const auto quotes = node.calls_of("eth_call");
  const auto to_router = std::count_if(quotes.begin(), quotes.end(), [](const fakes::RpcCall& c) {
    return c.to == LEGACY_ROUTER().hex() && c.data.starts_with("0x9881fcb4");
  });
  const auto to_quoter = std::count_if(quotes.begin(), quotes.end(), [](const fakes::RpcCall& c) {
    return c.to == CL_QUOTER().hex() && c.data.starts_with("0xcdca1753");
  });
  EXPECT_EQ(to_router, 3);  // stable, volatile, the two-hop legacy route
  EXPECT_EQ(to_quoter, 1);

  // Only the second run has an exact count. Whether the first one also probed the spacings depends
  // on which test filled the cache.
  const auto before = node.calls().size();
  block_on(ranked_routes(rpc, hubs, kA, kB, 1000));
  const auto calls = node.calls();
  for (std::size_t i = before; i < calls.size(); ++i) EXPECT_FALSE(calls[i].data.starts_with("0xcf3a52a6"));
  // Discovery: 5 pairs × (2 spacings + 2 legacy), then quotes.
  EXPECT_EQ(calls.size() - before, 20u + 4u);
}

TEST(PharaohSpacings, OnlyANonZeroReplyEnablesAndAFailedProbeIsNotKept) {
  fakes::FakeRpcNode node(fakes::Scheme::http);
  rpc::Rpc rpc(node.url());
  // A cell of its own starts empty whatever other tests have run, and leaves the process-wide
  // cache alone.
  SpacingCell cell;
  // An empty reply enables nothing. The probe then throws and leaves the cell unset, so the second
  // attempt asks again.
  node.on("eth_call", CL_FACTORY().hex(), RpcAnswer::ok("0x"));
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      block_on(tick_spacings(rpc, cell));
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Pharaoh reports no enabled CL tick spacings");
    }
  }
  EXPECT_EQ(node.calls_of("eth_call").size(), 18u);  // nine per probe, both times

  // Only 5 and 2000 get a non-zero number. A zero word, a failed call, a JSON number and the
  // general empty reply each leave their spacing out. The one-byte 0x01 counts, so a reply needn't
  // fill a word.
  node.on("eth_call", CL_FACTORY().hex(), probe_data(1), RpcAnswer::ok(word_hex(0)));
  node.on("eth_call", CL_FACTORY().hex(), probe_data(5), RpcAnswer::ok("0x01"));
  node.on("eth_call", CL_FACTORY().hex(), probe_data(10), RpcAnswer::fail("execution reverted"));
  node.on("eth_call", CL_FACTORY().hex(), probe_data(200), RpcAnswer::ok(7));
  node.on("eth_call", CL_FACTORY().hex(), probe_data(2000), RpcAnswer::ok(word_hex(500)));
  EXPECT_EQ(block_on(tick_spacings(rpc, cell)), (std::vector<std::int32_t>{5, 2000}));
  // Answered from the cell, so the total stays at three requests: two fruitless probes and the
  // good one.
  EXPECT_EQ(block_on(tick_spacings(rpc, cell)), (std::vector<std::int32_t>{5, 2000}));
  EXPECT_EQ(node.http_requests(), 3u);
  EXPECT_TRUE(node.calls().back().data.starts_with("0xcf3a52a6"));

  // A concurrent caller that stored first wins.
  EXPECT_EQ(cell.set({1}), (std::vector<std::int32_t>{5, 2000}));

  SpacingCell other;
  // When the whole request fails, the error is passed on and the cell stays empty for a later try.
  node.http_status(503);
  EXPECT_THROW(block_on(tick_spacings(rpc, other)), std::exception);
  EXPECT_FALSE(other.get());
}

TEST_F(PharaohNode, DiscoveryThatOnlyFailsIsAnError) {
  serve();
  // Filled from the working node, because the node below fails each call and would otherwise stop
  // the search at the spacing probe, before any pool lookup.
  block_on(tick_spacings(rpc));  // the process-wide cache, filled here if not before
  fakes::FakeRpcNode n(fakes::Scheme::http);
  rpc::Rpc r(n.url());
  n.on("eth_call", RpcAnswer::fail("header not found"));
  try {
    block_on(candidate_routes(r, hubs, kA, kB));
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "RPC error while finding Pharaoh pools: header not found");
  }
  // A zero word is a proper answer that means no pool, so the result is empty and not an error.
  n.on("eth_call", RpcAnswer::ok(word_hex(0)));
  EXPECT_TRUE(block_on(ranked_routes(r, hubs, kA, kB, 1000)).empty());
  EXPECT_EQ(n.http_requests(), 2u);  // no quote batch for no candidates
}

TEST(PharaohQuotes, DecodingEachForm) {
  const Route cl{{kA, kB}, {{Hop::Cl{1}}}, {kPool}};
  const Route legacy{{kA, kB}, {{Hop::Legacy{false}}}, {kPool}};
  // A route without hops is decoded in the legacy form.
  const Route none{{kA, kB}, {}, {}};
  auto amounts = [](std::initializer_list<int> v) {
    abi::Value::List list(v.begin(), v.end());
    return abi::encode({abi::Type::parse("uint256[]")}, {abi::Value(std::move(list))});
  };
  // A CL reply has the output in its first word, so 7 is taken and 9 ignored. A legacy reply has
  // it last, so 1000, 1500 gives 1500. Too few bytes, an empty list or a lone word where a list is
  // due give no amount.
  struct Case {
    const Route* route;
    std::string bytes;
    std::optional<uint256_t> out;
  } cases[] = {
      {&cl, to_word(uint256_t(7)) + to_word(uint256_t(9)), uint256_t(7)},
      {&cl, std::string(31, '\1'), std::nullopt},
      {&legacy, amounts({1000, 1500}), uint256_t(1500)},
      {&none, amounts({1000, 42}), uint256_t(42)},
      {&legacy, amounts({}), std::nullopt},
      {&legacy, to_word(uint256_t(7)), std::nullopt},
  };
  for (const auto& t : cases) EXPECT_EQ(decode_quote(*t.route, t.bytes), t.out) << hex(t.bytes);

  // The legacy form asks the legacy router with (from, to, stable) triples;
  // the other the quoter with the packed path.
  const auto lc = quote_call(legacy, 5);
  EXPECT_EQ(lc.second[0]["to"], LEGACY_ROUTER().hex());
  // Two head words, the amount and the list's offset 0x40, then the length and one triple whose
  // last 0 means volatile.
  EXPECT_EQ(lc.second[0]["data"], "0x9881fcb4" + w(5) + w(0x40) + w(1) + w(kA) + w(kB) + w(0));
  const auto cc = quote_call(cl, 5);
  EXPECT_EQ(cc.second[0]["to"], CL_QUOTER().hex());
  // The path is the first argument here, so its offset leads. Its 43 bytes are padded with 21 zero
  // bytes to reach 64.
  EXPECT_EQ(cc.second[0]["data"], "0xcdca1753" + w(0x40) + w(5) + w(43) + hex(cl.cl_path()) + std::string(42, '0'));
}

// Each command byte belongs to the input at the same index, so both orders matter. CL swaps use
// command 00 and legacy swaps 08.
TEST(PharaohExecute, CommandsAndInputs) {
  const Address wavax = contracts(43114)->first;
  const Route cl{{wavax, kB}, {{Hop::Cl{100}}}, {kPool}};
  const Route legacy{{kA, kPool, wavax}, {{Hop::Legacy{true}}, {Hop::Legacy{false}}}, {kPool, kPool}};
  const std::string caller = w(uniswap::msg_sender()), self = w(uniswap::address_this());
  // Both kinds of swap take the same five fields: recipient, amount in, minimum out, path and
  // whether the caller pays. Only the content of the path differs.
  auto swap_of = [](const std::string& input) { return abi::decode("(address,uint256,uint256,bytes,bool)", input); };

  {  // Native in, ERC-20 out: wrap into the router, the swap pays the wallet.
    // The order is fee, wrapped coin, route, amount in, minimum out, deadline, token in and token
    // out, where an empty token means the native coin.
    const auto e = build_execute({std::nullopt, wavax, cl, 1000, 900, 1700000000, std::nullopt, kB});
    const auto x = test::decode_execute(e.calldata);
    EXPECT_EQ(hex(x.commands), "0b00");
    EXPECT_EQ(e.value, 1000);
    EXPECT_EQ(x.deadline, 1700000000u);
    EXPECT_EQ(hex(x.inputs[0]), self + w(1000));
    const auto s = swap_of(x.inputs[1]);
    EXPECT_EQ(s[0].as_address(), uniswap::msg_sender());
    EXPECT_EQ(s[2].as_uint(), 900);
    EXPECT_EQ(s[3].as_bytes(), cl.cl_path());
    // False, because the router pays from the coin it has just wrapped. With an ERC-20 input the
    // flag is true.
    EXPECT_FALSE(s[4].as_bool());
  }
  {  // ERC-20 in, native out, legacy route: the router unwraps min_out.
    const auto e = build_execute({std::nullopt, wavax, legacy, 1000, 900, 1, kA, std::nullopt});
    const auto x = test::decode_execute(e.calldata);
    EXPECT_EQ(hex(x.commands), "080c");
    EXPECT_EQ(e.value, 0);
    const auto s = swap_of(x.inputs[0]);
    // The router has to receive the output itself, or it would have nothing to unwrap.
    EXPECT_EQ(s[0].as_address(), uniswap::address_this());
    EXPECT_TRUE(s[4].as_bool());
    const std::string& path = s[3].as_bytes();
    // A legacy path is an ABI list: offset, length, then from, to and stable for each hop,
    // starting at byte 64.
    EXPECT_EQ(word(path, 0), w(0x20));
    EXPECT_EQ(word(path, 1), w(2));
    EXPECT_EQ(hex(path.substr(64)), w(kA) + w(kPool) + w(1) + w(kPool) + w(wavax) + w(0));
    EXPECT_EQ(hex(x.inputs[1]), caller + w(900));
  }
  {  // Native out with a 25 bps portion: paid in the wrapped coin, the
     // rest unwrapped.
    const auto e = build_execute({FeePortion{kFeeTo, 25}, wavax, legacy, 1000, 1000000, 1, kA, std::nullopt});
    const auto x = test::decode_execute(e.calldata);
    // The portion goes out before the unwrap, while the output is still in the wrapped coin.
    EXPECT_EQ(hex(x.commands), "08060c");
    EXPECT_EQ(hex(x.inputs[1]), w(wavax) + w(kFeeTo) + w(25));
    // 25 bps of 1,000,000 is 2,500, so the minimum left to unwrap is 997,500.
    EXPECT_EQ(hex(x.inputs[2]), caller + w(997500));
  }
  {  // ERC-20 out with the whole output as fee: sweep of minimum 0.
    // The wrapped coin given by address is an ordinary ERC-20 input, so no wrap leads. A fee of
    // 10,000 bps takes all of the 900.
    const auto e = build_execute({FeePortion{kFeeTo, 10000}, wavax, cl, 1000, 900, 1, wavax, kB});
    const auto x = test::decode_execute(e.calldata);
    EXPECT_EQ(hex(x.commands), "000604");
    EXPECT_EQ(swap_of(x.inputs[0])[0].as_address(), uniswap::address_this());
    EXPECT_EQ(hex(x.inputs[2]), w(kB) + caller + w(0));
  }
  {  // ERC-20 both ways, no fee: only the swap.
    // Nothing has to be wrapped, unwrapped or split, so no command follows the swap.
    const auto e = build_execute({std::nullopt, wavax, cl, 1000, 900, 1, wavax, kB});
    EXPECT_EQ(hex(test::decode_execute(e.calldata).commands), "00");
  }
}

}  // namespace
}  // namespace zavro::web3::pharaoh
