// The Crypto.com adapter against the loopback Crypto.com: signing, request
// shape, the reading of literal replies, and the failure forms.

#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/cryptocom.hpp"
#include "fakes/gate_place.hpp"
#include "fakes/order_sides.hpp"
#include "fakes/fake_cryptocom.hpp"
#include "fakes/venue_fixture.hpp"

namespace zavro::broker::cryptocom {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using platform::runtime::Clock;
using platform::runtime::FakeClock;

// As the bound of candles_query this value means no bound at all, and end_ts is then left out of
// the query.
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
const Credentials kCredentials{fakes::kTestKey, fakes::kTestSecret};

// The fake's time is pinned to kFrozenMs, and the signed requests are expected to carry that same
// value as their nonce. A test that needs another time or other keys builds a second adapter with
// adapter_with.
class CryptoComTest : public fakes::VenueFixture<CryptoComAdapter> {
 protected:
  CryptoComTest() : cryptocom(venue, {.now_ms = fakes::kFrozenMs}) {}

  std::unique_ptr<CryptoComAdapter> make_adapter(rest::Endpoint endpoint, Clock& clock) override {
    return std::make_unique<CryptoComAdapter>(kCredentials, std::move(endpoint), clock);
  }
  // Builds another adapter against the same loopback server, so its requests show up in the same
  // last_request and request_count as those of the fixture's own adapter.
  std::unique_ptr<CryptoComAdapter> adapter_with(Credentials with, Clock& on) {
    return std::make_unique<CryptoComAdapter>(std::move(with), endpoint(), on);
  }
  // Every request the adapter makes passes the venue's checks, unless a
  // test sends refused ones on purpose.
  void TearDown() override { EXPECT_EQ(cryptocom.rejections().size(), expected_rejections_); }

  // The body of the last request, parsed.
  nlohmann::json last_body() { return nlohmann::json::parse(last_request().body); }

  // Compared for equality in TearDown, so a test that expects refusals must set the exact number.
  std::size_t expected_rejections_ = 0;
  fakes::FakeCryptoCom cryptocom;
};

// ------------------------------------------------------------ signing

TEST(CryptoComSigning, KnownAnswers) {
  // printf '%s' "$payload" | openssl dgst -sha256 -hmac 'test-api-secret'
  struct Case {
    const char* name;
    const char* method;
    std::uint64_t id;
    nlohmann::json params;
    // The params flattened to one text: each key followed directly by its value, with no
    // separators.
    const char* param_text;
    // The HMAC-SHA256 of the whole payload in lower-case hex.
    const char* signature;
  };
  // Keys are sorted at each level and lists keep their order. In the third case flags gives
  // "flagstrue", list gives "list1a" and then its object's "x1y2", and n gives "n2.5". A null
  // directly in the params or in a list leaves nothing, while a null member of a nested object
  // leaves its key and the word null, as in "client_oidnull". An empty list or object leaves just
  // its key.
  const Case cases[] = {
      {"texts in key order", "private/create-order", 7,
       {{"side", "BUY"}, {"type", "MARKET"}, {"instrument_name", "BTC_USDT"}, {"quantity", "0.5"}},
       "instrument_nameBTC_USDTquantity0.5sideBUYtypeMARKET",
       "30b982a2705d3039bde85c6e52fe62da7eb58ad62291284563966d52a0f2bea7"},
      {"no params", "private/user-balance", 1, nlohmann::json::object(), "",
       "eba92c4680b82aa279b5e7035247e32229cfb6b4661b7f81b9c259e5ca01c603"},
      // The nested cases' answers come from fixtures/cryptocom_nested_signatures.py.
      {"booleans and numbers as JSON text, a list element by element, a null leaves no trace",
       "private/get-positions", 42,
       {{"n", 2.5}, {"skip", nullptr}, {"list", {1, "a", {{"y", 2}, {"x", 1}}}}, {"flags", true}},
       "flagstruelist1ax1y2n2.5", "58e539065db091aa1428275dc8620203439d29558d3bdc28d726e7212e0b1ecf"},
      {"an order list: each order's members in key order", "private/create-order-list", 9,
       nlohmann::json::parse(R"({"contingency_type":"LIST","order_list":[
         {"instrument_name":"BTC_USDT","side":"BUY","type":"LIMIT","price":"65000","quantity":"0.001"},
         {"instrument_name":"ETH_USDT","side":"SELL","type":"MARKET","quantity":"0.5"}]})"),
       "contingency_typeLISTorder_listinstrument_nameBTC_USDTprice65000quantity0.001sideBUYtypeLIMIT"
       "instrument_nameETH_USDTquantity0.5sideSELLtypeMARKET",
       "0979d1c847f04b05544a85bc825228bf68210761b410cd3a1838d9a4b2e14d82"},
      {"a batch cancel", "private/cancel-order-list", 10,
       nlohmann::json::parse(R"({"contingency_type":"LIST","order_list":[
         {"instrument_name":"BTC_USDT","order_id":"1"},{"instrument_name":"ETH_USDT","order_id":"2"}]})"),
       "contingency_typeLISTorder_listinstrument_nameBTC_USDTorder_id1instrument_nameETH_USDTorder_id2",
       "806532efc01dcc0a19b81997d875b8fccdd36b90ffc4c5e011e5541bbd2037ef"},
      {"an object member, a list inside a list, empty ones", "private/m", 11,
       nlohmann::json::parse(R"({"a":{"z":"1","b":[2,[3,"x"],null]},"c":[],"d":{}})"), "ab23xz1cd",
       "b32f09e666636bed5219c7f722aef4253f80ea49b6adc6db2023d66e50dd0ac0"},
      {"a nested null member is its key and null; one of the params is left out", "private/create-order-list", 12,
       nlohmann::json::parse(R"({"contingency_type":"LIST","skip":null,"order_list":[
         {"instrument_name":"BTC_USDT","client_oid":null,"side":"BUY"}],"o":{"b":null,"a":{"c":null}}})"),
       "contingency_typeLISToacnullbnullorder_listclient_oidnullinstrument_nameBTC_USDTsideBUY",
       "634f1aceb29dfa0a2e4a59c5dc3acfdd7b0ec0226682c540e24e2b54026ba236"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(param_string(c.params), c.param_text);
    // The fake flattens params with code of its own. Checking both against the literal keeps the
    // two from agreeing on a wrong text, which the loopback tests alone would not notice.
    EXPECT_EQ(param_string(c.params), fakes::FakeCryptoCom::param_string(c.params));
    // The digests were worked out for these constants, so a change to the frozen time or the test
    // secret calls for new answers.
    EXPECT_EQ(sign(c.method, c.id, c.params, fakes::kFrozenMs, kCredentials), c.signature);
  }
  // Params that are not an object flatten to an empty text instead of failing.
  EXPECT_EQ(param_string(nlohmann::json::array({1, 2})), "");
  EXPECT_EQ(param_string(nullptr), "");
}

