// Wallet balances over five loopback nodes at once: amounts, skipped
// holdings, per-chain failures and table order.

#include "web3/balances.hpp"

#include <condition_variable>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_rpc.hpp"
#include "fakes/test_ca.hpp"
#include "platform/block_on.hpp"

namespace zavro::web3::rpc {
namespace {

using nlohmann::json;
using platform::runtime::block_on;

// Mixed case on purpose: it lets the calldata test tell the address as given from its lower-cased
// form.
constexpr const char* kOwner = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";

// Runs one fake node per entry of the chain table and points balances at them through overrides
// keyed by decimal chain id. The nodes stand in table order, so nodes[i] always serves
// chains()[i]. Tests replace the zero replies set here before calling read, which blocks until all
// chains are done.
class BalancesTest : public ::testing::Test {
 protected:
  BalancesTest() {
    trust_extra_ca(fakes::TestCa::get().ca_pem());
    for (std::size_t i = 0; i < chains().size(); ++i) {
      nodes.push_back(std::make_unique<fakes::FakeRpcNode>());
      overrides[std::to_string(chains()[i].id)] = nodes[i]->url();
      // Holds nothing unless a test says otherwise.
      nodes[i]->on("eth_getBalance", fakes::RpcAnswer::ok("0x0"));
      nodes[i]->on("eth_call", fakes::RpcAnswer::ok("0x" + std::string(64, '0')));
    }
  }
  ~BalancesTest() override { trust_extra_ca(""); }

  // Finds a node by chain id, so tests don't depend on table positions. An unknown id throws,
  // since there would be no node to refer to.
  fakes::FakeRpcNode& node(std::uint64_t chain_id) {
    for (std::size_t i = 0; i < chains().size(); ++i) {
      if (chains()[i].id == chain_id) return *nodes[i];
    }
    throw std::logic_error("no such chain");
  }
  std::vector<ChainBalances> read() { return block_on(balances(kOwner, overrides)); }

