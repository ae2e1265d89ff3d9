// The nine rule tools as the model receives them: names, descriptions and
// schemas character for character, written out by hand from the
// catalogue's texts, in their places 12 to 20 of the catalogue.

#include <gtest/gtest.h>

#include "ai/rule_tools.hpp"
#include "ai/tools.hpp"

namespace zavro::ai::tools {
namespace {

using nlohmann::json;

// One property's schema, shared by five of the nine tools: the event, spread, schedule, price and
// indicator rules. An edit here changes all five expected schemas together. The other four tools
// take no platform, so their goldens must not get it.
const char* const kPlatform =
    R"({"description":"Optional. Exchange platform id: 'sfox_staging', 'sfox_prod', 'okx', 'coinbase', 'kraken', 'cryptocom'. Omit to use the currently focused platform.","type":"string"})";
// Used by the event rebalance rule alone. Inside a raw string each \" stays two characters, which
// is what JSON needs for a quote within a string; in the ordinary literals further down the
// compiler turns \" into a bare quote instead. Moving text between the two kinds of literal means
// redoing the escapes.
const char* const kTarget =
    R"({"description":"What to rebalance: \"exchanges\" (default) = the connected exchange accounts via buy/sell orders; \"wallet\" = the connected Web3 wallet via DEX swaps the user approves in their wallet. Use \"wallet\" when the user talks about their wallet, DEX or on-chain holdings.","enum":["exchanges","wallet"],"type":"string"})";

// One expected catalogue entry, filled by position. Name and description are both strings, so
// swapping them would still compile and only show up as a failed comparison. The schema is held
// parsed, not as text, so spacing and key order in the literals below carry no weight.
struct Golden {
  std::string name;
  std::string description;
  json schema;
};

// Malformed text makes json::parse throw, which fails the test while the goldens are being built,
// before any entry is compared. A parse error reported there therefore points at a literal in this
// file and not at the catalogue.
json with(std::string text) {
  json schema = json::parse(text);
  return schema;
}