TEST(CryptoComSigning, ANullParamSignsAsIfAbsentButIsStillSent) {
  const nlohmann::json with_null = {{"a", "1"}, {"b", nullptr}};
  const nlohmann::json without = {{"a", "1"}};
  // The signature skips b entirely, so both forms must give the same digest.
  EXPECT_EQ(sign("m", 3, with_null, 5, kCredentials), sign("m", 3, without, 5, kCredentials));
  const auto body = envelope("m", 3, with_null, 5, kCredentials);
  // nlohmann::json keeps object keys sorted, which is why the whole body can be written as a
  // literal from api_key to sig. The null stays in params even though the signature ignores it.
  EXPECT_EQ(body.dump(), std::string(R"({"api_key":"test-api-key","id":3,"method":"m","nonce":5,)") +
                             R"("params":{"a":"1","b":null},"sig":")" + sign("m", 3, without, 5, kCredentials) +
                             R"("})");
}

TEST(CryptoComSigning, RequestIdsAreProcessWideAndDistinct) {
  const auto first = next_request_id();
  const auto second = next_request_id();
  // The step of exactly one holds only while nothing else in the process takes an id between the
  // two calls.
  EXPECT_EQ(second, first + 1);
  // The starting value depends on what ran earlier in the process, so only the lower bound can be
  // checked.
  EXPECT_GE(first, 1u);
}

TEST(CryptoComClient, ProductionHostAndFifteenSeconds) {
  // Given credentials alone, the adapter takes its production endpoint. Nothing is sent here; only
  // the client's settings are read.
  CryptoComAdapter adapter({"k", "s"});
  EXPECT_EQ(adapter.client().base_url(), "https://api.crypto.com");
  EXPECT_EQ(adapter.client().timeout(), std::chrono::seconds(15));
  EXPECT_TRUE(adapter.has_keys());
  // The placeholder word in both fields counts as having no keys, although neither field is empty.
  EXPECT_FALSE(CryptoComAdapter({kKeylessWord, kKeylessWord}).has_keys());
}

// ------------------------------------------------------------ request shape

TEST_F(CryptoComTest, SignedPostSendsTheEnvelopeItSigned) {
  auto balances = run(adapter().get_balances());
  const auto seen = last_request();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/exchange/v1/private/user-balance");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  const auto body = nlohmann::json::parse(seen.body);
  // Ids come from a process-wide counter, so the test reads the id back from the body and rebuilds
  // the envelope with it instead of predicting a number.
  const auto id = body.at("id").get<std::uint64_t>();
  // The text sent is the text signed, byte for byte, keys in order.
  EXPECT_EQ(seen.body,
            envelope("private/user-balance", id, nlohmann::json::object(), fakes::kFrozenMs, kCredentials).dump());
  EXPECT_THAT(seen.body, ::testing::StartsWith(R"({"api_key":"test-api-key","id":)"));
  // OrderedJson keeps the fields in the order they were written. Sorted keys would put available
  // first and break the comparison.
  EXPECT_EQ(OrderedJson(balances).dump(),
            R"([{"currency":"BTC","balance":0.25,"available":0.25},)"
            R"({"currency":"USDT","balance":1000.5,"available":900.0}])");

  // The next request takes the next id.
  run(adapter().get_orders("open"));
  // This holds because reading the balances took a single id and nothing else was signed in
  // between.
  EXPECT_EQ(last_body().at("id").get<std::uint64_t>(), id + 1);
  EXPECT_EQ(last_request().target, "/exchange/v1/private/get-open-orders");
  // A call without params still sends an empty object, not a missing or null member.
  EXPECT_EQ(last_body().at("params"), nlohmann::json::object());
}

