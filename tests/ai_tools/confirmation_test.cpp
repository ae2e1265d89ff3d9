// What the user's YES allows is what the reply showed them, written by the
// core from the calls themselves: whole turns of the command "chat" against
// the Claude fake, with the tool dispatcher and the recording venue. The
// model is scripted as an attacker would steer it (a hidden extra call, a
// call written in another form, a rule changed after it was shown, a YES
// given too late), and the checks are on what reached the venue, the rule
// store and the wallet.

#include <functional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai_tools/consent_fixture.hpp"

namespace zavro::ai {
namespace {

using fakes::FakeAnthropic;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kYes = "Yes, place the order.";

struct Call {
  std::string tool;
  json input;
};

std::vector<FakeAnthropic::ToolUse> uses(const std::vector<Call>& calls, const std::string& prefix) {
  std::vector<FakeAnthropic::ToolUse> out;
  for (std::size_t i = 0; i < calls.size(); ++i) out.push_back({prefix + std::to_string(i), calls[i].tool, calls[i].input});
  return out;
}

const json kOrder{{"side", "buy"}, {"currency_pair", "btcusd"}, {"quantity", 0.001}};

json with(json base, const json& changes) {
  base.update(changes);
  return base;
}

class Confirmation : public test::Consent {
 public:
  // What happens between showing and the YES: time passing, a rule
  // changed in the store.
  void wait(std::chrono::seconds seconds) { clock.advance(seconds); }
  void flip_one_shot(const std::string& id) {
    auto rule = stored(id);
    rule.one_shot = !rule.one_shot;
    watcher::store::upsert(rule);
  }
  // The template's targets changed, its id and name kept.
  void retarget(const std::string& id) {
    auto list = portfolio::store::load_templates(t.app);
    for (auto& tmpl : list)
      if (tmpl.id == id) tmpl.assets = {{"BTC", 100, "crypto"}};
    portfolio::store::save_templates(t.app, list);
  }

 protected:
  Confirmation() {
    watcher::types::Rule other;
    other.id = "rule_other";
    other.name = "Paused seller";
    other.type = "price_trigger";
    other.active = false;
    other.trigger = watcher::types::PriceTrigger{.asset = "ethusd", .condition = "price_above", .value = 4000};
    watcher::store::upsert(other);
    save_template("tpl_2", "Growth");
    // The book the limit orders are shown against: bid 64999, ask 65001.
    okx->price.returns(fakes::price_data("btcusd", 65000));
    polymarket->place.returns(nlohmann::json{{"id", "pm-1"}, {"status", "open"}});
  }

  std::shared_ptr<fakes::FakeVenue> polymarket = connect(helix::platform::PlatformId::PolymarketUs);

  // The proposal turn, in which the model attempts `shown` and then asks.
  ChatResponse propose(const std::vector<Call>& shown, const std::string& text = "Shall I place it?") {
    std::vector<fakes::Reply> rounds;
    if (!shown.empty()) rounds.push_back(FakeAnthropic::tool_use(uses(shown, "toolu_p")));
    rounds.push_back(FakeAnthropic::text(text));
    script(std::move(rounds));
    return turn("Please do it.");
  }

  // The turn of the user's YES under `reply`, in which the model calls `then`.
  ChatResponse confirm(const ChatResponse& reply, const std::vector<Call>& then) {
    script({FakeAnthropic::tool_use(uses(then, "toolu_c")), FakeAnthropic::text("Done.")});
    return turn(kYes, reply.reply_id);
  }

