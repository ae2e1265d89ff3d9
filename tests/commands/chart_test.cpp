/*
 * Exercises the candle download against a local HTTPS server: how a range label and pair become a
 * query, which rows of the reply survive, and what each failure says. Tests call fetch_ohlcv_from
 * with an explicit endpoint and frozen clock, so whole URLs can be compared. The last test goes
 * through the command table instead, where the hosts must be swapped globally first. A reply has
 * to be set before each fetch and stays in force until replaced.
 */
#include "commands/chart.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/sfox.hpp"
#include "commands/command_call.hpp"
#include "fakes/task_failure.hpp"
#include "fakes/test_app.hpp"
#include "fakes/venue_fixture.hpp"
#include "lib/command_table.hpp"

namespace zavro::commands::chart {
namespace {

using broker::Candle;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int64_t kNow = fakes::kFrozenMs / 1000;  // 1704067200

class FetchOhlcv : public ::testing::Test {
 protected:
  // Supplies the test authority's certificate so that the TLS handshake with the local server
  // succeeds, and a short time limit so that the unanswered case ends soon.
  broker::rest::Endpoint service() const {
    return broker::rest::Endpoint{chart.base_url(), fakes::TestCa::get().ca_pem(), fakes::kTestTimeout};
  }
  std::vector<Candle> fetch(std::string pair, std::string timeframe) {
    // Blocks until the task ends, so the request is already recorded when the caller looks at it.
    return platform::runtime::block_on(fetch_ohlcv_from(service(), clock, std::move(pair), std::move(timeframe)));
  }
  void answer(const json& body) { chart.on("GET", "/candlesticks", fakes::Reply::json(body)); }

  fakes::FakeServer chart{fakes::Scheme::https};
  platform::runtime::FakeClock clock{fakes::kFrozenMs};
};

TEST_F(FetchOhlcv, RangeLabelsAndPairsBecomeTheRequest) {
  // Each label fixes both window and candle width. "1D" is 86400 s at 900 s, or 96 candles; "1W"
  // is 604800 s at 3600 s, or 168; "1M" is 30 days at 21600 s, or 120; "3M" is 90 days at one day,
  // or 90. Pairs are lower-cased and lose slashes and dashes, but an underscore stays.
  struct Case {
    const char* pair;
    const char* timeframe;
    const char* target;
  };
  const Case cases[] = {
      {"BTC/USD", "1D", "/candlesticks?pair=btcusd&startTime=1703980800&endTime=1704067200&period=900"},
      {"btc-usd", "1W", "/candlesticks?pair=btcusd&startTime=1703462400&endTime=1704067200&period=3600"},
      {"ETH-USD", "1M", "/candlesticks?pair=ethusd&startTime=1701475200&endTime=1704067200&period=21600"},
      {"BTCUSD", "3M", "/candlesticks?pair=btcusd&startTime=1696291200&endTime=1704067200&period=86400"},
      // No minute range here, and labels match exactly: an hour over a week.
      {"BTC/USD", "1m", "/candlesticks?pair=btcusd&startTime=1703462400&endTime=1704067200&period=3600"},
      {"BTC/USD", "1d", "/candlesticks?pair=btcusd&startTime=1703462400&endTime=1704067200&period=3600"},
      {"BTC/USD", "1D ", "/candlesticks?pair=btcusd&startTime=1703462400&endTime=1704067200&period=3600"},
      {"eth_usd", "1D", "/candlesticks?pair=eth_usd&startTime=1703980800&endTime=1704067200&period=900"},
      // A pair from the page cannot add parameters of its own.
      {"btc&period=1", "1D", "/candlesticks?pair=btc%26period%3D1&startTime=1703980800&endTime=1704067200&period=900"},
  };
  answer(json::array());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pair) + " " + c.timeframe);
    EXPECT_THAT(fetch(c.pair, c.timeframe), IsEmpty());
    auto seen = chart.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().target, c.target);
    EXPECT_EQ(seen.back().header("User-Agent"), "ZAVRO/2.0");
    // Candles are public data, so no credentials may go out with the request.
    EXPECT_FALSE(seen.back().header("Authorization"));
  }
}

TEST_F(FetchOhlcv, WindowStartsAtZeroAndAClockBefore1970Fails) {
  answer(json::array());
  // One million milliseconds is 1000 s after the epoch. A day earlier would be 1000 - 86400 =
  // -85400, which is raised to 0.
  platform::runtime::FakeClock early{1000 * 1000};
  platform::runtime::block_on(fetch_ohlcv_from(service(), early, "btcusd", "1D"));
  EXPECT_EQ(chart.requests().back().target, "/candlesticks?pair=btcusd&startTime=0&endTime=1000&period=900");

  // Five seconds before the epoch. The unchanged request count shows that the clock is checked
  // before anything is sent.
  platform::runtime::FakeClock before_epoch{-5000};
  const auto requests = chart.request_count();
  EXPECT_EQ(test::failure_of(fetch_ohlcv_from(service(), before_epoch, "btcusd", "1D")),
            "the system clock reads a time before 1970");
  EXPECT_EQ(chart.request_count(), requests);
}

