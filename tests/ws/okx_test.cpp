/*
 * Checks the OKX protocol at two levels: single frames pushed through a FrameHarness, whose
 * envelopes and states are then read, and whole connections against a scripted loopback venue on a
 * fake clock. Order books of swaps need a contract value to turn contracts into quantities, and it
 * comes from a cache shared by the whole process. Frame tests fill that cache by hand, while the
 * fixtures point its loader at a loopback HTTPS list. Since cache, loading flag and source outlive
 * a test, each fixture waits for a running load to end before it resets them.
 */
#include "ws/okx.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "broker/okx_contracts.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/feed_fixture.hpp"
#include "fakes/frame_harness.hpp"
#include "fakes/test_ca.hpp"
#include "platform/json.hpp"

namespace zavro::ws {
namespace {

using namespace std::chrono_literals;
using broker::okx_contracts::Contract;
using fakes::WsScript;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kList = "/api/v5/public/instruments";

// Shaped like the venue's published examples.
constexpr const char* kTicker =
    R"({"arg":{"channel":"tickers","instId":"BTC-USDT-SWAP"},"data":[{"instType":"SWAP","instId":"BTC-USDT-SWAP",)"
    R"("last":"9999.99","lastSz":"0.1","askPx":"9999.99","askSz":"11","bidPx":"8888.88","bidSz":"5","open24h":"9000",)"
    R"("high24h":"10000","low24h":"8888.88","volCcy24h":"2222","vol24h":"2222","ts":"1597026383085"}]})";

// Both sides are pasted in as raw JSON text, so a caller can pass a broken row or something that
// is no array. Doubled braces are fmt's escape for a single one.
std::string books5(const std::string& inst, const std::string& bids, const std::string& asks) {
  return fmt::format(R"({{"arg":{{"channel":"books5","instId":"{}"}},"data":[{{"asks":{},"bids":{},)"
                     R"("instId":"{}","ts":"1597026383085","seqId":123}}]}})",
                     inst, asks, bids, inst);
}

// Replaces the whole map instead of merging, so an empty argument clears it.
void cache(std::map<std::string, Contract> entries) {
  std::lock_guard lock(broker::okx_contracts::CACHE.mutex);
  broker::okx_contracts::CACHE.entries = std::move(entries);
}

bool wait_until_idle() {
  return fakes::eventually([] { return !broker::okx_contracts::LOADING.load(std::memory_order_acquire); });
}

json swap_list(std::initializer_list<std::pair<const char*, const char*>> swaps) {
  json rows = json::array();
  for (auto [id, ct_val] : swaps) rows.push_back({{"instType", "SWAP"}, {"instId", id}, {"ctVal", ct_val}, {"ctType", "linear"}});
  return {{"code", "0"}, {"msg", ""}, {"data", rows}};
}

// The contract list is served by a loopback fake; every test starts with
// an empty cache.
class OkxContractsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A load left over from an earlier test could fill the cache again after it was cleared, so
    // the wait comes first.
    ASSERT_TRUE(wait_until_idle());
    cache({});
    okx::use_contracts_source(venue.base_url(), fakes::TestCa::get().ca_pem());
  }
  void TearDown() override {
    // EXPECT rather than ASSERT, so the source and the cache are reset even when the wait fails.
    EXPECT_TRUE(wait_until_idle());
    okx::use_contracts_source(std::nullopt);
    cache({});
  }
  std::size_t list_requests() const {
    std::size_t n = 0;
    for (const auto& r : venue.requests()) n += r.path == kList;
    return n;
  }
  fakes::FakeServer venue{fakes::Scheme::https};
};

