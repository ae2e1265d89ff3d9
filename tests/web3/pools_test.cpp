// Pool discovery over five scripted nodes: candidate sets, the ranking
// rule, the cache and its lifetimes, and spot prices from pool state.

#include "web3/pools.hpp"

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dex_support.hpp"
#include "fakes/fake_rpc.hpp"
#include "platform/block_on.hpp"
#include "platform/crypto.hpp"
#include "web3/evm_abi.hpp"

namespace zavro::web3::pools {
namespace {

using nlohmann::json;
using platform::runtime::block_on;
using test::hex;
using test::unhex;
using test::word_hex;
using ::testing::StrEq;
using ::testing::ThrowsMessage;


const Address kPoolA = Address::parse("0x00000000000000000000000000000000000000a1");
const Address kPoolB = Address::parse("0x00000000000000000000000000000000000000b2");

class PoolsTest : public ::testing::Test {
 protected:
  PoolsTest() {
    for (std::size_t i = 0; i < chains().size(); ++i) nodes.push_back(std::make_unique<fakes::FakeRpcNode>(fakes::Scheme::http));
    net = default_network();
    net.rpc = [this](const Chain& c) { return rpc::Rpc(node(c.id).url()); };
    net.now_s = [this] { return now; };
    use_network(&net);
    clear_cache();
    for (auto& n : nodes) n->on("eth_call", fakes::RpcAnswer::ok(word_hex(0)));  // no pools anywhere
  }
  ~PoolsTest() override {
    use_network(nullptr);
    clear_cache();
  }
  fakes::FakeRpcNode& node(std::uint64_t id) {
    for (std::size_t i = 0; i < chains().size(); ++i)
      if (chains()[i].id == id) return *nodes[i];
    throw std::logic_error("no chain");
  }
  // A pool found by the lookup `data` on chain `id`, holding `usd` dollars of its quote token.
  void pool_at(std::uint64_t id, const Address& factory, const std::string& data, const Address& pool,
               const Address& quote, std::uint8_t decimals, double usd) {
    node(id).on("eth_call", factory.hex(), data, fakes::RpcAnswer::ok(test::address_word(pool.hex())));
    const auto balance = abi::encode_call("balanceOf(address)", {pool});
    const uint256_t raw = uint256_t(usd) * web3::pow10(decimals);
    node(id).on("eth_call", quote.hex(), "0x" + hex(balance), fakes::RpcAnswer::ok(word_hex(raw)));
  }
  static std::string get_pool(const Address& base, const Address& quote, std::uint32_t fee) {
    return "0x" + hex(abi::encode_call("getPool(address,address,uint24)", {base, quote, fee}));
  }
  static const Token& token(std::uint64_t id, std::string_view symbol) {
    for (const auto& t : chain_by_id(id)->tokens)
      if (t.symbol == symbol) return t;
    throw std::logic_error("no token");
  }

