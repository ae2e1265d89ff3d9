// The rule tools' catalogue entries and their dispatch. The texts are what
// the model reads: they carry the arming protocol (order-placing rules are
// saved inactive and armed only after the user's explicit yes), so they are
// kept word for word.
#include "ai/rule_tools.hpp"

#include <fmt/format.h>

#include "ai/rule_tools_ops.hpp"
#include "ai/tool_support.hpp"

namespace zavro::ai::tools::rules {

namespace {

using nlohmann::json;
using schema::choice;
using schema::list;
using schema::param;

// The three order-sizing enums the catalogue offers.
const std::vector<std::string> kQuantityModes = {"fixed", "balance_pct_usd", "fixed_usd", "balance_pct_asset"};

// Like the builders after it, this fills an object of parameters, then hands it to schema::tool
// with the names the model must supply. nlohmann::json sorts object keys, so the order of the
// assignments does not reach the model. The price guard's three fields and the sizing fields are
// each optional on their own; the schema does not say which belong together.
json save_event_rule_schema() {
  json p = json::object();
  p["name"] = param("string");
  p["event_name"] = param("string",
                          "Economic event to monitor, e.g. 'FOMC rate decision', 'CPI release', 'Non-Farm Payrolls'");
  p["event_condition_value"] = param(
      "string", "Outcome to watch for, e.g. 'cut', 'hike', 'hold', 'above expectations', 'below expectations'");
  p["price_guard_asset"] = param("string", "Optional asset for the price guard, e.g. btcusd");
  p["price_guard_condition"] = choice({"price_above", "price_below"});
  p["price_guard_value"] = param("number");
  p["action_side"] = choice({"buy", "sell"});
  p["action_currency_pair"] = param("string");
  p["action_order_type"] = choice({"market", "limit"});
  p["quantity_mode"] = choice(kQuantityModes);
  p["action_quantity"] = param("number");
  p["budget_value"] = param("number");
  p["budget_asset"] = param("string");
  p["one_shot"] = param("boolean");
  p["window_start"] = param("string",
                            "Optional ISO 8601 datetime to start high-frequency monitoring. During window, checks run "
                            "every 60 seconds. Include timezone offset.");
  p["window_duration_minutes"] = param("number", "How long to keep high-frequency monitoring active. Default 60.");
  p["platform"] = schema::platform_parameter();
  return schema::tool(std::move(p),
                      {"name", "event_name", "event_condition_value", "action_side", "action_currency_pair"});
}

// Takes no side, pair or quantity, because the trades follow from the template's target weights.
// It has no platform parameter either; target chooses between the exchange accounts and the
// wallet, and execute passes this tool the whole context in place of one resolved venue.
json save_event_rebalance_rule_schema() {
  json p = json::object();
  p["name"] = param("string");
  p["event_name"] = param(
      "string", "Economic event to monitor, e.g. 'Non-Farm Payrolls', 'CPI release', 'FOMC rate decision'.");
  p["event_condition_value"] = param(
      "string", "Outcome to watch for, e.g. 'below expectations', 'above expectations', 'cut', 'hike'.");
  p["rebalance_template"] =
      param("string", "Name or id of the saved allocation template to rebalance to when this fires.");
  p["target"] = schema::target_parameter();
  p["price_guard_asset"] = param("string", "Optional asset for an additional price guard, e.g. btcusd.");
  p["price_guard_condition"] = choice({"price_above", "price_below"});
  p["price_guard_value"] = param("number");
  p["one_shot"] = param("boolean", "Default true \u2014 rebalance once then deactivate.");
  p["window_start"] = param(
      "string", "Optional ISO 8601 datetime to start 60s high-frequency monitoring. Include timezone offset.");
  p["window_duration_minutes"] = param("number", "How long to keep high-frequency monitoring active. Default 60.");
  return schema::tool(std::move(p), {"name", "event_name", "event_condition_value", "rebalance_template"});
}

// No platform is offered, since the threshold is measured over the open perpetuals of all venues
// together; execute likewise passes no venue to save_pnl_rule.
json save_pnl_rule_schema() {
  json p = json::object();
  p["name"] = param("string");
  p["condition"] = choice({"roi_above", "roi_below"},
                          "roi_above = take-profit (close when ROI rises to/through value). roi_below = stop-loss "
                          "(close when ROI falls to/through value).");
  // The sign belongs to the number and is not implied by the condition: a stop-loss at five
  // percent down is roi_below with -5, while roi_below with 5 would describe a return falling to
  // +5%.
  p["value"] = param("number", "Return-on-margin threshold in PERCENT, e.g. 1 for +1%, -5 for -5%.");
  p["poll_seconds"] = param(
      "number", "Position poll interval in seconds. Default 5; kept slow because it hits signed account endpoints.");
  p["one_shot"] = param("boolean", "Default true \u2014 close once then deactivate.");
  return schema::tool(std::move(p), {"name", "condition", "value"});
}

// Builds the schema of a single order first, then the rule's, where orders is a list of that item.
// The item has its own required names, which bind each order given and not the rule itself, so an
// alert can leave orders out.
json save_spread_rule_schema() {
  json order = json::object();
  order["type"] = "object";
  json op = json::object();
  op["side"] = choice({"buy", "sell"});
  op["currency_pair"] = param("string");
  op["order_type"] = choice({"market", "limit"});
  // Written out without balance_pct_asset, so this list does not follow changes to kQuantityModes.
  op["quantity_mode"] = choice({"fixed", "balance_pct_usd", "fixed_usd"});
  op["quantity"] = param("number");
  op["budget_value"] = param("number");
  op["price"] = param("number");
  order["properties"] = std::move(op);
  // Two plain strings in braces become a JSON array here. nlohmann::json makes an object of a
  // braced list only when each element is itself a pair that starts with a string.
  order["required"] = {"side", "currency_pair"};

  json p = json::object();
  p["name"] = param("string");
  p["pair"] = param("string",
                    "Primary pair to monitor, e.g. btcusd. For any_venue_arb give the universal pair (btcusd, ethusd, "
                    "solusd, BTC-USDT-SWAP, \u2026); each venue's own symbol is resolved automatically.");
  p["pair_b"] = param("string", "Second pair for cross-pair arb. Omit for same-pair.");
  p["platform_b"] = param("string",
                          "Optional second platform for cross-platform arb (e.g. compare BTC bid on OKX vs BTC ask on "
                          "SFox). Same platform format as the `platform` field. Only used when "
                          "condition='cross_pair_arb'.");
  // cross_pair_arb looks at two named legs in one direction, any_venue_arb at every connected
  // venue. With bids of 100 and 103 and asks of 101 and 104 on venues A and B, B's bid of 103
  // beats A's ask of 101, so any_venue_arb is met; cross_pair_arb is met only if B is the primary
  // leg and A is platform_b.
  p["condition"] = choice(
      {"ask_lt_bid", "spread_pct_below", "spread_pct_above", "cross_pair_arb", "any_venue_arb"},
      "ask_lt_bid = inverted spread. spread_pct_below/above = spread vs threshold (percent). cross_pair_arb = pair "
      "bid > pair_b ask between two named venues. any_venue_arb = alert when any connected venue's bid beats another "
      "connected venue's ask for `pair`; the venue set is re-read on every check, so it always covers whatever is "
      "connected. any_venue_arb is always alert-only: platform, platform_b, pair_b and orders are ignored.");
  // The escape in the text takes exactly four hex digits, so the 0 after 2265 is the start of
  // 0.05%. With a minimum of 0.05, buying at 100000 needs a selling price of at least 100050. The
  // field cannot be required, because ask_lt_bid has no threshold.
  p["condition_value"] = param(
      "number",
      "Threshold percentage. For spread_pct_below/above it's the spread threshold. For cross_pair_arb and "
      "any_venue_arb it's the MINIMUM arb margin in percent (e.g. 0.05 = fire only when the sell price exceeds the "
      "buy price by \u22650.05%). Omit for ask_lt_bid.");
  p["alert_only"] = param("boolean",
                          "true = just send a notification when the condition is met, NEVER place an order. Use this "
                          "whenever the user asks to be 'alerted'/'notified' about an arbitrage or spread opportunity "
                          "rather than auto-trading it. When true, `orders` can be omitted.");
  p["poll_seconds"] = param("number", "Orderbook poll interval in seconds. Default 10.");
  p["cooldown_seconds"] = param("number", "Minimum seconds between fires. Default 60.");
  p["orders"] = list(std::move(order),
                     "Orders to execute simultaneously when the condition is met. Omit when alert_only=true.");
  p["one_shot"] = param("boolean");
  p["platform"] = schema::platform_parameter();
  return schema::tool(std::move(p), {"name", "pair", "condition"});
}

json save_schedule_schema() {
  json p = json::object();
  p["name"] = param("string");
  // Six fields with seconds first: in '0 0 9 * * Mon-Fri' they are second 0, minute 0, hour 9, any
  // day, any month, weekdays. Five-field cron text starts at the minute, so each of its values
  // would land one place too early.
  p["cron_expression"] = param(
      "string", "6-field cron: second minute hour day month weekday. e.g. '0 0 9 * * Mon-Fri' = 9am weekdays");
  p["description"] = param("string", "Plain-English schedule, e.g. 'every Monday at 9am'");
  p["action_type"] = choice({"place_order", "log_balances", "cancel_all_open"});
  p["action_side"] = choice({"buy", "sell"});
  p["action_currency_pair"] = param("string");
  // A quantity of the asset, as this tool offers no quantity_mode or budget: for $50 of BTC at a
  // price of 100000 the model has to pass 0.0005.
  p["action_quantity"] = param("number");
  p["action_order_type"] = choice({"market", "limit"});
  p["one_shot"] = param("boolean");
  p["platform"] = schema::platform_parameter();
  return schema::tool(std::move(p), {"name", "cron_expression", "description", "action_type"});
}

// Alerts and trades share this schema, so the fields that only a trade needs are described as
// required in their texts and not enforced through the required list. The trigger is either a
// fixed value or, when line is given, the moving price of a trendline.
json save_rule_schema() {
  json point = json::object();
  point["type"] = "object";
  point["properties"] = {{"time", param("number")}, {"price", param("number")}};
  // The two anchors fix a line that is read at the current time: from price 100 at time 0 to 110
  // at 3600 it projects 120 at 7200. The anchors must keep read_chart's seconds; milliseconds
  // would stretch the time axis a thousandfold and flatten the line.
  json line = param("object",
                    "Optional MOVING trendline target, copied from read_chart's trendline `from`/`to` anchors (times "
                    "are unix SECONDS). When present the rule watches the line's projected price at the current time "
                    "instead of a fixed trigger_value \u2014 use ONLY with trigger_condition price_above (cross up) "
                    "or price_below (cross down). Still pass trigger_value = the line's projectedNow as a display "
                    "fallback.");
  line["properties"] = {{"from", point}, {"to", point}};

  json p = json::object();
  p["name"] = param("string");
  p["trigger_asset"] = param("string", "e.g. btcusd, ethusd");
  p["trigger_condition"] = choice(
      {"price_above", "price_below", "change_pct_up", "change_pct_down", "change_pct_any"},
      "price_above/price_below = absolute dollar trigger. change_pct_up/down = % change in one direction from the "
      "baseline captured at rule creation. change_pct_any = fires when price moves at least that % in EITHER "
      "direction (use this for 'alert me when X moves' requests).");
  // The unit depends on trigger_condition: 5 is five dollars for price_above and five percent for
  // change_pct_up. With a baseline of 200, a 5% rise is reached at 210.
  p["trigger_value"] =
      param("number", "Dollar value for price_above/below. Percentage for change_pct_up/down (e.g. 5 = 5%).");
  p["action_type"] = choice({"place_order", "notify"},
                            "place_order = execute a buy/sell when triggered. notify = just emit an alert "
                            "notification (no trade). Default place_order.");
  p["action_side"] = choice({"buy", "sell"}, "Required for action_type=place_order.");
  p["action_currency_pair"] = param("string", "Required for action_type=place_order.");
  p["action_quantity"] = param("number", "Fixed quantity. Only used when quantity_mode is 'fixed' or omitted.");
  p["action_order_type"] = choice({"market", "limit"});
  p["action_price"] = param("number");
  p["one_shot"] = param("boolean",
                        "true = fires once then deactivates. false = repeats. Default true for notify, false for "
                        "place_order.");
  // The event, price and indicator rules share kQuantityModes, so a mode added there is offered by
  // all three. As the text of action_quantity says, that field counts only for 'fixed' or an
  // omitted mode.
  p["quantity_mode"] = choice(kQuantityModes, "How to determine order quantity at execution time.");
  p["budget_value"] = param("number");
  p["budget_asset"] = param("string");
  p["line"] = std::move(line);
  p["platform"] = schema::platform_parameter();
  // trigger_value stays required with a line too, where it serves as the display fallback.
  // action_type may be missing, because its text names place_order as the default.
  return schema::tool(std::move(p), {"name", "trigger_asset", "trigger_condition", "trigger_value"});
}

// One set of parameters serves five indicators, so period, slow_period and the rest change meaning
// with indicator. Only fields shared by every indicator are required; level, band and the periods
// are optional to the schema, and their defaults appear here only as text for the model.
json save_indicator_rule_schema() {
  json p = json::object();
  p["name"] = param("string");
  p["asset"] = param("string", "Pair whose candles are measured, e.g. btcusd.");
  p["indicator"] = choice({"rsi", "macd", "sma", "ema", "bollinger"},
                          "rsi = RSI vs `level`. macd = MACD line vs its signal line. sma/ema = price vs MA(period), "
                          "or with slow_period the fast MA(period) vs slow MA(slow_period). bollinger = price vs a "
                          "band.");
  p["interval"] = choice({"1m", "15m", "1h", "4h", "1d"},
                         "Candle size the indicator is computed on. When the user built this on the Smart Chart, use "
                         "the candle size the request names so the rule matches what they saw.");
  // A cross compares two candles: with level 30, an RSI going from 31 to 29 is cross_below, while
  // 28 followed by 27 is not, since it was below already.
  p["condition"] = choice({"cross_above", "cross_below"},
                          "Direction the first series must cross the second: RSI above/below the level; MACD above "
                          "(bullish) / below (bearish) its signal; price or fast MA above/below the MA; price "
                          "above/below the band.");
  p["level"] = param("number", "RSI only: the level to cross, e.g. 30 (oversold) or 70 (overbought).");
  p["period"] = param("number",
                      "RSI period (default 14); MA period (default 20; the FAST one for a crossover); MACD fast EMA "
                      "(default 12); Bollinger period (default 20).");
  // For sma and ema its mere presence changes what is compared: period 50 alone is price against
  // MA(50), adding slow_period 200 makes it MA(50) against MA(200). For macd it only sets the slow
  // EMA's length.
  p["slow_period"] = param(
      "number", "sma/ema: set to make it an MA crossover (e.g. period 50, slow_period 200). macd: slow EMA (default 26).");
  p["signal_period"] = param("number", "macd: signal EMA (default 9).");
  p["std_dev"] = param("number", "bollinger: band width in standard deviations (default 2).");
  p["band"] = choice({"upper", "middle", "lower"},
                     "bollinger: which band. Default upper for cross_above, lower for cross_below.");
  p["action_type"] = choice({"notify", "place_order"},
                            "notify = alert only (default). place_order = trade when it fires.");
  p["action_side"] = choice({"buy", "sell"});
  p["action_currency_pair"] = param("string", "Pair to trade; defaults to `asset`.");
  p["action_order_type"] = choice({"market", "limit"});
  p["action_quantity"] = param("number");
  p["action_price"] = param("number");
  p["quantity_mode"] = choice(kQuantityModes);
  p["budget_value"] = param("number");
  p["budget_asset"] = param("string");
  p["one_shot"] = param("boolean", "true = fire once then deactivate. Default true for alerts and orders.");
  p["platform"] = schema::platform_parameter();
  return schema::tool(std::move(p), {"name", "asset", "indicator", "interval", "condition"});
}

json arm_rule_schema() {
  json p = json::object();
  p["rule_id"] = param("string", "The rule_id returned by the save_* tool that staged the rule.");
  return schema::tool(std::move(p), {"rule_id"});
}

constexpr std::string_view kSaveEventRule =
    "Save an event-triggered trading rule that fires when a specific economic/macro event occurs AND an optional "
    "price condition is met. Use for FOMC, CPI, NFP, GDP etc. The watcher uses AI + news to detect the event "
    "outcome.";

constexpr std::string_view kSaveEventRebalanceRule =
    "Save an event-triggered PORTFOLIO REBALANCE rule: when a macro/economic event happens with the given outcome "
    "(and an optional price guard passes), rebalance to a saved allocation template \u2014 either every eligible "
    "exchange account (automatic orders) or, with target \"wallet\", the connected Web3 wallet (the app opens the "
    "Portfolio Manager and the user approves each swap in their wallet). Use for \"if NFP comes in below "
    "expectations, rebalance to template X\". For two-way logic (\"lower \u2192 template X, higher \u2192 template "
    "Y\"), create TWO rules \u2014 one per outcome. Like all order-placing rules it is saved INACTIVE and must be "
    "armed (end with \"Shall I place it?\", then arm_rule on confirmation). Once armed, exchange rebalances run "
    "automatically with no further approval; wallet rebalances always wait for the user's wallet approval. Both "
    "honor the app's dry-run safety setting.";

constexpr std::string_view kSavePnlRule =
    "Save a rule that CLOSES ALL OPEN PERP POSITIONS across every connected exchange when the aggregate "
    "return-on-margin (total unrealized PnL \u00f7 total initial margin, in percent) crosses a threshold. Use for "
    "\"close all my perps if total open PnL hits +1%\" (take-profit \u2192 condition=roi_above, value=1) or \"... if "
    "it drops to -5%\" (stop-loss \u2192 condition=roi_below, value=-5). Supported venues: OKX and Crypto.com \u2014 "
    "other exchanges' perps aren't wired yet, so tell the user if they ask about another venue. Fails safe: the "
    "aggregate is only evaluated when every open perp reports both PnL and margin; if any is missing the rule will "
    "NOT fire. Like all order-placing rules it is saved INACTIVE and must be armed (end with \"Shall I arm it?\", "
    "then arm_rule on confirmation). Honors the app's dry-run safety setting.";

constexpr std::string_view kSaveSpreadRule =
    "Save a spread/arbitrage monitoring rule that watches orderbook spread conditions and fires multiple orders "
    "simultaneously when triggered. Use for: bid/ask inversions, spread narrowing/widening, cross-pair arbitrage. "
    "For an arb ALERT on one pair across all of the user's connected venues (no specific venues named), use "
    "condition='any_venue_arb'.";

constexpr std::string_view kSaveSchedule =
    "Save a recurring time-based rule. Use for DCA (\"buy $50 BTC every Monday at 9am\"), balance snapshots, or "
    "scheduled cancellations.";

constexpr std::string_view kSaveRule =
    "Save an automated if/then price-trigger rule. Use this when the user asks for a conditional order ('if BTC "
    "drops below X buy Y') OR a price alert ('alert me when BTC hits $X'). For alerts, set action_type='notify' "
    "\u2014 no order is placed, just a notification fires. For trades, action_type='place_order' (default).";

constexpr std::string_view kSaveIndicatorRule =
    "Save a rule that fires when a TECHNICAL INDICATOR crosses: RSI crossing a level (\"alert me when RSI(14) drops "
    "below 30 on the 1h\"), MACD crossing its signal line, price crossing a moving average, a fast MA crossing a "
    "slow MA (golden/death cross), or price crossing a Bollinger band. Every condition is a fresh CROSS between the "
    "previous candle and the current one \u2014 if the indicator is already past the level when the rule is saved, "
    "it waits for the next cross. It fires at most once per candle. Indicator math matches the Smart Chart's. "
    "action_type='notify' is an alert (active immediately); 'place_order' trades and is saved INACTIVE behind the "
    "arming gate, exactly like save_rule.";

// Arming is the single approval a staged rule gets, which is why the text ties the call to an
// explicit yes and names the rules that never need it.
constexpr std::string_view kArmRule =
    "Activate (arm) a staged automated rule so it will fire AUTOMATICALLY when its conditions are met \u2014 with NO "
    "further approval at fire time. Order-placing rules (save_rule with action_type='place_order', save_schedule "
    "with action_type='place_order', a non-alert spread rule, or any event rule) are saved INACTIVE and must be "
    "armed with this tool. Call it ONLY after the user has reviewed the staged rule and explicitly confirmed (e.g. "
    "clicked Yes to 'Shall I place it?'). Alerts/notifications and balance-log/cancel-all schedules are active on "
    "save and never need arming.";

constexpr std::string_view kListRules =
    "List the user's CURRENT saved rules (id, name, type, and active/armed state). Read-only \u2014 places no orders "
    "and changes nothing. ALWAYS call this before telling the user what rules exist or which are armed/active: "
    "rules can be created, armed, paused, or deleted in the UI at any time, so earlier tool results in this "
    "conversation may be stale.";

}  // namespace

// Builds the catalogue anew on each call. A name here has to match a branch in execute and the
// name the system prompt uses, as the model calls tools by these strings. list_rules passes an
// explicit empty object, because a default-constructed json would be null.
std::vector<ToolDef> defs() {
  return {
      {"save_event_rule", kSaveEventRule, save_event_rule_schema()},
      {"save_event_rebalance_rule", kSaveEventRebalanceRule, save_event_rebalance_rule_schema()},
      {"save_pnl_rule", kSavePnlRule, save_pnl_rule_schema()},
      {"save_spread_rule", kSaveSpreadRule, save_spread_rule_schema()},
      {"save_schedule", kSaveSchedule, save_schedule_schema()},
      {"save_rule", kSaveRule, save_rule_schema()},
      {"save_indicator_rule", kSaveIndicatorRule, save_indicator_rule_schema()},
      {"arm_rule", kArmRule, arm_rule_schema()},
      {"list_rules", kListRules, schema::tool(json::object())},
  };
}

// Answers one tool call. name and input are taken by value, so they live in the coroutine's frame
// across suspensions; context is a reference and must outlive the await. save_rule is awaited
// directly, while the other tools are plain calls sent to run_blocking. An unknown name or an
// adapter that cannot be built comes back as an error object, not as an exception.
Task<json> execute(std::string name, json input, const ToolContext& context, std::optional<json> confirmed) {
  using platform::runtime::run_blocking;
  Clock& clock = platform::runtime::system_clock();
  // Must come before the dispatch: the last return in run takes any name without a branch of its
  // own, so this test is what keeps an unknown tool from being saved as a rebalance rule.
  if (!handles(name)) co_return error_object(fmt::format("unknown tool: {}", name));
  // Resolved while input is still whole; the save_rule branch moves input away afterwards.
  auto venue = resolve_platform_str(input, context);
  // The dispatcher runs a saving tool only once the call's venue adapter
  // could be built; save_rule asks its own for the baseline quote.
  if (name == "save_rule") {
    auto venue_adapter = co_await build_adapter(context, input);
    // Returns before save_rule is called, so without an adapter no rule is stored and the caller
    // gets the adapter's message.
    if (!venue_adapter) co_return error_object(venue_adapter.message);
    co_return co_await save_rule(std::move(input), *venue_adapter.adapter, std::move(venue), clock);
  }
  // The others read and fsync the rules file: off the shared workers.
  auto run = [&]() -> json {
    // The only branch that passes confirmed on; the saving tools never see it.
    if (name == "arm_rule") return arm_rule_tool(input, context, confirmed);
    if (name == "list_rules") return list_rules_tool();
    if (name == "save_indicator_rule") return save_indicator_rule(input, venue, clock);
    if (name == "save_schedule") return save_schedule(input, venue, clock);
    if (name == "save_spread_rule") return save_spread_rule(input, venue, clock);
    if (name == "save_pnl_rule") return save_pnl_rule(input, clock);
    if (name == "save_event_rule") return save_event_rule(input, venue, clock);
    // Serves save_event_rebalance_rule, the one name in defs without a test above. A new tool that
    // handles accepts needs its own branch before this line, or its input would be treated as a
    // rebalance rule.
    return save_event_rebalance_rule(input, context, clock);
  };
  // run holds references to this frame's variables. They stay valid because the coroutine is
  // suspended here, with its frame alive, until the blocking work has finished.
  co_return co_await run_blocking(std::move(run));
}

}  // namespace zavro::ai::tools::rules
