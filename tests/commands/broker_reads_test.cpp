/*
 * Checks the read commands of the broker module against scripted fake venues: which venue is
 * picked, what error text the caller sees, and how retries, time limits and parallel fetches
 * behave. A test first scripts an answer on the fake, then runs the command's task with run() or
 * failure(), and last reads the calls the fake recorded. Replies are scripted per operation, and a
 * later script replaces the earlier one.
 */
#include <cmath>

#include "commands/broker.hpp"
#include "market_fixture.hpp"

namespace zavro::commands::broker {
namespace {

using fakes::Op;
using test::MarketTest;
using namespace std::chrono_literals;
using Opt = std::optional<std::string>;

class ResolvePlatform : public MarketTest {};

TEST_F(ResolvePlatform, NamedEnvironmentOrDefault) {
  // A given platform wins over the environment, and an empty string still counts as given, so it
  // is refused rather than skipped. Identifiers match exactly. Without a platform, "production"
  // picks SfoxProd, while "Production" and the empty string both land on SfoxStaging.
  struct Case {
    Opt platform, environment;
    std::optional<PlatformId> expected;
    const char* error;
  };
  const Case cases[] = {
      {"okx", "production", PlatformId::Okx, nullptr},
      {"OKX", std::nullopt, std::nullopt, "Unknown platform: OKX"},
      {"", std::nullopt, std::nullopt, "Unknown platform: "},
      {std::nullopt, "production", PlatformId::SfoxProd, nullptr},
      {std::nullopt, "Production", PlatformId::SfoxStaging, nullptr},
      {std::nullopt, "", PlatformId::SfoxStaging, nullptr},
      {std::nullopt, std::nullopt, std::nullopt, "No enabled exchange. Connect one in Settings \u2192 Exchanges."},
  };
  for (const auto& c : cases) {
    try {
      auto id = resolve_platform(c.platform, c.environment, t.app);
      EXPECT_EQ(std::optional(id), c.expected) << c.platform.value_or("-");
      // Reached only when nothing was thrown, so a row that expects an error fails here.
      EXPECT_EQ(c.error, nullptr);
    } catch (const std::exception& e) {
      // A null error becomes an empty string, because comparing a std::string with a null pointer
      // is undefined. An unexpected exception then fails with its text shown.
      EXPECT_EQ(std::string(e.what()), c.error ? c.error : "");
    }
  }
  // These connections come after the table, whose last row needs no exchange to be enabled. Kraken
  // wins although Okx was connected first, so connection order does not decide; the
  // primary_platform setting does override the choice.
  connect(PlatformId::Okx);
  connect(PlatformId::Kraken);
  EXPECT_EQ(resolve_platform(std::nullopt, std::nullopt, t.app), PlatformId::Kraken);
  settings([](auto& s) { s.primary_platform = "okx"; });
  EXPECT_EQ(resolve_platform(std::nullopt, std::nullopt, t.app), PlatformId::Okx);
}

TEST(OrderSummary, UpperCaseSideShortestQuantity) {
  EXPECT_EQ(order_summary({"buy", "BTC-USD", 0.5, "market", {}}), "BUY 0.5 BTC-USD");
  EXPECT_EQ(order_summary({"sell", "ETH-USD", 2, "limit", 10}), "SELL 2 ETH-USD");
  // Neither very small nor very large values may switch to exponent form. 1e21 is exact in a
  // double, so its digits carry no rounding tail.
  EXPECT_EQ(plain_number(0.00000001), "0.00000001");
  EXPECT_EQ(plain_number(1e21), "1000000000000000000000");
}

class SingleVenueReads : public MarketTest {
 protected:
  // Connected before each test body runs; the tests keep this handle to script replies and count
  // calls.
  std::shared_ptr<fakes::FakeVenue> okx = connect(PlatformId::Okx);
};

TEST_F(SingleVenueReads, BalancesAreStampedWithTheVenue) {
  auto foreign = fakes::balance("BTC", 2);
  // The venue's own label must be overwritten with the identifier that was asked for.
  foreign.platform = "elsewhere";
  okx->balances.returns({foreign, fakes::balance("USD", 10)});
  auto rows = run(get_balances(t.app, std::nullopt, "okx", clock));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].platform, "okx");
  EXPECT_EQ(rows[1].platform, "okx");
}

TEST_F(SingleVenueReads, BalancesRetryATransientFailureOnce) {
  // The first call uses up the one-time failure and the second gets the balance, hence two calls.
  // The 250 ms measured below is the pause between them.
  okx->balances.once_unsent("Connection reset by peer").returns({fakes::balance("BTC", 1)});
  std::chrono::milliseconds elapsed{};
  auto rows = run(get_balances(t.app, std::nullopt, "okx", clock), &elapsed);
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(elapsed, 250ms);
  EXPECT_EQ(okx->calls(Op::GetBalances), 2);
}

TEST_F(SingleVenueReads, BalanceFailuresAnswerTheWholeChain) {
  // An authorization failure is not retried, so one call is recorded. The message joins the outer
  // text and its cause with a colon.
  okx->balances.fails_with(std::make_exception_ptr(zavro::broker::Error("OKX HTTP 401 Unauthorized", {"invalid key"})));
  EXPECT_EQ(failure(get_balances(t.app, std::nullopt, "okx", clock)), "OKX HTTP 401 Unauthorized: invalid key");
  EXPECT_EQ(okx->calls(Op::GetBalances), 1);
  // An answer an hour away outlasts the command's own time limit, which has its own message.
  okx->balances.returns({}).after(1h);
  EXPECT_EQ(failure(get_balances(t.app, std::nullopt, "okx", clock)), "balance request timed out");
}

