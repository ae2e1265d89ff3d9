// The Bitget adapter against the loopback Bitget: signing, request shape,
// the reading of literal replies, and the failure forms.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/bitget.hpp"
#include "fakes/gate_place.hpp"
#include "fakes/order_sides.hpp"
#include "fakes/fake_bitget.hpp"
#include "fakes/venue_fixture.hpp"
#include "platform/json.hpp"

namespace zavro::broker::bitget {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using platform::runtime::Clock;

// Wraps a payload in the success form that parse_bitget_envelope accepts, with the code as the
// text "00000". The order of the members here doesn't matter: Json writes them sorted, as code,
// data, msg, requestTime.
Json ok(Json data) { return {{"code", "00000"}, {"msg", "success"}, {"requestTime", 1}, {"data", std::move(data)}}; }

// Fixture for the tests that go over the loopback connection. GoogleTest builds a fresh one for
// each TEST_F, so recorded requests, placed orders and refusals start empty, and a count such as
// request_count() speaks of one test alone.
class BitgetTest : public fakes::VenueFixture<BitgetAdapter> {
 protected:
  // Builds the adapter that adapter() hands to the tests. It must take the fixture's clock: the
  // pinned signatures below hold only for the timestamp 1704067200000.
  std::unique_ptr<BitgetAdapter> make_adapter(rest::Endpoint endpoint, Clock& clock) override {
    return std::make_unique<BitgetAdapter>(credentials(), std::move(endpoint), clock);
  }
  static Credentials credentials() { return {fakes::kTestKey, fakes::kTestSecret, fakes::kTestPassphrase}; }
  // A second adapter on the same endpoint and clock, so that a test can vary the credentials or
  // the keyless flag while everything else stays as in adapter().
  BitgetAdapter adapter_with(Credentials with, bool keyless = false) {
    return BitgetAdapter(std::move(with), endpoint(), clock, keyless);
  }
  // Every request the adapter makes passes the venue's checks, unless a
  // test sends refused ones on purpose.
  void TearDown() override { EXPECT_EQ(bitget.rejections().size(), expected_rejections_); }

