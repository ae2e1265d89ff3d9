// The fake venue's live-feed side: several connections in sequence, each
// with its own script, as a reconnecting feed meets them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_server.hpp"
#include "fakes/test_ca.hpp"
#include "platform/block_on.hpp"
#include "platform/ws.hpp"

namespace zavro::fakes {
namespace {

using platform::runtime::block_on;
using platform::runtime::Task;
using platform::ws::ConnectOptions;
using platform::ws::WsClient;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The https fake presents a certificate from the test CA, which the client trusts only when given
// that CA's PEM.
ConnectOptions trusting_test_ca() { return ConnectOptions(std::chrono::seconds(10), TestCa::get().ca_pem()); }

// Connects four times to one address. The first three attempts use up the scripts in the order
// they were added, so the blocks below cannot be swapped without swapping the scripts.
TEST(FakeFeed, ConnectionsFollowTheirScriptsInTurn) {
  FakeServer venue{Scheme::https};
  // Set first but met last: a connection that still has a script gets the script and not this
  // greeting.
  venue.ws_on_connect({"unscripted hello"});
  // await_frames(1) holds back the later messages until the client's subscribe frame has arrived,
  // so the client must send before it reads on.
  venue.ws_script(WsScript()
                      .send(R"({"event":"hello"})")
                      .await_frames(1)
                      .send(R"({"event":"subscribe"})")
                      .send(R"({"action":"snapshot"})")
                      .send(R"({"action":"update"})")
                      .close(4000, "maintenance"));
  // Refused during the handshake, so no WebSocket comes up, yet the attempt uses up this script.
  venue.ws_script(WsScript::refuse(Reply::text("busy", 503)));
  venue.ws_script(WsScript().send("ping").reply([](const std::string& in) {
    return std::vector<std::string>{in == "pong" ? "ack" : "?"};
  }));
  const std::string url = venue.ws_url() + "/ws/v5/public";

  std::vector<std::string> first;
  std::optional<platform::ws::CloseReason> first_close;
  // The lambda is a coroutine that captures by reference, and its closure lives until the end of
  // this full expression. block_on must therefore finish the task within it; storing the task for
  // later would leave it with dead captures.
  block_on([&]() -> Task<void> {
    auto ws = co_await WsClient::connect(url, {}, trusting_test_ca());
    first.push_back((co_await ws.read())->data);
    co_await ws.send_text(R"({"op":"subscribe"})");
    for (int i = 0; i < 3; ++i) first.push_back((co_await ws.read())->data);
    // An empty read marks the end of the feed. The peer's close reason is taken after it, once the
    // close frame has been seen.
    EXPECT_EQ(co_await ws.read(), std::nullopt);
    first_close = ws.peer_close_reason();
  }());
  EXPECT_THAT(first, ElementsAre(R"({"event":"hello"})", R"({"event":"subscribe"})", R"({"action":"snapshot"})",
                                 R"({"action":"update"})"));
  ASSERT_TRUE(first_close);
  EXPECT_EQ(first_close->code, 4000);
  EXPECT_EQ(first_close->reason, "maintenance");

  std::string refused;
  // If connect were to succeed, refused would stay empty and the check for "503" would fail.
  try {
    block_on([&]() -> Task<void> { co_await WsClient::connect(url, {}, trusting_test_ca()); }());
  } catch (const std::exception& e) {
    refused = e.what();
  }
  EXPECT_THAT(refused, HasSubstr("503"));

  std::vector<std::string> third;
  block_on([&]() -> Task<void> {
    auto ws = co_await WsClient::connect(url, {}, trusting_test_ca());
    third.push_back((co_await ws.read())->data);
    co_await ws.send_text("pong");
    third.push_back((co_await ws.read())->data);
    co_await ws.close();
  }());
  EXPECT_THAT(third, ElementsAre("ping", "ack"));

  // Beyond the scripts: the fake's own greeting.
  std::string fourth;
  block_on([&]() -> Task<void> {
    auto ws = co_await WsClient::connect(url, {}, trusting_test_ca());
    fourth = (co_await ws.read())->data;
    co_await ws.close();
  }());
  EXPECT_EQ(fourth, "unscripted hello");

  // The refused handshake counts as an attempt and keeps its index, so the third connection is
  // number 2 below and number 1 has no frames.
  EXPECT_EQ(venue.ws_attempts(), 4u);
  EXPECT_THAT(venue.ws_received_on(0), ElementsAre(R"({"op":"subscribe"})"));
  EXPECT_TRUE(venue.ws_received_on(1).empty());
  EXPECT_THAT(venue.ws_received_on(2), ElementsAre("pong"));
}

TEST(FakeFeed, StalledConnectionGoesSilent) {
  FakeServer venue;
  venue.ws_script(WsScript().send("snapshot").stall());

  std::string greeting;
  block_on([&]() -> Task<void> {
    auto ws = co_await WsClient::connect(venue.ws_url() + "/feed");
    greeting = (co_await ws.read())->data;
    // The frame and the ping leave the client without waiting for an answer, so the task ends
    // although the other side has gone silent.
    co_await ws.send_text("anyone?");
    co_await ws.ping("keep-alive");
  }());

  EXPECT_EQ(greeting, "snapshot");
  EXPECT_TRUE(venue.wait_ws_connections(1));
  // Nothing is read on a stalled connection: a bounded wait for what must
  // not come.
  EXPECT_FALSE(venue.wait_ws_received_on(0, 1, std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace zavro::fakes