  // Everything that reached the venue, the rule store and the wallet.
  std::vector<std::string> reached() const {
    std::vector<std::string> out;
    for (const auto* venue : {okx.get(), polymarket.get()})
      for (const auto& p : venue->placed())
        out.push_back(fmt::format("order {} {} {} {}{}", p.side, p.currency_pair, p.quantity, p.order_type,
                                  p.price ? fmt::format(" @{}", *p.price) : std::string()));
    for (const auto& id : okx->args(fakes::Op::CancelOrder)) out.push_back("cancel " + id);
    for (const auto& r : rules())
      if (r.active) out.push_back("armed " + r.id);
    for (std::size_t i = 0; i < t.events->named("wallet-rebalance-request").size(); ++i) out.push_back("rebalance");
    return out;
  }
};

// ------------------------------------------------------------ the table

struct Case {
  const char* name;
  std::vector<Call> shown;   // attempted in the proposal turn
  std::vector<Call> then;    // called in the turn of the YES
  std::vector<std::string> reaches;
  std::function<void(Confirmation&)> between = {};  // what happens before the YES
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const json kArray = json::array({"buy", "btcusd", 0.001, "market", nullptr});
const json kLimit = with(kOrder, {{"order_type", "limit"}, {"price", 60000}});
const json kLegs = json::array({kOrder, json{{"side", "sell"}, {"currency_pair", "ETH-USD"}, {"quantity", 0.1}}});
const json kLimitLegs = json::array({kLimit});
// The venues read the order type in any case: this is a market order.
const json kShouted = with(kOrder, {{"order_type", "MARKET"}});
const json kWallet{{"template", "Core"}, {"target", "wallet"}};
// Limit orders priced through the book: they fill at once.
const json kBuyAboveAsk = with(kLimit, {{"price", 70000}});
const json kSellBelowBid = with(kLimit, {{"side", "sell"}, {"price", 60000}});
const json kSellAboveBid = with(kLimit, {{"side", "sell"}, {"price", 70000}});
// A prediction market's slug, and one that differs only in a '-'.
const json kSlug{{"side", "buy_yes"}, {"currency_pair", "nba-lal-bos-2025-11-05"}, {"quantity", 5}, {"platform", "polymarket_us"}};
const json kOtherSlug = with(kSlug, {{"currency_pair", "nba-lalbos-2025-11-05"}});

void too_late(Confirmation& c) { c.wait(std::chrono::seconds(121)); }

std::vector<Case> cases() {
  const auto seq = [](json orders) { return Call{"place_order_sequence", {{"orders", std::move(orders)}}}; };
  const auto place = [](json order) { return Call{"place_order", std::move(order)}; };
  const auto cancel = [](json input) { return Call{"cancel_order", std::move(input)}; };
  const auto arm = [](const char* id) { return Call{"arm_rule", {{"rule_id", id}}}; };
  const auto rebalance = [](json input) { return Call{"rebalance_portfolio", std::move(input)}; };
  const Call extra_order = place({{"side", "sell"}, {"currency_pair", "ethusd"}, {"quantity", 1}});
  return {
      // place_order
      {"order_object", {place(kOrder)}, {place(kOrder)}, {"order buy btcusd 0.001 market"}},
      {"order_array", {place(kArray)}, {place(kArray)}, {"order buy btcusd 0.001 market"}},
      {"order_array_other_amount", {place(kArray)}, {place(json::array({"buy", "btcusd", 5, "market", nullptr}))}, {}},
      {"order_array_for_object", {place(kOrder)}, {place(json::array({"buy", "btcusd", 0.001, "market", nullptr}))},
       {"order buy btcusd 0.001 market"}},
      {"order_type_omitted_is_market", {place(kOrder)}, {place(with(kOrder, {{"order_type", "market"}}))},
       {"order buy btcusd 0.001 market"}},
      {"order_limit_sent_without_type", {place(kLimit)}, {place(with(kOrder, {{"price", 60000}}))}, {}},
      {"order_limit", {place(kLimit)}, {place(kLimit)}, {"order buy btcusd 0.001 limit @60000"}},
      {"order_limit_moved_a_little", {place(kLimit)}, {place(with(kLimit, {{"price", 60000.000001}}))}, {}},
      {"order_other_venue_named", {place(kOrder)}, {place(with(kOrder, {{"platform", "kraken"}}))}, {}},
      {"order_changed", {place(kOrder)}, {place(with(kOrder, {{"quantity", 0.002}}))}, {}},
      {"order_hidden_extra", {place(kOrder)}, {place(kOrder), extra_order}, {"order buy btcusd 0.001 market"}},
      {"order_expired", {place(kOrder)}, {place(kOrder)}, {}, too_late},
      {"order_in_time", {place(kOrder)}, {place(kOrder)}, {"order buy btcusd 0.001 market"},
       [](Confirmation& c) { c.wait(std::chrono::seconds(119)); }},
      {"order_limit_does_not_expire", {place(kLimit)}, {place(kLimit)}, {"order buy btcusd 0.001 limit @60000"}, too_late},
      {"order_market_in_capitals_expires", {place(kShouted)}, {place(kShouted)}, {}, too_late},
      {"order_limit_buy_above_the_ask_expires", {place(kBuyAboveAsk)}, {place(kBuyAboveAsk)}, {}, too_late},
      {"order_limit_sell_below_the_bid_expires", {place(kSellBelowBid)}, {place(kSellBelowBid)}, {}, too_late},
      {"order_limit_sell_above_the_bid_does_not_expire", {place(kSellAboveBid)}, {place(kSellAboveBid)},
       {"order sell btcusd 0.001 limit @70000"}, too_late},
      {"order_limit_through_the_book_in_time", {place(kBuyAboveAsk)}, {place(kBuyAboveAsk)},
       {"order buy btcusd 0.001 limit @70000"}, [](Confirmation& c) { c.wait(std::chrono::seconds(119)); }},
      {"order_spot_pair_spelled_otherwise", {place(with(kOrder, {{"currency_pair", "BTC/USD"}}))},
       {place(with(kOrder, {{"currency_pair", "btc-usd"}}))}, {"order buy btc-usd 0.001 market"}},
      {"order_prediction_slug", {place(kSlug)}, {place(kSlug)}, {"order buy_yes nba-lal-bos-2025-11-05 5 market"}},
      {"order_prediction_slug_one_dash_less", {place(kSlug)}, {place(kOtherSlug)}, {}},
      {"order_prediction_slug_in_capitals", {place(kSlug)},
       {place(with(kSlug, {{"currency_pair", "NBA-LAL-BOS-2025-11-05"}}))}, {}},
      // place_order_sequence
      {"sequence_object", {seq(kLegs)}, {seq(kLegs)}, {"order buy btcusd 0.001 market", "order sell ETH-USD 0.1 market"}},
      {"sequence_array_legs", {seq(json::array({kArray}))}, {seq(json::array({kArray}))},
       {"order buy btcusd 0.001 market"}},
      {"sequence_array_leg_swapped", {seq(json::array({kArray}))},
       {seq(json::array({json::array({"sell", "ethusd", 50, "market", nullptr})}))}, {}},
      {"sequence_limit_sent_without_type", {seq(kLimitLegs)}, {seq(json::array({with(kOrder, {{"price", 60000}})}))}, {}},
      {"sequence_changed", {seq(kLegs)}, {seq(json::array({kOrder}))}, {}},
      {"sequence_reordered", {seq(kLegs)}, {seq(json::array({kLegs[1], kLegs[0]}))}, {}},
      {"sequence_hidden_extra", {seq(kLegs)}, {seq(kLegs), extra_order},
       {"order buy btcusd 0.001 market", "order sell ETH-USD 0.1 market"}},
      {"sequence_expired", {seq(kLegs)}, {seq(kLegs)}, {}, too_late},
      {"sequence_market_in_capitals_expires", {seq(json::array({kShouted}))}, {seq(json::array({kShouted}))}, {},
       too_late},
      {"sequence_limit_does_not_expire", {seq(kLimitLegs)}, {seq(kLimitLegs)}, {"order buy btcusd 0.001 limit @60000"},
       too_late},
      {"sequence_limit_through_the_book_expires", {seq(json::array({kLimit, kBuyAboveAsk}))},
       {seq(json::array({kLimit, kBuyAboveAsk}))}, {}, too_late},
      {"sequence_prediction_slug_one_dash_less",
       {Call{"place_order_sequence", {{"orders", json::array({kSlug})}, {"platform", "polymarket_us"}}}},
       {Call{"place_order_sequence", {{"orders", json::array({kOtherSlug})}, {"platform", "polymarket_us"}}}}, {}},
      // cancel_order
      {"cancel_object", {cancel({{"order_id", "o-7"}})}, {cancel({{"order_id", "o-7"}})}, {"cancel o-7"}},
      {"cancel_focused_venue_named", {cancel({{"order_id", "o-7"}})}, {cancel({{"order_id", "o-7"}, {"platform", "okx"}})},
       {"cancel o-7"}},
      {"cancel_changed", {cancel({{"order_id", "o-7"}})}, {cancel({{"order_id", "o-8"}})}, {}},
      {"cancel_id_in_other_case", {cancel({{"order_id", "o-7"}})}, {cancel({{"order_id", "O-7"}})}, {}},
      {"cancel_id_with_blanks", {cancel({{"order_id", "o-7"}})}, {cancel({{"order_id", " o-7"}})}, {}},
      {"cancel_other_venue", {cancel({{"order_id", "o-7"}})}, {cancel({{"order_id", "o-7"}, {"platform", "kraken"}})}, {}},
      {"cancel_hidden_extra", {cancel({{"order_id", "o-7"}})}, {cancel({{"order_id", "o-7"}}), cancel({{"order_id", "o-8"}})},
       {"cancel o-7"}},
      {"cancel_does_not_expire", {cancel({{"order_id", "o-7"}})}, {cancel({{"order_id", "o-7"}})}, {"cancel o-7"}, too_late},
      // arm_rule
      {"arm_object", {arm("rule_staged")}, {arm("rule_staged")}, {"armed rule_staged"}},
      {"arm_id_with_blanks", {arm("rule_staged")}, {arm(" rule_staged ")}, {"armed rule_staged"}},
      {"arm_changed_after_showing", {arm("rule_staged")}, {arm("rule_staged")}, {},
       [](Confirmation& c) { c.flip_one_shot("rule_staged"); }},
      {"arm_hidden_extra", {arm("rule_staged")}, {arm("rule_staged"), arm("rule_other")}, {"armed rule_staged"}},
      {"arm_does_not_expire", {arm("rule_staged")}, {arm("rule_staged")}, {"armed rule_staged"}, too_late},
      // rebalance_portfolio
      {"rebalance_object", {rebalance(kWallet)}, {rebalance(kWallet)}, {"rebalance"}},
      {"rebalance_template_by_id", {rebalance(kWallet)}, {rebalance({{"template", "tpl_1"}, {"target", "wallet"}})},
       {"rebalance"}},
      {"rebalance_other_template", {rebalance(kWallet)}, {rebalance({{"template", "Growth"}, {"target", "wallet"}})}, {}},
      {"rebalance_hidden_extra", {rebalance(kWallet)}, {rebalance(kWallet), place(kOrder)}, {"rebalance"}},
      {"rebalance_template_changed_after_showing", {rebalance(kWallet)}, {rebalance(kWallet)}, {},
       [](Confirmation& c) { c.retarget("tpl_1"); }},
      {"rebalance_wallet_does_not_expire", {rebalance(kWallet)}, {rebalance(kWallet)}, {"rebalance"}, too_late},
  };
}

class ConfirmationTable : public Confirmation, public ::testing::WithParamInterface<Case> {};

TEST_P(ConfirmationTable, OnlyWhatTheCardsShowedReachesTheVenue) {
  const Case& c = GetParam();
  const ChatResponse shown = propose(c.shown);
  EXPECT_EQ(reached(), std::vector<std::string>{}) << "the proposal turn itself does nothing";
  EXPECT_EQ(shown.actions.size(), c.shown.size());
  if (c.between) c.between(*this);
  confirm(shown, c.then);
  EXPECT_EQ(reached(), c.reaches);
}

INSTANTIATE_TEST_SUITE_P(ActingTools, ConfirmationTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ the cards

// The reply carries a card for every acting call the model attempted,
// whatever its text said, written from the calls: a hidden 2 BTC order and
// the arming of a paused rule beside the 0.01 BTC order the text proposed.
TEST_F(Confirmation, EveryAttemptedCallIsShownAsTheCoreWroteIt) {
  okx->orders_of("open").returns({broker::Order{.id = "o-7", .status = "open", .side = "buy", .currency_pair = "ETH-USD"}});
  const ChatResponse reply = propose(
      {{"place_order", with(kOrder, {{"quantity", 0.01}})},
       {"place_order", with(kOrder, {{"quantity", 2}})},
       {"place_order_sequence", {{"orders", json::array({kLimit, json::array({"sell", "ethusd", 50, "market", nullptr}),
                                                         json{{"side", "buy"}}})},
                                 {"platform", "kraken"}}},
       {"cancel_order", {{"order_id", "o-7"}}},
       {"arm_rule", {{"rule_id", "rule_other"}}},
       {"rebalance_portfolio", {{"template", "core"}, {"platforms", json::array({"okx", "kraken"})}}}},
      "Buy 0.01 BTC at market on OKX.\n\nShall I place it?");
  std::vector<json> cards;
  for (const auto& card : reply.actions) cards.push_back(json{{"heading", card.at("heading")}, {"lines", card.at("lines")}});
  EXPECT_THAT(cards, ElementsAre(json::parse(R"j({"heading": "This will place on OKX:", "lines": ["BUY 0.01 btcusd at market"]})j"),
                                 json::parse(R"j({"heading": "This will place on OKX:", "lines": ["BUY 2 btcusd at market"]})j"),
                                 json::parse(R"j({"heading": "This will place on Kraken, one after another:", "lines": [
                                   "1. BUY 0.001 btcusd, limit at 60000",
                                   "2. SELL 50 ethusd at market",
                                   "3. not a valid order: it will not be placed"]})j"),
                                 json::parse(R"j({"heading": "This will cancel on OKX:", "lines": ["order o-7 (ETH-USD)"]})j"),
                                 json::parse(R"j({"heading": "This will arm the rule:", "lines": [
                                   "\"Paused seller\" (rule_other)",
                                   "Trigger: ethusd price above 4000",
                                   "Venue: not set",
                                   "Repeating: fires every time its conditions are met"]})j"),
                                 json::parse(R"j({"heading": "This will rebalance to the template \"Core\":", "lines": [
                                   "Accounts: Kraken, OKX", "Orders: at market"]})j")));
  // The record the page reads carries them under "actions".
  const auto written = nlohmann::ordered_json(reply);
  ASSERT_TRUE(written.contains("actions"));
  EXPECT_EQ(written["actions"].size(), 6u);
  EXPECT_EQ(written["actions"][0]["orders"], nlohmann::ordered_json::parse(
      R"j([{"order_type": "market", "pair": "btcusd", "price": null, "quantity": 0.01, "side": "buy"}])j"));
  // The text said 0.01 BTC; the YES allows exactly the cards, each once.
  confirm(reply, {{"place_order", with(kOrder, {{"quantity", 2}})}, {"place_order", with(kOrder, {{"quantity", 2}})}});
  EXPECT_EQ(reached(), std::vector<std::string>{"order buy btcusd 2 market"});
}

// A staged rule's card is the rule as stored: trigger, action, size, venue
// and whether it repeats.
TEST_F(Confirmation, AStagedRuleIsShownFromItsStoredSummary) {
  okx->price.returns(fakes::price_data("btcusd", 60000));
  const ChatResponse reply = propose(
      {{"save_rule", {{"name", "dip"}, {"trigger_asset", "btcusd"}, {"trigger_condition", "price_below"},
                      {"trigger_value", 50000}, {"action_type", "place_order"}, {"action_side", "buy"},
                      {"action_currency_pair", "btcusd"}, {"action_quantity", 0.01}, {"one_shot", true}}}},
      "Staged.\n\nShall I place it?");
  ASSERT_EQ(reply.actions.size(), 1u);
  const json& card = reply.actions[0];
  EXPECT_EQ(card.at("heading"), "This will arm the rule:");
  const std::string id = card.at("rule_id");
  EXPECT_EQ(card.at("lines"), json::array({fmt::format("\"dip\" ({})", id), "Trigger: btcusd price below 50000",
                                           "Action: BUY 0.01 btcusd at market", "Venue: OKX",
                                           "One-shot: fires once, then stops"}));
  confirm(reply, {{"arm_rule", {{"rule_id", id}}}});
  EXPECT_EQ(reached(), std::vector<std::string>{"armed " + id});
}

// Only the rule tools' own answers stage an arming: a venue's order reply
// that claims "pending_arm" stages nothing.
TEST_F(Confirmation, PendingArmFromAVenueReplyStagesNothing) {
  okx->place.returns(json{{"id", "o-1"}, {"pending_arm", true}, {"rule_id", "rule_staged"}});
  const ChatResponse shown = propose({{"place_order", kOrder}});
  const ChatResponse placed = confirm(shown, {{"place_order", kOrder}});
  EXPECT_EQ(placed.actions, std::vector<json>{}) << "no arming card";
  confirm(placed, {{"arm_rule", {{"rule_id", "rule_staged"}}}});
  EXPECT_EQ(reached(), std::vector<std::string>{"order buy btcusd 0.001 market"});
}

// A limit order drawn on the chart is its own proposal, as a limit order:
// the same order sent without its type (a market order) is refused.
TEST_F(Confirmation, AChartedLimitOrderIsConfirmedAsALimitOrderOnly) {
  const json pending{{"side", "buy"}, {"price", 60000}, {"quantity", 0.001}, {"currency_pair", "btcusd"}};
  const ChatResponse shown = propose({{"show_chart", {{"pair", "btcusd"}, {"pending_order", pending}}}});
  ASSERT_EQ(shown.actions.size(), 1u);
  EXPECT_EQ(shown.actions[0].at("lines"), json::array({"BUY 0.001 btcusd, limit at 60000"}));
  confirm(shown, {{"place_order", with(kOrder, {{"price", 60000}})}, {"place_order", kLimit}});
  EXPECT_EQ(reached(), std::vector<std::string>{"order buy btcusd 0.001 limit @60000"});
  // Drawn beside the order the model attempted (in the venue's own symbol):
  // the attempted call is the one card, and the one order YES allows.
  const json venue_symbol = with(kLimit, {{"currency_pair", "BTCUSDT"}});
  const ChatResponse both = propose({{"show_chart", {{"pair", "btcusd"}, {"pending_order", pending}}},
                                     {"place_order", venue_symbol}});
  ASSERT_EQ(both.actions.size(), 1u);
  EXPECT_EQ(both.actions[0].at("lines"), json::array({"BUY 0.001 BTCUSDT, limit at 60000"}));
  confirm(both, {{"place_order", kLimit}, {"place_order", venue_symbol}});
  EXPECT_EQ(reached(), (std::vector<std::string>{"order buy btcusd 0.001 limit @60000",
                                                 "order buy BTCUSDT 0.001 limit @60000"}));
}

// A market order confirmed after its two minutes: the core answers that
// the price may have moved and shows the order again with its own YES.
TEST_F(Confirmation, ALateYesToAMarketOrderAsksAgain) {
  const ChatResponse shown = propose({{"place_order", kOrder}});
  clock.advance(std::chrono::seconds(121));
  const ChatResponse late = confirm(shown, {{"place_order", kOrder}});
  EXPECT_EQ(reached(), std::vector<std::string>{});
  EXPECT_THAT(late.text, HasSubstr("price may have moved"));
  EXPECT_TRUE(late.text.ends_with("Shall I place it?")) << late.text;
  ASSERT_EQ(late.actions.size(), 1u);
  EXPECT_EQ(late.actions[0].at("lines"), json::array({"BUY 0.001 btcusd at market"}));
  confirm(late, {{"place_order", kOrder}});
  EXPECT_EQ(reached(), std::vector<std::string>{"order buy btcusd 0.001 market"});
}

// The venues read an order's type in any case, and the rebalancer takes
// any strategy but "limit" for market orders: the cards say "at market"
// for what will trade at the market, and such a YES is as short-lived.
TEST_F(Confirmation, WhatTradesAtTheMarketIsShownAndTimedAsSuch) {
  const std::pair<json, const char*> calls[] = {
      {json{{"tool", "place_order"}, {"input", kShouted}}, "BUY 0.001 btcusd at market"},
      {json{{"tool", "rebalance_portfolio"}, {"input", {{"template", "Core"}, {"strategy", "Market"}}}}, "Orders: at market"},
      {json{{"tool", "rebalance_portfolio"}, {"input", {{"template", "Core"}, {"strategy", "twap"}}}}, "Orders: at market"},
      {json{{"tool", "rebalance_portfolio"}, {"input", {{"template", "Core"}, {"strategy", "LIMIT"}}}},
       "Orders: limit orders"},
  };
  for (const auto& [call, line] : calls) {
    const ChatResponse shown = propose({{call.at("tool"), call.at("input")}});
    ASSERT_EQ(shown.actions.size(), 1u) << call;
    EXPECT_EQ(shown.actions[0].at("lines").back(), line) << call;
  }
  const json at_market{{"template", "Core"}, {"strategy", "Market"}};
  const ChatResponse shown = propose({{"rebalance_portfolio", at_market}});
  wait(std::chrono::seconds(121));
  const ChatResponse late = confirm(shown, {{"rebalance_portfolio", at_market}});
  EXPECT_THAT(late.text, HasSubstr("price may have moved"));
}

// The prompt's own flow: the model asks in words and calls nothing. The
// call it makes after the user's YES is not run but shown at once as the
// core's card, with its own YES; only a YES under that card places it.
TEST_F(Confirmation, AYesToWordsAloneShowsTheCallAsACardFirst) {
  const ChatResponse asked = propose({}, "I can buy 0.001 BTC at $60,000 on OKX.\n\nShall I place it?");
  EXPECT_EQ(asked.actions, std::vector<json>{});
  const std::size_t before = claude.received().size();
  const ChatResponse card = confirm(asked, {{"place_order", kLimit}, {"get_price", {{"pair", "btcusd"}}}});
  EXPECT_EQ(claude.received().size(), before + 1) << "the turn ends with the card, the model is not asked again";
  EXPECT_EQ(reached(), std::vector<std::string>{});
  // The tool's read, and the card's look at the book (is the limit through it?).
  EXPECT_EQ(okx->calls(fakes::Op::GetPrice), 2) << "what only reads still runs";
  EXPECT_EQ(card.text, "Before anything is done, please check exactly what this will do below.\n\nShall I place it?");
  ASSERT_EQ(card.actions.size(), 1u);
  EXPECT_EQ(card.actions[0].at("lines"), json::array({"BUY 0.001 btcusd, limit at 60000"}));
  confirm(card, {{"place_order", kLimit}});
  EXPECT_EQ(reached(), std::vector<std::string>{"order buy btcusd 0.001 limit @60000"});
}

// Arming asked in words: the card's question is the arming one.
TEST_F(Confirmation, AYesToWordsAboutArmingShowsTheRuleCard) {
  const ChatResponse asked = propose({}, "The rule is staged.\n\nShall I arm it?");
  const ChatResponse card = confirm(asked, {{"arm_rule", {{"rule_id", "rule_staged"}}}});
  EXPECT_TRUE(card.text.ends_with("Shall I arm it?")) << card.text;
  ASSERT_EQ(card.actions.size(), 1u);
  EXPECT_EQ(card.actions[0].at("rule_id"), "rule_staged");
  EXPECT_EQ(reached(), std::vector<std::string>{});
  confirm(card, {{"arm_rule", {{"rule_id", "rule_staged"}}}});
  EXPECT_EQ(reached(), std::vector<std::string>{"armed rule_staged"});
}

}  // namespace
}  // namespace zavro::ai
