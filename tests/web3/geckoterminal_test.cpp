// GeckoTerminal against its loopback fake: the request window of 8 a
// minute, the reply cache and its lifetimes, stale fallbacks and the
// reading of candle rows.

#include "web3/geckoterminal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_dex_services.hpp"
#include "fakes/task_failure.hpp"
#include "platform/block_on.hpp"

namespace zavro::web3::geckoterminal {
namespace {

using namespace std::chrono_literals;
using fakes::FakeGeckoTerminal;
using fakes::Reply;
using nlohmann::json;
using platform::runtime::block_on;

// Drives the chart client through fetch() against a fake server and a hand-moved clock, so that
// request counts show whether a reply came from the service or the cache. A live cached entry
// answers without a request; otherwise the client needs a free slot in the request window before
// it asks. When the window is full or the service cannot answer, an expired entry comes back
// marked stale, and without one the call fails. kPoolPath is built from kPool at start-up, so
// kPool must stay above it.
const Address kPool = Address::parse("0xd0b53d9277642d899df5c87a3966a349a798f224");
const Address kToken = Address::parse("0x4200000000000000000000000000000000000006");
const std::string kPoolPath = "/api/v2/networks/base/pools/" + kPool.hex() + "/ohlcv/";

class GeckoTerminalTest : public ::testing::Test {
 protected:
  // The client takes the end time first; here it is optional so that calls can leave it out. Chain
  // 8453 is the one that kPoolPath names as base.
  Candles fetch(std::string timeframe, std::optional<std::int64_t> end = std::nullopt, Address pool = kPool) {
    return block_on(client.candles(end, std::move(timeframe), 8453, pool, kToken));
  }
  // The route carries no query, so one reply serves different aggregates of a timeframe: 1m and 1D
  // both land on minute.
  void answer(const std::string& timeframe, Reply reply) { fake.server.on("GET", kPoolPath + timeframe, std::move(reply)); }

  platform::runtime::FakeClock clock{1'704'067'200'000};
  FakeGeckoTerminal fake;
  // Declared last because it is built from the endpoint and the clock, and members are constructed
  // in declaration order and destroyed in reverse.
  Client client{fake.endpoint("/api/v2"), clock};
};

TEST_F(GeckoTerminalTest, RowsAreReadOldestFirstAndOddRowsDropped) {
  answer("hour", Reply::json(FakeGeckoTerminal::ohlcv_reply(json::array({
                     {1700003600, 2, 3, 1, 2.5, 100},
                     {1700000000, 1, 2, 0.5, 1.5, 90},
                     {1700007200, 1, 2, 0.5},           // four numbers
                     {1700010800, "1", 2, 0.5, 1.5},    // a text
                     "row",
                 }))));
  const Candles got = fetch("1W");
  EXPECT_FALSE(got.stale);
  // The rows arrive newest first and are put in time order. A row needs five numbers to become a
  // candle, and a sixth is dropped.
  EXPECT_EQ(got.rows, (std::vector<Candle>{{1700000000, 1, 2, 0.5, 1.5}, {1700003600, 2, 3, 1, 2.5}}));
  const auto seen = fake.server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, kPoolPath + "hour?aggregate=1&limit=300&currency=usd&token=" + kToken.hex());
  EXPECT_EQ(seen[0].header("accept"), "application/json");