  // TearDown compares this for equality, so a test that provokes refusals must set the exact
  // number, and a test that leaves it at 0 fails on the first request the fake refuses.
  std::size_t expected_rejections_ = 0;
  // Built on venue, which belongs to the base class and so exists before this member does.
  fakes::FakeBitget bitget{venue, {}};
};

// ------------------------------------------------------------ signing

constexpr const char* kPlaceBody =
    R"({"force":"gtc","orderType":"limit","price":"65000.5","side":"buy","size":"0.001","symbol":"BTCUSDT"})";

// The expected texts were computed with openssl, as the command below shows, so sign is checked
// against an independent HMAC-SHA256 in Base64 and not against its own output.
TEST(BitgetSigning, KnownAnswers) {
  // printf '%s' "$prehash" | openssl dgst -sha256 -hmac 'test-api-secret' -binary | base64
  const std::string ts = "1704067200000";
  // A GET signs an empty body. SignedGetCarriesThePinnedSignature expects this same text on the
  // wire.
  EXPECT_EQ(sign(ts, "GET", "/api/v2/spot/account/assets", "", fakes::kTestSecret),
            "ag7LBWnhuZLwzR+eWOI5jyQ8I4kPCNMDY5tYJKhhhqQ=");
  // The body is signed byte for byte, so this answer holds only for the sorted, compact kPlaceBody
  // that the adapter also sends.
  EXPECT_EQ(sign(ts, "POST", "/api/v2/spot/trade/place-order", kPlaceBody, fakes::kTestSecret),
            "fVXDbQKUuWioFYQ8qQGFILb5BxKk6LZnJq9I51gzMAw=");
  // The query is covered: another symbol, another signature.
  EXPECT_EQ(sign(ts, "GET", "/api/v2/spot/market/tickers?symbol=BTCUSDT", "", fakes::kTestSecret),
            "TfQkluw8adVCPJqziJtj1QxQOnzzPTHdP23rLDN3GFG=");
  EXPECT_EQ(sign(ts, "GET", "/api/v2/spot/market/tickers?symbol=ETHUSDT", "", fakes::kTestSecret),
            "44d5VrA//PsrI+nqfRXUYhn5JbvMO+/dqn0GLJiDPW0=");
  // An empty secret still signs.
  EXPECT_EQ(sign("", "", "x", "", ""), "TLyWCZpkZ84AJGHxBUm0iYJl6+YYi0XvrMRCk1FuYsQ=");
  // SHA-256 gives 32 bytes, and Base64 turns each started group of 3 into 4 characters: 11 groups
  // make 44, whatever the length of the secret.
  EXPECT_EQ(sign(ts, "GET", "/", "", "s").size(), 44u);
}

// The path and the query arrive apart here, yet the signature equals the one KnownAnswers has for
// the joined "tickers?symbol=BTCUSDT", so sign_request must put the "?" between them. ElementsAre
// also fixes the order and number of the headers.
TEST(BitgetSigning, HeadersOfASignedRequestInTheVenuesOrder) {
  const rest::SignInput in{fakes::kFrozenMs, "GET", "/api/v2/spot/market/tickers", "symbol=BTCUSDT", ""};
  auto signature = sign_request(in, {"k", fakes::kTestSecret, "p"});
  EXPECT_THAT(signature.headers,
              ElementsAre(Pair("ACCESS-KEY", "k"), Pair("ACCESS-SIGN", "TfQkluw8adVCPJqziJtj1QxQOnzzPTHdP23rLDN3GFG="),
                          Pair("ACCESS-TIMESTAMP", "1704067200000"), Pair("ACCESS-PASSPHRASE", "p"),
                          Pair("Content-Type", "application/json"), Pair("locale", "en-US")));
  // The signature travels in the headers alone; nothing is to be added to the query.
  EXPECT_FALSE(signature.query);
  EXPECT_EQ(timestamp(fakes::kFrozenMs + 7), "1704067200007");
  EXPECT_EQ(timestamp(0), "0");
  // A time before the epoch is held at "0" and never written with a minus sign.
  EXPECT_EQ(timestamp(-5), "0");
}

// Checks the defaults that apply when no endpoint is given, which the loopback tests can't see
// because they pass their own.
TEST(BitgetClient, ProductionHostAndFifteenSeconds) {
  BitgetAdapter adapter({"k", "s", "p"});
  EXPECT_EQ(adapter.client().base_url(), kRestBase);
  EXPECT_EQ(adapter.client().timeout(), std::chrono::seconds(15));
  EXPECT_FALSE(adapter.is_keyless());
  auto keyless = BitgetAdapter::keyless();
  // keyless() returns a pointer to a more general type. The cast to a reference throws
  // std::bad_cast if another adapter comes back, which fails the test.
  EXPECT_TRUE(dynamic_cast<BitgetAdapter&>(*keyless).is_keyless());
  // Two items leave out the passphrase, and the adapter must not be built without it.
  EXPECT_THROW(BitgetAdapter::from_items({"k", "s"}), Error);
}

// ------------------------------------------------------------ envelope

TEST(BitgetEnvelope, DataOrTheVenuesRefusal) {
  EXPECT_EQ(parse_bitget_envelope(R"({"code":"00000","msg":"success","data":[]})"), Json::array());
  EXPECT_EQ(parse_bitget_envelope(R"({"code":"00000","data":{"orderId":"1"}})"), Json({{"orderId", "1"}}));
  // A success without data is still a success and yields a null Json, which the parsers must then
  // cope with.
  EXPECT_EQ(parse_bitget_envelope(R"({"code":"00000"})"), Json());
  // Only the exact text "00000" counts as success: "0000" and "00000 " with a trailing space are
  // refused. A code that is missing or a number shows as empty, and a msg that is missing or not a
  // text becomes "unknown error". A body that is no object is treated as having neither.
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"code":"12345","msg":"oops"})", "Bitget error 12345: oops"},
      {R"({"code":12345,"msg":"oops"})", "Bitget error : oops"},
      {R"({"code":"40009"})", "Bitget error 40009: unknown error"},
      {R"({"code":"0000","msg":"m"})", "Bitget error 0000: m"},
      {R"({"code":"00000 ","msg":5})", "Bitget error 00000 : unknown error"},
      {R"({"msg":"m","data":[]})", "Bitget error : m"},
      {R"([])", "Bitget error : unknown error"},
  };
  for (const auto& [body, message] : refusals) {
    SCOPED_TRACE(body);
    try {
      parse_bitget_envelope(body);
      // Reached only when nothing was thrown; without it a body that is wrongly accepted would
      // pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  try {
    parse_bitget_envelope("<html>");
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    // Only the two ends are compared, because the middle is the JSON library's own description of
    // the parse error.
    EXPECT_THAT(std::string(e.what()), ::testing::StartsWith("Bitget response parse: [json.exception.parse_error"));
    EXPECT_THAT(std::string(e.what()), ::testing::EndsWith(" — body: <html>"));
  }
}

// ------------------------------------------------------------ symbols

TEST(BitgetSymbols, PairsToSymbols) {
  // to_symbol raises the letters, drops "-", "/" and "_", and adds a "T" when the result ends in
  // USD: "b-t/c_usd" becomes BTCUSD, then BTCUSDT. "USDUSDT" already ends in USDT and stays.
  // Spaces are kept, and an empty pair stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"btc-usd", "BTCUSDT"},  {"BTC/USDT", "BTCUSDT"}, {"eth_usdc", "ETHUSDC"},   {"solusd", "SOLUSDT"},
      {"ETHBTC", "ETHBTC"},    {"USD", "USDT"},         {" btc-usdt ", " BTCUSDT "}, {"", ""},
      {"b-t/c_usd", "BTCUSDT"}, {"USDUSDT", "USDUSDT"}, {"btc usd", "BTC USDT"},  {"BTCUSDTUSD", "BTCUSDTUSDT"},
  };
  for (const auto& [pair, symbol] : cases) EXPECT_EQ(to_symbol(pair), symbol) << '"' << pair << '"';
}

