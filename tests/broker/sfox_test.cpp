// The sFOX adapter: the pure readers over odd reply shapes, then every
// operation against the loopback venue in both environments, its failure
// forms and what it must never send.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/sfox.hpp"
#include "fakes/gate_place.hpp"
#include "fakes/order_sides.hpp"
#include "fakes/fake_sfox.hpp"
#include "fakes/venue_fixture.hpp"

namespace zavro::broker::sfox {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using nlohmann::json;

// ------------------------------------------------------------ pure parts

TEST(SFoxPure, EnvironmentAndPairs) {
  // The name must match exactly. A capital, a short form or a trailing blank makes it staging, so
  // a mistyped setting ends up on the staging host and not on production.
  EXPECT_TRUE(is_production("production"));
  for (const char* other : {"Production", "staging", "", "prod", "production "}) EXPECT_FALSE(is_production(other));
  EXPECT_EQ(hosts_for(true).rest.base_url, kProductionHost);
  EXPECT_EQ(hosts_for(false).rest.base_url, kStagingHost);

  // The slash and the dash are dropped wherever they stand and letters are lowered, so b-t/c-U/S-D
  // becomes btcusd. The underscore is kept: ETH_USD becomes eth_usd.
  for (const char* pair : {"BTC/USD", "btc-usd", "BTCUSD", "b-t/c-U/S-D"}) EXPECT_EQ(venue_pair(pair), "btcusd");
  EXPECT_EQ(venue_pair("ETH_USD"), "eth_usd");
}

TEST(SFoxPure, IdentifierText) {
  // The big value is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one, so a
  // reader that went through int64 would change the id.
  const json row = json::parse(R"({"n":123,"big":18446744073709551615,"neg":-4,"f":1.5,"t":"abc","z":null,"b":true})");
  EXPECT_EQ(as_string_id(&row["n"]), "123");
  EXPECT_EQ(as_string_id(&row["big"]), "18446744073709551615");
  EXPECT_EQ(as_string_id(&row["neg"]), "-4");
  EXPECT_EQ(as_string_id(&row["f"]), "1.5");
  EXPECT_EQ(as_string_id(&row["t"]), "abc");
  // Null, a boolean and a missing field give the empty text, which the row readers then treat as
  // having no id.
  EXPECT_EQ(as_string_id(&row["z"]), "");
  EXPECT_EQ(as_string_id(&row["b"]), "");
  EXPECT_EQ(as_string_id(nullptr), "");
}

TEST(SFoxPure, BearerHeadersRefuseKeysThatCannotBeHeaderValues) {
  EXPECT_THAT(bearer_headers("k"),
              ElementsAre(std::pair<std::string, std::string>{"Authorization", "Bearer k"},
                          std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  for (const char* bad : {"a\r\nX-Evil: 1", "a\nb", std::string("a\0b", 3).c_str(), "a\x7f"}) {
    // ADD_FAILURE is reached when no exception came. It records the failure and goes on, so the
    // test does not stop at the first bad key.
    try {
      bearer_headers(bad);
      ADD_FAILURE() << "accepted a key that cannot be a header value";
    } catch (const std::exception& e) {
      // The whole text is compared, so an error that quoted the key would fail here.
      EXPECT_EQ(std::string(e.what()), "failed to parse header value");
    }
  }
}

TEST(SFoxPure, OpenOrdersDropFinishedStatesAndKeepMissingOnes) {
  // Rows 1 to 5 are finished whatever their letter case, with both spellings of cancelled. The
  // sixth, seventh and eighth rows stay, in the reply's order, which gives the three results
  // below.
  const auto reply = json::parse(R"([
    {"id":1,"status":"Done","action":"Buy","pair":"btcusd","quantity":1,"price":2},
    {"id":2,"status":"CANCELLED"}, {"id":3,"status":"expired"}, {"id":4,"status":"Filled"}, {"id":5,"status":"canceled"},
    {"id":6,"action":"Sell","pair":"ethusd","quantity":"2","price":"3.5","date_added":"d1"},
    {"id":"x7","status":"Started","quantity":true,"price":null,"dateupdated":"d2","date_added":"d1","filled":"0.5"},
    {"status":7,"dateupdated":5}
  ])");
  const auto orders = parse_open_orders(reply);
  ASSERT_THAT(orders, SizeIs(3));
  EXPECT_EQ(orders[0].id, "6");
  EXPECT_EQ(orders[0].order_id, "6");
  EXPECT_EQ(orders[0].status, "open");
  EXPECT_EQ(orders[0].side, "sell");
  EXPECT_EQ(orders[0].currency_pair, "ETHUSD");
  // This row has no amount, so it is worked out from the texts "2" and "3.5": 2 x 3.5 = 7.
  EXPECT_EQ(orders[0].amount, 7);
  EXPECT_EQ(orders[0].created_at, "d1");
  EXPECT_EQ(orders[0].filled, 0);
  EXPECT_EQ(orders[1].status, "Started");
  // A boolean quantity counts as no number and reads 0; it must not turn into 1.
  EXPECT_EQ(orders[1].quantity, 0);
  // With both dates present, dateupdated wins over date_added. The row before had date_added alone
  // and fell back to it.
  EXPECT_EQ(orders[1].created_at, "d2");
  EXPECT_EQ(orders[1].filled, 0.5);
  // A non-text status reads as open; no id means no order_id.
  EXPECT_EQ(orders[2].status, "open");
  EXPECT_EQ(orders[2].order_id, std::nullopt);
  EXPECT_EQ(orders[2].created_at, "");
  // A reply that is not an array gives an empty list and no error.
  EXPECT_THAT(parse_open_orders(json::object()), SizeIs(0));
}

TEST(SFoxPure, TradesAndTheOrderTheirFillsMake) {
  // Trades 10 and 12 fill the same order, named once as the number 99 and once as the text "99".
  // Ids are compared as text, so both must count. Trade 11 has neither an order nor a quantity.
  const auto reply = json::parse(R"({"data":[
    {"trade_id":10,"order_id":99,"action":"Buy","currency_pair":"btcusd","quantity":1,"price":100,"amount":100,
     "fees":"0.5","net_amount":99.5,"date_updated":"t1"},
    {"trade_id":11,"quantity":0,"price":5},
    {"trade_id":12,"order_id":"99","action":"Buy","currency_pair":"btcusd","quantity":"3","price":200,"amount":600,
     "fees":1.5,"net_amount":598.5}
  ]})");
  const auto trades = parse_trades(reply);
  ASSERT_THAT(trades, SizeIs(3));
  EXPECT_EQ(trades[0].status, "filled");
  EXPECT_EQ(trades[0].side, "buy");
  EXPECT_EQ(trades[0].currency_pair, "BTCUSD");
  EXPECT_EQ(trades[0].fees, 0.5);
  EXPECT_EQ(trades[0].filled, 1);
  // A quantity of zero gives no filled value at all, where trade 10 with quantity 1 gives 1.
  EXPECT_EQ(trades[1].filled, std::nullopt);
  EXPECT_EQ(trades[1].order_id, std::nullopt);

