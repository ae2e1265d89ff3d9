// The bridge under load, loopback only and bounded in count: many live
// clients and one that stops reading, and a flood of unauthorised requests.
#include <malloc.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/mod.hpp"
#include "bridge/server.hpp"
#include "bridge/stream.hpp"
#include "bridge/token.hpp"
#include "fakes/fake_adapter.hpp"
#include "fakes/test_app.hpp"
#include "helix/registry.hpp"
#include "http_server_wire.hpp"
#include "watcher/store.hpp"

namespace zavro::test {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace wire = test::wire;

struct BridgeLoad : ::testing::Test {
  TestApp t;
  std::unique_ptr<platform::http_server::Server> server;
  std::string token;
  void SetUp() override {
    watcher::store::reset_for_tests();
    watcher::store::init(t.app);
    // A stalled phone is cut off once a write has waited this long.
    platform::http_server::Options limits;
    limits.body_timeout = std::chrono::seconds(2);
    t.app.settings().set("mobile_enabled", true);  // the bridge serves only while switched on
    server = bridge::server::listen(t.app, 0, "127.0.0.1", limits);
    token = bridge::token::rotate();
  }
};

void wait_for_subscribers(std::size_t n) {
  for (int spin = 0; spin < 20'000'000 && bridge::subscribers() != n; ++spin) std::this_thread::yield();
  ASSERT_EQ(bridge::subscribers(), n);
}

// 200 phones follow 10,000 envelopes (ten seconds' worth at 1,000 a second,
// sent as fast as the readers take them) in order and complete, while a
// phone that never reads is cut off instead of holding envelopes without end.
TEST_F(BridgeLoad, ReadersGetEveryEnvelopeInOrderWhileAStalledOneIsCutOff) {
  constexpr int kClients = 200;
  constexpr int kEnvelopes = 10'000;
  constexpr int kBatch = 100;  // well inside what the bus holds for a reader
  std::vector<std::unique_ptr<wire::WsClient>> phones;
  for (int i = 0; i < kClients; ++i) {
    phones.push_back(std::make_unique<wire::WsClient>(server->port(), "/live?token=" + token));
  }
  wire::SilentWsPeer stalled(server->port(), "/live?token=" + token);
  wait_for_subscribers(kClients + 1);

  for (int first = 0; first < kEnvelopes; first += kBatch) {
    SCOPED_TRACE(first);
    for (int n = first; n < first + kBatch; ++n) {
      bridge::send(ws::WsEnvelope{"okx", "trade_executed", "LOAD", ws::Payload::json(ordered_json{{"n", n}})});
    }
    for (auto& phone : phones) {
      for (int n = first; n < first + kBatch; ++n) {
        auto frame = phone->read();
        ASSERT_TRUE(frame) << "a reader lost its connection at " << n;
        ASSERT_EQ(json::parse(*frame)["payload"]["n"], n);
      }
    }
  }
  // The stalled phone's share so far may all sit in kernel buffers; what
  // comes next does not fit, and it is cut off rather than kept.
  phones.clear();
  wait_for_subscribers(1);
  const std::string filler(32 * 1024, 'x');
  for (int n = 0; n < 400 && bridge::subscribers() == 1; ++n) {
    bridge::send(ws::WsEnvelope{"okx", "trade_executed", "LOAD", ws::Payload::json(ordered_json{{"fill", filler}})});
  }
  const auto drained = stalled.drain(std::chrono::seconds(30));
  EXPECT_TRUE(drained.ended) << "the stalled phone was never cut off";
  EXPECT_EQ(drained.close_code, platform::http_server::WsSession::overflow_close_code);
  for (int spin = 0; spin < 20'000'000 && (bridge::subscribers() > 0 || bridge::stream::CLIENTS.load() > 0); ++spin) {
    std::this_thread::yield();
  }
  EXPECT_EQ(bridge::subscribers(), 0u);
  EXPECT_EQ(bridge::stream::CLIENTS.load(), 0u);
}

TEST_F(BridgeLoad, TenThousandBadTokensChangeNothing) {
  auto venue = fakes::FakeVenue::make();
  wire::HttpConnection connection(server->port());
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"GET", "/status"}, {"GET", "/orders"}, {"POST", "/rules"}, {"DELETE", "/rules/x"}, {"POST", "/order"}};
  for (int i = 0; i < 10'000; ++i) {
    const auto& [method, target] = requests[i % requests.size()];
    wire::HttpRequest request;
    request.method = method;
    request.target = target;
    if (i % 3) request.headers.emplace_back("Authorization", i % 3 == 1 ? "Bearer nope" : "Bearer " + token + "x");
    if (method == "POST") {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = target == "/order" ? R"({"pair":"P","side":"buy","size":1})"
                                        : R"({"name":"n","pair":"P","trigger":{"type":"t","value":1},"action":{"side":"b","size":1}})";
    }
    auto reply = connection.exchange(request);
    ASSERT_EQ(reply.status, 401u) << method << " " << target;
    ASSERT_EQ(reply.body, "");
  }
  EXPECT_TRUE(watcher::store::load().empty());
  EXPECT_TRUE(t.events->events().empty());
}

