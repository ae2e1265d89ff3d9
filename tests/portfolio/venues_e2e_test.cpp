// One rebalance end to end through the registry and the real OKX and
// Kraken adapters against their loopback venues: the plan reads the
// accounts and prices the venues serve, and the orders of the run are the
// signed requests those venues receive.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <thread>

#include "broker/kraken.hpp"
#include "broker/okx.hpp"
#include "commands/command_call.hpp"
#include "commands/portfolio.hpp"
#include "fakes/fake_kraken.hpp"
#include "fakes/fake_okx.hpp"
#include "fakes/venue_fixture.hpp"
#include "portfolio/executor.hpp"
#include "portfolio/portfolio_fixture.hpp"

namespace zavro::portfolio {
namespace {

using nlohmann::json;
using namespace types;

// Drives a plan, a limit run and a market retry through the real venue adapters, with fake HTTPS
// servers on loopback at the other end. Setup points the adapters at those servers, stores the
// test keys and saves a half BTC, half USD template. The plan command supplies the orders, the
// executor sends them, and the test then reads what each server received and what the session
// store kept. Waiting is on the fake clock while requests take real time, and follow() keeps the
// two apart. The retry depends on the limit orders still being open after the run.
class ThroughRealAdapters : public test::PortfolioTest {
 protected:
  // Each server is declared before the fake venue that is built on it, since members are
  // constructed in this order and destroyed in reverse.
  fakes::FakeServer okx_server{fakes::Scheme::https};
  fakes::FakeOkx okx{okx_server, {.demo = true}};
  fakes::FakeServer kraken_server{fakes::Scheme::https};
  fakes::FakeKraken kraken{kraken_server};

  void SetUp() override {
    platform::runtime::start();
    helix::registry::register_venues(table);
    helix::registry::use_venues(table);
    broker::okx::use_endpoints_for_tests(broker::okx::Endpoints::both(endpoint(okx_server)));
    broker::kraken::use_endpoint_for_tests(endpoint(kraken_server));
    vault::keychain_backend::save_key("okx_api_key", fakes::kTestKey);
    vault::keychain_backend::save_key("okx_secret_key", fakes::kTestSecret);
    vault::keychain_backend::save_key("okx_passphrase", fakes::kTestPassphrase);
    vault::keychain_backend::save_key("kraken_api_key", fakes::kKrakenKey);
    vault::keychain_backend::save_key("kraken_private_key", fakes::kKrakenSecret);
    // With dry_run on, no order would have to reach the venues, and the checks on placed orders
    // need them there.
    settings([](auto& s) { s.dry_run = false; });
    saved_template({{"BTC", 50}, {"USD", 50}});
  }
  void TearDown() override {
    // The overrides outlive the fixture object, so they are cleared before its servers are
    // destroyed.
    broker::okx::use_endpoints_for_tests(std::nullopt);
    broker::kraken::use_endpoint_for_tests(std::nullopt);
    PortfolioTest::TearDown();
  }
  // The test CA certificate goes along with the address because the servers speak HTTPS with
  // certificates that only this CA vouches for.
  static broker::rest::Endpoint endpoint(const fakes::FakeServer& server) {
    return {server.base_url(), fakes::TestCa::get().ca_pem(), std::chrono::milliseconds(5000)};
  }

  // Runs a task whose waits are on the fake clock while its requests go
  // over real loopback sockets: the clock moves only while something sleeps
  // on it, never during a request.
  void follow(platform::runtime::Task<void> task) {
    boost::asio::io_context ctx;
    std::exception_ptr error;
    bool done = false;
    // The handler runs inside poll() on this same thread, so the two captured variables need no
    // lock.
    boost::asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e) {
      error = e;
      done = true;
    });
    // This limit is in real time, so a task that never ends fails the test instead of hanging it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < limit) {
      // Once a context has run out of work it stays stopped and poll() returns at once, until
      // restart() is called.
      ctx.restart();
      ctx.poll();
      // Both conditions matter: advancing during a blocking call could make an order time out
      // before the venue had answered.
      if (!done && clock.sleepers() > 0 && platform::runtime::blocking_in_flight() == 0) {
        clock.advance(std::chrono::milliseconds(100));
      } else {
        std::this_thread::yield();
      }
    }
    // A non-fatal check, so an exception from the task is still rethrown below.
    EXPECT_TRUE(done);
    if (error) std::rethrow_exception(error);
  }
};

// Both venues receive prices and sizes as text. The OKX values convert from JSON to a string on
// the way in, which throws if one were sent as a JSON number.
double number_in(const std::string& text) { return std::stod(text); }