  // The fills of one order are folded into one record. Quantity is 1 + 3 = 4, amount 100 + 600 =
  // 700, fees 0.5 + 1.5 = 2, and the price is the weighted 700 / 4 = 175, not the plain mean of
  // 150. The empty first argument stands for no open orders, so the answer has to come from the
  // trades.
  const auto order = find_order({}, trades, "99");
  ASSERT_TRUE(order);
  EXPECT_EQ(order->id, "10");
  EXPECT_EQ(order->quantity, 4);
  EXPECT_EQ(order->filled, 4);
  EXPECT_EQ(order->amount, 700);
  EXPECT_EQ(order->price, 175);
  EXPECT_EQ(order->fees, 2);
  // The net amount is not added up: it stays that of the first fill, 99.5, where a sum would give
  // 698. The id is the first fill's as well.
  EXPECT_EQ(order->net_amount, 99.5);
  EXPECT_EQ(order->status, "filled");
  // A trade is found by its own id too; nothing matches gives none.
  EXPECT_EQ(find_order({}, trades, "11")->price, 5);
  EXPECT_EQ(find_order({}, trades, "nope"), std::nullopt);
  // Without a data array, whether the key is missing or holds something else, there are no trades
  // and no error.
  EXPECT_THAT(parse_trades(json::array()), SizeIs(0));
  EXPECT_THAT(parse_trades(json::parse(R"({"data":{}})")), SizeIs(0));
}

TEST(SFoxPure, BalancesInBothShapes) {
  // Five rows give four. The eth row is dropped for its zero balance even though it claims 5
  // available, while a row without a text currency stays, with an empty name.
  auto rows = parse_balances(json::parse(R"([
    {"currency":"btc","balance":"0.5","available":0.4}, {"currency":"usd","balance":10},
    {"currency":"eth","balance":0,"available":5}, {"balance":2,"available":"x"}, {"currency":3,"balance":1}])"));
  ASSERT_THAT(rows, SizeIs(4));
  EXPECT_EQ(rows[0].currency, "BTC");
  EXPECT_EQ(rows[0].available, 0.4);
  // A missing available falls back to the balance, here 10. One that is present but not a number,
  // like the "x" two rows on, reads 0 instead.
  EXPECT_EQ(rows[1].available, 10);
  EXPECT_EQ(rows[2].currency, "");
  EXPECT_EQ(rows[2].available, 0);
  EXPECT_EQ(rows[3].currency, "");

  // In the object form the key is the currency and the value is a number, a numeric text or an
  // object with a balance. usd is dropped for its zero and xrp because an array is none of these.
  // The JSON object keeps its keys sorted, hence the order BTC, ETH, LTC, SOL below.
  rows = parse_balances(json::parse(R"({"usd":{"balance":0},"btc":"1.5","eth":{"balance":2,"available":1},
                                        "ltc":3,"xrp":[1],"sol":{"balance":"4"}})"));
  ASSERT_THAT(rows, SizeIs(4));
  EXPECT_EQ(rows[0].currency, "BTC");
  EXPECT_EQ(rows[0].balance, 1.5);
  EXPECT_EQ(rows[0].available, 1.5);
  EXPECT_EQ(rows[1].currency, "ETH");
  EXPECT_EQ(rows[1].available, 1);
  EXPECT_EQ(rows[2].currency, "LTC");
  EXPECT_EQ(rows[3].currency, "SOL");
  EXPECT_EQ(rows[3].available, 4);

  // A bare number, text, null or boolean is neither of the two shapes. It must throw, since an
  // empty list would look like an account with no funds.
  for (const char* shape : {"1", "\"x\"", "null", "true"}) {
    try {
      parse_balances(json::parse(shape));
      ADD_FAILURE() << shape;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Unexpected balance response shape");
    }
  }
}

