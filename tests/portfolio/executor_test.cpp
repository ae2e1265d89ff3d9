// Carrying out planned orders against scripted venues on the fake clock:
// sizing and caps, the poll schedule, time-outs and cancels, chunks, and
// whole sessions with their statuses, events, log and abort.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/pause.hpp"
#include "portfolio/executor.hpp"
#include "portfolio/orderid.hpp"
#include "portfolio/portfolio_fixture.hpp"

namespace zavro::portfolio {
namespace {

using helix::platform::PlatformId;
using ::testing::ElementsAre;
using namespace types;
using executor::OrderInputs;

// Derives the notional from quantity and price so that the two agree, and leaves the other figures
// at 0 because these tests do not depend on them.
PlannedOrder planned(std::string action, std::string symbol, double qty, double price) {
  return PlannedOrder{action, symbol, classify(symbol), qty, qty * price, price, 0, 0, 0, false};
}

// The venue's row for a finished order. Many tests pass 1e9 as `filled`, far more than was
// ordered, so that the order counts as filled whatever its size.
broker::Order filled_order(std::string id, double filled, double price, double fees = 0) {
  auto o = fakes::order_row(std::move(id));
  o.status = "filled";
  o.filled = filled;
  o.price = price;
  o.fees = fees;
  return o;
}

// Runs single orders against a connected Kraken. One session log serves the whole test, so
// log_text() also holds the lines of earlier orders in the same test.
class Executor : public test::PortfolioTest {
 protected:
  std::shared_ptr<fakes::FakeVenue> kraken = connect(PlatformId::Kraken);
  log::SessionLog log{"rb_1"};