TEST_F(CryptoComTest, PublicCallsCarryNoCredentials) {
  // The spaces and lower case show that the pair is trimmed and upper-cased before it goes into
  // the query.
  auto price = run(adapter().get_price(" btc_usdt "));
  EXPECT_EQ(last_request().target, "/exchange/v1/public/get-tickers?instrument_name=BTC_USDT");
  EXPECT_EQ(last_request().body, "");
  EXPECT_EQ(price.pair, "BTC_USDT");
  EXPECT_EQ(price.last, 65000.1);
  EXPECT_EQ(price.bid, 64999.9);
  EXPECT_EQ(price.ask, 65000.2);
  EXPECT_EQ(price.high, 66000.0);
  EXPECT_EQ(price.volume, 1234.5);

  auto book = run(adapter().get_orderbook("ETHUSDT"));
  EXPECT_EQ(last_request().target, "/exchange/v1/public/get-book?instrument_name=ETH_USDT&depth=10");
  EXPECT_EQ(book.pair, "ETH_USDT");
  EXPECT_EQ(book.bids.size(), 2u);
  EXPECT_EQ(book.best_ask, 65000.2);
  // Totals are text with eight decimals, while the prices beside them are numbers.
  EXPECT_EQ(book.total_ask_qty, "1.80000000");
  EXPECT_EQ(book.last_updated, "2024-01-01T00:00:00.000Z");

  // The word is a chart range, not a candle length: "1M" asks for 6h candles, and "3M" below asks
  // for 1D ones.
  auto candles = run(adapter().get_ohlcv("BTCUSDT", "1M"));
  EXPECT_EQ(last_request().target,
            "/exchange/v1/public/get-candlestick?instrument_name=BTC_USDT&timeframe=6h&count=300");
  ASSERT_EQ(candles.size(), 2u);
  // Candle times are in seconds, while the venue's own times are in milliseconds.
  EXPECT_EQ(candles[0][0], 1704067200.0);  // oldest first
  // The bound is given in seconds and excludes itself: 1700000000 * 1000 - 1 gives the end_ts of
  // 1699999999999, so a candle starting exactly at the bound is not asked for.
  run(adapter().get_ohlcv_before("BTCUSDT", "3M", 1700000000));
  EXPECT_EQ(last_request().target, "/exchange/v1/public/get-candlestick?instrument_name=BTC_USDT&timeframe=1D&"
                                   "count=300&end_ts=1699999999999");

  // A swap written in another style is turned into the perpetual's instrument name, and the
  // reply's pair carries that name, not the caller's.
  auto funding = run(adapter().get_funding_rate("BTC-USDT-SWAP"));
  EXPECT_EQ(last_request().target, "/exchange/v1/public/get-valuations?instrument_name=BTCUSD-PERP&"
                                   "valuation_type=funding_rate&count=1");
  ASSERT_TRUE(funding);
  EXPECT_EQ(funding->pair, "BTCUSD-PERP");
  EXPECT_EQ(funding->rate, 0.0001);
  EXPECT_EQ(funding->next_funding_time, 1704070800000LL);

  // A spot pair has no funding rate: nothing is asked.
  const auto before = venue.request_count();
  EXPECT_EQ(run(adapter().get_funding_rate("BTC_USDT")), std::nullopt);
  EXPECT_EQ(venue.request_count(), before);

  auto instruments = run(adapter().get_instruments());
  EXPECT_EQ(last_request().target, "/exchange/v1/public/get-instruments");
  ASSERT_EQ(instruments.size(), 2u);
  EXPECT_EQ(instruments[1].symbol, "ETH_BTC");
  EXPECT_EQ(instruments[1].quote, "BTC");
  // Goes over each request this test made, so a public call that was switched to a signed POST
  // would fail here too.
  for (const auto& seen : venue.requests()) {
    EXPECT_EQ(seen.method, "GET");
    EXPECT_THAT(seen.target, Not(HasSubstr(fakes::kTestKey)));
  }
}

TEST_F(CryptoComTest, PlaceListAndCancel) {
  OrderParams limit{"Buy", "btc_usdt", 0.001, "LIMIT", 1.5};
  auto reply = run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Cryptocom, limit));
  EXPECT_EQ(reply.at("order_id"), "6530219599901");
  // Numbers travel as decimal text, and side and type are upper-cased whatever the caller's
  // spelling was.
  EXPECT_EQ(last_body().at("params"),
            nlohmann::json({{"instrument_name", "BTC_USDT"}, {"price", "1.5"}, {"quantity", "0.001"},
                            {"side", "BUY"}, {"type", "LIMIT"}}));

  // A market order given a price still sends it; whole numbers have no fraction.
  OrderParams market{"sell", "ETHBTC", 2, "market", 9.0};
  run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Cryptocom, market));
  EXPECT_EQ(last_body().at("params"),
            nlohmann::json({{"instrument_name", "ETH_BTC"}, {"price", "9"}, {"quantity", "2"}, {"side", "SELL"},
                            {"type", "MARKET"}}));

  // Only the limit order is open; the market order turns up as filled in the history read further
  // down.
  auto open = run(adapter().get_orders("OPEN"));
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, "6530219599901");
  EXPECT_EQ(open[0].side, "buy");
  EXPECT_EQ(open[0].price, 1.5);

  // The caller gives just an id, but the venue's cancel call needs the instrument as well. The
  // adapter reads the open orders first and takes the instrument from the matching row.
  run(adapter().cancel_order("6530219599901"));
  EXPECT_EQ(last_request().target, "/exchange/v1/private/cancel-order");
  EXPECT_EQ(last_body().at("params"),
            nlohmann::json({{"instrument_name", "BTC_USDT"}, {"order_id", "6530219599901"}}));
  EXPECT_TRUE(cryptocom.open_orders().empty());

  // The history keeps the cancelled and the filled one; each word its own.
  auto filled = run(adapter().get_orders("filled"));
  EXPECT_EQ(last_request().target, "/exchange/v1/private/get-order-history");
  ASSERT_EQ(filled.size(), 1u);
  EXPECT_EQ(filled[0].currency_pair, "ETH_BTC");
  // The caller's word has two l's while the state at the venue is CANCELED, so the word is
  // translated before the rows are filtered.
  auto cancelled = run(adapter().get_orders("Cancelled"));
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].currency_pair, "BTC_USDT");

  // An id no longer open is not sent to the cancel call.
  const auto before = venue.request_count();
  EXPECT_EQ(test::failure_of(adapter().cancel_order("6530219599901")),
            "Crypto.com cancel_order: order_id 6530219599901 not found in open orders");
  // The one request is the lookup in the open orders; without a matching row there is no
  // instrument to send, and the call ends there.
  EXPECT_EQ(venue.request_count(), before + 1);
}

TEST_F(CryptoComTest, ANumericOrderIdIsFoundByItsDecimalText) {
  // order_row writes the id as text, so the next line replaces it with a JSON number to cover the
  // other form.
  auto row = fakes::FakeCryptoCom::order_row("BTC_USDT", "x", "ACTIVE");
  row["order_id"] = 123;
  cryptocom.add_open_order(row);
  // An empty status word lists the open orders, the same as "open".
  auto open = run(adapter().get_orders(""));
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, "123");
  run(adapter().cancel_order("123"));
  // The id goes back to the venue as text even though the row held a number.
  EXPECT_EQ(last_body().at("params"), nlohmann::json({{"instrument_name", "BTC_USDT"}, {"order_id", "123"}}));
  EXPECT_TRUE(cryptocom.open_orders().empty());
}

