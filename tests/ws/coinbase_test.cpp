/*
 * Checks the Coinbase protocol at three levels: pure functions for level keys and subscribe
 * messages, single frames fed to the handler, and a whole feed talking to a scripted venue. In the
 * handler tests a harness takes raw frames and records the published envelopes, the statuses and
 * the books kept for each product. Snapshots and changes update a full book, of which a limited
 * depth is published, so many tests look at both. State builds up within a test, and the order of
 * its frames is therefore part of what it checks.
 */
#include "ws/coinbase.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/feed_fixture.hpp"
#include "fakes/frame_harness.hpp"
#include "platform/json.hpp"

namespace zavro::ws {
namespace {

using namespace std::chrono_literals;
using fakes::WsScript;
using nlohmann::ordered_json;

// Shaped like the venue's published examples.
constexpr const char* kSubscriptions =
    R"({"type":"subscriptions","channels":[{"name":"ticker","product_ids":["BTC-USD"]},)"
    R"({"name":"level2_batch","product_ids":["BTC-USD"]}]})";
// Two bids and one ask, the best bid first. Later tests count on these sizes: two bids must
// survive malformed frames, and removing the only ask must leave that side empty.
constexpr const char* kSnapshot =
    R"({"type":"snapshot","product_id":"BTC-USD","bids":[["10101.10","0.45054140"],["10100.00","2"]],)"
    R"("asks":[["10102.55","0.57753524"]]})";
// Numbers arrive as strings, next to fields such as sequence and trade_id that the published
// payload leaves out.
constexpr const char* kTicker =
    R"({"type":"ticker","sequence":37475248783,"product_id":"BTC-USD","price":"1285.22","open_24h":"1310.79",)"
    R"("volume_24h":"245532.79269678","low_24h":"1280.52","high_24h":"1313.8","best_bid":"1285.04",)"
    R"("best_bid_size":"0.46688654","best_ask":"1285.27","best_ask_size":"1.56637040","side":"buy",)"
    R"("time":"2022-10-19T23:28:22.061769Z","trade_id":370843401,"last_size":"11.4396987"})";

// Wraps change rows in a complete frame. The rows are passed as JSON rather than as typed values
// so that tests can also send malformed ones.
std::string l2update(const std::string& product, const ordered_json& changes) {
  return ordered_json{{"type", "l2update"}, {"product_id", product}, {"time", "2019-08-14T20:42:27.265Z"},
                      {"changes", changes}}
      .dump();
}

// The payload of the newest envelope, whatever its channel. Something must have been published
// already, since back() on an empty list is undefined.
ordered_json book_of(const fakes::FrameHarness& h) { return h.published.back().payload.to_json(); }

// A key has to tell apart texts that parse to the same double, while still sorting by value.
// "0.1", "0.10" and "1e-1" therefore get different keys, all below the key of "99.99".
TEST(CoinbaseKeys, PlainDecimalTextsHaveKeysOfTheirOwnInValueOrder) {
  // Ordered by value; two spellings of one value are two keys.
  const char* ascending[] = {"0", "0.0000000001", "0.1", "0.10", "0.1000000000", "1e-1", "99.99", "100", "100.0",
                             "100.1", "100.10", "0100.1", "65000.01", "123456789012.5"};
  std::vector<PriceKey> keys;
  for (const char* text : ascending) {
    auto key = coinbase::level_key(text);
    ASSERT_TRUE(key) << text;
    // The second half of the result is the price as a number, equal to what the decimal parser
    // gives for the same text.
    EXPECT_EQ(key->second, platform::json::parse_decimal(text).value()) << text;
    keys.push_back(key->first);
  }
  for (std::size_t i = 1; i < keys.size(); ++i) {
    EXPECT_NE(keys[i - 1], keys[i]) << ascending[i];
    // Spellings of one value may sit in either order; values never swap.
    if (platform::json::parse_decimal(ascending[i - 1]) != platform::json::parse_decimal(ascending[i])) {
      EXPECT_LT(keys[i - 1], keys[i]) << ascending[i];
    }
  }
  // Texts that are not plain finite decimals get no key. That includes forms strtod would accept,
  // such as "inf" and "0x10", and "1e400", which is beyond the range of a double.
  for (const char* text : {"", "abc", "1.2.3", "inf", "nan", "0x10", "1e400"}) EXPECT_FALSE(coinbase::level_key(text)) << text;
}

// All products share one message, and both channels are named in it, so a subscribe is a single
// frame however many products there are.
TEST(CoinbaseMessages, OneMessageWithBothChannels) {
  EXPECT_EQ(coinbase::sub_message("subscribe", {"BTC-USD", "ETH-EUR"}),
            std::vector<std::string>{
                R"({"channels":["ticker","level2_batch"],"product_ids":["BTC-USD","ETH-EUR"],"type":"subscribe"})"});
  EXPECT_EQ(coinbase::sub_message("unsubscribe", {"BTC-USD"})[0],
            R"({"channels":["ticker","level2_batch"],"product_ids":["BTC-USD"],"type":"unsubscribe"})");
  // With no products there is nothing to send, so the list is empty instead of holding a message
  // with an empty product list.
  EXPECT_TRUE(coinbase::sub_message("subscribe", {}).empty());
}

TEST(CoinbaseHandler, StatusesFromTheVenue) {
  struct Row {
    const char* frame;
    std::string state;
    std::optional<std::string> message;
  };
  // An error frame always yields the "error" state. Its message is passed on only if it is a
  // string: the number 7 leaves the state with no text. The reason field is not reported.
  const Row rows[] = {
      {kSubscriptions, "subscribed", std::nullopt},
      {R"({"type":"error","message":"Failed to subscribe","reason":"ETH-XYZ is not a valid product"})", "error",
       "Failed to subscribe"},
      {R"({"type":"error","message":7})", "error", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.frame);
    // A new harness for each row, so that exactly one status can be expected every time.
    fakes::FrameHarness coinbase(coinbase::protocol());
    coinbase.frame(row.frame);
    ASSERT_EQ(coinbase.statuses.size(), 1u);
    EXPECT_EQ(coinbase.statuses[0].first, row.state);
    EXPECT_EQ(coinbase.statuses[0].second, row.message);
    EXPECT_TRUE(coinbase.published.empty());
  }
}

// Four frames go in and two envelopes come out. A field that cannot be read costs only that field,
// but a product_id that is not a string drops the whole ticker, and other message types are
// ignored.
TEST(CoinbaseHandler, TickerFieldsAreReadLeniently) {
  fakes::FrameHarness coinbase(coinbase::protocol());
  coinbase.frame(kTicker);
  // Three cases in one frame: "n/a" becomes null, the bare number 12.5 is accepted like a string,
  // and an explicit null stays null. The fields left out come out as null as well.
  coinbase.frame(R"({"type":"ticker","product_id":"ETH-USD","price":"n/a","best_ask":12.5,"high_24h":null})");
  coinbase.frame(R"({"type":"ticker","product_id":5,"price":"1"})");
  coinbase.frame(R"({"type":"heartbeat","product_id":"BTC-USD"})");
  ASSERT_EQ(coinbase.published.size(), 2u);
  EXPECT_EQ(ordered_json(coinbase.published[0]).dump(),
            R"({"platform":"coinbase","channel":"ticker","pair":"BTC-USD","payload":)"
            R"({"ask":1285.27,"bid":1285.04,"high":1313.8,"last":1285.22,"low":1280.52,"volume":245532.79269678}})");
  EXPECT_EQ(coinbase.published[1].payload.to_json().dump(),
            R"({"ask":12.5,"bid":null,"high":null,"last":null,"low":null,"volume":null})");
}

TEST(CoinbaseHandler, SnapshotThenChangesKeepTheWholeBook) {
  fakes::FrameHarness coinbase(coinbase::protocol());
  // 30 levels a side, in the opposite of the venue's order.
  ordered_json bids = ordered_json::array(), asks = ordered_json::array();
  // Bids run up from 100 to 129 and asks down from 230 to 201, so the best level comes last on
  // both sides and the handler has to sort them itself.
  for (int i = 0; i < 30; ++i) {
    bids.push_back({fmt::format("{}.00", 100 + i), "1"});
    asks.push_back({fmt::format("{}.00", 230 - i), "2"});
  }
  coinbase.frame(ordered_json{{"type", "snapshot"}, {"product_id", "BTC-USD"}, {"bids", bids}, {"asks", asks}}.dump());
  ASSERT_EQ(coinbase.published.size(), 1u);
  EXPECT_EQ(coinbase.published[0].channel, "orderbook");
  EXPECT_EQ(coinbase.published[0].pair, "BTC-USD");
  auto book = book_of(coinbase);
  // All 30 levels are kept but only the best 25 are published. The last published bid is therefore
  // 129 - 24 = 105.
  ASSERT_EQ(book["bids"].size(), 25u);
  ASSERT_EQ(book["asks"].size(), 25u);
  EXPECT_EQ(book["bids"][0].dump(), R"({"price":129.0,"quantity":1.0})");
  EXPECT_EQ(book["bids"][24]["price"], 105.0);
  EXPECT_EQ(book["asks"][0].dump(), R"({"price":201.0,"quantity":2.0})");

  // One change frame and the state expected after it. The steps build on each other, and the kept
  // sizes count the whole book rather than the published 25 levels.
  struct Step {
    const char* what;
    ordered_json changes;
    double best_bid, best_ask;
    std::size_t bids_kept, asks_kept;
  };
  // Bids go 30, 29, 28 through the two removals, stay there while asks change, reach 29 with the
  // second spelling of 127 and 30 with the last step. In that step only the 141 row counts: one
  // row is too short, one has a numeric price, one is no array, and an extra fourth element does
  // no harm.
  const Step steps[] = {
      {"a zero size removes the level", ordered_json::parse(R"([["buy","129.00","0"]])"), 128, 201, 29, 30},
      {"so does 0.00000000", ordered_json::parse(R"([["buy","128.00","0.00000000"]])"), 127, 201, 28, 30},
      {"a size that is no number removes", ordered_json::parse(R"([["sell","201.00","n/a"]])"), 127, 202, 28, 29},
      {"an absent price changes nothing", ordered_json::parse(R"([["buy","555.00","0"]])"), 127, 202, 28, 29},
      {"any side but buy is the asks", ordered_json::parse(R"([["BUY","150.50","3"]])"), 127, 150.5, 28, 30},
      {"another spelling is another level", ordered_json::parse(R"([["buy","127.0","4"]])"), 127, 150.5, 29, 30},
      {"bad rows are skipped", ordered_json::parse(R"([["buy","140"],["buy",140,"1"],"x",["buy","141","1",9]])"), 141,
       150.5, 30, 30},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    coinbase.frame(l2update("BTC-USD", step.changes));
    book = book_of(coinbase);
    EXPECT_EQ(book["bids"][0]["price"], step.best_bid);
    EXPECT_EQ(book["asks"][0]["price"], step.best_ask);
    // Read from the stored book, because the published one would show 25 bids at each step and
    // hide a wrong removal.
    EXPECT_EQ(coinbase.books["BTC-USD"].bids.size(), step.bids_kept);
    EXPECT_EQ(coinbase.books["BTC-USD"].asks.size(), step.asks_kept);
  }
  // One envelope for the snapshot and one for each step, including the step that removed an absent
  // price: every change frame publishes.
  EXPECT_EQ(coinbase.published.size(), 1u + std::size(steps));
  // Both spellings of 127 show, each with its own size.
  EXPECT_EQ(book["bids"][1]["price"], 127.0);
  EXPECT_EQ(book["bids"][2]["price"], 127.0);
  // The two spellings of 127 may come in either order, so their sizes are checked as a sum: 1 from
  // the snapshot and 4 from the later row.
  EXPECT_EQ(book["bids"][1]["quantity"].get<double>() + book["bids"][2]["quantity"].get<double>(), 5.0);

  // A later snapshot replaces the book whole.
  coinbase.frame(R"({"type":"snapshot","product_id":"BTC-USD","bids":[["1.5","1"]],"asks":[]})");
  EXPECT_EQ(book_of(coinbase).dump(), R"({"asks":[],"bids":[{"price":1.5,"quantity":1.0}]})");
}

// Changes for a product without a snapshot are not held back; they start a book of their own.
TEST(CoinbaseHandler, ChangesBeforeASnapshotBuildAPartialBook) {
  fakes::FrameHarness coinbase(coinbase::protocol());
  coinbase.frame(l2update("ETH-USD", ordered_json::parse(R"([["sell","3000.10","1.5"],["buy","2999.9","2"]])")));
  // A frame without changes leaves the book alone but still publishes it, hence two equal
  // envelopes.
  coinbase.frame(R"({"type":"l2update","product_id":"ETH-USD"})");
  ASSERT_EQ(coinbase.published.size(), 2u);
  for (const auto& envelope : coinbase.published)
    EXPECT_EQ(envelope.payload.to_json().dump(),
              R"({"asks":[{"price":3000.1,"quantity":1.5}],"bids":[{"price":2999.9,"quantity":2.0}]})");
}

// Pairs are counted in lower case while the book is filed under the venue's upper-case name, so
// the release has to match the two. One count and one release bring the product back to zero, and
// its book goes with it.
TEST(CoinbaseHandler, AReleasedProductStartsAfreshFromItsNextSnapshot) {
  fakes::FrameHarness coinbase(coinbase::protocol());
  coinbase.count({"btc-usd"});
  coinbase.frame(kSnapshot);
  coinbase.release({"btc-usd"});
  EXPECT_TRUE(coinbase.books.empty());
  coinbase.count({"btc-usd"});
  coinbase.frame(R"({"type":"snapshot","product_id":"BTC-USD","bids":[["9.5","1"]],"asks":[["10","1"]]})");
  EXPECT_EQ(book_of(coinbase).dump(),
            R"({"asks":[{"price":10.0,"quantity":1.0}],"bids":[{"price":9.5,"quantity":1.0}]})");
}

TEST(CoinbaseHandler, MalformedFramesChangeNothing) {
  fakes::FrameHarness coinbase(coinbase::protocol());
  coinbase.frame(kSnapshot);
  // Several frames carry a good row ahead of the damage or next to it. If rows were applied before
  // the whole frame had been parsed and checked, a bid at 1 would appear as a third level.
  const char* bad[] = {
      "not json",
      "",
      R"({"type":"l2update","product_id":"BTC-USD","changes":[["buy","1","1"]]}trailing)",
      R"({"type":"l2update","product_id":"BTC-USD","changes":[["buy","1","1"],)",
      R"({"type":"l2update","product_id":"BTC-USD","changes":[["buy","1",:"1"]]})",
      R"({"type":7,"product_id":"BTC-USD"})",
      R"({"type":"snapshot","bids":[["1","1"]]})",
      R"({"type":"l2update","product_id":null,"changes":[["buy","1","1"]]})",
      R"({"type":"match","product_id":"BTC-USD"})",
      R"(["l2update"])",
  };
  for (const char* frame : bad) coinbase.frame(frame);
  EXPECT_EQ(coinbase.published.size(), 1u);
  EXPECT_TRUE(coinbase.statuses.empty());
  EXPECT_EQ(coinbase.books["BTC-USD"].bids.size(), 2u);
  // The frames with a missing or null product_id must not open a book under some empty name
  // either.
  EXPECT_EQ(coinbase.books.size(), 1u);
}

// Runs the real feed with this protocol against the fixture's scripted venue, so connection
// states, retries and the messages sent can be seen.
class CoinbaseFeedTest : public fakes::FeedFixture {
 protected:
  FeedProtocol protocol() override { return coinbase::protocol(); }
};

TEST_F(CoinbaseFeedTest, SubscribesTheUpperCasedProductsAndStreams) {
  // The venue waits for the client's first frame before it answers. The ticker is sent last, so
  // once it has arrived the status and the order book before it have been handled too.
  venue.ws_script(WsScript().await_frames(1).send(kSubscriptions).send(kSnapshot).send(kTicker));
  feed().subscribe(app, {"btc-usd"});
  // The other spelling is the same product: its count rises to 2, and the venue is asked for
  // BTC-USD just once.
  feed().subscribe(app, {"BTC-USD"});
  ASSERT_TRUE(wait_for_envelopes("ticker", 1));
  EXPECT_EQ(feed().counts(), (std::map<std::string, std::uint32_t>{{"BTC-USD", 2}}));
  EXPECT_EQ(venue.ws_received_on(0).at(0),
            R"({"channels":["ticker","level2_batch"],"product_ids":["BTC-USD"],"type":"subscribe"})");
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected", "subscribed"}));
  EXPECT_EQ(envelopes("orderbook").at(0).dump(),
            R"({"platform":"coinbase","channel":"orderbook","pair":"BTC-USD","payload":)"
            R"({"asks":[{"price":10102.55,"quantity":0.57753524}],)"
            R"("bids":[{"price":10101.1,"quantity":0.4505414},{"price":10100.0,"quantity":2.0}]}})");
}

TEST_F(CoinbaseFeedTest, AnUnansweredVenueIsFailedAndRetried) {
  // Pings go unanswered and nothing arrives: after 30 s the connection is
  // failed, and the retry streams again.
  venue.ws_script(WsScript().await_frames(1).stall());
  // The second script serves the second connection, and its snapshot shows that the retry streams.
  venue.ws_script(WsScript().await_frames(1).send(kSnapshot));
  feed().subscribe(app, {"btc-usd"});
  ASSERT_TRUE(wait_for_state("connected"));
  // The two steps, 20 s and 10 s, add up to the 30 s named in the status message.
  ASSERT_TRUE(advance_when_sleeping(20s));
  ASSERT_TRUE(advance_when_sleeping(10s));
  ASSERT_TRUE(wait_for_state("error"));
  EXPECT_EQ(payloads(kStatusEvent).back()["message"], "no data from coinbase for 30 s");
  // One more second brings the retry, and the new connection has to send the subscribe message
  // again by itself.
  ASSERT_TRUE(advance_when_sleeping(1s));
  ASSERT_TRUE(wait_for_envelopes("orderbook", 1));
  EXPECT_EQ(venue.ws_received_on(1).at(0),
            R"({"channels":["ticker","level2_batch"],"product_ids":["BTC-USD"],"type":"subscribe"})");
}

// An error message from the venue is reported as a status and nothing more. The change sent after
// it must still apply to the snapshot sent before it.
TEST_F(CoinbaseFeedTest, AVenueErrorKeepsTheConnectionAndTheBook) {
  venue.ws_script(WsScript()
                      .await_frames(1)
                      .send(kSnapshot)
                      .send(R"({"type":"error","message":"Failed to subscribe","reason":"bad product"})")
                      .send(l2update("BTC-USD", ordered_json::parse(R"([["sell","10102.55","0"]])"))));
  feed().subscribe(app, {"btc-usd"});
  // The second book can only come from the change behind the error frame, so the error has been
  // handled by the time the states are compared.
  ASSERT_TRUE(wait_for_envelopes("orderbook", 2));
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected", "error"}));
  EXPECT_EQ(payloads(kStatusEvent).back()["message"], "Failed to subscribe");
  // Both bids from the snapshot are still there and only the ask is gone. A book dropped on the
  // error would show no bids.
  EXPECT_EQ(envelopes("orderbook")[1]["payload"]["bids"].size(), 2u);
  EXPECT_TRUE(envelopes("orderbook")[1]["payload"]["asks"].empty());
  // A single attempt means that the connection was never given up.
  EXPECT_EQ(venue.ws_attempts(), 1u);
}

}  // namespace
}  // namespace zavro::ws
