// "ws_subscribe" from the page reaches the process's Coinbase and OKX
// feeds, each pointed at a scripted loopback venue.

#include <gtest/gtest.h>

#include "commands/command_call.hpp"
#include "fakes/feed_fixture.hpp"
#include "ws/coinbase.hpp"
#include "ws/okx.hpp"

namespace zavro::ws {
namespace {

TEST(StreamCommands, SubscribingFromThePageStreamsCoinbaseAndOkx) {
  // One venue's case. The feed is held as an accessor function, so each use reaches the same
  // process-wide object by reference; path is what follows the loopback address.
  struct Row {
    const char* platform;
    Feed& (*feed)();
    const char* path;
    const char* pair;
    const char* ticker;
    const char* envelope;
  };
  // Both venues quote the same figures under different field names, so their payloads must come
  // out identical: bid "1" becomes 1.0 and last "1.5" becomes 1.5. Pairs are requested in lower
  // case and reported in upper case.
  const Row rows[] = {
      {"coinbase", coinbase::feed, "", "btc-usd",
       R"({"type":"ticker","product_id":"BTC-USD","price":"1.5","best_bid":"1","best_ask":"2","high_24h":"3",)"
       R"("low_24h":"0.5","volume_24h":"10"})",
       R"({"platform":"coinbase","channel":"ticker","pair":"BTC-USD","payload":)"
       R"({"ask":2.0,"bid":1.0,"high":3.0,"last":1.5,"low":0.5,"volume":10.0}})"},
      {"okx", okx::feed, "/ws/v5/public", "btc-usdt",
       R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"last":"1.5","bidPx":"1","askPx":"2",)"
       R"("high24h":"3","low24h":"0.5","vol24h":"10"}]})",
       R"({"platform":"okx","channel":"ticker","pair":"BTC-USDT","payload":)"
       R"({"ask":2.0,"bid":1.0,"high":3.0,"last":1.5,"low":0.5,"volume":10.0}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.platform);
    fakes::FakeServer venue;
    venue.ws_script(fakes::WsScript().await_frames(1).send(row.ticker));
    row.feed().point_at(venue.ws_url() + row.path);
    // A fresh sink for each row means the first recorded message belongs to this venue, not to the
    // previous one.
    auto events = std::make_shared<platform::RecordingEventSink>();
    platform::AppHandle app(events, nullptr, {});

    auto reply = test::call(app, "ws_subscribe", {{"platform", row.platform}, {"pairs", {row.pair}}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    ASSERT_TRUE(fakes::eventually([&] { return !events->named(kMessageEvent).empty(); }));
    EXPECT_EQ(events->named(kMessageEvent)[0].payload.dump(), row.envelope);
    // Coinbase's path is empty, so only OKX has its connection path checked.
    if (row.path[0]) {
      EXPECT_EQ(venue.requests().at(0).path, row.path);
    }

    ASSERT_TRUE(test::call(app, "ws_unsubscribe", {{"platform", row.platform}, {"pairs", {row.pair}}}).ok);
    // Frame 0 is the subscription and frame 1 the release, so two frames must have arrived before
    // index 1 is read. Only the word is matched, which lets one check serve both venues.
    ASSERT_TRUE(venue.wait_ws_received_on(0, 2));
    EXPECT_NE(venue.ws_received_on(0)[1].find("unsubscribe"), std::string::npos);
    // The process's feed outlives this test; it is sent elsewhere harmlessly.
    row.feed().point_at("ws://127.0.0.1:9" + std::string(row.path));
  }
}

}  // namespace
}  // namespace zavro::ws