TEST_F(CryptoComTest, OrderChecksRunBeforeAnythingIsSent) {
  struct Case {
    OrderParams params;
    const char* message;
  };
  // Each row breaks one rule and leaves the rest of the order valid, so the message can only come
  // from that rule. The messages quote the caller's own spelling, as with "Stop".
  const Case cases[] = {
      {{"hold", "BTC_USDT", 1, "limit", 1.0}, "\"hold\" is not an order side: use buy or sell."},
      {{"buy", "BTC_USDT", 1, "limit", std::nullopt}, "A limit order needs a price."},
      {{"buy", "BTC_USDT", 1, "Stop", 1.0}, "\"Stop\" is not an order type: use market or limit."},
  };
  for (const auto& c : cases) EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Cryptocom, c.params)), c.message);
  EXPECT_EQ(test::failure_of(adapter().get_orders("closed")), "unsupported orders status: closed");
  Position flat;
  flat.pair = "BTCUSD-PERP";
  flat.side = "long";
  flat.size = 0;
  // A zero size is refused here instead of being sent as an order for nothing.
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_close(adapter(), helix::platform::PlatformId::Cryptocom, flat)), "Crypto.com close: zero size for BTCUSD-PERP");
  Position odd;
  odd.pair = "BTCUSD-PERP";
  odd.side = "Long";
  odd.size = 1;
  // A position's side must be exactly "long" or "short". Unlike an order's side it is not matched
  // in other letter cases, so "Long" is refused.
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_close(adapter(), helix::platform::PlatformId::Cryptocom, odd)), "Crypto.com close: unknown side Long");
  // One check at the end covers all the refusals above, since each of them has to happen before
  // the first request.
  EXPECT_EQ(venue.request_count(), 0u);
}

TEST_F(CryptoComTest, SidesInAnyLetterCaseAndNothingElse) {
  // The arguments are the words expected at the venue, a way to place an order with a given side,
  // the request count that shows whether something was sent, and the side in the last order the
  // fake took.
  fakes::expect_sides(
      fakes::exchange_sides("BUY", "SELL"),
      [&](const std::string& side) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Cryptocom, {side, "BTC_USDT", 0.001, "limit", 1.5})); },
      [&] { return venue.request_count(); },
      [&] { return nlohmann::json::parse(cryptocom.placed().back())["side"].get<std::string>(); });
}

TEST_F(CryptoComTest, NoQuantityButAPositiveNumberIsSent) {
  // The quantity alone varies and the rest of the order is valid, so a refusal can only be due to
  // the quantity.
  fakes::expect_quantities_refused([&](double q) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Cryptocom, {"buy", "BTC_USDT", q, "limit", 1.5})); },
                                   [&] { return venue.request_count(); });
}

TEST_F(CryptoComTest, PositionsShareTheAccountMargin) {
  // The rows mix text and numbers on purpose, since both must read. A negative quantity means
  // short, with the size as its absolute value, and the row with quantity "0" is dropped.
  cryptocom.set_positions(nlohmann::json::array(
      {{{"instrument_name", "BTCUSD-PERP"}, {"quantity", "-0.1"}, {"cost", "-300"}, {"open_position_pnl", "-5"},
        {"type", "PERPETUAL_SWAP"}},
       {{"instrument_name", "ETHUSD-PERP"}, {"quantity", 2}, {"cost", 100}, {"mark_price", "51"}},
       {{"instrument_name", "XRPUSD-PERP"}, {"quantity", "0"}, {"cost", "0"}}}));
  auto balance = nlohmann::json{{"total_initial_margin", "100"}, {"position_balances", nlohmann::json::array()}};
  cryptocom.set_balance(balance);
  auto positions = run(adapter().get_positions());
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(positions[0].side, "short");
  EXPECT_EQ(positions[0].size, 0.1);
  // The entry price is the cost over the quantity: -300 / -0.1 = 3000.
  EXPECT_EQ(positions[0].entry, 3000.0);
  // The account's initial margin of 100 is split by the size of each cost: 300 of 400 gives 75
  // here and 100 of 400 gives 25 below. Leverage is the position's share of cost over its margin,
  // 300 / 75 = 4.
  EXPECT_EQ(positions[0].margin_usd, 75.0);
  EXPECT_EQ(positions[0].leverage, 4.0);
  EXPECT_EQ(positions[1].margin_usd, 25.0);
  EXPECT_EQ(positions[1].mark, 51.0);
  // One request for the positions and one for the balance that holds the account's margin.
  EXPECT_EQ(venue.request_count(), 2u);

  // A failing balance call leaves the positions as read.
  venue.on("POST", "/exchange/v1/private/user-balance", fakes::Reply::text("down", 503));
  positions = run(adapter().get_positions());
  ASSERT_EQ(positions.size(), 2u);
  // The margin stays empty, not 0, because a zero would read as a known value. The failed call
  // does not become an error of get_positions either.
  EXPECT_EQ(positions[0].margin_usd, std::nullopt);
  EXPECT_EQ(positions[0].leverage, std::nullopt);

  // No position: one request only.
  cryptocom.set_positions(nlohmann::json::array());
  const auto before = venue.request_count();
  EXPECT_TRUE(run(adapter().get_positions()).empty());
  // With no positions there is nothing to share the margin among, so the balance call is skipped.
  EXPECT_EQ(venue.request_count(), before + 1);

  // Closing: a reduce-only market order the other way.
  Position shorted;
  shorted.pair = "BTC-USDT-SWAP";
  shorted.side = "short";
  shorted.size = 0.1;
  run(zavro::fakes::gate_close(adapter(), helix::platform::PlatformId::Cryptocom, shorted));
  // The side is turned round, so a short is bought back, and reduce_only keeps the order from
  // opening a position the other way. The pair is translated just as it is for a funding rate.
  EXPECT_EQ(last_body().at("params"),
            nlohmann::json({{"instrument_name", "BTCUSD-PERP"}, {"quantity", "0.1"}, {"reduce_only", true},
                            {"side", "BUY"}, {"type", "MARKET"}}));
}

