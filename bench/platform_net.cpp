// Loopback HTTPS GET: on a kept-alive connection of the same client; through
// a new client (as every command builds its adapter anew) that finds the
// pool warm, so it pays one round trip; and through a new client with a
// cold pool, which pays TCP connect and the TLS handshake first.

#include <chrono>
#include <exception>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "fakes/fake_server.hpp"
#include "fakes/test_ca.hpp"
#include "platform/http.hpp"

namespace {

using zavro::fakes::FakeServer;
using zavro::fakes::Reply;
using zavro::fakes::Scheme;
using zavro::fakes::TestCa;
using zavro::platform::http::ClientOptions;
using zavro::platform::http::HttpClient;
using zavro::platform::http::Response;
namespace http = zavro::platform::http;

constexpr const char* kPath = "/api/v5/market/ticker";

// One request run to completion on `ctx`; the context keeps idle connections
// from one run to the next, for any client.
void get(boost::asio::io_context& ctx, HttpClient& client, const std::string& url) {
  std::exception_ptr error;
  boost::asio::co_spawn(ctx, client.get(url), [&](std::exception_ptr e, Response reply) {
    error = e;
    benchmark::DoNotOptimize(reply.body);
  });
  ctx.restart();
  ctx.run();
  if (error) std::rethrow_exception(error);
}

struct Venue {
  Venue() : server(Scheme::https) {
    server.on("GET", kPath, Reply::json({{"code", "0"}, {"data", {{{"last", "64000.1"}}}}}));
    url = server.base_url() + kPath;
  }
  FakeServer server;
  std::string url;
};

void BM_HttpsGetKeptAlive(benchmark::State& state) {
  Venue venue;
  boost::asio::io_context ctx;
  HttpClient client(ClientOptions{.extra_ca_pem = TestCa::get().ca_pem()});
  get(ctx, client, venue.url);  // opens the connection
  for (auto _ : state) get(ctx, client, venue.url);
}
BENCHMARK(BM_HttpsGetKeptAlive)->Unit(benchmark::kMicrosecond);

// Each iteration is the second command of a pair: its own new client, the
// connection the previous one left idle.
void BM_HttpsGetNewClientWarmPool(benchmark::State& state) {
  Venue venue;
  boost::asio::io_context ctx;
  const ClientOptions options{.extra_ca_pem = TestCa::get().ca_pem()};
  {
    HttpClient first(options);
    get(ctx, first, venue.url);  // opens the connection
  }
  for (auto _ : state) {
    HttpClient client(options);
    get(ctx, client, venue.url);
  }
  // New TCP connections (and TLS handshakes) per GET: 0.
  const auto opened = static_cast<double>(venue.server.connections_accepted() - 1);
  state.counters["handshakes"] = benchmark::Counter(opened, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HttpsGetNewClientWarmPool)->Unit(benchmark::kMicrosecond);

// What every command paid before idle connections outlived their client: an
// idle bound of zero keeps nothing for the next one.
void BM_HttpsGetNewClientColdPool(benchmark::State& state) {
  Venue venue;
  boost::asio::io_context ctx;
  const ClientOptions options{.extra_ca_pem = TestCa::get().ca_pem()};
  const auto saved = http::idle_timeout();
  http::set_idle_timeout(std::chrono::milliseconds(0));
  for (auto _ : state) {
    HttpClient client(options);
    get(ctx, client, venue.url);
  }
  http::set_idle_timeout(saved);
  // 1 per GET.
  const auto opened = static_cast<double>(venue.server.connections_accepted());
  state.counters["handshakes"] = benchmark::Counter(opened, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HttpsGetNewClientColdPool)->Unit(benchmark::kMicrosecond);

}  // namespace