  std::vector<std::unique_ptr<fakes::FakeRpcNode>> nodes;
  Network net;
  std::int64_t now = 1'700'000'000;
};

Pool pool(std::uint64_t chain, PoolVersion v, std::uint32_t fee, double usd) {
  Pool p;
  p.chain_id = chain;
  p.version = v;
  p.fee = fee;
  p.liquidity_usd = usd;
  return p;
}

TEST(PoolRank, SelectionRule) {
  // Too shallow against the deepest, even with the lower fee.
  auto r = rank({pool(1, PoolVersion::V3, 100, 60000), pool(2, PoolVersion::V3, 3000, 400000)});
  EXPECT_EQ(r->chain_id, 2u);
  // A v2 pair counts as 3000: the deeper of the two wins; a 500 pool beats both.
  r = rank({pool(1, PoolVersion::V2, 0, 300000), pool(2, PoolVersion::V3, 3000, 200000)});
  EXPECT_EQ(r->chain_id, 1u);
  r = rank({pool(1, PoolVersion::V2, 0, 300000), pool(2, PoolVersion::V3, 3000, 200000), pool(3, PoolVersion::V3, 500, 100000)});
  EXPECT_EQ(r->chain_id, 3u);
  // Full tie: the earlier stays.
  r = rank({pool(1, PoolVersion::V3, 500, 100000), pool(2, PoolVersion::V3, 500, 100000)});
  EXPECT_EQ(r->chain_id, 1u);
  EXPECT_FALSE(rank({pool(1, PoolVersion::V3, 500, 49999.99)}));
  EXPECT_FALSE(rank({}));
  // Values that are not finite never win, nor spoil the threshold of the rest.
  r = rank({pool(1, PoolVersion::V3, 100, std::nan("")), pool(2, PoolVersion::V3, 100, INFINITY),
            pool(3, PoolVersion::V3, 3000, 80000)});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->chain_id, 3u);
}

TEST(PoolWords, AddressFromAnswer) {
  EXPECT_EQ(word_address(json(test::address_word(kPoolA.hex()))), kPoolA);
  EXPECT_FALSE(word_address(json(word_hex(0))));
  EXPECT_FALSE(word_address(json(7)));
  EXPECT_FALSE(word_address(json("0xzz")));
  EXPECT_FALSE(word_address(json("0x" + std::string(62, '1'))));
  EXPECT_TRUE(base_symbols("eth").empty());
  EXPECT_EQ(base_symbols("BTC").size(), 3u);
}

TEST_F(PoolsTest, CandidateBatchesPerChain) {
  auto found = block_on(chain_pools(*chain_by_id(1), {"WETH"}, Dex::SushiSwap));
  EXPECT_TRUE(found.empty());
  // WETH against the listed stablecoins, four tiers and one pair each, one batch; no balances asked.
  const auto& calls = node(1).calls_of("eth_call");
  std::size_t quotes = 0;
  for (const auto& t : chain_by_id(1)->tokens)
    if (t.symbol == "USDC" || t.symbol == "USDT" || t.symbol == "DAI") ++quotes;
  EXPECT_EQ(calls.size(), quotes * 5);
  EXPECT_EQ(node(1).http_requests(), 1u);

  block_on(chain_pools(*chain_by_id(8453), {"cbBTC"}, Dex::Uniswap));
  EXPECT_EQ(node(8453).calls_of("eth_call").size(), 4u);
  EXPECT_TRUE(node(8453).calls()[0].to == factories(Dex::Uniswap, 8453).v3->hex());

  // No token of the symbols: nothing is asked.
  EXPECT_TRUE(block_on(chain_pools(*chain_by_id(137), {"NOPE"}, Dex::Uniswap)).empty());
  EXPECT_EQ(node(137).http_requests(), 0u);
}

TEST_F(PoolsTest, BestPoolAcrossChainsAndCache) {
  const auto& weth = token(42161, "WETH");
  const auto& usdc = token(42161, "USDC");
  const auto factory = *factories(Dex::Uniswap, 42161).v3;
  const auto base = Address::parse(weth.address);
  const auto quote = Address::parse(usdc.address);
  pool_at(42161, factory, get_pool(base, quote, 500), kPoolA, quote, usdc.decimals, 3'000'000);
  pool_at(42161, factory, get_pool(base, quote, 3000), kPoolB, quote, usdc.decimals, 9'000'000);
  auto best = block_on(best_pool(Dex::Uniswap, "ETH"));
  ASSERT_TRUE(best);
  EXPECT_EQ(best->address, kPoolA);  // lower fee, deep enough
  EXPECT_EQ(best->chain_id, 42161u);
  EXPECT_DOUBLE_EQ(best->liquidity_usd, 3'000'000);

  // Cached for six hours, then searched again.
  const auto asked = node(42161).http_requests();
  now += kCacheSeconds - 1;
  block_on(best_pool(Dex::Uniswap, "ETH"));
  EXPECT_EQ(node(42161).http_requests(), asked);
  now += 1;
  block_on(best_pool(Dex::Uniswap, "ETH"));
  EXPECT_GT(node(42161).http_requests(), asked);

  // An unknown base searches nothing and stores nothing.
  EXPECT_FALSE(block_on(best_pool(Dex::Uniswap, "eth")));
}

TEST_F(PoolsTest, FailedChainsAreNotCachedForLong) {
  for (auto id : {1u, 137u, 8453u, 43114u}) node(id).http_status(500);
  // Arbitrum answers, but has nothing deep enough: no pool, kept only briefly.
  EXPECT_FALSE(block_on(best_pool(Dex::Uniswap, "ETH")));
  const auto asked = node(42161).http_requests();
  now += kPartialCacheSeconds;
  block_on(best_pool(Dex::Uniswap, "ETH"));
  EXPECT_GT(node(42161).http_requests(), asked);

  // Every chain failing is an error, and nothing is stored.
  node(42161).http_status(500);
  clear_cache();
  EXPECT_THAT([] { block_on(best_pool(Dex::Uniswap, "BTC")); },
              ThrowsMessage<std::runtime_error>(StrEq("Couldn't reach any network to find BTC pools")));
  for (auto id : {1u, 137u, 8453u, 42161u, 43114u}) node(id).http_status(0);
  EXPECT_FALSE(block_on(best_pool(Dex::Uniswap, "BTC")));
}

TEST_F(PoolsTest, SpotPrices) {
  // token0 is the lower address.
  const Address low = Address::parse("0x1000000000000000000000000000000000000000");
  const Address high = Address::parse("0x9000000000000000000000000000000000000000");
  Pool p;
  p.chain_id = 1;
  p.address = kPoolA;
  p.version = PoolVersion::V2;
  // 10 WETH (18) and 30000 USDC (6): 3000 dollars per WETH whichever side is token0.
  const uint256_t weth = uint256_t(10) * web3::pow10(18);
  const uint256_t usdc = uint256_t(30000) * web3::pow10(6);
  for (bool weth_first : {true, false}) {
    p.base = weth_first ? low : high;
    p.quote = weth_first ? high : low;
    p.base_decimals = 18;
    p.quote_decimals = 6;
    const auto reserves = weth_first ? to_word(weth) + to_word(usdc) : to_word(usdc) + to_word(weth);
    node(1).on("eth_call", kPoolA.hex(), fakes::RpcAnswer::ok("0x" + hex(reserves + to_word(uint256_t(0)))));
    EXPECT_NEAR(block_on(spot_price(p)), 3000.0, 1e-6);
  }
  // v3: sqrtPriceX96 of 2^96 × sqrt(2) is a price of 2 before decimals.
  p.version = PoolVersion::V3;
  p.base = low;
  p.quote = high;
  p.base_decimals = p.quote_decimals = 6;
  const uint256_t sqrt_price = uint256_t(std::sqrt(2.0) * std::ldexp(1.0, 64)) << 32;
  node(1).on("eth_call", kPoolA.hex(), fakes::RpcAnswer::ok("0x" + hex(to_word(sqrt_price) + to_word(uint256_t(1)))));
  EXPECT_NEAR(block_on(spot_price(p)), 2.0, 1e-9);

  struct Bad {
    PoolVersion version;
    fakes::RpcAnswer answer;
    std::string message;
  } bad[] = {
      {PoolVersion::V2, fakes::RpcAnswer::ok("0x" + hex(to_word(uint256_t(0)) + to_word(uint256_t(5)))), "empty pool"},
      {PoolVersion::V2, fakes::RpcAnswer::ok(word_hex(5)), "bad pool state"},
      {PoolVersion::V3, fakes::RpcAnswer::ok(word_hex(5)), "bad pool state"},
      {PoolVersion::V3, fakes::RpcAnswer::ok("0x" + hex(to_word(uint256_t(0)) + to_word(uint256_t(0)))), "empty pool"},
      {PoolVersion::V3, fakes::RpcAnswer::ok(5), "expected hex bytes"},
      {PoolVersion::V3, fakes::RpcAnswer::ok("0xg0"), "bad hex bytes: "},
      {PoolVersion::V3, fakes::RpcAnswer::fail("execution reverted"), "execution reverted"},
  };
  for (const auto& b : bad) {
    p.version = b.version;
    node(1).on("eth_call", kPoolA.hex(), b.answer);
    EXPECT_THAT([&] { block_on(spot_price(p)); }, ThrowsMessage<std::exception>(::testing::StartsWith(b.message)));
  }
  p.chain_id = 10;
  EXPECT_THAT([&] { block_on(spot_price(p)); }, ThrowsMessage<std::runtime_error>(StrEq("unknown chain")));
}

}  // namespace
}  // namespace zavro::web3::pools
