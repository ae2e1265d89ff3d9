// The Binance adapter against the loopback Binance: signing, request shape,
// the reading of literal replies, and the failure forms.

#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/binance.hpp"
#include "fakes/gate_place.hpp"
#include "fakes/order_sides.hpp"
#include "fakes/fake_binance.hpp"
#include "fakes/venue_fixture.hpp"

namespace zavro::broker::binance {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using platform::runtime::Clock;
using platform::runtime::FakeClock;

// Passed as the end bound, this asks for the newest candles: klines_query then leaves out endTime
// and asks for 300 rows. Any other bound, even one second lower, gives an endTime and 1000 rows.
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();

// printf '%s' "$query" | openssl dgst -sha256 -hmac 'test-api-secret'
constexpr const char* kBareSignature = "f14ddf7453dcf444ac17ad3ade0c341b70d815a3443d05cd072c9b83780775bf";
// Covers the exact query text of the limit order in OrdersTravelInTheUrlWithNoBody, from symbol to
// timestamp. A change in parameter order, number format or window changes the HMAC, so this has to
// be computed again with the command above.
constexpr const char* kLimitOrderSignature = "3395561b966bbb219c6e72383a64a960c99da2ac645117c8f3814a7bd9926619";

// Joins the real adapter to the fake exchange over loopback HTTP. The base class supplies the
// parts not declared here, such as venue, clock and endpoint(); this class says how an adapter is
// built, puts the fake on the venue and checks at the end how many requests the fake refused.
class BinanceTest : public fakes::VenueFixture<BinanceAdapter> {
 protected:
  // The fake judges timestamps against a time that never moves, so a test of the time window
  // shifts the adapter's clock instead. Signed queries come out the same on every run, which lets
  // tests compare whole URLs.
  BinanceTest() : binance(venue, {.now_ms = fakes::kFrozenMs}) {}

  // Builds the adapter with the key and secret the fake accepts. Tests that need other credentials
  // or another time go through adapter_with.
  std::unique_ptr<BinanceAdapter> make_adapter(rest::Endpoint endpoint, Clock& clock) override {
    return std::make_unique<BinanceAdapter>(Credentials{fakes::kTestKey, fakes::kTestSecret}, std::move(endpoint),
                                            clock);
  }
  // Another adapter against the same fake.
  std::unique_ptr<BinanceAdapter> adapter_with(Credentials with, Clock& on) {
    // Calls endpoint() afresh, so this adapter exists beside the fixture's own and reaches the
    // same fake. The clock comes in by reference; callers declare it before the adapter so that it
    // is destroyed after it.
    return std::make_unique<BinanceAdapter>(std::move(with), endpoint(), on);
  }
  // Every request the adapter makes passes the venue's checks, unless a
  // test sends refused ones on purpose.
  void TearDown() override { EXPECT_EQ(binance.rejections().size(), expected_rejections_); }