  std::vector<std::unique_ptr<fakes::FakeRpcNode>> nodes;
  std::map<std::string, std::string> overrides;
};

TEST_F(BalancesTest, EmptyWalletGivesFiveEntriesInTableOrder) {
  const auto result = read();
  ASSERT_EQ(result.size(), 5u);
  for (std::size_t i = 0; i < result.size(); ++i) {
    EXPECT_EQ(result[i].chain_id, chains()[i].id);
    EXPECT_EQ(result[i].chain, chains()[i].name);
    const nlohmann::ordered_json j = result[i];
    // The ordered JSON type keeps the field order, so the dump checks it too. An entry without an
    // error must have no error key at all.
    EXPECT_EQ(j.dump(), fmt::format(R"({{"chain_id":{},"chain":"{}","assets":[]}})", chains()[i].id, chains()[i].name));
  }
  // One request per chain: the native balance and every listed token in one batch.
  EXPECT_EQ(node(1).http_requests(), 1u);
  // One native balance plus 13 listed tokens.
  EXPECT_EQ(node(1).calls().size(), 14u);
}

TEST_F(BalancesTest, AmountsNativeFirstZeroesAndRevertsLeftOut) {
  const auto& eth = *chain_by_id(1);
  auto& n = node(1);
  n.on("eth_getBalance", fakes::RpcAnswer::ok("0x1"));  // 1 wei
  // 0x2dc6c0 is 3000000, which at six decimals reads as 3.0. The 58 zeros pad it to a full
  // 64-digit word.
  n.on("eth_call", std::string(eth.tokens[0].address), fakes::RpcAnswer::ok("0x" + std::string(58, '0') + "2dc6c0"));
  n.on("eth_call", std::string(eth.tokens[3].address), fakes::RpcAnswer::fail("execution reverted", "0x"));
  // This is 10^18 without padding to a word; it must still be read, giving 1.0 at 18 decimals.
  n.on("eth_call", std::string(eth.tokens[2].address), fakes::RpcAnswer::ok("0xde0b6b3a7640000"));
  n.on("eth_call", std::string(eth.tokens[4].address), fakes::RpcAnswer::ok(42));  // not a text: skipped
  const auto result = read();
  ASSERT_EQ(result.size(), 5u);
  const auto& e = result[0];
  // A reverting or malformed token reply drops that token only and doesn't mark the chain as
  // failed.
  EXPECT_EQ(e.error, std::nullopt);
  ASSERT_EQ(e.assets.size(), 3u);
  EXPECT_EQ(e.assets[0].symbol, "ETH");
  EXPECT_EQ(e.assets[0].address, std::nullopt);
  EXPECT_DOUBLE_EQ(e.assets[0].amount, 1e-18);
  EXPECT_EQ(e.assets[1].symbol, "USDC");
  EXPECT_EQ(e.assets[1].address, "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48");
  EXPECT_DOUBLE_EQ(e.assets[1].amount, 3.0);
  EXPECT_EQ(e.assets[2].symbol, "WETH");
  EXPECT_DOUBLE_EQ(e.assets[2].amount, 1.0);
  EXPECT_EQ(nlohmann::ordered_json(e.assets[0]).dump(), R"({"symbol":"ETH","address":null,"amount":1e-18})");
}

TEST_F(BalancesTest, OneChainFailingLeavesTheOthersShown) {
  node(8453).http_status(429);
  node(137).on("eth_getBalance", fakes::RpcAnswer::fail("header not found"));
  // Native and token calls fail with different messages, so the check below shows that the native
  // one is reported.
  node(137).on("eth_call", fakes::RpcAnswer::fail("other"));
  node(43114).on("eth_getBalance", fakes::RpcAnswer::ok("0xde0b6b3a7640000"));
  const auto result = read();
  ASSERT_EQ(result.size(), 5u);
  EXPECT_EQ(result[2].error, "RPC HTTP 429 Too Many Requests");
  EXPECT_TRUE(result[2].assets.empty());
  EXPECT_EQ(result[3].error, "header not found");
  EXPECT_EQ(result[4].error, std::nullopt);
  ASSERT_EQ(result[4].assets.size(), 1u);
  EXPECT_EQ(result[4].assets[0].symbol, "AVAX");
}

TEST_F(BalancesTest, ChainsAreReadAtTheSameTime) {
  // Every node holds its reply until all five have been asked: a reader that
  // went chain by chain would see its first chain fail.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  for (auto& n : nodes) {
    n->on_arrival([&] {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      // Waiting releases the lock, so the other nodes' handlers can count themselves in. The time
      // limit ends the wait for a sequential reader, whose first chain would otherwise hang for
      // good.
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= 5; });
    });
  }
  // Avalanche answers first, the others only after it.
  node(43114).on_arrival([&] {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
  });
  const auto result = read();
  ASSERT_EQ(result.size(), 5u);
  EXPECT_EQ(arrived, 5);
  for (std::size_t i = 0; i < result.size(); ++i) {
    EXPECT_EQ(result[i].chain_id, chains()[i].id);
    EXPECT_EQ(result[i].error, std::nullopt);
  }
}

TEST_F(BalancesTest, AddressSentAsHeldAndLowerCasedInCalldata) {
  read();
  const auto calls = node(42161).calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].params, json::array({kOwner, "latest"}));
  // The balanceOf selector, then 24 zero digits that pad the 20-byte address to a 32-byte word.
  EXPECT_EQ(calls[1].params[0]["data"], "0x70a08231000000000000000000000000" "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
  EXPECT_EQ(calls[1].params[0]["to"], "0xaf88d065e77c8cC2239327C5EDb3A432268e5831");
}

TEST_F(BalancesTest, MalformedAddressNeverReachesAChain) {
  // One digit too few, a stray quote after a full address, and a word that isn't an address at
  // all.
  for (const auto* bad : {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAe", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed\"",
                          "latest"}) {
    const auto result = block_on(balances(bad, overrides));
    ASSERT_EQ(result.size(), 5u);
    EXPECT_EQ(result[0].error, fmt::format("invalid wallet address: {}", bad));
  }
  // Every chain still gets its entry, but the address is rejected before anything is sent.
  for (auto& n : nodes) EXPECT_EQ(n->http_requests(), 0u);
}

}  // namespace
}  // namespace zavro::web3::rpc
