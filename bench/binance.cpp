// Binance against the loopback Binance on a warm connection: one adapter,
// one io_context that keeps its idle connection from one call to the next.
// The signed balance read is the signed query (HMAC over the query text),
// one HTTPS round trip with the venue's key, window and signature checks on
// the far side, and the reading of the account; the public price read is
// the same without signing.

#include <exception>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "broker/binance.hpp"
#include "fakes/fake_binance.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/test_ca.hpp"

namespace {

using namespace zavro;

template <typename Result>
void once(boost::asio::io_context& ctx, platform::runtime::Task<Result> task) {
  std::exception_ptr error;
  boost::asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e, Result result) {
    error = e;
    benchmark::DoNotOptimize(result);
  });
  ctx.restart();
  ctx.run();
  if (error) std::rethrow_exception(error);
}

template <typename Call>
void warm(benchmark::State& state, Call call) {
  fakes::FakeServer server(fakes::Scheme::https);
  fakes::FakeBinance venue(server, {});
  const broker::rest::Endpoint endpoint{server.base_url(), fakes::TestCa::get().ca_pem()};
  broker::binance::BinanceAdapter adapter({"test-api-key", "test-api-secret"}, endpoint);
  boost::asio::io_context ctx;
  once(ctx, call(adapter));  // opens the connection
  for (auto _ : state) once(ctx, call(adapter));
  state.SetItemsProcessed(state.iterations());
  state.counters["requests_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
  state.counters["connections"] = static_cast<double>(server.connections_accepted());
  if (!venue.rejections().empty()) state.SkipWithError("the venue refused a request");
}

void BM_BinanceGetBalancesWarm(benchmark::State& state) {
  warm(state, [](broker::binance::BinanceAdapter& adapter) { return adapter.get_balances(); });
}
BENCHMARK(BM_BinanceGetBalancesWarm)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BinanceGetPriceWarm(benchmark::State& state) {
  warm(state, [](broker::binance::BinanceAdapter& adapter) { return adapter.get_price("btc/usdt"); });
}
BENCHMARK(BM_BinanceGetPriceWarm)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The signed query alone, for a six-parameter order.
void BM_BinanceSignedQuery(benchmark::State& state) {
  const std::string query = "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.001&timeInForce=GTC&price=65000";
  for (auto _ : state)
    benchmark::DoNotOptimize(broker::binance::signed_query(query, 1'704'067'200'000, "test-api-secret"));
}
BENCHMARK(BM_BinanceSignedQuery);

}  // namespace