  // The count must match exactly, so a test that provokes refusals sets it before it ends.
  // Refusals for signature, key or time are counted. Replies about an unknown symbol or an unknown
  // order are not, and tests that cause those leave this at zero.
  std::size_t expected_rejections_ = 0;
  fakes::FakeBinance binance;
};

// ------------------------------------------------------------ signing

TEST(BinanceSigning, TheVenuesPublishedExample) {
  // The venue's documentation: this secret over this query gives this signature.
  EXPECT_EQ(sign("symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&"
                 "timestamp=1499827319559",
                 "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"),
            "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
}

// signed_query appends recvWindow and timestamp to the caller's query, then a signature over all
// the text before it. An empty query must not leave a leading '&', since that would change both
// the URL and the signed text.
TEST(BinanceSigning, SignedQueries) {
  struct Case {
    const char* name;
    const char* query;
    const char* secret;
    const char* expected;
  };
  // Sorting would put limit before symbol, so the second row fails if the parameters are
  // reordered. The third row differs from the first by one space in the secret; trimming the
  // secret would give the first row's signature.
  const Case cases[] = {
      {"no parameters", "", "test-api-secret",
       "recvWindow=5000&timestamp=1704067200000&signature=f14ddf7453dcf444ac17ad3ade0c341b70d815a3443d05cd072c9b83780775bf"},
      {"caller's order kept, not sorted", "symbol=BTCUSDT&limit=20", "test-api-secret",
       "symbol=BTCUSDT&limit=20&recvWindow=5000&timestamp=1704067200000&"
       "signature=215640fe6fe4aef3b708368821bd131d63fe2b674316bcd8055e21047939c202"},
      {"a trailing space in the secret is part of the key", "", "test-api-secret ",
       "recvWindow=5000&timestamp=1704067200000&signature=eee7935a2607d6348a312237f04ce47e7c170b569d9457c6188dca3ae4ceb623"},
  };
  // The time is passed in as an argument, so no clock is needed here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(signed_query(c.query, fakes::kFrozenMs, c.secret), c.expected);
  }
}

// The query that comes back is complete, with time, window and signature, and is sent in place of
// the one given.
TEST(BinanceSigning, TheKeyGoesInItsHeaderAndTheWholeQueryIsReplaced) {
  const rest::SignInput in{fakes::kFrozenMs, "GET", "/api/v3/account", "", ""};
  // The key is not part of the signed text: with the key "k" the signature is still
  // kBareSignature, the same one the fixture's own key gives for this query.
  auto signature = sign_request(in, {"k", fakes::kTestSecret});
  EXPECT_THAT(signature.headers, ElementsAre(Pair("X-MBX-APIKEY", "k")));
  EXPECT_EQ(signature.query,
            std::string("recvWindow=5000&timestamp=1704067200000&signature=") + kBareSignature);
}

// Without an endpoint or clock argument the adapter falls back to its production settings. Nothing
// is sent here; only the configuration is read.
TEST(BinanceClient, ProductionHostAndFifteenSeconds) {
  BinanceAdapter adapter({"k", "s"});
  EXPECT_EQ(adapter.client().base_url(), "https://api.binance.com");
  EXPECT_EQ(adapter.client().timeout(), std::chrono::seconds(15));
  EXPECT_TRUE(adapter.has_keys());
  // The keyless word stands in for missing credentials and must not count as a key, or the adapter
  // would go on to sign requests with it.
  EXPECT_FALSE(BinanceAdapter({kKeylessWord, kKeylessWord}).has_keys());
}

// ------------------------------------------------------------ request shape

TEST_F(BinanceTest, SignedGetCarriesKeyTimeWindowAndSignatureLast) {
  // A balance is the free part plus the locked part, so the USDT row below, 1000.5 in all with 900
  // available, has 100.5 locked in orders.
  auto balances = run(adapter().get_balances());

  const auto seen = last_request();
  EXPECT_EQ(seen.method, "GET");
  // The full comparison also pins the order: the signature has to come last because it covers all
  // the text before it.
  EXPECT_EQ(seen.target, std::string("/api/v3/account?recvWindow=5000&timestamp=1704067200000&signature=") +
                             kBareSignature);
  EXPECT_EQ(seen.header("x-mbx-apikey"), fakes::kTestKey);
  // With no body to describe, no content type is sent.
  EXPECT_EQ(seen.header("content-type"), std::nullopt);
  EXPECT_EQ(seen.body, "");
  // The empty BNB row is left out; nothing is translated.
  EXPECT_EQ(OrderedJson(balances).dump(),
            R"([{"currency":"BTC","balance":0.25,"available":0.25},)"
            R"({"currency":"USDT","balance":1000.5,"available":900.0}])");
}

TEST_F(BinanceTest, OrdersTravelInTheUrlWithNoBody) {
  // Side, pair and type are deliberately in mixed forms: "Buy" must go out as BUY, "btc-usdt" as
  // BTCUSDT, and "LIMIT" must be accepted in capitals.
  OrderParams limit{"Buy", "btc-usdt", 0.001, "LIMIT", 1.5};
  auto reply = run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Binance, limit));
  EXPECT_EQ(reply["orderId"], 28);
  EXPECT_EQ(reply["status"], "NEW");
  auto seen = last_request();
  EXPECT_EQ(seen.method, "POST");
  // The order parameters come first and the signing parameters after them, all in the URL. The
  // signature constant holds for this exact text only, so 0.001 and 1.5 must be written just so.
  EXPECT_EQ(seen.target,
            std::string("/api/v3/order?symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.001&timeInForce=GTC&price=1.5&"
                        "recvWindow=5000&timestamp=1704067200000&signature=") +
                kLimitOrderSignature);
  EXPECT_EQ(seen.body, "");
  EXPECT_EQ(seen.header("content-type"), std::nullopt);

  // A market order never sends a price, even when one is given.
  OrderParams market{"sell", "ETH/BTC", 2, "market", 9.0};
  // The market order also shows that a whole quantity is written as 2, not 2.0, and that neither
  // price nor timeInForce is left behind from the limit form.
  reply = run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Binance, market));
  EXPECT_EQ(reply["status"], "FILLED");
  seen = last_request();
  EXPECT_THAT(seen.target, HasSubstr("?symbol=ETHBTC&side=SELL&type=MARKET&quantity=2&recvWindow=5000&"));
  EXPECT_EQ(seen.query.count("price"), 0u);
  EXPECT_EQ(seen.query.count("timeInForce"), 0u);
}

TEST_F(BinanceTest, PublicCallsCarryNoCredentials) {
  // The price comes back under the venue's symbol, not the pair asked for: BTC/USD is read as
  // BTCUSDT, because a USD quote is turned into USDT.
  auto price = run(adapter().get_price("BTC/USD"));
  EXPECT_EQ(price.pair, "BTCUSDT");
  auto seen = last_request();
  // An exact target also proves that no timestamp, window or signature was added to a public call.
  EXPECT_EQ(seen.target, "/api/v3/ticker/24hr?symbol=BTCUSDT");
  EXPECT_EQ(seen.header("x-mbx-apikey"), std::nullopt);

  // The adapter itself asks for a depth of 20; the caller gives only the pair.
  auto book = run(adapter().get_orderbook("eth_usdt"));
  EXPECT_EQ(last_request().target, "/api/v3/depth?symbol=ETHUSDT&limit=20");
  EXPECT_EQ(book.pair, "ETHUSDT");
  ASSERT_EQ(book.bids.size(), 2u);
  EXPECT_EQ(book.best_bid, 64999.9);
  EXPECT_EQ(book.best_ask, 65000.2);
  // Totals are text with eight decimals, while prices are numbers.
  EXPECT_EQ(book.total_ask_qty, "1.80000000");

  auto instruments = run(adapter().get_instruments());
  EXPECT_EQ(last_request().target, "/api/v3/exchangeInfo");
  EXPECT_EQ(instruments.size(), 3u);
}