  // Defaults to a real order, not a dry run. The strategy is left alone, which means a market
  // order, so tests of limit orders have to set it.
  OrderInputs inputs(PlannedOrder order, std::string platform = "kraken") {
    OrderInputs in;
    in.platform = platform;
    in.platform_id = helix::platform::from_str(platform);
    in.order = std::move(order);
    in.fee_rate = 0.0026;
    in.dry_run = false;
    return in;
  }
  // Takes one order from sizing to its final record. Failures come back as a status and an error
  // in the record, which is what the tests look at.
  OrderRecord execute(OrderInputs in, std::chrono::milliseconds* elapsed = nullptr) {
    return run(executor::execute_one(std::move(in), log, clock), elapsed);
  }
  std::string log_text() const { return read(log.file()); }
};

TEST_F(Executor, LimitAndMarketPrices) {
  // The cash is far above what is needed, so the cap on buys does not change the quantities here.
  kraken->balances.returns({fakes::balance("USD", 1e9)});
  kraken->place.returns(broker::Json{{"txid", {"O1"}}});
  kraken->order.returns(filled_order("O1", 1, 100));
  struct Case {
    ExecStrategy strategy;
    std::string action;
    std::string type;
    std::optional<double> price;
    double recorded;
  };
  // A limit order gives way by 0.5%: 100 x 0.995 = 99.5 for a sale, 100 x 1.005 = 100.5 for a buy.
  // A market order sends no price, but the record still keeps one: the padded 100.5 for a buy and
  // the plain 100 for a sale.
  const Case cases[] = {
      {ExecStrategy::Limit, "SELL", "limit", 99.5, 99.5},
      {ExecStrategy::Limit, "BUY", "limit", 100.5, 100.5},
      {ExecStrategy::Market, "BUY", "market", std::nullopt, 100.5},
      {ExecStrategy::Market, "SELL", "market", std::nullopt, 100},
  };
  for (const auto& c : cases) {
    auto in = inputs(planned(c.action, "PEPE", 1, 100));
    in.strategy = c.strategy;
    auto r = execute(in);
    EXPECT_EQ(r.status, "filled");
    EXPECT_DOUBLE_EQ(r.limit_price, c.recorded);
    // The fake keeps every placement of the test, so the latest one is at the back.
    const auto sent = kraken->placed().back();
    EXPECT_EQ(sent.order_type, c.type);
    EXPECT_EQ(sent.side, c.action == "BUY" ? "buy" : "sell");
    EXPECT_EQ(sent.currency_pair, "pepeusd");
    if (c.price) {
      EXPECT_DOUBLE_EQ(*sent.price, *c.price);
    } else {
      EXPECT_FALSE(sent.price);
    }
    EXPECT_EQ(r.exchange_order_id, "O1");
  }
}

TEST_F(Executor, ScalingCashCapStepAndSizeLimit) {
  auto okx = connect(PlatformId::Okx);
  okx->balances.returns({fakes::balance("usdt", 1000)});
  okx->place.returns(broker::Json{{"ordId", "9"}});
  okx->order.returns(filled_order("9", 1e9, 100));

  // The plan price is chosen so that the 0.5% padding brings it to 100. With 1% of the 1,000 USDT
  // held back and the 0.3% fee added to the price, 990 / 100.3 = 9.87038883 can be bought instead
  // of 20.
  auto in = inputs(planned("BUY", "PEPE", 20, 100 / 1.005), "okx");
  in.fee_rate = 0.003;
  auto r = execute(in);
  EXPECT_NEAR(okx->placed().back().quantity, 990 / 100.3, 1e-9);
  EXPECT_TRUE(r.scaled);
  EXPECT_NE(log_text().find("BUY PEPE capped 20.00000000→9.87038883 (available USDT 1000.00)"), std::string::npos);

  okx->balances.returns({fakes::balance("USD", 1000)});  // no USDT on okx
  r = execute(in);
  // USD is not the cash that okx buys with, so the cap comes down to zero. An order of no size is
  // skipped, not failed.
  EXPECT_EQ(r.status, "skipped");
  EXPECT_EQ(r.error, "zero quantity (insufficient funds or below lot size)");

  kraken->balances.fails("Kraken HTTP 500: down");  // no cap then
  kraken->place.returns(broker::Json{{"txid", {"O2"}}});
  kraken->order.returns(filled_order("O2", 1e9, 100));
  // A scale of 0.9985 marks the order as scaled while 0.999 does not, so a tiny reduction is not
  // reported. If the balances cannot be read, the buy goes ahead without a cash cap.
  auto scaled = inputs(planned("BUY", "BTC", 0.123456789, 10));
  scaled.buy_scale = 0.9985;
  r = execute(scaled);
  EXPECT_TRUE(r.scaled);
  scaled.buy_scale = 0.999;
  // Dividing by the scale first makes the scaled quantity 0.123456789 again. The step then floors
  // it to 0.12345678, and this flooring alone does not set the flag either.
  scaled.order.qty = 0.123456789 / 0.999;
  r = execute(scaled);
  EXPECT_FALSE(r.scaled);
  EXPECT_NEAR(r.qty_ordered, 0.12345678, 1e-15);

  // The size limit values the order at the market it fills at now (the
  // bid for a sale), as every other order path does.
  kraken->price_of("pepeusd").returns(broker::PriceData{.ask = 0.0101, .bid = 0.01, .last = 0.01});
  auto big = inputs(planned("SELL", "PEPE", 50001, 0.01));  // 500.01
  big.max_order_usd = 500;
  r = execute(big);
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.error, "Order value $500.01 exceeds your Max order size of $500.00 (Settings \u2192 Safety Controls).");
  // 50,000 x 0.01 is exactly 500: the limit itself is allowed, and one unit more was refused
  // above.
  big.order.qty = 50000;
  r = execute(big);
  EXPECT_EQ(r.status, "filled");
  // Remembers the number of placements so far. The orders after this point must all be stopped
  // before they are sent, which the last line of the test checks.
  const auto sent = kraken->placed().size();

  // The market moved since the plan: 25000 at a bid of 0.03 is $750.
  kraken->price_of("pepeusd").returns(broker::PriceData{.ask = 0.0301, .bid = 0.03, .last = 0.03});
  // At the plan price of 0.01 this would be 250 and pass. Valued at the current bid it is 750 and
  // must be refused.
  big.order.qty = 25000;
  r = execute(big);
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.error, "Order value $750.00 exceeds your Max order size of $500.00 (Settings \u2192 Safety Controls).");
  // A ticker of zeros, or none, is no price: nothing is sent.
  kraken->price_of("pepeusd").returns(broker::PriceData{});
  r = execute(big);
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.error,
            "No price is known for pepeusd, so the order cannot be checked against your Max order size "
            "(Settings \u2192 Safety Controls).");
  // A price request that fails is treated like an empty ticker: without a price the limit cannot
  // be checked, so the order is not sent.
  kraken->price_of("pepeusd").fails("Kraken HTTP 500: down");
  r = execute(big);
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(kraken->placed().size(), sent);
}

