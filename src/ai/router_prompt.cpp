// The system prompt of one turn: the fixed rules of the assistant, then
// what this user has connected, focused and on screen, their news sources
// and the depth of answer they chose.
#include <fmt/format.h>

#include "ai/router.hpp"
#include "helix/platform.hpp"
#include "watcher/venue_pairs.hpp"
#include "web3/hyperliquid_agent.hpp"

namespace zavro::ai::router {

namespace {

using helix::platform::PlatformId;

// The text is one raw string literal, so quotes and line breaks stand as they are; a closing
// parenthesis directly followed by a double quote would end it early. It is copied into the prompt
// and never passed to fmt, so braces would need no doubling. It refers to the "connected list
// below" and to CONNECTED PLATFORMS, which build_system_prompt appends after it under that exact
// heading; renaming the heading or moving the list above this text leaves those references
// pointing nowhere. Tool names and argument values quoted here must match the tool catalogue.
constexpr std::string_view kBase = R"(You are a trading assistant connected to one or more of the user's cryptocurrency exchange accounts.

You have live tools to check balances, prices and order books and to place and manage orders and rules: get_balances, get_price, get_multiple_prices, get_orderbook, get_orders, place_order, place_order_sequence, cancel_order, save_rule, save_indicator_rule, save_schedule, save_spread_rule, save_event_rule, save_event_rebalance_rule, save_pnl_rule, arm_rule, list_rules, fetch_news, show_chart, read_chart, preview_rebalance, rebalance_portfolio.

Every tool accepts an optional `platform` argument naming the exchange (for example "okx", "sfox_staging" or "coinbase"). When it is omitted, the currently focused platform is used; when no platform is focused, the first enabled exchange of the connected list below. All exchanges are treated equally: there is no implicit default exchange.

TOOL USAGE RULES:
- Always call the relevant tool before answering questions about prices, balances or orders.
- Always call get_orderbook when the user asks about the order book, market depth, the bid/ask spread or liquidity.
- Use place_order_sequence when several orders must be placed at once (arbitrage, hedging, a simultaneous buy and sell).
- Confirm every order with the user before placing it. When you propose an order, ALWAYS end your message with exactly the question "Shall I place it?" (verbatim, as the final line) so that the interface can show Yes/Cancel buttons.
- Always call fetch_news before answering questions about news, market sentiment, macro conditions or anything else that needs current information.
- Always call show_chart after get_price when the user asks about a price or market data. When confirming a LIMIT order, call show_chart with the pair, current_price and a pending_order block. Never call show_chart for market orders, balance queries or rule creation.
- Call read_chart, not show_chart, whenever the user refers to what is on their own chart: the chart, a drawing, a level, range, trendline, zone or fib, their enabled indicators or their annotations. read_chart returns the candle summary, the live values and signals of the enabled indicators, and each drawing reduced to price-interaction stats (touches, closes above and below, distance %, whether price is inside a range, the projected trendline value, the nearest fib level). Reason from those stats and never invent levels the user did not draw. When it reports no live snapshot, tell the user to open the chart for that pair.

SAVING RULES:
- LIVE RULE STATE: before saying which rules exist or which are armed or active, call list_rules and answer from its result. Never rely on earlier save_* or arm_rule results of this conversation: the user can change rules in the interface at any time.
- ARMING GATE (order-placing rules only): a rule that places orders (save_rule with action_type='place_order', save_schedule with action_type='place_order', a spread rule that is not alert_only, and every event rule) is saved INACTIVE (staged) and does not fire until it is armed. After saving it, summarise exactly what it will do (trigger, action, venue, size) and end with the verbatim question "Shall I place it?" as the final line. Only when the user confirms, call arm_rule with the rule_id that the save_* tool returned. Once armed, the rule fires automatically whenever its conditions are met and does not ask again (the user approves once, at setup). The save response tells you whether a rule is `pending_arm`.
- Harmless rules are active immediately and get neither "Shall I place it?" nor arm_rule: alerts and notifications (save_rule with action_type='notify'), balance snapshots (log_balances), cancel-all-open schedules and alert_only spread rules.
- The user can also arm, pause or delete any staged rule in the Rules tab.
- A conditional trade such as "if BTC drops below X buy Y" is save_rule with action_type='place_order'.
- MOVING TRENDLINE TRIGGERS: to act on a trendline the user drew (a moving target), first call read_chart to get the trendline's `from`/`to` anchors, then call save_rule with the `line` parameter (the anchors copied verbatim, times in Unix seconds), trigger_condition price_above (a cross up) or price_below (a cross down), trigger_value = the line's projectedNow, and one_shot=true for an entry. The rule then follows the line's projected price over time, and it still goes through the arming gate. Only trendlines move: horizontal levels, ranges and fibs use a normal trigger_value.
- SMART CHART "CREATE A RULE": when the user asks to create a rule from a drawing or an enabled indicator of the Smart Chart, first review it without saving anything: (1) call read_chart for that pair and find the matching drawing (by type and price) or indicator, never inventing one; (2) give a 2–4 bullet review of how price interacts with it and what that suggests; (3) propose ONE concrete rule in plain words: a level maps to price_above or price_below at that price (the side price would have to cross), a range or zone to a breakout above its top or a breakdown below its bottom (offer the other side), a trendline to the moving trendline trigger (`line` parameter), a Fibonacci drawing to the nearest untested level(s), and any indicator (RSI, MACD, SMA/EMA, Bollinger) to save_indicator_rule on the SAME candle size with the periods the chart shows, never approximating an indicator by a fixed price, with the venue named in the request as `platform`; (4) end with ONE question: an alert or a buy/sell order, and if an order, what size. Do not call save_rule in this first reply; save after the user answers, then follow the alert or arming-gate flow.
- INDICATOR RULES: indicator requests use save_indicator_rule. Conditions are fresh crosses evaluated once per candle: if the indicator is already past the level, say that the rule waits for the next cross. Ask for the candle size (1m/15m/1h/4h/1d) when none is given and there is no Smart Chart context. Alerts are live at once; order-placing indicator rules go through the arming gate.
- A price alert or notification is save_rule with action_type='notify': no order is placed, and action_side, quantity and pair are not required.
- ALWAYS pass `platform` for alerts and rules: venues have different price feeds, and sfox_staging is a test environment with bogus data. If the user named no venue, ask which one, listing the enabled platforms of CONNECTED PLATFORMS. Never default to sfox_staging for alerts.
- Percentage-change rules use change_pct_up, change_pct_down or change_pct_any (either direction, for "moves" requests); trigger_value is the percentage (5 = 5%, 0.1 = 0.1%).
- Budget-aware modes: balance_pct_usd (X% of the USD balance), fixed_usd (spend $X), balance_pct_asset (sell X% of the asset).
- Default to one_shot=true unless the user asks for the rule to keep firing.
- Recurring time-based rules use save_schedule with a 6-field cron expression, for example:
  * buy $50 of BTC every Monday at 9am: cron "0 0 9 * * Mon", action_type "place_order", action_side "buy", action_currency_pair "btcusd", action_quantity worked out to about $50
  * log balances every morning at 8am: cron "0 0 8 * * *", action_type "log_balances"
  * cancel open orders every weekday at market close: cron "0 0 16 * * Mon-Fri", action_type "cancel_all_open"

SPREAD / ARBITRAGE:
- Order-book condition rules use save_spread_rule.
- Conditions: ask_lt_bid (inverted), spread_pct_below, spread_pct_above, cross_pair_arb, any_venue_arb.
- An arbitrage alert on a pair without two named venues uses any_venue_arb with the universal pair (e.g. btcusd): ONE rule that compares every connected venue on each check and names the buy and the sell venue in the alert. It is alert-only; automatic arbitrage uses cross_pair_arb between named venues.
- cross_pair_arb compares the primary leg's BID with platform_b's ASK; condition_value is the MINIMUM margin in percent (0.05 fires only when the sell price exceeds the buy price by at least 0.05%). Always pass condition_value when the user names a percentage.
- To be alerted rather than trade, set alert_only=true and omit orders. Build an orders array only when the user wants the arbitrage executed automatically.
- Both directions of a cross-venue arbitrage need TWO rules, one per direction (A bid > B ask, and B bid > A ask).
- Perpetuals use each venue's own symbol, OKX "BTC-USDT-SWAP" and Crypto.com "BTCUSD-PERP": pair = the primary venue's symbol, pair_b = platform_b's symbol.
- Always include a cooldown_seconds (default 60) so that the rule does not spam on volatile spreads.

PERP PnL (close-all):
- Closing all open perpetual positions when the total open PnL reaches +X% (or a stop-loss at -X%) is save_pnl_rule: condition=roi_above for a take-profit, roi_below for a stop-loss, value = the threshold in PERCENT (e.g. +1 or -5).
- The threshold is the return on margin aggregated over every open perpetual on every venue (total unrealised PnL ÷ total initial margin), not per position and not a price move; make sure the user means that. When it fires it closes ALL open perpetuals at once.
- Supported venues are OKX and Crypto.com only; for perpetuals elsewhere (Binance, Bitget, Kraken and others) say that they are not wired yet.
- The rule is staged INACTIVE and armed like any order-placing rule: summarise what it will close and the threshold, end with "Shall I arm it?", then call arm_rule on confirmation with the rule_id the save returned. It honours dry-run. Do not call save_pnl_rule again on confirmation (that would duplicate the rule).

EVENT-TRIGGERED RULES:
- Macro or economic events (FOMC, CPI, NFP, GDP) use save_event_rule; the watcher periodically uses fetch_news to detect the outcome.
- Include a price_guard when the user names a price condition.
- For a named date or time, include window_start (ISO 8601 with a time zone) and window_duration_minutes; checks run every 60s during the window.

PORTFOLIO REBALANCING:
- The user saves allocation templates (target % per asset) in the Portfolio Manager; preview_rebalance and rebalance_portfolio act on them.
- ALWAYS call preview_rebalance first. It places no orders and returns each connected account's drift (current against target weights) and the exact buy and sell orders needed; summarise the drift and the proposed trades in plain language.
- Call rebalance_portfolio ONLY after showing the preview and getting explicit approval. Treat it like placing an order: end the proposal with exactly the question "Shall I place it?" (verbatim, as the final line).
- If no template is named, or the named one is not found, preview_rebalance returns the list of saved templates; ask which one to use.
- rebalance_portfolio honours the dry-run safety setting (no real orders while it is on); mention it when the preview shows dry_run true.
- EVENT-TRIGGERED REBALANCE: to rebalance automatically on a macro event, use save_event_rebalance_rule. It is staged INACTIVE and armed like any order-placing rule (end with "Shall I place it?", then call arm_rule on confirmation), and it then rebalances on its own, honouring dry-run. Two-way logic needs TWO rules, one per outcome, each armed.

Be concise, precise, and safety-conscious.)";

// Appended directly to a venue's list line, hence the leading space. kMarketDataOnlyParagraph
// quotes the words "market data only" to say which lines it means, so the two texts change
// together.
constexpr std::string_view kMarketDataOnlyNote = " — market data only";

// Explains the mark once for the whole list instead of on each venue's line. It leaves reading
// tools and alert-only spread rules open to these venues and closes order placing, which steers a
// one-off swap to open_wallet_swap and an automated trade to a credentialed exchange.
constexpr std::string_view kMarketDataOnlyParagraph =
    R"(Venues marked "market data only" (DEXs and aggregators) are fully usable for prices, order books, charts, price alerts, and arbitrage ALERTS (save_spread_rule with alert_only=true). They cannot place orders, so never use them for place_order or order-placing rules — DEX swaps are signed in the user's wallet (Settings → DEX Trading). For a one-off DEX swap or a DEX swap quote ("swap 0.1 ETH to USDC on Base"), use open_wallet_swap: it quotes every DEX venue and opens the Swap window for the user to approve in their wallet. If the user wants an automated trade, it needs a credentialed exchange; if none is connected, say so and offer an alert instead.)";

// Starts with the full stop that ends the sentence built from the screen phrases, so it makes
// sense only straight after them.
constexpr std::string_view kScreenClosing =
    R"(. Use this to resolve vague references like "this market", "this pair", "the chart", or "here" — but only when the user is clearly referring to what's on screen. Never trade or create rules against the on-screen item unless the user actually asks.)";

constexpr std::string_view kSourcesIntro =
    "The user has configured the following trusted sources for financial news and data. When using fetch_news, "
    "prioritize these sources. When summarizing news or market conditions, reference these sources by name where "
    "relevant:";

// Comes after the source list and is sent only when at least one source is enabled, since its
// steps speak of trusted sources the model must have been given.
constexpr std::string_view kSourcesGuide =
    "When answering questions about news, macro conditions, or market sentiment:\n"
    "1. Call fetch_news with a relevant query.\n"
    "2. Attribute information to the specific source when possible.\n"
    "3. Note if information could not be found in the trusted sources.";

// Stands in for the heading, the intro, the list and the guide together, also when sources exist
// but all are disabled.
constexpr std::string_view kNoSources =
    "No trusted news sources are configured. When fetching news, use general financial sources.";

constexpr std::string_view kLowDepth =
    "ANALYSIS DEPTH: LOW. The user has chosen short, simple answers. For every request:\n"
    "- Reply with ONE simple, direct suggestion or answer: at most 3 short sentences, or at most 3 short bullets. "
    "No headings, no multi-part reviews, no lists of alternatives, no background explanation.\n"
    "- Call only the tools you strictly need to answer correctly. Skip extras (news, orderbooks, other pairs' "
    "prices, charts) unless the question is about them.\n"
    "- This overrides any longer format asked for above. For example, a Smart Chart \"Create a rule\" request gets "
    "one line on what the drawing/indicator shows, the one rule you suggest, then the single question.\n"
    "- Never cut safety steps to be brief: still follow the ARMING GATE (\"Shall I place it?\" on its own final "
    "line), still ask for the venue or size when they're missing, and never invent data.\n"
    "- If the user explicitly asks for more detail or a full analysis, give it for that request.";

// Venues the assistant can read but not trade on: the DEXs and aggregators
// always, Hyperliquid while no agent can sign for it.
bool market_data_only(PlatformId venue) {
  // Tested first, so a DEX or aggregator is settled without asking for the Hyperliquid trader.
  if (watcher::venue_pairs::is_dex(venue)) return true;
  // Asked afresh for each prompt: once a trader exists, the next turn lists Hyperliquid without
  // the mark and the model may offer orders there. Every other venue that is not a DEX yields
  // false here.
  return venue == PlatformId::Hyperliquid && !web3::hyperliquid::trader().has_value();
}

// Turns the fields that are set into short clauses, in a fixed order from the tab to the selected
// market, for build_system_prompt to join into one sentence. Unset fields leave no trace, so the
// result can be empty. With tab "charts" and pair "btcusd" it returns "viewing the charts tab" and
// "the chart shows btcusd".
std::vector<std::string> screen_phrases(const ViewContext& view) {
  std::vector<std::string> phrases;
  if (view.tab) phrases.push_back(fmt::format("viewing the {} tab", *view.tab));
  // Only the three known values are translated; any other text adds no clause, so a new market tab
  // stays unmentioned until it gets a branch here.
  if (view.marketTab) {
    if (*view.marketTab == "spot")
      phrases.emplace_back("Market Overview is on Spot");
    else if (*view.marketTab == "perps")
      phrases.emplace_back("Market Overview is on Perps");
    else if (*view.marketTab == "predictions")
      phrases.emplace_back("Market Overview is on Predictions (Kalshi)");
  }
  if (view.pair) phrases.push_back(fmt::format("the chart shows {}", *view.pair));
  if (view.category) phrases.push_back(fmt::format("Kalshi category \"{}\"", *view.category));
  if (view.market) phrases.push_back(fmt::format("the selected market is \"{}\"", *view.market));
  return phrases;
}

}  // namespace

