// Loopback HTTPS GET: on a kept-alive connection, and on a fresh one (a new
// client, so TCP connect and the TLS handshake are paid every time).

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

constexpr const char* kPath = "/api/v5/market/ticker";

// One request run to completion on `ctx`; the context keeps the client's idle
// connections from one run to the next.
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

void BM_HttpsGetFreshConnection(benchmark::State& state) {
  Venue venue;
  boost::asio::io_context ctx;
  const ClientOptions options{.extra_ca_pem = TestCa::get().ca_pem()};
  for (auto _ : state) {
    HttpClient client(options);
    get(ctx, client, venue.url);
  }
}
BENCHMARK(BM_HttpsGetFreshConnection)->Unit(benchmark::kMicrosecond);

}  // namespace