TEST_F(Executor, DryRunTouchesNoVenue) {
  auto in = inputs(planned("SELL", "BTC", 0.5, 30000));
  in.dry_run = true;
  auto r = execute(in);
  // Counts all calls, not just placements, so a dry run may not even read balances or prices.
  EXPECT_EQ(kraken->total_calls(), 0);
  EXPECT_EQ(r.status, "filled");
  EXPECT_EQ(r.exchange_order_id, "DRYRUN");
  // The simulated fill is for the full quantity at the plan price, and the fee comes from the rate
  // in the inputs: 15,000 x 0.0026 = 39.
  EXPECT_DOUBLE_EQ(*r.fee_usd, 15000 * 0.0026);
  EXPECT_DOUBLE_EQ(*r.fill_price, 30000);
  EXPECT_NE(log_text().find("  [KRAKEN]  DRY-RUN fill BTC 0.5\n"), std::string::npos);
}

TEST_F(Executor, PausedTradingPlacesNothing) {
  // The pause flag is global and is not part of the inputs, so execute_one has to look it up
  // itself before it places anything.
  commands::pause::PAUSED.store(true);
  auto r = execute(inputs(planned("SELL", "BTC", 0.5, 30000)));
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.error, "Trading is paused. Resume to place orders.");
  EXPECT_EQ(kraken->calls(fakes::Op::PlaceOrder), 0);
}

// How an order that never fills ends, and when it was looked at.
TEST_F(Executor, PollScheduleAndTimeouts) {
  kraken->place.returns(broker::Json{{"txid", {"O1"}}});
  kraken->order.returns(fakes::order_row("O1"));  // open, nothing filled
  kraken->cancel.returns({});
  std::chrono::milliseconds elapsed{};
  auto r = execute(inputs(planned("SELL", "BTC", 0.5, 30000)), &elapsed);
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.error, "market order didn't fill in time — open remainder canceled");
  EXPECT_EQ(kraken->calls(fakes::Op::CancelOrder), 1);
  // Polls at 2, 6, 11 and 16 s, a last look, and one after the cancel.
  EXPECT_EQ(kraken->calls(fakes::Op::GetOrder), 6);
  // The cancel and the two extra looks take no fake time, so the order ends at the last scheduled
  // poll. The look after the cancel matters because the order may have filled while it was being
  // withdrawn.
  EXPECT_EQ(elapsed, std::chrono::seconds(16));
  EXPECT_NE(log_text().find("CANCELED open btcusd after 16s"), std::string::npos);
  EXPECT_NE(log_text().find("TIMEOUT btcusd (16s)"), std::string::npos);

  // A limit order is left open: it may still fill, so it is not "failed".
  auto limit = inputs(planned("SELL", "BTC", 0.5, 30000));
  limit.strategy = ExecStrategy::Limit;
  r = execute(limit, &elapsed);
  EXPECT_EQ(elapsed, std::chrono::seconds(61));
  // Call counts run on through the test, so 1 is still the cancel of the market order above: the
  // limit order added none.
  EXPECT_EQ(kraken->calls(fakes::Op::CancelOrder), 1);
  EXPECT_EQ(r.status, "submitted");
  EXPECT_EQ(r.error, "limit did not fill within timeout — retry as market?");
  EXPECT_EQ(r.exchange_order_id, "O1");

  // A cancel that fails leaves an order that may be live: reported as such.
  kraken->cancel.fails("Kraken error: EService:Unavailable");
  // The same order as the first one, but now the remainder could not be withdrawn. Calling it
  // failed would invite a second order while this one may still fill.
  r = execute(inputs(planned("SELL", "BTC", 0.5, 30000)));
  EXPECT_EQ(r.status, "submitted");
  EXPECT_EQ(r.error, "market order didn't fill in time — cancel failed: Kraken error: EService:Unavailable");
  EXPECT_NE(log_text().find("cancel btcusd failed: Kraken error: EService:Unavailable"), std::string::npos);
}