// ------------------------------------------------------------ order texts

TEST(BitgetOrders, BodiesAtTheVenuesPrecision) {
  struct Case {
    const char* name;
    OrderParams params;
    std::string body;
  };
  // Sizes and prices go out as texts in plain decimals: 1e-8 becomes "0.00000001" with no
  // exponent, and 2 becomes "2" with no ".0". Side and type are lowered, and the members come out
  // sorted, which the signature relies on. An empty price is simply left out of a market order.
  const Case cases[] = {
      {"limit", {"buy", "btc-usdt", 0.001, "limit", 65000.5}, kPlaceBody},
      {"upper-case type, whole numbers", {"SELL", "ETHUSDT", 2, "LIMIT", 3000},
       R"({"force":"gtc","orderType":"limit","price":"3000","side":"sell","size":"2","symbol":"ETHUSDT"})"},
      {"market keeps a price it was given", {"buy", "BTCUSDT", 0.5, "market", 1e-8},
       R"({"force":"gtc","orderType":"market","price":"0.00000001","side":"buy","size":"0.5","symbol":"BTCUSDT"})"},
      {"market without price", {"Buy", "BTCUSDC", 0.1, "Market", {}},
       R"({"force":"gtc","orderType":"market","side":"buy","size":"0.1","symbol":"BTCUSDC"})"},
      {"tiny and large", {"buy", "BTCUSDT", 0.00012345, "limit", 123456789.25},
       R"({"force":"gtc","orderType":"limit","price":"123456789.25","side":"buy","size":"0.00012345","symbol":"BTCUSDT"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(rest::Body::json(order_body(c.params)).text, c.body) << c.name;

  // The empty price that a market order may have is refused for a limit order. The messages repeat
  // the caller's spelling, so "Stop" keeps its capital.
  const std::pair<OrderParams, const char*> refused[] = {
      {{"hold", "BTCUSDT", 1, "limit", 1}, "invalid side: hold"},
      {{"buy", "BTCUSDT", 1, "Stop", 1}, "unsupported order type: Stop"},
      {{"buy", "BTCUSDT", 1, "limit", {}}, "limit order requires price"},
  };
  for (const auto& [params, message] : refused) {
    try {
      order_body(params);
      ADD_FAILURE() << message;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(BitgetOrders, CancelIdsAndListings) {
  // An order id is "symbol:orderId", because the venue wants both to cancel. It is split at the
  // first colon, so "a:b:c" gives the symbol "a" and the id "b:c".
  EXPECT_EQ(rest::Body::json(cancel_body("BTCUSDT:123")).text, R"({"orderId":"123","symbol":"BTCUSDT"})");
  EXPECT_EQ(rest::Body::json(cancel_body("a:b:c")).text, R"({"orderId":"b:c","symbol":"a"})");
  // The symbol is taken as it stands, without to_symbol, and an empty id after the colon is let
  // through. Only a missing colon throws.
  EXPECT_EQ(rest::Body::json(cancel_body("btc-usd:")).text, R"({"orderId":"","symbol":"btc-usd"})");
  try {
    cancel_body("123");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "invalid order id (expected symbol:orderId): 123");
  }
  // The status is matched in any letter case, and an empty one means the open orders.
  for (const char* open : {"", "open", "LIVE", "Pending"}) EXPECT_EQ(orders_path(open), "/api/v2/spot/trade/unfilled-orders");
  for (const char* done : {"filled", "Closed"}) EXPECT_EQ(orders_path(done), "/api/v2/spot/trade/history-orders");
  try {
    orders_path("Canceled");
    ADD_FAILURE();
  } catch (const Error& e) {
    // Unlike the order type above, the status is quoted after lowering: "Canceled" is reported as
    // "canceled".
    EXPECT_STREQ(e.what(), "unsupported orders status: canceled");
  }
}

// ------------------------------------------------------------ parsers

TEST(BitgetParsers, Balances) {
  // The balance is available plus frozen plus locked: 900 + 100.5 + 0 gives 1000.5 for USDT. A row
  // that sums to zero, as XRP does, is dropped, while ETH stays for its locked 2. Missing or
  // unreadable amounts count as 0, a coin that is not a text becomes empty, and an entry that is
  // no object is skipped, which leaves 4 of 6.
  const Json data = Json::parse(R"([
    {"coin":"USDT","available":"900","frozen":"100.5","locked":"0"},
    {"coin":"ETH","available":"0","frozen":"0","locked":"2"},
    {"coin":"XRP","available":"0","frozen":"0","locked":"0"},
    {"available":1.5},
    {"coin":7,"available":"x","frozen":"1"},
    "odd"
  ])");
  auto balances = parse_balances(data);
  ASSERT_EQ(balances.size(), 4u);
  EXPECT_EQ(balances[0].currency, "USDT");
  EXPECT_EQ(balances[0].balance, 1000.5);
  EXPECT_EQ(balances[0].available, 900);
  EXPECT_EQ(balances[1].currency, "ETH");
  EXPECT_EQ(balances[1].balance, 2);
  EXPECT_EQ(balances[1].available, 0);
  EXPECT_EQ(balances[2].currency, "");
  EXPECT_EQ(balances[2].balance, 1.5);
  EXPECT_EQ(balances[3].currency, "");
  EXPECT_EQ(balances[3].balance, 1);
  EXPECT_EQ(balances[3].available, 0);
  // Data of another shape, null included, means no balances and is not an error.
  EXPECT_TRUE(parse_balances(Json::object()).empty());
  EXPECT_TRUE(parse_balances(Json()).empty());
}

TEST(BitgetParsers, Tickers) {
  // Prices are read from texts and numbers alike. One that can't be read, such as "" or true,
  // becomes nullopt and not 0, so that a missing price can't pass for a real one. The pair is the
  // argument, not a member of the reply.
  auto price = parse_ticker(Json::parse(R"([{"askPr":"65000.2","bidPr":64999.9,"lastPr":"65000.1",
      "high24h":"66000","low24h":"","baseVolume":true}])"), "BTCUSDT");
  EXPECT_EQ(price.pair, "BTCUSDT");
  EXPECT_EQ(price.ask, 65000.2);
  EXPECT_EQ(price.bid, 64999.9);
  EXPECT_EQ(price.last, 65000.1);
  EXPECT_EQ(price.high, 66000);
  EXPECT_EQ(price.low, std::nullopt);
  EXPECT_EQ(price.volume, std::nullopt);
  auto odd = parse_ticker(Json::parse(R"([{"askPr":"x"}])"), "X");
  EXPECT_EQ(odd.ask, std::nullopt);
  EXPECT_EQ(odd.last, std::nullopt);
  // A ticker without a first row has nothing to return, so here, unlike in parse_balances, each
  // empty shape throws and names the symbol.
  for (const Json& empty : {Json::array(), Json::object(), Json()}) {
    try {
      parse_ticker(empty, "BTCUSDT");
      ADD_FAILURE() << empty;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Bitget ticker: empty result for BTCUSDT");
    }
  }
}

TEST(BitgetParsers, BookLevelsKeepTheirOrderAndSkipOddOnes) {
  // A level needs an array with at least two entries, so the object and ["99"] are skipped. In
  // [98.5,"x","extra"] the unreadable quantity becomes 0 and the third entry is ignored, which
  // leaves two bids.
  auto book = parse_book(Json::parse(R"({"bids":[["100","2"],{"price":"1"},["99"],[98.5,"x","extra"]],
      "asks":[["101","1.5"]],"ts":"1"})"), "BTCUSDT");
  EXPECT_EQ(book.pair, "BTCUSDT");
  ASSERT_EQ(book.bids.size(), 2u);
  EXPECT_EQ(book.bids[0].price, 100);
  EXPECT_EQ(book.bids[0].quantity, 2);
  EXPECT_EQ(book.bids[1].price, 98.5);
  EXPECT_EQ(book.bids[1].quantity, 0);
  ASSERT_EQ(book.asks.size(), 1u);
  // The best prices are those of the first levels, and the spread is 101 - 100 = 1.
  EXPECT_EQ(book.best_bid, 100);
  EXPECT_EQ(book.best_ask, 101);
  EXPECT_EQ(book.spread, 1);
  // The reply's "ts" is not carried over.
  EXPECT_EQ(book.last_updated, std::nullopt);
  auto empty = parse_book(Json::parse(R"({"bids":"none"})"), "X");
  EXPECT_TRUE(empty.bids.empty());
  EXPECT_TRUE(empty.asks.empty());
}

TEST(BitgetParsers, Orders) {
  // The price is the average fill price, or the limit price while that average is zero: the first
  // order takes 25000 and has the amount 0.1 * 25000 = 2500, the second takes 3000.5 and has 2 *
  // 3000.5 = 6001.
  auto orders = parse_orders(Json::parse(R"([
    {"symbol":"BTCUSDT","orderId":"1","status":"live","side":"BUY","size":"0.1","priceAvg":"0","price":"25000",
     "cTime":"1700000000000","baseVolume":"0"},
    {"symbol":"ETHUSDT","orderId":"2","status":"filled","side":"sell","size":2,"priceAvg":"3000.5","price":"3000",
     "cTime":1700000000000,"baseVolume":"2"},
    {"cTime":"+1000"},
    {"cTime":"12.5"},
    {"cTime":"99999999999999999999"},
    {"cTime":"-1000"}
  ])"));
  ASSERT_EQ(orders.size(), 6u);
  EXPECT_EQ(orders[0].id, "BTCUSDT:1");
  EXPECT_EQ(orders[0].order_id, "1");
  EXPECT_EQ(orders[0].status, "live");
  EXPECT_EQ(orders[0].side, "buy");
  EXPECT_EQ(orders[0].currency_pair, "BTCUSDT");
  EXPECT_EQ(orders[0].price, 25000);
  EXPECT_EQ(orders[0].amount, 2500);
  EXPECT_EQ(orders[0].fees, 0);
  EXPECT_EQ(orders[0].net_amount, 2500);
  EXPECT_EQ(orders[0].created_at, "2023-11-14T22:13:20.000Z");
  // A filled volume of zero is reported as nothing filled, not as 0.
  EXPECT_EQ(orders[0].filled, std::nullopt);
  EXPECT_EQ(orders[1].price, 3000.5);
  EXPECT_EQ(orders[1].amount, 6001);
  EXPECT_EQ(orders[1].created_at, "");  // a number, not a text
  EXPECT_EQ(orders[1].filled, 2);
  // With both the symbol and the id missing, only the joining colon remains.
  EXPECT_EQ(orders[2].id, ":");
  EXPECT_EQ(orders[2].order_id, "");
  // cTime is milliseconds in a whole-number text, and a leading plus sign is allowed. "12.5" is no
  // whole number and the 20 digits of the next row exceed 64 bits, so both give an empty time
  // instead of an exception.
  EXPECT_EQ(orders[2].created_at, "1970-01-01T00:00:01.000Z");
  EXPECT_EQ(orders[3].created_at, "");
  EXPECT_EQ(orders[4].created_at, "");
  // Negative times are valid and count back from the epoch: -1000 ms is one second before 1970.
  EXPECT_EQ(orders[5].created_at, "1969-12-31T23:59:59.000Z");
  EXPECT_TRUE(parse_orders(Json::object()).empty());
}

// A missing status counts as not online, and an empty coin name drops the row, so only BTCUSDT and
// ETHBTC of the five remain.
TEST(BitgetParsers, OnlyOnlineInstrumentsWithAllThreeNames) {
  auto instruments = parse_instruments(Json::parse(R"([
    {"symbol":"BTCUSDT","baseCoin":"BTC","quoteCoin":"USDT","status":"online"},
    {"symbol":"LUNAUSDT","baseCoin":"LUNA","quoteCoin":"USDT","status":"offline"},
    {"symbol":"XUSDT","baseCoin":"","quoteCoin":"USDT","status":"online"},
    {"symbol":"YUSDT","baseCoin":"Y","quoteCoin":"USDT"},
    {"symbol":"ETHBTC","baseCoin":"ETH","quoteCoin":"BTC","status":"online"}
  ])"));
  ASSERT_EQ(instruments.size(), 2u);
  EXPECT_EQ(instruments[0].symbol, "BTCUSDT");
  EXPECT_EQ(instruments[0].base, "BTC");
  EXPECT_EQ(instruments[0].quote, "USDT");
  EXPECT_EQ(instruments[0].kind, "spot");
  EXPECT_EQ(instruments[1].symbol, "ETHBTC");
  EXPECT_TRUE(parse_instruments(Json("x")).empty());
}

// ------------------------------------------------------------ request shape

TEST_F(BitgetTest, SignedGetCarriesThePinnedSignature) {
  auto balances = run(adapter().get_balances());
  ASSERT_EQ(balances.size(), 2u);  // ETH holds nothing
  EXPECT_EQ(balances[0].currency, "USDT");
  EXPECT_EQ(balances[0].balance, 1000.5);

  const auto seen = last_request();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/api/v2/spot/account/assets");
  EXPECT_EQ(seen.header("access-key"), fakes::kTestKey);
  EXPECT_EQ(seen.header("access-passphrase"), fakes::kTestPassphrase);
  EXPECT_EQ(seen.header("access-timestamp"), "1704067200000");
  // The text KnownAnswers expects for the same time, path and empty body: the adapter signs
  // exactly the target it sends.
  EXPECT_EQ(seen.header("access-sign"), "ag7LBWnhuZLwzR+eWOI5jyQ8I4kPCNMDY5tYJKhhhqQ=");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.header("locale"), "en-US");
  EXPECT_EQ(seen.body, "");
}

TEST_F(BitgetTest, PostSignsTheSortedCompactBodyItSends) {
  auto placed = run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Bitget, {"buy", "BTC/USDT", 0.001, "limit", 65000.5}));
  EXPECT_EQ(placed, Json({{"orderId", "1100000000000000001"}, {"clientOid", ""}}));
  const auto seen = last_request();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/v2/spot/trade/place-order");
  EXPECT_EQ(seen.body, kPlaceBody);
  EXPECT_EQ(seen.header("access-sign"), "fVXDbQKUuWioFYQ8qQGFILb5BxKk6LZnJq9I51gzMAw=");
  // The signing headers already hold a Content-Type, so sending a JSON body must not lead to a
  // second one.
  EXPECT_EQ(seen.headers.count("content-type"), 1u);

  // The order comes back in the open list and is cancelled by its id.
  auto open = run(adapter().get_orders("open"));
  ASSERT_EQ(open.size(), 1u);
  // get_orders joins the symbol and the venue's id into the form that cancel_order splits again,
  // so a listed id can be passed back unchanged.
  EXPECT_EQ(open[0].id, "BTCUSDT:1100000000000000001");
  EXPECT_EQ(open[0].price, 65000.5);
  // The fake stamps orders with the frozen time: 1704067200000 ms is the start of 2024 in UTC.
  EXPECT_EQ(open[0].created_at, "2024-01-01T00:00:00.000Z");
  EXPECT_EQ(last_request().target, "/api/v2/spot/trade/unfilled-orders");
  run(adapter().cancel_order(open[0].id));
  EXPECT_THAT(bitget.cancelled(), ElementsAre(R"({"orderId":"1100000000000000001","symbol":"BTCUSDT"})"));
  EXPECT_TRUE(bitget.open_orders().empty());
  EXPECT_TRUE(run(adapter().get_orders("closed")).empty());
  EXPECT_EQ(last_request().target, "/api/v2/spot/trade/history-orders");
}