TEST_F(BinanceTest, APairOrIdCannotReshapeTheRequest) {
  // Encoded, and signed as encoded: the venue finds no such symbol, but the
  // signature holds.
  OrderParams odd{"buy", "BTC&side=SELL", 1, "limit", 2.0};
  // The symbol reader upper-cases the pair but leaves '&' and '=' in it. If they were not encoded,
  // the request would carry a second side parameter. The error is about the symbol and not the
  // signature, which shows that the encoded text is what was signed.
  auto message = test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Binance, odd));
  EXPECT_EQ(message, R"(Binance HTTP 400 Bad Request: {"code":-1121,"msg":"Invalid symbol."})");
  EXPECT_THAT(last_request().target, HasSubstr("?symbol=BTC%26SIDE%3DSELL&side=BUY&"));

  // The id is split at the colon into the symbol "BTC USDT" and the order id "1&x=2", and each
  // part is encoded on its own. A space becomes %20, not '+'.
  message = test::failure_of(adapter().cancel_order("BTC USDT:1&x=2"));
  EXPECT_EQ(message, R"(Binance HTTP 400 Bad Request: {"code":-1121,"msg":"Invalid symbol."})");
  EXPECT_THAT(last_request().target, HasSubstr("?symbol=BTC%20USDT&orderId=1%26x%3D2&recvWindow=5000&"));
}

// Each refusal is provoked by changing one thing, the secret, the key or the clock, while the rest
// stays valid. The message therefore points to the one check that failed.
TEST_F(BinanceTest, TheVenueRefusesAWrongSignatureKeyOrTime) {
  struct Case {
    const char* name;
    Credentials credentials;
    std::int64_t clock_ms;
    const char* message;
  };
  // The window is 5000 ms back from the fake's time. A timestamp 5001 ms old is just too old, and
  // one 1000 ms ahead is already refused.
  const Case cases[] = {
      {"wrong secret", {fakes::kTestKey, "another-secret"}, fakes::kFrozenMs,
       R"(Binance HTTP 400 Bad Request: {"code":-1022,"msg":"Signature for this request is not valid."})"},
      {"unknown key", {"another-key", fakes::kTestSecret}, fakes::kFrozenMs,
       R"(Binance HTTP 401 Unauthorized: {"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"},
      {"clock behind the window", {fakes::kTestKey, fakes::kTestSecret}, fakes::kFrozenMs - 5001,
       R"(Binance HTTP 400 Bad Request: {"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})"},
      {"clock ahead", {fakes::kTestKey, fakes::kTestSecret}, fakes::kFrozenMs + 1000,
       R"(Binance HTTP 400 Bad Request: {"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the adapter's clock moves; the fake keeps its frozen time, so the difference between
    // them is exactly the row's offset.
    FakeClock other(c.clock_ms);
    auto refused = adapter_with(c.credentials, other);
    const std::string message = test::failure_of(refused->get_balances());
    EXPECT_EQ(message, c.message);
    // Error texts may end up in logs or on screen, so they must hold neither the signed query nor
    // the secret.
    EXPECT_THAT(message, Not(HasSubstr("signature=")));
    EXPECT_THAT(message, Not(HasSubstr(c.credentials.api_secret)));
  }
  // The edges of the window pass.
  FakeClock oldest(fakes::kFrozenMs - 5000);
  // The temporary adapter lives until the end of this full expression, so run() finishes the call
  // while the adapter still exists. Keeping the task and running it on a later line would leave it
  // with a destroyed adapter.
  EXPECT_NO_THROW(run(adapter_with({fakes::kTestKey, fakes::kTestSecret}, oldest)->get_balances()));
  // One for each row of the table; the request at the edge of the window is accepted and adds
  // none.
  expected_rejections_ = 4;
}

// Calls that need a signature fail locally with one shared message, before a connection is used,
// while public market data still works without keys.
TEST_F(BinanceTest, AKeylessAdapterNeverSigns) {
  auto keyless = adapter_with({kKeylessWord, kKeylessWord}, clock);
  const std::string refused =
      "Binance has no API keys in this adapter: add binance_api_key and binance_secret_key to trade or read the "
      "account";
  EXPECT_EQ(test::failure_of(keyless->get_balances()), refused);
  EXPECT_EQ(test::failure_of(keyless->get_orders("open")), refused);
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(*keyless, helix::platform::PlatformId::Binance, {"buy", "BTCUSDT", 1, "limit", 1.0})), refused);
  EXPECT_EQ(test::failure_of(keyless->cancel_order("BTCUSDT:1")), refused);
  EXPECT_EQ(test::failure_of(keyless->order_history("BTCUSDT", "filled")), refused);
  EXPECT_EQ(test::failure_of(keyless->get_order("BTCUSDT:1")), refused);
  // Has to stand before the price request below, which does reach the venue and raises the count.
  EXPECT_EQ(venue.request_count(), 0u);

  auto price = run(keyless->get_price("ETHUSDT"));
  EXPECT_EQ(price.last, 65000.1);
  EXPECT_EQ(last_request().header("x-mbx-apikey"), std::nullopt);
}

// ------------------------------------------------------------ small readers

TEST(BinanceReaders, PairsToSymbols) {
  // Separators are dropped, letters are upper-cased, and a symbol that then ends in USD gets a T:
  // "btc-usd" becomes BTCUSD, then BTCUSDT. USDT and USDC do not end in USD and stay as they are.
  // An empty pair gives an empty symbol, not an error.
  const std::pair<const char*, const char*> cases[] = {
      {"btc-usd", "BTCUSDT"}, {"BTC/USD", "BTCUSDT"},  {"BTC_USD", "BTCUSDT"}, {"sol/usd", "SOLUSDT"},
      {"usd", "USDT"},        {"BTC-USDT", "BTCUSDT"}, {"eth/usdc", "ETHUSDC"}, {"ETHBTC", "ETHBTC"},
      {"BTC", "BTC"},         {"", ""},                {"b-t/c_", "BTC"},      {"btcusdt", "BTCUSDT"},
  };
  for (const auto& [pair, symbol] : cases) EXPECT_EQ(to_symbol(pair), symbol) << pair;
}

