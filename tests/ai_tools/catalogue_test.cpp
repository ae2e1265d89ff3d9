// The tool catalogue as the model receives it: names, descriptions and
// schemas character for character, in their fixed order, and each
// provider's declaration form built from the same list.

#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/claude.hpp"
#include "ai/gemini.hpp"
#include "ai/openai.hpp"
#include "ai/rule_tools.hpp"
#include "ai/tool_table.hpp"
#include "ai/tool_support.hpp"
#include "ai/tools.hpp"

namespace zavro::ai::tools {
namespace {

using nlohmann::json;

// Object members without the enclosing braces, so it can be spliced between other properties. The
// code that splices it adds the commas. nlohmann::json keeps object keys sorted, so dump() puts
// "description" ahead of "type" here, and the fragment has to go where "platform" falls
// alphabetically among its neighbours, for example after "pair" or "order_id" and before "price"
// or "status".
const std::string kPlatform =
    R"("platform":{"description":"Optional. Exchange platform id: 'sfox_staging', 'sfox_prod', 'okx', 'coinbase', 'kraken', 'cryptocom'. Omit to use the currently focused platform.","type":"string"})";
// Shared by the two rebalance tools. The backslashed quotes sit in a raw string on purpose: they
// are JSON escapes that dump() writes back, so they must reach the comparison as a backslash and a
// quote.
const std::string kTarget =
    R"("target":{"description":"What to rebalance: \"exchanges\" (default) = the connected exchange accounts via buy/sell orders; \"wallet\" = the connected Web3 wallet via DEX swaps the user approves in their wallet. Use \"wallet\" when the user talks about their wallet, DEX or on-chain holdings.","enum":["exchanges","wallet"],"type":"string"})";
// The five fields of one order inside place_order_sequence. place_order has the same five but
// cannot reuse this text, because its "platform" property sorts between "order_type" and "price"
// and would have to split the fragment.
const std::string kOrderLine =
    R"("currency_pair":{"type":"string"},"order_type":{"enum":["market","limit"],"type":"string"},"price":{"type":"number"},"quantity":{"type":"number"},"side":{"enum":["buy","sell"],"type":"string"})";

// One expected catalogue entry. The description is compared as plain text and the schema as the
// compact output of dump(), so a changed space, comma or key order in either string fails the
// test.
struct Golden {
  // Used both to look the tool up and as the trace label when a comparison fails.
  const char* name;
  std::string description;
  // Compact JSON with keys in sorted order at every level: "properties", "required", "type" at the
  // top, and the parameters alphabetically below. Arrays keep their written order, so the sequence
  // inside "required" and "enum" counts.
  std::string schema;
};

