/*
 * Checks how a list of positions becomes one return figure: summed profit over summed margin, in
 * percent. The result is a variant holding either the totals or a reason for giving none, and the
 * loop turns whichever it holds into JSON. Each case compares that JSON as exact text, so key
 * order and number format count too.
 */
#include <gtest/gtest.h>

#include "broker/perp_roi.hpp"

namespace zavro::broker::perp_roi {
namespace {

Position pos(std::optional<std::string> platform, std::string pair, std::optional<double> pnl,
             std::optional<double> margin) {
  Position p;
  p.pair = std::move(pair);
  p.side = "long";
  p.size = 1;
  p.pnl_usd = pnl;
  p.margin_usd = margin;
  p.platform = std::move(platform);
  return p;
}

TEST(AggregatePerpRoi, Cases) {
  struct Case {
    const char* name;
    std::vector<Position> positions;
    const char* expected;
  };
  // In the two-position case 50 - 20 = 30 over 100 + 200 = 300 gives 10 percent, not 20, the mean
  // of the separate returns of 50 and -10 percent.
  const Case cases[] = {
      {"no positions", {}, R"({"reason":"no_positions"})"},
      {"two positions",
       {pos("okx", "A", 50, 100), pos("kraken", "B", -20, 200)},
       R"({"total_pnl_usd":30.0,"total_margin_usd":300.0,"roi_pct":10.0,"position_count":2})"},
      {"single loss", {pos("okx", "A", -12.5, 50)},
       R"({"total_pnl_usd":-12.5,"total_margin_usd":50.0,"roi_pct":-25.0,"position_count":1})"},
      {"incomplete beats a summable one",
       {pos("okx", "A", 5, 10), pos("okx", "BTC-USDT-SWAP", 1, std::nullopt), pos(std::nullopt, "ETH", std::nullopt, 3)},
       R"({"reason":"incomplete_data","positions":["okx:BTC-USDT-SWAP","?:ETH"]})"},
      {"margins sum to zero", {pos("okx", "A", 5, 10), pos("okx", "B", 5, -10)}, R"({"reason":"zero_margin"})"},
      {"negative margin", {pos("okx", "A", 5, -1)}, R"({"reason":"zero_margin"})"},
  };
  for (const auto& c : cases) {
    auto result = aggregate_perp_roi(c.positions);
    OrderedJson j;
    std::visit([&](const auto& value) { j = value; }, result);
    EXPECT_EQ(j.dump(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zavro::broker::perp_roi
