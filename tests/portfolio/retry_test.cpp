// Retrying one order of a finished session: the earlier order is cancelled
// and checked first, the new one is followed like any other, and what
// cannot be retried is refused with the stored session left as it was.

#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_call.hpp"
#include "commands/pause.hpp"
#include "commands/portfolio.hpp"
#include "portfolio/executor.hpp"
#include "portfolio/portfolio_fixture.hpp"

namespace zavro::portfolio {
namespace {

using helix::platform::PlatformId;
using namespace types;
namespace cmd = commands::portfolio;

class Retry : public test::PortfolioTest {
 protected:
  std::shared_ptr<fakes::FakeVenue> kraken = connect(PlatformId::Kraken);

  Retry() { settings([](auto& s) { s.dry_run = false; }); }

  OrderRecord order(std::string action, double qty, std::optional<double> filled, std::string status,
                    std::optional<std::string> id) {
    OrderRecord r;
    r.action = std::move(action);
    r.symbol = "SOL";
    r.asset_type = "crypto";
    r.qty_ordered = qty;
    r.notional_usd = qty * 100;
    r.limit_price = 99.5;
    r.qty_filled = filled;
    r.status = std::move(status);
    r.exchange_order_id = std::move(id);
    r.submitted_at = "2026-01-01T00:00:00+00:00";
    return r;
  }
  RebalanceSession stored(OrderRecord record, bool dry_run = false, std::string status = "partial") {
    RebalanceSession s;
    s.id = "rb_5";
    s.template_id = "tpl_1";
    s.template_name = "Core";
    s.started_at = "2026-01-01T00:00:00+00:00";
    s.status = std::move(status);
    s.dry_run = dry_run;
    AccountResult a;
    a.platform = "kraken";
    a.status = "partial";
    a.orders = {std::move(record)};
    s.accounts = {a};
    store::save_session(t.app, s);
    return s;
  }
  RebalanceSession retry(bool as_market, std::string action = "SELL", std::string platform = "kraken",
                         std::string id = "rb_5") {
    return run(cmd::retry_rebalance_order(t.app, id, platform, "SOL", action, as_market, clock));
  }
  std::string refusal(bool as_market, std::string action = "SELL", std::string platform = "kraken",
                      std::string id = "rb_5") {
    return failure(cmd::retry_rebalance_order(t.app, id, platform, "SOL", action, as_market, clock));
  }
  std::string file_text() const { return read(file(store::kSessionsFile)); }
};

TEST_F(Retry, MarketRetryCancelsTheEarlierOrderAndFollowsTheNewOne) {
  stored(order("SELL", 2, 0.5, "partial", "OLD"));
  kraken->cancel.returns({});
  auto earlier = fakes::order_row("OLD");
  earlier.status = "canceled";
  earlier.filled = 0.5;
  kraken->order.once_returns(earlier).returns([] {
    auto o = fakes::order_row("NEW");
    o.status = "filled";
    o.filled = 1.5;
    o.price = 98;
    return std::optional<broker::Order>(o);
  }());
  kraken->place.returns(broker::Json{{"txid", {"NEW"}}});
  auto s = retry(true);
  ASSERT_EQ(kraken->args(fakes::Op::CancelOrder), std::vector<std::string>{"OLD"});
  ASSERT_EQ(kraken->placed().size(), 1u);
  EXPECT_DOUBLE_EQ(kraken->placed()[0].quantity, 1.5);
  EXPECT_EQ(kraken->placed()[0].order_type, "market");
  const auto& r = s.accounts[0].orders[0];
  EXPECT_EQ(r.status, "filled");
  EXPECT_DOUBLE_EQ(*r.qty_filled, 2);
  EXPECT_EQ(r.exchange_order_id, "NEW");
  EXPECT_EQ(r.retries, 1u);
  EXPECT_EQ(s.accounts[0].status, "complete");
  EXPECT_EQ(s.accounts[0].retry_count, 1u);
  EXPECT_EQ(store::get_session(t.app, "rb_5"), s);
  const auto events = t.events->named("rebalance-event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["kind"], "order_update");
  EXPECT_EQ(events[0].payload["order"]["exchange_order_id"], "NEW");
}

TEST_F(Retry, UnfilledLimitRetryStaysOpenAndTheAccountPartial) {
  stored(order("SELL", 2, std::nullopt, "submitted", "OLD"));
  kraken->cancel.returns({});
  kraken->order.returns(fakes::order_row("X"));  // open, nothing filled
  kraken->place.returns(broker::Json{{"txid", {"NEW"}}});
  auto s = retry(false);
  ASSERT_EQ(kraken->placed().size(), 1u);
  EXPECT_EQ(kraken->placed()[0].order_type, "limit");
  EXPECT_DOUBLE_EQ(*kraken->placed()[0].price, 99.5);
  const auto& r = s.accounts[0].orders[0];
  EXPECT_EQ(r.status, "submitted");
  EXPECT_EQ(r.exchange_order_id, "NEW");
  EXPECT_EQ(s.accounts[0].status, "partial");
  EXPECT_EQ(kraken->calls(fakes::Op::CancelOrder), 1);  // only the earlier one
}

TEST_F(Retry, EarlierOrderThatFilledMeanwhileNeedsNoNewOrder) {
  stored(order("BUY", 2, std::nullopt, "submitted", "OLD"));
  kraken->cancel.fails("Kraken error: EOrder:Unknown order");
  auto done = fakes::order_row("OLD");
  done.status = "closed";
  done.filled = 2;
  kraken->order.returns(done);
  auto s = retry(true, "BUY");
  EXPECT_TRUE(kraken->placed().empty());
  EXPECT_EQ(s.accounts[0].orders[0].status, "filled");
}

// The dry-run setting as it is at the retry decides, whatever mode the
// session ran in.
TEST_F(Retry, TheCurrentDryRunSettingDecides) {
  // Live session, dry run switched on since: nothing reaches the venue.
  settings([](auto& s) { s.dry_run = true; });
  stored(order("SELL", 2, std::nullopt, "submitted", "OLD"), false);
  auto s = retry(true);
  EXPECT_EQ(kraken->total_calls(), 0);
  const auto& r = s.accounts[0].orders[0];
  EXPECT_EQ(r.status, "filled");
  EXPECT_DOUBLE_EQ(*r.qty_filled, 2);
  EXPECT_EQ(r.retries, 1u);
  EXPECT_DOUBLE_EQ(*r.fill_price, 99.5);
  EXPECT_EQ(r.exchange_order_id, "OLD");
  EXPECT_EQ(r.submitted_at, "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(s.accounts[0].status, "complete");
  EXPECT_EQ(store::get_session(t.app, "rb_5"), s);

  // Dry-run session, dry run switched off since: the retry is a real order.
  settings([](auto& s) { s.dry_run = false; });
  stored(order("SELL", 2, std::nullopt, "failed", std::nullopt), true);
  kraken->order.returns([] {
    auto o = fakes::order_row("NEW");
    o.status = "filled";
    o.filled = 2;
    o.price = 99;
    return std::optional<broker::Order>(o);
  }());
  kraken->place.returns(broker::Json{{"txid", {"NEW"}}});
  s = retry(true);
  ASSERT_EQ(kraken->placed().size(), 1u);
  EXPECT_EQ(kraken->placed()[0].side, "sell");
  EXPECT_DOUBLE_EQ(kraken->placed()[0].quantity, 2);
  EXPECT_EQ(s.accounts[0].orders[0].exchange_order_id, "NEW");
  EXPECT_EQ(s.accounts[0].orders[0].status, "filled");
}

TEST_F(Retry, RefusalsLeaveTheStoredSessionAlone) {
  stored(order("SELL", 2, 2, "filled", "OLD"));
  const auto before = file_text();
  EXPECT_EQ(refusal(true, "SELL", "kraken", "rb_9"), "Session not found.");
  EXPECT_EQ(refusal(true, "SELL", "kraken", "../rb_5"), "Session not found.");
  EXPECT_EQ(refusal(true, "SELL", "Kraken"), "Unknown platform.");
  EXPECT_EQ(refusal(true, "SELL", "okx"), "Account not found.");
  EXPECT_EQ(refusal(true, "sell"), "Order not found.");
  EXPECT_EQ(refusal(true), "Nothing left to fill on this order.");
  EXPECT_EQ(file_text(), before);

  stored(order("SELL", 2, std::nullopt, "submitted", std::nullopt));
  EXPECT_EQ(refusal(true),
            "The earlier order has no venue id and may still be open. Check it at the venue before retrying.");

  stored(order("SELL", 2, std::nullopt, "failed", std::nullopt));
  commands::pause::PAUSED.store(true);
  EXPECT_EQ(refusal(true), "Trading is paused. Resume to place orders.");
  commands::pause::PAUSED.store(false);

  stored(order("SELL", 2, std::nullopt, "submitted", "OLD"));
  const auto open_before = file_text();
  kraken->cancel.fails("Kraken error: EService:Unavailable");
  kraken->order.returns(fakes::order_row("OLD"));  // still open
  EXPECT_EQ(refusal(true), "Could not cancel the earlier order OLD: Kraken error: EService:Unavailable");
  EXPECT_TRUE(kraken->placed().empty());

  kraken->cancel.returns({});
  kraken->place.refuses("Kraken error: EOrder:Insufficient funds");
  EXPECT_EQ(refusal(true), "Kraken error: EOrder:Insufficient funds");
  EXPECT_EQ(file_text(), open_before);
  EXPECT_TRUE(t.events->named("rebalance-event").empty());
}

// Retry and "as market" send through the same gate as the run's first
// order: the order the cap refused, whose sentence stands beside the
// buttons, is refused again, and nothing reaches the venue.
TEST_F(Retry, RetryAndAsMarketAreHeldToTheMaxOrderSize) {
  settings([](auto& s) { s.max_order_usd = 100; });
  broker::PriceData sol;
  sol.bid = 99;
  sol.ask = 100;
  sol.last = 100;
  kraken->price.returns(sol);
  kraken->place.returns(broker::Json{{"txid", {"NEW"}}});
  for (const bool as_market : {false, true}) {
    SCOPED_TRACE(as_market ? "as market" : "retry");
    auto refused = order("SELL", 2, std::nullopt, "failed", std::nullopt);
    refused.error = "notional $198.00 exceeds max order size $100.00";
    stored(refused);
    const auto before = file_text();
    EXPECT_THAT(refusal(as_market), ::testing::HasSubstr("Max order size"));
    EXPECT_TRUE(kraken->placed().empty());
    EXPECT_EQ(file_text(), before);
  }
  // Within the cap the retry goes out.
  stored(order("SELL", 0.5, std::nullopt, "failed", std::nullopt));
  kraken->order.returns([] {
    auto o = fakes::order_row("NEW");
    o.status = "filled";
    o.filled = 0.5;
    o.price = 99;
    return std::optional<broker::Order>(o);
  }());
  EXPECT_EQ(retry(true).accounts[0].orders[0].status, "filled");
  EXPECT_EQ(kraken->placed().size(), 1u);
}

// A placement whose outcome is not known (a time-out once the request was
// written) may stand at the venue: it is recorded so, and neither Retry nor
// "as market" sends it again.
TEST_F(Retry, AnOrderTheVenueMayHaveTakenIsNeverSentAgain) {
  stored(order("SELL", 2, std::nullopt, "failed", std::nullopt));
  kraken->place.fails_with(std::make_exception_ptr(
      broker::Error("Kraken: the request timed out after it was written", broker::FailureKind::unknown)));
  auto s = retry(true);
  ASSERT_EQ(kraken->placed().size(), 1u);
  const auto& r = s.accounts[0].orders[0];
  EXPECT_NE(r.status, "failed");
  EXPECT_EQ(r.error, std::string(executor::kMayHaveTaken));
  EXPECT_EQ(r.failure_kind, "unknown");
  EXPECT_EQ(store::get_session(t.app, "rb_5"), s);

  kraken->place.returns(broker::Json{{"txid", {"SECOND"}}});
  for (const bool as_market : {false, true})
    EXPECT_EQ(refusal(as_market), std::string(executor::kMayHaveTaken));
  EXPECT_EQ(kraken->placed().size(), 1u);
}

// A session that a crash or a restart cut short stays stored as "running".
// Nothing runs it any more, so its orders are retried like any other's; a
// session that runs in this process is refused.
TEST_F(Retry, AStoredRunningSessionIsRetriedAfterARestart) {
  AccountPlan plan;
  plan.platform = "kraken";
  plan.orders = {PlannedOrder{"SELL", "SOL", "crypto", 2, 200, 99.5}};
  RebalanceSession started;
  started.template_id = "tpl_1";
  started.template_name = "Core";
  started.started_at = "2026-01-01T00:00:00+00:00";

  // The first run of the program starts the session and dies before any order.
  started.id = "rb_5";
  const pid_t pid = ::fork();
  if (pid == 0) {
    executor::prepare_session(t.app, started, {plan});
    std::_Exit(0);
  }
  int status = 1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(store::get_session(t.app, "rb_5")->status, "running");
  ASSERT_FALSE(executor::is_running("rb_5"));

  kraken->order.returns([] {
    auto o = fakes::order_row("NEW");
    o.status = "filled";
    o.filled = 2;
    o.price = 99;
    return std::optional<broker::Order>(o);
  }());
  kraken->place.returns(broker::Json{{"txid", {"NEW"}}});
  auto s = retry(true);
  ASSERT_EQ(kraken->placed().size(), 1u);
  EXPECT_EQ(s.accounts[0].orders[0].status, "filled");
  EXPECT_EQ(s.accounts[0].status, "complete");
  EXPECT_EQ(store::get_session(t.app, "rb_5"), s);

  // This run's own session is still carrying out its orders.
  started.id = "rb_6";
  executor::prepare_session(t.app, started, {plan});
  const auto before = file_text();
  EXPECT_EQ(failure(cmd::retry_rebalance_order(t.app, "rb_6", "kraken", "SOL", "SELL", true, clock)),
            "This rebalance is still running. Retry once it has finished.");
  EXPECT_EQ(kraken->placed().size(), 1u);
  EXPECT_EQ(file_text(), before);
}

TEST_F(Retry, WalletLegsAreNotRetried) {
  auto leg = order("SWAP", 1, std::nullopt, "failed", std::nullopt);
  stored(leg);
  EXPECT_EQ(refusal(true, "SWAP"), "Only exchange buy and sell orders can be retried.");
}

// Starting through the command table: the id, the stored session and the
// argument refusals.
TEST_F(Retry, StartRebalanceThroughTheCommandTable) {
  platform::runtime::start();
  settings([](auto& s) { s.dry_run = true; });
  saved_template({{"USD", 100}});
  auto reply = test::call(t.app, "start_rebalance", {{"templateId", "tpl_1"}, {"plans", nlohmann::json::array()}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "Nothing to rebalance.");
  reply = test::call(t.app, "start_rebalance",
                     {{"templateId", "tpl_1"}, {"plans", {{{"platform", "kraken"}}}}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "invalid args `plans` for command `start_rebalance`: missing field `portfolio_value_usd`");
  EXPECT_FALSE(std::filesystem::exists(file(store::kSessionsFile)));

  AccountPlan plan;
  plan.platform = "kraken";
  reply = test::call(t.app, "start_rebalance",
                     {{"templateId", "tpl_1"}, {"plans", write_value(PlanList{plan})}, {"strategy", "LIMIT"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  const std::string id = reply.value;
  EXPECT_TRUE(log::is_session_id(id));
  // The run goes on in the background; it must end before this test's
  // folder (its HOME) goes away.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (executor::is_running(id) && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  ASSERT_FALSE(executor::is_running(id));
  auto s = store::get_session(t.app, id);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, "complete");
  EXPECT_EQ(s->template_name, "Core");
  EXPECT_EQ(s->strategy, ExecStrategy::Limit);
  EXPECT_TRUE(s->dry_run);
}

}  // namespace
}  // namespace zavro::portfolio
