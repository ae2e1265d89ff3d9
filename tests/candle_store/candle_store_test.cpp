/*
 * Checks that candles recorded for a timeframe, platform and pair are merged, capped, written to
 * one JSON file per series and read back, by count or as the page before a given time. The tests
 * put candles in through record and read them with latest and page_before, and look at the file
 * itself to tell what is in memory from what has reached the disk. The fixture gives each test its
 * own folder and a clock that the test moves by hand, because the time since the last write
 * decides whether a newer candle is written.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "candle_store/candle_store.hpp"
#include "platform/fs.hpp"
#include "platform/settings_store.hpp"
#include "platform/temp_dir.hpp"

namespace zavro::candle_store {
namespace {

using namespace std::chrono_literals;
using platform::runtime::FakeClock;

// A candle is time, open, high, low, close; here the four prices are equal, so one number
// identifies it.
Candle c(double time, double close = 1) { return {time, close, close, close, close}; }

// The closes count up from 0, so candles of one run can be told apart by close as well as by time.
std::vector<Candle> minutes(double from, int count, double step = 60) {
  std::vector<Candle> out;
  for (int i = 0; i < count; ++i) out.push_back(c(from + i * step, i));
  return out;
}

std::vector<double> times(const std::vector<Candle>& candles) {
  std::vector<double> out;
  for (const auto& candle : candles) out.push_back(candle[0]);
  return out;
}

class CandleStore : public ::testing::Test {
 protected:
  test::TempDir temp;
  platform::AppHandle app{std::make_shared<platform::RecordingEventSink>(),
                          platform::SettingsStore::open_unshared(temp / "settings.json"), temp.path()};
  FakeClock clock;

  std::filesystem::path file(const std::string& pair = "BTC-USD") { return temp / "candles" / file_name("1m", "okx", pair); }
  // Reads the file past the store's memory; none means that nothing has been written yet.
  std::optional<std::string> on_disk(const std::string& pair = "BTC-USD") {
    return platform::fs::read_file_if_exists(file(pair));
  }
  void put(const std::vector<Candle>& candles, const std::string& pair = "BTC-USD") {
    record(app, "1m", "okx", pair, candles, clock);
  }
  // The count is far above the store's limit, so this returns the whole series.
  std::vector<Candle> all(const std::string& pair = "BTC-USD") { return latest(app, "1m", "okx", pair, 1000000); }
};

TEST(FileName, RewritesAndStaysOneComponent) {
  struct Case {
    const char* timeframe;
    const char* platform;
    const char* pair;
    const char* expected;
  };
  // A capital in the timeframe becomes U and the small letter, so 1M and 1m get different files
  // even where the file system ignores case. In each part, dots, slashes and other special
  // characters become underscores, so no name can leave the folder.
  const Case cases[] = {
      {"1D", "sfox_prod", "BTC/USD", "1Ud__sfox_prod__BTC_USD.json"},
      {"1M", "okx", "BTC-USDT", "1Um__okx__BTC-USDT.json"},
      {"1m", "okx", "BTC-USDT", "1m__okx__BTC-USDT.json"},
      {"4h", "kraken", "BTC_USD", "4h__kraken__BTC_USD.json"},
      {"1m", "okx", "BTC\xE2\x82\xAC", "1m__okx__BTC_.json"},  // one underscore per character
      {"1m", "okx", "../../etc/passwd", "1m__okx________etc_passwd.json"},
      {"..", "..", "..", "__________.json"},
      {"1m", "a/b\\c", "x y.z", "1m__a_b_c__x_y_z.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name(c.timeframe, c.platform, c.pair), c.expected) << c.pair;
  // The rewriting is not reversible: these two spellings share one file and so one series.
  EXPECT_EQ(file_name("1m", "okx", "BTC/USD"), file_name("1m", "okx", "BTC_USD"));
}

TEST_F(CandleStore, EmptyRecordTouchesNothing) {
  put({});
  EXPECT_FALSE(std::filesystem::exists(temp / "candles"));
}

TEST_F(CandleStore, InvalidCandlesLeaveAnEmptySeriesOnDisk) {
  const double nan = std::nan(""), inf = INFINITY;
  // A time must be finite and above zero, and the prices finite. All six fail that, yet the first
  // record still writes the series, as an empty list.
  put({c(0), c(-60), c(inf), c(nan), Candle{120, nan, 1, 1, 1}, Candle{180, 1, inf, 1, 1}});
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(on_disk(), "[]");
}

TEST_F(CandleStore, SameSecondReplacesAndLaterGivenWins) {
  put({c(60, 1), c(120, 2)});
  // Candles are matched by whole second, so 120.7 replaces 120 and, within one call, 180.2
  // replaces 180. The stored time keeps its fraction.
  put({c(120.7, 5), c(180, 6), c(180.2, 7)});
  auto series = all();
  ASSERT_EQ(series.size(), 3u);
  EXPECT_EQ(series[1][0], 120.7);
  EXPECT_EQ(series[1][4], 5);
  EXPECT_EQ(series[2][4], 7);
}

TEST_F(CandleStore, KeepsTheNewest10000) {
  // These run from 60 to 600000 and fill the store. The next, at 600060, pushes out the oldest, so
  // the series then starts at 120.
  put(minutes(60, 10000));
  put({c(60 + 10000 * 60.0)});
  auto series = all();
  ASSERT_EQ(series.size(), kMaxCandles);
  EXPECT_EQ(series.front()[0], 120);
  EXPECT_EQ(series.back()[0], 60 + 10000 * 60.0);
}

TEST_F(CandleStore, WritesFirstTimeThenOnOlderHistoryOrAfter60s) {
  put({c(600)});
  EXPECT_EQ(on_disk(), "[[600,1,1,1,1]]");
  clock.advance(10s);
  put({c(660)});  // newer only, 10 s later: memory only
  EXPECT_EQ(on_disk(), "[[600,1,1,1,1]]");
  EXPECT_EQ(all().size(), 2u);
  put({c(540)});  // older than every cached candle: written at once
  EXPECT_EQ(on_disk(), "[[540,1,1,1,1],[600,1,1,1,1],[660,1,1,1,1]]");
  // The interval counts from the last write, made for the older candle, and not from the first
  // one. 59 seconds is still too early, so 720 stays in memory.
  clock.advance(59s);
  put({c(720)});
  EXPECT_EQ(all().size(), 4u);
  EXPECT_EQ(on_disk()->find("720"), std::string::npos);
  // Exactly 60 seconds is enough, and the write takes the waiting 720 along with the new candle.
  clock.advance(1s);
  put({c(780, 0.1)});
  EXPECT_EQ(on_disk(), "[[540,1,1,1,1],[600,1,1,1,1],[660,1,1,1,1],[720,1,1,1,1],[780,0.1,0.1,0.1,0.1]]");
  for (const auto& entry : std::filesystem::directory_iterator(temp / "candles"))
    EXPECT_EQ(entry.path().extension(), ".json") << "left behind: " << entry.path();
}

TEST_F(CandleStore, LoadsColdFromDiskAndReplacesABadFile) {
  std::filesystem::create_directories(temp / "candles");
  platform::fs::write_file_atomic(file("GOOD"), " [ [60, 1, 2, 0.5, 1.5e0] ,[120,1,1,1,1]]\n");
  // One row of four numbers spoils the whole file, even though the second row is good. Text after
  // the closing bracket does the same in the next file.
  platform::fs::write_file_atomic(file("BAD"), "[[60,1,2,3],[120,1,1,1,1]]");
  platform::fs::write_file_atomic(file("TRAILING"), "[[60,1,2,3,4]] x");
  EXPECT_EQ(times(all("GOOD")), (std::vector<double>{60, 120}));
  EXPECT_EQ(all("GOOD")[0][3], 0.5);
  EXPECT_TRUE(all("BAD").empty());
  EXPECT_TRUE(all("TRAILING").empty());
  // The bad file is overwritten by the new series; its valid row for 120 is not rescued.
  put({c(180)}, "BAD");
  EXPECT_EQ(on_disk("BAD"), "[[180,1,1,1,1]]");
}

TEST_F(CandleStore, LatestCounts) {
  put(minutes(60, 5));
  EXPECT_EQ(times(latest(app, "1m", "okx", "BTC-USD", 2)), (std::vector<double>{240, 300}));
  EXPECT_EQ(latest(app, "1m", "okx", "BTC-USD", 50).size(), 5u);
  EXPECT_TRUE(latest(app, "1m", "okx", "BTC-USD", 0).empty());
  EXPECT_TRUE(latest(app, "1M", "okx", "BTC-USD", 5).empty());  // another series
}

TEST_F(CandleStore, PageBefore) {
  // One-minute candles 60..600, a five-minute gap, then 900..1500.
  auto series = minutes(60, 10);
  auto upper = minutes(900, 11);
  series.insert(series.end(), upper.begin(), upper.end());
  put(series);
  struct Case {
    const char* name;
    std::int64_t before;
    std::size_t limit;
    std::vector<double> expected;  // empty: none
  };
  // A page holds candles strictly before the time and ends at a gap: from 1200 it goes back to
  // 900, since 600 is 300 seconds further. The newest candle before the time may lie at most two
  // steps away. For 1620 that is 1500, exactly 2 x 60 = 120 seconds off, which still counts; 2000
  // is too far.
  const Case cases[] = {
      {"no candle before", 60, 300, {}},
      {"only one candle before", 120, 300, {}},
      {"second candle", 121, 300, {60, 120}},
      {"limit", 1500, 3, {1320, 1380, 1440}},
      {"zero limit gives one", 1500, 0, {1440}},
      {"stops at the gap", 1200, 300, {900, 960, 1020, 1080, 1140}},
      {"next page lies beyond the gap", 900, 300, {}},
      {"far above the newest", 2000, 300, {}},
      {"within twice the step", 1620, 300, {900, 960, 1020, 1080, 1140, 1200, 1260, 1320, 1380, 1440, 1500}},
  };
  for (const auto& c : cases) {
    auto page = page_before(app, "1m", "okx", "BTC-USD", c.before, c.limit);
    if (c.expected.empty()) {
      EXPECT_FALSE(page) << c.name;
    } else {
      ASSERT_TRUE(page) << c.name;
      EXPECT_EQ(times(*page), c.expected) << c.name;
    }
  }
  EXPECT_FALSE(page_before(app, "1m", "okx", "EMPTY", 1000, 10));
}

TEST_F(CandleStore, PageBeforeNeedsAPositiveStep) {
  std::filesystem::create_directories(temp / "candles");
  // Two rows within one second collapse into one on load.
  platform::fs::write_file_atomic(file("ONE"), "[[60.1,1,1,1,1],[60.9,1,1,1,1]]");
  // One candle is left, so there is no distance between two to take a step from, and no page is
  // given.
  EXPECT_FALSE(page_before(app, "1m", "okx", "ONE", 100, 10));
}

TEST(CandleStoreNoFolder, WorksInMemoryOnly) {
  test::TempDir temp;
  platform::AppHandle app{std::make_shared<platform::RecordingEventSink>(),
                          platform::SettingsStore::open_unshared(temp / "settings.json"), {}};
  // An empty data path means there is no candle folder; record and latest must then work from
  // memory alone.
  EXPECT_FALSE(dir(app));
  record(app, "1m", "nofolder", "X", {c(60), c(120)});
  EXPECT_EQ(latest(app, "1m", "nofolder", "X", 10).size(), 2u);
}

}  // namespace
}  // namespace zavro::candle_store