TEST(BinanceReaders, LenientNumbers) {
  // Numbers and numeric text are read as they are; other values, true and null among them, count
  // as 0 and do not throw. A caller cannot tell a bad value from a real zero here.
  const std::pair<Json, double> cases[] = {
      {Json(2), 2},       {Json(1.25), 1.25}, {Json("0.00000001"), 1e-8}, {Json("-3"), -3},
      {Json("n/a"), 0},   {Json(""), 0},      {Json(nullptr), 0},         {Json(true), 0},
      {Json::array(), 0},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(parse_f64(value), expected) << value.dump();
  // The optional reader keeps that difference: empty text is "no value", where parse_f64 gives 0.
  EXPECT_EQ(parse_opt_f64(Json("")), std::nullopt);
  EXPECT_EQ(parse_opt_f64(Json("7.5")), 7.5);
}

TEST(BinanceReaders, MillisecondTimes) {
  // The result always has three digits of milliseconds and a Z, so 0 ms still prints .000.
  EXPECT_EQ(ms_to_iso(Json(1714564800250LL)), "2024-05-01T12:00:00.250Z");
  EXPECT_EQ(ms_to_iso(Json(0)), "1970-01-01T00:00:00.000Z");
  // Only whole JSON numbers count as times. Text, fractions, a value too large for a signed 64-bit
  // integer and the first millisecond of the year 10000, which would need a five-digit year, give
  // empty text.
  EXPECT_EQ(ms_to_iso(Json("1714564800250")), "");
  EXPECT_EQ(ms_to_iso(Json(1714564800250.5)), "");
  EXPECT_EQ(ms_to_iso(Json(std::numeric_limits<std::uint64_t>::max())), "");
  EXPECT_EQ(ms_to_iso(Json(253'402'300'800'000LL)), "");
}

// ------------------------------------------------------------ parsers

TEST(BinanceParsing, Balances) {
  // A row is dropped when both parts read as zero, not when their sum is zero: SOL with -1 free
  // and 1 locked stays, with a balance of 0. DOT goes because "x" and null both read as 0. A row
  // without an asset name is kept under an empty currency.
  auto balances = parse_balances(Json::parse(R"({"balances":[
      {"asset":"BTC","free":"1.5","locked":"0.5"},
      {"asset":"ETH","free":"0","locked":"0"},
      {"asset":"SOL","free":"-1","locked":"1"},
      {"asset":"LTC","free":"0","locked":"2"},
      {"free":"3"},
      {"asset":"DOT","free":"x","locked":null}]})"));
  EXPECT_EQ(OrderedJson(balances).dump(),
            R"([{"currency":"BTC","balance":2.0,"available":1.5},)"
            R"({"currency":"SOL","balance":0.0,"available":-1.0},)"
            R"({"currency":"LTC","balance":2.0,"available":0.0},)"
            R"({"currency":"","balance":3.0,"available":3.0}])");
  // A balances value that is not an array, or a reply that is not an object, gives an empty list
  // and no exception.
  EXPECT_TRUE(parse_balances(Json::parse(R"({"balances":{}})")).empty());
  EXPECT_TRUE(parse_balances(Json::parse("[]")).empty());
}

TEST(BinanceParsing, Ticker) {
  // Prices may arrive as text or as numbers. High, low and volume are optional and left out of the
  // output when unreadable, so the empty lowPrice and the "abc" volume vanish.
  auto price = parse_ticker(Json::parse(R"({"askPrice":"2.5","bidPrice":2,"lastPrice":"2.25",
      "highPrice":"3","lowPrice":"","volume":"abc"})"),
                            "BTCUSDT");
  EXPECT_EQ(OrderedJson(price).dump(), R"({"pair":"BTCUSDT","ask":2.5,"bid":2.0,"last":2.25,"high":3.0})");
  // Ask, bid and last are required fields of the result, so when missing they appear as 0.
  price = parse_ticker(Json::parse(R"({"code":0})"), "X");
  EXPECT_EQ(OrderedJson(price).dump(), R"({"pair":"X","ask":0.0,"bid":0.0,"last":0.0})");
}

TEST(BinanceParsing, BookLevelsAndTotals) {
  // A level needs at least a price and a quantity. The bids "98" with one element, the bare "97"
  // and the object are skipped, while the extra "x" in the second level is ignored.
  auto book = parse_book(Json::parse(R"({"lastUpdateId":1,
      "bids":[["100","0.5"],["99",1.25,"x"],["98"],"97",{"p":1}],
      "asks":[["101.5","0.1"],["102","0.2"]]})"),
                         "BTCUSDT");
  EXPECT_EQ(book.pair, "BTCUSDT");
  ASSERT_EQ(book.bids.size(), 2u);
  EXPECT_EQ(book.bids[1].price, 99);
  EXPECT_EQ(book.bids[1].quantity, 1.25);
  EXPECT_EQ(book.best_bid, 100);
  EXPECT_EQ(book.best_ask, 101.5);
  // The spread is 101.5 - 100 = 1.5. The percentage is taken from the best bid, 1.5 / 100 * 100 =
  // 1.5; measured from the middle price it would come to about 1.49.
  EXPECT_EQ(book.spread, 1.5);
  EXPECT_EQ(book.spread_pct, 1.5);
  // 0.5 + 1.25 over the two valid bids. Fixing eight decimals also hides the floating-point tail
  // of 0.1 + 0.2 in the ask total.
  EXPECT_EQ(book.total_bid_qty, "1.75000000");
  EXPECT_EQ(book.total_ask_qty, "0.30000000");
  EXPECT_EQ(book.last_updated, std::nullopt);

  // With bids of the wrong shape there is no best bid, and a spread needs both sides. An ask
  // priced 0 is still an ask, so best_ask is 0 and not absent.
  auto empty = parse_book(Json::parse(R"({"bids":{},"asks":[["0","1"]]})"), "X");
  EXPECT_EQ(empty.best_bid, std::nullopt);
  EXPECT_EQ(empty.best_ask, 0);
  EXPECT_EQ(empty.spread, std::nullopt);
  EXPECT_EQ(empty.total_bid_qty, "0.00000000");
}

