// Aero, Pharaoh and PancakeSwap routing: the quote calls of a full
// candidate set, and one whole ranked search against a loopback node
// playing the venue that holds every reply 50 ms. After the first search
// the tick spacings are kept, so a search is one discovery batch and one
// quote batch: about two round trips whatever the number of candidates.

#include <benchmark/benchmark.h>

#include "fakes/fake_amm.hpp"
#include "fakes/fake_rpc.hpp"
#include "platform/block_on.hpp"
#include "web3/aero.hpp"
#include "web3/pancake.hpp"
#include "web3/pharaoh.hpp"

namespace {

using namespace zavro;
using web3::Address;
using Family = fakes::FakeAmm::Family;

const Address kTokenIn = Address::parse("0xcbb7c0000ab88b473b1f5afd9ef808440eed33bf");
const Address kTokenOut = Address::parse("0x00000000000000000000000000000000000000bb");
// Both the Aero and the Pharaoh search serve these five spacings and add one concentrated pool per
// spacing, so a sixth entry would enlarge both candidate sets.
const std::int32_t kSpacings[] = {1, 50, 100, 200, 2000};

// The largest Aero candidate set: every spacing and both legacy pools on
// every leg through two hubs.
void AeroQuoteCallsOfFullCandidateSet(benchmark::State& state) {
  // The result is dereferenced at once, so chain 8453 must have an Aero deployment.
  const auto c = *web3::aero::aero(8453);
  std::vector<web3::aero::Route> routes;
  for (const auto& m : {c.wrapped_native, c.usdc}) {
    for (int i = 0; i < 16; ++i) {
      // Two hubs times 16 gives 32 routes. The 16 for one hub are identical, which is enough here
      // because only the encoding of the calls is timed, not any search. Each path of three tokens
      // needs exactly two pool entries, one per hop.
      routes.push_back({{kTokenIn, m, kTokenOut}, {kTokenIn, kTokenOut}, {{web3::aero::PoolKind::Cl{100}}, {web3::aero::PoolKind::Cl{1}}}});
    }
  }
  for (auto _ : state) {
    // The vector starts empty on every pass, so its growth to 32 calls is part of the measured
    // time.
    std::vector<web3::rpc::RpcCall> calls;
    for (const auto& r : routes) calls.push_back(web3::aero::quote_call(r, 1'000'000));
    benchmark::DoNotOptimize(calls);
  }
}
BENCHMARK(AeroQuoteCallsOfFullCandidateSet);

// Times pure call building for one two-hop route on each venue. Both routes are prepared before
// the loop and no node is contacted, so the figure is the sum of the two encoders.
void PharaohAndPancakeCalldata(benchmark::State& state) {
  const auto wavax = web3::pharaoh::contracts(43114)->first;
  const web3::pharaoh::Route ph{{kTokenIn, wavax, kTokenOut},
                                {{web3::pharaoh::Hop::Cl{100}}, {web3::pharaoh::Hop::Cl{1}}}, {kTokenIn, kTokenOut}};
  const auto pc = *web3::pancake::contracts(8453);
  // The pools of this route are named by fee, 500 for the first hop and 2500 for the second, where
  // the Pharaoh route above uses tick spacings.
  const web3::pancake::Route pr{{kTokenIn, pc.wrapped_native, kTokenOut}, {500, 2500}, {kTokenIn, kTokenOut}};
  for (auto _ : state) {
    auto a = web3::pharaoh::build_execute({std::nullopt, wavax, ph, 1'000'000, 990'000, 1, kTokenIn, std::nullopt});
    auto b = web3::pancake::build_multicall({std::nullopt, pc, pr, 1'000'000, 990'000, 1, kTokenIn, kTokenIn, std::nullopt});
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(PharaohAndPancakeCalldata);

struct Venue {
  // The node must stay declared before the AMM, which is constructed on it: members are built in
  // this order and destroyed in reverse.
  fakes::FakeRpcNode node{fakes::Scheme::http};
  fakes::FakeAmm amm{node};
  Venue() { node.latency(std::chrono::milliseconds(50)); }
};

// Shared body of the ranked-search benchmarks. The callable receives the Rpc and must block until
// its search is finished, otherwise neither the time nor the request count would belong to the
// iteration.
template <class Search>
void run_search(benchmark::State& state, Venue& v, Search search) {
  web3::rpc::Rpc rpc(v.node.url());
  auto warm = search(rpc);  // fills the spacing caches
  benchmark::DoNotOptimize(warm);
  // Read after the warming search, so the discovery requests that only a first search makes are
  // left out of the average.
  const auto before = v.node.http_requests();
  for (auto _ : state) {
    auto ranked = search(rpc);
    benchmark::DoNotOptimize(ranked);
  }
  // kAvgIterations divides the difference by the iterations: 20 requests over 10 searches are
  // reported as 2.
  state.counters["http_requests_per_search"] = benchmark::Counter(
      static_cast<double>(v.node.http_requests() - before), benchmark::Counter::kAvgIterations);
}

void AeroRankedRoutesAt50msRoundTrip(benchmark::State& state) {
  Venue v;
  const auto c = *web3::aero::aero(8453);
  v.amm.serve_aero(c.cl_factory, web3::aero::STABLE_FACTORY(), web3::aero::VOLATILE_FACTORY(), web3::aero::QUOTER(),
                   {std::begin(kSpacings), std::end(kSpacings)});
  // Three pools per spacing make 15 in all. The last two arguments act as a rate, so 1,000,000 in
  // gives 2,000,000 on the direct pool but 1 x 3 = 3,000,000 through the wrapped native token, and
  // the ranking has a real difference to find.
  for (auto s : kSpacings) {
    v.amm.add_pool(kTokenIn, kTokenOut, Family::Cl, s, 2, 1);
    v.amm.add_pool(kTokenIn, c.wrapped_native, Family::Cl, s, 1, 1);
    v.amm.add_pool(c.wrapped_native, kTokenOut, Family::Cl, s, 3, 1);
  }
  run_search(state, v, [&](web3::rpc::Rpc& rpc) {
    return platform::runtime::block_on(web3::aero::ranked_routes(rpc, c, 8453, kTokenIn, kTokenOut, 1'000'000));
  });
}
// The time goes into waiting for the node, which CPU time would not show, hence real time. The
// count is fixed at 10 because each search lasts for whole round trips.
BENCHMARK(AeroRankedRoutesAt50msRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void PharaohRankedRoutesAt50msRoundTrip(benchmark::State& state) {
  Venue v;
  const auto hubs = *web3::pharaoh::contracts(43114);
  v.amm.serve_pharaoh(web3::pharaoh::CL_FACTORY(), web3::pharaoh::PAIR_FACTORY(), web3::pharaoh::CL_QUOTER(),
                      web3::pharaoh::LEGACY_ROUTER(), {std::begin(kSpacings), std::end(kSpacings)});
  for (auto s : kSpacings) v.amm.add_pool(kTokenIn, hubs.first, Family::Cl, s, 1, 1);
  for (auto s : kSpacings) v.amm.add_pool(hubs.first, kTokenOut, Family::Cl, s, 3, 1);
  // The only direct pool is a volatile one, which has no tick spacing and passes 0. With the ten
  // concentrated pools above, the search has to cover both pool families.
  v.amm.add_pool(kTokenIn, kTokenOut, Family::Volatile, 0, 2, 1);
  run_search(state, v, [&](web3::rpc::Rpc& rpc) {
    return platform::runtime::block_on(web3::pharaoh::ranked_routes(rpc, hubs, kTokenIn, kTokenOut, 1'000'000));
  });
}
BENCHMARK(PharaohRankedRoutesAt50msRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void PancakeRankedRoutesAt50msRoundTrip(benchmark::State& state) {
  Venue v;
  const auto c = *web3::pancake::contracts(8453);
  v.amm.serve_pancake(web3::pancake::FACTORY(), web3::pancake::QUOTER());
  for (std::uint32_t fee : {100u, 500u, 2500u, 10000u}) v.amm.add_pool(kTokenIn, kTokenOut, Family::Fee, fee, 2, 1);
  // The hub legs exist at two of the four fees, which gives 2 x 2 = 4 fee pairings through the hub
  // next to the 4 direct pools.
  for (std::uint32_t fee : {500u, 2500u}) {
    v.amm.add_pool(kTokenIn, c.wrapped_native, Family::Fee, fee, 1, 1);
    v.amm.add_pool(c.wrapped_native, kTokenOut, Family::Fee, fee, 3, 1);
  }
  run_search(state, v, [&](web3::rpc::Rpc& rpc) {
    return platform::runtime::block_on(web3::pancake::ranked_routes(rpc, c, kTokenIn, kTokenOut, 1'000'000));
  });
}
BENCHMARK(PancakeRankedRoutesAt50msRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
