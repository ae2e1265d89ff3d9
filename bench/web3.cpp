// On-chain hot paths: the calldata of a 10-hop swap, one Hyperliquid order
// signature from action to request body, and a 50-call JSON-RPC batch
// against the loopback node.

#include <benchmark/benchmark.h>

#include "fakes/fake_rpc.hpp"
#include "fakes/test_ca.hpp"
#include "platform/block_on.hpp"
#include "platform/crypto.hpp"
#include "platform/http.hpp"
#include "web3/evm_abi.hpp"
#include "web3/hyperliquid_sign.hpp"
#include "web3/rpc.hpp"

namespace {

using namespace zavro;
using nlohmann::json;

// Keccak-256 gives 32 bytes and dropping the first 12 leaves the 20 an address needs, so the same
// n gives the same address on every run.
web3::Address token(unsigned n) {
  return web3::Address::from_bytes(platform::crypto::keccak256(std::to_string(n)).substr(12));
}

void AbiTenHopSwapCalldata(benchmark::State& state) {
  web3::abi::Value::List hops;
  for (unsigned i = 0; i < 10; ++i) {
    // Neighbouring hops share a token: hop 0 goes from token(0) to token(1), and hop 9 ends at
    // token(10). The fourth field draws on 100 to 109, clear of those numbers.
    hops.push_back(web3::abi::Value::list({token(i), token(i + 1), 3000u, token(100 + i)}));
  }
  // The order and types here must follow the signature text passed to encode_call below. Built
  // once, so only the encoding is timed.
  const web3::abi::Value::List args = {web3::abi::Value(std::move(hops)), web3::u256_from_dec("1000000000000000000"),
                                       web3::u256_from_dec("990000"), token(999), 1'700'000'600u};
  for (auto _ : state) {
    auto data = web3::abi::encode_call(
        "swapMultiHop((address,address,uint24,address)[],uint256,uint256,address,uint256)", args);
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(AbiTenHopSwapCalldata);

void HyperliquidOrderSignature(benchmark::State& state) {
  using web3::hyperliquid::Mp;
  const auto agent = web3::hyperliquid::AgentKey::from_bytes(platform::crypto::keccak256("agent"));
  std::uint64_t nonce = 1'700'000'000'000;
  for (auto _ : state) {
    // The action is rebuilt on each pass, so its construction counts towards the measured time.
    Mp limit = Mp::map({{"limit", Mp::map({{"tif", "Gtc"}})}});
    Mp order = Mp::map({{"a", 0u}, {"b", true}, {"p", "101.5"}, {"s", "0.01"}, {"r", false}, {"t", limit}});
    Mp action = Mp::map({{"type", "order"}, {"orders", Mp::array({order})}, {"grouping", "na"}});
    // Braced initialisers run left to right, so ++nonce takes effect before sign_l1 reads nonce:
    // the first pass sends and signs 1700000000001. Moving the signature entry above the nonce
    // entry would sign the previous value.
    json body{{"action", action.to_json()},
              {"nonce", ++nonce},
              {"signature", web3::hyperliquid::sign_l1(agent, action, nonce)},
              {"vaultAddress", nullptr}};
    auto text = body.dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(HyperliquidOrderSignature);

void RpcBatchOfFiftyCalls(benchmark::State& state) {
  // Declared before the client, so the node is destroyed after it.
  fakes::FakeRpcNode node;
  node.on("eth_call", fakes::RpcAnswer::ok("0x" + std::string(64, '1')));
  web3::rpc::Rpc rpc(node.url(), [] {
    platform::http::ClientOptions options;
    options.extra_ca_pem = fakes::TestCa::get().ca_pem();
    return options;
  }());
  std::vector<web3::rpc::RpcCall> calls;
  for (unsigned i = 0; i < 50; ++i) {
    // Both the queried holder and the target contract differ from call to call, so no two of the
    // 50 requests are alike.
    calls.emplace_back("eth_call", json::array({json{{"data", web3::rpc::balance_of_calldata(token(i).hex())},
                                                     {"to", token(1000 + i).hex()}},
                                                "latest"}));
  }
  for (auto _ : state) {
    // Blocks until the batch completes, so one iteration is one whole batch, not one call.
    auto entries = platform::runtime::block_on(rpc.batch(calls));
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(RpcBatchOfFiftyCalls)->Unit(benchmark::kMillisecond);

}  // namespace