TEST(BinanceParsing, OrderListings) {
  struct Case {
    const char* status;
    OrderListing::Kind kind;
    std::vector<std::string> states;
  };
  // Letter case does not matter, and an empty status means open. Open listings carry no states
  // because the venue's open-orders call already selects them. History listings carry the venue's
  // own spellings, so both spellings of cancelled map to CANCELED and "closed" spreads to five
  // final states.
  const Case cases[] = {
      {"", OrderListing::Kind::open, {}},
      {"Open", OrderListing::Kind::open, {}},
      {"live", OrderListing::Kind::open, {}},
      {"PENDING", OrderListing::Kind::open, {}},
      {"filled", OrderListing::Kind::history, {"FILLED"}},
      {"Canceled", OrderListing::Kind::history, {"CANCELED"}},
      {"cancelled", OrderListing::Kind::history, {"CANCELED"}},
      {"closed", OrderListing::Kind::history, {"FILLED", "CANCELED", "EXPIRED", "EXPIRED_IN_MATCH", "REJECTED"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto listing = orders_listing(c.status);
    EXPECT_EQ(listing.kind, c.kind);
    EXPECT_EQ(listing.states, c.states);
  }
  // The inner catch checks the text and throws again, so the outer macro still sees the exception
  // and checks its type. The status is quoted in lower case, whatever the caller wrote.
  EXPECT_THROW(
      {
        try {
          orders_listing("DONE");
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "unsupported orders status: done");
          throw;
        }
      },
      Error);
}

TEST(BinanceParsing, Orders) {
  // An order id may be a number or text. Nothing in a row makes the parser give up: a boolean id
  // becomes empty text, and even the bare 7 yields an order, which is why four come back.
  auto orders = parse_orders(Json::parse(R"([
      {"symbol":"ETHUSDT","orderId":12345,"status":"NEW","side":"BUY","origQty":"2","price":"1500.5",
       "executedQty":"0.5","time":1714564800250},
      {"symbol":"BTCUSDT","orderId":"77","status":"FILLED","side":"sell","origQty":1,"price":"x",
       "executedQty":"0","time":1.5},
      {"orderId":true},
      7])"));
  ASSERT_EQ(orders.size(), 4u);
  // The amount is the original quantity times the price, 2 * 1500.5 = 3001. Fees are 0, so the net
  // amount is the same. The id joins symbol and order number, which is the form cancel_order and
  // get_order take apart again.
  EXPECT_EQ(OrderedJson(orders[0]).dump(),
            R"({"id":"ETHUSDT:12345","order_id":"12345","status":"NEW","side":"buy","currency_pair":"ETHUSDT",)"
            R"("quantity":2.0,"price":1500.5,"amount":3001.0,"fees":0.0,"net_amount":3001.0,)"
            R"("created_at":"2024-05-01T12:00:00.250Z","filled":0.5})");
  EXPECT_EQ(orders[1].id, "BTCUSDT:77");
  EXPECT_EQ(orders[1].side, "sell");
  // The price "x" reads as 0, so the amount is 0 too.
  EXPECT_EQ(orders[1].amount, 0);
  EXPECT_EQ(orders[1].created_at, "");
  // An executed quantity of 0 is reported as nothing filled, not as a fill of 0.
  EXPECT_EQ(orders[1].filled, std::nullopt);
  EXPECT_EQ(orders[2].id, ":");
  EXPECT_EQ(orders[2].order_id, "");
  EXPECT_TRUE(parse_orders(Json::parse(R"({"code":-1,"msg":"x"})")).empty());

  // A history filtered by the venue's states.
  auto filled = parse_orders(Json::parse(R"([{"symbol":"A","orderId":1,"status":"FILLED"},
      {"symbol":"A","orderId":2,"status":"CANCELED"},{"symbol":"A","orderId":3,"status":"NEW"}])"),
                             {"FILLED"});
  // The same parser without a list of states, as used above, keeps orders in every state.
  ASSERT_EQ(filled.size(), 1u);
  EXPECT_EQ(filled[0].id, "A:1");
}

TEST(BinanceParsing, OrderQueries) {
  struct Case {
    const char* name;
    OrderParams params;
    const char* query;
  };
  // These texts hold the order fields only; window, time and signature are added when the request
  // is signed. Numbers are written with the fewest digits that read back to the same double and
  // never with an exponent, so 0.1 + 0.2 becomes 0.30000000000000004 and 1e15 is spelled out in
  // full.
  const Case cases[] = {
      {"limit: time in force before price", {"buy", "BTC/USDT", 0.001, "limit", 65000.0},
       "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.001&timeInForce=GTC&price=65000"},
      {"market: no price sent", {"SELL", "ethbtc", 1.5, "Market", 0.05},
       "symbol=ETHBTC&side=SELL&type=MARKET&quantity=1.5"},
      {"the smallest step, no exponent", {"buy", "BTCUSDT", 0.00000001, "limit", 0.00001234},
       "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.00000001&timeInForce=GTC&price=0.00001234"},
      {"the shortest text that reads back", {"buy", "BTCUSDT", 0.1 + 0.2, "limit", 12345.678},
       "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.30000000000000004&timeInForce=GTC&price=12345.678"},
      {"large whole numbers stay whole", {"buy", "BTCUSDT", 1e15, "limit", 100.0},
       "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=1000000000000000&timeInForce=GTC&price=100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(order_query(c.params).text(), c.query);
  }
}

TEST_F(BinanceTest, OrderChecksRunBeforeAnythingIsSent) {
  struct Case {
    OrderParams params;
    const char* message;
  };
  // Each row breaks one rule and is otherwise a valid order. The messages quote the side and type
  // in the caller's own spelling.
  const Case cases[] = {
      {{"Hold", "BTCUSDT", 1, "limit", 1.0}, "invalid side: Hold"},
      {{"buy", "BTCUSDT", 1, "Stop", 1.0}, "unsupported order type: Stop"},
      {{"buy", "BTCUSDT", 1, "limit", std::nullopt}, "limit order requires price"},
  };
  for (const auto& c : cases) EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Binance, c.params)), c.message);
  // Without a colon there is no symbol to send, and the venue's cancel call is made per symbol, so
  // this too stops locally.
  EXPECT_EQ(test::failure_of(adapter().cancel_order("12345")), "Binance cancel needs a 'SYMBOL:orderId' id");
  EXPECT_EQ(venue.request_count(), 0u);
}