TEST_F(BitgetTest, PublicCallsCarryNoCredentials) {
  auto price = run(adapter().get_price("btc-usd"));
  EXPECT_EQ(price.pair, "BTCUSDT");
  EXPECT_EQ(price.last, 65000.1);
  EXPECT_EQ(price.volume, 1234.5);
  EXPECT_EQ(last_request().target, "/api/v2/spot/market/tickers?symbol=BTCUSDT");
  auto book = run(adapter().get_orderbook("BTCUSDT"));
  EXPECT_EQ(book.bids.size(), 2u);
  EXPECT_EQ(book.asks.size(), 2u);
  EXPECT_EQ(last_request().target, "/api/v2/spot/market/orderbook?symbol=BTCUSDT&type=step0&limit=20");
  auto instruments = run(adapter().get_instruments());
  EXPECT_EQ(instruments.size(), 4u);
  EXPECT_EQ(last_request().target, "/api/v2/spot/public/symbols");
  // Looks at all three requests recorded so far, not just the last.
  for (const auto& seen : venue.requests())
    for (const char* name : {"access-key", "access-sign", "access-timestamp", "access-passphrase"})
      EXPECT_EQ(seen.header(name), std::nullopt) << name;
}

TEST_F(BitgetTest, ValidationHappensBeforeAnythingIsSent) {
  // Each lambda is a coroutine without captures, so its frame depends on no closure. The adapter
  // comes in by reference and must outlive the task, and params is a local because it is moved
  // into the call.
  const std::pair<std::function<Task<void>(BitgetAdapter&)>, const char*> cases[] = {
      {[](BitgetAdapter& a) -> Task<void> { co_await a.get_orders("canceled"); }, "unsupported orders status: canceled"},
      {[](BitgetAdapter& a) -> Task<void> { OrderParams params{"buy", "BTCUSDT", 1, "limit", {}}; co_await zavro::fakes::gate_place(a, helix::platform::PlatformId::Bitget, std::move(params)); },
       "limit order requires price"},
      {[](BitgetAdapter& a) -> Task<void> { OrderParams params{"buy", "BTCUSDT", 1, "Stop", 1}; co_await zavro::fakes::gate_place(a, helix::platform::PlatformId::Bitget, std::move(params)); },
       "unsupported order type: Stop"},
      {[](BitgetAdapter& a) -> Task<void> { OrderParams params{"short", "BTCUSDT", 1, "limit", 1}; co_await zavro::fakes::gate_place(a, helix::platform::PlatformId::Bitget, std::move(params)); },
       "invalid side: short"},
      {[](BitgetAdapter& a) -> Task<void> { co_await a.cancel_order("123"); },
       "invalid order id (expected symbol:orderId): 123"},
  };
  for (const auto& [operation, message] : cases) EXPECT_EQ(test::failure_of(operation(adapter())), message);
  // Checked after all the cases, so one request sent by any of them would show.
  EXPECT_EQ(venue.request_count(), 0u);
}

