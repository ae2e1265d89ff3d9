// Bitget: the signature of an order body, and get_price against the loopback
// Bitget on a warm connection (one adapter, one io_context that keeps its
// idle connection from one call to the next), so each call is the pair
// mapping, one HTTPS round trip and the reading of the ticker.

#include <exception>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "broker/bitget.hpp"
#include "fakes/fake_bitget.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/test_ca.hpp"

namespace {

using namespace zavro;

void BM_BitgetSignOrder(benchmark::State& state) {
  const std::string body =
      R"({"force":"gtc","orderType":"limit","price":"65000.5","side":"buy","size":"0.001","symbol":"BTCUSDT"})";
  for (auto _ : state)
    benchmark::DoNotOptimize(
        broker::bitget::sign("1704067200000", "POST", "/api/v2/spot/trade/place-order", body, "secret"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BitgetSignOrder);

void price(boost::asio::io_context& ctx, broker::bitget::BitgetAdapter& adapter) {
  std::exception_ptr error;
  boost::asio::co_spawn(ctx, adapter.get_price("btc-usdt"), [&](std::exception_ptr e, broker::PriceData ticker) {
    error = e;
    benchmark::DoNotOptimize(ticker.last);
  });
  ctx.restart();
  ctx.run();
  if (error) std::rethrow_exception(error);
}

void BM_BitgetGetPriceWarm(benchmark::State& state) {
  fakes::FakeServer server(fakes::Scheme::https);
  fakes::FakeBitget venue(server, {});
  const broker::rest::Endpoint endpoint{server.base_url(), fakes::TestCa::get().ca_pem()};
  broker::bitget::BitgetAdapter adapter({"key", "secret", "passphrase"}, endpoint);
  boost::asio::io_context ctx;
  price(ctx, adapter);  // opens the connection
  for (auto _ : state) price(ctx, adapter);
  state.SetItemsProcessed(state.iterations());
  state.counters["requests_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
  state.counters["connections"] = static_cast<double>(server.connections_accepted());
  if (!venue.rejections().empty()) state.SkipWithError("the venue refused a request");
}
BENCHMARK(BM_BitgetGetPriceWarm)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