TEST_F(Executor, FillRulesAndReplies) {
  // `filled` is optional because a venue may report a status without a quantity, and the two can
  // contradict each other.
  struct Case {
    const char* name;
    broker::Json reply;
    std::optional<double> filled;
    std::string status_at_venue;
    std::string status;
    std::optional<std::string> error;
  };
  // The quantity decides, not the venue's status. An open order with 0.9991 of 1 filled is done,
  // 0.998 is still a part, and "filled" without any quantity counts as no fill.
  const Case cases[] = {
      {"0.9991 of 1 counts as done", {{"txid", {"A"}}}, 0.9991, "open", "filled", std::nullopt},
      {"0.998 is a part", {{"txid", {"A"}}}, 0.998, "open", "partial",
       "market order didn't fill in time — open remainder canceled"},
      {"filled without a quantity", {{"txid", {"A"}}}, std::nullopt, "filled", "failed", "order did not fill"},
      // An answer that names no order may stand for one at the venue.
      {"no id in the reply", {{"status", "ok"}}, std::nullopt, "open", "submitted",
       std::string(executor::kMayHaveTaken)},
  };
  kraken->cancel.returns({});
  for (const auto& c : cases) {
    // Scripted replies stay in force until they are replaced, so both the placement and the order
    // row are set again for each case.
    kraken->place.returns(c.reply);
    auto o = fakes::order_row("A");
    o.status = c.status_at_venue;
    o.filled = c.filled;
    kraken->order.returns(o);
    auto r = execute(inputs(planned("SELL", "PEPE", 1, 100)));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
  // A refusal is a clear answer that no order exists, so the status is failed and the venue's own
  // message is kept in both the record and the log.
  kraken->place.refuses("Kraken error: EOrder:Insufficient funds");
  auto r = execute(inputs(planned("SELL", "PEPE", 1, 100)));
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.error, "Kraken error: EOrder:Insufficient funds");
  EXPECT_EQ(r.failure_kind, "refused");
  EXPECT_NE(log_text().find("FAILED submit pepeusd — Kraken error: EOrder:Insufficient funds"), std::string::npos);
}

// A placement's failure keeps its kind: one the venue may have taken (a
// time-out once the request was written, a 5xx) is not called failed, says
// to look at the venue, and is not followed by a second order.
TEST_F(Executor, APlacementTheVenueMayHaveTakenIsRecordedSo) {
  // The error is held as an exception_ptr so that it reaches the executor with its FailureKind
  // intact, since the outcome depends on that kind.
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string status;
    std::string failure_kind;
    std::string message;
  };
  const Case cases[] = {
      {"timed out after the request was written",
       std::make_exception_ptr(broker::Error("Kraken: request timed out", broker::FailureKind::unknown)), "submitted",
       "unknown", std::string(executor::kMayHaveTaken)},
      {"never sent",
       std::make_exception_ptr(broker::Error("Kraken: connection refused", broker::FailureKind::not_sent)), "failed",
       "not_sent", "Kraken: connection refused"},
      {"refused", std::make_exception_ptr(broker::Error("Kraken error: EOrder:Invalid", broker::FailureKind::refused)),
       "failed", "refused", "Kraken error: EOrder:Invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kraken->place.fails_with(c.error);
    const auto before = kraken->placed().size();
    auto r = execute(inputs(planned("SELL", "PEPE", 1, 100)));
    // Exactly one placement is made for each kind, even when the request was never sent:
    // execute_one does not try again by itself.
    EXPECT_EQ(kraken->placed().size(), before + 1);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.failure_kind, c.failure_kind);
    // Looks for the text inside the error instead of comparing the whole, so the record may carry
    // more detail around it.
    EXPECT_THAT(r.error.value_or(""), ::testing::HasSubstr(c.message));
  }
}

TEST_F(Executor, LargeOkxMarketOrdersGoInChunks) {
  auto okx = connect(PlatformId::Okx);
  okx->balances.returns({fakes::balance("USDT", 1e12)});
  okx->place.returns(broker::Json{{"ordId", "7"}});
  okx->order.returns(filled_order("7", 1e9, 1000));
  // 2,500 x 1,000 is 2.5 million. The cap is 1 million per market order, as the exact-cap case
  // below shows, so three orders are needed. They are of equal size, about 833.33 each, not two
  // full ones and a rest.
  auto r = execute(inputs(planned("SELL", "PEPE", 2500, 1000), "okx"));
  ASSERT_EQ(okx->placed().size(), 3u);
  EXPECT_NEAR(okx->placed()[0].quantity, 2500.0 / 3, 1e-9);
  // The last chunk takes what the first two left over, so rounding in the division cannot change
  // the total sold.
  EXPECT_NEAR(okx->placed()[0].quantity * 2 + okx->placed()[2].quantity, 2500, 1e-9);
  EXPECT_EQ(r.status, "filled");
  EXPECT_NE(log_text().find("sell PEPE split into 3 chunks (venue market cap)"), std::string::npos);
  EXPECT_EQ(okx->placed()[0].currency_pair, "pepeusdt");  // the market the account quotes in

  // The cap concerns market orders. The same size as a limit order goes out in one piece, which
  // brings the count from 3 to 4.
  auto limit = inputs(planned("SELL", "PEPE", 2500, 1000), "okx");
  limit.strategy = ExecStrategy::Limit;
  execute(limit);
  EXPECT_EQ(okx->placed().size(), 4u);
  execute(inputs(planned("SELL", "PEPE", 1000, 1000), "okx"));  // exactly the cap
  EXPECT_EQ(okx->placed().size(), 5u);

  // A chunk that fills only in part ends the order.
  auto part = filled_order("7", 100, 1000);
  part.status = "open";
  okx->order.returns(part);
  okx->cancel.returns({});
  r = execute(inputs(planned("SELL", "PEPE", 2500, 1000), "okx"));
  EXPECT_EQ(okx->placed().size(), 6u);
  EXPECT_EQ(r.status, "partial");
}