// Written out by hand from the catalogue's texts, not from the code.
std::vector<Golden> goldens() {
  return {
      {"get_balances",
       "Get all balances in the user's exchange account. Pass platform to target a specific exchange; omit to use "
       "the focused platform.",
       R"({"properties":{)" + kPlatform + R"(},"required":[],"type":"object"})"},
      {"get_price", "Get current price for a trading pair e.g. btcusd, ethusd, BTC-USDT",
       R"({"properties":{"pair":{"type":"string"},)" + kPlatform + R"(},"required":["pair"],"type":"object"})"},
      {"get_multiple_prices", "Get prices for multiple trading pairs at once",
       R"({"properties":{"pairs":{"items":{"type":"string"},"type":"array"},)" + kPlatform +
           R"(},"required":["pairs"],"type":"object"})"},
      {"get_orderbook",
       "Get the live order book for a trading pair showing bids and asks. Use this when the user asks about the "
       "orderbook, market depth, bid/ask spread, liquidity, or wants to monitor rates and price levels.",
       R"({"properties":{"pair":{"description":"Trading pair e.g. btcusd, ethusd, BTC-USDT","type":"string"},)" +
           kPlatform + R"(},"required":["pair"],"type":"object"})"},
      {"get_orders",
       "List orders from the exchange. status='open' returns currently open/pending orders. status='filled' returns "
       "filled trade history. Use 'open' when the user asks about open/pending/active orders or wants to cancel "
       "something.",
       R"({"properties":{)" + kPlatform +
           R"(,"status":{"enum":["all","open","filled","cancelled"],"type":"string"}},"required":[],"type":"object"})"},
      {"place_order", "Place a buy or sell order. Always confirm with user first.",
       R"({"properties":{"currency_pair":{"type":"string"},"order_type":{"enum":["market","limit"],"type":"string"},)" +
           kPlatform +
           R"(,"price":{"type":"number"},"quantity":{"type":"number"},"side":{"enum":["buy","sell"],"type":"string"}},"required":["side","currency_pair","quantity"],"type":"object"})"},
      {"place_order_sequence",
       "Execute multiple orders simultaneously. Use for arbitrage, hedging, or any strategy requiring multiple "
       "orders fired at the same time. All orders are placed on the same platform.",
       R"({"properties":{"orders":{"items":{"properties":{)" + kOrderLine +
           R"(},"required":["side","currency_pair","quantity"],"type":"object"},"type":"array"},)" + kPlatform +
           R"(,"reason":{"type":"string"}},"required":["orders"],"type":"object"})"},
      {"cancel_order", "Cancel an open order by its ID",
       R"({"properties":{"order_id":{"type":"string"},)" + kPlatform +
           R"(},"required":["order_id"],"type":"object"})"},
      {"show_chart",
       "Display a candlestick price chart for a trading pair. ALWAYS call this: (1) after get_price or "
       "get_multiple_prices when the user asks about price or market data; (2) when presenting a LIMIT order "
       "confirmation \u2014 include the order details so a price line is shown on the chart. Do NOT call this for "
       "market orders, balance queries, or rule creation.",
       R"({"properties":{"current_price":{"description":"Current price from get_price, used as reference annotation.","type":"number"},"pair":{"description":"Trading pair, e.g. btcusd, ethusd, solusd","type":"string"},"pending_order":{"description":"If this is a limit-order confirmation, include details to render a price line.","properties":{"currency_pair":{"type":"string"},"price":{"type":"number"},"quantity":{"type":"number"},"side":{"enum":["buy","sell"],"type":"string"}},"type":"object"},"timeframe":{"description":"Default 1W.","enum":["1D","1W","1M","3M"],"type":"string"}},"required":["pair"],"type":"object"})"},
      {"read_chart",
       "Read what the user is currently seeing on their price chart: a candle summary (period high/low, last close, "
       "% change), the live values and signals of any technical indicators they have enabled (RSI, MACD, moving "
       "averages, Bollinger), AND any levels/ranges/trendlines/zones/Fibonacci they have DRAWN \u2014 each reduced to "
       "how price is interacting with it (touches, closes above/below, distance %, whether price sits inside a "
       "range, projected trendline value, nearest fib level). Call this whenever the user refers to 'the chart', 'my "
       "drawing', 'this level/range/line/zone', asks you to interpret their annotations, or asks what price is doing "
       "around the levels they marked. Omit pair to read the chart most recently in view.",
       R"({"properties":{"pair":{"description":"Trading pair, e.g. btcusd. Omit to read the last-viewed chart.","type":"string"}},"required":[],"type":"object"})"},
      {"fetch_news",
       "Fetch recent financial news, market analysis, or macro data from trusted sources. Use this for current "
       "events, market sentiment, macro conditions, geopolitical news, or anything requiring fresh information "
       "beyond price data.",
       R"({"properties":{"query":{"description":"What to search for )"
       "\u2014"
       R"( e.g. 'Bitcoin ETF approval', 'Fed rate decision', 'CPI release'.","type":"string"},"source_filter":{"description":"Optional: restrict to a single trusted source domain, e.g. 'reuters.com'","type":"string"}},"required":["query"],"type":"object"})"},
      {"preview_rebalance",
       "Preview a portfolio rebalance for a saved allocation template WITHOUT placing any orders. For exchanges "
       "(default) returns each connected account's current-vs-target allocation (drift) and the exact buy/sell "
       "orders; for target \"wallet\" returns the network used, the wallet's drift and the planned DEX swaps. ALWAYS "
       "call this before rebalance_portfolio. `template` is the template's name (or id); if the user hasn't named "
       "one, call this with no `template` to list the saved templates and ask which to use.",
       R"({"properties":{"platforms":{"description":"Optional subset of exchange platform ids to rebalance. Omit for all eligible crypto accounts.","items":{"type":"string"},"type":"array"},)" +
           kTarget +
           R"(,"template":{"description":"Name or id of the saved allocation template. Omit to list available templates.","type":"string"}},"required":[],"type":"object"})"},
      {"open_wallet_swap",
       "Quote a one-off DEX swap in the user's connected Web3 wallet and open the Swap window pre-filled with it. Use "
       "for \"swap 0.1 ETH to USDC on Base\", \"what would I get for 500 USDC in AVAX?\", \"quote ETH \u2192 USDC on "
       "Arbitrum\". It quotes every DEX venue on that chain (Uniswap v2/v3/v4, Aero and PancakeSwap on "
       "Base/Ethereum/Arbitrum, Pharaoh on Avalanche, SushiSwap, Definitive) and returns the best quote plus each "
       "venue's answer \u2014 summarize the best venue, what the user receives, the minimum after slippage, and how "
       "the venues compared. It NEVER executes anything: the user reviews the swap in the window and approves it in "
       "their own wallet. Needs a connected wallet (Settings \u2192 DEX Trading) that approved the chain. Only the "
       "curated tokens of each chain are supported.",
       R"({"properties":{"amount":{"description":"Amount of token_in, in display units (e.g. \"0.1\").","type":"string"},"chain":{"description":"Network: ethereum, arbitrum, base, polygon or avalanche (or its chain id).","type":"string"},"slippage_pct":{"description":"Optional slippage tolerance in percent. Default 0.5.","type":"number"},"token_in":{"description":"Symbol to pay with, e.g. ETH, USDC, WBTC. The native coin (ETH, POL, AVAX) means the native asset.","type":"string"},"token_out":{"description":"Symbol to receive.","type":"string"},"venue":{"description":"Optional. Default best price across venues.","enum":["best","uniswap","aero","pharaoh","pancakeswap","sushiswap","definitive"],"type":"string"}},"required":["chain","token_in","token_out","amount"],"type":"object"})"},
      {"rebalance_portfolio",
       "Execute a portfolio rebalance to the named template. For exchanges (default) this places the buy/sell orders "
       "that bring each connected account to target and PLACES REAL ORDERS unless the app's dry-run safety setting "
       "is on. For target \"wallet\" it opens the Portfolio Manager on the template, where the user reviews the swaps "
       "and approves each one in their wallet. NEVER call this until you have (1) called preview_rebalance, (2) "
       "shown the user the drift and the planned orders, and (3) received explicit confirmation. Treat it exactly "
       "like placing an order \u2014 end your proposal with the verbatim line \"Shall I place it?\" and only call "
       "this once the user agrees.",
       R"({"properties":{"platforms":{"description":"Optional subset of exchange platform ids. Omit for all eligible crypto accounts.","items":{"type":"string"},"type":"array"},"strategy":{"description":"Order type for the rebalance. Default market.","enum":["market","limit"],"type":"string"},)" +
           kTarget +
           R"(,"template":{"description":"Name or id of the saved allocation template to rebalance to.","type":"string"}},"required":["template"],"type":"object"})"},
  };
}