TEST_F(BitgetTest, SidesInAnyLetterCaseAndNothingElse) {
  // The three callbacks place an order with a given side, count the requests so far, and read the
  // side from the last body the fake accepted. The last is only valid once an order has been
  // placed, since back() needs an entry.
  fakes::expect_sides(
      fakes::exchange_sides(),
      [&](const std::string& side) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Bitget, {side, "BTC/USDT", 0.001, "limit", 65000.5})); },
      [&] { return venue.request_count(); },
      [&] { return Json::parse(bitget.placed().back())["side"].get<std::string>(); });
}

TEST_F(BitgetTest, NoQuantityButAPositiveNumberIsSent) {
  // Only the quantity varies; side, type and price are valid, so a refusal can be put down to the
  // quantity. The request count shows whether anything was sent.
  fakes::expect_quantities_refused([&](double q) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Bitget, {"buy", "BTC/USDT", q, "limit", 65000.5})); },
                                   [&] { return venue.request_count(); });
}

// ------------------------------------------------------------ safety

// The fake refuses what the venue refuses; the message names no secret.
TEST_F(BitgetTest, TheVenueRefusesAWrongSignatureOrPassphrase) {
  struct Case {
    const char* name;
    Credentials credentials;
    std::string message;
    const char* why;
  };
  // Each case spoils one credential and keeps the other two right, so that the refusal belongs to
  // that one alone.
  const Case cases[] = {
      {"wrong secret", {fakes::kTestKey, "wrong-secret", fakes::kTestPassphrase},
       R"(Bitget HTTP 400 Bad Request: {"code":"40009","data":null,"msg":"sign signature error","requestTime":1704067200000})",
       "signature does not match"},
      {"wrong passphrase", {fakes::kTestKey, fakes::kTestSecret, "wrong-passphrase"},
       R"(Bitget HTTP 400 Bad Request: {"code":"40012","data":null,"msg":"apikey/password is incorrect","requestTime":1704067200000})",
       "wrong passphrase"},
      {"unknown key", {"other-key", fakes::kTestSecret, fakes::kTestPassphrase},
       R"(Bitget HTTP 400 Bad Request: {"code":"40006","data":null,"msg":"Invalid ACCESS_KEY","requestTime":1704067200000})",
       "unknown key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto other = adapter_with(c.credentials);
    // Both calls finish before the loop body starts: a signed GET, then a signed POST. That makes
    // two refusals for each case.
    for (const std::string& message :
         {test::failure_of(other.get_balances()), test::failure_of(other.cancel_order("BTCUSDT:1"))}) {
      EXPECT_EQ(message, c.message);
      for (const char* secret : {"wrong-secret", "wrong-passphrase", fakes::kTestSecret, fakes::kTestPassphrase})
        EXPECT_THAT(message, Not(HasSubstr(secret)));
    }
    auto refused = bitget.rejections();
    ASSERT_FALSE(refused.empty());
    // The fake's own record of the reason shows that the request failed on the check this case is
    // about.
    EXPECT_THAT(refused.back(), HasSubstr(c.why));
  }
  // Three cases with two calls each.
  expected_rejections_ = 6;
  // No refusal shows the signature that was sent either.
  for (const auto& seen : venue.requests()) {
    const auto signature = seen.header("access-sign");
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->size(), 44u);
  }
}

