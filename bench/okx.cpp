// OKX get_price against the loopback OKX on a warm connection: one adapter,
// one io_context that keeps its idle connection from one call to the next,
// so each call is the pair mapping, one HTTPS round trip with the venue's
// checks on the far side, and the reading of the ticker.

#include <exception>
#include <optional>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "broker/okx.hpp"
#include "fakes/fake_okx.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/test_ca.hpp"

namespace {

using namespace zavro;

void price(boost::asio::io_context& ctx, broker::okx::OkxAdapter& adapter) {
  std::exception_ptr error;
  boost::asio::co_spawn(ctx, adapter.get_price("btc/usdt"), [&](std::exception_ptr e, broker::PriceData ticker) {
    error = e;
    benchmark::DoNotOptimize(ticker.last);
  });
  ctx.restart();
  ctx.run();
  if (error) std::rethrow_exception(error);
}

void BM_OkxGetPriceWarm(benchmark::State& state) {
  fakes::FakeServer server(fakes::Scheme::https);
  fakes::FakeOkx venue(server, {.demo = true});
  const broker::rest::Endpoint endpoint{server.base_url(), fakes::TestCa::get().ca_pem()};
  broker::okx::OkxAdapter adapter({"key", "secret", "passphrase"}, "demo", broker::okx::Endpoints::both(endpoint));
  boost::asio::io_context ctx;
  price(ctx, adapter);  // opens the connection
  for (auto _ : state) price(ctx, adapter);
  state.SetItemsProcessed(state.iterations());
  state.counters["requests_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
  state.counters["connections"] = static_cast<double>(server.connections_accepted());
  if (!venue.rejections().empty()) state.SkipWithError("the venue refused a request");
}
BENCHMARK(BM_OkxGetPriceWarm)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