// The process's resident memory in MiB, once the allocator has given back
// what is free: what is still held, not what was held at the peak.
std::size_t resident_mib() {
  malloc_trim(0);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) / 1024;
  }
  return 0;
}

// A host without the token floods the bridge from 32 addresses with 16
// connections each, every one pipelining orders with a 1 MiB body and
// never reading the answers: the paired phone is served all the same, and
// the attack's connections hold little memory.
TEST(BridgeFlood, APhoneIsServedWhileManyAddressesHoldUnreadAnswers) {
  TestApp t;
  watcher::store::reset_for_tests();
  watcher::store::init(t.app);
  t.app.settings().set("mobile_enabled", true);
  auto server = bridge::server::listen(t.app, 0, "127.0.0.1", bridge::server::limits());
  const auto token = bridge::token::rotate();

  // Not JSON: the refusal would quote the body's first token, which is all of it.
  const std::string body = "\"" + std::string(1024 * 1024, 'a');
  const std::string order = "POST /order HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
  auto pipelined = std::make_shared<std::string>();
  for (int i = 0; i < 8; ++i) *pipelined += order;  // more answers than the sockets' buffers hold
  const auto before = resident_mib();
  std::vector<std::unique_ptr<wire::FloodConnections>> attack;
  for (int host = 2; host < 34; ++host) {
    attack.push_back(
        std::make_unique<wire::FloodConnections>(server->port(), "127.0.0." + std::to_string(host), 16, pipelined));
  }
  // Pushed until the server takes no more (every answer unread), at most
  // twenty seconds.
  for (int round = 0, quiet = 0; round < 400 && quiet < 10; ++round) {
    std::size_t sent = 0;
    for (auto& flood : attack) sent += flood->push();
    quiet = sent == 0 ? quiet + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  int served = 0;
  for (int i = 0; i < 15; ++i) {
    for (auto& flood : attack) flood->push();
    wire::HttpRequest status;
    status.target = "/status";
    status.headers.emplace_back("Authorization", "Bearer " + token);
    try {
      served += wire::fetch(server->port(), status).status == 200 ? 1 : 0;
    } catch (const std::exception&) {
      // refused or cut off
    }
  }
  EXPECT_EQ(served, 15);
  const auto grown = resident_mib() - std::min(before, resident_mib());
  EXPECT_LT(grown, 128u) << "the attack's connections hold " << grown << " MiB";

  // A refusal quotes a few dozen characters of the body, not all of it.
  auto refusal = wire::send_raw_and_read(server->port(), order.substr(0, order.find("\r\n\r\n")) +
                                                             "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_TRUE(refusal.starts_with("HTTP/1.1 400 ")) << refusal.substr(0, 100);
  EXPECT_LT(refusal.size(), 600u) << refusal.substr(0, 400);
  EXPECT_NE(refusal.find("Failed to parse the request body as JSON: "), std::string::npos);
  attack.clear();
}

}  // namespace
}  // namespace zavro::test