TEST(SFoxPure, PricesFromBestPriceAndTicker) {
  // When both names are present, ask wins over ask_price, so the result is 11 and not 10. The bid
  // has just the longer name and is read from that.
  auto best = parse_best_price(json::parse(R"({"ask_price":"10","bid_price":9,"ask":"11"})"), "btcusd");
  EXPECT_EQ(best.pair, "BTCUSD");
  EXPECT_EQ(best.ask, 11);
  EXPECT_EQ(best.bid, 9);
  // The reply has no last price, so the ask stands in for it; a midpoint would have given 10.
  EXPECT_EQ(best.last, 11);
  EXPECT_EQ(best.high, std::nullopt);

  // The ticker comes as an array and its first row is read. With neither ask nor bid in it, both
  // take the last price of 100.
  auto ticker = parse_ticker(json::parse(R"([{"last":"100","high":null,"volume":"2"}])"), "ethusd");
  EXPECT_EQ(ticker.pair, "ETHUSD");
  EXPECT_EQ(ticker.ask, 100);
  EXPECT_EQ(ticker.bid, 100);
  EXPECT_EQ(ticker.high, 0);  // present, of no number: 0
  EXPECT_EQ(ticker.low, std::nullopt);
  EXPECT_EQ(ticker.volume, 2);
  // An empty array is no error: the prices are simply absent.
  EXPECT_EQ(parse_ticker(json::array(), "x").last, std::nullopt);
}

TEST(SFoxPure, BookLevelsTotalsAndSpread) {
  json bids = json::array();
  // Twelve valid bids run from 100 down to 89. The list is cut to ten, but the total is taken over
  // all twelve: 12 x 0.5 = 6, where the ten kept would give 5. The two broken entries after them
  // add nothing.
  for (int i = 0; i < 12; ++i) bids.push_back({100 - i, "0.5", "ex"});
  bids.push_back("junk");
  bids.push_back({1});
  // The JSON library turns a braced list into an object when each element is a pair that starts
  // with text. The second ask starts with a number, and that keeps asks an array.
  json reply = {{"bids", bids}, {"asks", {{"100.555", 1}, {101, 2, 7}}}, {"lastupdated", "now"}};
  auto book = parse_book(reply, "btcusd");
  EXPECT_EQ(book.pair, "BTCUSD");
  ASSERT_THAT(book.bids, SizeIs(10));
  EXPECT_EQ(book.total_bid_qty, "6.000000");
  EXPECT_EQ(book.total_ask_qty, "3.000000");
  EXPECT_EQ(book.bids[0].exchange, "ex");
  // The third element, 7, is not text, so no exchange is given.
  EXPECT_EQ(book.asks[1].exchange, std::nullopt);
  // 100.555 - 100 = 0.555, rounded to two decimals, is 0.56. Measured against the best bid of 100,
  // the percentage comes to the same figure.
  EXPECT_EQ(book.spread, 0.56);
  EXPECT_EQ(book.spread_pct, 0.56);
  EXPECT_EQ(book.last_updated, "now");

  // Bids that are not an array count as an empty side. With one side missing there is no spread,
  // though the other side's best price and the totals are still given. A numeric lastupdated is
  // ignored.
  book = parse_book(json::parse(R"({"bids":{},"asks":[[5,1]],"lastupdated":3})"), "x");
  EXPECT_EQ(book.best_bid, std::nullopt);
  EXPECT_EQ(book.best_ask, 5);
  EXPECT_EQ(book.spread, std::nullopt);
  EXPECT_EQ(book.total_bid_qty, "0.000000");
  EXPECT_EQ(book.last_updated, std::nullopt);

  // A best bid of zero still has a spread, 5 - 0 = 5, but the percentage would divide by that zero
  // and is left out.
  book = parse_book(json::parse(R"({"bids":[[0,1]],"asks":[[5,1]]})"), "x");
  EXPECT_EQ(book.spread, 5);
  EXPECT_EQ(book.spread_pct, std::nullopt);
}

