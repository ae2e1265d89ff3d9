// A market order's path through the order gate: the side read, the venue's
// ticker read for the value, the cap, the one send and its typed outcome.
// Against the loopback OKX on a warm connection (two HTTPS round trips: the
// ticker and the order), and against an in-memory venue, which leaves the
// gate's own work.

#include <exception>
#include <optional>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "broker/okx.hpp"
#include "broker/order_gate.hpp"
#include "fakes/fake_adapter.hpp"
#include "fakes/fake_okx.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/test_ca.hpp"

namespace {

using namespace zavro;
namespace gate = broker::gate;
using helix::platform::PlatformId;

broker::Task<gate::Outcome> market_order(broker::BrokerAdapter& adapter, PlatformId venue, std::string pair) {
  gate::Request request{venue, {"buy", std::move(pair), 0.001, "market", std::nullopt}, 1'000'000};
  auto checked = co_await gate::prepare(adapter, std::move(request));
  if (std::holds_alternative<gate::Refusal>(checked)) throw std::runtime_error(std::get<gate::Refusal>(checked).message);
  auto sent = co_await gate::send(adapter, std::get<gate::Checked>(std::move(checked)));
  co_return sent.outcome;
}

void order(boost::asio::io_context& ctx, broker::BrokerAdapter& adapter, PlatformId venue, const char* pair) {
  std::exception_ptr error;
  gate::Outcome outcome = gate::Outcome::unknown;
  boost::asio::co_spawn(ctx, market_order(adapter, venue, pair), [&](std::exception_ptr e, gate::Outcome o) {
    error = e;
    outcome = o;
  });
  ctx.restart();
  ctx.run();
  if (error) std::rethrow_exception(error);
  if (outcome != gate::Outcome::placed) throw std::runtime_error("the order was not placed");
}

void BM_GateMarketOrderOkxWarm(benchmark::State& state) {
  fakes::FakeServer server(fakes::Scheme::https);
  fakes::FakeOkx venue(server, {.demo = true});
  const broker::rest::Endpoint endpoint{server.base_url(), fakes::TestCa::get().ca_pem()};
  broker::okx::OkxAdapter adapter({"test-api-key", "test-api-secret", "test-passphrase"}, "demo",
                                  broker::okx::Endpoints::both(endpoint));
  boost::asio::io_context ctx;
  order(ctx, adapter, PlatformId::Okx, "BTC-USDT");  // opens the connection
  for (auto _ : state) order(ctx, adapter, PlatformId::Okx, "BTC-USDT");
  state.SetItemsProcessed(state.iterations());
  if (!venue.rejections().empty()) state.SkipWithError("the venue refused a request");
}
BENCHMARK(BM_GateMarketOrderOkxWarm)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GateMarketOrderInMemory(benchmark::State& state) {
  auto venue = fakes::FakeVenue::make();
  broker::PriceData quote;
  quote.bid = 64990;
  quote.ask = 65000;
  venue->price.returns(quote);
  venue->place.returns(broker::Json{{"ordId", "1"}});
  auto adapter = venue->adapter();
  boost::asio::io_context ctx;
  for (auto _ : state) order(ctx, *adapter, PlatformId::Kraken, "XBTUSD");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GateMarketOrderInMemory)->Unit(benchmark::kMicrosecond);

}  // namespace