TEST(OrderIds, FromVenueReplies) {
  using broker::Json;
  // `venue` may be empty for a platform that is not known, and an empty `id` means that the reply
  // names no order.
  struct Case {
    std::optional<PlatformId> venue;
    Json reply;
    std::optional<std::string> id;
  };
  // For okx an existing "result" hides "data", even if it holds no id. Numbers become text if they
  // are whole, so 1.5 is no id. An empty Bitget order_id gives way to "id", while an empty Kraken
  // txid is returned as it is. Bitfinex keeps its orders in the fifth element of the reply, and an
  // empty list there means no id.
  const Case cases[] = {
      {PlatformId::Okx, {{"result", {{"ordId", "42"}}}}, "42"},
      {PlatformId::Okx, {{"result", "x"}, {"data", {{"id", "1"}}}}, std::nullopt},
      {PlatformId::Okx, {{"data", {{"id", "1"}}}}, "1"},
      {PlatformId::Binance, {{"orderId", 12345}}, "12345"},
      {PlatformId::Binance, {{"id", 1.5}}, std::nullopt},
      // The venue's answer names the market: the id the adapter follows and
      // cancels by.
      {PlatformId::Binance, {{"symbol", "BTCUSDT"}, {"orderId", 28}, {"clientOrderId", "x"}}, "BTCUSDT:28"},
      {PlatformId::Binance, {{"symbol", ""}, {"orderId", 28}}, "28"},
      {PlatformId::Bitfinex,
       Json::array({1704067200250LL, "on-req", nullptr, nullptr, Json::array({Json::array({1747566428, nullptr, 1})}),
                    nullptr, "SUCCESS", "Submitting 1 orders."}),
       "1747566428"},
      {PlatformId::Bitfinex, Json::array({1, "on-req", nullptr, nullptr, Json::array(), nullptr, "ERROR", "x"}),
       std::nullopt},
      {PlatformId::Bitget, {{"order_id", ""}, {"id", 9}}, "9"},
      {PlatformId::Kraken, {{"txid", {"OABC"}}}, "OABC"},
      {PlatformId::Kraken, {{"txid", {""}}}, ""},
      {PlatformId::Cryptocom, {{"order_id", 77}, {"id", "x"}}, "77"},
      {std::nullopt, {{"ids", {"1"}}}, std::nullopt},
      {PlatformId::Coinbase, {{"order_id", {"a", "b"}}}, "a"},
      {PlatformId::Coinbase, Json::array(), std::nullopt},
  };
  // The cases have no names, so a failure prints the reply itself.
  for (const auto& c : cases) EXPECT_EQ(orderid::extract_order_id(c.venue, c.reply), c.id) << c.reply.dump();
}