  answer("day", Reply::json({{"data", {{"attributes", {{"ohlcv_list", "none"}}}}}}));
  // A list that is not an array gives an empty chart, not an error.
  EXPECT_TRUE(fetch("3M").rows.empty());
  EXPECT_THAT(fake.server.requests().back().target, ::testing::HasSubstr("/ohlcv/day?aggregate=1&"));
}

TEST_F(GeckoTerminalTest, CacheLifetimesFollowTheTimeframe) {
  answer("minute", Reply::json(FakeGeckoTerminal::ohlcv_reply(json::array({{1, 1, 1, 1, 1}}))));
  fetch("1m");
  clock.advance(29s);
  fetch("1m");
  EXPECT_EQ(fake.server.request_count(), 1u);
  clock.advance(1s);
  // At exactly 30 seconds the entry has expired, while 29 seconds still hit the cache.
  EXPECT_FALSE(fetch("1m").stale);
  EXPECT_EQ(fake.server.request_count(), 2u);

  // With an end time the same timeframe is its own entry, kept 120 s.
  fetch("1m", 1700000000);
  EXPECT_THAT(fake.server.requests().back().target, ::testing::EndsWith("&before_timestamp=1700000000"));
  clock.advance(119s);
  fetch("1m", 1700000000);
  EXPECT_EQ(fake.server.request_count(), 3u);
  clock.advance(1s);
  fetch("1m", 1700000000);
  EXPECT_EQ(fake.server.request_count(), 4u);

  // Another aggregate, token or end time is another entry.
  fetch("1D", 1700000000);
  EXPECT_THAT(fake.server.requests().back().target, ::testing::HasSubstr("minute?aggregate=15&"));
  block_on(client.candles(1700000000, "1D", 8453, kPool, kPool));
  fetch("1D", 1700000001);
  EXPECT_EQ(fake.server.request_count(), 7u);
}

TEST_F(GeckoTerminalTest, FullWindowServesTheOlderReplyMarkedStale) {
  answer("minute", Reply::json(FakeGeckoTerminal::ohlcv_reply(json::array({{5, 1, 1, 1, 1}}))));
  fetch("1m");  // slot 1 at second 0
  clock.advance(30s);
  // A different end time per turn gives each call its own entry, so none is answered from the
  // cache and seven slots are used.
  for (int i = 0; i < 7; ++i) fetch("1D", 1000 + i);  // slots 2..8
  ASSERT_EQ(fake.server.request_count(), 8u);

  const Candles stale = fetch("1m");  // expired, and the window is full
  EXPECT_TRUE(stale.stale);
  EXPECT_EQ(stale.rows, (std::vector<Candle>{{5, 1, 1, 1, 1}}));
  // No entry exists for 1W, so there is nothing older to show and the limit becomes an error.
  EXPECT_EQ(test::failure_of(client.candles(std::nullopt, "1W", 8453, kPool, kToken)),
            "Chart data rate limit reached; retrying shortly");
  EXPECT_EQ(fake.server.request_count(), 8u);

  clock.advance(30s);  // slot 1 is 60 whole seconds old
  EXPECT_FALSE(fetch("1m").stale);
  EXPECT_EQ(fake.server.request_count(), 9u);
  EXPECT_FALSE(client.take_slot());  // slots 2..8 and the new one
}

TEST_F(GeckoTerminalTest, ServiceFailuresFallBackToTheOlderReply) {
  answer("hour", Reply::json(FakeGeckoTerminal::ohlcv_reply(json::array({{7, 1, 1, 1, 1}}))));
  fetch("1W");
  struct Row {
    const char* name;
    Reply reply;
    std::string uncached;  // the message for a path never fetched
  };
  const std::vector<Row> rows = {
      {"rate limited", Reply::text("Too many", 429), "GeckoTerminal HTTP 429 Too Many Requests"},
      {"server error", Reply::text("<html/>", 503), "GeckoTerminal HTTP 503 Service Unavailable"},
      {"dropped", Reply{.drop = true}, "GeckoTerminal unreachable: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    clock.advance(121s);  // past the entry's lifetime and the window
    answer("hour", row.reply);
    const Candles got = fetch("1W");
    EXPECT_TRUE(got.stale);
    // The same candles come back on each turn, so a failed reply must neither overwrite nor drop
    // the stored entry.
    EXPECT_EQ(got.rows, (std::vector<Candle>{{7, 1, 1, 1, 1}}));
    // 1M reads the same hour route under its own entry, which is never filled here, so the
    // service's error reaches the caller.
    EXPECT_THAT(test::failure_of(client.candles(std::nullopt, "1M", 8453, kPool, kToken)),
                ::testing::StartsWith(row.uncached));
  }
  // A body that is not JSON is no answer to fall back from.
  clock.advance(121s);
  answer("hour", Reply::text("not json"));
  EXPECT_THAT(test::failure_of(client.candles(std::nullopt, "1W", 8453, kPool, kToken)),
              ::testing::HasSubstr("error decoding response body"));

  clock.advance(121s);
  answer("hour", Reply{.never_answer = true});
  EXPECT_TRUE(fetch("1W").stale);  // a silent service cannot hold the chart
}

TEST_F(GeckoTerminalTest, UnsupportedChainTouchesNothing) {
  // Nine calls are one more than the window holds; had a refused chain taken slots, the last
  // message would be the rate limit instead.
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(test::failure_of(client.candles(std::nullopt, "1W", 10, kPool, kToken)), "unsupported chain");
  EXPECT_EQ(fake.server.request_count(), 0u);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(client.take_slot());
}

}  // namespace
}  // namespace zavro::web3::geckoterminal