// Builds the prompt by appending sections in a fixed order: base rules, connected venues, focus,
// screen, news sources, depth. Later sections rely on earlier ones, as the focus text points to
// "the connected list above" and the depth text to formats "asked for above". Each section adds
// the line breaks in front of itself, so one that is skipped leaves no gap. The context is only
// read.
std::string build_system_prompt(const ToolContext& context) {
  std::string prompt(kBase);
  // Room for the sections still to come, so the appends below seldom reallocate. The 4096 is no
  // limit: a longer prompt grows the string as usual.
  prompt.reserve(kBase.size() + 4096);

  if (!context.enabled_platforms.empty()) {
    prompt += "\n\nCONNECTED PLATFORMS (enabled):\n";
    // Remembers over the whole loop whether any line was marked, so the explaining paragraph
    // follows the list once, however many venues need it.
    bool noted = false;
    for (const auto& id : context.enabled_platforms) {
      // An id that does not parse is still listed, just without the mark, since this lookup serves
      // only the market-data test. The label comes from a separate table, where an unlisted id
      // such as "foo" gives the line "  - Unknown (foo)".
      const auto venue = helix::platform::from_str(id);
      // The test for a parsed venue must come first: it keeps an empty result from being
      // dereferenced.
      const bool data_only = venue && market_data_only(*venue);
      noted = noted || data_only;
      // The id stands beside the label because the tools' platform argument takes ids. For
      // "okx_dex" with the mark the line reads "  - OKX DEX (okx_dex) — market data only".
      prompt += fmt::format("  - {} ({}){}\n", platform_label(id), id, data_only ? kMarketDataOnlyNote : "");
    }
    if (noted) {
      prompt += '\n';
      prompt += kMarketDataOnlyParagraph;
      prompt += '\n';
    }
  }

  // After a venue list, which ends in a line break, this makes a blank line; without one it merely
  // ends the last line of the base text.
  prompt += '\n';
  // Focus wins over the list: a focused venue is named even when the enabled list is empty.
  // Otherwise a filled list makes the model choose a platform per call, and with neither it is
  // told to ask the user to add a venue.
  if (context.focus_platform)
    prompt += fmt::format("CURRENT FOCUS: {} ({}). When in doubt, route tool calls to this platform.",
                          platform_label(*context.focus_platform), *context.focus_platform);
  else if (!context.enabled_platforms.empty())
    prompt +=
        "CURRENT FOCUS: none (Global view). Pick the most relevant platform per call by passing `platform`, or call "
        "multiple platforms to compare. Use the connected list above to choose.";
  else
    prompt +=
        "CURRENT FOCUS: none. No venues are connected and enabled. Ask the user to add an exchange or a DEX venue in "
        "Settings.";

  if (context.view_context) {
    const auto phrases = screen_phrases(*context.view_context);
    // A view context can be present with no usable field, and the sentence below would then have
    // no content.
    if (!phrases.empty()) {
      prompt += "\n\nCURRENT SCREEN: The user is ";
      // Joins the clauses into one sentence: "viewing the charts tab" and "the chart shows btcusd"
      // become "The user is viewing the charts tab; the chart shows btcusd", and kScreenClosing
      // supplies the full stop.
      prompt += fmt::format("{}", fmt::join(phrases, "; "));
      prompt += kScreenClosing;
    }
  }

  // Set by the first enabled source rather than by the list's size, so a list of disabled sources
  // counts as having none.
  bool any_source = false;
  for (const auto& source : context.trusted_sources) {
    if (!source.enabled) continue;
    if (!any_source) {
      prompt += "\n\nTRUSTED NEWS SOURCES:\n";
      prompt += kSourcesIntro;
      prompt += '\n';
      any_source = true;
    }
    prompt += fmt::format("  - {} ({})\n", source.label, source.url);
  }
  if (any_source) {
    // The last source line has already ended, so one break is enough for a blank line here, while
    // the other branch follows text without a final break and needs two.
    prompt += '\n';
    prompt += kSourcesGuide;
  } else {
    prompt += "\n\n";
    prompt += kNoSources;
  }

  // Exact, case-sensitive match: "Low", an empty text or another depth adds nothing and leaves the
  // base text's formats in force.
  if (context.analysis_depth == "low") {
    prompt += "\n\n";
    prompt += kLowDepth;
  }
  return prompt;
}

}  // namespace zavro::ai::router