// One message carries all the given keys, two channels each, and no keys give no message at all
// instead of one with empty args.
TEST(OkxMessages, TickersThenBooksPerKey) {
  EXPECT_EQ(okx::sub_messages("subscribe", {"BTC-USDT", "ETH-USD-SWAP"}),
            std::vector<std::string>{
                R"({"args":[{"channel":"tickers","instId":"BTC-USDT"},{"channel":"books5","instId":"BTC-USDT"},)"
                R"({"channel":"tickers","instId":"ETH-USD-SWAP"},{"channel":"books5","instId":"ETH-USD-SWAP"}],)"
                R"("op":"subscribe"})"});
  EXPECT_EQ(okx::sub_messages("unsubscribe", {"BTC-USDT"})[0],
            R"({"args":[{"channel":"tickers","instId":"BTC-USDT"},{"channel":"books5","instId":"BTC-USDT"}],)"
            R"("op":"unsubscribe"})");
  EXPECT_TRUE(okx::sub_messages("subscribe", {}).empty());
  EXPECT_TRUE(okx::is_swap("btc-usdt-swap"));
  EXPECT_FALSE(okx::is_swap("BTC-USDT"));
  EXPECT_FALSE(okx::is_swap("SWAP"));
}

TEST(OkxHandler, EventsBecomeStatesAndPongIsSilent) {
  // The variable shares its name with the namespace. Lookup before :: considers only namespaces
  // and types, so the call still finds the namespace.
  fakes::FrameHarness okx(okx::protocol());
  okx.frame(R"({"event":"subscribe","arg":{"channel":"tickers","instId":"BTC-USDT"},"connId":"accb8e21"})");
  okx.frame(R"({"event":"error","code":"60012","msg":"Invalid request: {\"op\": \"subscribe\"}","connId":"a4d3ae55"})");
  okx.frame(R"({"event":"error","msg":5})");
  // An event of the wrong type yields neither a state nor an envelope, although arg and data are
  // both present.
  okx.frame(R"({"event":3,"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{}]})");
  okx.frame("pong");
  okx.frame("not json");
  using S = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(okx.statuses, (std::vector<S>{{"subscribe", std::nullopt},
                                          {"error", R"(Invalid request: {"op": "subscribe"})"},
                                          {"error", std::nullopt}}));
  EXPECT_TRUE(okx.published.empty());
}

TEST(OkxHandler, TickersAreNeverConverted) {
  // If tickers were converted, this entry would turn the volume of 2222 into 2222 * 0.01 = 22.22,
  // so the plain 2222.0 below shows they are not.
  cache({{"BTC-USDT-SWAP", Contract{0.01, false}}});
  fakes::FrameHarness okx(okx::protocol());
  okx.frame(kTicker);
  okx.frame(R"({"arg":{"channel":"tickers","instId":"ETH-USDT"},"data":[]})");
  ASSERT_EQ(okx.published.size(), 2u);
  EXPECT_EQ(ordered_json(okx.published[0]).dump(),
            R"({"platform":"okx","channel":"ticker","pair":"BTC-USDT-SWAP","payload":)"
            R"({"ask":9999.99,"bid":8888.88,"high":10000.0,"last":9999.99,"low":8888.88,"volume":2222.0}})");
  // A ticker with no data has no values: each is null, never 0.
  EXPECT_EQ(okx.published[1].payload.to_json().dump(),
            R"({"ask":null,"bid":null,"high":null,"last":null,"low":null,"volume":null})");
  // No fixture cleans up after a plain TEST, so it empties the shared cache itself.
  cache({});
}