TEST_F(SingleVenueReads, OtherReadsAnswerTheOutermostMessage) {
  // Unlike balances, orders report only the outer text; "cause" must not appear.
  okx->orders.fails_with(std::make_exception_ptr(zavro::broker::Error("OKX error 50111", {"cause"})));
  EXPECT_EQ(failure(get_orders(t.app, std::nullopt, "okx", "open")), "OKX error 50111");
  okx->orders.returns({fakes::order_row("1")});
  auto orders = run(get_orders(t.app, std::nullopt, "okx", "open"));
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].platform, "okx");
  EXPECT_EQ(okx->args(Op::GetOrders).back(), "open");
}

TEST_F(SingleVenueReads, BookAndTickerComeBackUnchanged) {
  auto book = zavro::broker::make_orderbook("BTC-USDT", {{100, 1, {}}}, {{101, 1, {}}});
  okx->orderbook.returns(book);
  okx->price.returns(fakes::price_data("BTC-USDT", 100));
  zavro::broker::OrderedJson got = run(get_orderbook(t.app, std::nullopt, "okx", "BTC-USDT"));
  EXPECT_EQ(got, zavro::broker::OrderedJson(book));
  zavro::broker::OrderedJson ticker = run(get_price(t.app, std::nullopt, "okx", "BTC-USDT"));
  EXPECT_EQ(ticker, zavro::broker::OrderedJson(fakes::price_data("BTC-USDT", 100)));
}

TEST_F(SingleVenueReads, BadVenuesAnswerAMessage) {
  // Three ways to fail before any price is read: a connected venue lacking a credential, a name in
  // the wrong case, and a valid identifier that has no adapter.
  connect_broken(PlatformId::Kraken, "kraken_private_key");
  EXPECT_EQ(failure(get_price(t.app, std::nullopt, "kraken", "X")), "missing credentials for kraken_private_key");
  EXPECT_EQ(failure(get_price(t.app, std::nullopt, "Kraken", "X")), "Unknown platform: Kraken");
  EXPECT_EQ(failure(get_balances(t.app, std::nullopt, "binance", clock)),
            "adapter build failed: no adapter for binance in this build");
}

TEST_F(SingleVenueReads, PricesKeepAtMostThreeInFlight) {
  std::vector<std::string> pairs;
  // Distinct names give thirty separate keys, so the size check below would reveal a lost pair.
  for (int i = 0; i < 30; ++i) pairs.push_back(fmt::format("P{:02}", i));
  okx->price.returns(fakes::price_data("X", 1)).after(50ms);
  std::chrono::milliseconds elapsed{};
  auto prices = run(get_prices(t.app, std::nullopt, "okx", pairs, clock), &elapsed);
  EXPECT_EQ(prices.size(), 30u);
  EXPECT_EQ(okx->peak_in_flight(), 3);
  EXPECT_EQ(elapsed, 500ms);  // ten rounds of three
  EXPECT_EQ(okx->adapters_built(), 1);
}

TEST_F(SingleVenueReads, PricesLeaveFailedPairsOut) {
  okx->price_of("A").returns(fakes::price_data("A", 1));
  okx->price_of("B").fails("OKX HTTP 404 Not Found: no such pair");
  okx->price_of("C").returns(fakes::price_data("C", 3));
  // An int is thrown here, not a std::exception, so the command has to catch everything to drop
  // just this pair.
  okx->price_of("D").fails_with(std::make_exception_ptr(42));
  // A is asked for twice but appears once, and the keys come back sorted rather than in request
  // order.
  auto prices = run(get_prices(t.app, std::nullopt, "okx", {"C", "B", "A", "D", "A"}, clock));
  std::vector<std::string> keys;
  for (const auto& [pair, price] : prices) keys.push_back(pair);
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "C"}));
  EXPECT_TRUE(run(get_prices(t.app, std::nullopt, "okx", {}, clock)).empty());
}

TEST_F(SingleVenueReads, PricesFailOnlyForTheVenue) {
  // Undoes the fixture's connection. A failing pair is merely left out, but having no venue at all
  // fails the whole call.
  helix::registry::use_venues({});
  vault::keychain_backend::delete_key("okx_api_key");
  EXPECT_EQ(failure(get_prices(t.app, std::nullopt, std::nullopt, {"A"}, clock)),
            "No enabled exchange. Connect one in Settings \u2192 Exchanges.");
}

TEST_F(SingleVenueReads, ListMarketsNeedsAVenueIdentifier) {
  EXPECT_EQ(failure(list_markets("Kalshi", std::nullopt)), "Unknown platform: Kalshi");
  zavro::broker::Market market;
  market.id = "m";
  market.platform = "other";
  okx->markets.returns({market});
  zavro::broker::MarketFilter filter;
  filter.limit = 100;
  auto markets = run(list_markets("okx", filter));
  ASSERT_EQ(markets.size(), 1u);
  EXPECT_EQ(markets[0].platform, "okx");
  // The recorded filter may be absent, so it is checked before it is dereferenced.
  ASSERT_TRUE(okx->filters().back());
  EXPECT_EQ(okx->filters().back()->limit, 100u);
}

}  // namespace
}  // namespace zavro::commands::broker
