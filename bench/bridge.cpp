// The companion bridge on loopback: authenticated "/status" requests over 32
// kept-alive connections, and the delay from bridge::send to the live
// clients' reading the envelope with 200 clients connected.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bridge/mod.hpp"
#include "bridge/server.hpp"
#include "bridge/token.hpp"
#include "fakes/test_app.hpp"
#include "platform/http_server_wire.hpp"
#include "watcher/store.hpp"

namespace {

using namespace zavro;
namespace wire = test::wire;

// The store is set up before the server starts to listen. Port 0 lets the system choose a free
// port, which the clients read back from the server, and the new token is kept for them to
// present.
struct Running {
  test::TestApp t;
  std::unique_ptr<platform::http_server::Server> server;
  std::string token;
  Running() {
    watcher::store::init(t.app);
    server = bridge::server::listen(t.app, 0, "127.0.0.1");
    token = bridge::token::rotate();
  }
};

// One bridge serves every benchmark here. Initialisation of a local static is thread-safe, so 32
// threads arriving together still start a single server. It is never deleted, so it isn't torn
// down at exit.
Running& running() {
  static auto* r = new Running;
  return *r;
}

// Runs once in each thread with a connection of its own, opened before the timing. The library
// adds up the threads' counters, so the rate is that of all 32 together.
void BM_AuthorizedStatus(benchmark::State& state) {
  auto& r = running();
  wire::HttpConnection connection(r.server->port());
  wire::HttpRequest request;
  request.target = "/status";
  request.headers.emplace_back("Authorization", "Bearer " + r.token);
  for (auto _ : state) {
    auto reply = connection.exchange(request);
    if (reply.status != 200) state.SkipWithError("status refused");
  }
  state.counters["requests_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AuthorizedStatus)->Threads(32)->UseRealTime()->MinTime(3);

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void BM_SendToLiveClients(benchmark::State& state) {
  auto& r = running();
  constexpr int kClients = 200;
  std::vector<std::unique_ptr<wire::WsClient>> phones;
  // All clients must be subscribed before the first send. An envelope sent earlier would miss some
  // of them, and the loop below would wait forever for the 200th arrival.
  for (int i = 0; i < kClients; ++i) {
    phones.push_back(std::make_unique<wire::WsClient>(r.server->port(), "/live?token=" + r.token));
  }
  while (bridge::subscribers() < kClients) std::this_thread::yield();
  std::mutex mutex;
  std::vector<double> delays_us;
  std::atomic<int> arrived{0};
  std::vector<std::thread> readers;
  for (auto& phone : phones) {
    readers.emplace_back([&, client = phone.get()] {
      while (auto frame = client->read()) {
        // Taken before the JSON is parsed, so parsing doesn't count as delay. Sender and readers
        // share one process and one steady clock, so the times can be subtracted.
        const auto now = steady_ns();
        const auto sent = nlohmann::json::parse(*frame)["payload"]["t"].get<std::int64_t>();
        if (sent < 0) break;
        {
          // The delay is stored before the arrival is counted, so once the count reaches 200 every
          // delay of that round is in the list.
          std::lock_guard lock(mutex);
          delays_us.push_back(double(now - sent) / 1000.0);
        }
        arrived.fetch_add(1);
      }
    });
  }
  for (auto _ : state) {
    // Safe to reset here because all 200 arrivals of the round before have been counted; only one
    // envelope is under way at a time.
    arrived = 0;
    nlohmann::ordered_json payload{{"t", steady_ns()}};
    bridge::send(ws::WsEnvelope{"okx", "trade_executed", "BENCH", ws::Payload::json(std::move(payload))});
    while (arrived.load() < kClients) std::this_thread::yield();
  }
  // A negative time tells each reader to leave its loop. After the joins the delays can be read
  // without the lock.
  nlohmann::ordered_json stop{{"t", -1}};
  bridge::send(ws::WsEnvelope{"okx", "trade_executed", "BENCH", ws::Payload::json(std::move(stop))});
  for (auto& reader : readers) reader.join();
  std::sort(delays_us.begin(), delays_us.end());
  if (!delays_us.empty()) {
    // With 2,000 rounds and 200 clients there are 400,000 delays, so the median is at index
    // 200,000 and the 99th percentile at 396,000.
    state.counters["median_us"] = delays_us[delays_us.size() / 2];
    state.counters["p99_us"] = delays_us[delays_us.size() * 99 / 100];
  }
  phones.clear();
}
BENCHMARK(BM_SendToLiveClients)->UseRealTime()->Iterations(2000);

}  // namespace