TEST(Settling, FinalAllocations) {
  // The row values are, in order: target and current weight, quantity, price, current and target
  // value, delta, drift. BTC is at 50% with a target of 60%, so its delta is 10,000 and its drift
  // -10. USD is the mirror image.
  AccountPlan plan;
  plan.rows = {DriftRow{"BTC", "crypto", 60, 50, 1, 50000, 50000, 60000, 10000, -10, false},
               DriftRow{"USD", "fiat", 40, 50, 50000, 1, 50000, 40000, -10000, 10, false},
               DriftRow{"DUST", "crypto", 0, 0, 0.005, 1, 0.005, 0, -0.005, 0, true}};
  AccountResult account;
  auto [finals, drift, fees] = executor::settle_account(plan, account);
  // The holding worth half a cent gets no row of its own in the result.
  ASSERT_EQ(finals.size(), 2u);
  // The dust still counts in the total, a few millionths of a percent.
  EXPECT_NEAR(finals[0].actual_weight, 50, 1e-5);
  EXPECT_NEAR(finals[0].residual_drift + finals[1].residual_drift, 0, 1e-5);
  EXPECT_NEAR(drift, 10, 1e-5);

  // ETH has no row in the plan, so settling must add one. The fee leaves the account as well:
  // 50,000 - 20,000 - 5 = 29,995 USD, and the total falls from 100,000 to 99,995.
  OrderRecord bought;
  bought.action = "BUY";
  bought.symbol = "ETH";
  bought.limit_price = 2000;
  bought.fill_price = 2000;
  bought.qty_filled = 10;
  bought.fee_usd = 5;
  account.orders = {bought};
  std::tie(finals, drift, fees) = executor::settle_account(plan, account);
  EXPECT_DOUBLE_EQ(fees, 5);
  ASSERT_EQ(finals.size(), 3u);
  // Rows come out by weight, largest first: BTC 50%, USD 30%, ETH 20%.
  EXPECT_EQ(finals[0].symbol, "BTC");
  // Priced at its fill, and paid for with the cash: 20,000 and the fee
  // leave the USD, the account is worth the fee less.
  EXPECT_NEAR(finals[2].actual_weight, 20000.0 / 99995 * 100, 1e-5);
  EXPECT_EQ(finals[1].symbol, "USD");
  EXPECT_NEAR(finals[1].actual_weight, 29995.0 / 99995 * 100, 1e-5);

  // A sale back to target: 0.2 BTC at 50,000 brings 10,000 less its fee into
  // the cash, and both land on their targets.
  OrderRecord sold;
  sold.action = "SELL";
  sold.symbol = "BTC";
  sold.limit_price = 50000;
  sold.fill_price = 50000;
  sold.qty_filled = 0.2;
  sold.fee_usd = 0;
  // The targets are turned around so that the sale is the right trade. Afterwards 0.8 BTC is worth
  // 40,000 and the cash is 60,000.
  plan.rows[0].target_weight = 40;
  plan.rows[1].target_weight = 60;
  // Replaces the buy. Settling starts from the rows of the plan on each call, so nothing of the
  // earlier result carries over.
  account.orders = {sold};
  std::tie(finals, drift, fees) = executor::settle_account(plan, account);
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[0].symbol, "USD");
  EXPECT_NEAR(finals[0].actual_weight, 60, 1e-5);
  EXPECT_NEAR(finals[1].actual_weight, 40, 1e-5);
  EXPECT_NEAR(drift, 0, 1e-5);
}

// ------------------------------------------------------------- sessions

class Sessions : public Executor {
 protected:
  std::shared_ptr<fakes::FakeVenue> coinbase = connect(PlatformId::Coinbase);

  // Gives the account one USD row, at 100% with a target of 50%, so that settling has something to
  // work on. The orders need not match that row.
  AccountPlan plan_of(std::string platform, std::vector<PlannedOrder> orders) {
    AccountPlan p;
    p.platform = std::move(platform);
    p.snapshot_at = "2026-01-01T00:00:00+00:00";
    p.portfolio_value_usd = 1000;
    p.orders = std::move(orders);
    p.rows = {DriftRow{"USD", "fiat", 50, 100, 1000, 1, 1000, 500, -500, 50, false}};
    return p;
  }
  // A session as it looks at its start: running, without accounts and without an end time. Those
  // must be filled in by the run.
  RebalanceSession fresh(std::string id, bool dry_run = false) {
    RebalanceSession s;
    s.id = std::move(id);
    s.template_id = "tpl_1";
    s.template_name = "Core";
    s.started_at = "2026-01-01T00:00:00+00:00";
    s.status = "running";
    s.dry_run = dry_run;
    return s;
  }
  // Picks out the rebalance events in the order they were sent and leaves out others, such as
  // notifications.
  std::vector<nlohmann::ordered_json> events() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : t.events->named("rebalance-event")) out.push_back(e.payload);
    return out;
  }
  // Runs the session, calling `between` once the venue has seen `after`
  // placements.
  void run_session(RebalanceSession s, std::vector<AccountPlan> plans, int after = -1,
                   std::function<void()> between = nullptr) {
    // The session has to be prepared before the coroutine starts, because the two share the state
    // returned here.
    auto shared = executor::prepare_session(t.app, std::move(s), plans);
    boost::asio::io_context ctx;
    bool done = false;
    std::exception_ptr error;
    boost::asio::co_spawn(ctx, executor::run_session(t.app, shared, plans, clock), [&](std::exception_ptr e) {
      error = e;
      done = true;
    });
    // The step limit turns a session that hangs into a failed assertion instead of a test that
    // does not end.
    for (int step = 0; !done && step < 10'000'000; ++step) {
      // An io_context that has run out of work is stopped, and poll() would then return at once
      // without doing anything. It must be restarted before each pass.
      ctx.restart();
      ctx.poll();
      // Runs between two polls, so no coroutine is in the middle of a step. Clearing `between`
      // makes it happen once, and the default of -1 matches no count.
      if (between && kraken->calls(fakes::Op::PlaceOrder) == after) {
        between();
        between = nullptr;
      }
      // While blocking work is running elsewhere the clock stands still. Otherwise fake time-outs
      // could expire just because a real thread was slow.
      if (platform::runtime::blocking_in_flight() > 0) continue;
      // Steps of one millisecond let timers fire in their order, without a jump over several of
      // them.
      if (!done) clock.advance(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done);
    // An error thrown by the session is raised again here, so it fails the test instead of being
    // lost in the completion handler.
    if (error) std::rethrow_exception(error);
  }
};

