/*
 * Builds fixed Rule values in memory and hands them out by value, so a caller can change its copy
 * without touching another's. Two sets live here: the complete samples gathered by all(), and the
 * refused ones from unfit_rules(), which are derived from a single acceptable order rule. The
 * second set pairs a rule with the full text of its refusal, so a reworded message or a changed
 * order of checks shows up as a mismatch. The trigger structs are filled by position, so
 * reordering their fields changes what these samples mean.
 */
#pragma once
// Representative rules of every kind, shared by the rule tests, the golden
// files and the benchmarks.

#include <vector>

#include "watcher/types.hpp"

// Designated initializers name only the fields a sample needs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zavro::watcher::types::samples {

// The trigger, the swap and the trigger history are all filled in here. The trend line points are
// in seconds while createdAt and triggeredAt are in milliseconds: 1767225600 and "1767225600000"
// are the same instant, and the second point lies 604800 seconds, or seven days, later.
inline Rule price_swap_rule() {
  Rule r;
  r.id = "r-price-swap";
  r.name = "Sell 0.1 ETH above the trend line";
  r.type = "price_trigger";
  r.active = true;
  r.one_shot = true;
  r.createdAt = "1767225600000";
  r.platform = "coinbase";
  r.trigger = PriceTrigger{"ETH-USD", "price_above", 3500.5, std::nullopt, std::nullopt,
                           TrendLine{{1767225600, 3400}, {1767830400, 3612.75}}, std::nullopt};
  Action a;
  a.type = "wallet_swap";
  a.side = "sell";
  a.price = 3500.5;
  // The swap amount is the text "0.1", unlike the numeric quantity of a placed order. The position
  // left as std::nullopt has to stay, because dropping it would shift the following values into
  // the wrong fields.
  a.wallet_swap = WalletSwapSpec{8453,  std::nullopt, "0x833589fCD6eDb6E08f4c7C32D4f71b54bdA02913",
                                 "ETH", "USDC",       "0.1",
                                 50,    "uniswap",    5};
  r.action = a;
  r.triggeredAt = 1767300000000;
  // The recorded price of 3501.25 lies above the trigger value of 3500.5, which agrees with the
  // price_above condition.
  r.lastTriggerPrice = 3501.25;
  return r;
}

// Platform stays unset here, and createdAt is ISO text for the same instant that price_swap_rule
// writes as digits, so both spellings of the field are covered.
inline Rule price_move_rule() {
  Rule r;
  r.id = "r-price-move";
  r.name = "Buy $250 of BTC on a 5% move";
  r.type = "price_trigger";
  r.active = false;
  r.createdAt = "2026-01-01T00:00:00Z";
  // The trigger value 5 is a percentage, measured from the baseline price 97250.125 that follows
  // it. The long integer ends in 123, so rounding it to whole seconds would lose data.
  r.trigger = PriceTrigger{"BTC-USD", "change_pct_any", 5, 97250.125, 1767225600123,
                           std::nullopt, std::nullopt};
  Action a;
  a.type = "place_order";
  a.side = "buy";
  a.currency_pair = "btcusd";
  a.order_type = "limit";
  a.price = 1e-8;
  // In fixed_usd mode budget_value carries the size of the order, 250 here, and quantity is left
  // unset.
  a.quantity_mode = "fixed_usd";
  a.budget_value = 250;
  a.budget_asset = "BTC";
  r.action = a;
  return r;
}

// The same PriceTrigger struct serves indicator rules: its last field, unset in the price samples,
// holds the indicator spec, and the trend line before it stays empty.
inline Rule indicator_rule() {
  Rule r;
  r.id = "r-indicator";
  r.name = "RSI below 30";
  r.type = "indicator_trigger";
  r.active = true;
  r.platform = "kraken";
  r.trigger = PriceTrigger{"BTC-USDT", "cross_below", 30, std::nullopt, std::nullopt, std::nullopt,
                           IndicatorSpec{"bollinger", "4h", 20, 0, 9, 2.5, "lower"}};
  r.action = Action{.type = "notify"};
  return r;
}