TEST_F(BinanceTest, SidesInAnyLetterCaseAndNothingElse) {
  // The helper gets four things: the spellings expected on the wire, a way to place an order with
  // a given side, the request count to tell a local refusal from a sent order, and a reader for
  // the side that was really sent.
  fakes::expect_sides(
      fakes::exchange_sides("BUY", "SELL"),
      [&](const std::string& side) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Binance, {side, "ETHUSDT", 0.5, "limit", 1500.0})); },
      [&] { return venue.request_count(); },
      [&] {
        // Valid only after an order has been placed, since back() needs a non-empty list.
        const std::string order = binance.placed().back();
        // Skips the five characters of "side=" to the start of the value. The value ends at the
        // next '&', which is there because type follows side in the order query.
        const auto at = order.find("side=") + 5;
        return order.substr(at, order.find('&', at) - at);
      });
}

TEST_F(BinanceTest, NoQuantityButAPositiveNumberIsSent) {
  // Side, pair, type and price are all valid, so a refusal can only come from the quantity q. The
  // request count shows whether anything was sent.
  fakes::expect_quantities_refused([&](double q) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Binance, {"buy", "ETHUSDT", q, "limit", 1500.0})); },
                                   [&] { return venue.request_count(); });
}

TEST_F(BinanceTest, PlaceListFindAndCancel) {
  OrderParams limit{"buy", "ETHUSDT", 0.5, "limit", 1500.0};
  auto placed = run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Binance, limit));
  // The fake's order id is a JSON number, so dump() gives bare digits; text would come out with
  // quotes and spoil the id.
  const std::string id = "ETHUSDT:" + placed["orderId"].dump();

  auto open = run(adapter().get_orders("open"));
  EXPECT_EQ(last_request().path, "/api/v3/openOrders");
  // No symbol means the open orders of all markets.
  EXPECT_EQ(last_request().query.count("symbol"), 0u);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, id);
  // 0.5 * 1500.
  EXPECT_EQ(open[0].amount, 750);

  auto found = run(adapter().get_order(id));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, "NEW");

  run(adapter().cancel_order(id));
  auto seen = last_request();
  EXPECT_EQ(seen.method, "DELETE");
  EXPECT_THAT(seen.target, HasSubstr("/api/v3/order?symbol=ETHUSDT&orderId=28&recvWindow=5000&"));
  // Checked in the fake's own state, so the cancel is known to have reached the order and not just
  // to have returned without error.
  EXPECT_TRUE(binance.open_orders().empty());

  // An id whose symbol is not the venue's is sent as written.
  EXPECT_EQ(test::failure_of(adapter().cancel_order("btc-usdt:1")),
            R"(Binance HTTP 400 Bad Request: {"code":-1121,"msg":"Invalid symbol."})");
  // A pair given to a new order is turned into a symbol; the symbol inside an id is not, as ids
  // are expected in the form the adapter itself hands out.
  EXPECT_THAT(last_request().target, HasSubstr("?symbol=btc-usdt&orderId=1&"));
  // A second cancel of the same order is reported as a failure, not ignored.
  EXPECT_EQ(test::failure_of(adapter().cancel_order(id)),
            R"(Binance HTTP 400 Bad Request: {"code":-2011,"msg":"Unknown order sent."})");
}

// The venue keeps past orders per market only: a listing without a market
// answers them with an empty list at once, and the market's history serves
// them.
TEST_F(BinanceTest, FilledAndCancelledOrdersComeFromTheMarketsHistory) {
  // The rows are chosen so that each filter has something to leave out: two states in one market,
  // a filled order in another market and one order still open.
  binance.add_history_order(fakes::FakeBinance::order_row("BTCUSDT", 5, "FILLED"));
  binance.add_history_order(fakes::FakeBinance::order_row("BTCUSDT", 6, "CANCELED"));
  binance.add_history_order(fakes::FakeBinance::order_row("ETHUSDT", 7, "FILLED"));
  binance.add_open_order(fakes::FakeBinance::order_row("BTCUSDT", 8, "NEW"));

  // An empty answer here does not mean that no such orders exist, only that a market has to be
  // named to get them.
  for (const char* status : {"filled", "Canceled", "cancelled", "CLOSED"}) {
    SCOPED_TRACE(status);
    EXPECT_TRUE(run(adapter().get_orders(status)).empty());
  }
  EXPECT_EQ(test::failure_of(adapter().get_orders("done")), "unsupported orders status: done");
  // Must come before the history calls, which do send requests.
  EXPECT_EQ(venue.request_count(), 0u);

  // The pair passes through the symbol reader. The venue is asked for all of the market's orders
  // and the state is filtered afterwards, so order 6 may be in the reply but is not in the result.
  auto filled = run(adapter().order_history("btc/usdt", "filled"));
  auto seen = last_request();
  EXPECT_THAT(seen.target, HasSubstr("/api/v3/allOrders?symbol=BTCUSDT&limit=1000&recvWindow=5000&"));
  ASSERT_EQ(filled.size(), 1u);
  EXPECT_EQ(filled[0].id, "BTCUSDT:5");
  EXPECT_EQ(filled[0].filled, 0.001);

  auto cancelled = run(adapter().order_history("BTCUSDT", "cancelled"));
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].id, "BTCUSDT:6");
  // Orders 5 and 6; order 8 is NEW, which is not among the closed states.
  EXPECT_EQ(run(adapter().order_history("BTCUSDT", "closed")).size(), 2u);

  // An open status switches to the open-orders call, now narrowed to one symbol.
  auto open = run(adapter().order_history("BTCUSDT", "open"));
  EXPECT_THAT(last_request().target, HasSubstr("/api/v3/openOrders?symbol=BTCUSDT&"));
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, "BTCUSDT:8");
}

