// The indicator series against reference values computed by an independent
// implementation (the npm package technicalindicators 3.1.0; see
// fixtures/make_indicator_reference.js), over one fixed close series.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "watcher/indicator.hpp"

// Records are built with only the members a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zavro::watcher::indicator {
namespace {

using types::IndicatorSpec;

const nlohmann::json& reference() {
  static const nlohmann::json data = [] {
    std::ifstream in(std::string(HELIX_SOURCE_DIR) + "/tests/watcher/fixtures/indicator_reference.json");
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
  }();
  return data;
}

std::vector<double> closes() { return reference()["closes"].get<std::vector<double>>(); }

// The defined tail of `ours` must be exactly as long as the reference and
// match it value by value.
void expect_matches(const OptionalSeries& ours, const std::string& key, double tolerance) {
  const auto expected = reference()[key].get<std::vector<double>>();
  std::size_t first = 0;
  while (first < ours.size() && !ours[first]) ++first;
  ASSERT_EQ(ours.size() - first, expected.size()) << key;
  for (std::size_t j = 0; j < expected.size(); ++j) {
    ASSERT_TRUE(ours[first + j]) << key << " at " << first + j;
    EXPECT_NEAR(*ours[first + j], expected[j], tolerance) << key << " at " << first + j;
  }
}

Series of(IndicatorSpec ind) { return std::get<Series>(series(ind, "cross_above", closes(), 50)); }

TEST(IndicatorReference, MatchesTheIndependentImplementation) {
  // The reference library prints RSI with two decimals.
  expect_matches(of({"rsi", "1h", 14}).subject, "rsi_14", 0.0051);
  expect_matches(of({"sma", "1h", 20}).reference, "sma_20", 1e-9);
  expect_matches(of({"ema", "1h", 20}).reference, "ema_20", 1e-9);
  const auto two = of({"ema", "1h", 20, 50});
  expect_matches(two.subject, "ema_20", 1e-9);
  expect_matches(two.reference, "ema_50", 1e-9);
  const auto macd = of({"macd", "1h"});
  expect_matches(macd.subject, "macd_line", 1e-9);
  expect_matches(macd.reference, "macd_signal", 1e-9);
  for (const char* band : {"upper", "middle", "lower"}) {
    IndicatorSpec ind{"bollinger", "1h", 20};
    ind.band = band;
    expect_matches(of(ind).reference, std::string("bollinger_") + band, 1e-9);
  }
}

}  // namespace
}  // namespace zavro::watcher::indicator