// A spread rule fills spread and orders, and leaves trigger and action unset. The two legs mirror
// each other, one selling 0.01 and the other buying 0.01, and only the second names a platform of
// its own.
inline Rule spread_rule() {
  Rule r;
  r.id = "r-spread";
  r.name = "Cross-pair arbitrage";
  r.type = "spread_trigger";
  r.active = true;
  r.platform = "okx";
  r.spread = SpreadTrigger{"BTC-USD", "BTC-USDT", "kraken", "cross_pair_arb", 0.35, false, 0, 600};
  // Designated initializers have to follow the order in which Action declares its fields, so a new
  // field goes where the struct has it.
  r.orders = std::vector<Action>{
      Action{.type = "place_order", .side = "sell", .currency_pair = "BTC-USD",
             .order_type = "market", .quantity = 0.01},
      Action{.type = "place_order", .side = "buy", .currency_pair = "BTC-USDT",
             .order_type = "market", .quantity = 0.01, .platform = "kraken"}};
  return r;
}

inline Rule event_rule() {
  Rule r;
  r.id = "r-event";
  r.name = "Rebalance the wallet on a rate cut";
  r.type = "event_trigger";
  r.active = true;
  // The event time carries its own offset: 19:00 at -05:00 is midnight UTC on the next day,
  // 2026-01-29, so dropping the offset would move both the hour and the date.
  r.event = EventTrigger{"FOMC rate decision", "cut", "2026-01-28T19:00:00-05:00", 90};
  // The guard is a price condition held beside the event, in its own field, so trigger stays
  // unset.
  r.price_guard = PriceGuard{"BTC-USD", "price_below", 60000};
  r.action = Action{.type = "rebalance", .platform = "wallet", .template_id = "tpl-1"};
  return r;
}

inline Rule pnl_rule() {
  Rule r;
  r.id = "r-pnl";
  r.name = "Stop at -5% ROI";
  r.type = "pnl_trigger";
  r.active = true;
  // A negative threshold is normal for this kind: -5 stands for a loss, whereas the percentage of
  // a price trigger must be above zero.
  r.pnl_trigger = PnLTrigger{"roi_below", -5, "all_perps", 5};
  r.action = Action{.type = "notify"};
  return r;
}

inline Rule schedule_rule() {
  Rule r;
  r.id = "r-schedule";
  r.name = "Weekday DCA";
  r.type = "schedule_trigger";
  r.active = true;
  r.createdAt = "1767225600000";
  r.platform = "sfox_prod";
  // The cron text has a leading seconds field, so "0 0 9" reads as second 0, minute 0, hour 9. The
  // second string is only the wording for people.
  r.schedule = Schedule{"0 0 9 * * Mon-Fri", "every weekday at 9am"};
  r.action = Action{.type = "place_order", .side = "buy", .currency_pair = "btcusd",
                    .quantity = 0.0005};
  return r;
}

// A kind no loop runs, with texts that need escaping and an empty order list.
inline Rule odd_rule() {
  Rule r;
  r.id = "";
  // The NUL is added as a single char because building a std::string from a literal stops at the
  // first NUL, which would cut off the rest of the name. The spaces after the hex escapes matter
  // too: an escape takes in every hex digit that follows it. The last bytes are the UTF-8 forms of
  // an accented e and a check mark.
  r.name = std::string("Quote \" backslash \\ solidus / tab \t line \n nul ") + '\0' +
           " bell \x07 unit \x1f caf\xC3\xA9 \xE2\x9C\x93";
  r.type = "Grid_Trigger";
  r.active = false;
  // An empty list that is present differs from no list at all, and writing the rule out must keep
  // the two apart. The -1 and 0 below are likewise set values and not missing ones.
  r.orders = std::vector<Action>{};
  r.triggeredAt = -1;
  r.lastTriggerPrice = 0;
  return r;
}

// Eight rules in a fixed order, with price_trigger appearing twice and the odd rule last. The rule
// from fit_order_rule is not among them.
inline std::vector<Rule> all() {
  return {price_swap_rule(), price_move_rule(), indicator_rule(), spread_rule(),
          event_rule(),      pnl_rule(),        schedule_rule(),  odd_rule()};
}

