// The catalogue the model is offered, in its fixed order. Names,
// descriptions and schemas are sent to the model exactly as written here:
// the descriptions tell it when to call a tool and what to confirm first,
// so their wording is part of how the assistant behaves.
#include <mutex>

#include "ai/rule_tools.hpp"
#include "ai/tool_support.hpp"
#include "ai/tools.hpp"

namespace zavro::ai::tools {

using nlohmann::json;
using schema::choice;
using schema::list;
using schema::param;
using schema::platform_parameter;
using schema::target_parameter;
using schema::tool;

namespace {

// One order of place_order_sequence; also the first five parameters of
// place_order.
json order_line_properties() {
  // Only the properties are given, without a required list: each user of this function states
  // side, currency_pair and quantity as required itself. An order without order_type is read as a
  // market order. Each call returns a new object, so place_order can add to its own.
  return json{{"side", choice({"buy", "sell"})},
              {"currency_pair", param("string")},
              {"quantity", param("number")},
              {"order_type", choice({"market", "limit"})},
              {"price", param("number")}};
}

// Builds the first part of the catalogue in the same order as the table's rows, from get_balances
// to fetch_news. The order of the push_back calls is the order the model receives. Where a second
// argument is passed to tool, it names the required parameters.
std::vector<ToolDef> venue_chart_news_defs() {
  std::vector<ToolDef> defs;
  // Nothing is required, so a call with an empty input is valid; the venue then comes from the
  // turn's focused platform or, without one, from the default among the enabled ones.
  defs.push_back({"get_balances",
                  "Get all balances in the user's exchange account. Pass platform to target a specific exchange; "
                  "omit to use the focused platform.",
                  tool(json{{"platform", platform_parameter()}})});
  defs.push_back({"get_price", "Get current price for a trading pair e.g. btcusd, ethusd, BTC-USDT",
                  tool(json{{"pair", param("string")}, {"platform", platform_parameter()}}, {"pair"})});
  // The pairs are a list but platform is a single value, so one call asks one venue for all of its
  // pairs.
  defs.push_back({"get_multiple_prices", "Get prices for multiple trading pairs at once",
                  tool(json{{"pairs", list(param("string"))}, {"platform", platform_parameter()}}, {"pairs"})});
  defs.push_back({"get_orderbook",
                  "Get the live order book for a trading pair showing bids and asks. Use this when the user asks "
                  "about the orderbook, market depth, bid/ask spread, liquidity, or wants to monitor rates and "
                  "price levels.",
                  tool(json{{"pair", param("string", "Trading pair e.g. btcusd, ethusd, BTC-USDT")},
                            {"platform", platform_parameter()}},
                       {"pair"})});
  // The hint about cancelling is there because cancel_order needs an order's id.
  defs.push_back({"get_orders",
                  "List orders from the exchange. status='open' returns currently open/pending orders. "
                  "status='filled' returns filled trade history. Use 'open' when the user asks about "
                  "open/pending/active orders or wants to cancel something.",
                  tool(json{{"status", choice({"all", "open", "filled", "cancelled"})},
                            {"platform", platform_parameter()}})});
  {
    // Here platform sits beside the order's own fields, because the whole input is read as one
    // order. In a sequence it is given once, outside the lines.
    json properties = order_line_properties();
    properties["platform"] = platform_parameter();
    // The price cannot be on the required list, since a market order goes without one and the
    // schema is the same for both types.
    defs.push_back({"place_order", "Place a buy or sell order. Always confirm with user first.",
                    tool(std::move(properties), {"side", "currency_pair", "quantity"})});
  }
  {
    // The schema of one line, nested below in the orders array. In this initialiser the outer
    // braces become an object because every element is a pair that starts with a string, while the
    // three bare names after required become an array. A line has no platform, as the confirmation
    // key holds one venue beside the whole list.
    json line{{"type", "object"},
              {"properties", order_line_properties()},
              {"required", {"side", "currency_pair", "quantity"}}};
    // Neither the confirmation key nor the card takes up reason, so a repeated call that words it
    // differently still has the same key.
    defs.push_back({"place_order_sequence",
                    "Execute multiple orders simultaneously. Use for arbitrage, hedging, or any strategy requiring "
                    "multiple orders fired at the same time. All orders are placed on the same platform.",
                    tool(json{{"orders", list(std::move(line))},
                              {"reason", param("string")},
                              {"platform", platform_parameter()}},
                         {"orders"})});
  }
  // The id is text, not a number, and an empty one yields no confirmation key, which leaves the
  // refusal to the tool.
  defs.push_back({"cancel_order", "Cancel an open order by its ID",
                  tool(json{{"order_id", param("string")}, {"platform", platform_parameter()}}, {"order_id"})});

  {
    // This object has no required list of its own, so the model may send it half filled; the chart
    // tool then decides whether it amounts to an order.
    json pending{{"type", "object"},
                 {"description", "If this is a limit-order confirmation, include details to render a price line."},
                 {"properties", json{{"side", choice({"buy", "sell"})},
                                     {"price", param("number")},
                                     {"quantity", param("number")},
                                     {"currency_pair", param("string")}}}};
    // The call does more than draw. When the result carries a pending order, that order is also
    // set out as the turn's proposal, with the type fixed to limit, so the details asked for in
    // this description are what the user's YES will place. Changing the wording about limit orders
    // therefore changes the confirmation flow too.
    defs.push_back(
        {"show_chart",
         "Display a candlestick price chart for a trading pair. ALWAYS call this: (1) after get_price or "
         "get_multiple_prices when the user asks about price or market data; (2) when presenting a LIMIT order "
         "confirmation \u2014 include the order details so a price line is shown on the chart. Do NOT call this for "
         "market orders, balance queries, or rule creation.",
         tool(json{{"pair", param("string", "Trading pair, e.g. btcusd, ethusd, solusd")},
                   {"timeframe", choice({"1D", "1W", "1M", "3M"}, "Default 1W.")},
                   {"current_price", param("number", "Current price from get_price, used as reference annotation.")},
                   {"pending_order", std::move(pending)}},
              {"pair"})});
  }
  // The pair is optional so that the model can ask for whatever chart is in view without guessing
  // its name.
  defs.push_back(
      {"read_chart",
       "Read what the user is currently seeing on their price chart: a candle summary (period high/low, last close, "
       "% change), the live values and signals of any technical indicators they have enabled (RSI, MACD, moving "
       "averages, Bollinger), AND any levels/ranges/trendlines/zones/Fibonacci they have DRAWN \u2014 each reduced "
       "to how price is interacting with it (touches, closes above/below, distance %, whether price sits inside a "
       "range, projected trendline value, nearest fib level). Call this whenever the user refers to 'the chart', "
       "'my drawing', 'this level/range/line/zone', asks you to interpret their annotations, or asks what price is "
       "doing around the levels they marked. Omit pair to read the chart most recently in view.",
       tool(json{{"pair", param("string", "Trading pair, e.g. btcusd. Omit to read the last-viewed chart.")}})});
  // The news tool runs without a venue adapter, so no platform parameter is offered.
  defs.push_back(
      {"fetch_news",
       "Fetch recent financial news, market analysis, or macro data from trusted sources. Use this for current "
       "events, market sentiment, macro conditions, geopolitical news, or anything requiring fresh information "
       "beyond price data.",
       tool(json{{"query", param("string",
                                 "What to search for \u2014 e.g. 'Bitcoin ETF approval', 'Fed rate decision', "
                                 "'CPI release'.")},
                 {"source_filter",
                  param("string", "Optional: restrict to a single trusted source domain, e.g. 'reuters.com'")}},
            {"query"})});
  return defs;
}

// Builds the last part of the catalogue. It is a list of its own because the rule tools'
// definitions go between the two parts.
std::vector<ToolDef> portfolio_swap_defs() {
  std::vector<ToolDef> defs;
  // A successful preview also proposes rebalance_portfolio with the same input, so target and
  // platforms carry over. There is no strategy parameter here, and a call without one is keyed as
  // market. A later rebalance call to exchanges with strategy limit thus has a different key and
  // needs its own confirmation.
  defs.push_back(
      {"preview_rebalance",
       "Preview a portfolio rebalance for a saved allocation template WITHOUT placing any orders. For exchanges "
       "(default) returns each connected account's current-vs-target allocation (drift) and the exact buy/sell "
       "orders; for target \"wallet\" returns the network used, the wallet's drift and the planned DEX swaps. "
       "ALWAYS call this before rebalance_portfolio. `template` is the template's name (or id); if the user hasn't "
       "named one, call this with no `template` to list the saved templates and ask which to use.",
       tool(json{{"template",
                  param("string", "Name or id of the saved allocation template. Omit to list available templates.")},
                 {"target", target_parameter()},
                 {"platforms", list(param("string"),
                                    "Optional subset of exchange platform ids to rebalance. Omit for all eligible "
                                    "crypto accounts.")}})});
  // The amount is a string, unlike the quantity of an order, so 0.1 arrives as the digits typed
  // and not as a binary fraction. The venue choices are DEX venues and are separate from the
  // exchange platforms of the other tools. The table lists this tool as showing, not acting, so
  // the consent gate lets it run without a confirmed key.
  defs.push_back(
      {"open_wallet_swap",
       "Quote a one-off DEX swap in the user's connected Web3 wallet and open the Swap window pre-filled with it. "
       "Use for \"swap 0.1 ETH to USDC on Base\", \"what would I get for 500 USDC in AVAX?\", \"quote ETH \u2192 "
       "USDC on Arbitrum\". It quotes every DEX venue on that chain (Uniswap v2/v3/v4, Aero and PancakeSwap on "
       "Base/Ethereum/Arbitrum, Pharaoh on Avalanche, SushiSwap, Definitive) and returns the best quote plus each "
       "venue's answer \u2014 summarize the best venue, what the user receives, the minimum after slippage, and how "
       "the venues compared. It NEVER executes anything: the user reviews the swap in the window and approves it in "
       "their own wallet. Needs a connected wallet (Settings \u2192 DEX Trading) that approved the chain. Only the "
       "curated tokens of each chain are supported.",
       tool(json{{"chain", param("string", "Network: ethereum, arbitrum, base, polygon or avalanche (or its chain id).")},
                 {"token_in", param("string",
                                    "Symbol to pay with, e.g. ETH, USDC, WBTC. The native coin (ETH, POL, AVAX) means "
                                    "the native asset.")},
                 {"token_out", param("string", "Symbol to receive.")},
                 {"amount", param("string", "Amount of token_in, in display units (e.g. \"0.1\").")},
                 {"slippage_pct", param("number", "Optional slippage tolerance in percent. Default 0.5.")},
                 {"venue", choice({"best", "uniswap", "aero", "pharaoh", "pancakeswap", "sushiswap", "definitive"},
                                  "Optional. Default best price across venues.")}},
            {"chain", "token_in", "token_out", "amount"})});
  // The template is required here but optional in the preview, because without one there is
  // nothing to confirm or start. The quoted question is the same one that unconfirmed_message
  // tells the model to ask, so the two texts have to change together.
  defs.push_back(
      {"rebalance_portfolio",
       "Execute a portfolio rebalance to the named template. For exchanges (default) this places the buy/sell "
       "orders that bring each connected account to target and PLACES REAL ORDERS unless the app's dry-run safety "
       "setting is on. For target \"wallet\" it opens the Portfolio Manager on the template, where the user reviews "
       "the swaps and approves each one in their wallet. NEVER call this until you have (1) called "
       "preview_rebalance, (2) shown the user the drift and the planned orders, and (3) received explicit "
       "confirmation. Treat it exactly like placing an order \u2014 end your proposal with the verbatim line "
       "\"Shall I place it?\" and only call this once the user agrees.",
       tool(json{{"template", param("string", "Name or id of the saved allocation template to rebalance to.")},
                 {"target", target_parameter()},
                 {"platforms",
                  list(param("string"), "Optional subset of exchange platform ids. Omit for all eligible crypto accounts.")},
                 {"strategy", choice({"market", "limit"}, "Order type for the rebalance. Default market.")}},
            {"template"})});
  return defs;
}

// The list is a function-local static, which C++ initialises exactly once even when several
// threads make the first call together. Callers get a const reference to it, so it can be read
// from many turns without a lock.
const std::vector<ToolDef>& catalogue() {
  // Built once: the schemas never change, and every turn copies them.
  static const std::vector<ToolDef> defs = [] {
    // The order of these three steps is the order of the finished list: venue, chart and news
    // tools, then the rule tools, then portfolio and swap.
    std::vector<ToolDef> all = venue_chart_news_defs();
    for (auto& def : rules::defs()) all.push_back(std::move(def));
    // The function returns a new vector that lives until the loop ends, so moving its elements out
    // leaves no other holder with emptied definitions.
    for (auto& def : portfolio_swap_defs()) all.push_back(std::move(def));
    return all;
  }();
  return defs;
}

}  // namespace

// Returning by value copies the shared list, so a caller may change or move from its own. The
// schemas are copied in full; the names and descriptions are views, which stay valid for the tools
// written here because they point at string literals.
std::vector<ToolDef> tool_defs() { return catalogue(); }

}  // namespace zavro::ai::tools