// The order of the push_back calls is part of the expectation: entry i is compared with
// rules::defs()[i] and with the catalogue at index 11 + i. The last checks of the test also pick
// save_rule as entry 5 and list_rules as entry 8, so inserting or moving an entry means adjusting
// those numbers too.
std::vector<Golden> goldens() {
  const json platform = json::parse(kPlatform);
  const json target = json::parse(kTarget);
  std::vector<Golden> out;

  // Line breaks in this raw text fall between JSON tokens, where parsing drops them. A break
  // inside a quoted description would be a bare control character in a JSON string and make the
  // parse throw, so long descriptions have to stay on one line.
  json event = with(R"({"type":"object","required":["name","event_name","event_condition_value","action_side","action_currency_pair"],"properties":{
    "name":{"type":"string"},
    "event_name":{"type":"string","description":"Economic event to monitor, e.g. 'FOMC rate decision', 'CPI release', 'Non-Farm Payrolls'"},
    "event_condition_value":{"type":"string","description":"Outcome to watch for, e.g. 'cut', 'hike', 'hold', 'above expectations', 'below expectations'"},
    "price_guard_asset":{"type":"string","description":"Optional asset for the price guard, e.g. btcusd"},
    "price_guard_condition":{"type":"string","enum":["price_above","price_below"]},
    "price_guard_value":{"type":"number"},
    "action_side":{"type":"string","enum":["buy","sell"]},
    "action_currency_pair":{"type":"string"},
    "action_order_type":{"type":"string","enum":["market","limit"]},
    "quantity_mode":{"type":"string","enum":["fixed","balance_pct_usd","fixed_usd","balance_pct_asset"]},
    "action_quantity":{"type":"number"},
    "budget_value":{"type":"number"},
    "budget_asset":{"type":"string"},
    "one_shot":{"type":"boolean"},
    "window_start":{"type":"string","description":"Optional ISO 8601 datetime to start high-frequency monitoring. During window, checks run every 60 seconds. Include timezone offset."},
    "window_duration_minutes":{"type":"number","description":"How long to keep high-frequency monitoring active. Default 60."}}})");
  // Added after parsing because the fragment is shared, and before push_back because that copies
  // the schema; a later change to event would not reach the golden. Where the key is added does
  // not matter: json sorts keys, so platform is dumped between one_shot and price_guard_asset.
  event["properties"]["platform"] = platform;
  // Adjacent literals are joined with nothing between them, so the blank that ends a piece is part
  // of the expected text. Without the one after "AND an", the description would read "AND
  // anoptional" and the comparison would fail.
  out.push_back({"save_event_rule",
                 "Save an event-triggered trading rule that fires when a specific economic/macro event occurs AND an "
                 "optional price condition is met. Use for FOMC, CPI, NFP, GDP etc. The watcher uses AI + news to "
                 "detect the event outcome.",
                 event});

  // Close to the event rule but not the same text: the event examples come in another order,
  // several descriptions end in a full stop here and not there, and one_shot has a description. A
  // template name is required in place of the order's side and pair. Merging the two literals
  // would break one of the entries.
  json rebalance = with(R"({"type":"object","required":["name","event_name","event_condition_value","rebalance_template"],"properties":{
    "name":{"type":"string"},
    "event_name":{"type":"string","description":"Economic event to monitor, e.g. 'Non-Farm Payrolls', 'CPI release', 'FOMC rate decision'."},
    "event_condition_value":{"type":"string","description":"Outcome to watch for, e.g. 'below expectations', 'above expectations', 'cut', 'hike'."},
    "rebalance_template":{"type":"string","description":"Name or id of the saved allocation template to rebalance to when this fires."},
    "price_guard_asset":{"type":"string","description":"Optional asset for an additional price guard, e.g. btcusd."},
    "price_guard_condition":{"type":"string","enum":["price_above","price_below"]},
    "price_guard_value":{"type":"number"},
    "one_shot":{"type":"boolean","description":"Default true — rebalance once then deactivate."},
    "window_start":{"type":"string","description":"Optional ISO 8601 datetime to start 60s high-frequency monitoring. Include timezone offset."},
    "window_duration_minutes":{"type":"number","description":"How long to keep high-frequency monitoring active. Default 60."}}})");
  // The key joins properties but not the required list, so a call may leave it out; its
  // description names "exchanges" as the default. This tool has no platform property, since target
  // is what chooses between the exchange accounts and the wallet.
  rebalance["properties"]["target"] = target;
  // Dashes and arrows are compared as the bytes of their encoding. A plain hyphen in place of the
  // long dash, or "->" for the arrow, looks harmless in an editor but fails the description check.
  out.push_back(
      {"save_event_rebalance_rule",
       "Save an event-triggered PORTFOLIO REBALANCE rule: when a macro/economic event happens with the given outcome "
       "(and an optional price guard passes), rebalance to a saved allocation template — either every eligible "
       "exchange account (automatic orders) or, with target \"wallet\", the connected Web3 wallet (the app opens the "
       "Portfolio Manager and the user approves each swap in their wallet). Use for \"if NFP comes in below "
       "expectations, rebalance to template X\". For two-way logic (\"lower → template X, higher → template Y\"), "
       "create TWO rules — one per outcome. Like all order-placing rules it is saved INACTIVE and must be armed (end "
       "with \"Shall I place it?\", then arm_rule on confirmation). Once armed, exchange rebalances run "
       "automatically with no further approval; wallet rebalances always wait for the user's wallet approval. Both "
       "honor the app's dry-run safety setting.",
       rebalance});

  // The schema is passed straight in, as no shared fragment is added to it. The sign of value
  // belongs to the threshold and the direction to condition: a gain target of +1% is roi_above
  // with 1, a loss limit of -5% is roi_below with -5. Both are percent figures, so 1 means one
  // percent and not a ratio of one.
  out.push_back(
      {"save_pnl_rule",
       "Save a rule that CLOSES ALL OPEN PERP POSITIONS across every connected exchange when the aggregate "
       "return-on-margin (total unrealized PnL ÷ total initial margin, in percent) crosses a threshold. Use for "
       "\"close all my perps if total open PnL hits +1%\" (take-profit → condition=roi_above, value=1) or \"... if it "
       "drops to -5%\" (stop-loss → condition=roi_below, value=-5). Supported venues: OKX and Crypto.com — other "
       "exchanges' perps aren't wired yet, so tell the user if they ask about another venue. Fails safe: the "
       "aggregate is only evaluated when every open perp reports both PnL and margin; if any is missing the rule "
       "will NOT fire. Like all order-placing rules it is saved INACTIVE and must be armed (end with \"Shall I arm "
       "it?\", then arm_rule on confirmation). Honors the app's dry-run safety setting.",
       with(R"({"type":"object","required":["name","condition","value"],"properties":{
    "name":{"type":"string"},
    "condition":{"type":"string","enum":["roi_above","roi_below"],"description":"roi_above = take-profit (close when ROI rises to/through value). roi_below = stop-loss (close when ROI falls to/through value)."},
    "value":{"type":"number","description":"Return-on-margin threshold in PERCENT, e.g. 1 for +1%, -5 for -5%."},
    "poll_seconds":{"type":"number","description":"Position poll interval in seconds. Default 5; kept slow because it hits signed account endpoints."},
    "one_shot":{"type":"boolean","description":"Default true — close once then deactivate."}}})")});

  // Only three keys are required, because the rest depends on the condition: ask_lt_bid needs no
  // condition_value, and alert_only=true needs no orders. Those dependencies are stated in the
  // descriptions only; the schema does not express them. Each item of orders has its own required
  // list, and its quantity_mode offers three values where the event, price and indicator rules
  // offer four, without balance_pct_asset.
  json spread = with(R"({"type":"object","required":["name","pair","condition"],"properties":{
    "name":{"type":"string"},
    "pair":{"type":"string","description":"Primary pair to monitor, e.g. btcusd. For any_venue_arb give the universal pair (btcusd, ethusd, solusd, BTC-USDT-SWAP, …); each venue's own symbol is resolved automatically."},
    "pair_b":{"type":"string","description":"Second pair for cross-pair arb. Omit for same-pair."},
    "platform_b":{"type":"string","description":"Optional second platform for cross-platform arb (e.g. compare BTC bid on OKX vs BTC ask on SFox). Same platform format as the `platform` field. Only used when condition='cross_pair_arb'."},
    "condition":{"type":"string","enum":["ask_lt_bid","spread_pct_below","spread_pct_above","cross_pair_arb","any_venue_arb"],"description":"ask_lt_bid = inverted spread. spread_pct_below/above = spread vs threshold (percent). cross_pair_arb = pair bid > pair_b ask between two named venues. any_venue_arb = alert when any connected venue's bid beats another connected venue's ask for `pair`; the venue set is re-read on every check, so it always covers whatever is connected. any_venue_arb is always alert-only: platform, platform_b, pair_b and orders are ignored."},
    "condition_value":{"type":"number","description":"Threshold percentage. For spread_pct_below/above it's the spread threshold. For cross_pair_arb and any_venue_arb it's the MINIMUM arb margin in percent (e.g. 0.05 = fire only when the sell price exceeds the buy price by ≥0.05%). Omit for ask_lt_bid."},
    "alert_only":{"type":"boolean","description":"true = just send a notification when the condition is met, NEVER place an order. Use this whenever the user asks to be 'alerted'/'notified' about an arbitrage or spread opportunity rather than auto-trading it. When true, `orders` can be omitted."},
    "poll_seconds":{"type":"number","description":"Orderbook poll interval in seconds. Default 10."},
    "cooldown_seconds":{"type":"number","description":"Minimum seconds between fires. Default 60."},
    "orders":{"type":"array","description":"Orders to execute simultaneously when the condition is met. Omit when alert_only=true.","items":{"type":"object","required":["side","currency_pair"],"properties":{
      "side":{"type":"string","enum":["buy","sell"]},
      "currency_pair":{"type":"string"},
      "order_type":{"type":"string","enum":["market","limit"]},
      "quantity_mode":{"type":"string","enum":["fixed","balance_pct_usd","fixed_usd"]},
      "quantity":{"type":"number"},
      "budget_value":{"type":"number"},
      "price":{"type":"number"}}}},
    "one_shot":{"type":"boolean"}}})");
  // Goes into the outer properties, not into the items of orders. The second venue, platform_b, is
  // written in the literal with its own text, so an edit to the shared fragment leaves it
  // unchanged.
  spread["properties"]["platform"] = platform;
  out.push_back({"save_spread_rule",
                 "Save a spread/arbitrage monitoring rule that watches orderbook spread conditions and fires multiple "
                 "orders simultaneously when triggered. Use for: bid/ask inversions, spread narrowing/widening, "
                 "cross-pair arbitrage. For an arb ALERT on one pair across all of the user's connected venues (no "
                 "specific venues named), use condition='any_venue_arb'.",
                 spread});

  // Beware of the two roles of "description" here: under properties it is the name of an argument,
  // which is also required, while inside a property it is the schema keyword. The cron text has
  // six fields with seconds first, so '0 0 9 * * Mon-Fri' reads as second 0, minute 0, hour 9; a
  // five-field habit would shift each value by one place.
  json schedule = with(R"({"type":"object","required":["name","cron_expression","description","action_type"],"properties":{
    "name":{"type":"string"},
    "cron_expression":{"type":"string","description":"6-field cron: second minute hour day month weekday. e.g. '0 0 9 * * Mon-Fri' = 9am weekdays"},
    "description":{"type":"string","description":"Plain-English schedule, e.g. 'every Monday at 9am'"},
    "action_type":{"type":"string","enum":["place_order","log_balances","cancel_all_open"]},
    "action_side":{"type":"string","enum":["buy","sell"]},
    "action_currency_pair":{"type":"string"},
    "action_quantity":{"type":"number"},
    "action_order_type":{"type":"string","enum":["market","limit"]},
    "one_shot":{"type":"boolean"}}})");
  schedule["properties"]["platform"] = platform;
  out.push_back({"save_schedule",
                 "Save a recurring time-based rule. Use for DCA (\"buy $50 BTC every Monday at 9am\"), balance "
                 "snapshots, or scheduled cancellations.",
                 schedule});

  // trigger_value stays required even when line is given, because the moving line replaces it as
  // the target but the number is still wanted as a display fallback. action_side and
  // action_currency_pair are needed for place_order only, so they are described as required yet
  // kept out of the required list; listing them would also demand them from a plain notify rule.
  json rule = with(R"({"type":"object","required":["name","trigger_asset","trigger_condition","trigger_value"],"properties":{
    "name":{"type":"string"},
    "trigger_asset":{"type":"string","description":"e.g. btcusd, ethusd"},
    "trigger_condition":{"type":"string","enum":["price_above","price_below","change_pct_up","change_pct_down","change_pct_any"],"description":"price_above/price_below = absolute dollar trigger. change_pct_up/down = % change in one direction from the baseline captured at rule creation. change_pct_any = fires when price moves at least that % in EITHER direction (use this for 'alert me when X moves' requests)."},
    "trigger_value":{"type":"number","description":"Dollar value for price_above/below. Percentage for change_pct_up/down (e.g. 5 = 5%)."},
    "action_type":{"type":"string","enum":["place_order","notify"],"description":"place_order = execute a buy/sell when triggered. notify = just emit an alert notification (no trade). Default place_order."},
    "action_side":{"type":"string","enum":["buy","sell"],"description":"Required for action_type=place_order."},
    "action_currency_pair":{"type":"string","description":"Required for action_type=place_order."},
    "action_quantity":{"type":"number","description":"Fixed quantity. Only used when quantity_mode is 'fixed' or omitted."},
    "action_order_type":{"type":"string","enum":["market","limit"]},
    "action_price":{"type":"number"},
    "one_shot":{"type":"boolean","description":"true = fires once then deactivates. false = repeats. Default true for notify, false for place_order."},
    "quantity_mode":{"type":"string","enum":["fixed","balance_pct_usd","fixed_usd","balance_pct_asset"],"description":"How to determine order quantity at execution time."},
    "budget_value":{"type":"number"},
    "budget_asset":{"type":"string"},
    "line":{"type":"object","description":"Optional MOVING trendline target, copied from read_chart's trendline `from`/`to` anchors (times are unix SECONDS). When present the rule watches the line's projected price at the current time instead of a fixed trigger_value — use ONLY with trigger_condition price_above (cross up) or price_below (cross down). Still pass trigger_value = the line's projectedNow as a display fallback.","properties":{
      "from":{"type":"object","properties":{"time":{"type":"number"},"price":{"type":"number"}}},
      "to":{"type":"object","properties":{"time":{"type":"number"},"price":{"type":"number"}}}}}}})");
  rule["properties"]["platform"] = platform;
  out.push_back({"save_rule",
                 "Save an automated if/then price-trigger rule. Use this when the user asks for a conditional order "
                 "('if BTC drops below X buy Y') OR a price alert ('alert me when BTC hits $X'). For alerts, set "
                 "action_type='notify' — no order is placed, just a notification fires. For trades, "
                 "action_type='place_order' (default).",
                 rule});

  // The meaning of period follows the indicator: by default 14 for RSI, 20 for a moving average or
  // Bollinger band, 12 for the fast side of MACD. With slow_period set, period 50 and slow_period
  // 200 describe a crossover of two averages. The action_type enum lists notify first, the reverse
  // of save_rule; arrays keep their order in the comparison, so copying that list over would fail.
  json indicator = with(R"({"type":"object","required":["name","asset","indicator","interval","condition"],"properties":{
    "name":{"type":"string"},
    "asset":{"type":"string","description":"Pair whose candles are measured, e.g. btcusd."},
    "indicator":{"type":"string","enum":["rsi","macd","sma","ema","bollinger"],"description":"rsi = RSI vs `level`. macd = MACD line vs its signal line. sma/ema = price vs MA(period), or with slow_period the fast MA(period) vs slow MA(slow_period). bollinger = price vs a band."},
    "interval":{"type":"string","enum":["1m","15m","1h","4h","1d"],"description":"Candle size the indicator is computed on. When the user built this on the Smart Chart, use the candle size the request names so the rule matches what they saw."},
    "condition":{"type":"string","enum":["cross_above","cross_below"],"description":"Direction the first series must cross the second: RSI above/below the level; MACD above (bullish) / below (bearish) its signal; price or fast MA above/below the MA; price above/below the band."},
    "level":{"type":"number","description":"RSI only: the level to cross, e.g. 30 (oversold) or 70 (overbought)."},
    "period":{"type":"number","description":"RSI period (default 14); MA period (default 20; the FAST one for a crossover); MACD fast EMA (default 12); Bollinger period (default 20)."},
    "slow_period":{"type":"number","description":"sma/ema: set to make it an MA crossover (e.g. period 50, slow_period 200). macd: slow EMA (default 26)."},
    "signal_period":{"type":"number","description":"macd: signal EMA (default 9)."},
    "std_dev":{"type":"number","description":"bollinger: band width in standard deviations (default 2)."},
    "band":{"type":"string","enum":["upper","middle","lower"],"description":"bollinger: which band. Default upper for cross_above, lower for cross_below."},
    "action_type":{"type":"string","enum":["notify","place_order"],"description":"notify = alert only (default). place_order = trade when it fires."},
    "action_side":{"type":"string","enum":["buy","sell"]},
    "action_currency_pair":{"type":"string","description":"Pair to trade; defaults to `asset`."},
    "action_order_type":{"type":"string","enum":["market","limit"]},
    "action_quantity":{"type":"number"},
    "action_price":{"type":"number"},
    "quantity_mode":{"type":"string","enum":["fixed","balance_pct_usd","fixed_usd","balance_pct_asset"]},
    "budget_value":{"type":"number"},
    "budget_asset":{"type":"string"},
    "one_shot":{"type":"boolean","description":"true = fire once then deactivate. Default true for alerts and orders."}}})");
  indicator["properties"]["platform"] = platform;
  out.push_back(
      {"save_indicator_rule",
       "Save a rule that fires when a TECHNICAL INDICATOR crosses: RSI crossing a level (\"alert me when RSI(14) "
       "drops below 30 on the 1h\"), MACD crossing its signal line, price crossing a moving average, a fast MA "
       "crossing a slow MA (golden/death cross), or price crossing a Bollinger band. Every condition is a fresh "
       "CROSS between the previous candle and the current one — if the indicator is already past the level when the "
       "rule is saved, it waits for the next cross. It fires at most once per candle. Indicator math matches the "
       "Smart Chart's. action_type='notify' is an alert (active immediately); 'place_order' trades and is saved "
       "INACTIVE behind the arming gate, exactly like save_rule.",
       indicator});

  // The prose refers to save_rule and save_schedule by name. Renaming either tool means changing
  // this text as well as the tool's own entry, and nothing in the test links the two places.
  out.push_back(
      {"arm_rule",
       "Activate (arm) a staged automated rule so it will fire AUTOMATICALLY when its conditions are met — with NO "
       "further approval at fire time. Order-placing rules (save_rule with action_type='place_order', save_schedule "
       "with action_type='place_order', a non-alert spread rule, or any event rule) are saved INACTIVE and must be "
       "armed with this tool. Call it ONLY after the user has reviewed the staged rule and explicitly confirmed (e.g. "
       "clicked Yes to 'Shall I place it?'). Alerts/notifications and balance-log/cancel-all schedules are active on "
       "save and never need arming.",
       with(R"({"type":"object","required":["rule_id"],"properties":{"rule_id":{"type":"string","description":"The rule_id returned by the save_* tool that staged the rule."}}})")});

  // A tool without arguments still spells out an empty object and an empty array. Neither equals a
  // missing key or null, so dropping them from the catalogue counts as a change.
  out.push_back(
      {"list_rules",
       "List the user's CURRENT saved rules (id, name, type, and active/armed state). Read-only — places no orders "
       "and changes nothing. ALWAYS call this before telling the user what rules exist or which are armed/active: "
       "rules can be created, armed, paused, or deleted in the UI at any time, so earlier tool results in this "
       "conversation may be stale.",
       with(R"({"type":"object","properties":{},"required":[]})")});
  return out;
}

