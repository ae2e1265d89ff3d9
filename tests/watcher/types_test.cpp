#include "watcher/types.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "rule_samples.hpp"

namespace zavro::watcher::types {
namespace {

TEST(SymbolIsPerp, UpperCasesWithFullCaseMappingFirst) {
  const struct {
    const char* symbol;
    bool perp;
  } cases[] = {
      {"BTC-USDT-SWAP", true}, {"BTC-PERP", true},  {"eth-swap", true}, {"sol-perp", true},
      {"xPeRpx", true},        {"BTCUSD", false},   {"", false},        {"PER P", false},
      {"\xC5\xBFwap", true},  // U+017F LATIN SMALL LETTER LONG S upper-cases to S
      {"\xFF" "perp", true},  {"SWA", false},
  };
  for (const auto& c : cases) EXPECT_EQ(symbol_is_perp(c.symbol), c.perp) << c.symbol;
}

TEST(WriteFault, RulesThatCannotBeRightAreNamedInOneSentence) {
  for (const auto& c : samples::unfit_rules()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(write_fault(c.rule), std::optional<std::string>(c.sentence));
  }
  EXPECT_EQ(write_fault(samples::fit_order_rule()), std::nullopt);
  for (const auto& rule : samples::all()) {
    // A kind no loop runs would sit in the file and never fire: it alone of
    // the samples is refused.
    const std::optional<std::string> refused =
        rule.type == samples::odd_rule().type
            ? std::optional<std::string>("The rule type \"Grid_Trigger\" is not one of price_trigger, "
                                         "indicator_trigger, schedule_trigger, spread_trigger, event_trigger, "
                                         "pnl_trigger.")
            : std::nullopt;
    EXPECT_EQ(write_fault(rule), refused) << rule.id;
  }
  // What only looks alike: a trend line sets the threshold, a percentage is
  // no price (and needs no baseline to be stored), an alert places no
  // order, a side in capitals is still a side, an empty venue is none.
  Rule line = samples::price_swap_rule();
  line.trigger->value = 0;
  Rule change = samples::fit_order_rule();
  change.trigger->condition = "change_pct_down";
  change.trigger->value = 0.5;
  change.action->side = "SELL";
  change.platform = "";
  Rule alert = samples::fit_order_rule();
  alert.action->type = "notify";
  alert.action->quantity.reset();
  alert.action->currency_pair.reset();
  for (const auto& rule : {line, change, alert}) EXPECT_EQ(write_fault(rule), std::nullopt) << rule.name;
}

TEST(DefaultPnlScope, IsAllPerps) { EXPECT_EQ(default_pnl_scope(), "all_perps"); }

TEST(LineProjection, ExtendsTheLineThroughBothPoints) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    TrendLine line;
    std::int64_t at;
    double threshold;
  } cases[] = {
      {{{1000, 100}, {2000, 200}}, 1500, 150},
      {{{1000, 100}, {2000, 200}}, 3000, 300},
      {{{1000, 100}, {2000, 200}}, 1000, 100},
      {{{1000, 100}, {2000, 200}}, 0, 0},
      {{{2000, 200}, {1000, 100}}, 1500, 150},
      {{{1000, 100}, {1000, 500}}, 123456, 100},
      {{{1000, 100}, {1000, 500}}, kMax, 100},
      // Times further apart than a 64-bit integer holds.
      {{{kMin, 0}, {kMax, 1}}, 0, 0.5},
      {{{kMin, 0}, {kMin + 1, 1}}, kMax, 18446744073709551615.0},
      {{{kMax, 0}, {kMax - 1, 1}}, kMin, 18446744073709551615.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(line_projection(c.line, c.at), c.threshold)
        << c.line.from.time << " " << c.line.to.time << " at " << c.at;
  }
}

}  // namespace
}  // namespace zavro::watcher::types