TEST_F(BitgetTest, AKeylessAdapterRefusesPrivateOperationsLocally) {
  // The flag passed as true is what makes this adapter keyless, and the placeholders merely fill
  // the credentials.
  auto keyless = adapter_with({kPlaceholder, kPlaceholder, kPlaceholder}, true);
  const std::function<Task<void>(BitgetAdapter&)> operations[] = {
      [](BitgetAdapter& a) -> Task<void> { co_await a.get_balances(); },
      [](BitgetAdapter& a) -> Task<void> { co_await a.get_orders("open"); },
      [](BitgetAdapter& a) -> Task<void> { OrderParams params{"buy", "BTCUSDT", 1, "limit", 1}; co_await zavro::fakes::gate_place(a, helix::platform::PlatformId::Bitget, std::move(params)); },
      [](BitgetAdapter& a) -> Task<void> { co_await a.cancel_order("BTCUSDT:1"); },
  };
  for (const auto& operation : operations)
    EXPECT_EQ(test::failure_of(operation(keyless)),
              "Bitget: this adapter has no API keys and serves public market data only; save the Bitget API key, "
              "secret and passphrase to use the account");
  // Must come before the price request below, which does reach the venue.
  EXPECT_EQ(venue.request_count(), 0u);
  EXPECT_EQ(run(keyless.get_price("ETHUSDT")).pair, "ETHUSDT");
  EXPECT_EQ(last_request().header("access-key"), std::nullopt);
}