TEST_F(Sessions, SellsThenScaledBuysPerAccount) {
  kraken->balances.returns({fakes::balance("USD", 1e9)});
  kraken->place.returns(broker::Json{{"txid", {"K"}}});
  // The sell of 1,000 USD brings in 800.
  kraken->order.once_returns(filled_order("K", 10, 80)).returns(filled_order("K", 1e9, 10));
  coinbase->place.returns(broker::Json{{"order_id", "C"}});
  coinbase->order.returns(filled_order("C", 1e9, 10));
  coinbase->balances.returns({fakes::balance("USD", 1e9)});
  // The buy is listed first on purpose: the run has to pick out the sale and finish it before it
  // can know how much the buy may spend.
  auto kraken_plan = plan_of("kraken", {planned("BUY", "ETH", 10, 10), planned("SELL", "SOL", 10, 100)});
  auto coinbase_plan = plan_of("coinbase", {planned("BUY", "ETH", 10, 10)});
  run_session(fresh("rb_100"), {kraken_plan, coinbase_plan});

  ASSERT_EQ(kraken->placed().size(), 2u);
  EXPECT_EQ(kraken->placed()[0].side, "sell");
  // The sale was planned at 1,000 and brought in 10 x 80 = 800, so buys shrink to 800 / 1,000 =
  // 0.8 of their plan. Coinbase had no sale and is not affected by Kraken's shortfall.
  EXPECT_DOUBLE_EQ(kraken->placed()[1].quantity, 10 * 0.8);
  EXPECT_DOUBLE_EQ(coinbase->placed()[0].quantity, 10);  // no sells: scale 1

  auto stored = store::get_session(t.app, "rb_100");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, "complete");
  EXPECT_TRUE(stored->completed_at);
  ASSERT_EQ(stored->accounts.size(), 2u);
  EXPECT_EQ(stored->accounts[0].status, "complete");
  EXPECT_TRUE(stored->accounts[0].orders[0].scaled);  // the buy, in plan order
  EXPECT_EQ(stored->log_path, (t.dir / "zavro" / "logs" / "rebalance-rb_100.log").string());

  const auto ev = events();
  ASSERT_EQ(ev.size(), 6u);  // three orders, two accounts, one session
  EXPECT_EQ(ev.back()["kind"], "session_update");
  EXPECT_EQ(ev.back()["session_status"], "complete");
  EXPECT_TRUE(ev.back()["platform"].is_null());
  EXPECT_TRUE(ev.back()["message"].is_null());
  // Fields without a value are sent as null and not left out, so each session event has the same
  // eight keys. The ordered JSON type also keeps them in the order they were added.
  EXPECT_EQ(ev.back().size(), 8u);
  EXPECT_EQ(ev.back().begin().key(), "session_id");
  int kraken_sell = -1, kraken_buy = -1;
  for (std::size_t i = 0; i < ev.size(); ++i) {
    // Events of the two accounts may be mixed, so the test compares the places of Kraken's own two
    // events and does not expect fixed positions.
    if (ev[i]["kind"] == "order_update" && ev[i]["platform"] == "kraken")
      (ev[i]["order"]["action"] == "SELL" ? kraken_sell : kraken_buy) = static_cast<int>(i);
  }
  EXPECT_LT(kraken_sell, kraken_buy);
  EXPECT_EQ(notifications().size(), 2u);
  EXPECT_EQ(notifications()[0].payload["title"], "Rebalance: account done");

  const auto text = read(t.dir / "zavro" / "logs" / "rebalance-rb_100.log");
  EXPECT_NE(text.find("[SYSTEM]  session rb_100 started (dry_run=false, strategy=Market)"), std::string::npos);
  EXPECT_NE(text.find("[KRAKEN]  SELL SOL 10.00000000 @ market 100.000000 (notional $1000.00)\n"), std::string::npos);
  // The price shown is the padded 10 x 1.005, but the notional uses the plan price: 8 x 10 = 80.
  // The sale above has no "(scaled)" ending, which is why that check includes the line break.
  EXPECT_NE(text.find("[KRAKEN]  BUY ETH 8.00000000 @ market 10.050000 (notional $80.00) (scaled)"),
            std::string::npos);
  EXPECT_NE(text.find("[KRAKEN]  account complete"), std::string::npos);
  EXPECT_NE(text.find("[SYSTEM]  session rb_100 complete"), std::string::npos);
}

