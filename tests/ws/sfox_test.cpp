// sFOX's feed: feed names, the sign-in with the environment's key, the
// venue's recipients turned into envelopes, typed messages into states, and
// the life cycle against a scripted loopback sFOX on a fake clock.

#include "ws/sfox.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/feed_fixture.hpp"
#include "fakes/frame_harness.hpp"
#include "fakes/holding_keychain.hpp"
#include "platform/keychain.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::ws {
namespace {

using namespace std::chrono_literals;
using fakes::WsScript;
using nlohmann::ordered_json;

// Each pair gives two feeds, ticker first. Only the letter case changes, É included, so the dash
// in btc-usd stays and names a different feed than btcusd.
TEST(SfoxFeeds, NamesAndMessages) {
  EXPECT_EQ(sfox::expand_feeds({"BTCUSD", "btc-usd", "ÉTHUSD"}),
            (std::vector<std::string>{"ticker.sfox.btcusd", "orderbook.sfox.btcusd", "ticker.sfox.btc-usd",
                                      "orderbook.sfox.btc-usd", "ticker.sfox.éthusd", "orderbook.sfox.éthusd"}));
  EXPECT_TRUE(sfox::expand_feeds({}).empty());
  EXPECT_EQ(sfox::sub_messages("subscribe", {"ticker.sfox.btcusd", "orderbook.sfox.btcusd"}),
            (std::vector<std::string>{R"({"feeds":["ticker.sfox.btcusd","orderbook.sfox.btcusd"],"type":"subscribe"})"}));
  EXPECT_EQ(sfox::sub_messages("unsubscribe", {"ticker.sfox.a\"b"}),
            (std::vector<std::string>{R"({"feeds":["ticker.sfox.a\"b"],"type":"unsubscribe"})"}));
  EXPECT_TRUE(sfox::sub_messages("subscribe", {}).empty());
  EXPECT_EQ(sfox::platform_of("production"), "sfox_prod");
  // Only the exact text production selects sfox_prod; a capital P already falls back to staging.
  EXPECT_EQ(sfox::platform_of("Production"), "sfox_staging");
  EXPECT_EQ(sfox::platform_of("staging"), "sfox_staging");
}

// Pushes single frames through the production protocol, so the envelopes here name sfox_prod. The
// member can share the namespace's name because lookup before :: skips variables.
struct SfoxHandler : ::testing::Test {
  fakes::FrameHarness sfox{sfox::protocol("production")};
  // Needs at least one published envelope, because back() on an empty vector is undefined; tests
  // assert that first.
  std::string last() const { return ordered_json(sfox.published.back()).dump(); }
};

TEST_F(SfoxHandler, BookSidesGoOutWholeInTheVenuesOrderWithUnreadableLevelsLeftOut) {
  // 100.5 stands before 101.0, so bids are not sorted from the best down. Prices and sizes are
  // read from texts and numbers alike, and an element after the second is ignored.
  const std::string expected =
      R"({"platform":"sfox_prod","channel":"orderbook","pair":"btcusd","payload":{"asks":[],"bids":[)"
      R"({"price":100.5,"quantity":2.0},{"price":101.0,"quantity":1.0}]}})";
  // The payload read before and after the recipient alike.
  sfox.frame(R"({"sequence":1,"recipient":"orderbook.sfox.btcusd","timestamp":1,)"
             R"("payload":{"bids":[["100.5","2","x"],[101,1]],"lastupdate":1}})");
  sfox.frame(R"({"payload":{"bids":[["100.5","2","x"],[101,1]]},"recipient":"orderbook.sfox.btcusd"})");
  ASSERT_EQ(sfox.published.size(), 2u);
  EXPECT_EQ(ordered_json(sfox.published[0]).dump(), expected);
  EXPECT_EQ(last(), expected);

  // Of the six bids four are dropped: x is no number, [5] has no size, "7" is no array and true is
  // no size. A size too large for a double keeps its level and goes out as null. The asks repeat
  // the price 9, and both levels stay.
  sfox.frame(R"({"recipient":"orderbook.sfox.ethusd","payload":{"bids":[["x",1],[5],"7",[1,true],)"
             R"([2,"1e999"],[3,1e999]],"asks":[[9,1],[8,2],[9,3]]}})");
  EXPECT_EQ(sfox.published.back().payload.to_json().dump(),
            R"({"asks":[{"price":9.0,"quantity":1.0},{"price":8.0,"quantity":2.0},{"price":9.0,"quantity":3.0}],)"
            R"("bids":[{"price":2.0,"quantity":null},{"price":3.0,"quantity":null}]})");

  // Every level goes out: no depth of its own.
  std::string many = R"({"recipient":"orderbook.sfox.btcusd","payload":{"asks":[)";
  // Prices fall from 1000 to 1000 - 299 = 701, the value checked on the last level.
  for (int i = 0; i < 300; ++i) many += (i ? "," : "") + fmt::format("[{},1]", 1000 - i);
  sfox.frame(many + "]}}");
  const auto* levels = sfox.published.back().payload.as_levels();
  ASSERT_NE(levels, nullptr);
  ASSERT_EQ(levels->asks.size(), 300u);
  EXPECT_EQ(levels->asks.back().price, 701.0);

  // A book message without a usable payload still goes out, as two empty sides; a frame that is
  // not valid JSON publishes nothing.
  for (const char* frame : {R"({"recipient":"orderbook.sfox.btcusd"})",
                            R"({"payload":[1,2],"recipient":"orderbook.sfox.btcusd"})",
                            R"({"recipient":"orderbook.sfox.btcusd","payload":"none"})"}) {
    sfox.frame(frame);
    EXPECT_EQ(sfox.published.back().payload.to_json().dump(), R"({"asks":[],"bids":[]})") << frame;
  }
  EXPECT_TRUE(sfox.books.empty());  // nothing is kept between messages
}

TEST_F(SfoxHandler, OtherChannelsPassTheVenuesPayloadOnUnchanged) {
  struct Row {
    const char* frame;
    const char* envelope;
  };
  // In the recipient the first part between dots names the channel and the last the pair, so a
  // name without dots serves as both. A text recipient wins over type, which is why the trades
  // frame with type error gives an envelope and no state. 18446744073709551615 is the largest
  // unsigned 64-bit value and must keep every digit, while 1e999 turns into null.
  const Row rows[] = {
      {R"({"recipient":"ticker.sfox.btcusd","payload":{"last":"65000.1","vwap":1.5,"route":{"a":[1,null]},)"
       R"("amount":18446744073709551615,"bid":-3}})",
       R"({"platform":"sfox_prod","channel":"ticker","pair":"btcusd","payload":{"last":"65000.1","vwap":1.5,)"
       R"("route":{"a":[1,null]},"amount":18446744073709551615,"bid":-3}})"},
      {R"({"payload":{"z":1,"a":[true]},"recipient":"ticker.sfox.ethusd"})",
       R"({"platform":"sfox_prod","channel":"ticker","pair":"ethusd","payload":{"z":1,"a":[true]}})"},
      {R"({"recipient":"ticker"})", R"({"platform":"sfox_prod","channel":"ticker","pair":"ticker","payload":null})"},
      {R"({"recipient":"","payload":7})", R"({"platform":"sfox_prod","channel":"","pair":"","payload":7})"},
      {R"({"recipient":"trades.sfox.btcusd","type":"error","payload":[1e999]})",
       R"({"platform":"sfox_prod","channel":"trades","pair":"btcusd","payload":[null]})"},
      // Escapes, every kind of scalar, a number beyond a double, and a name
      // given twice (its first place, its last value), as a JSON value holds them.
      {R"({"recipient":"ticker.sfox.solusd","payload":{"n\u0061me":"a\"b\u00e9","t":true,"f":false,"x":null,)"
       R"("huge":1e999,"last":1,"e":-2.5e-3,"last":"65000.2"}})",
       R"({"platform":"sfox_prod","channel":"ticker","pair":"solusd","payload":{"name":"a\"bé","t":true,)"
       R"("f":false,"x":null,"huge":null,"last":"65000.2","e":-0.0025}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.frame);
    sfox.frame(row.frame);
    ASSERT_FALSE(sfox.published.empty());
    EXPECT_EQ(last(), row.envelope);
  }
  EXPECT_TRUE(sfox.statuses.empty());
  // The bridge reads the venue's own ticker numbers.
  EXPECT_EQ(sfox.published[0].payload.number("bid"), -3.0);
  // Asked for as a number, the value is rounded to a double, here 2 to the power of 64.
  EXPECT_EQ(sfox.published[0].payload.number("amount"), 18446744073709551615.0);
  EXPECT_EQ(sfox.published[0].payload.number("last"), std::nullopt);  // a text, not a number
  EXPECT_EQ(sfox.published.back().payload.number("last"), std::nullopt);  // the last "last" holds
  EXPECT_EQ(sfox.published.back().payload.number("huge"), std::nullopt);
  EXPECT_EQ(sfox.published.back().payload.number("e"), -0.0025);
}