// Whatever a caller passes as a pair or an order id stays one encoded value:
// it cannot change the path, add a parameter or a member.
TEST_F(BitgetTest, PairsAndOrderIdsCannotReshapeTheRequest) {
  // Each text would change the URL if pasted in raw: a further parameter, a climb up the path, a
  // fragment, a header line. "BTC%26a%3D1" checks that a percent sign is itself encoded, so that
  // one decoding gives back the same text and not "&a=1".
  const char* pairs[] = {"BTCUSDT&limit=400", "../../account/assets", "BTCUSDT?type=step5", "BTC#x",
                         "BTC USDT\r\nACCESS-KEY: x", "BTC%26a%3D1", "\xE2\x82\xBFUSDT"};
  for (const char* pair : pairs) {
    SCOPED_TRACE(pair);
    // Forgets the requests of the previous pair, so that exactly two belong to this one.
    venue.clear_requests();
    test::failure_of(adapter().get_price(pair));  // the fake knows no such symbol
    test::failure_of(adapter().get_orderbook(pair));
    const auto seen = venue.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/api/v2/spot/market/tickers");
    // The raw target is compared with the encoded symbol, and the decoded query below with the
    // plain one, so both directions are covered.
    EXPECT_EQ(seen[0].target, "/api/v2/spot/market/tickers?symbol=" + platform::json::percent_encode(to_symbol(pair)));
    EXPECT_EQ(seen[0].query.size(), 1u);
    EXPECT_EQ(seen[0].query.at("symbol"), to_symbol(pair));
    EXPECT_EQ(seen[1].path, "/api/v2/spot/market/orderbook");
    EXPECT_EQ(seen[1].query.size(), 3u);
    EXPECT_EQ(seen[1].query.at("symbol"), to_symbol(pair));
    // Had "&limit=400" got through, there would be an extra parameter; the adapter's own limit
    // stays 20.
    EXPECT_EQ(seen[1].query.at("limit"), "20");
  }
  // An order id's parts stay JSON texts of the one signed body.
  const std::string id = "BTC\",\"orderId\",\"9:1\"}";
  test::failure_of(adapter().cancel_order(id));  // the fake has no such order
  const auto sent = last_request();
  EXPECT_EQ(sent.target, "/api/v2/spot/trade/cancel-order");
  const Json body = Json::parse(sent.body);
  // The id holds quotes and braces that would close the text early if pasted in. Split at its
  // first colon and escaped, it still gives just two members, each with its characters intact.
  EXPECT_EQ(body.size(), 2u);
  EXPECT_EQ(body["symbol"], "BTC\",\"orderId\",\"9");
  EXPECT_EQ(body["orderId"], "1\"}");
}