TEST(SFoxPure, InstrumentsFromCurrencyPairs) {
  // Base and quote come from the entry's own fields if it has them, else from a known quote at the
  // end of the symbol: ethbtc splits into ETH and BTC. The symbol field goes before the key, so zz
  // becomes fooeur. btc_usd and btcusd give a single row, and usd and usdt give none, having no
  // base in front.
  const auto rows = parse_instruments(json::parse(R"({
    "btc_usd":{"symbol":"btc_usd"}, "btcusd":{"symbol":"btcusd"}, "ethbtc":{}, "usdt":{},
    "solusdt":7, "abcd":{"currency":"abc","quote_currency":"d"}, "x-usdc":{"base_currency":"x"},
    "zz":{"symbol":"Foo/EUR"}, "usd":{}})"));
  std::vector<std::string> seen;
  for (const auto& row : rows) seen.push_back(row.symbol + ":" + row.base + "/" + row.quote + ":" + row.kind);
  // Rows follow the sorted keys of the reply, not their final symbols, which is why fooeur, from
  // the key zz, comes last.
  EXPECT_THAT(seen, ElementsAre("abcd:ABC/D:spot", "btcusd:BTC/USD:spot", "ethbtc:ETH/BTC:spot",
                                "solusdt:SOL/USDT:spot", "xusdc:X/USDC:spot", "fooeur:FOO/EUR:spot"));
  try {
    parse_instruments(json::array());
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "sfox currency-pairs: expected object response");
  }
}

TEST(SFoxPure, OrderBodyAndStagingMarketPrice) {
  OrderParams params{"buy", "BTC-USD", 0.25, "market", std::nullopt};
  EXPECT_EQ(order_path(params), "/v1/orders/buy");
  // The exact text is compared: keys are sorted, and a missing price leaves the key out instead of
  // sending null. The side is not in the body because the path carries it.
  EXPECT_EQ(order_body(params, "btcusd", std::nullopt).dump(),
            R"({"currency_pair":"btcusd","order_type":"market","quantity":0.25})");
  // The price sent is the third argument; the params still have none here. That is how a looked-up
  // price gets into a market order.
  EXPECT_EQ(order_body(params, "btcusd", 1.5).dump(),
            R"({"currency_pair":"btcusd","order_type":"market","price":1.5,"quantity":0.25})");
  // Any letter case names the same side; nothing else goes to either path.
  params.side = "BUY";
  EXPECT_EQ(order_path(params), "/v1/orders/buy");
  params.side = "Sell";
  EXPECT_EQ(order_path(params), "/v1/orders/sell");
  // Blanks are not trimmed and an unknown word does not fall through to sell: each of these throws
  // before there is a path to post to.
  for (const char* odd : {"short", " buy", "", "buy "}) {
    params.side = odd;
    EXPECT_THROW(order_path(params), Error) << odd;
  }

  // Ask and bid are 0, which counts as missing, so the last price of 100 is used. A buy is priced
  // half a percent above it, 100 x 1.005 = 100.5, and a sell half a percent below, 99.5.
  PriceData last_only{"BTCUSD", 0, 0, 100};
  EXPECT_DOUBLE_EQ(staging_market_price(last_only, "buy"), 100.5);
  EXPECT_DOUBLE_EQ(staging_market_price(last_only, "sell"), 99.5);
  // A positive ask is preferred to the last price for a buy: 200 x 1.005 = 201.
  PriceData with_ask{"BTCUSD", 200, 0, 100};
  EXPECT_DOUBLE_EQ(staging_market_price(with_ask, "buy"), 201);
}