// Returns a pointer into the caller's vector, so the vector must outlive it and must not be
// resized meanwhile. A missing name gives nullptr, and with duplicates the first one wins;
// duplicates are caught by the set in ConventionsHoldForEveryTool.
const ToolDef* find(const std::vector<ToolDef>& defs, std::string_view name) {
  for (const auto& def : defs)
    if (def.name == name) return &def;
  return nullptr;
}

// Goes from the goldens to the catalogue, so a tool without a golden passes unnoticed here. The
// order and number of tools are pinned by the next test instead.
TEST(ToolCatalogue, EveryOwnToolMatchesItsGoldenText) {
  const auto defs = tool_defs();
  for (const auto& golden : goldens()) {
    SCOPED_TRACE(golden.name);
    const ToolDef* def = find(defs, golden.name);
    // Fatal on purpose, since the next lines dereference the pointer. It ends the whole test, so
    // goldens after a missing tool are not compared in that run.
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->description, golden.description);
    // Comparing dumped text and not parsed JSON pins the exact characters. The order in which the
    // code adds properties does not matter, because the keys are sorted anyway, but reordering a
    // "required" list shows up.
    EXPECT_EQ(def->input_schema.dump(), golden.schema);
  }
}

// Builds the expected list from three parts so that it holds in both states: 11 + 3 = 14 names
// while rules::defs() is empty, and 11 + 9 + 3 = 23 once it is filled.
TEST(ToolCatalogue, OrderAndCountWithOrWithoutTheRuleTools) {
  const auto defs = tool_defs();
  std::vector<std::string> names;
  for (const auto& def : defs) names.emplace_back(def.name);
  const std::vector<std::string> head = {"get_balances", "get_price",     "get_multiple_prices", "get_orderbook",
                                         "get_orders",   "place_order",   "place_order_sequence", "cancel_order",
                                         "show_chart",   "read_chart",    "fetch_news"};
  // The rule tools belong between fetch_news and preview_rebalance. They count as one block:
  // either all nine are expected in this order or none is.
  const std::vector<std::string> rules = {"save_event_rule", "save_event_rebalance_rule", "save_pnl_rule",
                                          "save_spread_rule", "save_schedule",            "save_rule",
                                          "save_indicator_rule", "arm_rule",              "list_rules"};
  const std::vector<std::string> tail = {"preview_rebalance", "open_wallet_swap", "rebalance_portfolio"};
  std::vector<std::string> want = head;
  // The rule tools land separately; once they are in, the whole list of 23
  // is fixed.
  if (!rules::defs().empty()) want.insert(want.end(), rules.begin(), rules.end());
  // Added after the rule tools in both states, which keeps rebalance_portfolio at the very end.
  // The provider test below relies on that when it looks for the cache mark on the last tool.
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(names, want);
  EXPECT_EQ(defs.size(), rules::defs().empty() ? 14u : 23u);
  // The dispatcher's view must agree with the catalogue: each rule name is handled exactly when
  // the rule definitions are present, so a tool cannot be offered without a handler or handled
  // without being offered.
  for (const auto& name : rules) EXPECT_EQ(rules::handles(name), !rules::defs().empty()) << name;
}