// ------------------------------------------------------------ failures

TEST_F(BitgetTest, FailureFormsOfEveryRequestFunction) {
  struct Path {
    const char* method;
    const char* path;
    std::function<Task<void>(BitgetAdapter&)> operation;
  };
  // One operation for each kind of request: a signed GET, a public GET and a signed POST.
  const Path paths[] = {
      {"GET", "/api/v2/spot/account/assets", [](BitgetAdapter& a) -> Task<void> { co_await a.get_balances(); }},
      {"GET", "/api/v2/spot/market/tickers", [](BitgetAdapter& a) -> Task<void> { co_await a.get_price("BTCUSDT"); }},
      {"POST", "/api/v2/spot/trade/place-order",
       [](BitgetAdapter& a) -> Task<void> { OrderParams params{"buy", "BTCUSDT", 1, "limit", 1}; co_await zavro::fakes::gate_place(a, helix::platform::PlatformId::Bitget, std::move(params)); }},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.path);
    // The transport reports the path without its query.
    auto rows = fakes::reply_failures(p.path, "Bitget HTTP {}: {}", "Bitget response parse: {} — body: {}");
    // Adds two rows to the shared ones. This reply has HTTP status 200 in form but a refusing
    // code, so the error must come from the envelope.
    rows.push_back({"envelope refusal", fakes::Reply::json({{"code", "43012"}, {"msg", "Insufficient balance"}}),
                    "Bitget error 43012: Insufficient balance"});
    // The HTTP status is judged before the envelope: "00000" in the body does not turn a 429 into
    // a success, and the body is quoted in the message.
    rows.push_back({"a 429 with a valid envelope", fakes::Reply::json(ok(Json::array()), 429),
                    R"(Bitget HTTP 429 Too Many Requests: {"code":"00000","data":[],"msg":"success","requestTime":1})"});
    expect_failures(p.method, p.path, rows, p.operation);
  }
}

TEST_F(BitgetTest, AnEmptyTickerListNamesTheSymbol) {
  // Replaces the fake's usual answer for this path. The message names the converted symbol, not
  // the "btc-usd" that was asked for.
  venue.on("GET", "/api/v2/spot/market/tickers", fakes::Reply::json(ok(Json::array())));
  EXPECT_EQ(test::failure_of(adapter().get_price("btc-usd")), "Bitget ticker: empty result for BTCUSDT");
  // An object where a list belongs reads as no balances, so this call succeeds where the ticker
  // call fails.
  venue.on("GET", "/api/v2/spot/account/assets", fakes::Reply::json(ok(Json::object())));
  EXPECT_TRUE(run(adapter().get_balances()).empty());
}

}  // namespace
}  // namespace zavro::broker::bitget
