// The rule tools through the real dispatcher: the arming gate for every
// saving tool and action, the identifiers, the rules they build, their
// answers and refusals, arming and listing.

#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/rule_tools_ops.hpp"
#include "rule_fixture.hpp"
#include "sync/writer_flag.hpp"
#include "watcher/rule_samples.hpp"

namespace zavro::ai::tools {
namespace {

using nlohmann::json;
using test::RuleToolTest;
using watcher::types::Rule;

class RuleTools : public RuleToolTest {
 protected:
  // Identifiers handed out earlier in the same process are forgotten, so a test with a frozen
  // clock gets exactly the identifiers it spells out, such as rule_18bcfe56800.
  RuleTools() { forget_issued_rule_ids(); }
};

// Unix millisecond 1 700 000 000 000 is 0x18bcfe56800.
constexpr std::int64_t kFrozen = 1'700'000'000'000;

// Runs every saving tool through the dispatcher and compares the reply with the rule read back
// from the file. It then arms one staged rule, which must raise the armed count by exactly one.
TEST_F(RuleTools, OnlyAlertsStartActiveEveryOrderPlacingRuleWaitsForArming) {
  // Case p finds this template by its name and case q by its id.
  save_template("tpl_1", "Core");
  const json order = {{"side", "buy"}, {"currency_pair", "btcusd"}, {"quantity", 1}};
  // The expected outcome sits beside the input: whether the rule is stored switched on, and how
  // its identifier begins.
  struct Case {
    const char* tool;
    json input;
    bool active;
    const char* prefix;
  };
  // Some outcomes depend on defaults. Case c gives no action type and is treated as an order, so
  // it is staged, while the indicator rule e gives none and is an alert. Case m asks for orders
  // with alert_only false, yet any_venue_arb only alerts, so it starts active.
  const std::vector<Case> cases = {
      {"save_rule", {{"name", "a"}, {"trigger_asset", "btcusd"}, {"trigger_condition", "price_above"},
                     {"trigger_value", 1}, {"action_type", "notify"}}, true, "rule_"},
      {"save_rule", {{"name", "b"}, {"trigger_asset", "btcusd"}, {"trigger_condition", "price_above"},
                     {"trigger_value", 1}, {"action_type", "place_order"}, {"action_side", "buy"},
                     {"action_currency_pair", "btcusd"}, {"action_quantity", 0.01}}, false, "rule_"},
      {"save_rule", {{"name", "c"}, {"trigger_asset", "btcusd"}, {"trigger_condition", "price_below"},
                     {"trigger_value", 1}}, false, "rule_"},
      {"save_rule", {{"name", "d"}, {"trigger_asset", "ethusd"}, {"trigger_condition", "price_below"},
                     {"trigger_value", 1}, {"action_type", "wallet_swap"}}, false, "rule_"},
      {"save_indicator_rule", {{"name", "e"}, {"asset", "btcusd"}, {"indicator", "rsi"}, {"interval", "1h"},
                               {"condition", "cross_below"}, {"level", 30}}, true, "rule_"},
      {"save_indicator_rule", {{"name", "f"}, {"asset", "btcusd"}, {"indicator", "rsi"}, {"interval", "1h"},
                               {"condition", "cross_below"}, {"level", 30}, {"action_type", "place_order"}},
       false, "rule_"},
      {"save_indicator_rule", {{"name", "g"}, {"asset", "btcusd"}, {"indicator", "ema"}, {"interval", "4h"},
                               {"condition", "cross_above"}, {"action_type", "wallet_swap"}}, true, "rule_"},
      {"save_schedule", {{"name", "h"}, {"cron_expression", "0 0 9 * * Mon"}, {"description", "Mondays"},
                         {"action_type", "place_order"}, {"action_side", "buy"}}, false, "sched_"},
      {"save_schedule", {{"name", "i"}, {"cron_expression", "0 0 9 * * *"}, {"action_type", "log_balances"}},
       true, "sched_"},
      {"save_schedule", {{"name", "j"}, {"cron_expression", "0 0 9 * * *"}, {"action_type", "cancel_all_open"}},
       true, "sched_"},
      {"save_spread_rule", {{"name", "k"}, {"pair", "btcusd"}, {"condition", "ask_lt_bid"}, {"orders", {order}}},
       false, "spread_"},
      {"save_spread_rule", {{"name", "l"}, {"pair", "btcusd"}, {"condition", "spread_pct_above"},
                            {"alert_only", true}}, true, "spread_"},
      {"save_spread_rule", {{"name", "m"}, {"pair", "btcusd"}, {"condition", "any_venue_arb"},
                            {"alert_only", false}, {"orders", {order}}}, true, "spread_"},
      {"save_pnl_rule", {{"name", "n"}, {"condition", "roi_above"}, {"value", 1}}, false, "pnl_"},
      {"save_event_rule", {{"name", "o"}, {"event_name", "CPI"}, {"event_condition_value", "hot"},
                           {"action_side", "sell"}, {"action_currency_pair", "btcusd"}}, false, "event_"},
      {"save_event_rebalance_rule", {{"name", "p"}, {"event_name", "NFP"}, {"event_condition_value", "below"},
                                     {"rebalance_template", "Core"}}, false, "event_"},
      {"save_event_rebalance_rule", {{"name", "q"}, {"event_name", "NFP"}, {"event_condition_value", "below"},
                                     {"rebalance_template", "tpl_1"}, {"target", "wallet"}}, false, "event_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    // Cleared before each save, so a set flag afterwards can only come from this case and not from
    // the one before.
    sync::writer::DIRTY.store(false);
    const json reply = call(c.tool, c.input);
    // Stops the test on a refusal, because the lines below read rule_id, which an error reply does
    // not have.
    ASSERT_EQ(reply.value("success", false), true) << reply.dump();
    EXPECT_EQ(reply.at("armed"), c.active);
    // The two flags are exact opposites: a rule is either armed already or waiting for arm_rule.
    EXPECT_EQ(reply.at("pending_arm"), !c.active);
    const std::string id = reply.at("rule_id");
    EXPECT_TRUE(id.starts_with(c.prefix)) << id;
    // Read back from the rules file, so the checks below cover what was stored and not just what
    // the reply claims.
    const Rule rule = stored(id);
    EXPECT_EQ(rule.active, c.active);
    EXPECT_EQ(rule.name, c.input.at("name"));
    EXPECT_TRUE(sync::writer::DIRTY.load()) << "the cloud snapshot must learn of the rule";
    if (!c.active) {
      EXPECT_THAT(reply.at("message").get<std::string>(), ::testing::HasSubstr("call arm_rule with this rule_id"));
    }
  }
  // Equal counts show that each save added a rule of its own, even though several may fall within
  // the same millisecond.
  EXPECT_EQ(rules().size(), cases.size());

  // Arming is the only way on, and the cloud learns of it too.
  const json listed = call("list_rules", json::object());
  EXPECT_EQ(listed.at("count"), cases.size());
  // The active cases are a, e, g, i, j, l and m, which makes seven of the seventeen.
  EXPECT_EQ(listed.at("armed_count"), 7);
  sync::writer::DIRTY.store(false);
  // The list keeps the order of saving, so index 1 is case b. It has a pair, a side and a quantity
  // of 0.01, which lets it pass the check made at arming.
  const std::string staged = listed.at("rules")[1].at("id");
  // The spaces and the newline around the identifier are trimmed; the reply carries the bare
  // identifier.
  const json armed = call("arm_rule", {{"rule_id", "  " + staged + "\n"}});
  EXPECT_EQ(armed, (json{{"success", true},
                         {"rule_id", staged},
                         {"armed", true},
                         {"message", "Rule \"b\" is now ARMED. It will fire automatically when its conditions are "
                                     "met — no further approval needed. The user can pause or delete it anytime in "
                                     "the Rules tab."}}));
  EXPECT_TRUE(stored(staged).active);
  EXPECT_TRUE(sync::writer::DIRTY.load());
  EXPECT_EQ(raised().back(), "Rule armed (chat) | b | rule");
  // Seven alerts and the rule just armed.
  EXPECT_EQ(call("list_rules", json::object()).at("armed_count"), 8);
}

// Saving accepts an incomplete order as a draft, and the amount is checked only when the rule is
// to be switched on. A refusal must leave the stored rule off.
TEST_F(RuleTools, ADraftThatCannotPlaceAnOrderIsNeverArmed) {
  // Staged without a size: arming it would fire an order of nothing.
  const json staged = call("save_event_rule", {{"name", "cpi"}, {"event_name", "CPI"}, {"event_condition_value", "hot"},
                                               {"action_side", "sell"}, {"action_currency_pair", "btcusd"}});
  // Confirms that the save itself went through, so the error below comes from arming.
  ASSERT_EQ(staged.value("pending_arm", false), true) << staged.dump();
  const std::string id = staged.at("rule_id");
  const json armed = call("arm_rule", {{"rule_id", id}});
  // Comparing the whole reply also rules out a success flag or an armed field beside the error.
  EXPECT_EQ(armed, (json{{"error", "The order's amount must be a number above zero."}}));
  EXPECT_FALSE(stored(id).active);
}

// An identifier is a prefix followed by the clock's milliseconds in hexadecimal. If that one is
// taken, the number is raised by one until it is free.
TEST_F(RuleTools, IdsAreThePrefixAndTheMillisecondAndNeverRepeat) {
  // This clock stands still, so the two saves below ask for the same identifier and the second has
  // to move on.
  platform::runtime::FakeClock frozen{kFrozen};
  const json alert = {{"name", "x"}, {"trigger_asset", "btcusd"}, {"trigger_condition", "price_above"},
                      {"trigger_value", 1}, {"action_type", "notify"}};
  auto adapter = okx->adapter();
  // The tools are called directly here and not through the dispatcher, since only then can the
  // test hand in its own clock.
  const json first = platform::runtime::block_on(save_rule(alert, *adapter, "okx", frozen));
  const json second = platform::runtime::block_on(save_rule(alert, *adapter, "okx", frozen));
  EXPECT_EQ(first.at("rule_id"), "rule_18bcfe56800");
  // One above the first: 0x18bcfe56800 is taken, so 0x18bcfe56801 is used.
  EXPECT_EQ(second.at("rule_id"), "rule_18bcfe56801");
  const json schedule = {{"name", "s"}, {"cron_expression", "0 0 9 * * *"}, {"action_type", "log_balances"}};
  // The prefix is part of what must be unique. The schedule may use 18bcfe56800 again although a
  // rule_ identifier already has that number.
  EXPECT_EQ(save_schedule(schedule, std::nullopt, frozen).at("rule_id"), "sched_18bcfe56800");
  EXPECT_EQ(save_schedule(schedule, std::nullopt, frozen).at("rule_id"), "sched_18bcfe56801");
  EXPECT_EQ(rules().size(), 4u) << "no save overwrote another";
  // The creation time is the clock's reading as decimal text.
  EXPECT_EQ(stored("rule_18bcfe56800").createdAt, "1700000000000");

  // An identifier the file already holds (a rule from before a clock step
  // back) is passed over too.
  platform::runtime::FakeClock later{kFrozen + 5000};
  Rule old;
  old.id = "event_18bcfe57b88";
  old.name = "old";
  old.type = "event_trigger";
  watcher::store::upsert(old);
  const json event = {{"name", "new"}, {"event_name", "CPI"}};
  // The process never issued the old identifier, so only a look at the stored rules can reveal
  // that it is taken. The new rule moves on to 57b89.
  EXPECT_EQ(save_event_rule(event, std::nullopt, later).at("rule_id"), "event_18bcfe57b89");
  // The old rule keeps its name, so the save did not replace it.
  EXPECT_EQ(stored("event_18bcfe57b88").name, "old");

  platform::runtime::FakeClock before_1970{-5};
  // A clock before 1970 gives a negative count, which is taken as 0, so no minus sign gets into
  // the identifier.
  EXPECT_EQ(new_rule_id("spread_", before_1970), "spread_0");
}

// Covers how save_rule fills in what the model leaves out, how a trendline becomes a trigger
// price, and how a percentage rule gets its starting price.
TEST_F(RuleTools, PriceRulesTrendlinesAndBaselines) {
  platform::runtime::FakeClock frozen{kFrozen + 100'000};
  auto adapter = okx->adapter();
  // Each save runs to its end before the next begins. The clock reads 1 700 000 100 000 ms
  // throughout, which fixes every creation time and line projection below.
  auto save = [&](json input) { return platform::runtime::block_on(save_rule(std::move(input), *adapter, "okx", frozen)); };

  // With no name, action type, side or pair given, the rule becomes an "Unnamed" place_order. The
  // message shows the missing side as "?" and the missing pair as nothing, which leaves two spaces
  // before "when".
  json r = save({{"trigger_asset", "BTC-USD"}, {"trigger_condition", "price_below"}, {"trigger_value", 64000.5}});
  EXPECT_EQ(r.at("message"),
            "Rule STAGED (inactive): \"Unnamed\". Will ?  when BTCUSD price below $64000.5. It will NOT fire "
            "until armed — confirm with the user, then call arm_rule with this rule_id.");
  // The pair is stored in lower case without its dash. The side falls back to buy and the pair to
  // an empty string, while a quantity that was not given is left out altogether.
  EXPECT_EQ(stored_json(r.at("rule_id")),
            (json{{"id", r.at("rule_id")}, {"name", "Unnamed"}, {"type", "price_trigger"}, {"active", false},
                  {"one_shot", false}, {"createdAt", "1700000100000"}, {"platform", "okx"},
                  {"trigger", {{"asset", "btcusd"}, {"condition", "price_below"}, {"value", 64000.5}}},
                  {"action", {{"type", "place_order"}, {"side", "buy"}, {"currency_pair", ""}}}}));

  // A flat line with no trigger value: its price, slope 0.
  r = save({{"name", "flat"}, {"trigger_asset", "btcusd"}, {"trigger_condition", "price_above"},
            {"trigger_value", 0}, {"action_type", "notify"},
            {"line", {{"from", {{"time", 1000}, {"price", 100.0}}}, {"to", {{"time", 1000.9}, {"price", 120.0}}}}}});
  // The line's times are cut to whole seconds, so 1000.9 becomes 1000 and both points share one
  // moment. The slope is then taken as 0 instead of dividing by a zero span, and the first point's
  // price of 100 counts.
  EXPECT_EQ(r.at("message"),
            "Alert saved and active: \"flat\". Will notify when BTCUSD crosses above your trendline (≈$100.00 now, "
            "$0.00/day).");
  Rule flat = stored(r.at("rule_id"));
  // The given trigger value of 0 counts as absent and is replaced by the line's price.
  EXPECT_EQ(flat.trigger->value, 100.0);
  // An alert fires once unless told otherwise; the order rule above was stored with one_shot
  // false.
  EXPECT_TRUE(flat.one_shot);
  EXPECT_EQ(flat.trigger->line->to.time, 1000);

  // A rising line projected at now (1 700 000 100 s).
  const std::int64_t now_s = (kFrozen + 100'000) / 1000;
  r = save({{"name", "up"}, {"trigger_asset", "btcusd"}, {"trigger_condition", "price_below"},
            {"line", {{"from", {{"time", now_s - 86400}, {"price", 100}}}, {"to", {{"time", now_s}, {"price", 110}}}}},
            {"action_side", "sell"}, {"action_currency_pair", "btc-usd"}});
  // The line climbs from 100 to 110 over 86400 seconds and ends exactly at now, so it stands at
  // 110 and gains 10 a day.
  EXPECT_EQ(r.at("message"),
            "Rule STAGED (inactive): \"up\". Will SELL BTCUSD when BTCUSD crosses below your trendline (≈$110.00 now, "
            "$10.00/day). It will NOT fire until armed — confirm with the user, then call arm_rule with this "
            "rule_id.");
  // No trigger value was given, so the projected price is stored. It comes from floating-point
  // arithmetic, hence the tolerant comparison.
  EXPECT_DOUBLE_EQ(stored(r.at("rule_id")).trigger->value, 110.0);

  // A given value is kept; a line missing one number is no line.
  r = save({{"name", "kept"}, {"trigger_asset", "btcusd"}, {"trigger_condition", "price_above"},
            {"trigger_value", 105}, {"action_type", "notify"},
            {"line", {{"from", {{"time", 1}, {"price", 1}}}, {"to", {{"time", 2}, {"price", 2}}}}}});
  // The given 105 wins over the projection. The line rises 1 per second, which is 86400 a day.
  EXPECT_THAT(r.at("message").get<std::string>(), ::testing::HasSubstr("crosses above your trendline (≈$105.00 now, $86400.00/day)"));
  // Without the line the alert would be "above $0", true at once: refused.
  r = save({{"name", "broken"}, {"trigger_asset", "btcusd"}, {"trigger_condition", "price_above"},
            {"trigger_value", 0}, {"action_type", "notify"},
            {"line", {{"from", {{"time", 1}, {"price", 1}}}, {"to", {{"time", 2}}}}}});
  // The second point has no price, so the line is dropped and the trigger value of 0 is all that
  // remains.
  EXPECT_EQ(r, (json{{"error", "failed to save rule: The trigger price must be a number above zero."}}));

  // A change rule takes its baseline from a fresh quote, or says TBD.
  okx->price.returns(fakes::price_data("btcusd", 50000));
  r = save({{"name", "move"}, {"trigger_asset", "btcusd"}, {"trigger_condition", "change_pct_any"},
            {"trigger_value", 3}, {"action_type", "notify"}, {"one_shot", false}});
  Rule move = stored(r.at("rule_id"));
  // The baseline is the quote's ask.
  EXPECT_EQ(move.trigger->baseline_price, fakes::price_data("btcusd", 50000).ask);
  // Kept in milliseconds, unlike the line points.
  EXPECT_EQ(move.trigger->baseline_set_at, kFrozen + 100'000);
  // An explicit false overrides the alert's default of firing once.
  EXPECT_FALSE(move.one_shot);
  EXPECT_EQ(okx->args(fakes::Op::GetPrice).back(), "btcusd");
  // The venue fails from here on, so the next two rules are saved without a baseline. A failed
  // quote does not fail the save.
  okx->price.fails("OKX HTTP 500: down");
  r = save({{"name", "tbd"}, {"trigger_asset", "btcusd"}, {"trigger_condition", "change_pct_any"},
            {"trigger_value", 3}, {"action_type", "notify"}});
  EXPECT_THAT(r.at("message").get<std::string>(), ::testing::HasSubstr("moves ±3% from baseline $TBD"));
  // The baseline stays empty instead of becoming 0, so a missing price cannot be mistaken for a
  // real one.
  EXPECT_FALSE(stored(r.at("rule_id")).trigger->baseline_price);
  r = save({{"name", "q"}, {"trigger_asset", "btcusd"}, {"trigger_condition", "change_pct_up"},
            {"trigger_value", 2.5}, {"action_type", "notify"}, {"budget_asset", "USDC"}, {"action_quantity", 1}});
  EXPECT_THAT(r.at("message").get<std::string>(), ::testing::HasSubstr("rises 2.5% from baseline $TBD"));
  // The whole action is compared: a notify action gets no default side or pair, and the budget
  // asset is stored in lower case.
  EXPECT_EQ(stored(r.at("rule_id")).action,
            (watcher::types::Action{.type = "notify", .quantity = 1.0, .budget_asset = "usdc"}));
}

// Covers the refusals and the rounding in indicator rules, then the cron check and the defaults of
// schedules.
TEST_F(RuleTools, IndicatorRulesAndSchedules) {
  platform::runtime::FakeClock frozen{kFrozen + 200'000};
  // Dashes are removed from the asset before the check, so "--" is left empty and counts as
  // missing.
  json r = save_indicator_rule({{"asset", "--"}, {"indicator", "rsi"}}, "okx", frozen);
  EXPECT_EQ(r, (json{{"error", "missing asset"}}));
  r = save_indicator_rule({{"asset", "btcusd"}, {"indicator", "rsi"}, {"interval", "2h"}, {"condition", "cross_above"}},
                          "okx", frozen);
  // The interval must be one of the listed candle lengths; the answer names them so the model can
  // try again.
  EXPECT_EQ(r, (json{{"error", "unknown interval '2h' (use 1m, 15m, 1h, 4h, 1d)"}}));
  r = save_indicator_rule(
      {{"asset", "btcusd"}, {"indicator", "RSI"}, {"interval", "1h"}, {"condition", "cross_above"}, {"level", 100}},
      "okx", frozen);
  // The upper bound is exclusive: a level of exactly 100 is refused. "RSI" is recognised in
  // capitals too.
  EXPECT_EQ(r, (json{{"error", "RSI rules need a level between 0 and 100 (e.g. 30 or 70)"}}));
  // The refusals above come before any write.
  EXPECT_TRUE(rules().empty());

  r = save_indicator_rule({{"asset", "BTC-USD"}, {"indicator", "MACD"}, {"interval", "1h"},
                           {"condition", "cross_above"}, {"period", 14.5}, {"slow_period", 14.4},
                           {"signal_period", 0.9}, {"std_dev", 0}, {"action_type", "place_order"}},
                          "okx", frozen);
  ASSERT_TRUE(r.contains("rule_id")) << r.dump();
  const Rule macd = stored(r.at("rule_id"));
  EXPECT_EQ(macd.name, "Indicator rule");
  // Periods are rounded to whole numbers: 14.5 becomes 15 and 14.4 becomes 14. The signal period
  // of 0.9 and the standard deviation of 0 are left empty, as is the level that was not given.
  EXPECT_EQ(macd.trigger->indicator,
            (watcher::types::IndicatorSpec{"macd", "1h", 15, 14, std::nullopt, std::nullopt, std::nullopt}));
  // With no pair given, the order trades the asset the indicator watches.
  EXPECT_EQ(macd.action->currency_pair, "btcusd");
  // The stored side falls back to buy, while the message below shows "?" because the call named no
  // side.
  EXPECT_EQ(macd.action->side, "buy");
  EXPECT_TRUE(macd.one_shot);
  EXPECT_THAT(r.at("message").get<std::string>(),
              ::testing::StartsWith("Rule STAGED (inactive): \"Indicator rule\". Will ? BTCUSD when BTCUSD "));
  EXPECT_THAT(r.at("message").get<std::string>(), ::testing::HasSubstr(" on the 1h candles. It will NOT fire"));

  // Schedules: the cron is checked, the description defaults to it.
  EXPECT_THAT(save_schedule({{"name", "bad"}, {"cron_expression", "every day"}}, std::nullopt, frozen)
                  .at("error")
                  .get<std::string>(),
              ::testing::StartsWith("invalid cron expression: "));
  // A missing expression is refused in the same way as one that cannot be parsed.
  EXPECT_THAT(save_schedule({{"name", "none"}}, std::nullopt, frozen).at("error").get<std::string>(),
              ::testing::StartsWith("invalid cron expression: "));
  r = save_schedule({{"name", "dca"}, {"cron_expression", "0 0 9 * * Mon"}, {"action_type", "place_order"},
                     {"action_side", "buy"}, {"action_currency_pair", "BTC-USD"}, {"one_shot", "true"}},
                    "kraken", frozen);
  // The description falls back to the cron text, which is why the message shows the expression
  // twice.
  EXPECT_EQ(r.at("message"),
            "Schedule saved: \"dca\". Will run: 0 0 9 * * Mon. (cron: 0 0 9 * * Mon) STAGED (inactive): it will NOT "
            "run until armed — confirm with the user, then call arm_rule with this rule_id.");
  const Rule dca = stored(r.at("rule_id"));
  // The pair loses its dash and capitals, and the quantity mode is fixed although no quantity was
  // given.
  EXPECT_EQ(dca.action, (watcher::types::Action{.type = "place_order", .side = "buy", .currency_pair = "btcusd",
                                                .quantity_mode = "fixed"}));
  // The text "true" is not a boolean, so it is ignored and the schedule keeps repeating.
  EXPECT_FALSE(dca.one_shot);
  EXPECT_EQ(dca.platform, "kraken");
  EXPECT_EQ(dca.schedule, (watcher::types::Schedule{"0 0 9 * * Mon", "0 0 9 * * Mon"}));
  r = save_schedule({{"cron_expression", "0 0 * * * *"}, {"description", "hourly"}}, std::nullopt, frozen);
  // Without an action type the schedule only logs balances. That places no order, so it is active
  // at once.
  EXPECT_EQ(r.at("message"), "Schedule saved: \"Unnamed\". Will run: hourly. (cron: 0 0 * * * *) Active now.");
  EXPECT_EQ(stored(r.at("rule_id")).action->type, "log_balances");
}

// Covers the alert-only conditions, the demand for at least one order otherwise, and the
// replacement of unusable numbers by defaults.
TEST_F(RuleTools, SpreadRules) {
  platform::runtime::FakeClock frozen{kFrozen + 300'000};
  // Shared by several calls below. The second order names its own venue and the first does not.
  const json two = json::array({{{"side", "buy"}, {"currency_pair", "BTC-USD"}, {"budget_asset", "USD"}},
                                {{"side", "sell"}, {"currency_pair", "btcusd"}, {"platform", "kraken"}}});
  json r = save_spread_rule({{"name", "arb"}, {"pair", "BTC-USD"}, {"condition", "any_venue_arb"},
                             {"condition_value", 0.05}, {"alert_only", false}, {"orders", two},
                             {"pair_b", "ethusd"}, {"platform_b", "okx"}},
                            "okx", frozen);
  // any_venue_arb overrides alert_only false, so the message promises an alert and no trade. The
  // poll of 10 s and the cooldown of 60 s are the defaults.
  EXPECT_EQ(r.at("message"),
            "Spread rule saved: \"arb\". Monitoring BTCUSD every 10s. Fires when BTCUSD bid on any connected venue "
            "beats another venue's ask by ≥0.05%. Sends an alert (no trade). 60s cooldown. Active now (alert only — "
            "places no orders).");
  // For this condition the orders, the second pair and both platforms are dropped. The full
  // comparison would show any that slipped into the file.
  EXPECT_EQ(stored_json(r.at("rule_id")),
            (json{{"id", r.at("rule_id")}, {"name", "arb"}, {"type", "spread_trigger"}, {"active", true},
                  {"one_shot", false}, {"createdAt", "1700000300000"},
                  {"spread", {{"pair", "btcusd"}, {"condition", "any_venue_arb"}, {"condition_value", 0.05},
                              {"alert_only", true}, {"poll_seconds", 10}, {"cooldown_seconds", 60}}},
                  {"orders", json::array()}}));

  // A missing list and an empty one are refused alike when the rule is meant to trade.
  EXPECT_EQ(save_spread_rule({{"name", "x"}, {"pair", "btcusd"}, {"condition", "ask_lt_bid"}}, "okx", frozen),
            (json{{"error", "spread rule needs at least one order"}}));
  EXPECT_EQ(save_spread_rule({{"pair", "btcusd"}, {"condition", "ask_lt_bid"}, {"orders", json::array()}}, "okx", frozen),
            (json{{"error", "spread rule needs at least one order"}}));
  // Only the first rule was stored; the two refusals wrote nothing.
  EXPECT_EQ(rules().size(), 1u);

  r = save_spread_rule({{"name", "watch"}, {"pair", "btcusd"}, {"condition", "spread_pct_below"},
                        {"alert_only", true}, {"orders", json::array({two[0], 7})}, {"poll_seconds", 0},
                        {"cooldown_seconds", 2.5}},
                       "okx", frozen);
  // A poll of 0 is kept as given, but a cooldown of 2.5 is not a whole number and gives way to 60.
  // The missing condition value reads as 0.
  EXPECT_EQ(r.at("message"),
            "Spread rule saved: \"watch\". Monitoring BTCUSD every 0s. Fires when spread < 0%. Sends an alert (no "
            "trade). 60s cooldown. Active now (alert only — places no orders).");
  const Rule watch = stored(r.at("rule_id"));
  // Stops the test on a wrong count, since the lines below index into the list.
  ASSERT_EQ(watch.orders->size(), 2u);
  // An alert-only rule of this condition keeps its orders. The budget asset also keeps its
  // capitals, unlike the one save_rule stores.
  EXPECT_EQ((*watch.orders)[0], (watcher::types::Action{.type = "place_order", .side = "buy",
                                                        .currency_pair = "btcusd", .budget_asset = "USD"}));
  // The entry 7 is not an object, so nothing can be read from it and a place_order with no other
  // fields takes its place.
  EXPECT_EQ((*watch.orders)[1], (watcher::types::Action{.type = "place_order"}));
  EXPECT_EQ(watch.platform, "okx");

  r = save_spread_rule({{"name", "cross"}, {"pair", "btcusd"}, {"condition", "cross_pair_arb"}, {"orders", two},
                        {"poll_seconds", 3}, {"cooldown_seconds", -1}},
                       std::nullopt, frozen);
  // The condition compares two pairs and no second one was given, hence the "?". The negative
  // cooldown becomes 60, and because this rule trades, it is staged.
  EXPECT_EQ(r.at("message"),
            "Spread rule saved: \"cross\". Monitoring BTCUSD every 3s. Fires when BTCUSD bid > ? ask. Places 2 "
            "order(s). 60s cooldown. STAGED (inactive): it will NOT fire until armed — confirm with the user, then "
            "call arm_rule with this rule_id.");
  // An order's own venue is kept although the call itself had none.
  EXPECT_EQ((*stored(r.at("rule_id")).orders)[1].platform, "kraken");
}

// A staged rule with the same condition and value is updated in place, so a model that repeats the
// save does not pile up duplicates. Once that rule is armed, a further save creates a new one.
TEST_F(RuleTools, ProfitAndLossRulesUpdateTheirStagedTwin) {
  platform::runtime::FakeClock frozen{kFrozen + 400'000};
  // The condition is matched exactly, so capitals are refused.
  EXPECT_EQ(save_pnl_rule({{"condition", "ROI_ABOVE"}, {"value", 1}}, frozen),
            (json{{"error", "condition must be 'roi_above' or 'roi_below'"}}));
  // A number written as text does not count as a number.
  EXPECT_EQ(save_pnl_rule({{"condition", "roi_above"}, {"value", "1"}}, frozen),
            (json{{"error", "missing numeric 'value' (ROI threshold in percent)"}}));
  json first = save_pnl_rule({{"condition", "roi_above"}, {"value", 1}, {"poll_seconds", 0}}, frozen);
  EXPECT_EQ(first.at("message"),
            "Perp PnL rule STAGED (inactive): \"Close perps on PnL\". When aggregate return-on-margin across all open "
            "perps rises to +1.00%, it will close every open perp position (OKX + Crypto.com). It will NOT fire until "
            "armed — confirm with the user, then call arm_rule with this rule_id (do NOT call save_pnl_rule again to "
            "arm).");
  // A poll of 0 is raised to 1 second, the last value here.
  EXPECT_EQ(stored(first.at("rule_id")).pnl_trigger, (watcher::types::PnLTrigger{"roi_above", 1, "all_perps", 1}));
  // Moves the clock so that the update's creation time can be told from the first save's.
  frozen.advance(std::chrono::seconds(1));
  json second = save_pnl_rule({{"name", "tp"}, {"condition", "roi_above"}, {"value", 1.0}, {"poll_seconds", -3}}, frozen);
  // The name and poll differ, yet condition and value match the staged rule, so its identifier is
  // reused.
  EXPECT_EQ(second.at("rule_id"), first.at("rule_id"));
  EXPECT_THAT(second.at("message").get<std::string>(),
              ::testing::StartsWith("Perp PnL rule UPDATED (still inactive — an identical staged rule already existed, "
                                    "so it was updated in place rather than duplicated): \"tp\"."));
  EXPECT_EQ(rules().size(), 1u);
  // The negative poll gives the default of 5, unlike the 0 above, which became 1.
  EXPECT_EQ(stored(first.at("rule_id")).pnl_trigger->poll_seconds, 5u);
  // The update also renews the creation time: 400 seconds plus the one just added.
  EXPECT_EQ(stored(first.at("rule_id")).createdAt, "1700000401000");

  EXPECT_EQ(arm_rule_tool({{"rule_id", first.at("rule_id")}}, context()).at("armed"), true);
  json third = save_pnl_rule({{"condition", "roi_above"}, {"value", 1}}, frozen);
  // The first rule is active now and no longer counts as a staged twin, so the same arguments get
  // an identifier of their own.
  EXPECT_NE(third.at("rule_id"), first.at("rule_id"));
  json stop = save_pnl_rule({{"condition", "roi_below"}, {"value", -5}}, frozen);
  EXPECT_THAT(stop.at("message").get<std::string>(), ::testing::HasSubstr("falls to -5.00%"));
  // The armed rule, its new staged copy and the roi_below rule.
  EXPECT_EQ(rules().size(), 3u);
}

// Compares a rule without a start time, which is checked at a slow pace, with one that has a
// window and a price guard.
TEST_F(RuleTools, EventRules) {
  platform::runtime::FakeClock frozen{kFrozen + 500'000};
  json r = save_event_rule({{"name", "cpi"}, {"event_name", "CPI release"}, {"event_condition_value", "hot"},
                            {"window_duration_minutes", 30}, {"action_side", "sell"},
                            {"action_currency_pair", "BTC-USD"}, {"action_quantity", nullptr},
                            {"price_guard_value", 60000}, {"budget_asset", "USD"}},
                           "okx", frozen);
  EXPECT_EQ(r.at("message"),
            "Event rule STAGED (inactive): \"cpi\". Will monitor for \"CPI release\" with outcome \"hot\" and place "
            "the order when it fires. Checked every 15 minutes. It will NOT fire until armed — confirm with the user, "
            "then call arm_rule with this rule_id.");
  // A guard value without a guard asset makes no guard, so none appears in the file. The null
  // quantity is treated as not given, and the budget asset is stored in lower case.
  EXPECT_EQ(stored_json(r.at("rule_id")),
            (json{{"id", r.at("rule_id")}, {"name", "cpi"}, {"type", "event_trigger"}, {"active", false},
                  {"one_shot", true}, {"createdAt", "1700000500000"}, {"platform", "okx"},
                  {"event", {{"name", "CPI release"}, {"condition_value", "hot"}, {"window_duration_minutes", 30}}},
                  {"action", {{"type", "place_order"}, {"side", "sell"}, {"currency_pair", "btcusd"},
                              {"quantity_mode", "fixed"}, {"budget_asset", "usd"}}}}));

  r = save_event_rule({{"event_name", "FOMC"}, {"window_start", "2026-01-28T19:00:00Z"},
                       {"price_guard_asset", "BTC-USD"}, {"price_guard_value", 90000}, {"one_shot", false}},
                      std::nullopt, frozen);
  // A start time switches the message from checks every 15 minutes to a window with checks every
  // 60 seconds.
  EXPECT_THAT(r.at("message").get<std::string>(),
              ::testing::HasSubstr("place the order when it fires. Window: 2026-01-28T19:00:00Z for 60 minutes (60s "
                                   "checks). It will NOT fire"));
  const Rule fomc = stored(r.at("rule_id"));
  // The window length was not given and defaults to 60 minutes.
  EXPECT_EQ(fomc.event->window_duration_minutes, 60u);
  // The guard's asset and value were given, and its condition falls back to price_above.
  EXPECT_EQ(fomc.price_guard, (watcher::types::PriceGuard{"btcusd", "price_above", 90000}));
  // With no action arguments at all the mode is fixed_usd; the first rule, with its null quantity
  // and a budget asset, got fixed.
  EXPECT_EQ(fomc.action->quantity_mode, "fixed_usd");
  EXPECT_EQ(fomc.action->currency_pair, "");
  EXPECT_FALSE(fomc.one_shot);
  EXPECT_FALSE(fomc.platform);
}

// A rebalance has to point at a saved template. An unclear name is answered with a question or a
// choice, and nothing is stored until one matches.
TEST_F(RuleTools, EventRebalanceRulesNeedATemplate) {
  platform::runtime::FakeClock frozen{kFrozen + 600'000};
  save_template("tpl_1", "Core Mix");
  const ToolContext c = context();
  // Blanks are trimmed first, so a name made of spaces counts as not given.
  json r = save_event_rebalance_rule({{"name", "nfp"}, {"rebalance_template", "  "}}, c, frozen);
  EXPECT_EQ(r.at("needs_template"), true);
  EXPECT_EQ(r.at("message"), "Which portfolio template should the rebalance target?");
  r = save_event_rebalance_rule({{"name", "nfp"}, {"rebalance_template", " Nothing "}}, c, frozen);
  EXPECT_EQ(r.at("message"), "No template matches \"Nothing\".");
  // The reply offers the saved templates by id and name, so the model can let the user pick.
  EXPECT_EQ(r.at("available_templates"), (json::array({{{"id", "tpl_1"}, {"name", "Core Mix"}}})));
  EXPECT_TRUE(rules().empty());

  r = save_event_rebalance_rule({{"name", "nfp"}, {"event_name", "Non-Farm Payrolls"},
                                 {"event_condition_value", "below expectations"}, {"rebalance_template", "core MIX"},
                                 {"target", "Wallet"}, {"platform", "okx"}},
                                c, frozen);
  // The name matches regardless of case, and the message uses the template's own spelling. The
  // target "Wallet" with a capital is not the wallet target, so the rule covers the exchange
  // accounts.
  EXPECT_EQ(r.at("message"),
            "Event rebalance rule STAGED (inactive): \"nfp\". When \"Non-Farm Payrolls\" reports outcome \"below "
            "expectations\", it will rebalance every eligible exchange account to template \"Core Mix\" (honoring the "
            "dry-run safety setting). It will NOT fire until armed — confirm with the user, then call arm_rule with "
            "this rule_id.");
  const Rule exchanges = stored(r.at("rule_id"));
  // The template's id is stored, not the name the user typed.
  EXPECT_EQ(exchanges.action, (watcher::types::Action{.type = "rebalance", .template_id = "tpl_1"}));
  // The platform in the call is ignored, as this rule covers every eligible account.
  EXPECT_FALSE(exchanges.platform);
  EXPECT_TRUE(exchanges.one_shot);

  r = save_event_rebalance_rule({{"name", "w"}, {"rebalance_template", "tpl_1"}, {"target", "wallet"}}, c, frozen);
  EXPECT_THAT(r.at("message").get<std::string>(),
              ::testing::HasSubstr("it will open a rebalance of the connected wallet for the user to approve in their "
                                   "wallet to template \"Core Mix\""));
  // The wallet target is recorded as the action's platform; this is what sets the rule apart from
  // one for exchange accounts.
  EXPECT_EQ(stored(r.at("rule_id")).action->platform, "wallet");
}

// Checks the identifiers arm_rule accepts, the exact shape of a listing, and the answers given
// when the rules file cannot be read.
TEST_F(RuleTools, ArmingListingAndStoreFailures) {
  EXPECT_EQ(call("arm_rule", json::object()), (json{{"error", "missing rule_id"}}));
  // An identifier that is not text is treated as missing and is not converted.
  EXPECT_EQ(call("arm_rule", {{"rule_id", 12}}), (json{{"error", "missing rule_id"}}));
  // The identifier is trimmed before the search, and the error shows the trimmed form.
  EXPECT_EQ(call("arm_rule", {{"rule_id", " rule_1 "}}), (json{{"error", "no rule with id rule_1"}}));
  EXPECT_EQ(call("list_rules", json::object()),
            (json{{"count", 0}, {"armed_count", 0}, {"rules", json::array()}}));

  // Stored directly and already active, which none of the saving tools would do with this made-up
  // identifier.
  Rule on;
  on.id = "x1";
  on.name = "On";
  on.type = "price_trigger";
  on.active = true;
  on.one_shot = true;
  on.trigger = watcher::types::PriceTrigger{.asset = "btcusd", .condition = "price_above", .value = 1};
  watcher::store::upsert(on);
  EXPECT_EQ(call("arm_rule", {{"rule_id", "x1"}}).at("armed"), true) << "arming an active rule succeeds again";
  // Comparing the whole reply pins the fields of an entry: the trigger and the action are not
  // listed.
  EXPECT_EQ(call("list_rules", json::object()),
            (json{{"count", 1},
                  {"armed_count", 1},
                  {"rules", json::array({{{"id", "x1"}, {"name", "On"}, {"type", "price_trigger"}, {"active", true},
                                          {"armed", true}, {"one_shot", true}}})}}));

  // A rules file that cannot be read: every tool answers with the store's
  // message and nothing is written.
  std::filesystem::remove(watcher::store::path());
  // A directory in the file's place exists but cannot be read as a file, so this differs from a
  // missing file, which would simply mean no rules.
  std::filesystem::create_directory(watcher::store::path());
  EXPECT_THAT(call("list_rules", json::object()).at("error").get<std::string>(),
              ::testing::StartsWith("failed to load rules: "));
  // Each saving tool puts its own words before the store's message, so the model can tell which
  // save failed.
  EXPECT_THAT(call("save_event_rule", {{"name", "e"}}).at("error").get<std::string>(),
              ::testing::StartsWith("failed to save event rule: "));
  EXPECT_THAT(call("save_rule", {{"trigger_asset", "btcusd"}}).at("error").get<std::string>(),
              ::testing::StartsWith("failed to save rule: "));
  EXPECT_THAT(call("save_pnl_rule", {{"condition", "roi_below"}, {"value", -5}}).at("error").get<std::string>(),
              ::testing::StartsWith("failed to save PnL rule: "));
  // Arming reports the rule as not found here, in the same words as for an unknown identifier.
  EXPECT_EQ(call("arm_rule", {{"rule_id", "x1"}}), (json{{"error", "no rule with id x1"}}));
  const std::string failed =
      call("save_spread_rule", {{"pair", "btcusd"}, {"alert_only", true}}).at("error").get<std::string>();
  EXPECT_THAT(failed, ::testing::StartsWith("failed to save spread rule: "));
  // The user's notice carries the same text as the tool's reply and is marked as an error.
  EXPECT_EQ(raised().back(), "Rule save failed (chat) | " + failed + " | error");
}

// arm_rule is one switch among four: a draft unfit to fire stays off, with
// the sentence every other switch gives.
TEST_F(RuleTools, ArmingTurnsOnOnlyASoundRule) {
  // Taken by copy, because the rule is switched off below before it is stored.
  for (auto c : watcher::types::samples::unfit_rules()) {
    SCOPED_TRACE(c.what);
    // Stored switched off, so an active rule afterwards could only be the work of arm_rule.
    c.rule.active = false;
    watcher::store::upsert(c.rule);
    EXPECT_EQ(call("arm_rule", {{"rule_id", c.rule.id}}), (json{{"error", c.sentence}}));
    EXPECT_FALSE(rules()[0].active);
  }
}

// The YES arms the rule as it was shown. Another writer (the phone, the
// relay, a page save) storing a changed version switched off while the YES
// turn runs lands at a spread of moments through the call: whenever it
// lands before the switch, the arm is refused and the unshown version is
// never armed.
TEST_F(RuleTools, TheYesArmsOnlyTheRuleAsShown) {
  // Both versions share one identifier, so storing either replaces the other. The quantities 0.01
  // and 5 show which one is in the file.
  Rule shown = watcher::types::samples::fit_order_rule();
  shown.id = "r-shown";
  shown.active = false;
  shown.action->quantity = 0.01;
  Rule unshown = shown;
  unshown.action->quantity = 5;
  const json arm = {{"rule_id", shown.id}};
  // Builds a new context for each round, with the consent tied to this exact arm_rule call.
  auto yes_turn = [&] {
    ai::ToolContext c = context();
    c.consent = test::confirming(c, {{"arm_rule", arm}});
    return c;
  };

  // The writer is started first and waits, spinning, for its moment after
  // the call begins: moments a few microseconds apart cover the turn from
  // the YES's check to the switch.
  using Clock = std::chrono::steady_clock;
  // The delay grows by 5 microseconds a round, from 0 to 495, which spreads the write over the
  // whole call.
  constexpr int kRounds = 100;
  int unshown_armed = 0;
  int refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Restores the shown version before the consent is built, since the last round may have left
    // the changed one or an armed rule behind.
    watcher::store::upsert(shown);
    const auto c = yes_turn();
    const auto delay = std::chrono::microseconds(5 * round);
    // Zero means the call has not begun; any other value is the start time in clock ticks.
    std::atomic<Clock::rep> began{0};
    // The thread spins and does not sleep, because waking up could take longer than the 5
    // microseconds between rounds. It borrows unshown and began by reference, which is sound
    // because it is joined before either goes away.
    std::thread writer([&unshown, &began, delay] {
      while (began.load() == 0) {
      }
      const auto moment = Clock::time_point(Clock::duration(began.load())) + delay;
      while (Clock::now() < moment) {
      }
      watcher::store::upsert(unshown);
    });
    // Set just before the call, so the delay is counted from the start of the call and not from
    // the start of the thread.
    began.store(Clock::now().time_since_epoch().count());
    const json reply = platform::runtime::block_on(execute_tool("arm_rule", arm, c));
    // Waits until the write has landed, so the rule read next is the round's final state. A thread
    // still joinable when destroyed would end the program.
    writer.join();
    const Rule now = stored(shown.id);
    // The writer stores its version switched off, so quantity 5 and active together mean that
    // arming acted on a rule the user never saw.
    if (now.active && now.action->quantity == 5) ++unshown_armed;
    // Only a write that lands before the switch leads to a refusal. One that lands later replaces
    // a rule armed as shown, and the reply is then a success.
    if (reply.contains("error")) {
      ++refused;
      EXPECT_FALSE(now.active) << reply.dump();
    }
  }
  EXPECT_EQ(unshown_armed, 0) << "of " << kRounds << " rounds";
  // Without at least one refusal the zero above would prove nothing, as the writer might have
  // missed the call in every round.
  EXPECT_GT(refused, 0) << "the writer never landed during a call";
}

// An alert is stored active, so one that would fire at once or never is
// refused when it is written.
TEST_F(RuleTools, AnAlertThatWouldFireAtOnceOrNeverIsNotSaved) {
  const struct {
    const char* condition;
    double value;
    const char* asset;
    const char* sentence;
  } cases[] = {
      {"change_pct_up", -50, "btcusd", "The trigger percentage must be a number above zero."},
      {"change_pct_any", 0, "btcusd", "The trigger percentage must be a number above zero."},
      {"price_above", 5e-324, "btcusd", "The trigger price must be a number above zero."},
      {"price_abov", 5, "btcusd", "The trigger condition \"price_abov\" is not a known condition."},
      {"price_above", 5, "\u00a0", "The rule's pair is empty."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    // The action is notify in every row, so the rule would be stored active and has to be sound at
    // the moment of saving.
    const json reply = call("save_rule", {{"name", "a"}, {"trigger_asset", c.asset}, {"trigger_condition", c.condition},
                                          {"trigger_value", c.value}, {"action_type", "notify"}});
    EXPECT_EQ(reply, (json{{"error", std::string("failed to save rule: ") + c.sentence}}));
  }
  // No row left a rule behind.
  EXPECT_TRUE(rules().empty());
}

// The dispatcher refuses a saving tool when no venue is usable, while list_rules still answers.
// The end checks how numbers are written in messages.
TEST_F(RuleTools, SavingToolsNeedAVenueAndANumberPrintsPlainly) {
  // The enabled list and the stored OKX key are both removed, so neither can supply a venue.
  enabled.clear();
  vault::keychain_backend::delete_key(test::items_of(test::PlatformId::Okx)[0]);
  const json r = call("save_event_rule", {{"name", "e"}});
  // The same kind of call is saved as a draft when a venue is there, so this answer comes from the
  // venue check.
  EXPECT_EQ(r, (json{{"error", "No enabled venue. Connect an exchange or add a DEX venue in Settings."}}));
  EXPECT_TRUE(rules().empty());
  EXPECT_EQ(call("list_rules", json::object()).at("count"), 0) << "listing needs no venue";

  // Whole numbers get no decimal point, and very small or very large ones are written out in
  // digits without an exponent.
  EXPECT_EQ(plain_number(65000), "65000");
  EXPECT_EQ(plain_number(2.5), "2.5");
  EXPECT_EQ(plain_number(0.00001), "0.00001");
  EXPECT_EQ(plain_number(1e21), "1000000000000000000000");
  EXPECT_EQ(plain_number(-3), "-3");
}

}  // namespace
}  // namespace zavro::ai::tools
