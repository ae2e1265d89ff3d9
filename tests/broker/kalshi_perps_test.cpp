// Kalshi's margin perpetuals against the loopback margin host: the cached
// market list, symbol mapping, unit conversions, market data, orders,
// positions and closing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/kalshi_keys.hpp"
#include "broker/kalshi_perps.hpp"
#include "fakes/gate_place.hpp"
#include "fakes/order_sides.hpp"
#include "fakes/fake_kalshi.hpp"
#include "fakes/venue_fixture.hpp"

namespace zavro::broker::kalshi_perps {
namespace {

using ::testing::ElementsAre;
using fakes::Reply;
using platform::runtime::Clock;
namespace crypto = platform::crypto;
namespace ex = fakes::kalshi_examples;

constexpr const char* kKeyId = "perps-key";
constexpr const char* kBtc = "KXBTCPERP25";

class KalshiPerpsTest : public fakes::VenueFixture<KalshiPerpsAdapter> {
 protected:
  KalshiPerpsTest() : kalshi(venue, {kKeyId, kKalshiPublic}) {
    std::lock_guard lock(markets::CACHE.mutex);
    markets::CACHE.entries.clear();
  }
  std::unique_ptr<KalshiPerpsAdapter> make_adapter(rest::Endpoint endpoint, Clock& on) override {
    return std::make_unique<KalshiPerpsAdapter>(std::make_unique<kalshi::KalshiAdapter>(
        kKeyId, crypto::RsaPssKey::from_pem(kKalshiPkcs8), true, std::move(endpoint), on));
  }
  void TearDown() override { EXPECT_TRUE(kalshi.refusals().empty()); }

  std::size_t count(const std::string& target) const {
    std::size_t n = 0;
    for (const auto& seen : venue.requests()) n += seen.target == target;
    return n;
  }

