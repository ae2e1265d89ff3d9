// Uniswap quoting: building one chain's candidate routes and their batched
// quoter calls, and one whole best-route search against a loopback node
// that holds every reply 50 ms (about one round trip per batch, and the
// three batches overlap, so one latency per search rather than one per call).

#include <benchmark/benchmark.h>

#include "fakes/fake_rpc.hpp"
#include "platform/block_on.hpp"
#include "platform/crypto.hpp"
#include "web3/uniswap.hpp"

namespace {

using namespace zavro;
using web3::uniswap::Deployment;

const web3::Address kTokenIn = web3::Address::parse("0xcbb7c0000ab88b473b1f5afd9ef808440eed33bf");

void UniswapCandidatesAndQuoteCalls(benchmark::State& state) {
  const Deployment d = *web3::uniswap::deployment(8453);
  const web3::uint256_t amount = web3::u256_from_dec("1000000000000000000");
  for (auto _ : state) {
    std::vector<web3::rpc::RpcCall> calls;
    for (auto routes : {web3::uniswap::candidate_routes(d, kTokenIn, d.usdc),
                        web3::uniswap::candidate_routes_v2(d, kTokenIn, d.usdc),
                        web3::uniswap::candidate_routes_v4(d, kTokenIn, d.usdc)}) {
      for (const auto& r : routes) calls.push_back(web3::uniswap::quote_call(d, r, amount));
    }
    benchmark::DoNotOptimize(calls);
  }
}
BENCHMARK(UniswapCandidatesAndQuoteCalls);

void UniswapBestRouteAt50msRoundTrip(benchmark::State& state) {
  fakes::FakeRpcNode node(fakes::Scheme::http);
  node.on("eth_call", fakes::RpcAnswer::ok("0x" + std::string(63, '0') + "7"));
  node.latency(std::chrono::milliseconds(50));
  const Deployment d = *web3::uniswap::deployment(8453);
  web3::rpc::Rpc rpc(node.url());
  for (auto _ : state) {
    auto best = platform::runtime::block_on(web3::uniswap::best_route(rpc, d, kTokenIn, d.usdc, 1'000'000));
    benchmark::DoNotOptimize(best);
  }
  state.counters["http_requests_per_search"] =
      benchmark::Counter(static_cast<double>(node.http_requests()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(UniswapBestRouteAt50msRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