// Compares the hand-written goldens with two sources: the rule tools' own list, in full, and the
// whole catalogue, by name and place. Because the goldens are not derived from either one, an edit
// to a tool's text fails here until it is repeated above.
TEST(RuleCatalogue, NineEntriesWordForWordInTheirPlaces) {
  const auto want = goldens();
  const auto defs = rules::defs();
  // An ASSERT, since the loop indexes defs by the length of want; going on with a shorter list
  // would read past its end.
  ASSERT_EQ(defs.size(), want.size());
  const auto catalogue = tool_defs();
  // The highest index used below is 11 + 8 = 19, so twenty entries are the least that can be read.
  // More are allowed, as tools may follow the rules.
  ASSERT_GE(catalogue.size(), 20u);
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Adds the tool's name to failures reported in this pass. The checks in the loop are EXPECTs,
    // so one wrong entry does not hide the others.
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(defs[i].name, want[i].name);
    EXPECT_EQ(defs[i].description, want[i].description);
    // Compares values, under which the numbers 1 and 1.0 are equal. The comparison of dumps after
    // it also catches such a difference in writing.
    EXPECT_EQ(defs[i].input_schema, want[i].schema);
    // The written form: keys in byte order, arrays as given.
    EXPECT_EQ(defs[i].input_schema.dump(), want[i].schema.dump());
    // The index counts from zero and the message from one: save_rule, with i = 5, sits at index 16
    // and is reported as place 17. Only the name is compared, as the texts were checked through
    // defs.
    EXPECT_EQ(catalogue[11 + i].name, want[i].name) << "catalogue place " << 12 + i;
    EXPECT_TRUE(rules::handles(want[i].name));
  }
  // One letter more than a real name, so a handler that matched by prefix would be caught.
  // get_price then stands for a tool that is not a rule tool.
  EXPECT_FALSE(rules::handles("save_rules"));
  EXPECT_FALSE(rules::handles("get_price"));
  // In the loop both sides are dumped by the same library, so a change of key order in both would
  // go unnoticed. This literal fixes the order: the schema was written with type first and must
  // come out with it last.
  EXPECT_EQ(defs[8].input_schema.dump(), R"({"properties":{},"required":[],"type":"object"})");
  // The same check at depth, on save_rule: time is written before price in the golden and must be
  // dumped after it. defs is const, so its operator[] inserts nothing and the keys on this path
  // have to exist.
  EXPECT_EQ(defs[5].input_schema["properties"]["line"]["properties"]["from"].dump(),
            R"({"properties":{"price":{"type":"number"},"time":{"type":"number"}},"type":"object"})");
}

}  // namespace
}  // namespace zavro::ai::tools
