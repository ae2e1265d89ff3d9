/*
 * Checks how `execute_order` turns a rule's action into an alert, a sent order, a safety block or
 * an error. A test scripts the fake venue's replies, builds an action and passes it through the
 * fixture, then compares the notifications raised and the requests the venue recorded. A true
 * result means the action was carried out, false means the order size cap blocked it, and other
 * refusals arrive as error text. Scripts, recorded requests and notifications build up within a
 * test, so replies must be set before the action runs, and looped cases read the latest entry or
 * keep a running count.
 */
#include <gmock/gmock.h>

#include "fakes/order_cap_cases.hpp"
#include "loop_fixture.hpp"
#include "watcher/executor.hpp"

namespace zavro::watcher::executor {
namespace {

using fakes::Op;
using test::LoopTest;
using test::PlatformId;
using test::Note;
using types::Action;

// The rule name passed is "R", which is why expected titles read "Alert: R" or "DRY RUN: R". Both
// helpers load the settings from `t.app` at each call, so a test that changes settings first, as
// the cap and dry run tests do, runs under the change.
class Executor : public LoopTest {
 protected:
  // Must stay declared above `adapter`: members are initialised in declaration order, and the
  // adapter is made from the venue.
  std::shared_ptr<fakes::FakeVenue> venue = connect(PlatformId::Okx);
  std::unique_ptr<broker::BrokerAdapter> adapter = venue->adapter();