// Safety: a pair or an id cannot reshape a request, and the venue checks
// what was signed.
TEST_F(CryptoComTest, APairOrIdCannotReshapeTheRequest) {
  // The text after the pair would add a second query parameter if it were pasted in as it stands.
  auto message = test::failure_of(adapter().get_price("BTC_USDT&depth=1"));
  EXPECT_EQ(message, R"(Crypto.com HTTP 400 Bad Request: {"code":40004,"id":-1,"message":"Invalid instrument_name",)"
                     R"("method":"public/get-tickers"})");
  // The whole pair is upper-cased and then escaped, so & and = become %26 and %3D and the venue
  // sees a single odd instrument name.
  EXPECT_EQ(last_request().target, "/exchange/v1/public/get-tickers?instrument_name=BTC_USDT%26DEPTH%3D1");

  // In a signed body the pair is one JSON text, signed as sent.
  OrderParams odd{"buy", "BTC_USDT\",\"side\":\"SELL", 1, "limit", 2.0};
  message = test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Cryptocom, odd));
  EXPECT_THAT(message, HasSubstr("Invalid instrument_name"));
  // The quotes inside the pair stay part of one string, so the side is still the one the caller
  // chose.
  EXPECT_EQ(last_body().at("params").at("side"), "BUY");
  EXPECT_EQ(last_body().at("params").at("instrument_name"), "BTC_USDT\",\"SIDE\":\"SELL");

  // The id has to match an open order before it is sent, so the odd one is first placed in the
  // fake's list.
  cryptocom.add_open_order(fakes::FakeCryptoCom::order_row("BTC_USDT", "1&x=2", "ACTIVE"));
  run(adapter().cancel_order("1&x=2"));
  EXPECT_EQ(last_body().at("params").at("order_id"), "1&x=2");
  // The id travels in the body alone, so its & and = leave the path untouched.
  EXPECT_EQ(last_request().target, "/exchange/v1/private/cancel-order");
}

TEST_F(CryptoComTest, TheVenueRefusesAWrongSignatureKeyOrNonce) {
  struct Case {
    const char* name;
    Credentials credentials;
    std::int64_t clock_ms;
    int code;
    const char* status;
    const char* text;
  };
  // Each case changes one thing. The last clock is 60001 ms behind the fake's, one past a full
  // minute. It gets its own code and status, while a wrong key and a wrong secret get the same
  // answer.
  const Case cases[] = {
      {"wrong secret", {fakes::kTestKey, "another-secret"}, fakes::kFrozenMs, 40101, "401 Unauthorized",
       "Authentication failure"},
      {"unknown key", {"another-key", fakes::kTestSecret}, fakes::kFrozenMs, 40101, "401 Unauthorized",
       "Authentication failure"},
      {"clock a minute behind", {fakes::kTestKey, fakes::kTestSecret}, fakes::kFrozenMs - 60001, 40102,
       "400 Bad Request", "Invalid nonce"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the adapter that is given it, so it is destroyed after that adapter.
    FakeClock other(c.clock_ms);
    auto refused = adapter_with(c.credentials, other);
    const std::string message = test::failure_of(refused->get_balances());
    // The refusal repeats the request's id, which comes from the process-wide counter, so the
    // expected message has to take it from the body just sent.
    const auto id = last_body().at("id").get<std::uint64_t>();
    EXPECT_EQ(message, fmt::format(R"(Crypto.com HTTP {}: {{"code":{},"id":{},"message":"{}",)"
                                   R"("method":"private/user-balance"}})",
                                   c.status, c.code, id, c.text));
    // The message carries the venue's reply. Neither the secret nor the signature that was sent
    // may slip into it.
    EXPECT_THAT(message, Not(HasSubstr(c.credentials.secret)));
    EXPECT_THAT(message, Not(HasSubstr(last_body().at("sig").get<std::string>())));
  }
  // One refusal for each case above, which TearDown then finds in the fake's list.
  expected_rejections_ = 3;
}

TEST_F(CryptoComTest, AKeylessAdapterNeverSigns) {
  auto keyless = adapter_with({kKeylessWord, kKeylessWord}, clock);
  const std::string refused =
      "Crypto.com has no API keys in this adapter: add cryptocom_api_key and cryptocom_secret_key to trade or read "
      "the account";
  EXPECT_EQ(test::failure_of(keyless->get_balances()), refused);
  EXPECT_EQ(test::failure_of(keyless->get_orders("open")), refused);
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(*keyless, helix::platform::PlatformId::Cryptocom, {"buy", "BTC_USDT", 1, "limit", 1.0})), refused);
  // The refusal comes even before the open orders are looked up, as that lookup is itself a signed
  // call.
  EXPECT_EQ(test::failure_of(keyless->cancel_order("1")), refused);
  EXPECT_EQ(test::failure_of(keyless->get_positions()), refused);
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_close(*keyless, helix::platform::PlatformId::Cryptocom, {"BTCUSD-PERP", "long", 1})), refused);
  // Checked before the price is read, because that public call does reach the venue.
  EXPECT_EQ(venue.request_count(), 0u);
  EXPECT_EQ(run(keyless->get_price("BTC_USDT")).last, 65000.1);
}

// ------------------------------------------------------------ small readers

