// "swap_quote" with every venue and every JSON-RPC round trip held 100 ms:
// the whole quote against the slowest venue's own path plus the dollar
// valuation, which it should not exceed by more than a tenth; and the HTTP
// exchanges and JSON-RPC calls one quote makes. WETH for cbBTC on Base, so
// the valuation needs its own route search (neither side is a stablecoin).

#include <chrono>

#include <benchmark/benchmark.h>

#include "commands/swap_world.hpp"

namespace {

using namespace zavro;
using namespace zavro::commands::swap;
using Clock = std::chrono::steady_clock;
using web3::pow10;

const web3::Address kUsdc = web3::Address::parse("0x833589fcd6edb6e08f4c7c32d4f71b54bda02913");
const web3::Address kWeth = web3::Address::parse("0x4200000000000000000000000000000000000006");
const web3::Address kCbBtc = web3::Address::parse("0xcbb7c0000ab88b473b1f5afd9ef808440eed33bf");
constexpr std::chrono::milliseconds kRoundTrip{100};

// A world in which each venue gives a different answer for 1 WETH, so the quote has a true ranking
// to produce, and in which each reply set up here is held for one round trip.
struct SlowWorld : test_world::SwapWorld {
  SlowWorld() : SwapWorld(8453, true) {
    // The rate is output over input in base units: 10^18 x (10^8 / 20) / 10^18 = 5,000,000, or
    // 0.05 cbBTC at 8 decimals. The next line gives 10^18 x 3000 / 10^12 = 3,000,000,000, or 3000
    // USDC at 6 decimals.
    uniswap_rate(kWeth, kCbBtc, pow10(8) / 20, pow10(18));
    uniswap_rate(kWeth, kUsdc, 3000, pow10(12));
    amm.serve_pancake(web3::pancake::FACTORY(), web3::pancake::QUOTER());
    // 10^18 x 49 / 10^13 = 4,900,000, a little below the Uniswap rate. The Aero pool further down
    // uses 48 and so gives 4,800,000.
    amm.add_pool(kWeth, kCbBtc, fakes::FakeAmm::Family::Fee, 500, 49, uint256_t(10'000'000'000) * 1000);
    amm.serve_aero(web3::aero::aero(8453)->cl_factory, web3::aero::STABLE_FACTORY(), web3::aero::VOLATILE_FACTORY(),
                   web3::aero::QUOTER(), {100});
    amm.add_pool(kWeth, kCbBtc, fakes::FakeAmm::Family::Cl, 100, 48, uint256_t(10'000'000'000) * 1000);
    fakes::FakeSushi::Swap s{kWeth, kCbBtc, pow10(18), wallet, 4'900'000};
    auto sushi_reply = fakes::Reply::json(fakes::FakeSushi::success_reply(s, 0, 4'950'000));
    // Sushi and Definitive answer from servers of their own, which the node's latency does not
    // reach, so their replies carry the delay themselves.
    sushi_reply.delay = kRoundTrip;
    sushi.server.on("GET", "/swap/v7/8453", sushi_reply);
    const auto order = fakes::FakeDefinitive::order_typed_data(8453, wallet, kWeth, pow10(18), kCbBtc,
                                                               static_cast<std::uint64_t>(now()) + 120);
    auto definitive_reply = fakes::Reply::json(fakes::FakeDefinitive::order_reply(order, std::nullopt, 0.0494));
    definitive_reply.delay = kRoundTrip;
    definitive.on("POST", "/quote", definitive_reply);
    node.latency(kRoundTrip);
  }
  // A running total over the three servers since they started, so callers must subtract an earlier
  // reading.
  std::size_t exchanges() { return node.http_requests() + sushi.server.request_count() + definitive.server.request_count(); }
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void SwapQuoteEveryVenueAt100ms(benchmark::State& state) {
  SlowWorld w;
  auto settings = watcher::settings::load(w.t.app);
  auto rpc = web3::rpc::Rpc::for_chain(*web3::chain_by_id(8453), settings.web3_rpc_overrides);
  // Filled by hand to match the quote of "1" WETH below: 10^18 base units at 18 decimals. If the
  // two differed, the ratio would compare different work. The context holds a pointer to the local
  // rpc, which must outlive every job run with it.
  QuoteContext ctx;
  ctx.amount_in = pow10(18);
  ctx.chain = web3::chain_by_id(8453);
  ctx.rpc = &rpc;
  ctx.deployment = w.dep;
  ctx.wallet = w.wallet;
  ctx.slippage_bps = 50;
  ctx.decimals_in = 18;
  ctx.decimals_out = 8;
  ctx.token_in = kWeth;
  ctx.token_out = kCbBtc;
  w.run(w.quote(kWeth, kCbBtc, "1"));  // first-use caches (Aero's tick spacings) warmed

  double quote_ms = 0, slowest_ms = 0, valuation_ms = 0;
  std::size_t exchanges = 0, calls = 0;
  for (auto _ : state) {
    // Both readings are taken before the clock starts and subtracted after it stops, so the
    // separate venue runs further down never enter the per-quote counts.
    const auto e0 = w.exchanges();
    const auto c0 = w.node.calls().size();
    auto start = Clock::now();
    auto view = w.run(w.quote(kWeth, kCbBtc, "1"));
    quote_ms += ms_since(start);
    exchanges += w.exchanges() - e0;
    calls += w.node.calls().size() - c0;
    benchmark::DoNotOptimize(view);

    // From here the parts of a quote are run one at a time with the benchmark's timer paused. They
    // feed only the counters.
    state.PauseTiming();
    double slowest = 0;
    for (Venue v : kVenues) {
      if (!job_runs(v, 8453, std::nullopt)) continue;
      start = Clock::now();
      auto answer = w.run(venue_job(v, std::nullopt, ctx));
      benchmark::DoNotOptimize(answer);
      slowest = std::max(slowest, ms_since(start));
    }
    // The gas price in dollars competes for the slowest place like a venue, so the bound still
    // holds when it takes longest.
    start = Clock::now();
    auto gas = w.run(gas_unit_usd(ctx));
    benchmark::DoNotOptimize(gas);
    slowest = std::max(slowest, ms_since(start));
    slowest_ms += slowest;
    start = Clock::now();
    auto valued = w.run(web3::uniswap::best_route(rpc, w.dep, kWeth, w.dep.usdc, pow10(18)));
    benchmark::DoNotOptimize(valued);
    valuation_ms += ms_since(start);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["quote_ms"] = quote_ms / n;
  state.counters["slowest_venue_ms"] = slowest_ms / n;
  state.counters["valuation_ms"] = valuation_ms / n;
  // Totals are divided directly, since the iteration count would cancel out. For example, 2000 ms
  // of quotes against 1500 + 500 ms gives 1.0.
  state.counters["ratio"] = quote_ms / (slowest_ms + valuation_ms);
  state.counters["exchanges_per_quote"] = static_cast<double>(exchanges) / n;
  state.counters["rpc_calls_per_quote"] = static_cast<double>(calls) / n;
}
BENCHMARK(SwapQuoteEveryVenueAt100ms)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