  fakes::FakeKalshi kalshi;
};

TEST(KalshiPerpsModel, RoundingAndTickers) {
  EXPECT_EQ(round8(65000.123456789), 65000.123);
  EXPECT_EQ(round8(0.123456789), 0.12345679);
  EXPECT_EQ(round8(-2.5e-9), -0.0);
  EXPECT_EQ(round8(650.0 / 0.01), 65000);
  EXPECT_EQ(base_of("KXBTCPERP25"), "BTC");
  EXPECT_EQ(base_of("ETHPERP"), "ETH");
  EXPECT_EQ(base_of("KX"), "");
  EXPECT_EQ(base_of("12345"), "");
  EXPECT_EQ(base_of("KXSOL"), "SOL");
}

TEST(KalshiPerpsModel, TheMarketListSkipsWhatCannotBeTraded) {
  const auto list = parse_markets(ex::margin_markets());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ticker, kBtc);
  EXPECT_EQ(list[0].contract_size, 0.01);
  EXPECT_EQ(list[0].tick_size, 0.1);
  EXPECT_EQ(list[1].tick_size, 0.0001);
  EXPECT_TRUE(list[1].fractional_trading_enabled);
  for (const char* pair : {"BTC-USD", "btc", " kxbtcperp25 ", "BTC-PERP"}) EXPECT_EQ(find_market(list, pair).ticker, kBtc);
  try {
    find_market(list, "DOGE-USD");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Kalshi has no DOGE perpetual");
  }
}

TEST_F(KalshiPerpsTest, PricesAndBooksPerBaseUnitFromOneCachedList) {
  kalshi.serve_margin_examples();
  auto price = run(adapter().get_price("BTC-USD"));
  EXPECT_EQ(price.last, 65000);
  EXPECT_EQ(price.bid, 64950);
  EXPECT_EQ(price.ask, 65050);
  EXPECT_EQ(price.volume, 1250000.5);
  EXPECT_EQ(venue.request_count(), 2u);
  run(adapter().get_price("btc"));
  EXPECT_EQ(venue.request_count(), 3u) << "a second price within 300 s asks only for the snapshot";

  auto book = run(adapter().get_orderbook("BTC"));
  EXPECT_EQ(last_request().target, "/trade-api/v2/margin/markets/KXBTCPERP25/orderbook?depth=25");
  ASSERT_EQ(book.bids.size(), 2u);  // the size-0 level is dropped
  EXPECT_EQ(book.bids[0].price, 64950);
  EXPECT_EQ(book.bids[0].quantity, 0.03);
  EXPECT_EQ(book.bids[1].price, 64800);
  ASSERT_EQ(book.asks.size(), 1u);
  EXPECT_EQ(book.total_ask_qty, "0.01500000");

  // After 300 s the list is fetched again.
  clock.advance(std::chrono::seconds(300));
  run(adapter().get_price("BTC"));
  EXPECT_EQ(count("/trade-api/v2/margin/markets?status=active"), 2u);

  // A snapshot without a bid has no bid: the last price never stands in for it.
  const auto snap = Json::parse(R"({"price":650})");
  EXPECT_EQ(parse_price(snap, "X", 0.01).bid, std::nullopt);
  EXPECT_EQ(parse_price(snap, "X", 0.01).last, 65000);
}

TEST(KalshiPerpsModel, LevelsKeepTheBest25) {
  Json side = Json::array();
  for (int i = 1; i <= 30; ++i) side.push_back(Json::array({i, 1}));
  const auto bids = levels(side, true, 1);
  ASSERT_EQ(bids.size(), 25u);
  EXPECT_EQ(bids.front().price, 30);
  EXPECT_EQ(levels(side, false, 1).front().price, 1);
  const auto empty = make_orderbook("X", {}, {});
  EXPECT_EQ(empty.total_bid_qty, "0.00000000");
}

TEST_F(KalshiPerpsTest, CandlesFundingAndInstruments) {
  kalshi.serve_margin_examples();
  auto candles = run(adapter().get_ohlcv_before("BTC", "1W", 1704067300));
  const auto seen = last_request();
  EXPECT_EQ(seen.path, "/trade-api/v2/margin/markets/KXBTCPERP25/candlesticks");
  // now is 1704067200; min(now + 1, before) - 1 = now.
  EXPECT_EQ(seen.target, "/trade-api/v2/margin/markets/KXBTCPERP25/candlesticks?start_ts=1703462400&end_ts=1704067200"
                         "&period_interval=60");
  ASSERT_EQ(candles.size(), 2u);
  EXPECT_EQ(candles[0], (Candle{1704060000, 63000, 64100, 62900, 64000}));
  EXPECT_EQ(candles[1][0], 1704063600);
  EXPECT_EQ(candle_window(candle_span("1m"), 1000, 500), (std::pair<std::int64_t, std::int64_t>{499 - 18000, 499}));

  auto funding = run(adapter().get_funding_rate("BTC-USD"));
  EXPECT_EQ(last_request().target, "/trade-api/v2/margin/funding_rates/estimate?ticker=KXBTCPERP25");
  ASSERT_TRUE(funding);
  EXPECT_EQ(funding->pair, kBtc);
  EXPECT_EQ(funding->rate, 0.0001);
  EXPECT_EQ(funding->next_funding_time, 1704096000000);
  EXPECT_FALSE(parse_funding(Json::parse(R"({"funding_rate":"n/a"})"), kBtc));
  EXPECT_FALSE(parse_funding(Json::parse(R"({"funding_rate":0.1})"), kBtc)->next_funding_time);

  auto instruments = run(adapter().get_instruments());
  ASSERT_EQ(instruments.size(), 2u);
  EXPECT_EQ(instruments[1].symbol, "KXETHPERP25");
  EXPECT_EQ(instruments[1].base, "ETH");
  EXPECT_EQ(instruments[1].kind, "swap");
}

TEST_F(KalshiPerpsTest, MarketOrdersTradeThroughTheBookOnTheTick) {
  kalshi.serve_margin_examples();
  venue.on("GET", "/trade-api/v2/margin/markets/KXBTCPERP25", Reply::json(Json{{"market", {{"ask", 650.0}}}}));
  OrderParams buy{"BUY", "BTC-USD", 0.05, "market", std::nullopt};
  run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::KalshiPerps, buy));
  auto placed = kalshi.placed();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0]["count"], "5.00");
  EXPECT_EQ(placed[0]["price"], "663.0000");
  EXPECT_EQ(placed[0]["side"], "bid");
  EXPECT_EQ(placed[0]["time_in_force"], "immediate_or_cancel");
  EXPECT_EQ(placed[0]["reduce_only"], false);

  struct Row {
    OrderParams params;
    const char* message;
  };
  const Row refused[] = {
      {{"buy", "BTC", 0.004, "market", std::nullopt},
       "Order too small for Kalshi KXBTCPERP25: minimum is one contract (0.01 BTC)"},
      {{"hold", "BTC", 1, "market", std::nullopt}, "invalid side: hold"},
      {{"buy", "BTC", 1, "limit", std::nullopt}, "limit order requires price"},
      {{"buy", "BTC", 1, "stop", 1.0}, "unsupported order type: stop"},
      {{"buy", "DOGE", 1, "market", std::nullopt}, "Kalshi has no DOGE perpetual"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::KalshiPerps, row.params)), row.message);
  }
  EXPECT_EQ(kalshi.placed().size(), 1u);

  // Hundredths of a contract where the market allows them.
  MarketMeta fractional{kBtc, "BTC", 0.01, 0.1, true};
  EXPECT_EQ(order_body(fractional, true, 0.4, 650, true, false, "id")["count"], "0.40");
  EXPECT_EQ(marketable_price_of(Json::parse(R"({"price":100})"), true, kBtc), 102);
  EXPECT_EQ(marketable_price_of(Json::parse(R"({"bid":"100"})"), false, kBtc), 98);
  try {
    marketable_price_of(Json::parse("{}"), true, kBtc);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Kalshi KXBTCPERP25: no price to trade against");
  }
}

