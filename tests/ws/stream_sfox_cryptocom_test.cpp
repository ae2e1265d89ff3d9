// The page's path to the sFOX and Crypto.com feeds: "ws_subscribe" through
// the program's command table reaches the process's feeds, pointed at
// scripted loopback venues.

#include <gtest/gtest.h>

#include "commands/command_call.hpp"
#include "fakes/feed_fixture.hpp"
#include "fakes/test_app.hpp"
#include "vault/keychain_backend.hpp"
#include "ws/cryptocom.hpp"
#include "ws/sfox.hpp"

namespace zavro::ws {
namespace {

// Picks one platform's messages out of the shared sink, in the order the sink lists them. The
// ordered JSON keeps each payload's key order, so the tests can compare dumps as text.
std::vector<nlohmann::ordered_json> messages_of(const platform::RecordingEventSink& events, const std::string& platform) {
  std::vector<nlohmann::ordered_json> out;
  for (const auto& e : events.named(kMessageEvent))
    if (e.payload["platform"] == platform) out.push_back(e.payload);
  return out;
}

TEST(StreamCommands, SubscribingFromThePageStreamsSfoxEnvironmentsAndCryptoCom) {
  test::TestApp app;
  // Each key is stored under the same name the page uses as the platform, and before subscribing,
  // because the authenticate frame checked below carries it.
  vault::keychain_backend::save_key("sfox_prod", "prod-key");
  vault::keychain_backend::save_key("sfox_staging", "staging-key");
  fakes::FakeServer prod, staging, cdc;
  const std::string book = R"({"recipient":"orderbook.sfox.btcusd","payload":{"bids":[["1","2"]],"asks":[]}})";
  // The book goes out only after two frames, the first being the authenticate message checked
  // below. Crypto.com's script waits for one frame, as no key is involved there.
  prod.ws_script(fakes::WsScript().await_frames(2).send(book));
  staging.ws_script(fakes::WsScript().await_frames(2).send(book));
  cdc.ws_script(fakes::WsScript().await_frames(1).send(
      R"({"result":{"channel":"book","instrument_name":"BTC_USDT","data":[{"bids":[["3","4"]],"asks":[]}]}})"));
  sfox::feed("production").point_at(prod.ws_url() + "/ws");
  sfox::feed("staging").point_at(staging.ws_url() + "/ws");
  cryptocom::feed().point_at(cdc.ws_url() + "/exchange/v1/market");

  for (const char* platform : {"sfox_prod", "sfox_staging"}) {
    auto reply = test::call(app.app, "ws_subscribe", {{"platform", platform}, {"pairs", {"BTCUSD"}}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
  }
  ASSERT_TRUE(test::call(app.app, "ws_subscribe", {{"platform", "cryptocom"}, {"pairs", {"btc_usdt"}}}).ok);
  // Messages arrive asynchronously, so this polls until each platform has exactly one. A failure
  // ends the test here, before the [0] lookups below could index an empty vector.
  ASSERT_TRUE(fakes::eventually([&] {
    return messages_of(*app.events, "sfox_prod").size() == 1 && messages_of(*app.events, "sfox_staging").size() == 1 &&
           messages_of(*app.events, "cryptocom").size() == 1;
  }));
  // Each environment on its own connection, with its own key.
  EXPECT_EQ(prod.ws_received_on(0)[0], R"({"apiKey":"prod-key","type":"authenticate"})");
  EXPECT_EQ(staging.ws_received_on(0)[0], R"({"apiKey":"staging-key","type":"authenticate"})");
  // The venue's string level ["1","2"] becomes price 1.0 and quantity 2.0, and the pair appears as
  // btcusd, as in the venue's recipient, though the page asked for BTCUSD.
  EXPECT_EQ(messages_of(*app.events, "sfox_staging")[0].dump(),
            R"({"platform":"sfox_staging","channel":"orderbook","pair":"btcusd","payload":)"
            R"({"asks":[],"bids":[{"price":1.0,"quantity":2.0}]}})");
  EXPECT_EQ(messages_of(*app.events, "cryptocom")[0]["payload"].dump(),
            R"({"asks":[],"bids":[{"price":3.0,"quantity":4.0}]})");

  // The process's feeds outlive this test; they are sent elsewhere harmlessly.
  sfox::feed("production").point_at("ws://127.0.0.1:9/ws");
  sfox::feed("staging").point_at("ws://127.0.0.1:9/ws");
  cryptocom::feed().point_at("ws://127.0.0.1:9/exchange/v1/market");
}

}  // namespace
}  // namespace zavro::ws