TEST(SFoxPure, ChartRangesWindowsAndCandles) {
  // Range names depend on letter case. 1m is four hours of one-minute candles, 3M is 90 days, and
  // 1D differs from 1d. A name that is not known, even by one trailing blank, gets hourly candles
  // over seven days (604800 s).
  EXPECT_EQ(chart_range("1m").period, 60);
  EXPECT_EQ(chart_range("1m").span, 14400);
  EXPECT_EQ(chart_range("1D").period, 900);
  EXPECT_EQ(chart_range("3M").span, 7776000);
  EXPECT_EQ(chart_range("1d").period, 3600);
  EXPECT_EQ(chart_range("1D ").span, 604800);

  using Window = std::pair<std::int64_t, std::int64_t>;
  // The arguments are the time to page back from, the present time and the span. The end is one
  // second before the first, held between 0 and now, and the start is the end less the span, not
  // below 0. So 500 gives 499 and 399, while INT64_MAX is cut to now and gives 900 to 1000.
  EXPECT_EQ(chart_window(0, 1000, 100), (Window{0, 0}));
  EXPECT_EQ(chart_window(1, 1000, 100), (Window{0, 0}));
  EXPECT_EQ(chart_window(500, 1000, 100), (Window{399, 499}));
  EXPECT_EQ(chart_window(INT64_MAX, 1000, 100), (Window{900, 1000}));
  EXPECT_EQ(chart_window(50, 1000, 100), (Window{0, 49}));
  // A clock before 1970 must not produce a negative window either.
  EXPECT_EQ(chart_window(500, -1, 100), (Window{0, 0}));

  // The second and third rows start at the same time, once as text and once as a number, and
  // become one candle. The result is sorted by time, so the row for 20 comes last, and missing or
  // unreadable prices read 0.
  auto candles = parse_candles(json::parse(R"([
    {"start_time":20,"open_price":"abc","high_price":2,"low_price":1,"close_price":1.5},
    {"start_time":"10","open_price":1}, {"start_time":10,"open_price":1}])"));
  ASSERT_THAT(candles, SizeIs(2));
  EXPECT_EQ(candles[0], (Candle{10, 1, 0, 0, 0}));
  EXPECT_EQ(candles[1], (Candle{20, 0, 2, 1, 1.5}));
  // The list may come bare or under candlesticks; under another key it is not looked for and the
  // result is empty.
  EXPECT_THAT(parse_candles(json::parse(R"({"candlesticks":[{"start_time":1}]})")), SizeIs(1));
  EXPECT_THAT(parse_candles(json::parse(R"({"rows":[{"start_time":1}]})")), SizeIs(0));
}

// ------------------------------------------------------------ against the fake

class SFoxTest : public fakes::VenueFixture<SFoxAdapter> {
 protected:
  // Both hosts are the same loopback endpoint, so tests tell which service was meant by the path
  // of the request. The environment is read when the adapter is made, so a later change does not
  // reach an adapter that already exists.
  std::unique_ptr<SFoxAdapter> make_adapter(rest::Endpoint endpoint, Clock& clock) override {
    return std::make_unique<SFoxAdapter>(fakes::kTestKey, environment, Hosts{endpoint, endpoint}, clock);
  }
  // Runs after each test and fails it if the fake turned down more or fewer requests than the test
  // announced, even when the test body ignored the outcome.
  void TearDown() override { EXPECT_EQ(sfox.rejections().size(), expected_rejections); }

  std::string environment = "staging";
  std::size_t expected_rejections = 0;
  // Being a member of the derived class, the fake is built after the base's venue and destroyed
  // before it, as it needs to be, since it works on that venue.
  fakes::FakeSFox sfox{venue, {}};
};

TEST_F(SFoxTest, EveryRestRequestCarriesTheBearerKeyAndNothingElseOfOurs) {
  run(adapter().get_balances());
  const auto seen = last_request();
  EXPECT_EQ(seen.target, "/v1/user/balance");
  EXPECT_EQ(seen.header("authorization"), "Bearer test-api-key");
  EXPECT_EQ(seen.header("content-type"), "application/json");
}

TEST_F(SFoxTest, SidesInAnyLetterCaseAndNothingElse) {
  // A market order on staging looks its price up first: a refused side
  // must not even do that.
  fakes::expect_sides(
      fakes::exchange_sides(),
      [&](const std::string& side) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::SfoxProd, {side, "btcusd", 1, "market", std::nullopt})); },
      [&] { return venue.request_count(); },
      [&] {
        // The side sent is read off the last part of the path, so /v1/orders/buy gives buy.
        const std::string path = sfox.placed().back().path;
        return path.substr(path.rfind('/') + 1);
      });
}

TEST_F(SFoxTest, NoQuantityButAPositiveNumberIsSent) {
  // The request count has to stand still. As a market order on staging, even a price lookup ahead
  // of the quantity check would show up in it.
  fakes::expect_quantities_refused([&](double q) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::SfoxProd, {"sell", "btcusd", q, "market", std::nullopt})); },
                                   [&] { return venue.request_count(); });
}

TEST_F(SFoxTest, StagingReadsTheTickerAndProductionTheBestPrice) {
  auto price = run(adapter().get_price("BTC-USD"));
  EXPECT_EQ(last_request().target, "/v1/markets/ticker/btcusd");
  EXPECT_EQ(price.pair, "BTCUSD");
  EXPECT_EQ(price.last, 65000);
  EXPECT_EQ(price.high, 66000);

  // "Production" with a capital P is still staging.
  environment = "Production";
  SFoxAdapter capital(fakes::kTestKey, environment, Hosts{endpoint(), endpoint()}, clock);
  EXPECT_FALSE(capital.production());
  run(capital.get_price("ETH/USD"));
  EXPECT_EQ(last_request().target, "/v1/markets/ticker/ethusd");

  // The exact word production switches the source: the best-price path is asked, and last repeats
  // the ask because that reader has no last trade.
  SFoxAdapter production(fakes::kTestKey, "production", Hosts{endpoint(), endpoint()}, clock);
  price = run(production.get_price("btc/usd"));
  EXPECT_EQ(last_request().target, "/v1/offer/bestprice/btcusd");
  EXPECT_EQ(price.ask, 65000.5);
  EXPECT_EQ(price.bid, 64999.5);
  EXPECT_EQ(price.last, 65000.5);
}