TEST(OkxHandler, BooksKeepTheVenuesOrderAndConvertSwapContracts) {
  // The flag picks the formula. False multiplies by the contract value: 10 * 0.01 = 0.1. True also
  // divides by the price: 10 * 100 / 50000 = 0.02.
  cache({{"BTC-USDT-SWAP", Contract{0.01, false}}, {"BTC-USD-SWAP", Contract{100, true}}});
  struct Row {
    const char* inst;
    const char* bids;
    const char* asks;
    const char* payload;
  };
  // BTC-USDT is no swap, so its sizes stay as sent. The lower-case swap finds the contract stored
  // in upper case, yet its pair keeps the frame's spelling. In the third row a price of 0 gives
  // quantity 0.0 instead of a division by zero, and an unreadable or missing size drops the level.
  // In the last row only the pair of texts counts, and a side that is no array comes out empty.
  const Row rows[] = {
      {"BTC-USDT", R"([["8476","256","0","12"],["8475.5","1","0","1"]])", R"([["8476.98","415","0","13"]])",
       R"({"asks":[{"price":8476.98,"quantity":415.0}],)"
       R"("bids":[{"price":8476.0,"quantity":256.0},{"price":8475.5,"quantity":1.0}]})"},
      {"btc-usdt-swap", R"([["50000","10","0","1"]])", R"([])",
       R"({"asks":[],"bids":[{"price":50000.0,"quantity":0.1}]})"},
      {"BTC-USD-SWAP", R"([["50000","10","0","1"],["0","10","0","1"]])", R"([["50001","x","0","1"],["50002"]])",
       R"({"asks":[],"bids":[{"price":50000.0,"quantity":0.02},{"price":0.0,"quantity":0.0}]})"},
      {"ETH-USDT", R"([["1",2],[3,"4"],"5",["6","7"]])", R"("none")",
       R"({"asks":[],"bids":[{"price":6.0,"quantity":7.0}]})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.inst);
    fakes::FrameHarness okx(okx::protocol());
    okx.frame(books5(row.inst, row.bids, row.asks));
    ASSERT_EQ(okx.published.size(), 1u);
    EXPECT_EQ(okx.published[0].channel, "orderbook");
    EXPECT_EQ(okx.published[0].pair, row.inst);
    EXPECT_EQ(okx.published[0].payload.to_json().dump(), row.payload);
  }

  // The deeper "books" channel is published whole, unsorted, uncapped.
  std::string bids = "[";
  // Even i gives 100 - i and odd i gives 100 + i: 100, 101, 98, 103 and so on, up to 129 at i =
  // 29. Sorting or cutting the list would therefore show in the checks below.
  for (int i = 0; i < 30; ++i) bids += fmt::format(R"({}["{}","1","0","1"])", i ? "," : "", 100 - (i % 2 ? -i : i));
  bids += "]";
  fakes::FrameHarness okx(okx::protocol());
  okx.frame(fmt::format(R"({{"data":[{{"bids":{},"asks":[]}}],"arg":{{"channel":"books","instId":"ETH-USDT"}}}})", bids));
  ASSERT_EQ(okx.published.size(), 1u);
  auto payload = okx.published[0].payload.to_json();
  ASSERT_EQ(payload["bids"].size(), 30u);
  EXPECT_EQ(payload["bids"][0]["price"], 100.0);
  EXPECT_EQ(payload["bids"][1]["price"], 101.0);
  EXPECT_EQ(payload["bids"][29]["price"], 129.0);

  // Without data: two empty sides.
  okx.frame(R"({"arg":{"channel":"books5","instId":"ETH-USDT"}})");
  okx.frame(R"({"arg":{"channel":"books5","instId":"ETH-USDT"},"data":[]})");
  ASSERT_EQ(okx.published.size(), 3u);
  EXPECT_EQ(okx.published[2].payload.to_json().dump(), R"({"asks":[],"bids":[]})");
  cache({});
}

// Rows of plain texts are read straight from the frame text, others element
// by element: every row shape must come out as a reading of the parsed JSON
// would give it, and a row that is not JSON must fail the whole frame,
// wherever in the row the fault is and whatever row shape comes before it.
TEST(OkxHandler, EveryRowShapeReadsAsItsJsonAndMalformedRowsFailTheFrame) {
  // All of these are valid JSON, but some give no level: ["9"], [], ["x","1"] and ["1",2] lack two
  // readable texts. The escaped digit must be decoded to a price of 5.
  const char* good[] = {
      R"(["8476.98","415","0","13"])", R"(["1","2"])", R"([ "1" , "2" ])", "[\n\"3\",\t\"4\"\r]",
      R"(["1e5","2","0","1"])",        R"(["1.5","-2"])", R"(["\u0035","6"])", R"(["7","8",{"x":[1,2]},null])",
      R"(["9"])",                      R"([])",           R"(["x","1"])",       R"(["1",2])",
      R"(["0.10000000000000000555","1234567890123456.5"])", R"(["01","2"])", R"(["caf\u00e9","1"])",
  };
  std::vector<std::string> sides = {"[]", "[[]]", R"([["1"],[]])", R"([ ["1","2"] , ["3","4"] ])"};
  for (const char* row : good) {
    // Each row goes once before and once after a plain one, so a change between the two ways of
    // reading is tried in both directions.
    sides.push_back(std::string("[") + row + R"(,["5","6","0","1"]])");
    sides.push_back(std::string(R"([["5","6","0","1"],)") + row + "]");
  }
  for (const auto& bids : sides) {
    SCOPED_TRACE(bids);
    fakes::FrameHarness okx(okx::protocol());
    okx.frame(books5("ETH-USDT", bids, "[]"));
    ASSERT_EQ(okx.published.size(), 1u);
    // The expected levels, from the parsed frame.
    ordered_json expected = ordered_json::array();
    for (const auto& r : json::parse(bids)) {
      if (!r.is_array() || r.size() < 2 || !r[0].is_string() || !r[1].is_string()) continue;
      auto price = platform::json::parse_decimal(r[0].get<std::string>());
      auto size = platform::json::parse_decimal(r[1].get<std::string>());
      if (!price || !size) continue;
      expected.push_back({{"price", *price}, {"quantity", *size}});
    }
    EXPECT_EQ(okx.published[0].payload.to_json()["bids"].dump(), expected.dump());
  }
  // The fault sits between elements, at the end of the row or after it. In the fourth case the
  // side's own bracket closes the row, so the side stays open.
  const char* malformed[] = {
      R"(["1" "2"])", R"(["1","2" "0"])", R"(["1","2",])", R"(["1","2","0","1")", R"(["1",,"2"])", R"(["1","2"}])",
      R"(["1","2"] ["3","4"])", R"(["1","2"],)",
  };
  for (const char* row : malformed) {
    SCOPED_TRACE(row);
    fakes::FrameHarness okx(okx::protocol());
    // The valid row in front would leave one level to publish if reading merely stopped at the
    // fault, so an empty result shows that the whole frame was refused.
    okx.frame(books5("ETH-USDT", std::string(R"([["5","6"],)") + row + "]", "[]"));
    EXPECT_TRUE(okx.published.empty());
  }
}

// Only the first element of data becomes the payload, in the venue's key order. A missing arg
// gives an empty channel and pair, and missing data gives null; even a bare array is published
// this way.
TEST(OkxHandler, OtherChannelsAndMessagesPassThrough) {
  fakes::FrameHarness okx(okx::protocol());
  okx.frame(R"({"arg":{"channel":"trades","instId":"BTC-USDT"},"data":[{"px":"1","z":[1,{"b":2}]},{"px":"2"}]})");
  okx.frame(R"({"data":[{"b":1, "a":2}]})");
  okx.frame(R"({"arg":{"channel":"bbo-tbt"}})");
  okx.frame(R"({"x":1})");
  okx.frame(R"([1,2])");
  okx.frame(R"({"data":[7],"arg":{"channel":"mark-price","instId":"BTC-USDT"}})");
  ASSERT_EQ(okx.published.size(), 6u);
  const char* expected[] = {
      R"({"platform":"okx","channel":"trades","pair":"BTC-USDT","payload":{"px":"1","z":[1,{"b":2}]}})",
      R"({"platform":"okx","channel":"","pair":"","payload":{"b":1,"a":2}})",
      R"({"platform":"okx","channel":"bbo-tbt","pair":"","payload":null})",
      R"({"platform":"okx","channel":"","pair":"","payload":null})",
      R"({"platform":"okx","channel":"","pair":"","payload":null})",
      R"({"platform":"okx","channel":"mark-price","pair":"BTC-USDT","payload":7})",
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(ordered_json(okx.published[i]).dump(), expected[i]);
}

TEST_F(OkxContractsTest, SwapBooksWaitForTheirContractAndStartOneLoadAtATime) {
  venue.on("GET", kList, fakes::Reply::json(swap_list({{"BTC-USDT-SWAP", "0.01"}})));
  fakes::FrameHarness okx(okx::protocol());
  // ETH-USDT-SWAP is not listed: its pushes are dropped, each starting a
  // load when none runs.
  for (int i = 0; i < 2; ++i) {
    okx.frame(books5("ETH-USDT-SWAP", R"([["3000","1","0","1"]])", "[]"));
    // Without this wait the second push could meet the first load still running and start none,
    // and the count of two would not hold.
    ASSERT_TRUE(wait_until_idle());
  }
  // An instrument the list lacks stays unknown after a finished load, so the next push asks again.
  EXPECT_EQ(list_requests(), 2u);
  EXPECT_TRUE(okx.published.empty());
  // The listed swap is published converted once the load has finished.
  okx.frame(books5("BTC-USDT-SWAP", R"([["50000","10","0","1"]])", "[]"));
  ASSERT_EQ(okx.published.size(), 1u);
  EXPECT_EQ(okx.published[0].payload.to_json()["bids"][0]["quantity"], 0.1);
  EXPECT_EQ(venue.requests().at(0).target, "/api/v5/public/instruments?instType=SWAP");
}

// Runs a whole feed with two servers: the base fixture's venue speaks WebSocket, and contracts
// serves the list over HTTPS.
class OkxFeedTest : public fakes::FeedFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wait_until_idle());
    cache({});
    okx::use_contracts_source(contracts.base_url(), fakes::TestCa::get().ca_pem());
  }
  void TearDown() override {
    // The base goes first, so a load started while it is still tearing down is covered by the wait
    // that follows.
    fakes::FeedFixture::TearDown();
    EXPECT_TRUE(wait_until_idle());
    okx::use_contracts_source(std::nullopt);
    cache({});
  }
  FeedProtocol protocol() override { return okx::protocol(); }
  std::string path() override { return "/ws/v5/public"; }
  fakes::FakeServer contracts{fakes::Scheme::https};
};