// Checks structure instead of wording, so it also covers the rule tools, for which there is no
// golden text. A new tool has to meet these rules before a golden is written for it.
TEST(ToolCatalogue, ConventionsHoldForEveryTool) {
  const auto defs = tool_defs();
  std::set<std::string_view> names;
  std::size_t with_platform = 0;
  for (const auto& def : defs) {
    SCOPED_TRACE(std::string(def.name));
    // insert() reports false in its second member when the name is already in the set, which turns
    // a duplicate name into a failure.
    EXPECT_TRUE(names.insert(def.name).second);
    const json& schema = def.input_schema;
    // Exactly "type", "properties" and "required". A tool with no mandatory parameter still
    // carries an empty "required" array, as get_balances does.
    EXPECT_EQ(schema.size(), 3u);
    EXPECT_EQ(schema.at("type"), "object");
    // This check and the next are fatal because the loop below walks both values and would
    // otherwise work on the wrong kind of JSON.
    ASSERT_TRUE(schema.at("properties").is_object());
    ASSERT_TRUE(schema.at("required").is_array());
    // A required name missing from "properties" would demand an argument that the schema does not
    // describe.
    for (const auto& required : schema.at("required")) EXPECT_TRUE(schema.at("properties").contains(required));
    // The parameter is optional wherever it occurs, since leaving it out means the focused
    // platform. The contains() check must come first: operator[] on a const json requires the key
    // to exist.
    if (schema.at("properties").contains("platform")) {
      ++with_platform;
      EXPECT_EQ(schema["properties"]["platform"], tools::schema::platform_parameter());
      EXPECT_THAT(schema.at("required"), ::testing::Not(::testing::Contains("platform")));
    }
    // No keyword the catalogue does not use, anywhere.
    std::vector<const json*> open{&schema};
    while (!open.empty()) {
      const json* node = open.back();
      open.pop_back();
      // Elements of an array are checked one by one. The arrays under "enum" and "required" do not
      // get here, because their keys are checked but their values are not pushed.
      if (node->is_array()) {
        for (const auto& e : *node) open.push_back(&e);
        continue;
      }
      // Scalars have no keywords to check.
      if (!node->is_object()) continue;
      for (auto it = node->begin(); it != node->end(); ++it) {
        // The keys below "properties" are parameter names chosen by the catalogue, not schema
        // keywords, so only their values are pushed. Checking the names against the keyword list
        // would reject "pair" or "price".
        if (it.key() == "properties") {
          for (const auto& p : *it) open.push_back(&p);
          continue;
        }
        EXPECT_THAT(it.key(), ::testing::AnyOf("type", "description", "enum", "items", "required"));
        if (it.key() == "type") {
          // The type must be a single string out of these five. A list of types would make
          // get<std::string>() throw, and "integer" or "null" would fail the match.
          EXPECT_THAT(it->get<std::string>(), ::testing::AnyOf("string", "number", "boolean", "array", "object"));
        }
        // Besides "properties", this is the one keyword whose value is itself a schema, so the
        // walk has to go down into it.
        if (it.key() == "items") open.push_back(&*it);
      }
    }
  }
  // The eight are get_balances through cancel_order; five of the nine rule tools bring it to 13.
  // The "platforms" list of the rebalance tools is a different key and does not count.
  EXPECT_EQ(with_platform, rules::defs().empty() ? 8u : 13u);
  // tool_defs() is called again to show that repeated calls give the same list, with the same
  // schema at each index.
  EXPECT_EQ(defs.size(), tool_defs().size());
  for (std::size_t i = 0; i < defs.size(); ++i) EXPECT_EQ(defs[i].input_schema, tool_defs()[i].input_schema);
}