TEST(CryptoComReaders, PairsToInstruments) {
  // A joined pair is split at a known quote: "ETHUSDC" gives ETH_USDC. A plain USD quote becomes
  // USDT, so "BTCUSD" gives BTC_USDT, while "BTCUSD-PERP" keeps its name. A quote with nothing
  // before it, such as "USDT", and a text without a known quote, such as "XRP", pass through
  // unsplit.
  const std::pair<const char*, const char*> cases[] = {
      {"  btc_usdt ", "BTC_USDT"}, {"BTCUSD-PERP", "BTCUSD-PERP"}, {"btcusd-perp", "BTCUSD-PERP"},
      {"BTC-USDT-SWAP", "BTCUSD-PERP"}, {"BTCUSDT", "BTC_USDT"}, {"ETHUSDC", "ETH_USDC"},
      {"BTCUSD", "BTC_USDT"}, {"ETHBTC", "ETH_BTC"}, {"SOLETH", "SOL_ETH"}, {"USDT", "USDT"},
      {"USD", "USD"}, {"XRP", "XRP"}, {"", ""},
  };
  for (const auto& [pair, instrument] : cases) EXPECT_EQ(to_instrument(pair), instrument) << pair;
}

TEST(CryptoComReaders, Intervals) {
  // Letter case matters: "1m" is a 1m candle but "1M" is 6h, and "1D" is 15m while "1d" is not
  // known. Words that are not known fall back to 1h.
  const std::pair<const char*, const char*> cases[] = {
      {"1m", "1m"}, {"1D", "15m"}, {"1W", "1h"}, {"1M", "6h"}, {"3M", "1D"}, {"1d", "1h"}, {"1Y", "1h"}, {"", "1h"},
      {"1MM", "1h"},
  };
  for (const auto& [range, timeframe] : cases) EXPECT_EQ(interval_for(range), timeframe) << range;
}

TEST(CryptoComReaders, CandleQueryBounds) {
  EXPECT_EQ(candles_query("BTC_USDT", "1m", kLatest).text(), "instrument_name=BTC_USDT&timeframe=1m&count=300");
  // The bound is in seconds and is turned into milliseconds less one. For values this large the
  // result does not fit in 64 bits, so it is clamped to the largest value, and in the next check
  // to the smallest, instead of wrapping round.
  EXPECT_EQ(candles_query("X", "1m", kLatest - 1).text(),
            "instrument_name=X&timeframe=1m&count=300&end_ts=9223372036854775807");
  EXPECT_EQ(candles_query("X", "1m", std::numeric_limits<std::int64_t>::min()).text(),
            "instrument_name=X&timeframe=1m&count=300&end_ts=-9223372036854775808");
}