TEST_F(SFoxTest, ReadsBalancesBookOrdersAndInstruments) {
  auto balances = run(adapter().get_balances());
  ASSERT_THAT(balances, SizeIs(2));
  EXPECT_EQ(balances[1].currency, "USD");
  EXPECT_EQ(balances[1].available, 900.25);

  auto book = run(adapter().get_orderbook("BTC-USD"));
  EXPECT_EQ(last_request().target, "/v1/markets/orderbook/btcusd");
  EXPECT_EQ(book.pair, "BTCUSD");
  EXPECT_EQ(book.spread, 1);
  EXPECT_EQ(book.total_ask_qty, "2.750000");

  auto instruments = run(adapter().get_instruments());
  ASSERT_THAT(instruments, SizeIs(3));
  EXPECT_EQ(instruments[0].symbol, "btcusd");

  EXPECT_THAT(run(adapter().get_orders("open")), SizeIs(0));
  // Comparing the count before and after shows that this status is answered without a request.
  const std::size_t before = venue.request_count();
  EXPECT_THAT(run(adapter().get_orders("cancelled")), SizeIs(0));
  EXPECT_EQ(venue.request_count(), before);
  sfox.add_trade(json::parse(R"({"trade_id":5,"order_id":9,"quantity":1,"price":2,"amount":2})"));
  EXPECT_THAT(run(adapter().get_orders("canceled")), SizeIs(1));
  EXPECT_EQ(last_request().target, "/v1/account/trades");
  EXPECT_THAT(run(adapter().get_orders("filled")), SizeIs(1));
}

TEST_F(SFoxTest, StagingMarketOrdersGetAPriceAndProductionOnesDoNot) {
  // The same params are used for four orders and changed in between: a staging buy, a staging
  // sell, then on production a market sell and a limit sell.
  OrderParams params{"buy", "BTC-USD", 0.01, "market", std::nullopt};
  auto reply = run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::SfoxProd, params));
  EXPECT_EQ(reply["id"], fakes::FakeSFox::kFirstOrderId);
  params.side = "sell";
  run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::SfoxProd, params));
  SFoxAdapter production(fakes::kTestKey, "production", Hosts{endpoint(), endpoint()}, clock);
  run(zavro::fakes::gate_place(production, helix::platform::PlatformId::SfoxProd, params));
  params.order_type = "limit";
  params.price = 1.25;
  run(zavro::fakes::gate_place(production, helix::platform::PlatformId::SfoxProd, params));

  const auto placed = sfox.placed();
  ASSERT_THAT(placed, SizeIs(4));
  EXPECT_EQ(placed[0].path, "/v1/orders/buy");
  // The ticker's last price is 65000, so the buy goes out at 65325 and the sell below at 64675.
  // The comparison allows for rounding in the last digits.
  EXPECT_DOUBLE_EQ(placed[0].body["price"].get<double>(), 65000 * 1.005);
  EXPECT_EQ(placed[1].path, "/v1/orders/sell");
  EXPECT_DOUBLE_EQ(placed[1].body["price"].get<double>(), 65000 * 0.995);
  // On production a market order must carry no price key at all. The limit order after it sends
  // its own 1.25 unchanged.
  EXPECT_EQ(placed[2].body.dump(), R"({"currency_pair":"btcusd","order_type":"market","quantity":0.01})");
  EXPECT_EQ(placed[3].body.dump(), R"({"currency_pair":"btcusd","order_type":"limit","price":1.25,"quantity":0.01})");
}

TEST_F(SFoxTest, AStagingMarketOrderWhosePriceLookupFailsGoesOutWithout) {
  // This replaces the fake's ticker with a 503. The lookup is a help and not a condition, so its
  // failure must not stop the order.
  venue.on("GET", "/v1/markets/ticker/btcusd", fakes::Reply::text("busy", 503));
  run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::SfoxProd, OrderParams{"buy", "btcusd", 0.5, "market", std::nullopt}));
  ASSERT_THAT(sfox.placed(), SizeIs(1));
  EXPECT_FALSE(sfox.placed()[0].body.contains("price"));
}

TEST_F(SFoxTest, OrderIdsAndPairsAreEncodedIntoThePath) {
  // The message shows the id as given, while the path has it encoded: / becomes %2F, ? becomes %3F
  // and = becomes %3D. The id thus stays one path segment, and the DELETE cannot climb to another
  // endpoint or gain a query.
  EXPECT_THAT(test::failure_of(adapter().cancel_order("1/../../user/balance?x=1")),
              HasSubstr("SFox 404 cancelling 1/../../user/balance?x=1: "));
  EXPECT_EQ(last_request().target, "/v1/orders/1%2F..%2F..%2Fuser%2Fbalance%3Fx%3D1");
  (void)test::failure_of(adapter().get_orderbook("btc?usd#x"));
  // The pair clean-up leaves ? and # alone. Unencoded they would begin a query and a fragment and
  // cut the path short.
  EXPECT_EQ(last_request().target, "/v1/markets/orderbook/btc%3Fusd%23x");
}