  bool execute(const Action& action, double trigger_price = 0) {
    auto s = watcher::settings::load(t.app);
    return run(execute_order(t.app, *adapter, action, "R", s, trigger_price, std::nullopt));
  }
  // For actions expected to fail: gives the error's text, where `execute` gives the boolean
  // result. A size cap block is not such a failure; it shows up as false from `execute`.
  std::string execute_failure(const Action& action, double trigger_price = 0) {
    auto s = watcher::settings::load(t.app);
    return failure(execute_order(t.app, *adapter, action, "R", s, trigger_price, std::nullopt));
  }
};

// A trigger price of 0 stands for none, so the body is just "Triggered."; 1234.5 is printed with
// four decimals as $1234.5000. An alert makes no venue call at all, not even a price read.
TEST_F(Executor, AlertBodyShowsTheTriggerPriceWhenThereIsOne) {
  EXPECT_TRUE(execute(test::notify_action(), 0));
  EXPECT_TRUE(execute(test::notify_action(), 1234.5));
  EXPECT_EQ(notes(), (std::vector<Note>{{"Alert: R", "Triggered.", "alert", nullptr},
                                        {"Alert: R", "Triggered at $1234.5000", "alert", nullptr}}));
  EXPECT_EQ(venue->total_calls(), 0);
}

// Only the action types that place orders are sent as one; any other but
// the alert (a type the write check refuses, stored by an older build)
// fails before anything is sent.
TEST_F(Executor, OnlyAnOrderActionIsSentAsAnOrder) {
  // The venue is scripted to accept orders, so a wrongly typed action that got through would show
  // up as a recorded call. The last lines send the same order with its type untouched to prove
  // these scripts do lead to a placement.
  venue->price.returns(test::quote(20000, 19990));
  venue->place.returns({{"id", "o-1"}});
  for (const char* type : {"market", "market_order", "rebalance", "log_balances"}) {
    SCOPED_TRACE(type);
    Action a = test::order_action("buy", "btcusd", 1);
    a.type = type;
    EXPECT_EQ(execute_failure(a),
              fmt::format("The action type \"{}\" places no order and raises no alert; nothing was sent.", type));
  }
  EXPECT_EQ(venue->total_calls(), 0);
  EXPECT_TRUE(notes().empty());
  EXPECT_TRUE(execute(test::order_action("buy", "btcusd", 1)));
  EXPECT_EQ(venue->placed().size(), 1u);
}

// The action is filled in one field at a time, so each message shows which check comes first:
// pair, side, then quantity.
TEST_F(Executor, MissingPartsFailInOrder) {
  Action a;
  a.type = "place_order";
  EXPECT_EQ(execute_failure(a), "place_order action missing currency_pair");
  a.currency_pair = "btcusd";
  EXPECT_EQ(execute_failure(a), "place_order action missing side");
  a.side = "buy";
  EXPECT_EQ(execute_failure(a), "rule has no quantity");
  // A quantity of 0 is not the same as an empty one: empty gives "rule has no quantity", 0 gives
  // "resolved quantity is zero".
  a.quantity = 0;
  EXPECT_EQ(execute_failure(a), "resolved quantity is zero");
  // The quantity is still 0 here, yet the error is about the mode, so the mode is looked at before
  // the zero check.
  a.quantity_mode = "martingale";
  EXPECT_EQ(execute_failure(a), "unknown quantity_mode: martingale");
  EXPECT_TRUE(venue->placed().empty());
}

TEST_F(Executor, MarketOrderCarriesNoPriceTheRoundedQuantityAndReplyId) {
  venue->price.returns(test::quote(20000, 19990));
  struct Case {
    nlohmann::json reply;
    const char* id;
  };
  // A null `id` marks a reply that names no order. Text and signed integers, negative ones
  // included, count as ids. 9223372036854775808 is 2^63, one more than a signed 64-bit integer can
  // hold, and 18446744073709551615 is 2^64 - 1; a fraction or a missing field is refused too.
  const Case cases[] = {{{{"id", "abc"}}, "abc"},
                        {{{"id", 42}}, "42"},
                        {{{"id", -7}}, "-7"},
                        // A number past the signed range is no id the venues' readers take.
                        {nlohmann::json::parse(R"({"id":9223372036854775808})"), nullptr},
                        {nlohmann::json::parse(R"({"id":18446744073709551615})"), nullptr},
                        {{{"id", 4.5}}, nullptr},
                        {{{"x", 1}}, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    venue->place.once_returns(c.reply);
    // Notifications from the previous case must go, or `notes()[0]` would be the older one and the
    // empty check below would fail.
    t.events->clear();
    if (c.id) {
      EXPECT_TRUE(execute(test::order_action("buy", "btcusd", 0.123456789)));
      ASSERT_FALSE(notes().empty());
      EXPECT_EQ(notes()[0].title, "Order Placed: R");
      EXPECT_EQ(notes()[0].body, fmt::format("BUY 0.123457 BTCUSD — ID: {}", c.id));
    } else {
      // An answer that names no order says nothing of what the venue did:
      // it is not reported as placed.
      EXPECT_EQ(execute_failure(test::order_action("buy", "btcusd", 0.123456789)),
                "The venue's answer names no order: " + c.reply.dump());
      EXPECT_TRUE(notes().empty());
    }
  }
  // The last case's reply named no order, yet its request was recorded. The quantity 0.123456789
  // is sent rounded to eight decimals, 0.12345679, while the notification shows the shorter
  // 0.123457.
  const auto placed = venue->placed().back();
  EXPECT_EQ(placed.quantity, 0.12345679);
  EXPECT_EQ(placed.order_type, "market");
  // A market order's protective limit is the adapter's: the executor never
  // attaches a read of the book (or a 0 where it gave none).
  EXPECT_FALSE(placed.price);

  // A limit order goes at its own price, with no read of the book.
  Action limit = test::order_action("sell", "btcusd", 1);
  limit.order_type = "limit";
  limit.price = 70000;
  venue->place.returns({{"id", "l"}});
  // Compared as a before and after count, since the market orders above may have read the price
  // already.
  const int price_calls = venue->calls(Op::GetPrice);
  EXPECT_TRUE(execute(limit));
  EXPECT_EQ(venue->placed().back().price, 70000);
  EXPECT_EQ(venue->calls(Op::GetPrice), price_calls);
}

TEST_F(Executor, PlacementFailureIsThrownWithoutANotification) {
  // Both calls fail, but the error that comes out is the placement's: without a size cap in force,
  // a failed price read does not stop a market order.
  venue->price.fails("OKX HTTP 500: down");
  venue->place.fails("OKX HTTP 400: bad size");
  EXPECT_EQ(execute_failure(test::order_action("buy", "btcusd", 1)), "OKX HTTP 400: bad size");
  EXPECT_TRUE(notes().empty());
  // The venue records a request even when it answers with a failure, so there is an entry to look
  // at.
  EXPECT_FALSE(venue->placed().back().price) << "a failed price read leaves the order without one";
}

// A venue that shows no ask (an empty field read as 0) never puts a price of
// 0 on a rule's market order.
TEST_F(Executor, AMarketOrderNeverCarriesAZeroPrice) {
  // With no cap set, an all-zero quote still lets the order go, without a price. Under a cap the
  // same quote blocks it, as the "zero fields" case below shows.
  venue->price.returns(test::quote(0, 0));
  venue->place.returns({{"id", "z"}});
  EXPECT_TRUE(execute(test::order_action("sell", "btcusd", 1)));
  ASSERT_EQ(venue->placed().size(), 1u);
  EXPECT_FALSE(venue->placed().back().price);
}

TEST_F(Executor, BudgetModesSizeTheOrder) {
  venue->price.returns(test::quote(20000, 0));
  venue->balances.returns({fakes::balance("USD", 1000), fakes::balance("ETH", 2)});
  venue->place.returns({{"id", "1"}});
  struct Case {
    const char* mode;
    const char* pair;
    std::optional<std::string> asset;
    double budget;
    double quantity;
  };
  // At a price of 20000, a fixed 500 buys 500 / 20000 = 0.025, and 50% of the 1000 USD balance
  // comes to the same. The asset mode takes a share of the holding with no price involved: 10% of
  // 2 ETH is 0.2. Without `budget_asset` the asset comes from the pair; with it, "eth" finds the
  // ETH balance even on btcusd, and 50% gives 1.
  const Case cases[] = {
      {"fixed_usd", "btcusd", std::nullopt, 500, 0.025},
      {"balance_pct_usd", "btcusd", std::nullopt, 50, 0.025},
      {"balance_pct_asset", "ethusd", std::nullopt, 10, 0.2},
      {"balance_pct_asset", "btcusd", "eth", 50, 1},
  };
  for (const auto& c : cases) {
    Action a = test::order_action("buy", c.pair, 0);
    // `order_action` was given 0; clearing it leaves the mode and budget as the only source of the
    // size.
    a.quantity.reset();
    a.quantity_mode = c.mode;
    a.budget_value = c.budget;
    a.budget_asset = c.asset;
    EXPECT_TRUE(execute(a)) << c.mode;
    EXPECT_DOUBLE_EQ(venue->placed().back().quantity, c.quantity) << c.mode;
  }
}

TEST_F(Executor, BudgetModesExplainWhatIsMissing) {
  venue->balances.returns({fakes::balance("USDT", 1000), fakes::balance("BTC", 0)});
  venue->price.returns(test::quote(100, 0));
  struct Case {
    const char* mode;
    const char* pair;
    std::optional<double> budget;
    const char* error;
  };
  // USDT does not count as USD, so the USD case finds no entry at all. A BTC entry of 0 gets the
  // longer "available" wording instead. A pair written with a dash is not split, so the whole
  // "ETH-USD" is looked up as the asset.
  const Case cases[] = {
      {"fixed_usd", "btcusd", std::nullopt, "fixed_usd needs budget_value"},
      {"balance_pct_usd", "btcusd", std::nullopt, "balance_pct_usd needs budget_value"},
      {"balance_pct_asset", "btcusd", std::nullopt, "balance_pct_asset needs budget_value"},
      {"balance_pct_usd", "btcusd", 10, "no USD balance"},
      {"balance_pct_asset", "btcusd", 10, "no BTC balance available"},
      {"balance_pct_asset", "ETH-USD", 10, "no ETH-USD balance"},
  };
  for (const auto& c : cases) {
    Action a = test::order_action("buy", c.pair, 0);
    a.quantity.reset();
    a.quantity_mode = c.mode;
    a.budget_value = c.budget;
    EXPECT_EQ(execute_failure(a), c.error);
  }
  // Now USD is listed but holds 0, which changes the message from "no USD balance" to "no USD
  // balance available". The quantity stays at 0 here, and the mode still decides.
  venue->balances.returns({fakes::balance("USD", 0)});
  Action a = test::order_action("buy", "btcusd", 0);
  a.quantity_mode = "balance_pct_usd";
  a.budget_value = 10;
  EXPECT_EQ(execute_failure(a), "no USD balance available");
}

// The order is valued at the market it would fill at now, whatever the
// trigger price or a stale last says, in dollars, at its limit when that is
// worse; an order that cannot be valued so is not sent.
constexpr const char* kNoPrice =
    "No price is known for btcusd, so the order cannot be checked against your Max order size "
    "(Settings \u2192 Safety Controls).";

// Takes the value already formatted with two decimals. The cap is written into the text as
// $100.00, so it only matches when `max_order_usd` is 100.
std::string over_cap(std::string_view value) {
  return fmt::format("Order value ${} exceeds your Max order size of $100.00 (Settings \u2192 Safety Controls).",
                     value);
}

TEST_F(Executor, PerOrderCapValuesTheOrderAtTheMarketInDollars) {
  settings([](auto& s) { s.max_order_usd = 100; });
  venue->place.returns({{"id", "1"}});
  auto ticker = [](double bid, double ask, double last) {
    broker::PriceData p;
    p.bid = bid;
    p.ask = ask;
    p.last = last;
    return p;
  };
  auto limit = [](Action a, double price) {
    a.order_type = "limit";
    a.price = price;
    return a;
  };
  struct Case {
    const char* name;
    Action action;
    double trigger_price;
    broker::PriceData quote;  // of the order's pair
    std::optional<std::string> blocked;  // the Safety Block's body
    std::optional<std::string> failure;
  };
  // Buys are valued at the ask and sells at the bid: one btcusd at an ask of 150 is $150.00 even
  // with a trigger of 50 or a limit of 90, and a sell limited at 50 counts at the 65000 bid. The
  // cross pair takes two steps: 100 x 0.05 = 5 BTC, times 65000 is $325000.00; the 64990 bid would
  // give 324950. Zero or negative fields count as no price. Half a coin at 150 is $75, within the
  // cap.
  const Case cases[] = {
      {"market buy at the ask", test::order_action("buy", "btcusd", 1), 150, ticker(149, 150, 150),
       over_cap("150.00"), std::nullopt},
      {"a stale trigger price", test::order_action("buy", "btcusd", 1), 50, ticker(149, 150, 50),
       over_cap("150.00"), std::nullopt},
      {"a stale last", test::order_action("buy", "btcusd", 1), 0, ticker(64990, 65000, 50),
       over_cap("65000.00"), std::nullopt},
      {"limit buy below the ask", limit(test::order_action("buy", "btcusd", 1), 90), 0, ticker(149, 150, 150),
       over_cap("150.00"), std::nullopt},
      {"marketable limit sell", limit(test::order_action("sell", "btcusd", 1), 50), 0, ticker(65000, 65010, 65000),
       over_cap("65000.00"), std::nullopt},
      {"cross pair in dollars", test::order_action("sell", "ethbtc", 100), 0, ticker(0.05, 0.0501, 0.05),
       over_cap("325000.00"), std::nullopt},
      {"zero fields", test::order_action("buy", "btcusd", 1000), 0, ticker(0, 0, 0), kNoPrice, std::nullopt},
      {"negative fields", test::order_action("buy", "btcusd", 1000), 0, ticker(-1, -1, -1), kNoPrice, std::nullopt},
      {"within the cap", test::order_action("buy", "btcusd", 0.5), 0, ticker(149, 150, 150), std::nullopt,
       std::nullopt},
  };
  // Running total of orders let through; a blocked case must leave the venue's count where it was.
  std::size_t placed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    venue->price_of(*c.action.currency_pair).returns(c.quote);
    // A pair not quoted in dollars needs btcusd to convert. It is skipped for btcusd orders, where
    // it would overwrite the case's own quote.
    if (*c.action.currency_pair != "btcusd") venue->price_of("btcusd").returns(ticker(64990, 65000, 65000));
    if (c.failure) {
      EXPECT_EQ(execute_failure(c.action, c.trigger_price), *c.failure);
    } else if (c.blocked) {
      EXPECT_FALSE(execute(c.action, c.trigger_price));
      EXPECT_EQ(notes().back(), (Note{"Safety Block", *c.blocked, "error", nullptr}));
    } else {
      EXPECT_TRUE(execute(c.action, c.trigger_price));
      ++placed;
    }
    EXPECT_EQ(venue->placed().size(), placed);
  }
  // With a cap set, a failed price read blocks the order just as an empty quote does, and the
  // venue's error text does not reach the notification.
  venue->price_of("btcusd").fails("OKX HTTP 503: busy");
  EXPECT_FALSE(execute(test::order_action("buy", "btcusd", 1), 0));
  EXPECT_EQ(notes().back(), (Note{"Safety Block", kNoPrice, "error", nullptr}));
  EXPECT_EQ(venue->placed().size(), placed);
}

TEST_F(Executor, TheCapValuesEveryOrderAtTheMarketInDollars) {
  settings([](auto& s) { s.max_order_usd = fakes::order_cap::kCap; });
  venue->place.returns({{"id", "1"}});
  std::size_t placed = 0;
  // Each shared case has one of three outcomes: within the cap and placed, over it with the value
  // named to two decimals, or without a value. For the last only the start of the body is
  // compared, as the pair named after it varies by case.
  for (const auto& c : fakes::order_cap::cases()) {
    SCOPED_TRACE(c.name);
    fakes::order_cap::script(*venue, c);
    Action action = test::order_action(c.order.side, c.order.currency_pair, c.order.quantity);
    action.order_type = c.order.order_type;
    action.price = c.order.price;
    if (c.within()) {
      EXPECT_TRUE(execute(action, 1));
      ++placed;
    } else if (c.value) {
      EXPECT_FALSE(execute(action, 1));
      EXPECT_EQ(notes().back(), (Note{"Safety Block", over_cap(fmt::format("{:.2f}", *c.value)), "error", nullptr}));
    } else {
      EXPECT_FALSE(execute(action, 1));
      EXPECT_EQ(notes().back().title, "Safety Block");
      EXPECT_THAT(notes().back().body, ::testing::StartsWith("No price is known for "));
    }
    EXPECT_EQ(venue->placed().size(), placed);
  }
}

// A dry run counts as success and makes no venue call, so no price or placement reply is scripted.
// The trigger price of 100 does not appear in the text.
TEST_F(Executor, DryRunReportsInsteadOfTrading) {
  settings([](auto& s) { s.dry_run = true; });
  EXPECT_TRUE(execute(test::order_action("buy", "btcusd", 0.123456789), 100));
  EXPECT_EQ(notes(), (std::vector<Note>{{"DRY RUN: R", "Would BUY 0.123457 BTCUSD", "dry_run", nullptr}}));
  EXPECT_EQ(venue->total_calls(), 0);
}

}  // namespace
}  // namespace zavro::watcher::executor
