/*
 * Checks the indicator arithmetic and its wording, with no venue or rule store. series turns
 * closes into a subject and a reference line whose warm-up points are undefined, and crossed
 * compares the last two points of both. The same spec goes to describe, for the text a user reads,
 * and to validate, which answers with the first objection or with nothing.
 */
#include <cmath>

#include "watcher/indicator.hpp"

#include <gtest/gtest.h>

// Records are built with only the members a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zavro::watcher::indicator {
namespace {

using types::IndicatorSpec;

IndicatorSpec ind(std::string kind, std::optional<std::uint32_t> period = std::nullopt,
                   std::optional<std::uint32_t> slow = std::nullopt) {
  IndicatorSpec s;
  s.kind = std::move(kind);
  s.interval = "1h";
  s.period = period;
  s.slow_period = slow;
  return s;
}

Series must(const std::variant<Series, std::string>& result) {
  // std::get below throws when the result is an error text, which ends the test; this line puts
  // the text in the report first.
  if (auto* e = std::get_if<std::string>(&result)) ADD_FAILURE() << *e;
  return std::get<Series>(result);
}

std::vector<double> rising(std::size_t n) {
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(100 + static_cast<double>(i));
  return out;
}

std::size_t first_defined(const OptionalSeries& s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i]) return i;
  return s.size();
}

TEST(IndicatorSeries, WarmUpLengthsFollowThePeriods) {
  struct Case {
    IndicatorSpec ind;
    std::size_t subject_from, reference_from;
  };
  // RSI(14) needs 14 changes, so it starts at index 14. Periods 0 and 501 fall back to 20, first
  // full at index 19; a slow period of 0 falls back to 50, index 49. MACD's line needs 26 closes,
  // index 25, and its 9-point signal is full 8 points later, at 33. A fixed level or the price
  // itself is defined from index 0.
  const Case cases[] = {
      {ind("rsi"), 14, 0},
      {ind("sma"), 0, 19},
      {ind("sma", 0), 0, 19},
      {ind("sma", 501), 0, 19},
      {ind("ema", 20, 0), 19, 49},
      {ind("macd"), 25, 33},
      {ind("bollinger"), 0, 19},
  };
  for (const auto& c : cases) {
    auto s = must(series(c.ind, "cross_above", rising(60), 30));
    EXPECT_EQ(first_defined(s.subject), c.subject_from) << c.ind.kind;
    EXPECT_EQ(first_defined(s.reference), c.reference_from) << c.ind.kind;
    EXPECT_EQ(s.subject.size(), 60u);
  }
  // 500 is still taken as given, while 501 above is not.
  auto big = ind("sma", 500);
  EXPECT_EQ(first_defined(must(series(big, "cross_above", rising(600), 0)).reference), 499u);
}

TEST(IndicatorSeries, OnlyRisingClosesGiveAnRsiOfExactly100) {
  auto s = must(series(ind("rsi"), "cross_below", rising(30), 30));
  // With no losses the usual gain/loss ratio divides by zero, so this case must come out as 100
  // and not as NaN.
  for (std::size_t i = 14; i < 30; ++i) EXPECT_EQ(s.subject[i], 100.0);
}

TEST(IndicatorSeries, CrossingNeedsEnoughCloses) {
  // These lines ask whether crossed has an answer at all, not whether the answer is yes. It needs
  // two defined points: RSI starts at index 14, so 15 closes give one point and 16 give two.
  EXPECT_FALSE(crossed(must(series(ind("rsi"), "cross_below", rising(15), 30)), "cross_below"));
  EXPECT_TRUE(crossed(must(series(ind("rsi"), "cross_below", rising(16), 30)), "cross_below"));
  EXPECT_FALSE(crossed(must(series(ind("macd"), "cross_above", rising(34), 0)), "cross_above"));
  EXPECT_TRUE(crossed(must(series(ind("macd"), "cross_above", rising(35), 0)), "cross_above"));
  EXPECT_FALSE(crossed(must(series(ind("sma"), "cross_above", rising(20), 0)), "cross_above"));
  EXPECT_TRUE(crossed(must(series(ind("sma"), "cross_above", rising(21), 0)), "cross_above"));
}