TEST_F(Sessions, FailedSellsLeaveBuysSkippedAndTheAccountPartial) {
  kraken->place.refuses("Kraken error: EOrder:Insufficient funds");
  // A refused sale brings in nothing, so the scale for the buys is 0 and the buy is left with no
  // quantity. It is skipped without being tried.
  run_session(fresh("rb_101"), {plan_of("kraken", {planned("SELL", "SOL", 1, 100), planned("BUY", "ETH", 1, 10)})});
  auto stored = store::get_session(t.app, "rb_101");
  EXPECT_EQ(stored->accounts[0].orders[0].status, "failed");
  EXPECT_EQ(stored->accounts[0].orders[1].status, "skipped");
  // With no order filled the account still ends as partial, and so does the session.
  EXPECT_EQ(stored->accounts[0].status, "partial");
  EXPECT_EQ(stored->status, "partial");
}

TEST_F(Sessions, AbortStopsTheOrdersNotYetStarted) {
  kraken->place.returns(broker::Json{{"txid", {"K"}}});
  kraken->order.returns(filled_order("K", 1e9, 10));
  std::vector<PlannedOrder> orders;
  // Prices fall from 100 to 96, so the orders keep this sequence when the largest goes first, and
  // the result can be checked by index.
  for (const char* s : {"A", "B", "C", "D", "E"}) orders.push_back(planned("SELL", s, 1, 100 - orders.size()));
  // The abort arrives once the second order has been placed. That order is followed to its end,
  // and the check for an abort comes before the next one starts.
  run_session(fresh("rb_102"), {plan_of("kraken", orders)}, 2, [] { executor::request_abort("rb_102"); });
  EXPECT_EQ(kraken->placed().size(), 2u);
  auto stored = store::get_session(t.app, "rb_102");
  // The session is called aborted, but the account is partial because some of its orders did fill.
  EXPECT_EQ(stored->status, "aborted");
  EXPECT_EQ(stored->accounts[0].status, "partial");
  EXPECT_EQ(stored->accounts[0].orders[1].status, "filled");  // the one in flight ran to its end
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(stored->accounts[0].orders[i].status, "failed");
    EXPECT_EQ(stored->accounts[0].orders[i].error, "aborted");
  }
  // Five orders, one account and one session: the orders that were never placed are reported as
  // well, so a listener is not left waiting for them.
  EXPECT_EQ(events().size(), 7u);
  // Both marks are removed when the session ends, so an old abort does not linger under its id.
  EXPECT_FALSE(executor::is_aborted("rb_102"));
  EXPECT_FALSE(executor::is_running("rb_102"));
}

TEST_F(Sessions, DryRunSessionPlacesNothing) {
  // The dry_run flag of the session has to reach each order, so the venue sees no call at all,
  // from sizing to settling.
  run_session(fresh("rb_103", true), {plan_of("kraken", {planned("SELL", "SOL", 1, 100)})});
  EXPECT_EQ(kraken->total_calls(), 0);
  auto stored = store::get_session(t.app, "rb_103");
  EXPECT_EQ(stored->status, "complete");
  EXPECT_EQ(stored->accounts[0].orders[0].exchange_order_id, "DRYRUN");
  // Simulated fees are added up like real ones: 100 x 0.0026 = 0.26.
  EXPECT_DOUBLE_EQ(stored->accounts[0].total_fees_usd, 100 * 0.0026);
}

TEST(SessionIds, NeverRepeat) {
  // Two starts in one millisecond.
  const auto a = std::stoll(executor::next_session_id(5'000'000'000'000).substr(3));
  // substr(3) cuts off the "rb_" prefix and leaves the number. The same time is passed twice on
  // purpose.
  const auto b = std::stoll(executor::next_session_id(5'000'000'000'000).substr(3));
  // At least, not exactly, the given time: the number moves past the last one handed out, so an
  // earlier call in the process could have pushed it further. The second call shows this by going
  // up by one.
  EXPECT_GE(a, 5'000'000'000'000);
  EXPECT_EQ(b, a + 1);
}

}  // namespace
}  // namespace zavro::portfolio