TEST_F(BinanceTest, OneOrderIsAskedOfTheVenueInAnyState) {
  OrderParams limit{"buy", "ETHUSDT", 0.5, "limit", 1500.0};
  // A fresh fake gives its first order the id 28, which is why the ids below can be written out.
  run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Binance, limit));
  run(adapter().cancel_order("ETHUSDT:28"));

  auto found = run(adapter().get_order("ETHUSDT:28"));
  EXPECT_THAT(last_request().target, HasSubstr("/api/v3/order?symbol=ETHUSDT&orderId=28&recvWindow=5000&"));
  EXPECT_EQ(last_request().method, "GET");
  ASSERT_TRUE(found);
  // The cancelled order is gone from the open list, so this answer can only come from asking for
  // the order itself.
  EXPECT_EQ(found->status, "CANCELED");
  EXPECT_EQ(found->id, "ETHUSDT:28");

  // An order the venue does not know is an ordinary "none", but an unknown symbol is an error that
  // reaches the caller.
  EXPECT_EQ(run(adapter().get_order("ETHUSDT:999")), std::nullopt);
  EXPECT_EQ(test::failure_of(adapter().get_order("NOPE:1")),
            R"(Binance HTTP 400 Bad Request: {"code":-1121,"msg":"Invalid symbol."})");
  // An id of another form is looked for among the open orders.
  EXPECT_EQ(run(adapter().get_order("28")), std::nullopt);
  EXPECT_EQ(last_request().path, "/api/v3/openOrders");
}

// ------------------------------------------------------------ candles and instruments

TEST(BinanceParsing, Intervals) {
  // The timeframe is the span of a chart and the interval the candle size for it, so longer spans
  // get coarser candles. Letter case matters: "1m" is one minute and "1M" gives 4h, while "1D"
  // gives 15m but "1d" is unknown and falls back to 1h.
  const std::pair<const char*, const char*> cases[] = {{"1m", "1m"}, {"1D", "15m"}, {"1W", "1h"}, {"1M", "4h"},
                                                       {"3M", "1d"}, {"1d", "1h"}, {"", "1h"},   {"5m", "1h"}};
  for (const auto& [timeframe, interval] : cases) EXPECT_EQ(interval_for(timeframe), interval) << timeframe;
}

TEST(BinanceParsing, KlineQueries) {
  EXPECT_EQ(klines_query("BTCUSDT", "15m", kLatest).text(), "symbol=BTCUSDT&interval=15m&limit=300");
  // The bound is in seconds and exclusive: 1704067200 * 1000 - 1 = 1704067199999 ms, so a candle
  // that opens exactly at the bound is not fetched again when paging backwards.
  EXPECT_EQ(klines_query("BTCUSDT", "1h", 1704067200).text(),
            "symbol=BTCUSDT&interval=1h&limit=1000&endTime=1704067199999");
  // Bounds too large to multiply by 1000 are held at the limits of a 64-bit integer. Without that,
  // signed overflow would be undefined behaviour and could turn a far future bound into a past
  // one.
  EXPECT_EQ(klines_query("X", "1h", kLatest - 1).text(),
            "symbol=X&interval=1h&limit=1000&endTime=9223372036854775807");
  EXPECT_EQ(klines_query("X", "1h", std::numeric_limits<std::int64_t>::min()).text(),
            "symbol=X&interval=1h&limit=1000&endTime=-9223372036854775808");
  // Zero is an ordinary bound, 0 * 1000 - 1 = -1, and not a request for the latest candles.
  EXPECT_EQ(klines_query("X", "1h", 0).text(), "symbol=X&interval=1h&limit=1000&endTime=-1");
}

TEST(BinanceParsing, Candles) {
  // Rows are sorted by open time and milliseconds become seconds, fraction kept: 1704067200500
  // gives 1704067200.5 and moves to the front. Dropped are the row whose close is 0, the one with
  // its time as text, the one with too few fields and the object. Fields after the close are
  // ignored.
  auto candles = parse_candles(Json::parse(R"([
      [1704067260000,"2","3","1","2.5","9"],
      [1704067200500,"1","2","0.5","1.5"],
      [1704067320000,"1","1","1","0"],
      ["1704067380000","1","1","1","1"],
      [1704067440000,"1","1","1"],
      {"t":1}])"));
  ASSERT_EQ(candles.size(), 2u);
  EXPECT_EQ(candles[0], (Candle{1704067200.5, 1, 2, 0.5, 1.5}));
  EXPECT_EQ(candles[1], (Candle{1704067260, 2, 3, 1, 2.5}));
  EXPECT_TRUE(parse_candles(Json::parse(R"({"code":-1121})")).empty());
}