TEST(IndicatorSeries, CrossingTestsTheLastTwoPoints) {
  // The arguments are the previous subject and reference, then the last subject and reference.
  auto two = [](double sp, double rp, double sl, double rl) {
    return Series{{sp, sl}, {rp, rl}, "", ""};
  };
  struct Case {
    Series s;
    const char* condition;
    std::optional<bool> answer;
  };
  // The last point must lie strictly beyond the reference, while the previous one may touch it:
  // 29.9 to 30 is no cross above 30, but 30 to 30.1 is.
  const Case cases[] = {
      {two(29.9, 30, 30, 30), "cross_above", false},
      {two(30, 30, 30.1, 30), "cross_above", true},
      {two(31, 30, 29, 30), "cross_below", true},
      {two(30, 30, 30, 30), "cross_below", false},
      {two(31, 30, 29, 30), "touch", false},
      {two(NAN, 30, 31, 30), "cross_above", false},
      {Series{{1.0}, {2.0}, "", ""}, "cross_above", std::nullopt},
      {Series{{std::nullopt, 1.0}, {2.0, 2.0}, "", ""}, "cross_above", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(crossed(c.s, c.condition), c.answer) << c.condition;
}

TEST(IndicatorSeries, DescriptionsAndErrors) {
  auto rsi = ind("rsi", 14);
  auto boll = ind("bollinger");
  boll.interval = "15m";
  auto macd = ind("macd");
  macd.interval = "4h";
  auto ema = ind("ema", 20, 50);
  ema.interval = "1d";
  // A slow period of 0 still asks for two averages, with 50 as the slow one.
  auto sma0 = ind("sma", 20, 0);
  auto band = ind("bollinger");
  band.band = "Upper";
  EXPECT_EQ(describe(rsi, "cross_below", 30), "RSI(14) crosses below 30 on the 1h candles");
  EXPECT_EQ(describe(rsi, "cross_above", 30.5), "RSI(14) crosses above 30.5 on the 1h candles");
  EXPECT_EQ(describe(boll, "cross_above", 0), "price crosses above the upper Bollinger band (20, 2) on the 15m candles");
  EXPECT_EQ(describe(boll, "cross_below", 0), "price crosses below the lower Bollinger band (20, 2) on the 15m candles");
  EXPECT_EQ(describe(macd, "cross_above", 0), "MACD(12,26,9) crosses above its signal line on the 4h candles");
  EXPECT_EQ(describe(ema, "cross_above", 0), "EMA(20) crosses above EMA(50) on the 1d candles");
  EXPECT_EQ(describe(sma0, "cross_above", 0), "SMA(20) crosses above SMA(50) on the 1h candles");
  EXPECT_EQ(describe(band, "cross_above", 0), "unknown band 'Upper' (use upper, middle or lower)");
  EXPECT_EQ(describe(ind("RSI"), "cross_above", 0), "unknown indicator 'RSI' (use rsi, macd, sma, ema or bollinger)");
}

TEST(IndicatorSeries, ValidationOrder) {
  auto bad_interval = ind("rsi");
  bad_interval.interval = "2h";
  // Interval, condition and level are all bad here, and the interval is named. With a good
  // interval the next line gets the condition, so the level comes last.
  EXPECT_EQ(validate(bad_interval, "sideways", 200), "unknown interval '2h' (use 1m, 15m, 1h, 4h, 1d)");
  EXPECT_EQ(validate(ind("rsi"), "sideways", 200), "condition must be cross_above or cross_below");
  for (double level : {0.0, 100.0, double(NAN)})
    EXPECT_EQ(validate(ind("rsi"), "cross_above", level), "RSI rules need a level between 0 and 100 (e.g. 30 or 70)");
  EXPECT_EQ(validate(ind("rsi"), "cross_above", 70), std::nullopt);
  EXPECT_EQ(validate(ind("stoch"), "cross_above", 70), "unknown indicator 'stoch' (use rsi, macd, sma, ema or bollinger)");
  EXPECT_EQ(validate(ind("sma", 0, 9999), "cross_above", -1), std::nullopt) << "periods are never refused";
}

}  // namespace
}  // namespace zavro::watcher::indicator