TEST_F(KalshiPerpsTest, SidesInAnyLetterCaseAndNothingElse) {
  kalshi.serve_margin_examples();
  fakes::expect_sides(
      {{"BUY", std::nullopt, "bid"}, {"Sell", std::nullopt, "ask"}, {" buy", "\" buy\" is not an order side: use buy or sell."},
       {"short", "\"short\" is not an order side: use buy or sell."}},
      [&](const std::string& side) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::KalshiPerps, {side, "BTC", 0.05, "limit", 65000.0})); },
      [&] { return venue.request_count(); }, [&] { return kalshi.placed().back()["side"].get<std::string>(); });
}

TEST_F(KalshiPerpsTest, NoQuantityButAPositiveNumberIsSent) {
  kalshi.serve_margin_examples();
  fakes::expect_quantities_refused([&](double q) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::KalshiPerps, {"buy", "BTC", q, "market", std::nullopt})); },
                                   [&] { return venue.request_count(); });
}

TEST_F(KalshiPerpsTest, OrdersPositionsAndClosing) {
  kalshi.serve_margin_examples();
  const auto orders = parse_orders(
      Json::parse(R"({"orders":[{"order_id":"o1","side":"bid","ticker":"KXBTCPERP25","fill_count":3,
                     "remaining_count":"2","price":650},{"order_id":"o2","side":"ask","ticker":"ZZZ","fill_count":0,
                     "remaining_count":1,"price":5}]})"),
      parse_markets(ex::margin_markets()), "resting");
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_DOUBLE_EQ(orders[0].quantity, 0.05);
  EXPECT_EQ(orders[0].price, 65000);
  EXPECT_DOUBLE_EQ(*orders[0].filled, 0.03);
  EXPECT_EQ(orders[0].side, "buy");
  EXPECT_EQ(orders[1].quantity, 1) << "an unknown market counts one unit per contract";
  EXPECT_FALSE(orders[1].filled);

  const auto balances = run(adapter().get_balances());
  EXPECT_EQ(last_request().target, "/trade-api/v2/margin/balance?compute_available_balance=true");
  ASSERT_EQ(balances.size(), 1u);
  EXPECT_EQ(balances[0].balance, 1500.25);
  EXPECT_EQ(balances[0].available, 1000);
  EXPECT_TRUE(parse_balances(Json::parse(R"({"subaccount_balances":[{"account_equity":0}]})")).empty());

  const auto positions = run(adapter().get_positions());
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0].side, "short");
  EXPECT_DOUBLE_EQ(positions[0].size, 0.04);
  EXPECT_EQ(positions[0].entry, 64000);
  EXPECT_EQ(positions[0].mark, 65100);
  EXPECT_EQ(positions[0].pnl_usd, -4.4);
  EXPECT_DOUBLE_EQ(*positions[0].notional_usd, 65100 * 0.04);

  kalshi.serve("GET", "/margin/positions?ticker=KXBTCPERP25", Reply::json(ex::margin_positions()));
  run(zavro::fakes::gate_close(adapter(), helix::platform::PlatformId::KalshiPerps, positions[0]));
  const auto placed = kalshi.placed();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0]["side"], "bid");
  EXPECT_EQ(placed[0]["count"], "4.00");
  EXPECT_EQ(placed[0]["reduce_only"], true);
  EXPECT_EQ(placed[0]["time_in_force"], "immediate_or_cancel");

  kalshi.serve("GET", "/margin/positions?ticker=KXBTCPERP25", Reply::json(Json::parse(R"({"positions":[]})")));
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_close(adapter(), helix::platform::PlatformId::KalshiPerps, positions[0])), "Kalshi close: no open position in KXBTCPERP25");

  const auto before = venue.request_count();
  EXPECT_EQ(test::failure_of(adapter().get_orders("done")), "unsupported orders status: done");
  EXPECT_EQ(venue.request_count(), before);
}

