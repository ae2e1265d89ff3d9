// The page's path to a WebSocket venue: "ws_subscribe" through the
// program's command table reaches the process's Kraken feed, pointed at a
// scripted loopback Kraken.

#include <gtest/gtest.h>

#include "commands/command_call.hpp"
#include "fakes/feed_fixture.hpp"
#include "ws/kraken.hpp"

namespace zavro::ws {
namespace {

TEST(StreamCommands, SubscribingFromThePageStreamsTheKrakenFeed) {
  fakes::FakeServer kraken;
  kraken.ws_script(fakes::WsScript()
                       .await_frames(2)
                       .send(R"({"method":"subscribe","result":{"channel":"ticker"},"success":true})")
                       .send(R"({"channel":"ticker","type":"snapshot","data":[{"symbol":"BTC/USD","bid":1,"ask":2,)"
                             R"("last":1.5,"high":3,"low":0.5,"volume":10}]})"));
  kraken::feed().point_at(kraken.ws_url() + "/v2");
  auto events = std::make_shared<platform::RecordingEventSink>();
  platform::AppHandle app(events, nullptr, {});

  auto reply = test::call(app, "ws_subscribe", {{"platform", "kraken"}, {"pairs", {"btcusd"}}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_TRUE(reply.value.is_null());
  ASSERT_TRUE(fakes::eventually([&] { return !events->named(kMessageEvent).empty(); }));
  EXPECT_EQ(events->named(kMessageEvent)[0].payload.dump(),
            R"({"platform":"kraken","channel":"ticker","pair":"BTCUSD","payload":)"
            R"({"ask":2.0,"bid":1.0,"high":3.0,"last":1.5,"low":0.5,"volume":10.0}})");
  EXPECT_EQ(kraken.ws_received_on(0).size(), 2u);

  // Releasing the pair sends the unsubscription on the same connection.
  ASSERT_TRUE(test::call(app, "ws_unsubscribe", {{"platform", "kraken"}, {"pairs", {"BTCUSD"}}}).ok);
  ASSERT_TRUE(kraken.wait_ws_received_on(0, 4));
  EXPECT_EQ(kraken.ws_received_on(0)[2],
            R"({"method":"unsubscribe","params":{"channel":"ticker","symbol":["BTC/USD"]}})");
  // The process's feed outlives this test; it is sent elsewhere harmlessly.
  kraken::feed().point_at("ws://127.0.0.1:9/v2");
}

}  // namespace
}  // namespace zavro::ws