TEST_F(SFoxTest, CancelAndFindAnOrder) {
  run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::SfoxProd, OrderParams{"buy", "btcusd", 0.5, "limit", 10.0}));
  const std::string id = std::to_string(fakes::FakeSFox::kFirstOrderId);
  auto found = run(adapter().get_order(id));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, "Started");
  EXPECT_EQ(found->side, "buy");
  run(adapter().cancel_order(id));
  EXPECT_EQ(last_request().method, "DELETE");
  EXPECT_TRUE(sfox.open_orders().empty());
  // A second cancel of the same order is an error, with the venue's body passed on word for word.
  // The doubled braces are how fmt writes a single one.
  EXPECT_EQ(test::failure_of(adapter().cancel_order(id)),
            fmt::format(R"(SFox 404 cancelling {}: {{"error":"order not found"}})", id));
  EXPECT_EQ(run(adapter().get_order(id)), std::nullopt);
}

TEST_F(SFoxTest, GetOrderCountsFailingListingsAsEmpty) {
  // With the open orders failing, the answer is still built from the trades. These rows carry no
  // price, so it comes from the sums: (100 + 600) / (1 + 3) = 175.
  venue.on("GET", "/v1/orders", fakes::Reply::text("down", 500));
  venue.on("GET", "/v1/account/trades",
           fakes::Reply::json(json::parse(R"({"data":[{"trade_id":1,"order_id":7,"quantity":1,"amount":100},
                                                      {"trade_id":2,"order_id":7,"quantity":3,"amount":600}]})")));
  auto order = run(adapter().get_order("7"));
  ASSERT_TRUE(order);
  EXPECT_EQ(order->price, 175);
  venue.on("GET", "/v1/account/trades", fakes::Reply::text("down", 500));
  // With both listings down the result is the same as for an unknown order, so none does not prove
  // that the order does not exist.
  EXPECT_EQ(run(adapter().get_order("7")), std::nullopt);
}

TEST_F(SFoxTest, CandlesComeFromThePublicChartServiceWithoutTheKey) {
  // The window ends one second before the given time, at 1704066999, and starts 14400 seconds
  // earlier, at 1704052599.
  auto candles = run(adapter().get_ohlcv_before("BTC/USD", "1m", 1704067000));
  const auto seen = last_request();
  EXPECT_EQ(seen.target, "/candlesticks?pair=btcusd&startTime=1704052599&endTime=1704066999&period=60");
  // The chart host is a separate public service, so the key must not be sent to it.
  EXPECT_EQ(seen.header("authorization"), std::nullopt);
  EXPECT_EQ(seen.header("user-agent"), "ZAVRO/2.0");
  ASSERT_THAT(candles, SizeIs(2));
  // Index 0 of a candle is its time and index 4 its close.
  EXPECT_EQ(candles[0][0], 1704060000);
  EXPECT_EQ(candles[1][4], 65050);

  // Without a time to page back from, the window ends at the fake clock's present, 1704067200, and
  // reaches back one day: 1704067200 - 86400 = 1703980800.
  run(adapter().get_ohlcv("btcusd", "1D"));
  EXPECT_EQ(last_request().target, "/candlesticks?pair=btcusd&startTime=1703980800&endTime=1704067200&period=900");
  run(adapter().get_ohlcv_before("btcusd", "1D", 0));
  EXPECT_EQ(last_request().target, "/candlesticks?pair=btcusd&startTime=0&endTime=0&period=900");
}