TEST_F(KalshiPerpsTest, AFailedMarketListLeavesTheCacheUsable) {
  venue.on("GET", "/trade-api/v2/margin/markets", Reply::text("down", 503));
  EXPECT_EQ(test::failure_of(adapter().get_instruments()), "Kalshi HTTP 503 Service Unavailable: down");
  kalshi.serve_margin_examples();
  EXPECT_EQ(run(adapter().get_instruments()).size(), 2u);
}

TEST_F(KalshiPerpsTest, FailureFormsOfASnapshotPassUpUnchanged) {
  kalshi.serve_margin_examples();
  auto rows = fakes::reply_failures("/trade-api/v2/margin/markets/KXBTCPERP25", "Kalshi HTTP {}: {}",
                                    "Kalshi response parse: {} \u2014 body: {}");
  expect_failures("GET", "/trade-api/v2/margin/markets/KXBTCPERP25", rows,
                  [](KalshiPerpsAdapter& a) -> Task<void> { co_await a.get_price("BTC"); });
}

TEST_F(KalshiPerpsTest, OrdersAndPositionsFailWhenEitherHalfFails) {
  kalshi.serve_margin_examples();
  kalshi.serve("GET", "/margin/orders", Reply::text("no", 500));
  EXPECT_EQ(test::failure_of(adapter().get_orders("open")), "Kalshi HTTP 500 Internal Server Error: no");
  kalshi.serve("GET", "/margin/positions", Reply::json(ex::margin_positions()));
  venue.on("GET", "/trade-api/v2/margin/markets", Reply::text("down", 503));
  {
    std::lock_guard lock(markets::CACHE.mutex);
    markets::CACHE.entries.clear();
  }
  EXPECT_EQ(test::failure_of(adapter().get_positions()), "Kalshi HTTP 503 Service Unavailable: down");
  // A snapshot that fails leaves the position without a mark.
  kalshi.serve_margin_examples();
  venue.on("GET", "/trade-api/v2/margin/markets/KXBTCPERP25", Reply::text("gone", 404));
  const auto positions = run(adapter().get_positions());
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_FALSE(positions[0].mark);
  EXPECT_FALSE(positions[0].notional_usd);
  EXPECT_EQ(positions[0].entry, 64000);
}

}  // namespace
}  // namespace zavro::broker::kalshi_perps