TEST_F(BinanceTest, CandleRequests) {
  // Runs symbol, interval and query building together: "BTC-USD" becomes BTCUSDT, "1D" becomes
  // 15m, and without a bound the limit is 300.
  auto latest = run(adapter().get_ohlcv("BTC-USD", "1D"));
  EXPECT_EQ(last_request().target, "/api/v3/klines?symbol=BTCUSDT&interval=15m&limit=300");
  ASSERT_EQ(latest.size(), 2u);
  // The first number of a candle is its open time in seconds.
  EXPECT_EQ(latest[0][0], 1704067200);
  run(adapter().get_ohlcv_before("ethbtc", "3M", 1704067200));
  EXPECT_EQ(last_request().target, "/api/v3/klines?symbol=ETHBTC&interval=1d&limit=1000&endTime=1704067199999");
}

TEST(BinanceParsing, Instruments) {
  // An instrument is kept only if its status is exactly TRADING, its symbol is not empty and its
  // assets are text. That removes BREAK, the lower-case "trading", the nameless row and the one
  // whose base is 7; the others keep the venue's order.
  auto instruments = parse_instruments(Json::parse(R"({"symbols":[
      {"symbol":"ETHBTC","status":"TRADING","baseAsset":"ETH","quoteAsset":"BTC"},
      {"symbol":"LUNAUSDT","status":"BREAK","baseAsset":"LUNA","quoteAsset":"USDT"},
      {"symbol":"XUSDT","status":"trading","baseAsset":"X","quoteAsset":"USDT"},
      {"symbol":"","status":"TRADING","baseAsset":"Y","quoteAsset":"USDT"},
      {"symbol":"ZUSDT","status":"TRADING","baseAsset":7,"quoteAsset":"USDT"},
      {"symbol":"BNBUSDC","status":"TRADING","baseAsset":"BNB","quoteAsset":"USDC"}]})"));
  EXPECT_EQ(OrderedJson(instruments).dump(),
            R"([{"symbol":"ETHBTC","base":"ETH","quote":"BTC","kind":"spot"},)"
            R"({"symbol":"BNBUSDC","base":"BNB","quote":"USDC","kind":"spot"}])");
  EXPECT_TRUE(parse_instruments(Json::parse("[]")).empty());
}

// ------------------------------------------------------------ failures

TEST_F(BinanceTest, SignedFailureForms) {
  // The shared rows cover the usual bad replies for any venue; the two templates give this
  // adapter's wording for an HTTP error and for an unreadable body. The venue's own cases are
  // added after them.
  auto rows = fakes::reply_failures("/api/v3/account", "Binance HTTP {}: {}", "Binance response parse: {} — body: {}");
  rows.push_back({"the venue's refusal is kept raw",
                  fakes::Reply::text(R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})", 401),
                  R"(Binance HTTP 401 Unauthorized: {"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"});
  // The lambda is a coroutine and captures nothing: captures live in the lambda object, not in the
  // coroutine, and could be gone when it resumes.
  expect_failures("GET", "/api/v3/account", rows, [](BinanceAdapter& a) -> Task<void> { co_await a.get_balances(); });
}

TEST_F(BinanceTest, OrderFailureForms) {
  auto rows = fakes::reply_failures("/api/v3/order", "Binance HTTP {}: {}", "Binance response parse: {} — body: {}");
  rows.push_back({"insufficient balance",
                  fakes::Reply::text(R"({"code":-2010,"msg":"Account has insufficient balance for requested action."})",
                                     400),
                  R"(Binance HTTP 400 Bad Request: {"code":-2010,"msg":"Account has insufficient balance for requested action."})"});
  // The parameters are built inside the coroutine so that they live in its frame until the awaited
  // order is done.
  expect_failures("POST", "/api/v3/order", rows, [](BinanceAdapter& a) -> Task<void> {
    OrderParams params{"buy", "BTCUSDT", 1, "limit", 1.0};
    co_await zavro::fakes::gate_place(a, helix::platform::PlatformId::Binance, params);
  });
}

TEST_F(BinanceTest, MarketDataFailureForms) {
  // The unsigned path must word its failures just as the signed one does.
  auto rows = fakes::reply_failures("/api/v3/ticker/24hr", "Binance HTTP {}: {}",
                                    "Binance response parse: {} — body: {}");
  expect_failures("GET", "/api/v3/ticker/24hr", rows,
                  [](BinanceAdapter& a) -> Task<void> { co_await a.get_price("BTCUSDT"); });
}

TEST_F(BinanceTest, AReplyOfUnexpectedShapeIsNoFailure) {
  // Valid JSON without a balances array counts as an empty account. The same holds for null in
  // place of the order list below.
  venue.on("GET", "/api/v3/account", fakes::Reply::text(R"({"code":-1000,"msg":"odd"})"));
  EXPECT_TRUE(run(adapter().get_balances()).empty());
  venue.on("GET", "/api/v3/openOrders", fakes::Reply::text("null"));
  EXPECT_TRUE(run(adapter().get_orders("open")).empty());
}

TEST_F(BinanceTest, OnlyTransportFailuresAreTransient) {
  // A page that is not JSON fails in parsing. The venue did answer, so this is not classed as
  // transient.
  venue.on("GET", "/api/v3/account", fakes::Reply::text("<html>down</html>", 200));
  EXPECT_FALSE(is_transient(test::failure_of(adapter().get_balances())));
  // Takes the place of the reply set above for the same route. With the connection dropped there
  // is no answer at all, and is_transient has to recognise that from the message text alone.
  venue.on("GET", "/api/v3/account", fakes::Reply{.drop = true});
  EXPECT_TRUE(is_transient(test::failure_of(adapter().get_balances())));
}

}  // namespace
}  // namespace zavro::broker::binance