TEST_F(SfoxHandler, TypedMessagesBecomeStatesAndTheRestIsSkipped) {
  sfox.frame(R"({"type":"error","message":"invalid feed"})");
  // A recipient that is no text does not count, so the type decides and the frame becomes a state.
  sfox.frame(R"({"type":"success","recipient":7})");
  sfox.frame(R"({"type":"authenticated","message":3})");
  ASSERT_EQ(sfox.statuses.size(), 3u);
  EXPECT_EQ(sfox.statuses[0], (std::pair<std::string, std::optional<std::string>>{"error", "invalid feed"}));
  EXPECT_EQ(sfox.statuses[1], (std::pair<std::string, std::optional<std::string>>{"success", std::nullopt}));
  EXPECT_EQ(sfox.statuses[2].second, std::nullopt);
  // The last three frames break only after a recipient or some levels could already have been
  // read; nothing may be published from the part before the fault.
  for (const char* frame : {"not json", "", R"({"type":1})", "[1]", R"({"recipient":"ticker.sfox.btcusd"} x)",
                            R"({"recipient":"orderbook.sfox.btcusd","payload":{"bids":[[1,2],}})",
                            R"({"payload":{"bids":[[1,2]]},"recipient":"orderbook.sfox.btcusd")"})
    sfox.frame(frame);
  EXPECT_EQ(sfox.statuses.size(), 3u);
  EXPECT_TRUE(sfox.published.empty());
}

