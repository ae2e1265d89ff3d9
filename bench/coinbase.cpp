// Coinbase: the cost of the JWT every keyed request signs afresh, for each
// key kind, and get_price (two requests: the product, then the best bid and
// ask or the public book) against the loopback venue on a warm connection,
// in wall time: the venue checks each JWT on its own thread.

#include <chrono>
#include <exception>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "broker/coinbase.hpp"
#include "broker/coinbase_keys.hpp"
#include "fakes/fake_coinbase.hpp"
#include "fakes/test_ca.hpp"
#include "platform/crypto.hpp"

namespace {

namespace coinbase = zavro::broker::coinbase;
namespace keys = zavro::test::coinbase;
namespace fakes = zavro::fakes;

const coinbase::JwtFields kFields{keys::kKeyName, "GET", "api.coinbase.com", "/api/v3/brokerage/accounts",
                                  1'704'067'200, "0123456789abcdef0123456789abcdef"};

void BM_JwtEs256(benchmark::State& state) {
  const auto key = std::get<coinbase::Es256Key>(coinbase::recognise_key(keys::kSec1Pem));
  for (auto _ : state) benchmark::DoNotOptimize(coinbase::make_jwt(key, kFields));
}
BENCHMARK(BM_JwtEs256);

void BM_JwtEdDsa(benchmark::State& state) {
  const auto key = std::get<coinbase::Ed25519Key>(coinbase::recognise_key(keys::kEdSeedBase64));
  for (auto _ : state) benchmark::DoNotOptimize(coinbase::make_jwt(key, kFields));
}
BENCHMARK(BM_JwtEdDsa);

struct Venue {
  fakes::FakeServer server{fakes::Scheme::https};
  fakes::FakeCoinbase coinbase{server,
                               {keys::kKeyName, keys::kPublicPem,
                                zavro::platform::crypto::hex_decode(keys::kEdPublicHex), "token"},
                               [] { return zavro::platform::runtime::system_clock().now_ms() / 1000; }};
  Venue() { coinbase.serve_examples("BTC-USD"); }
  zavro::broker::rest::Endpoint endpoint() const { return {server.base_url(), fakes::TestCa::get().ca_pem()}; }
};

// One get_price run to completion on `ctx`, which keeps the idle connection
// from one run to the next.
void price(boost::asio::io_context& ctx, coinbase::CoinbaseAdapter& adapter) {
  std::exception_ptr error;
  boost::asio::co_spawn(ctx, adapter.get_price("BTC-USD"), [&](std::exception_ptr e, zavro::broker::PriceData p) {
    error = e;
    benchmark::DoNotOptimize(p.last);
  });
  ctx.restart();
  ctx.run();
  if (error) std::rethrow_exception(error);
}

void run_prices(benchmark::State& state, Venue& venue, coinbase::CoinbaseAdapter& adapter) {
  boost::asio::io_context ctx;
  try {
    price(ctx, adapter);  // connects and shakes hands once
    for (auto _ : state) price(ctx, adapter);
  } catch (const std::exception& e) {
    const auto refusals = venue.coinbase.refusals();
    state.SkipWithError(fmt::format("{} ({})", e.what(), refusals.empty() ? "" : refusals.back()).c_str());
    return;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GetPricePublic(benchmark::State& state) {
  Venue venue;
  auto adapter = coinbase::CoinbaseAdapter::without_keys(venue.endpoint());
  run_prices(state, venue, *adapter);
}
BENCHMARK(BM_GetPricePublic)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GetPriceEs256(benchmark::State& state) {
  Venue venue;
  auto adapter = coinbase::CoinbaseAdapter::with_key(keys::kKeyName, keys::kSec1Pem, venue.endpoint());
  run_prices(state, venue, *adapter);
}
BENCHMARK(BM_GetPriceEs256)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GetPriceEdDsa(benchmark::State& state) {
  Venue venue;
  auto adapter = coinbase::CoinbaseAdapter::with_key(keys::kKeyName, keys::kEdSeedBase64, venue.endpoint());
  run_prices(state, venue, *adapter);
}
BENCHMARK(BM_GetPriceEdDsa)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