// The failure table: the venue's forms with the exact texts, per operation.
TEST_F(SFoxTest, FailureForms) {
  const std::string html = "<html>down</html>";
  // The shared helper supplies the common rows for a path from two templates, one for HTTP errors
  // and one for replies that do not parse. Rows special to this operation are added after them.
  auto client_checked = fakes::reply_failures("/v1/user/balance", "SFox HTTP {}: {}",
                                              "SFox response parse: {} — body: {}");
  client_checked.push_back({"refusal", fakes::Reply::json({{"error", "invalid api key"}}, 401),
                            R"(SFox HTTP 401 Unauthorized: {"error":"invalid api key"})"});
  // 42 is valid JSON, so it passes the parser and has to be caught by the check on the shape.
  client_checked.push_back({"unexpected shape", fakes::Reply::json(42), "Unexpected balance response shape"});
  expect_failures("GET", "/v1/user/balance", client_checked,
                  [](SFoxAdapter& a) -> Task<void> { co_await a.get_balances(); });

  auto listing = fakes::reply_failures("/v1/orders", "", "SFox response parse: {} — body: {}");
  // This operation words its HTTP error differently, so the template above is left blank and the
  // first row's text is set here. It relies on the helper putting the 503 row first; the chart
  // rows below do the same.
  listing[0].message = "SFox 503 listing orders: " + html;
  expect_failures("GET", "/v1/orders", listing,
                  [](SFoxAdapter& a) -> Task<void> { co_await a.get_orders("pending"); });

  auto pairs = fakes::reply_failures("/v1/markets/currency-pairs", "SFox HTTP {}: {}",
                                     "SFox response parse: {} — body: {}");
  pairs.push_back({"not an object", fakes::Reply::json(json::array()), "sfox currency-pairs: expected object response"});
  expect_failures("GET", "/v1/markets/currency-pairs", pairs,
                  [](SFoxAdapter& a) -> Task<void> { co_await a.get_instruments(); });

  // The doubled braces come out of fmt as a literal {base}, left for the harness to fill with the
  // venue's address, which is not known when the table is written.
  std::vector<fakes::FailureRow> cancel{
      {"refusal", fakes::Reply::text("nope", 400), "SFox 400 cancelling 42: nope"},
      {"time-out", fakes::Reply{.never_answer = true},
       fmt::format("request to {{base}}/v1/orders/42 timed out after {} ms", fakes::kTestTimeout.count())}};
  expect_failures("DELETE", "/v1/orders/42", cancel, [](SFoxAdapter& a) -> Task<void> { co_await a.cancel_order("42"); });

  auto chart = fakes::reply_failures("/candlesticks", "", "SFox chartdata response parse: {} — body: {}");
  chart[0].message = "SFox chartdata 503: " + html;
  expect_failures("GET", "/candlesticks", chart,
                  [](SFoxAdapter& a) -> Task<void> { co_await a.get_ohlcv_before("btcusd", "1D", 0); });
}

TEST_F(SFoxTest, OrderFailuresNameTheClassAndPath) {
  // Each text names the path, and thereby the side. A time-out while waiting for the reply means
  // the request had gone out, so the venue may hold the order even though the call failed.
  std::vector<fakes::FailureRow> rows{
      {"refusal", fakes::Reply::json({{"error", "invalid currency pair"}}, 400),
       R"(SFox 400 on /v1/orders/buy: {"error":"invalid currency pair"})"},
      {"not JSON", fakes::Reply::text("ok"),
       "SFox response parse: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - invalid literal; last read: 'o' — body: ok"},
      {"time-out", fakes::Reply{.never_answer = true},
       fmt::format("SFox order timed out on /v1/orders/buy: request to {{base}}/v1/orders/buy timed out after {} ms"
                   " — waiting for the reply",
                   fakes::kTestTimeout.count())},
  };
  expect_failures("POST", "/v1/orders/buy", rows, [](SFoxAdapter& a) -> Task<void> {
    OrderParams params{"buy", "btcusd", 1, "limit", 2.0};  // named: no aggregate inside co_await
    co_await zavro::fakes::gate_place(a, helix::platform::PlatformId::SfoxProd, std::move(params));
  });

  // Nothing listening: the connection class, with the cause.
  SFoxAdapter nowhere(fakes::kTestKey, "staging",
                      Hosts{rest::Endpoint{"https://127.0.0.1:1", fakes::TestCa::get().ca_pem(), fakes::kTestTimeout},
                            endpoint()},
                      clock);
  const std::string message = test::failure_of(zavro::fakes::gate_place(nowhere, helix::platform::PlatformId::SfoxProd, OrderParams{"sell", "btcusd", 1, "limit", 2.0}));
  // Just the beginning is compared, because the cause that follows depends on the system.
  EXPECT_THAT(message, ::testing::StartsWith("SFox order connection failed on /v1/orders/sell: "));
  EXPECT_THAT(message, Not(HasSubstr(fakes::kTestKey)));
}

TEST_F(SFoxTest, AWrongKeyGetsTheVenuesRefusalAndNeverShowsTheKey) {
  // Balances and orders word the same 401 differently: the first gives the reason phrase, the
  // second the path. Neither may contain the key.
  SFoxAdapter wrong("not-the-key", "production", Hosts{endpoint(), endpoint()}, clock);
  const std::string message = test::failure_of(wrong.get_balances());
  EXPECT_EQ(message, R"(SFox HTTP 401 Unauthorized: {"error":"invalid api key"})");
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(wrong, helix::platform::PlatformId::SfoxProd, OrderParams{"buy", "btcusd", 1, "limit", 2.0})),
            R"(SFox 401 on /v1/orders/buy: {"error":"invalid api key"})");
  EXPECT_TRUE(sfox.placed().empty());
  // The balance read and the order were each refused once. TearDown compares this number with what
  // the fake counted.
  expected_rejections = 2;
}

}  // namespace
}  // namespace zavro::broker::sfox