// A price rule that places an order, fit to store; the unfit rules below
// each break it in one way.
inline Rule fit_order_rule() {
  Rule r;
  r.id = "r-fit";
  r.name = "Buy 0.1 BTC above 100k";
  r.type = "price_trigger";
  r.active = true;
  r.trigger = PriceTrigger{"BTC-USD", "price_above", 100000, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  Action a;
  a.type = "place_order";
  a.side = "buy";
  a.currency_pair = "BTC-USD";
  a.order_type = "market";
  // No quantity_mode is set, so quantity alone sizes the order. Cases below that test another way
  // of sizing have to set the mode themselves.
  a.quantity = 0.1;
  r.action = a;
  return r;
}

// The two texts are plain pointers to string literals, which live as long as the program, so a
// case can be copied or moved freely. A text built at run time would dangle here.
struct UnfitRule {
  const char* what;
  Rule rule;
  const char* sentence;  // why every write path refuses it
};

// Rules that cannot be right, with the one sentence that refuses each.
inline std::vector<UnfitRule> unfit_rules() {
  // Starts from a fresh fit rule for each case, so no change leaks into the next one. Trigger and
  // action are both set at that point, which is why the cases may write through them without a
  // check.
  auto broken = [](auto change) {
    Rule r = fit_order_rule();
    change(r);
    return r;
  };
  // This sentence also answers 5e-324 and 1e-300. Both compare greater than zero, so a plain test
  // against zero would let them through.
  constexpr const char* kPrice = "The trigger price must be a number above zero.";
  constexpr const char* kQuantity = "The order's quantity must be a number above zero.";
  constexpr const char* kPercent = "The trigger percentage must be a number above zero.";
  constexpr const char* kSide = "The order's side must be \"buy\" or \"sell\".";
  constexpr const char* kLimit = "The limit order's price must be a number above zero.";
  // Quotes the cron text and its field count, so it has to change together with the "every monday"
  // case: two words, hence "found 2".
  constexpr const char* kUnreadableCron = 
      "The schedule's cron expression \"every monday\" is not one the schedule can run: expected 6 or 7 fields, "
      "found 2.";
  // A row holds a label, the broken rule and the whole refusal. Where a rule has several faults,
  // the sentence also fixes which check speaks first.
  return {
      {"no trigger", broken([](Rule& r) { r.trigger.reset(); }), "A price rule needs a trigger with a pair and a price."},
      {"zero price", broken([](Rule& r) { r.trigger->value = 0; }), kPrice},
      {"negative price", broken([](Rule& r) {
         // Switching to price_below shows that the bound holds in both directions.
         r.trigger->condition = "price_below";
         r.trigger->value = -5;
       }),
       kPrice},
      {"empty trigger pair", broken([](Rule& r) { r.trigger->asset = ""; }), "The rule's pair is empty."},
      {"no quantity", broken([](Rule& r) { r.action->quantity.reset(); }), kQuantity},
      {"zero quantity", broken([](Rule& r) { r.action->quantity = 0; }), kQuantity},
      {"negative quantity", broken([](Rule& r) {
         r.action->quantity_mode = "fixed";
         r.action->quantity = -1;
       }),
       kQuantity},
      {"zero dollar amount", broken([](Rule& r) {
         // The fit rule's quantity of 0.1 is still present, yet the refusal speaks of the amount:
         // the mode decides which field is checked.
         r.action->quantity_mode = "fixed_usd";
         r.action->budget_value = 0;
       }),
       "The order's amount must be a number above zero."},
      {"no order pair", broken([](Rule& r) { r.action->currency_pair.reset(); }), "The order's pair is empty."},
      {"empty order pair", broken([](Rule& r) { r.action->currency_pair = " "; }), "The order's pair is empty."},
      {"a spread leg without quantity", broken([](Rule& r) {
         r.type = "spread_trigger";
         r.trigger.reset();
         r.spread = SpreadTrigger{"BTC-USD", std::nullopt, "kraken", "spread_pct_above", 1.5};
         // Both legs are copied from the action, so this has to come before action is reset. Only
         // the last leg is spoiled, which catches a check that stops after the first.
         r.orders = std::vector<Action>{*r.action, *r.action};
         r.orders->back().quantity = 0;
         r.action.reset();
       }),
       kQuantity},
      // Rules that would fire at the next price pass, or never.
      {"a rise of minus half", broken([](Rule& r) {
         r.trigger->condition = "change_pct_up";
         r.trigger->value = -50;
         // With a baseline of 100000, a rise of -50 % puts the level at 50000, which a price that
         // has not moved already exceeds.
         r.trigger->baseline_price = 100000;
       }),
       kPercent},
      {"any move of zero", broken([](Rule& r) {
         r.trigger->condition = "change_pct_any";
         r.trigger->value = 0;
         // The baseline is given so that the percentage is the only thing wrong.
         r.trigger->baseline_price = 100000;
       }),
       kPercent},
      {"a subnormal price", broken([](Rule& r) { r.trigger->value = 5e-324; }), kPrice},
      {"a pair of a no-break space", broken([](Rule& r) { r.trigger->asset = "\u00a0"; }), "The rule's pair is empty."},
      {"a pair of zero-width spaces", broken([](Rule& r) { r.trigger->asset = "\u200b\u200b"; }),
       "The rule's pair is empty."},
      {"an order pair of a byte-order mark", broken([](Rule& r) { r.action->currency_pair = "\ufeff"; }),
       "The order's pair is empty."},
      {"a misspelt condition", broken([](Rule& r) { r.trigger->condition = "price_abov"; }),
       "The trigger condition \"price_abov\" is not a known condition."},
      {"a side that is no side", broken([](Rule& r) { r.action->side = "short"; }), kSide},
      {"no side", broken([](Rule& r) { r.action->side.reset(); }), kSide},
      {"a limit order without a price", broken([](Rule& r) { r.action->order_type = "limit"; }), kLimit},
      {"a limit order at zero", broken([](Rule& r) {
         r.action->order_type = "limit";
         r.action->price = 0;
       }),
       kLimit},
      {"a limit order below zero", broken([](Rule& r) {
         r.action->order_type = "limit";
         r.action->price = -5;
       }),
       kLimit},
      {"a quantity mode in capitals", broken([](Rule& r) {
         // The quantity of -1 is wrong as well, but the unknown mode is reported, so the mode is
         // checked before the number it governs.
         r.action->quantity_mode = "FIXED";
         r.action->quantity = -1;
       }),
       "The order's quantity mode \"FIXED\" is not one of fixed, fixed_usd, balance_pct_usd, balance_pct_asset."},
      {"a quote-sized order without an amount", broken([](Rule& r) {
         r.action->quantity_mode = "balance_pct_usd";
         r.action->budget_value.reset();
       }),
       "The order's amount must be a number above zero."},
      {"a venue by its name", broken([](Rule& r) { r.platform = "Kraken"; }),
       "The rule's venue \"Kraken\" is not a venue id."},
      {"a limit swap without a limit price", broken([](Rule& r) {
         r.action->type = "wallet_swap";
         r.action->wallet_swap = WalletSwapSpec{8453, std::nullopt, std::nullopt, "ETH", "USDC", "0.1"};
         // A swap reads the action's price as its limit, and zero counts as having none. The
         // sentence differs from the one for limit orders.
         r.action->price = 0;
       }),
       "The limit price must be a number above zero."},
      {"a spread leg that is no side", broken([](Rule& r) {
         r.type = "spread_trigger";
         r.trigger.reset();
         r.spread = SpreadTrigger{"BTC-USD", std::nullopt, "kraken", "spread_pct_above", 1.5};
         r.orders = std::vector<Action>{*r.action, *r.action};
         r.orders->back().side = "long";
         r.action.reset();
       }),
       kSide},
      // The order path's own floors: a size or price below 1e-12 is none.
      {"a trigger price of 1e-300", broken([](Rule& r) { r.trigger->value = 1e-300; }), kPrice},
      {"any move of 1e-300 %", broken([](Rule& r) {
         r.trigger->condition = "change_pct_any";
         r.trigger->value = 1e-300;
         r.trigger->baseline_price = 100000;
       }),
       kPercent},
      {"a size of 5e-324", broken([](Rule& r) { r.action->quantity = 5e-324; }), kQuantity},
      {"a dollar amount of 1e-13", broken([](Rule& r) {
         r.action->quantity_mode = "fixed_usd";
         // A tenth of the 1e-12 floor, so it is refused although it is positive.
         r.action->budget_value = 1e-13;
       }),
       "The order's amount must be a number above zero."},
      {"a share of the balance of 1e-300 %", broken([](Rule& r) {
         r.action->quantity_mode = "balance_pct_usd";
         r.action->budget_value = 1e-300;
       }),
       "The order's amount must be a number above zero."},
      // Types read as the code that runs them reads them.
      {"a limit order in capitals at zero", broken([](Rule& r) {
         // Capitals are accepted for an order type: "LIMIT" is taken as a limit order and fails on
         // its price, not as an unknown type. Quantity modes and rule types get no such leeway.
         r.action->order_type = "LIMIT";
         r.action->price = 0;
       }),
       kLimit},
      {"an order type no venue takes", broken([](Rule& r) { r.action->order_type = "stop"; }),
       "The order type \"stop\" is not market or limit."},
      {"a market order priced at 1e-300", broken([](Rule& r) { r.action->price = 1e-300; }),
       "The order's price must be a number above zero."},
      {"an action type market_order", broken([](Rule& r) {
         // Quantity and pair are broken too, so this proves that the type is judged before the
         // order's fields.
         r.action->type = "market_order";
         r.action->quantity = -1;
         r.action->currency_pair = "";
       }),
       "The action type \"market_order\" is not one of notify, place_order, wallet_swap."},
      {"an action type market", broken([](Rule& r) {
         r.action->type = "market";
         r.action->quantity = -1;
         r.action->currency_pair = "";
       }),
       "The action type \"market\" is not one of notify, place_order, wallet_swap."},
      {"a spread leg of type market", broken([](Rule& r) {
         r.type = "spread_trigger";
         r.trigger.reset();
         r.spread = SpreadTrigger{"BTC-USD", std::nullopt, "kraken", "spread_pct_above", 1.5};
         r.orders = std::vector<Action>{*r.action, *r.action};
         // A leg gets a sentence of its own here, because each entry in orders has to place an
         // order.
         r.orders->back().type = "market";
         r.action.reset();
       }),
       "The order's action type \"market\" does not place an order."},
      {"a rule type in capitals", broken([](Rule& r) {
         r.type = "PRICE_TRIGGER";
         // The negative price would be refused by itself, so the expected text shows that the rule
         // type is checked first.
         r.trigger->value = -1;
       }),
       "The rule type \"PRICE_TRIGGER\" is not one of price_trigger, indicator_trigger, schedule_trigger, "
       "spread_trigger, event_trigger, pnl_trigger."},
      {"a schedule in words", broken([](Rule& r) {
         r.type = "schedule_trigger";
         r.trigger.reset();
         r.schedule = Schedule{"every monday", "Mondays"};
       }),
       kUnreadableCron},
      {"a rebalance without a template", broken([](Rule& r) {
         r.type = "event_trigger";
         r.trigger.reset();
         r.event = EventTrigger{"FOMC rate decision", "cut"};
         // Replaces the whole action, so nothing of the fit order remains. The sample in
         // event_rule passes because it sets template_id.
         r.action = Action{.type = "rebalance"};
       }),
       "The rebalance names no template."},
      {"a price guard at zero", broken([](Rule& r) { r.price_guard = PriceGuard{"BTC-USD", "price_below", 0}; }),
       "The price guard's price must be a number above zero."},
  };
}

}  // namespace zavro::watcher::types::samples

#pragma GCC diagnostic pop
