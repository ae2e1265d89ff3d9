// The plan engine's numbers, the size and fee tables, and the account
// snapshot against a scripted venue on the fake clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_adapter.hpp"
#include "fakes/fake_adapter_drive.hpp"
#include "helix/registry.hpp"
#include "portfolio/engine.hpp"
#include "portfolio/executor.hpp"
#include "portfolio/snapshot.hpp"

namespace zavro::portfolio {
namespace {

using snapshot::AccountSnapshot;
using types::AllocationTemplate;
using types::TemplateAsset;

// Weights are percentages, and the tests pass lists that add up to 100. Symbols go in exactly as
// written, so a test can pass lower case to see it normalised later. The third asset field stays
// empty.
AllocationTemplate tmpl(std::vector<std::pair<std::string, double>> weights) {
  AllocationTemplate t;
  t.id = "tpl_1";
  for (auto& [s, w] : weights) t.assets.push_back({s, w, ""});
  return t;
}

// Builds a snapshot by hand, so the plan tests need neither a venue nor a clock. A symbol left out
// of `prices` has no market price, which is how the unpriced cases are made.
AccountSnapshot snap(std::string platform, std::vector<snapshot::Holding> holdings,
                     std::map<std::string, double> prices) {
  return AccountSnapshot{std::move(platform), "2026-01-01T00:00:00+00:00", std::move(holdings), std::move(prices)};
}

TEST(PlanEngine, HalfBitcoinHalfEther) {
  // One BTC at 30,000 is the whole account, so a 50/50 split aims for 15,000 in each asset: sell
  // half the BTC, buy the same value of ETH.
  auto plan = engine::compute_account_plan_with_min(tmpl({{"BTC", 50}, {"ETH", 50}}),
                                                    snap("kraken", {{"BTC", 1}}, {{"BTC", 30000}, {"ETH", 2000}}),
                                                    0.0026, 10);
  EXPECT_DOUBLE_EQ(plan.portfolio_value_usd, 30000);
  ASSERT_EQ(plan.rows.size(), 2u);
  EXPECT_EQ(plan.rows[0].symbol, "BTC");
  EXPECT_DOUBLE_EQ(plan.rows[0].current_weight, 100);
  EXPECT_DOUBLE_EQ(plan.rows[0].delta_usd, -15000);
  // Drift is current weight minus target weight, 100 - 50 = 50 here and 0 - 50 = -50 for ETH. Its
  // sign is opposite to delta_usd, which is the money still to be moved into the asset.
  EXPECT_DOUBLE_EQ(plan.rows[0].drift, 50);
  EXPECT_DOUBLE_EQ(plan.rows[1].delta_usd, 15000);
  EXPECT_DOUBLE_EQ(plan.rows[1].drift, -50);
  ASSERT_EQ(plan.orders.size(), 2u);
  EXPECT_EQ(plan.orders[0].action, "SELL");
  EXPECT_DOUBLE_EQ(plan.orders[0].qty, 0.5);
  EXPECT_DOUBLE_EQ(plan.orders[0].notional_usd, 15000);
  // The fee is notional times the rate passed in: 15,000 x 0.0026 = 39. The buy has the same
  // notional, which gives the 78 in total below.
  EXPECT_DOUBLE_EQ(plan.orders[0].est_fee_usd, 39);
  EXPECT_NEAR(plan.orders[0].drift_after, 0, 1e-9);
  EXPECT_EQ(plan.orders[1].action, "BUY");
  // 15,000 of ETH at 2,000 is 7.5.
  EXPECT_DOUBLE_EQ(plan.orders[1].qty, 7.5);
  EXPECT_DOUBLE_EQ(plan.max_abs_drift, 50);
  EXPECT_DOUBLE_EQ(plan.est_total_fees_usd, 78);
  EXPECT_FALSE(plan.error);
}

// One traded asset against USD cash: what the plan does with its delta.
struct OneAsset {
  const char* name;
  std::string platform;
  std::string symbol;
  double held;
  double price;  // 0: unpriced
  double usd;    // cash held
  double weight;
  // Expected: the order (action, qty) or the skipped reason, or nothing.
  std::string action;
  double qty;
  // An empty reason is an expectation too: the plan must then report no declined trade, which is
  // how a silent case differs from a declined one.
  std::string skipped;
};

TEST(PlanEngine, OrdersAndDeclinedTrades) {
  // With a minimum of 10, a delta of 10 is traded, 7 and 5 are declined with a reason, and 4.99 is
  // dropped without a word. Quantities are floored to the asset's step: 12 USD at 0.1 buys 120
  // DOGE, while at 2 it would buy 6, which is under the lot. PEPE has no step, so its quantity
  // goes through unrounded.
  const OneAsset cases[] = {
      {"btc sell floored to the step", "kraken", "BTC", 0.123456789, 1000, 0, 0, "SELL", 0.12345678, ""},
      {"doge buy whole", "kraken", "DOGE", 0, 0.1, 12, 100, "BUY", 120, ""},
      {"doge below lot", "kraken", "DOGE", 0, 2, 12, 100, "", 0, "below kraken minimum lot size"},
      {"no step sell capped at held", "kraken", "PEPE", 3, 10, 0, 0, "SELL", 3, ""},
      {"delta 7 declined", "kraken", "PEPE", 0, 1, 7, 100, "", 0, "below $10.00 min trade"},
      {"delta exactly 5 declined", "kraken", "PEPE", 0, 1, 5, 100, "", 0, "below $10.00 min trade"},
      {"delta 4.99 silent", "kraken", "PEPE", 0, 1, 4.99, 100, "", 0, ""},
      {"delta exactly 10 placed", "kraken", "PEPE", 0, 1, 10, 100, "BUY", 10, ""},
      {"unpriced target", "kraken", "SOL", 0, 0, 50, 100, "", 0, "no live price available"},
      {"usdt on kraken sold", "kraken", "USDT", 20.005, 0, 0, 0, "SELL", 20, ""},
      {"usdt on okx is cash", "okx", "USDT", 20, 0, 0, 0, "", 0, ""},
  };
  for (const auto& c : cases) {
    std::vector<snapshot::Holding> holdings;
    // A zero in the table means absent: no holding, cash row or price entry is made for it. An
    // unpriced asset is therefore missing from the map instead of being listed at 0.
    if (c.held > 0) holdings.push_back({c.symbol, c.held});
    if (c.usd > 0) holdings.push_back({"USD", c.usd});
    std::map<std::string, double> prices;
    if (c.price > 0) prices[c.symbol] = c.price;
    std::vector<std::pair<std::string, double>> weights;
    if (c.weight > 0) weights.push_back({c.symbol, c.weight});
    // The remainder goes to USD to keep the weights at 100. In the okx case this is the venue's
    // USDT cash, so holding 20 USDT is already on target and nothing is planned.
    if (c.weight < 100) weights.push_back({"USD", 100 - c.weight});
    auto plan = engine::compute_account_plan_with_min(tmpl(weights), snap(c.platform, holdings, prices), 0.003, 10);
    if (c.action.empty()) {
      EXPECT_TRUE(plan.orders.empty()) << c.name;
    } else {
      // ASSERT guards the index below it. On failure it leaves the whole test, so the later cases
      // do not run.
      ASSERT_EQ(plan.orders.size(), 1u) << c.name;
      EXPECT_EQ(plan.orders[0].action, c.action) << c.name;
      EXPECT_NEAR(plan.orders[0].qty, c.qty, 1e-12) << c.name;
      // The notional must follow the floored quantity and not the raw delta: 0.12345678 BTC at
      // 1,000 is 123.45678, although 123.456789 was held.
      EXPECT_NEAR(plan.orders[0].notional_usd, plan.orders[0].qty * plan.orders[0].price, 1e-9) << c.name;
    }
    if (c.skipped.empty()) {
      EXPECT_TRUE(plan.skipped.empty()) << c.name;
    } else {
      ASSERT_EQ(plan.skipped.size(), 1u) << c.name;
      EXPECT_EQ(plan.skipped[0].reason, c.skipped) << c.name;
    }
  }
}

TEST(PlanEngine, UnpricedTargetCarriesItsWholeValue) {
  // Half of the 100 USD is meant for SOL, which has no price. No quantity can be worked out, yet
  // the skipped entry still has to show the 50 USD that could not be placed.
  auto plan = engine::compute_account_plan_with_min(tmpl({{"SOL", 50}, {"USD", 50}}), snap("kraken", {{"USD", 100}}, {}),
                                                    0.003, 10);
  ASSERT_EQ(plan.skipped.size(), 1u);
  EXPECT_DOUBLE_EQ(plan.skipped[0].notional_usd, 50);
  // The asset keeps its row although it cannot be traded, with 0 standing for the unknown price.
  EXPECT_EQ(plan.rows[0].symbol, "SOL");
  EXPECT_DOUBLE_EQ(plan.rows[0].price, 0);
}

TEST(PlanEngine, SellsBeforeBuysLargestFirstAndUnlisted) {
  // Held: A, B (equal value, unlisted, sold whole), C bought, D bought more.
  auto plan = engine::compute_account_plan_with_min(
      tmpl({{"c", 30}, {"D", 70}}), snap("okx", {{"B", 10}, {"A", 10}, {"USDT", 5}}, {{"A", 10}, {"B", 10}, {"C", 1}, {"D", 1}}),
      0.003, 10);
  ASSERT_EQ(plan.orders.size(), 4u);
  EXPECT_EQ(plan.orders[0].symbol, "A");
  EXPECT_EQ(plan.orders[1].symbol, "B");
  EXPECT_TRUE(plan.orders[0].unlisted);
  EXPECT_EQ(plan.orders[2].symbol, "D");
  EXPECT_EQ(plan.orders[3].symbol, "C");
  EXPECT_TRUE(plan.has_unlisted);
  EXPECT_EQ(plan.rows[2].symbol, "C");  // template "c" upper-cased into the universe
  // The template names no cash at all, yet the cash row is not marked as unlisted, unlike A and B.
  EXPECT_FALSE(plan.rows[4].unlisted);  // the cash bucket
}

TEST(PlanEngine, NothingValuedGivesRowsOnly) {
  // ETH is held but has no price, so the account is worth 0 and there is nothing to take
  // percentages of. Both the held and the wanted asset still get a row, and BTC is not reported as
  // skipped.
  auto plan = engine::compute_account_plan_with_min(tmpl({{"BTC", 100}}), snap("kraken", {{"ETH", 2}}, {}), 0.003, 10);
  EXPECT_EQ(plan.rows.size(), 2u);
  EXPECT_TRUE(plan.orders.empty());
  EXPECT_TRUE(plan.skipped.empty());
  EXPECT_DOUBLE_EQ(plan.portfolio_value_usd, 0);
}

// On a venue whose cash is USDT the template's USD is that cash: a balanced
// account plans nothing, shows one cash row on target and settles at no drift.
TEST(PlanEngine, TemplateDollarsAreTheVenuesUsdtCash) {
  struct Case {
    std::string platform;
    std::vector<snapshot::Holding> holdings;
  };
  // 0.5 BTC at 60,000 is 30,000, matched by 30,000 in cash. The okx account splits its cash into
  // 20,000 USDT and 10,000 USD, which must be added up in one USDT row to reach the target.
  const Case cases[] = {
      {"binance", {{"BTC", 0.5}, {"USDT", 30000}}},
      {"okx", {{"BTC", 0.5}, {"USDT", 20000}, {"USD", 10000}}},
      {"cryptocom", {{"BTC", 0.5}, {"USDT", 30000}}},
      {"bitget", {{"BTC", 0.5}, {"USDT", 30000}}},
  };
  for (const auto& c : cases) {
    auto plan = engine::compute_account_plan_with_min(tmpl({{"BTC", 50}, {"USD", 50}}),
                                                      snap(c.platform, c.holdings, {{"BTC", 60000}}), 0.001, 10);
    EXPECT_TRUE(plan.orders.empty()) << c.platform;
    EXPECT_NEAR(plan.max_abs_drift, 0, 1e-9) << c.platform;
    ASSERT_EQ(plan.rows.size(), 2u) << c.platform;
    EXPECT_EQ(plan.rows[1].symbol, "USDT") << c.platform;
    EXPECT_DOUBLE_EQ(plan.rows[1].target_weight, 50) << c.platform;
    EXPECT_DOUBLE_EQ(plan.rows[1].current_qty, 30000) << c.platform;
    // An account result without orders settles to the holdings in the plan, so a balanced plan
    // must also end without drift and with the same two rows.
    auto [finals, drift, fees] = executor::settle_account(plan, types::AccountResult{});
    EXPECT_NEAR(drift, 0, 1e-9) << c.platform;
    ASSERT_EQ(finals.size(), 2u) << c.platform;
  }
  // Where USD is the cash, USDT is an asset like any other.
  auto kraken = engine::compute_account_plan_with_min(tmpl({{"BTC", 50}, {"USD", 50}}),
                                                      snap("kraken", {{"BTC", 0.5}, {"USDT", 30000}}, {{"BTC", 60000}}),
                                                      0.0026, 10);
  ASSERT_EQ(kraken.orders.size(), 1u);
  EXPECT_EQ(kraken.orders[0].action, "SELL");
  EXPECT_EQ(kraken.orders[0].symbol, "USDT");
}

TEST(PlanTables, FeesAndLimits) {
  EXPECT_DOUBLE_EQ(engine::default_fee_rate("kraken"), 0.0026);
  EXPECT_DOUBLE_EQ(engine::default_fee_rate("okx"), 0.003);
  EXPECT_DOUBLE_EQ(engine::default_fee_rate("sfox_staging"), 0.005);
  // Lookup ignores case. A step of 0, as for PEPE, means that quantities are not rounded.
  EXPECT_DOUBLE_EQ(limits::asset_limit("btc").min_qty, 0.0001);
  EXPECT_DOUBLE_EQ(limits::asset_limit("btc").step, 0.00000001);
  EXPECT_DOUBLE_EQ(limits::asset_limit("PEPE").step, 0);
  EXPECT_DOUBLE_EQ(limits::asset_limit("usdc").min_qty, 1);
}

TEST(SnapshotPrices, OrderAndValuationPrices) {
  // Orders use the market price, valuation puts dollar stablecoins at 1. DAI therefore trades at
  // 0.999 but counts as 1, and USDC counts as 1 without any entry. A listed price of 0 and a
  // missing one both value the asset at 0.
  auto s = snap("kraken", {}, {{"BTC", 0}, {"DAI", 0.999}, {"EUR", 1.08}});
  EXPECT_DOUBLE_EQ(s.ord_price("btc"), 0);
  EXPECT_DOUBLE_EQ(s.val_price("BTC"), 0);
  EXPECT_DOUBLE_EQ(s.ord_price("DAI"), 0.999);
  EXPECT_DOUBLE_EQ(s.val_price("DAI"), 1);
  EXPECT_DOUBLE_EQ(s.val_price("USDC"), 1);
  EXPECT_DOUBLE_EQ(s.val_price("EUR"), 1.08);
  EXPECT_DOUBLE_EQ(s.val_price("JPY"), 0);

  // The price is the middle of bid and ask, (99 + 101) / 2 = 100, when both are there. With one
  // side at 0 the other is taken, and without either the last trade is used. If that is missing
  // too there is no price, which is kept apart from a price of 0.
  broker::PriceData q;
  q.bid = 99;
  q.ask = 101;
  EXPECT_EQ(snapshot::pick_price(q), 100);
  q.bid = 0;
  EXPECT_EQ(snapshot::pick_price(q), 101);
  q.ask = 0;
  EXPECT_EQ(snapshot::pick_price(q), std::nullopt);
  q.last = 5;
  EXPECT_EQ(snapshot::pick_price(q), 5);
}

TEST(SnapshotHoldings, PositiveOnlyAndOneRowPerAsset) {
  // Symbols are upper-cased before they are merged, so btc and BTC become one row of 0.75 in the
  // place of the first. Zero, negative and NaN amounts are dropped, while a tiny positive one
  // stays: small holdings are not filtered out at this stage.
  auto holdings = snapshot::holdings_from({fakes::balance("btc", 0.5), fakes::balance("ETH", 0),
                                           fakes::balance("XRP", -1), fakes::balance("SOL", std::nan("")),
                                           fakes::balance("BTC", 0.25), fakes::balance("ADA", 0.00000001)});
  ASSERT_EQ(holdings.size(), 2u);
  EXPECT_EQ(holdings[0].symbol, "BTC");
  EXPECT_DOUBLE_EQ(holdings[0].qty, 0.75);
  EXPECT_EQ(holdings[1].symbol, "ADA");
}

// Puts a scripted venue into the process-wide registry under Kraken, so that the snapshot code
// finds it by its usual lookup. `clock` is declared before `venue` because the venue is built with
// it.
class SnapshotFromVenue : public ::testing::Test {
 protected:
  platform::runtime::FakeClock clock;
  std::shared_ptr<fakes::FakeVenue> venue = fakes::FakeVenue::make(clock);
  SnapshotFromVenue() {
    helix::registry::VenueTable table;
    // The lambda holds its own shared_ptr to the venue, so the table does not depend on the
    // fixture member staying alive.
    table.add(helix::platform::PlatformId::Kraken, {[v = venue] { return v->adapter(); }, nullptr});
    helix::registry::use_venues(std::move(table));
  }
  // The registry outlives the fixture, so an empty table replaces this one and no later test finds
  // the venue by accident.
  ~SnapshotFromVenue() override { helix::registry::use_venues(helix::registry::VenueTable{}); }
  // Runs the snapshot coroutine to its end on the fake clock. `elapsed`, if given, receives the
  // fake time that it took.
  AccountSnapshot take(AllocationTemplate t, std::chrono::milliseconds* elapsed = nullptr) {
    return fakes::drive(clock, snapshot::build_account_snapshot(helix::platform::PlatformId::Kraken, t, clock),
                        elapsed);
  }
};

TEST_F(SnapshotFromVenue, AsksOnlyForAssetsNotAtPar) {
  // Held and wanted assets are both priced: btc and EUR come from the balances, eth from the
  // template. USDC and DAI count as 1 and must cause no price request, which leaves exactly three
  // pairs.
  venue->balances.returns({fakes::balance("btc", 1), fakes::balance("USDC", 5), fakes::balance("EUR", 10)});
  venue->price_of("btcusd").returns(fakes::price_data("btcusd", 30000));
  venue->price_of("ethusd").returns(fakes::price_data("ethusd", 2000));
  venue->price_of("eurusd").returns(fakes::price_data("eurusd", 1.1));
  auto s = take(tmpl({{"eth", 50}, {"DAI", 50}}));
  EXPECT_EQ(s.platform, "kraken");
  EXPECT_THAT(venue->args(fakes::Op::GetPrice), ::testing::UnorderedElementsAre("btcusd", "ethusd", "eurusd"));
  EXPECT_DOUBLE_EQ(s.prices.at("ETH"), 2000);
  EXPECT_DOUBLE_EQ(s.prices.at("EUR"), 1.1);
  EXPECT_LE(venue->peak_in_flight(), 3);
}

TEST_F(SnapshotFromVenue, TimeoutsRetryOnceAndOtherFailuresNot) {
  venue->balances.returns({fakes::balance("BTC", 1), fakes::balance("SOL", 1)});
  // The answer would come after 30 seconds, later than the snapshot is willing to wait, so both
  // attempts at btcusd time out. The error scripted for solusd comes from the venue itself and is
  // not tried again.
  venue->price_of("btcusd").returns(fakes::price_data("btcusd", 1)).after(std::chrono::seconds(30));
  venue->price_of("solusd").fails("Kraken error: EQuery:Unknown asset pair");
  std::chrono::milliseconds elapsed{};
  auto s = take(tmpl({{"BTC", 100}}), &elapsed);
  // A price that cannot be fetched is left out of the map, and the snapshot still succeeds.
  EXPECT_TRUE(s.prices.empty());
  const auto asked = venue->args(fakes::Op::GetPrice);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "btcusd"), 2);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "solusd"), 1);
  // The window covers both timed-out attempts and whatever pause lies between them. It also shows
  // that the total stays well under the 30 seconds that a single answer would have taken.
  EXPECT_GE(elapsed, std::chrono::milliseconds(16250));
  EXPECT_LT(elapsed, std::chrono::milliseconds(17000));
}

TEST_F(SnapshotFromVenue, BalanceFailureFailsTheSnapshot) {
  venue->balances.fails("Kraken HTTP 500: down");
  // Unlike a missing price, missing balances leave nothing to plan from, so the error is passed on
  // to the caller.
  EXPECT_THROW(take(tmpl({{"BTC", 100}})), broker::Error);
}

}  // namespace
}  // namespace zavro::portfolio