TEST_F(ThroughRealAdapters, PlanRunAndRetry) {
  auto reply = test::call(t.app, "compute_rebalance_plan", {{"templateId", "tpl_1"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  const auto plans = read_value<PlanList>(json::parse(reply.value.dump()));
  ASSERT_EQ(plans.size(), 2u);
  for (const auto& plan : plans) {
    EXPECT_FALSE(plan.error) << plan.platform << ": " << plan.error.value_or("");
    // 0.25 BTC at 65,000.1 against 1,000.5 of cash: sell down to half.
    EXPECT_NEAR(plan.portfolio_value_usd, 0.25 * 65000.1 + 1000.5, 1e-6) << plan.platform;
    ASSERT_EQ(plan.orders.size(), 1u) << plan.platform;
    EXPECT_EQ(plan.orders[0].action, "SELL");
    EXPECT_EQ(plan.orders[0].symbol, "BTC");
  }
  const double qty = plans[0].orders[0].qty;
  // Worked through: 0.25 BTC is worth 16,250.025, the account 17,250.525 and half of it
  // 8,625.2625. The surplus of 7,624.7625 at 65,000.1 comes to about 0.117304 BTC.
  EXPECT_NEAR(qty, (0.25 * 65000.1 - (0.25 * 65000.1 + 1000.5) / 2) / 65000.1, 1e-8);

  // A limit run: both sells go out and stay open at the venues.
  RebalanceSession s;
  s.id = "rb_77";
  s.template_id = "tpl_1";
  s.template_name = "Core";
  s.started_at = utc_text(clock.now_ms());
  s.status = "running";
  s.strategy = ExecStrategy::Limit;
  auto shared = executor::prepare_session(t.app, s, plans);
  follow(executor::run_session(t.app, shared, plans, clock));

  ASSERT_EQ(okx.placed().size(), 1u);
  const auto okx_order = json::parse(okx.placed()[0]);
  EXPECT_EQ(okx_order["instId"], "BTC-USDT");
  EXPECT_EQ(okx_order["side"], "sell");
  EXPECT_EQ(okx_order["ordType"], "limit");
  EXPECT_EQ(okx_order["tdMode"], "cash");
  // A limit sell is priced half a percent under the market: 65,000.1 * 0.995 = 64,675.0995.
  EXPECT_NEAR(number_in(okx_order["px"]), 65000.1 * 0.995, 1e-6);
  EXPECT_NEAR(number_in(okx_order["sz"]), qty, 1e-12);

  ASSERT_EQ(kraken.placed().size(), 1u);
  std::map<std::string, std::string> form;
  for (const auto& [k, v] : fakes::FakeKraken::decode_form(kraken.placed()[0])) form[k] = v;
  EXPECT_EQ(form["pair"], "BTCUSD");
  EXPECT_EQ(form["type"], "sell");
  EXPECT_EQ(form["ordertype"], "limit");
  EXPECT_NEAR(number_in(form["price"]), 65000.1 * 0.995, 1e-6);
  EXPECT_NEAR(number_in(form["volume"]), qty, 1e-12);
  EXPECT_TRUE(okx.rejections().empty());
  EXPECT_TRUE(kraken.rejections().empty());

  auto stored = store::get_session(t.app, "rb_77");
  ASSERT_TRUE(stored);
  // Nothing was filled, yet the run ends as partial and not failed, because the orders are still
  // live at the venues. Each keeps the status "submitted" next to a message that offers the retry.
  EXPECT_EQ(stored->status, "partial");
  for (const auto& account : stored->accounts) {
    EXPECT_EQ(account.status, "partial");
    EXPECT_EQ(account.orders[0].status, "submitted") << account.platform;
    EXPECT_EQ(account.orders[0].error, "limit did not fill within timeout — retry as market?");
    EXPECT_TRUE(account.orders[0].exchange_order_id);
  }
  EXPECT_EQ(okx.open_orders().size(), 1u);
  EXPECT_EQ(kraken.open_orders().size(), 1u);

  // Retrying the Kraken sell as a market order cancels the open limit first.
  std::string earlier;
  // The id is noted before the retry, which gives the order a new one.
  for (const auto& account : stored->accounts)
    if (account.platform == "kraken") earlier = *account.orders[0].exchange_order_id;
  RebalanceSession retried;
  // follow() takes only tasks without a result, so this wrapper stores the result in a variable of
  // the caller. The lambda captures nothing and its parameters live in the coroutine frame, so
  // only the variable behind out has to outlive the run.
  auto keep = [](platform::runtime::Task<RebalanceSession> task, RebalanceSession& out) -> platform::runtime::Task<void> {
    out = co_await std::move(task);
  };
  follow(keep(commands::portfolio::retry_rebalance_order(t.app, "rb_77", "kraken", "BTC", "SELL", true, clock), retried));
  EXPECT_FALSE(kraken.open_orders().contains(earlier));
  ASSERT_EQ(kraken.placed().size(), 2u);
  // A price left over from the limit order would otherwise make the check for an absent price
  // fail.
  form.clear();
  for (const auto& [k, v] : fakes::FakeKraken::decode_form(kraken.placed()[1])) form[k] = v;
  EXPECT_EQ(form["ordertype"], "market");
  EXPECT_EQ(form.count("price"), 0u);
  EXPECT_TRUE(kraken.rejections().empty());
  for (const auto& account : retried.accounts) {
    // Only the Kraken account was retried.
    if (account.platform != "kraken") continue;
    EXPECT_EQ(account.retry_count, 1u);
    EXPECT_NE(account.orders[0].exchange_order_id, earlier);
    // The fake venue never fills: the market retry is cancelled, not filled.
    EXPECT_EQ(account.orders[0].status, "failed");
    EXPECT_EQ(account.orders[0].error, "market order didn't fill in time — open remainder canceled");
  }
}

}  // namespace
}  // namespace zavro::portfolio