// Runs the whole feed with keys from an in-memory keychain, so the system's own is not touched.
class SfoxFeedTest : public fakes::FeedFixture {
 protected:
  void SetUp() override { vault::keychain_backend::use_keychain(keychain); }
  // env is read when the protocol is made, so a test that wants staging sets it before its first
  // call of feed().
  FeedProtocol protocol() override { return sfox::protocol(env); }
  std::string path() override { return "/ws"; }

  std::string env = "production";
  std::shared_ptr<platform::keychain::MemoryKeychain> keychain =
      std::make_shared<platform::keychain::MemoryKeychain>();
};

constexpr const char* kTicker = R"({"sequence":2,"recipient":"ticker.sfox.btcusd","payload":{"last":"65000.1"}})";

TEST_F(SfoxFeedTest, SignsInWithTheStoredKeyThenSubscribesEveryCountedFeed) {
  // The quote in the key checks that the sign-in message escapes it.
  vault::keychain_backend::save_key("sfox_prod", "k\"ey-1");
  venue.ws_script(WsScript().await_frames(2).send(R"({"type":"success"})").send(kTicker));
  feed().subscribe(app, {"BTCUSD"});
  ASSERT_TRUE(wait_for_envelopes("ticker", 1));
  // The sign-in must be the first message. The feeds of a new connection go out sorted by name,
  // unlike those of the later unsubscribe, which keep ticker before orderbook.
  EXPECT_EQ(venue.ws_received_on(0),
            (std::vector<std::string>{R"({"apiKey":"k\"ey-1","type":"authenticate"})",
                                      R"({"feeds":["orderbook.sfox.btcusd","ticker.sfox.btcusd"],"type":"subscribe"})"}));
  EXPECT_EQ(venue.requests().at(0).path, "/ws");
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected", "success"}));
  EXPECT_EQ(envelopes("ticker")[0].dump(),
            R"({"platform":"sfox_prod","channel":"ticker","pair":"btcusd","payload":{"last":"65000.1"}})");

  // The same pair in another spelling counts the same feeds: nothing sent.
  feed().subscribe(app, {"btcusd"});
  EXPECT_EQ(feed().counts(),
            (std::map<std::string, std::uint32_t>{{"orderbook.sfox.btcusd", 2}, {"ticker.sfox.btcusd", 2}}));
  // ethusd was not subscribed, so nothing is sent for it. The next release takes the counts from 2
  // to 1 and is silent too; the last one reaches 0 and sends the one unsubscribe message.
  feed().unsubscribe(app, {"ethusd"});
  feed().unsubscribe(app, {"btcusd"});
  feed().unsubscribe(app, {"BTCUSD"});
  ASSERT_TRUE(venue.wait_ws_received_on(0, 3));
  EXPECT_EQ(venue.ws_received_on(0)[2],
            R"({"feeds":["ticker.sfox.btcusd","orderbook.sfox.btcusd"],"type":"unsubscribe"})");
  // Nothing is subscribed now, so a quiet venue is not a dead one: the
  // connection stays open past the silence limit.
  ASSERT_TRUE(advance_when_sleeping(60s));
  // One sleeper again means the connection is back to waiting after the 60 s; checking earlier
  // could miss an error it was about to report.
  ASSERT_TRUE(fakes::eventually([&] { return clock.sleepers() == 1; }));
  EXPECT_EQ(count_state("error") + count_state("disconnected"), 0u);
  EXPECT_EQ(venue.ws_attempts(), 1u);
  // Anything sent by the key's owner never shows in a state.
  for (const auto& status : payloads(kStatusEvent)) EXPECT_EQ(status.dump().find("ey-1"), std::string::npos);
}