// Runs one list through the three provider adapters and compares entry by entry, so a reordered,
// dropped or altered tool shows up at its index.
TEST(ToolCatalogue, EachProviderDeclaresTheSameList) {
  const auto defs = tool_defs();
  const json claude = claude::tool_blocks_with_cache(defs);
  const json openai = openai::tool_functions(defs);
  const json gemini = gemini::tool_declarations(defs);
  // The sizes are fatal checks because the loop indexes all three results by the same i. Gemini
  // differs in shape: a single outer element holds the whole list under "functionDeclarations".
  ASSERT_EQ(claude.size(), defs.size());
  ASSERT_EQ(openai.size(), defs.size());
  ASSERT_EQ(gemini.size(), 1u);
  const json& declared = gemini[0].at("functionDeclarations");
  ASSERT_EQ(declared.size(), defs.size());
  for (std::size_t i = 0; i < defs.size(); ++i) {
    SCOPED_TRACE(std::string(defs[i].name));
    const bool last = i + 1 == defs.size();
    json want_claude{{"name", defs[i].name}, {"description", defs[i].description}, {"input_schema", defs[i].input_schema}};
    // Only the final block carries the cache mark, which in the Claude API covers the prefix up to
    // and including that block. One mark therefore serves the whole tool list, and an extra mark
    // on an earlier tool would fail the comparison.
    if (last) want_claude["cache_control"] = json{{"type", "ephemeral"}};
    EXPECT_EQ(claude[i], want_claude);
    // The extra parentheses around the expected value are needed: the preprocessor does not treat
    // braces as grouping, so the commas inside would otherwise split it into several macro
    // arguments.
    EXPECT_EQ(openai[i], (json{{"type", "function"},
                                {"function", {{"name", defs[i].name},
                                              {"description", defs[i].description},
                                              {"parameters", defs[i].input_schema}}}}));
    // Gemini takes a tool without arguments only without "parameters".
    json want_gemini{{"name", defs[i].name}, {"description", defs[i].description}};
    // The test is on "properties", not on "required": get_balances requires nothing but has an
    // optional platform, so it keeps its "parameters".
    if (!defs[i].input_schema.at("properties").empty()) want_gemini["parameters"] = defs[i].input_schema;
    EXPECT_EQ(declared[i], want_gemini);
  }
  EXPECT_EQ(claude.back().at("name"), "rebalance_portfolio");
}