TEST_F(FetchOhlcv, OnlyWholeRowsAreKeptOldestFirst) {
  // Two of the seven rows survive. Prices may be numbers or numeric strings, but start_time must
  // be a number, so "100" is dropped while 100.5 is kept. One bad or absent price drops its row,
  // not the reply. The survivors, 300 and 100.5, are then put in time order.
  answer(json::parse(R"([
    {"start_time": 300, "open_price": "3", "high_price": 3.5, "low_price": "2.5", "close_price": "3.25"},
    {"start_time": 200, "open_price": "abc", "high_price": null, "low_price": true, "close_price": 2},
    {"start_time": 250, "open_price": 1, "high_price": 1, "low_price": 1},
    {"start_time": "100", "open_price": 1, "high_price": 1, "low_price": 1, "close_price": 1},
    {"open_price": 1, "high_price": 1, "low_price": 1, "close_price": 1},
    "not a row",
    {"start_time": 100.5, "open_price": 1, "high_price": 2, "low_price": 0.5, "close_price": 1.5}
  ])"));
  EXPECT_THAT(fetch("BTC/USD", "1D"),
              ElementsAre(Candle{100.5, 1, 2, 0.5, 1.5}, Candle{300, 3, 3.5, 2.5, 3.25}));

  // The list may also arrive wrapped in an object under "candlesticks". Any other valid JSON shape
  // tried here yields no candles rather than an error.
  answer(json::parse(R"({"candlesticks": [{"start_time": 7, "open_price": 1, "high_price": 1, "low_price": 1,
                                           "close_price": 1}]})"));
  EXPECT_THAT(fetch("BTC/USD", "1D"), ElementsAre(Candle{7, 1, 1, 1, 1}));
  answer(json::parse(R"({"rows": [{"start_time": 7}]})"));
  EXPECT_THAT(fetch("BTC/USD", "1D"), IsEmpty());
  answer(json("candles"));
  EXPECT_THAT(fetch("BTC/USD", "1D"), IsEmpty());
}

TEST_F(FetchOhlcv, FailuresAreWholeMessagesWithoutCandles) {
  const std::string html = "<html>down</html>";
  // An error status quotes the body in full, even HTML, while the same HTML with status 200 gets
  // as far as the JSON parser and fails there.
  const std::vector<fakes::FailureRow> rows = {
      {"refused", fakes::Reply::text("busy", 500), "sFOX chartdata 500: busy"},
      {"refused with html", fakes::Reply::text(html, 503), "sFOX chartdata 503: " + html},
      {"not JSON", fakes::Reply::text(html, 200),
       std::string("error decoding response body: ") + fakes::kHtmlParseMessage},
      {"empty", fakes::Reply{.status = 200}, std::string("error decoding response body: ") + fakes::kEmptyParseMessage},
      {"time-out", fakes::Reply{.never_answer = true}, "request to {base}/candlesticks timed out after 1000 ms"},
      {"dropped", fakes::Reply{.drop = true},
       "error reading response from {base}/candlesticks: connection closed by 127.0.0.1 before the reply was "
       "complete"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    chart.on("GET", "/candlesticks", row.reply);
    std::string expected = row.message;
    // The server's address is known only at run time, so the table holds a marker; 6 is the length
    // of "{base}".
    if (auto at = expected.find("{base}"); at != std::string::npos) expected.replace(at, 6, chart.base_url());
    EXPECT_EQ(test::failure_of(fetch_ohlcv_from(service(), clock, "BTC/USD", "1D")), expected);
  }
}

TEST_F(FetchOhlcv, ThePageGetsCandleRowsFromTheCommand) {
  // The newer candle comes first here, so the expected output also proves the sorting. Each candle
  // reaches the page as an array: start, open, high, low, close.
  answer(json::parse(R"([
    {"start_time": 1704063600, "open_price": "65010", "high_price": "65100", "low_price": "64900", "close_price": "65050"},
    {"start_time": 1704060000, "open_price": "65000", "high_price": "65050", "low_price": "64800", "close_price": "65010"}
  ])"));
  platform::runtime::start();  // async commands run on the shared runtime
  // The command takes no endpoint argument, so the process-wide hosts are pointed at the local
  // server.
  broker::sfox::use_hosts_for_tests(broker::sfox::Hosts{service(), service()});
  test::TestApp t;
  auto reply = test::call(t.app, "fetch_ohlcv", {{"pair", "BTC/USD"}, {"timeframe", "1W"}});
  // Restored before the first assertion, since a failing ASSERT returns at once and would leave
  // later tests with these hosts.
  broker::sfox::use_hosts_for_tests(std::nullopt);

  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(json::parse(reply.value.dump()),
            json::parse("[[1704060000,65000,65050,64800,65010],[1704063600,65010,65100,64900,65050]]"));
  const auto seen = chart.requests().back();
  EXPECT_EQ(seen.path, "/candlesticks");
  EXPECT_EQ(seen.query.at("pair"), "btcusd");
  EXPECT_EQ(seen.query.at("period"), "3600");
  // The call passes no fake clock, so only the width of the window is compared: 7 * 86400 =
  // 604800.
  EXPECT_EQ(std::stoll(seen.query.at("endTime")) - std::stoll(seen.query.at("startTime")), 604800);

  EXPECT_TRUE(lib::command_table().is_async("fetch_ohlcv"));
  // The timeframe is missing, and the count of one below is the earlier successful call, so
  // nothing was sent for this one.
  auto missing = test::call(t.app, "fetch_ohlcv", {{"pair", "BTC/USD"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(chart.request_count(), 1u);
}

}  // namespace
}  // namespace zavro::commands::chart