TEST(CryptoComReaders, TheEnvelopeCheck) {
  struct Case {
    const char* name;
    const char* reply;
    const char* message;  // "" when accepted
  };
  // Success needs a code that is a number equal to 0. A missing code, the text "0" or 0.5 all read
  // as -1, so a reply of the wrong shape counts as a refusal. A message that is missing or not a
  // text becomes "unknown".
  const Case cases[] = {
      {"code 0", R"({"code":0,"result":{}})", ""},
      {"code 0.0 is whole", R"({"code":0.0})", ""},
      {"refusal", R"({"code":40101,"message":"Authentication failure"})", "Crypto.com error 40101: Authentication failure"},
      {"no code", R"({"result":{"data":[]}})", "Crypto.com error -1: unknown"},
      {"code as text", R"({"code":"0","message":"x"})", "Crypto.com error -1: x"},
      {"fractional code", R"({"code":0.5})", "Crypto.com error -1: unknown"},
      {"message not a text", R"({"code":10001,"message":5})", "Crypto.com error 10001: unknown"},
      {"not an object", "[1]", "Crypto.com error -1: unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = nlohmann::json::parse(c.reply);
    if (*c.message == '\0') {
      EXPECT_NO_THROW(check_envelope(reply, "GET"));
    } else {
      try {
        check_envelope(reply, "GET");
        // Reached only if the check returned without throwing. An exception of another type is not
        // caught here and fails the test by itself.
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
  }
}

// ------------------------------------------------------------ parsers

nlohmann::json with_rows(nlohmann::json data) { return {{"code", 0}, {"result", {{"data", std::move(data)}}}}; }

TEST(CryptoComParsing, OddShapesReadAsEmptyOrZero) {
  const char* shapes[] = {R"({"code":0})", R"({"code":0,"result":null})", R"({"code":0,"result":{"data":{}}})",
                          R"({"code":0,"result":{"data":"x"}})", R"({"code":0,"result":[]})"};
  // Replies that pass the envelope check can still lack rows. Lists then read as empty, but a
  // ticker has no sensible empty value, so it throws.
  for (const char* shape : shapes) {
    SCOPED_TRACE(shape);
    const auto reply = nlohmann::json::parse(shape);
    EXPECT_TRUE(parse_balances(reply).empty());
    EXPECT_TRUE(parse_orders(reply).empty());
    EXPECT_TRUE(parse_candles(reply).empty());
    EXPECT_TRUE(parse_positions(reply).empty());
    EXPECT_TRUE(parse_instruments(reply).empty());
    EXPECT_EQ(parse_funding(reply, "BTCUSD-PERP"), std::nullopt);
    EXPECT_THROW(parse_ticker(reply, "BTC_USDT"), Error);
  }
  try {
    parse_ticker(with_rows(nlohmann::json::array()), "BTC_USDT");
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Crypto.com ticker: empty data for BTC_USDT");
  }
  try {
    parse_book(with_rows(nlohmann::json::array()), "ETH_BTC");
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Crypto.com book: empty data for ETH_BTC");
  }
}

TEST(CryptoComParsing, BalancesAndTicker) {
  auto reply = with_rows(nlohmann::json::parse(R"([{"position_balances":[
      {"instrument_name":"BTC","quantity":"1.5","reserved_qty":"0.5"},
      {"instrument_name":"ETH","quantity":1,"reserved_qty":"2"},
      {"instrument_name":"","quantity":"9"},
      {"quantity":"9"},
      {"instrument_name":"CRO","quantity":"bad","reserved_qty":null}]}, {"position_balances":[{"instrument_name":"X"}]}])"));
  // Available is the quantity less the reserved part and never below 0: 1.5 - 0.5 = 1.0 for BTC,
  // while 1 - 2 gives 0.0 for ETH. Entries without a name are skipped, an unreadable quantity
  // counts as 0, and only the first data row is read, so X does not appear.
  EXPECT_EQ(OrderedJson(parse_balances(reply)).dump(),
            R"([{"currency":"BTC","balance":1.5,"available":1.0},{"currency":"ETH","balance":1.0,"available":0.0},)"
            R"({"currency":"CRO","balance":0.0,"available":0.0}])");

  auto ticker = parse_ticker(with_rows(nlohmann::json::parse(R"([{"k":"2","b":1,"a":"x","h":"","l":null,"v":"7"}])")),
                             "BTC_USDT");
  // The ask comes from k and the bid from b, as text or as a number. A value that does not read
  // stays empty, so that a missing price is not mistaken for a price of 0.
  EXPECT_EQ(ticker.ask, 2.0);
  EXPECT_EQ(ticker.bid, 1.0);
  EXPECT_EQ(ticker.last, std::nullopt);
  EXPECT_EQ(ticker.high, std::nullopt);
  EXPECT_EQ(ticker.low, std::nullopt);
  EXPECT_EQ(ticker.volume, 7.0);
}

TEST(CryptoComParsing, BookLevels) {
  auto book = parse_book(with_rows(nlohmann::json::parse(
                             R"([{"bids":[["10","1","1"],["9"],"x",[8,"2"]],"asks":{"a":1},"t":1.5}])")),
                         "BTC_USDT");
  // Two levels remain: ["9"] has no quantity and "x" is not a list, so both are dropped, while
  // [8,"2"] shows that numbers and text may be mixed.
  ASSERT_EQ(book.bids.size(), 2u);
  EXPECT_EQ(book.bids[1].price, 8.0);
  EXPECT_TRUE(book.asks.empty());
  EXPECT_EQ(book.best_bid, 10.0);
  EXPECT_EQ(book.best_ask, std::nullopt);
  // A spread needs both sides, and asks that are not a list count as no asks.
  EXPECT_EQ(book.spread, std::nullopt);
  // The sum covers just the levels that were kept: 1 + 2.
  EXPECT_EQ(book.total_bid_qty, "3.00000000");
  // A fractional time is not taken as a timestamp, so the field stays empty.
  EXPECT_EQ(book.last_updated, std::nullopt);
}

TEST(CryptoComParsing, Orders) {
  auto reply = with_rows(nlohmann::json::parse(R"([
      {"order_id":"1","client_oid":"c1","status":"FILLED","side":"SELL","instrument_name":"BTC_USDT",
       "quantity":"2","price":"10","cumulative_value":"19","cumulative_fee":"-0.5","create_time":1704067200250,
       "cumulative_quantity":"2"},
      {"order_id":2,"client_oid":"","status":"filled","side":"BUY","instrument_name":"ETH_BTC",
       "quantity":"2","price":"10","cumulative_value":"0","create_time":"1704067200250"},
      {"order_id":3.5,"status":"CANCELED"}])"));
  auto all = parse_orders(reply);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, "1");
  // The venue's order_id becomes id, while the order_id field takes client_oid; an empty
  // client_oid leaves it unset, as the second row shows.
  EXPECT_EQ(all[0].order_id, "c1");
  EXPECT_EQ(all[0].side, "sell");
  EXPECT_EQ(all[0].amount, 19.0);
  EXPECT_EQ(all[0].fees, 0.5);
  // The fee arrives as -0.5 and is kept as 0.5, so the net amount is 19 - 0.5 = 18.5.
  EXPECT_EQ(all[0].net_amount, 18.5);
  EXPECT_EQ(all[0].created_at, "2024-01-01T00:00:00.250Z");
  EXPECT_EQ(all[0].filled, 2.0);
  EXPECT_EQ(all[1].id, "2");
  EXPECT_EQ(all[1].order_id, std::nullopt);
  EXPECT_EQ(all[1].status, "filled");
  // With a cumulative value of 0 the amount falls back to quantity times price, 2 * 10 = 20.
  EXPECT_EQ(all[1].amount, 20.0);
  // A creation time sent as text is not read, even though its digits are valid, and leaves an
  // empty text.
  EXPECT_EQ(all[1].created_at, "");
  EXPECT_EQ(all[1].filled, std::nullopt);
  // A whole number becomes decimal text, as with id 2 above, but 3.5 cannot be an id and gives an
  // empty one. The row itself is kept.
  EXPECT_EQ(all[2].id, "");
  // The filter ignores letter case and keeps the venue's order.
  auto filled = parse_orders(reply, "FILLED");
  ASSERT_EQ(filled.size(), 2u);
  EXPECT_EQ(filled[1].id, "2");

  // The status word picks the listing: words for a live order go to the open orders, and words for
  // a finished one go to the history.
  const std::pair<const char*, const char*> listings[] = {
      {"", "private/get-open-orders"}, {"Live", "private/get-open-orders"}, {"pending", "private/get-open-orders"},
      {"FILLED", "private/get-order-history"}, {"canceled", "private/get-order-history"}};
  for (const auto& [word, method] : listings) EXPECT_EQ(orders_listing(word).method, method) << word;
  EXPECT_EQ(orders_listing("cancelled").state, "CANCELED");
  // The open listing needs no filter. The history mixes finished states, so its words carry a
  // state to filter by.
  EXPECT_EQ(orders_listing("open").state, std::nullopt);
}

TEST(CryptoComParsing, CandlesSkipRowsWithoutAWholeTime) {
  auto reply = with_rows(nlohmann::json::parse(R"([
      {"t":1704067260000,"o":"2","h":"3","l":"1","c":"2.5"},
      {"t":1704067200000.5,"o":"1"},
      {"t":"1704067200000","o":"1"},
      {"t":1704067200000,"o":1,"h":"x","l":null,"c":"1.5"}])"));
  auto candles = parse_candles(reply);
  // A row whose prices do not all read is no candle (never one with a 0).
  ASSERT_EQ(candles.size(), 1u);
  // The time is divided by 1000, from 1704067260000 ms to 1704067260 s.
  EXPECT_EQ(candles[0], (Candle{1704067260.0, 2, 3, 1, 2.5}));
}