// Each tool's name, handler, kind, confirmation and status text live in one
// row of the tool table: every catalogued tool has exactly one, no row is
// left without a catalogue entry, and every tool that moves money or arms a
// rule has a confirmation, so none can run without the user's YES.
TEST(ToolTable, EveryCataloguedToolHasExactlyOneRowAndEveryActingOneAConfirmation) {
  // The catalogue's 23 names, written out rather than read from the code.
  const std::vector<std::string_view> names = {
      "get_balances",        "get_price",           "get_multiple_prices",       "get_orderbook",
      "get_orders",          "place_order",         "place_order_sequence",      "cancel_order",
      "show_chart",          "read_chart",          "fetch_news",                "save_event_rule",
      "save_event_rebalance_rule", "save_pnl_rule", "save_spread_rule",          "save_schedule",
      "save_rule",           "save_indicator_rule", "arm_rule",                  "list_rules",
      "preview_rebalance",   "open_wallet_swap",    "rebalance_portfolio"};
  // A set drops order and repeats, so comparing it proves that the same names exist and nothing
  // more. Unlike the tests above, this one expects all 23 names and so needs the rule tools to be
  // present.
  std::set<std::string_view> catalogued;
  for (const auto& def : tool_defs()) catalogued.insert(def.name);
  EXPECT_EQ(catalogued, std::set<std::string_view>(names.begin(), names.end()));
  for (const auto name : names) {
    std::size_t rows = 0;
    // Counts matching rows instead of calling find_tool(), since a lookup that returns one pointer
    // could not reveal a second row of the same name.
    for (const ToolRow& row : tool_table()) rows += row.name == name ? 1 : 0;
    EXPECT_EQ(rows, 1u) << name;
  }
  for (const ToolRow& row : tool_table()) {
    SCOPED_TRACE(std::string(row.name));
    // The opposite direction of the loop above: that one finds names without a row, this one finds
    // rows without a name.
    EXPECT_TRUE(catalogued.contains(row.name)) << "a row without a catalogue entry";
    EXPECT_NE(row.run, nullptr);
    EXPECT_FALSE(row.status.empty());
    // Holds both ways: an acting tool without a confirmation fails, and so does a confirmation on
    // a tool that does not act.
    EXPECT_EQ(row.kind == Kind::acts, row.confirmation != nullptr);
    if (row.confirmation != nullptr) {
      // A confirmation must be complete, with all three members set. The guard above keeps tools
      // without one from being dereferenced.
      EXPECT_NE(row.confirmation->key, nullptr);
      EXPECT_NE(row.confirmation->card, nullptr);
      EXPECT_NE(row.confirmation->at_market, nullptr);
    }
    // What the other parts read is the row.
    EXPECT_EQ(reads_only(row.name), row.kind == Kind::reads);
    // The label shown for a running tool must come from the row's status text, so changing the
    // status changes both.
    EXPECT_EQ(claude::tool_label(row.name), row.status);
  }
  // Together with one row per name, an equal total leaves no room for further rows.
  EXPECT_EQ(tool_table().size(), names.size());
  std::vector<std::string_view> acting;
  for (const ToolRow& row : tool_table())
    if (row.kind == Kind::acts) acting.push_back(row.name);
  // Compared as a vector, so table order counts too. The tools that save a rule are not in the
  // list while arm_rule is, and open_wallet_swap is absent as well. A new acting tool has to be
  // added here deliberately.
  EXPECT_EQ(acting, (std::vector<std::string_view>{"place_order", "place_order_sequence", "cancel_order", "arm_rule",
                                                   "rebalance_portfolio"}));
  // An unknown name gives no row, and the label falls back to a general text instead of failing.
  EXPECT_EQ(find_tool("no_such_tool"), nullptr);
  EXPECT_EQ(claude::tool_label("no_such_tool"), "Working…");
}

}  // namespace
}  // namespace zavro::ai::tools
