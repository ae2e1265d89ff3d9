// The chart tools (the chart slot of the turn, the published snapshot and
// the saved drawings) and the rebalance tools through the rebalancer's own
// plans and start, against scriptable venues behind the registry.

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/tool_support.hpp"
#include "commands/drawings.hpp"
#include "portfolio/executor.hpp"
#include "portfolio/portfolio_fixture.hpp"
#include "tool_fixture.hpp"
#include "web3/session.hpp"

namespace zavro::ai::tools {
namespace {

using helix::platform::PlatformId;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds nothing to the shared fixture; it gives these tests their own suite name. The call(), slot,
// view and raised() used below come from ToolTest.
class ChartTools : public test::ToolTest {};

// Each call must replace the whole slot. The rows run one after another without a reset, so a
// price or pending order left over from an earlier row would break a later comparison.
TEST_F(ChartTools, ShowChartFillsTheSlotAndTheLastChartWins) {
  EXPECT_EQ(call("show_chart", json{{"pair", "ETH-USD"}}).dump(),
            R"({"__chart":true,"current_price":null,"label":"ETH/USD","message":"chart rendered inline below this message","pair":"ethusd","pending_order":null,"timeframe":"1W"})");
  // The pair is stored in lower case without its separator, and the label is built from it. Values
  // that were not given are null in the result and nullopt in the slot.
  EXPECT_EQ(slot->peek(), (ChartData{"ethusd", "1W", "ETH/USD", std::nullopt, std::nullopt}));

  struct Row {
    json input;
    ChartData want;
  };
  // Wrong types count as missing: pair 5 becomes btcusd and the price "3000" is dropped. Any
  // string timeframe is kept, even "" or "4H". The label strips trailing "usd" repeatedly, so
  // usdusd leaves "/USD", while ethusdt does not end in it and becomes "ETHUSDT/USD". A pending
  // order needs a price; without a quantity it gets 0, and without its own pair it takes the
  // chart's.
  const Row rows[] = {
      {json::object(), {"btcusd", "1W", "BTC/USD", std::nullopt, std::nullopt}},
      {json{{"pair", 5}, {"timeframe", ""}}, {"btcusd", "", "BTC/USD", std::nullopt, std::nullopt}},
      {json{{"pair", "ethusdt"}, {"timeframe", "4H"}, {"current_price", "3000"}},
       {"ethusdt", "4H", "ETHUSDT/USD", std::nullopt, std::nullopt}},
      {json{{"pair", "usdusd"}}, {"usdusd", "1W", "/USD", std::nullopt, std::nullopt}},
      {json{{"pair", "sol/usd"}, {"pending_order", {{"side", "buy"}}}}, {"solusd", "1W", "SOL/USD", std::nullopt, std::nullopt}},
      {json{{"pair", "sol/usd"}, {"current_price", 150.5}, {"pending_order", {{"side", "buy"}, {"price", 140}}}},
       {"solusd", "1W", "SOL/USD", 150.5, PendingOrder{"buy", 140, 0, "solusd"}}},
      {json{{"pending_order", {{"side", "sell"}, {"price", 1}, {"quantity", 2}, {"currency_pair", "BTC-USD"}}}},
       {"btcusd", "1W", "BTC/USD", std::nullopt, PendingOrder{"sell", 1, 2, "btcusd"}}},
      {json{{"pending_order", "buy at 40k"}}, {"btcusd", "1W", "BTC/USD", std::nullopt, std::nullopt}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input.dump());
    const json result = call("show_chart", row.input);
    EXPECT_EQ(slot->peek(), row.want);
    EXPECT_EQ(result.at("label"), row.want.label);
    EXPECT_EQ(result.at("pending_order").is_null(), !row.want.pending_order);
  }
  // Index 6 is the sell row, so inserting a row before it shifts this check. The whole numbers 1
  // and 2 come back as 1.0 and 2.0 because the order stores them as floating point.
  const json last = call("show_chart", rows[6].input);
  EXPECT_EQ(last.at("pending_order").dump(), R"({"currency_pair":"btcusd","price":1.0,"quantity":2.0,"side":"sell"})");
  // The chart tools need no venue and raise nothing.
  EXPECT_THAT(raised(), IsEmpty());
}

// The order of steps matters: the fallback to saved drawings can be seen only until
// publish_chart_snapshot() is called further down.
TEST_F(ChartTools, ReadChartGivesTheSnapshotElseTheSavedDrawings) {
  // No snapshot has been published in this process yet.
  commands::drawings::save_drawings(t.app, "btcusd", json::array({json{{"kind", "level"}, {"price", 40000}}}));
  // With neither a pair nor a view, the tool falls back to btcusd.
  json got = call("read_chart", json::object());
  EXPECT_EQ(got.at("pair"), "btcusd");
  EXPECT_EQ(got.at("drawings").dump(), R"([{"kind":"level","price":40000}])");
  EXPECT_THAT(got.at("note").get<std::string>(), ::testing::StartsWith("No live chart snapshot (the chart may not"));
  // From here the pair in view replaces that default. An explicit pair still wins, and a pair that
  // is not a string counts as omitted.
  view = ViewContext{.pair = "ETH-USD"};
  EXPECT_EQ(call("read_chart", json::object()).at("pair"), "ethusd");
  EXPECT_EQ(call("read_chart", json{{"pair", "SOL/USD"}}).at("drawings"), json::array());
  EXPECT_EQ(call("read_chart", json{{"pair", 12}}).at("pair"), "ethusd");

  // Once published, the snapshot for ethusd is returned as it is, without the note or the
  // drawings. Asking for btcusd must not return it, as it belongs to another pair.
  commands::drawings::publish_chart_snapshot(json{{"pair", "ethusd"}, {"last_close", 3100}});
  EXPECT_EQ(call("read_chart", json{{"pair", "ETH/USD"}}).dump(), R"({"last_close":3100,"pair":"ethusd"})");
  EXPECT_EQ(call("read_chart", json::object()).at("last_close"), 3100);
  EXPECT_EQ(call("read_chart", json{{"pair", "btcusd"}}).at("pair"), "btcusd");
}

// Has its own call() because it builds on the portfolio fixture and not on ToolTest. Its context
// holds just the app and the consent, with no chart slot or view.
class RebalanceTools : public test::PortfolioTest {
 protected:
  // The call as the user confirmed it.
  json call(const std::string& name, json input) {
    ToolContext c{.app = t.app};
    // The consent is made for this exact name and input, so it has to be built before the input is
    // moved into execute_tool().
    c.consent = test::confirming(c, {{name, input}});
    return platform::runtime::block_on(execute_tool(name, std::move(input), c));
  }
  // Polls until the session has finished, for at most 30 seconds. Running out of time is not
  // reported here; the assertions after the call have to show it.
  void wait_for(const std::string& session) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (portfolio::executor::is_running(session) && std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
  }
  // The assistant's own notifications; the rebalancer raises its own too.
  std::vector<std::string> raised() const {
    // Keeps notifications whose title ends in " (chat)" and joins title, body and type into one
    // line. Missing fields count as empty text.
    std::vector<std::string> out;
    for (const auto& n : notifications())
      if (n.payload.value("title", "").ends_with(" (chat)"))
        out.push_back(n.payload.value("title", "") + " | " + n.payload.value("body", "") + " | " +
                    n.payload.value("type", ""));
    return out;
  }
};

// Both templates are named "Core", and the second also has "Core" as its id, so the results show
// which of name and id is tried first.
TEST_F(RebalanceTools, TemplateChoiceListsOrFindsTheTemplate) {
  saved_template({{"BTC", 100}}, "tpl_1");
  auto second = saved_template({{"ETH", 100}}, "Core");  // its id is the first one's name
  const std::string listing =
      R"("available_templates":[{"id":"tpl_1","name":"Core"},{"id":"Core","name":"Core"}],)";
  // A missing, blank or non-string template all mean that no choice was made, which returns the
  // list and a question instead of an error.
  for (const json& input : {json::object(), json{{"template", "  "}}, json{{"template", 7}}}) {
    EXPECT_EQ(call("preview_rebalance", input).dump(),
              "{" + listing + R"("message":"Which portfolio template should I preview?","needs_template":true})")
        << input.dump();
  }
  EXPECT_EQ(call("rebalance_portfolio", json::object()).at("message"), "Which portfolio template should I rebalance to?");
  // The name is trimmed before it is matched and quoted, so " Growth " appears as "Growth".
  EXPECT_EQ(call("preview_rebalance", json{{"template", " Growth "}}).dump(),
            "{" + listing + R"("message":"No template matches \"Growth\".","needs_template":true})");
  ToolContext c{.app = t.app};
  // Names are compared without regard to case and before ids: "Core" gives tpl_1 even though the
  // other template has exactly that id. Ids must match exactly, so "TPL_1" finds nothing.
  EXPECT_EQ(resolve_template(c, "cORE")->id, "tpl_1");  // by name, first in the file
  EXPECT_EQ(resolve_template(c, "Core")->id, "tpl_1");
  EXPECT_EQ(resolve_template(c, "tpl_1")->assets[0].symbol, "BTC");
  EXPECT_FALSE(resolve_template(c, "TPL_1"));
  (void)second;
}

TEST_F(RebalanceTools, PreviewOnExchangesThroughThePlanner) {
  saved_template({{"BTC", 50}, {"USD", 50}});
  auto kraken = connect(PlatformId::Kraken);
  kraken->balances.returns({fakes::balance("USD", 500)});
  kraken->price.returns(fakes::price_data("btcusd", 100));
  connect_broken(PlatformId::Bitstamp, "bitstamp_api_key");

  // "Wallet" with a capital is not the value "wallet", so the call takes the exchange path. Half
  // of 500 USD should be in BTC, which leaves it 250 short and gives the single order expected
  // below.
  const json got = call("preview_rebalance", json{{"template", "core"}, {"target", "Wallet"}});
  EXPECT_EQ(got.at("template_id"), "tpl_1");
  EXPECT_EQ(got.at("dry_run"), true);
  ASSERT_EQ(got.at("accounts").size(), 2u);
  EXPECT_EQ(got.at("accounts")[0].at("platform"), "kraken");
  EXPECT_EQ(got.at("accounts")[0].at("orders").size(), 1u);
  // An account that cannot be read stays in the result with its own error and does not stop the
  // others from being previewed.
  EXPECT_EQ(got.at("accounts")[1].at("error"), "Couldn't read account: missing credentials for bitstamp_api_key");
  EXPECT_EQ(got.at("note"),
            "Preview only \u2014 no orders placed. Summarize the drift and proposed orders for the user, then call "
            "rebalance_portfolio ONLY after they confirm.");

  // The 4 in the list is skipped and "kraken" limits the preview to one account. A list that
  // matches nothing gives an error and does not widen to all accounts.
  const json only = call("preview_rebalance", json{{"template", "tpl_1"}, {"platforms", json::array({"kraken", 4})}});
  EXPECT_EQ(only.at("accounts").size(), 1u);
  EXPECT_EQ(call("preview_rebalance", json{{"template", "tpl_1"}, {"platforms", json::array({"nope"})}}).dump(),
            R"({"error":"No eligible exchange accounts connected."})");
  EXPECT_THAT(raised(), IsEmpty());
}

TEST_F(RebalanceTools, RebalanceStartsOnlyAccountsWithOrders) {
  platform::runtime::start();
  saved_template({{"BTC", 50}, {"USD", 50}});
  auto kraken = connect(PlatformId::Kraken);
  kraken->balances.returns({fakes::balance("USD", 500)});
  kraken->price.returns(fakes::price_data("btcusd", 100));
  auto okx = connect(PlatformId::Okx);
  // This account holds ETH but its price lookup fails, so no order can be worked out for it. It is
  // left out of the started session, and the counts below stay at one.
  okx->balances.returns({fakes::balance("ETH", 1)});
  okx->price.fails("OKX error 51001: Instrument ID does not exist");

  const json got = call("rebalance_portfolio", json{{"template", "Core"}, {"strategy", "limit"}});
  ASSERT_EQ(got.value("success", false), true) << got.dump();
  const std::string session = got.at("session_id");
  // Waits for the session to end before its stored record is read and the venue's balances are
  // changed below.
  wait_for(session);
  EXPECT_EQ(got.at("order_count"), 1);
  EXPECT_EQ(got.at("account_count"), 1);
  EXPECT_EQ(got.at("dry_run"), true);
  EXPECT_EQ(got.at("message"),
            "Rebalance to \"Core\" started: 1 order(s) across 1 account(s) (DRY RUN \u2014 no real orders). Track "
            "progress in the Portfolios tab.");
  EXPECT_THAT(raised(), ElementsAre("Rebalance started (chat) | Core \u00b7 1 order(s) across 1 account(s) (DRY RUN "
                                    "\u2014 no real orders) | order"));
  const auto stored = portfolio::store::get_session(t.app, session);
  ASSERT_TRUE(stored);
  // The "limit" from the input has to reach the stored session, not just the reply.
  EXPECT_EQ(stored->strategy, portfolio::types::ExecStrategy::Limit);

  // Every account already on target or unpriced: nothing starts.
  kraken->balances.returns({fakes::balance("USD", 50), fakes::balance("BTC", 0.5)});
  EXPECT_EQ(call("rebalance_portfolio", json{{"template", "Core"}}).dump(),
            R"({"error":"Nothing to rebalance \u2014 every account is already within target, or none could be priced. Re-run preview_rebalance to see why."})"_json.dump());
  // Still the one from the first run: a rebalance that does not start raises no notification.
  EXPECT_EQ(raised().size(), 1u);
}

TEST_F(RebalanceTools, WalletTargetNeedsASession) {
  saved_template({{"ETH", 100}});
  // The wallet session is kept outside the fixture, so it is cleared before the first check and
  // again at the end, to keep a connected wallet from reaching other tests.
  web3::session::state::reset();
  EXPECT_EQ(call("preview_rebalance", json{{"template", "Core"}, {"target", "wallet"}}).dump(),
            R"({"error":"Connect your wallet first (Settings \u2192 DEX Trading)."})"_json.dump());
  EXPECT_EQ(call("rebalance_portfolio", json{{"template", "Core"}, {"target", "wallet"}}).dump(),
            R"({"error":"Connect your wallet first (Settings \u2192 DEX Trading)."})"_json.dump());

  web3::session::WalletSession s;
  s.topic = std::string(64, 'b');
  s.address = "0x00000000000000000000000000000000000000a1";
  // The preview accepts none of the approved chains, so it moves past the "connect your wallet"
  // error and stops at the network check.
  s.chains = {7777};
  s.peer_name = "Wallet";
  s.expiry = 4102444800;
  web3::session::report(t.app, s, "test");
  EXPECT_EQ(call("preview_rebalance", json{{"template", "Core"}, {"target", "wallet"}}).dump(),
            R"({"error":"Your wallet hasn't approved any supported network."})");
  // The same session that fails the preview still opens the Portfolio Manager, since nothing is
  // swapped at this point. The strategy 1 is not a string and does not stop the call.
  const json opened = call("rebalance_portfolio", json{{"template", "core"}, {"target", "wallet"}, {"strategy", 1}});
  EXPECT_EQ(opened.dump(),
            R"({"message":"Opened the wallet rebalance to \"Core\" in the Portfolio Manager. The user reviews the swaps there and approves each one in their wallet \u2014 nothing has been swapped yet.","success":true,"target":"wallet"})"_json.dump());
  // The handover to the window is a single event. It carries the resolved id tpl_1, not the "core"
  // the caller typed, and "chat" as its source.
  const auto sent = t.events->named("wallet-rebalance-request");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload.at("template_id"), "tpl_1");
  EXPECT_EQ(sent[0].payload.at("source"), "chat");
  EXPECT_THAT(raised(), IsEmpty());
  web3::session::state::reset();
}

}  // namespace
}  // namespace zavro::ai::tools