TEST_F(OkxFeedTest, SubscribingSwapsStartsOneLoadAndStreams) {
  contracts.on("GET", kList, fakes::Reply::json(swap_list({{"BTC-USDT-SWAP", "0.01"}})));
  venue.ws_script(WsScript()
                      .await_frames(1)
                      .send(R"({"event":"subscribe","arg":{"channel":"books5","instId":"BTC-USDT-SWAP"}})")
                      .send(kTicker)
                      .send("pong"));
  // Three swaps at once share a single load, and the subscription itself starts it: the script
  // sends no order book.
  feed().subscribe(app, {"btc-usdt-swap", "eth-usdt-swap", "BTC-USD-SWAP"});
  ASSERT_TRUE(wait_for_envelopes("ticker", 1));
  ASSERT_TRUE(wait_until_idle());
  std::size_t loads = 0;
  for (const auto& r : contracts.requests()) loads += r.path == kList;
  EXPECT_EQ(loads, 1u);
  EXPECT_EQ(venue.requests().at(0).path, "/ws/v5/public");
  // The keys go out in upper case and sorted, not as given. BTC-USD-SWAP comes before
  // BTC-USDT-SWAP because a hyphen sorts before T.
  EXPECT_EQ(venue.ws_received_on(0).at(0), okx::sub_messages("subscribe", {"BTC-USD-SWAP", "BTC-USDT-SWAP",
                                                                            "ETH-USDT-SWAP"})[0]);
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected", "subscribe"}));
  EXPECT_EQ(payloads(kMessageEvent).size(), 1u);  // "pong" gives nothing
}

TEST_F(OkxFeedTest, PingsEveryTwentyFiveSecondsAndFailsASilentVenue) {
  // The first connection takes the subscribe message and one ping, then stays silent; the second
  // script serves the reconnect.
  venue.ws_script(WsScript().await_frames(2).stall());
  venue.ws_script(WsScript().await_frames(1));
  feed().subscribe(app, {"btc-usdt"});
  ASSERT_TRUE(wait_for_state("connected"));
  ASSERT_TRUE(advance_when_sleeping(25s));
  ASSERT_TRUE(venue.wait_ws_received_on(0, 2));
  EXPECT_EQ(venue.ws_received_on(0)[1], "ping");
  // 25 s + 10 s reaches the 35 s silence limit; the ping sent in between does not restart it.
  ASSERT_TRUE(advance_when_sleeping(10s));
  ASSERT_TRUE(wait_for_state("error"));
  EXPECT_EQ(payloads(kStatusEvent).back()["message"], "no data from okx for 35 s");
  ASSERT_TRUE(advance_when_sleeping(1s));
  ASSERT_TRUE(wait_for_state("connected", 2));
}

}  // namespace
}  // namespace zavro::ws
