// Kraken: the signature alone (SHA-256, then HMAC-SHA512 under the decoded
// key), and a private balance read against the loopback Kraken on a warm
// connection: the nonce turn, the form, the signature, one HTTPS round
// trip with the venue's checks on the far side, and the reading.

#include <exception>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "broker/kraken.hpp"
#include "fakes/fake_kraken.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/test_ca.hpp"

namespace {

using namespace zavro;

void BM_KrakenSign(benchmark::State& state) {
  const std::string body = "nonce=1616492376594&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25";
  for (auto _ : state)
    benchmark::DoNotOptimize(broker::kraken::sign("/0/private/AddOrder", 1616492376594, body, fakes::kKrakenSecret));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KrakenSign)->Unit(benchmark::kMicrosecond);

void balances(boost::asio::io_context& ctx, broker::kraken::KrakenAdapter& adapter) {
  std::exception_ptr error;
  boost::asio::co_spawn(ctx, adapter.get_balances(), [&](std::exception_ptr e, std::vector<broker::Balance> rows) {
    error = e;
    benchmark::DoNotOptimize(rows.size());
  });
  ctx.restart();
  ctx.run();
  if (error) std::rethrow_exception(error);
}

void BM_KrakenBalancesWarm(benchmark::State& state) {
  fakes::FakeServer server(fakes::Scheme::https);
  fakes::FakeKraken venue(server);
  broker::kraken::KrakenAdapter adapter(fakes::kKrakenKey, fakes::kKrakenSecret,
                                        {server.base_url(), fakes::TestCa::get().ca_pem()});
  boost::asio::io_context ctx;
  balances(ctx, adapter);  // opens the connection
  for (auto _ : state) balances(ctx, adapter);
  state.SetItemsProcessed(state.iterations());
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["connections"] = static_cast<double>(server.connections_accepted());
  if (!venue.rejections().empty()) state.SkipWithError("the venue refused a request");
}
BENCHMARK(BM_KrakenBalancesWarm)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