TEST_F(SfoxFeedTest, WithoutAKeyItReportsNoKeyEveryTenSecondsUntilOneIsSaved) {
  env = "staging";
  // A keychain that cannot be read counts as one without the key.
  keychain->fail(platform::keychain::MemoryKeychain::Op::Read, "sfox_staging");
  venue.ws_script(WsScript().await_frames(2).send(kTicker));
  feed().subscribe(app, {"btcusd"});
  ASSERT_TRUE(wait_for_state("no-key"));
  EXPECT_EQ(payloads(kStatusEvent)[0].dump(),
            R"({"platform":"sfox_staging","state":"no-key","message":"no SFox key for sfox_staging"})");
  // From here the keychain can be read but holds no key, so the second no-key state comes from the
  // missing key and not from a failed read.
  keychain->clear_failures();
  // 1 ms before the 10 s are up there must be no second report; the last 1 ms brings it.
  ASSERT_TRUE(advance_when_sleeping(10s - 1ms));
  EXPECT_EQ(count_state("no-key"), 1u);
  clock.advance(1ms);
  ASSERT_TRUE(wait_for_state("no-key", 2));
  EXPECT_EQ(count_state("connecting"), 0u);
  EXPECT_EQ(venue.ws_attempts(), 0u);

  // The waiting feed picks the new key up at its next try, without another subscribe call.
  vault::keychain_backend::save_key("sfox_staging", "staging-key");
  ASSERT_TRUE(advance_when_sleeping(10s));
  ASSERT_TRUE(wait_for_envelopes("ticker", 1));
  EXPECT_EQ(venue.ws_received_on(0)[0], R"({"apiKey":"staging-key","type":"authenticate"})");
  EXPECT_EQ(envelopes("ticker")[0]["platform"], "sfox_staging");
  EXPECT_EQ(states(), (std::vector<std::string>{"no-key", "no-key", "connecting", "connected"}));
}

TEST_F(SfoxFeedTest, ASilentVenueWhileFeedsAreCountedIsFailedAndRetried) {
  vault::keychain_backend::save_key("sfox_prod", "key");
  // The first connection takes the sign-in and the subscription and then stays silent; the second
  // script serves the retry.
  venue.ws_script(WsScript().await_frames(2).stall());
  venue.ws_script(WsScript().await_frames(2).send(kTicker));
  feed().subscribe(app, {"btcusd"});
  ASSERT_TRUE(venue.wait_ws_received_on(0, 2));
  ASSERT_TRUE(wait_for_state("connected"));
  // With feeds counted, 60 s of silence is a failure; the first feed test lets the same time pass
  // with none counted and stays connected.
  ASSERT_TRUE(advance_when_sleeping(60s));
  ASSERT_TRUE(wait_for_state("error"));
  EXPECT_EQ(payloads(kStatusEvent).back()["message"], "no data from sfox_prod for 60 s");
  ASSERT_TRUE(advance_when_sleeping(1s));
  ASSERT_TRUE(wait_for_envelopes("ticker", 1));
  // The sign-in belongs to a connection, so the second one starts with it again.
  EXPECT_EQ(venue.ws_received_on(1)[0], R"({"apiKey":"key","type":"authenticate"})");
}

// A locked keyring holds the key's read until its prompt is answered; the
// read waits on the blocking pool, never on the workers every feed shares.
TEST_F(SfoxFeedTest, AHeldKeychainReadWaitsOffTheSharedWorkers) {
  auto holding = std::make_shared<fakes::HoldingKeychain>(keychain);
  vault::keychain_backend::use_keychain(holding);
  // Saved before the hold begins, so that only the feed's read is held back.
  vault::keychain_backend::save_key("sfox_prod", "key");
  holding->hold();
  venue.ws_script(WsScript().await_frames(2).send(kTicker));
  feed().subscribe(app, {"btcusd"});
  ASSERT_TRUE(holding->wait_for_held_reads(1, 10s));
  // The held read takes up one job of the blocking pool; on a shared worker it would stall other
  // feeds as well.
  EXPECT_EQ(platform::runtime::blocking_in_flight(), 1u);
  // Not even connecting is reported while the key is still being read.
  EXPECT_TRUE(states().empty());
  holding->release();
  ASSERT_TRUE(wait_for_envelopes("ticker", 1));
  EXPECT_EQ(venue.ws_received_on(0)[0], R"({"apiKey":"key","type":"authenticate"})");
  vault::keychain_backend::use_keychain(keychain);
}

}  // namespace
}  // namespace zavro::ws
