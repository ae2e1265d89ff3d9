// The connection life cycle that every WebSocket venue shares, run with the
// Kraken protocol against a scripted loopback venue on a fake clock.

#include "ws/feed.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "fakes/feed_fixture.hpp"
#include "ws/kraken.hpp"

namespace zavro::ws {
namespace {

using namespace std::chrono_literals;
using fakes::WsScript;

constexpr const char* kSubTicker = R"({"method":"subscribe","params":{"channel":"ticker","symbol":["BTC/USD"]}})";
constexpr const char* kSubBook =
    R"({"method":"subscribe","params":{"channel":"book","depth":25,"symbol":["BTC/USD"]}})";
constexpr const char* kAck = R"({"method":"subscribe","result":{"channel":"book"},"success":true})";
// The checksum belongs to exactly these two levels. Changing a price or quantity here needs a new
// checksum, or the tests that expect this book to be shown will fail.
constexpr const char* kSnapshot =
    R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD","bids":[{"price":65000.5,"qty":1.5}],)"
    R"("asks":[{"price":65001,"qty":2}],"checksum":2106271708}]})";

class KrakenFeedTest : public fakes::FeedFixture {
 protected:
  FeedProtocol protocol() override { return kraken::protocol(); }
  std::string path() override { return "/v2"; }
};

TEST_F(KrakenFeedTest, SubscribesOnConnectAndStreamsBooks) {
  // The venue waits for two frames because ticker and book are subscribed separately, unlike a
  // venue that takes both in one request.
  venue.ws_script(WsScript().await_frames(2).send(kAck).send(kSnapshot));
  feed().subscribe(app, {"btcusd"});
  ASSERT_TRUE(wait_for_envelopes("orderbook", 1));
  EXPECT_EQ(venue.ws_received_on(0), (std::vector<std::string>{kSubTicker, kSubBook}));
  EXPECT_EQ(venue.requests().at(0).path, "/v2");
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected", "subscribed"}));
  EXPECT_EQ(payloads(kStatusEvent)[0].dump(), R"({"platform":"kraken","state":"connecting"})");
  // The venue's symbol BTC/USD is turned back into the pair BTCUSD, and the whole number 65001 is
  // written as 65001.0.
  EXPECT_EQ(envelopes("orderbook")[0].dump(),
            R"({"platform":"kraken","channel":"orderbook","pair":"BTCUSD","payload":)"
            R"({"asks":[{"price":65001.0,"quantity":2.0}],"bids":[{"price":65000.5,"quantity":1.5}]}})");
}

constexpr const char* kUnsubBook =
    R"({"method":"unsubscribe","params":{"channel":"book","depth":25,"symbol":["BTC/USD"]}})";
// Differs from the first subscription only by its req_id, which lets the tests tell a repeated
// request from the original.
constexpr const char* kResubBook =
    R"({"method":"subscribe","params":{"channel":"book","depth":25,"symbol":["BTC/USD"]},"req_id":1})";
constexpr const char* kEmptyBook = R"({"asks":[],"bids":[]})";

TEST_F(KrakenFeedTest, ABookThatFailsItsChecksumIsSubscribedAgainOnTheSameConnection) {
  // The new bid is well formed; only the checksum 7 does not fit the book that results from it.
  const std::string wrong =
      R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[{"price":65000.4,"qty":1}],)"
      R"("asks":[],"checksum":7}]})";
  venue.ws_script(WsScript().await_frames(2).send(kSnapshot).send(wrong).await_frames(2));
  feed().subscribe(app, {"btcusd"});
  // The unsubscription leaves without the clock being moved; only the fresh subscription has to
  // wait.
  ASSERT_TRUE(venue.wait_ws_received_on(0, 3));
  EXPECT_EQ(venue.ws_received_on(0)[2], kUnsubBook);
  // The page's book empties at once: its levels are known to be wrong.
  ASSERT_TRUE(wait_for_envelopes("orderbook", 2));
  EXPECT_EQ(envelopes("orderbook")[1]["payload"].dump(), kEmptyBook);
  // Both sleepers must be waiting before the clock moves. If the wait for the new subscription
  // began after the move, it would end a second too late and the test would hang on the fourth
  // frame.
  ASSERT_TRUE(advance_when_sleeping(1s, 2));  // the wait and the keep-alive
  ASSERT_TRUE(venue.wait_ws_received_on(0, 4));
  EXPECT_EQ(venue.ws_received_on(0)[3], kResubBook);
  EXPECT_EQ(envelopes("orderbook").size(), 2u);
  EXPECT_EQ(venue.ws_attempts(), 1u);
  // A failed checksum is repaired inside the connection, so it shows up neither as an error state
  // nor as a second attempt.
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected"}));
}

// A snapshot that fails its checksum is not shown; the book is asked for
// again after 1 s, then 2 s while snapshots keep failing, and a good one
// is shown.
TEST_F(KrakenFeedTest, AFailingSnapshotIsAskedForAgainAfterAGrowingWait) {
  std::string bad = kSnapshot;
  // Replaces the ten digits of the checksum and leaves the levels alone, so the snapshot fails on
  // its checksum only.
  bad.replace(bad.find("2106271708"), 10, "7");
  venue.ws_script(WsScript()
                      .await_frames(2)
                      .send(bad)
                      .await_frames(2)  // the unsubscription and the fresh subscription
                      .send(bad)
                      .await_frames(2)
                      .send(kSnapshot));
  feed().subscribe(app, {"btcusd"});
  const std::chrono::milliseconds waits[] = {1s, 2s};
  // Each round adds two frames to the two first subscriptions. Round 0 finds the unsubscription at
  // index 2 and the new subscription at index 3; round 1 finds them at 4 and 5.
  for (std::size_t i = 0; i < std::size(waits); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(wait_for_envelopes("orderbook", i + 1));
    EXPECT_EQ(envelopes("orderbook")[i]["payload"].dump(), kEmptyBook);
    ASSERT_TRUE(venue.wait_ws_received_on(0, 3 + 2 * i));
    EXPECT_EQ(venue.ws_received_on(0)[2 + 2 * i], kUnsubBook);
    // Stops 1 ms before the wait ends, so the count below proves that the request is not sent
    // early. The last millisecond then releases it.
    ASSERT_TRUE(advance_when_sleeping(waits[i] - 1ms, 2));
    EXPECT_EQ(venue.ws_received_on(0).size(), 3 + 2 * i);  // not yet
    clock.advance(1ms);
    ASSERT_TRUE(venue.wait_ws_received_on(0, 4 + 2 * i));
    EXPECT_EQ(venue.ws_received_on(0)[3 + 2 * i], kResubBook);
  }
  // The third envelope is the good book; the two before it are the empty ones published for the
  // failed snapshots.
  ASSERT_TRUE(wait_for_envelopes("orderbook", 3));
  EXPECT_EQ(envelopes("orderbook")[2]["payload"].dump(),
            R"({"asks":[{"price":65001.0,"quantity":2.0}],"bids":[{"price":65000.5,"quantity":1.5}]})");
  EXPECT_EQ(venue.ws_attempts(), 1u);
}

TEST_F(KrakenFeedTest, CountsDecideWhatIsSentAndReleasingTheLastPairKeepsTheConnection) {
  venue.ws_script(WsScript().await_frames(2));
  feed().subscribe(app, {"btcusd"});
  ASSERT_TRUE(venue.wait_ws_received_on(0, 2));
  feed().subscribe(app, {"BTCUSD"});  // same key: counted twice, nothing sent
  feed().unsubscribe(app, {"btcusd"});
  feed().unsubscribe(app, {"ethusd"});  // never counted
  // Counts are kept per uppercased pair here, not per channel, so one entry stands for both the
  // ticker and the book.
  EXPECT_EQ(feed().counts(), (std::map<std::string, std::uint32_t>{{"BTCUSD", 1}}));
  // Takes the count from 1 to 0, which is what sends the two unsubscriptions.
  feed().unsubscribe(app, {"btcusd"});
  ASSERT_TRUE(venue.wait_ws_received_on(0, 4));
  auto seen = venue.ws_received_on(0);
  EXPECT_EQ(seen[2], R"({"method":"unsubscribe","params":{"channel":"ticker","symbol":["BTC/USD"]}})");
  // Two subscriptions and two unsubscriptions make four, so the calls in between sent nothing.
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_TRUE(feed().counts().empty());

  // Keep-alives continue on the open connection, one period apart.
  ASSERT_TRUE(advance_when_sleeping(20s));
  ASSERT_TRUE(venue.wait_ws_received_on(0, 5));
  EXPECT_EQ(venue.ws_received_on(0)[4], R"({"method":"ping"})");
  EXPECT_EQ(count_state("disconnected"), 0u);
  EXPECT_TRUE(feed().running());
}

TEST_F(KrakenFeedTest, RefusedConnectionsBackOffUpToThirtySeconds) {
  // Eight refusals cover the first attempt and the seven retries that the waits below lead to.
  for (int i = 0; i < 8; ++i) venue.ws_script(WsScript::refuse(fakes::Reply{.status = 503}));
  feed().subscribe(app, {"btcusd"});
  // The wait doubles from 1 s; after 16 s it would be 32 s, so it is held at 30 s from there on.
  const std::chrono::seconds waits[] = {1s, 2s, 4s, 8s, 16s, 30s, 30s};
  for (std::size_t i = 0; i < std::size(waits); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(wait_for_state("error", i + 1));
    ASSERT_TRUE(advance_when_sleeping(waits[i] - 1ms));
    EXPECT_EQ(count_state("connecting"), i + 1);  // not yet
    clock.advance(1ms);
    ASSERT_TRUE(wait_for_state("connecting", i + 2));
  }
  auto all = states();
  // The last "connecting" may not have its "error" yet when the list is taken, so only complete
  // pairs are compared.
  for (std::size_t i = 0; i + 1 < all.size(); i += 2) {
    EXPECT_EQ(all[i], "connecting");
    EXPECT_EQ(all[i + 1], "error");
  }
  EXPECT_FALSE(payloads(kStatusEvent)[1]["message"].get<std::string>().empty());
}

// Two refusals bring the waits to 1 s and 2 s, so the next would be 4 s. That 1 s is enough after
// the close shows that an opened connection starts the back-off afresh.
TEST_F(KrakenFeedTest, ACleanCloseRetriesAfterOneSecondAndResetsTheBackOff) {
  venue.ws_script(WsScript::refuse(fakes::Reply{.status = 503}));
  venue.ws_script(WsScript::refuse(fakes::Reply{.status = 503}));
  venue.ws_script(WsScript().await_frames(2).close(1001, "maintenance"));
  venue.ws_script(WsScript().await_frames(2));
  feed().subscribe(app, {"btcusd"});
  ASSERT_TRUE(wait_for_state("error", 1));
  ASSERT_TRUE(advance_when_sleeping(1s));
  ASSERT_TRUE(wait_for_state("error", 2));
  ASSERT_TRUE(advance_when_sleeping(2s));
  ASSERT_TRUE(wait_for_state("disconnected"));
  EXPECT_EQ(payloads(kStatusEvent).back().dump(),
            R"({"platform":"kraken","state":"disconnected","message":"connection closed"})");
  // A subscription during the wait is dropped as a command but counted, so
  // the next connection subscribes it.
  feed().subscribe(app, {"ethusd"});
  ASSERT_TRUE(advance_when_sleeping(1s, 2));  // the back-off and the closed connection's keep-alive
  // Refused attempts count as connections too, so the fourth attempt has index 3.
  ASSERT_TRUE(venue.wait_ws_received_on(3, 2));
  // Both pairs share one ticker frame, because the subscription on connect is built from all the
  // counts together.
  EXPECT_EQ(venue.ws_received_on(3)[0],
            R"({"method":"subscribe","params":{"channel":"ticker","symbol":["BTC/USD","ETH/USD"]}})");
}

TEST_F(KrakenFeedTest, ASilentVenueIsFailedAndRetried) {
  venue.ws_script(WsScript().await_frames(2).stall());
  venue.ws_script(WsScript().await_frames(2).send(kSnapshot));
  feed().subscribe(app, {"btcusd"});
  ASSERT_TRUE(venue.wait_ws_received_on(0, 2));
  ASSERT_TRUE(wait_for_state("connected"));
  // The keep-alive goes out at 20 s and is never answered; at 30 s of
  // silence the connection counts as failed.
  ASSERT_TRUE(advance_when_sleeping(20s));
  // 20 s and 10 s add up to the limit of 30 s: sending the keep-alive does not restart the measure
  // of silence, only data from the venue could.
  ASSERT_TRUE(advance_when_sleeping(10s));
  ASSERT_TRUE(wait_for_state("error"));
  EXPECT_EQ(payloads(kStatusEvent).back()["message"], "no data from kraken for 30 s");
  ASSERT_TRUE(advance_when_sleeping(1s));
  ASSERT_TRUE(wait_for_envelopes("orderbook", 1));
}

TEST_F(KrakenFeedTest, TwoFirstSubscribersAtOnceStartOneTask) {
  venue.ws_script(WsScript().await_frames(2));
  // One feed for both threads: the fixture makes it on first use.
  ws::Feed& shared = feed();
  std::thread other([&] { shared.subscribe(app, {"btcusd"}); });
  shared.subscribe(app, {"ethusd"});
  // Joins before any assertion, since a failing one returns from the test and destroying a thread
  // that is still joinable ends the process.
  other.join();
  ASSERT_TRUE(wait_for_state("connected"));
  // Whichever call comes first starts the task; the other must join it, so there is one attempt
  // and one "connecting".
  EXPECT_EQ(venue.ws_attempts(), 1u);
  EXPECT_EQ(count_state("connecting"), 1u);
}

TEST_F(KrakenFeedTest, AnEndedTaskLeavesTheTableFreeForANewOne) {
  venue.ws_script(WsScript().await_frames(2));
  feed().subscribe(app, {"btcusd"});
  ASSERT_TRUE(wait_for_state("connected"));
  feed().shutdown();
  // The task ends some time after shutdown is asked for. Subscribing sooner could meet the old
  // task instead of starting a new one.
  ASSERT_TRUE(fakes::eventually([&] { return !feed().running(); }));
  feed().subscribe(app, {"ethusd"});
  // The states of the first task are still in the record, so the new connection is the second
  // "connected".
  ASSERT_TRUE(wait_for_state("connected", 2));
  EXPECT_TRUE(feed().running());
  EXPECT_TRUE(fakes::eventually([&] { return venue.ws_attempts() == 2; }));
}

}  // namespace
}  // namespace zavro::ws