TEST(CryptoComParsing, FundingPositionsAndInstruments) {
  auto funding = parse_funding(with_rows(nlohmann::json::parse(R"([{"v":"-0.00002","t":"soon"}])")), "BTCUSD-PERP");
  ASSERT_TRUE(funding);
  EXPECT_EQ(funding->rate, -0.00002);
  // An unreadable time empties this field alone; the rate is still returned.
  EXPECT_EQ(funding->next_funding_time, std::nullopt);

  auto positions = parse_positions(with_rows(nlohmann::json::parse(R"([
      {"instrument_name":"A","quantity":"x"},{"instrument_name":"B","quantity":true},
      {"instrument_name":"C","quantity":"3"}])")));
  // The quantities "x" and true do not read as numbers, so A and B are dropped and only C remains.
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0].side, "long");
  // Without a cost there is nothing to work out an entry price or a notional from, so both stay
  // empty.
  EXPECT_EQ(positions[0].entry, std::nullopt);
  EXPECT_EQ(positions[0].notional_usd, std::nullopt);
  // No notional anywhere: nothing to share.
  share_margin(positions, with_rows(nlohmann::json::parse(R"([{"total_initial_margin":"100"}])")));
  EXPECT_EQ(positions[0].margin_usd, std::nullopt);

  auto instruments = parse_instruments(with_rows(nlohmann::json::parse(R"([
      {"symbol":"A_B","inst_type":"CCY_PAIR","base_ccy":"A","quote_ccy":"B","tradable":"no"},
      {"symbol":"C_D","inst_type":"CCY_PAIR","base_ccy":"C","tradable":false},
      {"symbol":"E_F","inst_type":"ccy_pair","base_ccy":"E"},
      {"symbol":"","inst_type":"CCY_PAIR","base_ccy":"G"},
      {"symbol":"H","inst_type":"CCY_PAIR","base_ccy":"H"}])")));
  // A_B stays because only the boolean false marks an instrument as not tradable; the text "no"
  // does not. C_D goes for that false, E_F for the lower-case type and the fourth for its empty
  // symbol. H has no quote_ccy and stays with an empty quote.
  ASSERT_EQ(instruments.size(), 2u);
  EXPECT_EQ(instruments[0].symbol, "A_B");
  EXPECT_EQ(instruments[0].kind, "spot");
  EXPECT_EQ(instruments[1].quote, "");
}

// ------------------------------------------------------------ failures

TEST_F(CryptoComTest, SignedFailureForms) {
  const char* path = "/exchange/v1/private/user-balance";
  // The shared rows cover HTTP errors and bodies that do not parse, written in this venue's two
  // message patterns. The rows added below are refusals inside a reply that HTTP itself counts as
  // a success.
  auto rows = fakes::reply_failures(path, "Crypto.com HTTP {}: {}", "Crypto.com response parse: {} — body: {}");
  rows.push_back({"the venue's refusal", fakes::Reply::text(R"({"code":10002,"message":"UNAUTHORIZED"})"),
                  "Crypto.com error 10002: UNAUTHORIZED"});
  rows.push_back({"a 200 without code", fakes::Reply::text(R"({"result":{"data":[]}})"),
                  "Crypto.com error -1: unknown"});
  // The lambda is a coroutine and captures nothing, so its frame does not depend on the closure
  // object staying alive.
  expect_failures("POST", path, rows, [](CryptoComAdapter& a) -> Task<void> { co_await a.get_balances(); });
}

TEST_F(CryptoComTest, OrderFailureForms) {
  const char* path = "/exchange/v1/private/create-order";
  auto rows = fakes::reply_failures(path, "Crypto.com HTTP {}: {}", "Crypto.com response parse: {} — body: {}");
  rows.push_back({"insufficient balance", fakes::Reply::text(R"({"code":306,"message":"INSUFFICIENT_AVAILABLE_BALANCE"})"),
                  "Crypto.com error 306: INSUFFICIENT_AVAILABLE_BALANCE"});
  expect_failures("POST", path, rows, [](CryptoComAdapter& a) -> Task<void> {
    // A local of the coroutine, so it lives in the frame and lasts across the co_await below.
    OrderParams params{"buy", "BTC_USDT", 1, "limit", 1.0};
    co_await zavro::fakes::gate_place(a, helix::platform::PlatformId::Cryptocom, params);
  });
}

TEST_F(CryptoComTest, MarketDataFailureForms) {
  const char* path = "/exchange/v1/public/get-tickers";
  auto rows = fakes::reply_failures(path, "Crypto.com HTTP {}: {}", "Crypto.com response parse: {} — body: {}");
  // The code is 0, so the envelope check passes and the error comes from the ticker parser.
  rows.push_back({"no rows", fakes::Reply::text(R"({"code":0,"result":{"data":[]}})"),
                  "Crypto.com ticker: empty data for BTC_USDT"});
  expect_failures("GET", path, rows, [](CryptoComAdapter& a) -> Task<void> { co_await a.get_price("BTC_USDT"); });
  const char* book = "/exchange/v1/public/get-book";
  // The shared rows already ran for the ticker; here just the book's own message for empty data is
  // checked, with the pair in its translated form.
  std::vector<fakes::FailureRow> empty = {{"no rows", fakes::Reply::text(R"({"code":0,"result":{"data":[]}})"),
                                           "Crypto.com book: empty data for BTC_USDT"}};
  expect_failures("GET", book, empty, [](CryptoComAdapter& a) -> Task<void> { co_await a.get_orderbook("BTCUSDT"); });
}

}  // namespace
}  // namespace zavro::broker::cryptocom
