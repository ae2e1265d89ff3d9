// Crypto.com's feed: channel names, the fixed request ids, heartbeat
// answers, pushes turned into envelopes and venue methods into states, and
// the life cycle against a scripted loopback Crypto.com on a fake clock.

#include "ws/cryptocom.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/feed_fixture.hpp"
#include "fakes/frame_harness.hpp"

namespace zavro::ws {
namespace {

using namespace std::chrono_literals;
using fakes::WsScript;
using nlohmann::ordered_json;

// The expectations compare whole texts, so the order of the channels and of the keys id, method
// and params is part of the contract.
TEST(CryptoComChannels, NamesAndRequests) {
  // A pair is only uppercased. Its separator stays as given, so btc_usdt and btc-usdt lead to
  // different channel names.
  EXPECT_EQ(cryptocom::channels_for("btc_usdt"), (std::vector<std::string>{"ticker.BTC_USDT", "book.BTC_USDT.10"}));
  EXPECT_EQ(cryptocom::channels_for("btc-usdt"), (std::vector<std::string>{"ticker.BTC-USDT", "book.BTC-USDT.10"}));
  // Uppercasing follows Unicode rules and not single bytes: the one letter ß becomes the two
  // letters SS, so a name can grow.
  EXPECT_EQ(cryptocom::channels_for("straße_usd")[0], "ticker.STRASSE_USD");
  EXPECT_EQ(cryptocom::request(1, "subscribe", {"ticker.BTC_USDT", "book.BTC_USDT.10"}),
            R"({"id":1,"method":"subscribe","params":{"channels":["ticker.BTC_USDT","book.BTC_USDT.10"]}})");
}

struct CryptoComHandler : ::testing::Test {
  fakes::FrameHarness cdc{cryptocom::protocol()};
};

// The answer repeats the id as the JSON value it arrived as. A text stays a text, a missing id
// becomes null, and 1702000000123 must survive although it does not fit in 32 bits.
TEST_F(CryptoComHandler, HeartbeatsAreAnsweredWithTheirOwnId) {
  struct Row {
    const char* frame;
    const char* answer;
  };
  const Row rows[] = {
      {R"({"id":42,"method":"public/heartbeat","code":0})", R"({"id":42,"method":"public/respond-heartbeat"})"},
      {R"({"method":"public/heartbeat"})", R"({"id":null,"method":"public/respond-heartbeat"})"},
      {R"({"id":"a b","method":"public/heartbeat"})", R"({"id":"a b","method":"public/respond-heartbeat"})"},
      {R"({"id":1702000000123,"method":"public/heartbeat"})",
       R"({"id":1702000000123,"method":"public/respond-heartbeat"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.frame);
    // The harness collects replies across frames, so they are emptied before each row for the
    // count of one to mean this frame's answer.
    cdc.replies.clear();
    cdc.frame(row.frame);
    ASSERT_EQ(cdc.replies.size(), 1u);
    EXPECT_EQ(cdc.replies[0], row.answer);
  }
  EXPECT_TRUE(cdc.statuses.empty());
  cdc.replies.clear();
  // The text alone is not a heartbeat: another method is a state.
  cdc.frame(R"({"method":"subscribe","message":"public/heartbeat"})");
  // This frame lacks its closing brace. Its method can be read before the error shows, so the
  // handler may answer only once the whole frame has proved well formed.
  cdc.frame(R"({"method":"public/heartbeat" )");
  EXPECT_TRUE(cdc.replies.empty());
  // One status for the two frames above: the first gives its method as the state and its message
  // as the text, the broken one gives nothing.
  ASSERT_EQ(cdc.statuses.size(), 1u);
  EXPECT_EQ(cdc.statuses[0], (std::pair<std::string, std::optional<std::string>>{"subscribe", "public/heartbeat"}));
}

// The fields map as k to ask, b to bid, h to high, a to last, l to low and v to volume; note that
// a is the last trade and not the ask. Anything unreadable turns into null without costing the
// envelope: the text "x", the boolean true and the overflowing "1e999". A missing instrument name
// leaves the pair empty, and an empty data list still publishes, with six nulls.
TEST_F(CryptoComHandler, TickerPushesReadTheFirstItemsOneLetterFields) {
  struct Row {
    const char* frame;
    const char* envelope;
  };
  const Row rows[] = {
      {R"({"id":-1,"method":"subscribe","code":0,"result":{"instrument_name":"BTC_USDT","subscription":)"
       R"("ticker.BTC_USDT","channel":"ticker","data":[{"h":"51790.00","l":"47895.50","a":"51174.500000",)"
       R"("c":"0.0337","b":"x","k":"51174.600000","v":"879.82","vv":"45000000.0","t":1613580710768},)"
       R"({"a":"1"}]}})",
       R"({"platform":"cryptocom","channel":"ticker","pair":"BTC_USDT","payload":{"ask":51174.6,"bid":null,)"
       R"("high":51790.0,"last":51174.5,"low":47895.5,"volume":879.82}})"},
      {R"({"result":{"channel":"ticker","data":[{"a":7,"k":"1e999","b":true}]}})",
       R"({"platform":"cryptocom","channel":"ticker","pair":"","payload":{"ask":null,"bid":null,"high":null,)"
       R"("last":7.0,"low":null,"volume":null}})"},
      {R"({"result":{"channel":"ticker","instrument_name":"ETH_USD","data":[]}})",
       R"({"platform":"cryptocom","channel":"ticker","pair":"ETH_USD","payload":{"ask":null,"bid":null,"high":null,)"
       R"("last":null,"low":null,"volume":null}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.frame);
    // Envelopes pile up over the rows, so each row checks for growth by one. The list is not
    // cleared because the check after the loop reads the first row's envelope.
    const auto before = cdc.published.size();
    cdc.frame(row.frame);
    ASSERT_EQ(cdc.published.size(), before + 1);
    EXPECT_EQ(ordered_json(cdc.published.back()).dump(), row.envelope);
  }
  EXPECT_EQ(cdc.published[0].payload.number("last"), 51174.5);  // what the bridge's quote reads
}

TEST_F(CryptoComHandler, BookSidesGoOutWholeWithUnreadableNumbersAsZero) {
  std::string bids;
  // Fifteen bids priced 100 down to 86, more than the depth of 10 named in the frame, to show that
  // the handler does not cut the side.
  for (int i = 0; i < 15; ++i) bids += (i ? "," : "") + fmt::format(R"(["{}","1","2"])", 100 - i);
  cdc.frame(R"({"result":{"instrument_name":"BTC_USDT","subscription":"book.BTC_USDT.10","channel":"book",)"
            R"("depth":10,"data":[{"asks":[["100.5","x"],["101"],"7",[102,3,1]],"bids":[)" + bids + R"(],"t":1}]}})");
  ASSERT_EQ(cdc.published.size(), 1u);
  const auto& envelope = cdc.published[0];
  EXPECT_EQ(envelope.channel, "orderbook");
  EXPECT_EQ(envelope.pair, "BTC_USDT");
  const auto payload = envelope.payload.to_json();
  // Of four asks two survive. ["100.5","x"] keeps its price with quantity 0, and [102,3,1] shows
  // that plain numbers are read like texts. ["101"] has no quantity and "7" is no list, so both
  // are dropped.
  EXPECT_EQ(payload["asks"].dump(), R"([{"price":100.5,"quantity":0.0},{"price":102.0,"quantity":3.0}])");
  ASSERT_EQ(payload["bids"].size(), 15u);
  EXPECT_EQ(payload["bids"][0]["price"], 100.0);
  EXPECT_EQ(payload["bids"][14]["price"], 86.0);

  // A push without data still goes out, as a book with both sides empty.
  cdc.frame(R"({"result":{"channel":"book","instrument_name":"BTC_USDT"}})");
  EXPECT_EQ(cdc.published.back().payload.to_json().dump(), R"({"asks":[],"bids":[]})");
  EXPECT_TRUE(cdc.books.empty());
}

// The code field does not affect the state: a refusal with code 10004 gives "subscribe" just as a
// success does, and only its message tells them apart.
TEST_F(CryptoComHandler, VenueMethodsBecomeStatesAndOtherFramesAreSkipped) {
  cdc.frame(R"({"id":1,"method":"subscribe","code":0})");
  cdc.frame(R"({"id":2,"method":"subscribe","code":10004,"message":"BAD_REQUEST"})");
  ASSERT_EQ(cdc.statuses.size(), 2u);
  EXPECT_EQ(cdc.statuses[0], (std::pair<std::string, std::optional<std::string>>{"subscribe", std::nullopt}));
  EXPECT_EQ(cdc.statuses[1], (std::pair<std::string, std::optional<std::string>>{"subscribe", "BAD_REQUEST"}));
  // A result member, even null, keeps a frame from becoming a state, and a method that is no text
  // is ignored. The last two frames hold readable levels or prices before their fault, a second
  // document and a trailing comma, so publishing has to wait until the end of the frame is
  // checked.
  for (const char* frame :
       {R"({"method":"subscribe","result":{"channel":"trade","data":[{}]}})", R"({"method":"x","result":null})",
        R"({"result":{"data":[{"a":1}]}})", "not json", R"({"code":0})", R"({"method":7})",
        R"({"result":{"channel":"book","data":[{"bids":[[1,2]]}]}}{})",
        R"({"result":{"channel":"ticker","data":[{"a":1},]}})"})
    cdc.frame(frame);
  EXPECT_EQ(cdc.statuses.size(), 2u);
  EXPECT_TRUE(cdc.published.empty());
  EXPECT_TRUE(cdc.replies.empty());
}

class CryptoComFeedTest : public fakes::FeedFixture {
 protected:
  FeedProtocol protocol() override { return cryptocom::protocol(); }
  std::string path() override { return "/exchange/v1/market"; }
};

// Has both a method and a result, so it must give an envelope and no state. The expected state
// lists rely on that.
constexpr const char* kTicker =
    R"({"id":-1,"method":"subscribe","code":0,"result":{"instrument_name":"BTC_USDT","channel":"ticker",)"
    R"("data":[{"a":"1","b":"1","k":"2"}]}})";

// One connection carries the first subscription, a heartbeat answer and the later changes, so the
// frames the venue received can be compared as one ordered list.
TEST_F(CryptoComFeedTest, RequestIdsHeartbeatsAndTheOpenConnection) {
  venue.ws_script(WsScript()
                      .await_frames(1)
                      .send(R"({"id":1,"method":"subscribe","code":0})")
                      .send(kTicker)
                      .send(R"({"id":1702000000001,"method":"public/heartbeat","code":0})")
                      .await_frames(1));
  feed().subscribe(app, {"btc_usdt"});
  ASSERT_TRUE(wait_for_envelopes("ticker", 1));
  // Waits for the heartbeat answer before changing subscriptions; otherwise the next request could
  // overtake it and the order below would vary.
  ASSERT_TRUE(venue.wait_ws_received_on(0, 2));
  EXPECT_EQ(venue.requests().at(0).path, "/exchange/v1/market");
  // BTC_USDT is counted already and rises to 2, so only the ETH_USDT channels are requested.
  feed().subscribe(app, {"BTC_USDT", "eth_usdt"});
  feed().unsubscribe(app, {"btc_usdt"});  // still counted once
  // ETH_USDT falls to zero and is unsubscribed. XRP_USDT was never counted, so it adds no channel
  // to the request.
  feed().unsubscribe(app, {"eth_usdt", "xrp_usdt"});
  ASSERT_TRUE(venue.wait_ws_received_on(0, 4));
  // The subscription on connect lists its channels in the sorted order of the counts, book first,
  // while later requests keep the order of channels_for, ticker first. The heartbeat answer
  // carries the venue's id and leaves the request ids 1, 2 and 3 alone.
  EXPECT_EQ(venue.ws_received_on(0),
            (std::vector<std::string>{
                R"({"id":1,"method":"subscribe","params":{"channels":["book.BTC_USDT.10","ticker.BTC_USDT"]}})",
                R"({"id":1702000000001,"method":"public/respond-heartbeat"})",
                R"({"id":2,"method":"subscribe","params":{"channels":["ticker.ETH_USDT","book.ETH_USDT.10"]}})",
                R"({"id":3,"method":"unsubscribe","params":{"channels":["ticker.ETH_USDT","book.ETH_USDT.10"]}})"}));
  EXPECT_EQ(feed().counts(),
            (std::map<std::string, std::uint32_t>{{"book.BTC_USDT.10", 1}, {"ticker.BTC_USDT", 1}}));
  // The single "subscribe" comes from the acknowledgement; the ticker push and the heartbeat add
  // no state.
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected", "subscribe"}));
}

TEST_F(CryptoComFeedTest, AVenueThatStopsSendingIsFailedAndRetried) {
  // Each script serves one connection: the first takes the subscription and falls silent, the
  // second answers the retry.
  venue.ws_script(WsScript().await_frames(1).stall());
  venue.ws_script(WsScript().await_frames(1).send(kTicker));
  feed().subscribe(app, {"btc_usdt"});
  ASSERT_TRUE(venue.wait_ws_received_on(0, 1));
  ASSERT_TRUE(wait_for_state("connected"));
  // Stops 1 ms short of the limit to pin it from below: at 44,999 ms there is no error, and the
  // next millisecond brings it.
  ASSERT_TRUE(advance_when_sleeping(45s - 1ms));
  EXPECT_EQ(count_state("error"), 0u);
  ASSERT_TRUE(advance_when_sleeping(1ms));
  ASSERT_TRUE(wait_for_state("error"));
  EXPECT_EQ(payloads(kStatusEvent).back().dump(),
            R"({"platform":"cryptocom","state":"error","message":"no data from cryptocom for 45 s"})");
  ASSERT_TRUE(advance_when_sleeping(1s));
  ASSERT_TRUE(wait_for_envelopes("ticker", 1));
  // The request id starts at 1 again on the new connection, and the channels come from the counts,
  // since nobody subscribed a second time.
  EXPECT_EQ(venue.ws_received_on(1)[0],
            R"({"id":1,"method":"subscribe","params":{"channels":["book.BTC_USDT.10","ticker.BTC_USDT"]}})");
}

}  // namespace
}  // namespace zavro::ws
