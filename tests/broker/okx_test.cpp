// The OKX adapter against the loopback OKX: signing, request shape, the
// reading of literal replies, and the failure forms.

#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/okx.hpp"
#include "broker/okx_contracts.hpp"
#include "fakes/gate_place.hpp"
#include "fakes/order_sides.hpp"
#include "fakes/fake_okx.hpp"
#include "fakes/venue_fixture.hpp"

namespace zavro::broker::okx {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using platform::runtime::Clock;

// Builds the venue's success envelope around the given data. The code is the text "0", not the
// number 0, since a GET reply with a numeric code is read as an error; rows that test refusals
// inside an accepted envelope depend on that.
Json ok(Json data) { return {{"code", "0"}, {"msg", ""}, {"data", std::move(data)}}; }

// The contract cache is shared by the whole process, so what one test loads stays for the next.
// Tests that count instrument requests or expect a contract lookup to fail call this first;
// otherwise their result would depend on the order of the tests. The lock is held while the
// entries are cleared.
void clear_contracts() {
  std::lock_guard lock(okx_contracts::CACHE.mutex);
  okx_contracts::CACHE.entries.clear();
}

// Pairs the adapter with a fake account of the same kind: one demo flag picks both the adapter's
// environment and what the fake expects, so ordinary calls are accepted. A test that wants a
// mismatch builds a second adapter with adapter_with.
class OkxTest : public fakes::VenueFixture<OkxAdapter> {
 protected:
  explicit OkxTest(bool demo = true) : demo_(demo), okx(venue, {.demo = demo}) {}

  // Both endpoints point at the one loopback server, so public and signed calls land in the same
  // request log. The clock is passed in, which is what lets tests compare timestamps and
  // signatures with fixed literals.
  std::unique_ptr<OkxAdapter> make_adapter(rest::Endpoint endpoint, Clock& clock) override {
    return std::make_unique<OkxAdapter>(credentials(), demo_ ? "demo" : "production", Endpoints::both(endpoint),
                                        clock);
  }
  static Credentials credentials() { return {fakes::kTestKey, fakes::kTestSecret, fakes::kTestPassphrase}; }
  // Another adapter against the same fake.
  OkxAdapter adapter_with(Credentials with, std::string_view environment) {
    // Uses the same server and clock as the fixture's own adapter, so a refusal can only come from
    // the credentials or the environment passed here.
    return OkxAdapter(std::move(with), environment, Endpoints::both(endpoint()), clock);
  }
  // Every request the adapter makes passes the venue's checks, unless a
  // test sends refused ones on purpose.
  void TearDown() override { EXPECT_EQ(okx.rejections().size(), expected_rejections_); }

  bool demo_;
  // TearDown compares for equality, so a test that provokes refusals must set the exact number: an
  // expected refusal that does not happen fails the test just as an unexpected one does.
  std::size_t expected_rejections_ = 0;
  // Holds the venue's state for one test: the orders, the positions, the bodies of placed orders
  // and the log of refused requests. It is built on the base class's venue, which exists before
  // this member.
  fakes::FakeOkx okx;
};

// Sets the flag to false for both sides, so the adapter runs as "production" and the fake expects
// a live account.
class OkxLiveTest : public OkxTest {
 protected:
  OkxLiveTest() : OkxTest(false) {}
};

// ------------------------------------------------------------ signing

TEST(OkxSigning, KnownAnswers) {
  // printf '%s' "$prehash" | openssl dgst -sha256 -hmac 'test-api-secret' -binary | base64
  const std::string ts = "2024-01-01T00:00:00.000Z";
  // The signed text is the timestamp, method, path and body joined without separators. This answer
  // and the next two appear again as literals in the request tests, which ties what goes over the
  // wire to these fixed values.
  EXPECT_EQ(sign(ts, "GET", "/api/v5/account/balance", "", fakes::kTestSecret),
            "r/5bDXWMhATPRWZQlzHo3KY4Rg8PWGjBlaQwO5u46xs=");
  // The question mark and the query are part of the signed path; signing the bare path would give
  // another value.
  EXPECT_EQ(sign(ts, "GET", "/api/v5/trade/orders-pending?instType=SPOT", "", fakes::kTestSecret),
            "I+OKGje8/+H2TL1vvh77XxxUwVb7LZuYdx1WJ36SpeA=");
  EXPECT_EQ(sign(ts, "POST", "/api/v5/trade/order",
                 R"({"instId":"BTC-USDT","ordType":"limit","px":"65000.5","side":"buy","sz":"0.001","tdMode":"cash"})",
                 fakes::kTestSecret),
            "P94NuxASvfiUQBGzMqB3qtMSElyI2Tny7GrZRP7dv3A=");
  // The keyless adapter's empty secret still signs.
  EXPECT_EQ(sign("", "", "x", "", ""), "TLyWCZpkZ84AJGHxBUm0iYJl6+YYi0XvrMRCk1FuYsQ=");
}

TEST(OkxSigning, HeadersOfASignedRequest) {
  // The 123 added milliseconds must show up as .123Z in the timestamp, which proves that the
  // fraction is kept and not cut to whole seconds. The query goes in without its question mark;
  // the signer joins it to the path.
  const rest::SignInput in{fakes::kFrozenMs + 123, "GET", "/api/v5/trade/orders-pending", "instType=SPOT", ""};
  auto signature = sign_request(in, {"k", fakes::kTestSecret, "p"});
  // ElementsAre wants exactly these headers in this order. The demo header is not among them, so
  // it is not sign_request that adds it. The expected signature may be computed with sign() here
  // because the known answers already pin that function.
  EXPECT_THAT(signature.headers,
              ElementsAre(Pair("OK-ACCESS-KEY", "k"),
                          Pair("OK-ACCESS-SIGN", sign("2024-01-01T00:00:00.123Z", "GET",
                                                      "/api/v5/trade/orders-pending?instType=SPOT", "",
                                                      fakes::kTestSecret)),
                          Pair("OK-ACCESS-TIMESTAMP", "2024-01-01T00:00:00.123Z"), Pair("OK-ACCESS-PASSPHRASE", "p"),
                          Pair("Content-Type", "application/json")));
  // Authentication travels in the headers alone, so the signer hands back no replacement query.
  EXPECT_FALSE(signature.query);
  EXPECT_EQ(timestamp(fakes::kFrozenMs), "2024-01-01T00:00:00.000Z");
}

TEST(OkxSigning, OnlyDemoInAnyCaseIsSimulated) {
  // Letter case is ignored but nothing is trimmed and no prefix is accepted, so "DEMO" is
  // simulated while "demo " and "dem" are not.
  for (const char* demo : {"demo", "Demo", "DEMO"}) EXPECT_TRUE(is_simulated(demo)) << demo;
  for (const char* live : {"production", "", " demo", "demo ", "demos", "dem"}) EXPECT_FALSE(is_simulated(live)) << live;
}

TEST(OkxClient, ProductionHostAndThirtySeconds) {
  // Uses the constructor without endpoints or clock, to check the defaults. Nothing is sent.
  OkxAdapter adapter({"k", "s", "p"}, "demo");
  EXPECT_EQ(adapter.client().base_url(), kRestBase);
  EXPECT_EQ(adapter.client().timeout(), std::chrono::seconds(30));
  EXPECT_TRUE(adapter.simulated());
  // The keyless adapter comes back through a more general pointer, so a cast is needed to reach
  // simulated(). Casting to a reference throws std::bad_cast if the object is of another type,
  // which fails the test instead of dereferencing null.
  auto keyless = OkxAdapter::keyless();
  EXPECT_FALSE(dynamic_cast<OkxAdapter&>(*keyless).simulated());
}

// ------------------------------------------------------------ request shape

TEST_F(OkxTest, SignedGetCarriesThePinnedSignatureAndTheDemoHeader) {
  auto balances = run(adapter().get_balances());
  EXPECT_EQ(balances.size(), 2u);

  const auto seen = last_request();
  EXPECT_EQ(seen.target, "/api/v5/account/balance");
  // Headers are looked up in lower case although sign_request writes OK-ACCESS-KEY in capitals;
  // HTTP header names do not depend on case.
  EXPECT_EQ(seen.header("ok-access-key"), fakes::kTestKey);
  EXPECT_EQ(seen.header("ok-access-passphrase"), fakes::kTestPassphrase);
  EXPECT_EQ(seen.header("ok-access-timestamp"), "2024-01-01T00:00:00.000Z");
  // The same literal as in the known answers. It matches only while the fixture's clock stands at
  // the frozen time, the test secret is used and the signed body is empty, so a change to any of
  // these shows up here.
  EXPECT_EQ(seen.header("ok-access-sign"), "r/5bDXWMhATPRWZQlzHo3KY4Rg8PWGjBlaQwO5u46xs=");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.header("x-simulated-trading"), "1");
  EXPECT_EQ(seen.body, "");
}

TEST_F(OkxTest, TheQueryIsSignedWithThePath) {
  // The status "open" becomes the pending-orders listing. The signature below is the known answer
  // for the path with its query, so the text that is signed and the target that is sent must agree
  // byte for byte.
  run(adapter().get_orders("open"));
  const auto seen = last_request();
  EXPECT_EQ(seen.target, "/api/v5/trade/orders-pending?instType=SPOT");
  EXPECT_EQ(seen.header("ok-access-sign"), "I+OKGje8/+H2TL1vvh77XxxUwVb7LZuYdx1WJ36SpeA=");
}

TEST_F(OkxTest, PostSignsTheSortedCompactBodyItSends) {
  // Quantity and price leave as text, 0.001 as "0.001" and 65000.5 as "65000.5", with the keys in
  // alphabetical order. The signature covers these exact bytes, so the body must be serialized
  // once and that same string both signed and sent.
  auto placed = run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Okx, {"buy", "BTC-USDT", 0.001, "limit", 65000.5}));
  EXPECT_EQ(placed["sCode"], "0");
  EXPECT_FALSE(placed["ordId"].get<std::string>().empty());

  const auto seen = last_request();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/v5/trade/order");
  EXPECT_EQ(seen.body,
            R"({"instId":"BTC-USDT","ordType":"limit","px":"65000.5","side":"buy","sz":"0.001","tdMode":"cash"})");
  EXPECT_EQ(seen.header("ok-access-sign"), "P94NuxASvfiUQBGzMqB3qtMSElyI2Tny7GrZRP7dv3A=");
  // The signer already supplies Content-Type, so nothing else on the way out may add a second one
  // for a request with a body.
  EXPECT_EQ(seen.headers.count("content-type"), 1u);
}

TEST_F(OkxTest, PublicCallsCarryNoCredentialsButTheDemoHeader) {
  // The pair is trimmed, upper-cased and its slash turned into a dash before it is used, and the
  // cleaned form is also what the result reports.
  auto price = run(adapter().get_price(" btc/usdt "));
  EXPECT_EQ(price.pair, "BTC-USDT");
  EXPECT_EQ(price.last, 65000.1);
  const auto seen = last_request();
  EXPECT_EQ(seen.target, "/api/v5/market/ticker?instId=BTC-USDT");
  EXPECT_EQ(seen.header("x-simulated-trading"), "1");
  // An absent header reads as nullopt, which is stricter than an empty value: the public call must
  // not send these names at all.
  for (const char* name : {"ok-access-key", "ok-access-sign", "ok-access-timestamp", "ok-access-passphrase"})
    EXPECT_EQ(seen.header(name), std::nullopt) << name;
}

TEST_F(OkxLiveTest, LiveTradingSendsNoDemoHeader) {
  run(adapter().get_price("BTC-USDT"));
  run(adapter().get_balances());
  // The log holds one public and one signed call, so the loop covers both ways a request is built.
  for (const auto& seen : venue.requests()) EXPECT_EQ(seen.header("x-simulated-trading"), std::nullopt);
}

// The fake refuses what the venue refuses; the message names no secret.
TEST_F(OkxTest, TheVenueRefusesAWrongSignaturePassphraseOrEnvironment) {
  // Each row is checked from two sides: message is the text the caller gets, why is part of the
  // reason the fake wrote in its rejection log. The second proves that the fake refused for the
  // intended cause and not for some other fault in the request.
  struct Case {
    const char* name;
    Credentials credentials;
    const char* environment;
    std::string message;
    const char* why;
  };
  // Each row changes one thing from a valid demo setup: the secret, the passphrase or the
  // environment. In the last row the credentials are right, and only the absence of the demo
  // header causes the refusal.
  const Case cases[] = {
      {"wrong secret", {fakes::kTestKey, "wrong-secret", fakes::kTestPassphrase}, "demo",
       R"(OKX HTTP 401 Unauthorized: {"code":"50113","msg":"Invalid Sign"})", "signature does not match"},
      {"wrong passphrase", {fakes::kTestKey, fakes::kTestSecret, "wrong-passphrase"}, "demo",
       R"(OKX HTTP 401 Unauthorized: {"code":"50105","msg":"Your APIKey passphrase is incorrect."})",
       "wrong passphrase"},
      {"live keys on a demo account", credentials(), "production",
       R"(OKX HTTP 401 Unauthorized: {"code":"50101","msg":"APIKey does not match current environment."})",
       "demo header absent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto other = adapter_with(c.credentials, c.environment);
    const std::string message = test::failure_of(other.get_balances());
    EXPECT_EQ(message, c.message);
    // All three secrets are looked for in every message, not just the one the row got wrong,
    // because an error text may end up in logs.
    for (const char* secret : {"wrong-secret", "wrong-passphrase", fakes::kTestSecret})
      EXPECT_THAT(message, Not(HasSubstr(secret)));
    auto refused = okx.rejections();
    // ASSERT stops the test here, since back() on an empty list would be undefined behaviour.
    ASSERT_FALSE(refused.empty());
    EXPECT_THAT(refused.back(), HasSubstr(c.why));
  }
  // A public call of a live adapter on a demo account is refused too.
  auto live = adapter_with(credentials(), "production");
  EXPECT_THAT(test::failure_of(live.get_price("BTC-USDT")), HasSubstr("50101"));
  // Three refusals from the table and one from the public call make four.
  expected_rejections_ = 4;
}

// Whatever a caller passes as a pair stays one encoded query value: it
// cannot change the path, add a member or reach another endpoint.
TEST_F(OkxTest, APairCannotReshapeTheRequest) {
  // The values try the characters with a meaning in a URL or a header block: an ampersand, path
  // dots, a question mark, a hash, a line break with a forged header, text that is already
  // percent-encoded, and a multi-byte character.
  const char* pairs[] = {"BTC-USDT&instType=SWAP", "../../account/balance", "BTC-USDT?sz=400",
                         "BTC-USDT#x", "BTC USDT\r\nOK-ACCESS-KEY: x", "BTC-USDT%26a%3D1", "\xE2\x82\xBF-USDT"};
  for (const char* pair : pairs) {
    SCOPED_TRACE(pair);
    // Empties the log so that the three requests of this pair sit at indexes 0 to 2.
    venue.clear_requests();
    test::failure_of(adapter().get_price(pair));  // the fake knows no such instrument
    test::failure_of(adapter().get_orderbook(pair));
    // Candles for an unknown instrument are not an error on the fake, so this call is run to
    // success while the two above are expected to fail.
    run(adapter().get_ohlcv(pair, "1m"));
    const auto seen = venue.requests();
    ASSERT_EQ(seen.size(), 3u);
    const char* paths[] = {"/api/v5/market/ticker", "/api/v5/market/books", "/api/v5/market/candles"};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(seen[i].path, paths[i]);
      // Compares the value as the server decoded it. For the percent-encoded pair the percent sign
      // must itself have been encoded, or %26 would arrive as an ampersand and the comparison
      // would fail.
      EXPECT_EQ(seen[i].query.at("instId"), to_inst_id(pair));
      // The number of query members shows that nothing was added: the ticker has instId alone, the
      // book adds sz for two, and the candles carry instId, bar and limit for three.
      EXPECT_EQ(seen[i].query.size(), i == 0 ? 1u : 2u + (i == 2));
    }
  }
}

// ------------------------------------------------------------ small readers

TEST(OkxReaders, InstrumentIds) {
  // The input is trimmed and upper-cased, and slashes become dashes. Without a separator, a known
  // quote currency at the end is split off, so "ethusdc" gives ETH-USDC, while BTCEUR stays whole.
  // A bare USD ending reads as USDT, but "btc-usd" with its separator keeps USD. A name that is
  // only a quote, such as USDT, is not split because its base would be empty.
  const std::pair<const char*, const char*> cases[] = {
      {" btc/usdt ", "BTC-USDT"}, {"BTC-USDT-SWAP", "BTC-USDT-SWAP"}, {"ethusdc", "ETH-USDC"},
      {"BTCUSD", "BTC-USDT"},     {"ETHBTC", "ETH-BTC"},             {"SOLETH", "SOL-ETH"},
      {"USDT", "USDT"},           {"USDC", "USDC"},                  {"BTC", "BTC"},
      {"BTCEUR", "BTCEUR"},       {"XUSD", "X-USDT"},                {"a/b/c", "A-B-C"},
      {"btc-usd", "BTC-USD"},     {"", ""},                          {"\tusdtusdt\n", "USDT-USDT"},
  };
  for (const auto& [pair, inst] : cases) EXPECT_EQ(to_inst_id(pair), inst) << '"' << pair << '"';
}

TEST(OkxReaders, MillisecondTimes) {
  // Two different results for values that give no date. What does not read as a signed 64-bit
  // integer becomes the epoch: broken text, fractions, booleans, null and the unsigned maximum.
  // What reads as an integer but lies outside the range of dates becomes empty text, such as the
  // signed maximum. One leading sign is accepted, two are not.
  const std::pair<Json, const char*> cases[] = {
      {"1704067200123", "2024-01-01T00:00:00.123Z"},
      {1704067200123, "2024-01-01T00:00:00.123Z"},
      {"+1000", "1970-01-01T00:00:01.000Z"},
      {"-1000", "1969-12-31T23:59:59.000Z"},
      {"", "1970-01-01T00:00:00.000Z"},
      {"abc", "1970-01-01T00:00:00.000Z"},
      {"12.5", "1970-01-01T00:00:00.000Z"},
      {"+-5", "1970-01-01T00:00:00.000Z"},
      {1.5, "1970-01-01T00:00:00.000Z"},
      {true, "1970-01-01T00:00:00.000Z"},
      {nullptr, "1970-01-01T00:00:00.000Z"},
      {std::numeric_limits<std::uint64_t>::max(), "1970-01-01T00:00:00.000Z"},
      {std::numeric_limits<std::int64_t>::max(), ""},
      {"-99999999999999999", ""},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(ms_to_iso(value), text) << value.dump();
}

TEST(OkxReaders, LenientNumbers) {
  // The whole text must be a finite number, so "12.5x" and "nan" are absent while "+2" and "1e-8"
  // read. JSON numbers pass, but a boolean is not taken as 1.
  struct Case {
    Json value;
    std::optional<double> optional;
  };
  // A value that does not read is absent, never 0.
  const Case cases[] = {
      {"", {}},         {"abc", {}},       {"12.5", 12.5}, {3, 3},      {true, {}},
      {nullptr, {}},    {"1e-8", 1e-8},    {"-0.5", -0.5}, {"+2", 2},   {"12.5x", {}},
      {Json::array(), {}}, {"nan", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_opt_f64(c.value), c.optional) << c.value.dump();
}

// ------------------------------------------------------------ account

TEST(OkxParsing, Balances) {
  // Rows with an empty or absent currency are dropped, and a currency with zero balance is kept.
  // Here an amount that does not read does become 0.0, as USDT's empty availBal shows. Comparing
  // the dump also pins the names and the order of the fields.
  auto balances = parse_balances(Json::parse(R"({"code":"0","data":[{"details":[
      {"ccy":"USDT","eq":"1000.5","availBal":""},{"ccy":"","eq":"9"},{"eq":"9"},{"ccy":"BTC","eq":0.5,"availBal":"0.25"},
      {"ccy":"ETH","eq":"0","availBal":"0"}]}]})"));
  EXPECT_EQ(OrderedJson(balances).dump(),
            R"([{"currency":"USDT","balance":1000.5,"available":0.0},{"currency":"BTC","balance":0.5,"available":0.25},)"
            R"({"currency":"ETH","balance":0.0,"available":0.0}])");
  // A reply of an unexpected shape gives an empty list and no exception, even where the top level
  // is an array.
  for (const char* odd : {R"({"data":[]})", R"({"data":{}})", R"({"data":[{}]})", R"({"data":[{"details":{}}]})", "[]"})
    EXPECT_TRUE(parse_balances(Json::parse(odd)).empty()) << odd;
}

TEST(OkxParsing, OrderListings) {
  // Letter case is ignored. The empty status and three names mean the pending list; the others
  // read the history with a state filter. Both spellings of cancelled turn into the venue's
  // "canceled".
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"", "/api/v5/trade/orders-pending", "instType=SPOT"},
      {"OPEN", "/api/v5/trade/orders-pending", "instType=SPOT"},
      {"live", "/api/v5/trade/orders-pending", "instType=SPOT"},
      {"Pending", "/api/v5/trade/orders-pending", "instType=SPOT"},
      {"filled", "/api/v5/trade/orders-history", "instType=SPOT&state=filled"},
      {"Cancelled", "/api/v5/trade/orders-history", "instType=SPOT&state=canceled"},
      {"canceled", "/api/v5/trade/orders-history", "instType=SPOT&state=canceled"},
  };
  for (const auto& [status, path, query] : cases) {
    auto listing = orders_listing(status);
    EXPECT_EQ(listing.path, path) << status;
    EXPECT_EQ(listing.query.text(), query) << status;
  }
  // ADD_FAILURE runs only if nothing was thrown. The message holds the lower-cased status, so
  // "Closed" is reported as closed.
  try {
    orders_listing("Closed");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "unsupported orders status: closed");
  }
}

TEST(OkxParsing, Orders) {
  // The first row has no fill, so its amount is size times limit price: 2 x 100 = 200. The second
  // is partly filled, so its amount is the filled size times the average price: 0.5 x 100 = 50.
  // The venue sends a charge as a negative fee; it is stored as 0.1, and the net amount is 50 -
  // 0.1 = 49.9.
  auto orders = parse_orders(Json::parse(R"({"data":[
      {"ordId":"1","clOrdId":"","state":"live","side":"buy","instId":"BTC-USDT","sz":"2","px":"100","avgPx":"",
       "accFillSz":"0","fee":"0","cTime":"1704067200123"},
      {"ordId":"2","clOrdId":"mine","state":"partially_filled","side":"sell","instId":"ETH-USDT","sz":"1","px":"120",
       "avgPx":"100","accFillSz":"0.5","fee":"-0.1","cTime":1704067200000},
      {"ordId":3,"sz":"x"}]})"));
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(OrderedJson(orders[0]).dump(),
            R"({"id":"1","status":"live","side":"buy","currency_pair":"BTC-USDT","quantity":2.0,"price":100.0,)"
            R"("amount":200.0,"fees":0.0,"net_amount":200.0,"created_at":"2024-01-01T00:00:00.123Z"})");
  EXPECT_EQ(orders[1].order_id, "mine");
  EXPECT_EQ(orders[1].amount, 50);
  EXPECT_EQ(orders[1].filled, 0.5);
  EXPECT_DOUBLE_EQ(orders[1].fees, 0.1);
  EXPECT_DOUBLE_EQ(orders[1].net_amount, 49.9);
  EXPECT_EQ(orders[2].id, "") << "a non-text id reads as empty, and the row is kept";
  EXPECT_EQ(orders[2].created_at, "1970-01-01T00:00:00.000Z");
}

TEST(OkxParsing, OrderBodies) {
  struct Case {
    OrderParams params;
    const char* body;
  };
  // Market orders carry tgtCcy base_ccy so that sz counts the base currency; without it OKX reads
  // the size of a spot market buy in the quote currency. A price given with a market order is
  // still passed on. Numbers are written without an exponent or trailing zeros: 1e-7 becomes
  // 0.0000001 and 1.0 becomes 1.
  const Case cases[] = {
      {{"SELL", "BTC-USDT", 0.5, "Market", {}},
       R"({"instId":"BTC-USDT","ordType":"market","side":"sell","sz":"0.5","tdMode":"cash","tgtCcy":"base_ccy"})"},
      {{"buy", "btc/usdt", 0.001, "limit", 65000.5},
       R"({"instId":"BTC-USDT","ordType":"limit","px":"65000.5","side":"buy","sz":"0.001","tdMode":"cash"})"},
      {{"buy", "ETHBTC", 1e-7, "market", 0.05},
       R"({"instId":"ETH-BTC","ordType":"market","px":"0.05","side":"buy","sz":"0.0000001","tdMode":"cash","tgtCcy":"base_ccy"})"},
      {{"buy", "BTC-USDT", 1, "limit", 1.0},
       R"({"instId":"BTC-USDT","ordType":"limit","px":"1","side":"buy","sz":"1","tdMode":"cash"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(order_body(c.params).dump(), c.body);
}

TEST_F(OkxTest, OrderChecksRunBeforeAnythingIsSent) {
  struct Case {
    OrderParams params;
    const char* message;
  };
  // The rows pin the order of the checks: side, then type, then price. The first row has a bad
  // side and a bad type, and only the side is reported. The last shows that "LIMIT" is recognised
  // in capitals, since it gets as far as the price check.
  const Case cases[] = {
      {{"long", "BTC-USDT", 1, "stop", 1.0}, "invalid side: long"},
      {{"Buy", "BTC-USDT", 1, "stop", 1.0}, "unsupported order type: stop"},
      {{"buy", "BTC-USDT", 1, "LIMIT", {}}, "limit order requires price"},
  };
  for (const auto& c : cases) EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Okx, c.params)), c.message);
  // The count covers all three rows, so not even a lookup may go out before the parameters are
  // checked.
  EXPECT_EQ(venue.request_count(), 0u);
}

TEST_F(OkxTest, SidesInAnyLetterCaseAndNothingElse) {
  // The helper gets the accepted sides, a way to try one, the request count and the side that
  // arrived. The last lambda parses the newest body the fake recorded, so it may only be called
  // after an order has reached the fake.
  fakes::expect_sides(
      fakes::exchange_sides(),
      [&](const std::string& side) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Okx, {side, "BTC-USDT", 0.001, "limit", 1.5})); },
      [&] { return venue.request_count(); },
      [&] { return Json::parse(okx.placed().back())["side"].get<std::string>(); });
}

TEST_F(OkxTest, NoQuantityButAPositiveNumberIsSent) {
  // Everything except the quantity is valid, and a market order needs no price, so a refusal can
  // only be due to the number under test.
  fakes::expect_quantities_refused([&](double q) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Okx, {"buy", "BTC-USDT", q, "market", std::nullopt})); },
                                   [&] { return venue.request_count(); });
}

TEST_F(OkxTest, AUsdOrderGoesToTheUsdInstrumentTheCallerNamed) {
  // The fake lists no BTC-USD spot market: the venue's own refusal comes back.
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Okx, {"buy", "btc/usd", 1, "market", {}})),
            "OKX error 1: All operations failed \u2014 sCode 51001: Instrument ID doesn't exist.");
  // Exactly one body arrived, and it names BTC-USD. The explicit separator keeps USD, and the
  // adapter does not try again with another instrument after the refusal. The fake records a body
  // even when it refuses the order.
  EXPECT_THAT(okx.placed(), ElementsAre(HasSubstr(R"("instId":"BTC-USD")")));
  // Prices may still read the USDT market.
  EXPECT_EQ(run(adapter().get_price("BTCUSD")).pair, "BTC-USDT");
}

TEST_F(OkxTest, PlaceListAndCancel) {
  auto placed = run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Okx, {"buy", "ETH-USDT", 0.5, "limit", 1.0}));
  const std::string id = placed["ordId"];
  auto open = run(adapter().get_orders("open"));
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, id);
  EXPECT_EQ(open[0].currency_pair, "ETH-USDT");
  EXPECT_EQ(run(adapter().get_order(id))->id, id);

  // The caller gives only an id, but the venue also wants the instrument. The adapter first lists
  // the open orders to find it, then posts the cancellation, which is why ETH-USDT appears in the
  // body below.
  run(adapter().cancel_order(id));
  const auto seen = last_request();
  EXPECT_EQ(seen.target, "/api/v5/trade/cancel-order");
  EXPECT_EQ(seen.body, fmt::format(R"({{"instId":"ETH-USDT","ordId":"{}"}})", id));
  EXPECT_TRUE(okx.open_orders().empty());

  venue.clear_requests();
  // The order is already gone, so the lookup finds nothing and the call ends there. The single
  // request counted below is that listing.
  EXPECT_EQ(test::failure_of(adapter().cancel_order(id)),
            fmt::format("OKX cancel_order: ordId {} not found in open orders", id));
  EXPECT_EQ(venue.request_count(), 1u) << "no POST for an order that is not open";
}

TEST_F(OkxTest, FilledOrdersAreLookedUpAfterTheOpenOnes) {
  // The amount must come from the average fill price, 1 x 101 = 101, and not from the limit price
  // of 100.
  okx.add_filled_order({{"ordId", "9"}, {"clOrdId", "c9"}, {"state", "filled"}, {"instId", "BTC-USDT"},
                        {"sz", "1"}, {"px", "100"}, {"avgPx", "101"}, {"accFillSz", "1"}, {"fee", "-0.1"}});
  // Looked up by the client's own id, so get_order matches clOrdId as well as ordId. The open list
  // holds no such order, and the last request is therefore the one for the filled history.
  auto found = run(adapter().get_order("c9"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "9");
  EXPECT_EQ(found->amount, 101);
  EXPECT_EQ(last_request().target, "/api/v5/trade/orders-history?instType=SPOT&state=filled");
}

TEST_F(OkxTest, CancelRefusals) {
  // Order 5 has to be open, or the cancellation would stop at the lookup and the replies below
  // would never be used. Order 6 has a number for its instrument, so no cancel body can be built,
  // and it is reported as not found.
  okx.add_open_order({{"ordId", "5"}, {"instId", "BTC-USDT"}, {"state", "live"}});
  okx.add_open_order({{"ordId", "6"}, {"instId", 7}});
  // The envelope says success in each row, so the verdict comes from the first row of data. An
  // absent sCode counts as a refusal and leaves a gap in the message, an absent sMsg becomes
  // "unknown", and data that is not a list is treated like an empty one.
  const std::vector<fakes::FailureRow> rows = {
      {"refused", fakes::Reply::json(ok({{{"ordId", "5"}, {"sCode", "51400"}, {"sMsg", "Cancellation failed"}}})),
       "OKX cancel_order rejected 51400: Cancellation failed"},
      {"refused without words", fakes::Reply::json(ok({{{"ordId", "5"}}})), "OKX cancel_order rejected : unknown"},
      {"empty data", fakes::Reply::json(ok(Json::array())), "OKX cancel_order: empty data"},
      {"data not a list", fakes::Reply::json(ok(Json::object())), "OKX cancel_order: empty data"},
  };
  // The lambda is a coroutine and captures nothing: captures live in the lambda object, not in the
  // coroutine's frame, and could be gone when it resumes. What it needs comes in as a parameter.
  expect_failures("POST", "/api/v5/trade/cancel-order", rows,
                  [](OkxAdapter& a) -> Task<void> { co_await a.cancel_order("5"); });
  EXPECT_EQ(test::failure_of(adapter().cancel_order("6")), "OKX cancel_order: ordId 6 not found in open orders");
}

TEST(OkxParsing, Positions) {
  // Three of six rows stay, because a zero, empty or absent pos means that nothing is held. On a
  // net row the sign of pos gives the side and its absolute value the size, so "-2" is a short of
  // 2.
  auto positions = parse_positions(Json::parse(R"({"data":[
      {"instId":"BTC-USDT-SWAP","pos":"-2","posSide":"net","avgPx":"65000","markPx":"64000","upl":"20","lever":"5",
       "notionalUsd":"1000","margin":"","imr":""},
      {"instId":"ETH-USDT-SWAP","pos":"0"},
      {"instId":"ETH-USDT-SWAP","pos":""},
      {"instId":"ETH-USDT-SWAP"},
      {"instId":"ETH-USDT-SWAP","pos":"3","posSide":"long","imr":"12.5","margin":"x","lever":""},
      {"instId":"SOL-USDT-SWAP","pos":4,"posSide":7,"margin":"8"}]})"));
  ASSERT_EQ(positions.size(), 3u);
  // With margin and imr both empty, the margin is worked out as notional divided by leverage: 1000
  // / 5 = 200.
  EXPECT_EQ(OrderedJson(positions[0]).dump(),
            R"({"pair":"BTC-USDT-SWAP","side":"short","size":2.0,"entry":65000.0,"mark":64000.0,"pnl_usd":20.0,)"
            R"("margin_usd":200.0,"leverage":5.0,"notional_usd":1000.0})");
  EXPECT_EQ(positions[1].side, "long");
  // The margin field does not read here, so imr is used instead. The row after the next shows a
  // readable margin being taken directly.
  EXPECT_EQ(positions[1].margin_usd, 12.5);
  EXPECT_EQ(positions[1].leverage, std::nullopt);
  EXPECT_EQ(positions[2].side, "long") << "a non-text posSide is net";
  EXPECT_EQ(positions[2].margin_usd, 8);
}

TEST_F(OkxTest, ClosingAPosition) {
  okx.set_positions(Json::parse(R"([
      {"instId":"BTC-USDT-SWAP","pos":"1","posSide":"short","mgnMode":"isolated"},
      {"instId":"ETH-USDT-SWAP","pos":"-3","posSide":"net"},
      {"instId":"SOL-USDT-SWAP","pos":"0","posSide":"net"}])"));
  // The zero SOL row is left out, which leaves two. The ETH row is net with -3, hence short.
  auto held = run(adapter().get_positions());
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[1].side, "short");
  EXPECT_EQ(last_request().target, "/api/v5/account/positions") << "no instrument-type filter";
  Position long_btc{"BTC-USDT-SWAP", "long", 1, {}, {}, {}, {}, {}, {}, {}};
  // The held row is explicitly short, so a request to close a long does not match it and fails. In
  // the next check the row exists but has size zero, which also counts as not open.
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_close(adapter(), helix::platform::PlatformId::Okx, long_btc)),
            "OKX close: no open long position for BTC-USDT-SWAP");
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_close(adapter(), helix::platform::PlatformId::Okx, {"SOL-USDT-SWAP", "long", 1, {}, {}, {}, {}, {}, {}, {}})),
            "OKX close: no open long position for SOL-USDT-SWAP");

  // The pair is normalized before it is matched. The margin mode and posSide in the close body
  // come from the venue's row, as the position handed in carries no mode.
  auto reply = run(zavro::fakes::gate_close(adapter(), helix::platform::PlatformId::Okx, {"btc-usdt-swap", "short", 1, {}, {}, {}, {}, {}, {}, {}}));
  EXPECT_EQ(reply["code"], "0") << "the whole envelope comes back";
  EXPECT_EQ(last_request().body, R"({"autoCxl":true,"instId":"BTC-USDT-SWAP","mgnMode":"isolated","posSide":"short"})");

  run(zavro::fakes::gate_close(adapter(), helix::platform::PlatformId::Okx, {"ETH-USDT-SWAP", "long", 3, {}, {}, {}, {}, {}, {}, {}}));
  EXPECT_EQ(last_request().body, R"({"autoCxl":true,"instId":"ETH-USDT-SWAP","mgnMode":"cross"})")
      << "a net row matches either side, carries no posSide, and closes cross without a mode";
}

// ------------------------------------------------------------ market data

TEST(OkxParsing, Ticker) {
  // Fields may come as text or as numbers. High and volume do not read, so they are left out of
  // the JSON and not shown as zero.
  auto price = parse_ticker(
      Json::parse(R"({"data":[{"askPx":"2","bidPx":1,"last":"1.5","high24h":"","low24h":"0.5","vol24h":"x"}]})"),
      "BTC-USDT");
  EXPECT_EQ(OrderedJson(price).dump(), R"({"pair":"BTC-USDT","ask":2.0,"bid":1.0,"last":1.5,"low":0.5})");
  // An empty list, data of the wrong type and an absent member all end in the same error, which
  // names the pair.
  for (const char* empty : {R"({"data":[]})", R"({"data":"x"})", R"({})"}) {
    try {
      parse_ticker(Json::parse(empty), "BTC-USDT");
      ADD_FAILURE() << empty;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "OKX ticker: empty data for BTC-USDT");
    }
  }
}

TEST(OkxParsing, BooksInContractsBecomeBaseQuantities) {
  // The one-element row and the bare text are skipped, which leaves three bids. The bid with price
  // zero stays, to test the division for inverse contracts.
  const Json book = Json::parse(R"({"bids":[["50000","2","0","1"],["49000","3"],["1"],"x",["0","2"]],
                                   "asks":[["50001","4"]],"ts":"1704067200123"})");
  struct Case {
    const char* name;
    std::optional<okx_contracts::Contract> contract;
    std::vector<double> bid_quantities;
  };
  // Without a contract the size is already in base units. Linear: contracts times the contract
  // value, 2 x 0.01 = 0.02. Inverse: contracts times the value divided by the price, 2 x 100 /
  // 50000 = 0.004. At price zero the inverse quantity is set to 0 instead of dividing.
  const Case cases[] = {
      {"spot: as sent", std::nullopt, {2, 3, 2}},
      {"linear 0.01", okx_contracts::Contract{0.01, false}, {0.02, 0.03, 0.02}},
      {"inverse 100", okx_contracts::Contract{100, true}, {0.004, 300.0 / 49000, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_book(book, "BTC-USD-SWAP", c.contract);
    ASSERT_EQ(parsed.bids.size(), c.bid_quantities.size());
    for (std::size_t i = 0; i < parsed.bids.size(); ++i) EXPECT_DOUBLE_EQ(parsed.bids[i].quantity, c.bid_quantities[i]);
    // Prices are the same for all three cases, because the contract changes quantities only: 50001
    // - 50000 = 1.
    EXPECT_EQ(parsed.best_bid, 50000);
    EXPECT_EQ(parsed.spread, 1);
    EXPECT_EQ(parsed.last_updated, "2024-01-01T00:00:00.123Z");
  }
  // A side that is not a list counts as empty. The best ask and both spreads are then null, since
  // they need both sides, while the totals are still given as text with eight decimals.
  auto one_sided = parse_book(Json::parse(R"({"bids":[["100","1"]],"asks":{},"ts":1704067200123})"), "X", {});
  EXPECT_EQ(OrderedJson(one_sided).dump(),
            R"({"pair":"X","best_bid":100.0,"best_ask":null,"spread":null,"spread_pct":null,)"
            R"("bids":[{"price":100.0,"quantity":1.0}],"asks":[],"total_bid_qty":"1.00000000","total_ask_qty":"0.00000000"})");
}

TEST_F(OkxTest, SwapBooksLoadTheirContractOnce) {
  // Without this, a contract list loaded by another test would make the instruments request below
  // disappear.
  clear_contracts();
  auto book = run(adapter().get_orderbook("btc-usdt-swap"));
  EXPECT_EQ(book.pair, "BTC-USDT-SWAP");
  ASSERT_EQ(book.bids.size(), 2u);
  EXPECT_DOUBLE_EQ(book.bids[0].quantity, 0.2);  // 20 contracts of 0.01
  EXPECT_DOUBLE_EQ(book.asks[0].quantity, 0.3);
  EXPECT_EQ(book.total_bid_qty, "0.25000000");
  run(adapter().get_orderbook("BTC-USDT-SWAP"));
  std::vector<std::string> targets;
  for (const auto& seen : venue.requests()) targets.push_back(seen.target);
  // The book is fetched first and the contract list after it. The second book uses the cached
  // contract, so only its own request follows, although the pair was written in a different letter
  // case.
  EXPECT_THAT(targets, ElementsAre("/api/v5/market/books?instId=BTC-USDT-SWAP&sz=20",
                                   "/api/v5/public/instruments?instType=SWAP",
                                   "/api/v5/market/books?instId=BTC-USDT-SWAP&sz=20"));
  EXPECT_EQ(venue.requests()[1].header("x-simulated-trading"), std::nullopt) << "the list is asked without headers";

  // A spot book needs no contract, and its quantities are taken as they were sent.
  auto spot = run(adapter().get_orderbook("BTC-USDT"));
  EXPECT_DOUBLE_EQ(spot.bids[0].quantity, 0.3);
  EXPECT_EQ(spot.best_ask, 65000.2);
}

TEST_F(OkxTest, ASwapMissingFromTheListFails) {
  clear_contracts();
  // The book reply holds one valid row, so that the call gets past the empty-data check and fails
  // at the contract lookup.
  venue.on("GET", "/api/v5/market/books", fakes::Reply::json(ok(Json::parse(R"([{"bids":[["1","1"]],"asks":[]}])"))));
  EXPECT_EQ(test::failure_of(adapter().get_orderbook("ETH-USDT-SWAP")), "OKX has no contract spec for ETH-USDT-SWAP");
  venue.on("GET", "/api/v5/public/instruments", fakes::Reply::json(ok(Json::array())));
  // Clears again because the first lookup may have left the listed contracts in the cache; a
  // cached BTC-USDT-SWAP would never ask for the list that is now empty. An empty list has its own
  // message, apart from that for one unlisted instrument.
  clear_contracts();
  EXPECT_EQ(test::failure_of(adapter().get_orderbook("BTC-USDT-SWAP")),
            "OKX instruments: no SWAP contracts in response");
  venue.on("GET", "/api/v5/market/books", fakes::Reply::json(ok(Json::array())));
  EXPECT_EQ(test::failure_of(adapter().get_orderbook("BTC-USDT")), "OKX books: empty data for BTC-USDT");
}

TEST(OkxParsing, Bars) {
  // The argument is a chart range, not a bar length, so "1D" gives 15m bars. Letter case counts:
  // "1m" stays 1m while "1M" gives 6H. Names that are not known, such as "4h" and "1d", fall back
  // to 1H.
  const std::pair<const char*, const char*> cases[] = {{"1m", "1m"}, {"1D", "15m"}, {"1W", "1H"}, {"1M", "6H"},
                                                       {"3M", "1D"}, {"4h", "1H"},  {"1d", "1H"}, {"", "1H"}};
  for (const auto& [timeframe, bar] : cases) EXPECT_EQ(bar_for(timeframe), bar) << timeframe;
}

TEST(OkxParsing, CandlesOldestFirst) {
  // Three of seven rows stay: a numeric time, a row of four members, a time that does not read and
  // a bare text are dropped. Five members are enough, and an empty close becomes 0. Times change
  // from milliseconds to seconds with the fraction kept, so 1704067260500 gives 1704067260.5. The
  // input is in no particular order, so the result must be sorted, not merely reversed.
  auto candles = parse_candles(Json::parse(R"({"data":[
      ["1704067320000","4","5","3","4.5","9"],
      [1704067260000,"1","1","1","1"],
      ["1704067260000","2","3","1"],
      ["x","2","3","1","2"],
      "row",
      ["1704067200000","1","2","0.5","","1"],
      ["1704067260500","2","3","1","2.5"]]})"));
  ASSERT_EQ(candles.size(), 3u);
  EXPECT_EQ(candles_json(candles).dump(),
            "[[1704067200.0,1.0,2.0,0.5,0.0],[1704067260.5,2.0,3.0,1.0,2.5],[1704067320.0,4.0,5.0,3.0,4.5]]");
}

TEST_F(OkxTest, CandleRequests) {
  auto latest = run(adapter().get_ohlcv("btc/usdt", "1D"));
  EXPECT_EQ(latest.size(), 3u);
  EXPECT_LT(latest.front()[0], latest.back()[0]);
  EXPECT_EQ(last_request().target, "/api/v5/market/candles?instId=BTC-USDT&bar=15m&limit=300");
  // The caller's time is in seconds and the venue's in milliseconds, hence 1704067200 becomes
  // 1704067200000. Older candles have their own endpoint, where the adapter asks for 100 and not
  // 300.
  run(adapter().get_ohlcv_before("BTC-USDT", "4h", 1704067200));
  EXPECT_EQ(last_request().target,
            "/api/v5/market/history-candles?instId=BTC-USDT&bar=1H&after=1704067200000&limit=100");
  // Times 1000 does not fit in 64 bits, and signed overflow is undefined behaviour in C++, so the
  // product is clamped to the limit. The next call checks the same at the lower end.
  run(adapter().get_ohlcv_before("BTC-USDT", "1m", std::numeric_limits<std::int64_t>::max() - 1));
  EXPECT_EQ(last_request().query.at("after"), "9223372036854775807") << "saturates";
  run(adapter().get_ohlcv_before("BTC-USDT", "1m", std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(last_request().query.at("after"), "-9223372036854775808");
}

TEST_F(OkxTest, FundingOnlyForSwaps) {
  // A spot pair has no funding, so the adapter answers from the name alone, and the zero count
  // below shows that it sends nothing.
  EXPECT_EQ(run(adapter().get_funding_rate("BTC-USDT")), std::nullopt);
  EXPECT_EQ(venue.request_count(), 0u);
  auto rate = run(adapter().get_funding_rate("btc-usdt-swap"));
  ASSERT_TRUE(rate);
  EXPECT_EQ(OrderedJson(*rate).dump(), R"({"pair":"BTC-USDT-SWAP","rate":0.0001,"next_funding_time":1704096000000})");
  EXPECT_EQ(last_request().target, "/api/v5/public/funding-rate?instId=BTC-USDT-SWAP");

  // The funding time is read from text only: "-5" gives -5, while an empty text or the number 170
  // gives no time. An absent rate does not discard the result, but a reply without rows gives no
  // result at all.
  EXPECT_EQ(parse_funding(Json::parse(R"({"data":[{"fundingRate":"0.0002","nextFundingTime":""}]})"), "P")
                ->next_funding_time,
            std::nullopt);
  EXPECT_EQ(parse_funding(Json::parse(R"({"data":[{"nextFundingTime":"-5"}]})"), "P")->next_funding_time, -5);
  EXPECT_EQ(parse_funding(Json::parse(R"({"data":[{"nextFundingTime":170}]})"), "P")->next_funding_time,
            std::nullopt);
  EXPECT_EQ(parse_funding(Json::parse(R"({"data":[]})"), "P"), std::nullopt);
}

TEST_F(OkxTest, SpotInstruments) {
  auto instruments = run(adapter().get_instruments());
  std::vector<std::string> symbols;
  for (const auto& instrument : instruments) symbols.push_back(instrument.symbol);
  EXPECT_EQ(symbols, fakes::FakeOkx::spot_ids()) << "the suspended pair is left out";
  EXPECT_EQ(OrderedJson(instruments[0]).dump(), R"({"symbol":"BTC-USDT","base":"BTC","quote":"USDT","kind":"spot"})");
  EXPECT_EQ(last_request().target, "/api/v5/public/instruments?instType=SPOT");

  // Only a state given as text can exclude a row: an absent state and the number 1 both pass,
  // "suspend" does not. A row without a base currency is dropped. Duplicates are kept, so A-B
  // appears twice.
  auto parsed = parse_spot_instruments(Json::parse(R"({"data":[
      {"instId":"A-B","baseCcy":"A","quoteCcy":"B"},
      {"instId":"C-D","baseCcy":"C","quoteCcy":"D","state":"suspend"},
      {"instId":"E-F","quoteCcy":"F","state":"live"},
      {"instId":"G-H","baseCcy":"G","quoteCcy":"H","state":1},
      {"instId":"A-B","baseCcy":"A","quoteCcy":"B","state":"live"}]})"));
  symbols.clear();
  for (const auto& instrument : parsed) symbols.push_back(instrument.symbol);
  EXPECT_THAT(symbols, ElementsAre("A-B", "G-H", "A-B"));
}

// ------------------------------------------------------------ failures

TEST_F(OkxTest, GetFailureForms) {
  // The shared helper supplies the failures common to adapters, with OKX's two message formats
  // filled in; the rows added below are particular to its envelope.
  auto rows = fakes::reply_failures("/api/v5/account/balance", "OKX HTTP {}: {}",
                                    "OKX response parse error: {} \u2014 body: {}");
  rows.push_back({"refusal with a 401 is a status error",
                  fakes::Reply::json({{"code", "50113"}, {"msg", "Invalid Sign"}}, 401),
                  R"(OKX HTTP 401 Unauthorized: {"code":"50113","msg":"Invalid Sign"})"});
  // On a GET the sCode detail inside data is not added to the message. The POST test uses the same
  // reply and does expect it.
  rows.push_back({"refusal", fakes::Reply::json({{"code", "51008"}, {"msg", "Order failed"},
                                                 {"data", {{{"sCode", "51008"}, {"sMsg", "Insufficient balance"}}}}}),
                  "OKX error 51008: Order failed"});
  // Only a text code is read. The number 0 is therefore no success and shows as a question mark,
  // although the message says ok.
  rows.push_back({"code as a number", fakes::Reply::json({{"code", 0}, {"msg", "ok"}, {"data", Json::array()}}),
                  "OKX error ?: ok"});
  rows.push_back({"no code, no message", fakes::Reply::json({{"data", Json::array()}}), "OKX error ?: unknown"});
  rows.push_back({"not an object", fakes::Reply::json(Json::array()), "OKX error ?: unknown"});
  // The code is compared as text with "0", so "00" is an error. An empty msg that is present stays
  // empty; only an absent one becomes "unknown".
  rows.push_back({"code 00", fakes::Reply::json({{"code", "00"}, {"msg", ""}}), "OKX error 00: "});
  expect_failures("GET", "/api/v5/account/balance", rows,
                  [](OkxAdapter& a) -> Task<void> { co_await a.get_balances(); });
}

TEST_F(OkxTest, PostFailureForms) {
  auto rows = fakes::reply_failures("/api/v5/trade/order", "OKX HTTP {}: {}",
                                    "OKX response parse error: {} \u2014 body: {}");
  // A POST adds the sCode and sMsg of the order's row, because the envelope's own message is often
  // only general.
  rows.push_back({"refusal with the order's detail",
                  fakes::Reply::json({{"code", "51008"}, {"msg", "Order failed"},
                                      {"data", {{{"sCode", "51008"}, {"sMsg", "Insufficient balance"}}}}}),
                  "OKX error 51008: Order failed \u2014 sCode 51008: Insufficient balance"});
  rows.push_back({"detail without a code",
                  fakes::Reply::json({{"code", "1"}, {"msg", "All operations failed"}, {"data", {{{"sMsg", "x"}}}}}),
                  "OKX error 1: All operations failed \u2014 sCode : x"});
  // The detail is left out when its message is empty, even though the row has an sCode.
  rows.push_back({"empty detail is left out",
                  fakes::Reply::json({{"code", "1"}, {"msg", "All operations failed"},
                                      {"data", {{{"sCode", "1"}, {"sMsg", ""}}}}}),
                  "OKX error 1: All operations failed"});
  // A zero envelope code only says that the request was processed. The row's sCode decides about
  // the order, so it has to be checked as well.
  rows.push_back({"accepted envelope, refused order",
                  fakes::Reply::json(ok({{{"ordId", ""}, {"sCode", "51121"}, {"sMsg", "Order count should be the integer multiples of the lot size"}}})),
                  "OKX place_order rejected 51121: Order count should be the integer multiples of the lot size"});
  rows.push_back({"refused order without words", fakes::Reply::json(ok({{{"ordId", ""}}})),
                  "OKX place_order rejected : unknown"});
  // This row has no ordId. In the outcome test below, a numeric sCode of 0 that comes with an
  // ordId does count as placed.
  rows.push_back({"sCode as a number is no success", fakes::Reply::json(ok({{{"sCode", 0}, {"sMsg", "?"}}})),
                  "OKX place_order rejected : ?"});
  rows.push_back({"empty data", fakes::Reply::json(ok(Json::array())), "OKX place_order: empty data"});
  expect_failures("POST", "/api/v5/trade/order", rows, [](OkxAdapter& a) -> Task<void> {
    OrderParams params{"buy", "BTC-USDT", 0.001, "limit", 1.0};  // named: GCC 12 and co_await
    co_await zavro::fakes::gate_place(a, helix::platform::PlatformId::Okx, std::move(params));
  });
}

TEST_F(OkxTest, MarketDataFailureForms) {
  auto rows = fakes::reply_failures("/api/v5/market/ticker", "OKX HTTP {}: {}",
                                    "OKX response parse error: {} \u2014 body: {}");
  rows.push_back({"unknown instrument",
                  fakes::Reply::json({{"code", "51001"}, {"msg", "Instrument ID doesn't exist."}, {"data", Json::array()}}),
                  "OKX error 51001: Instrument ID doesn't exist."});
  rows.push_back({"no ticker", fakes::Reply::json(ok(Json::array())), "OKX ticker: empty data for BTC-USDT"});
  // The caller writes BTCUSDT and the message names BTC-USDT: errors report the normalized
  // instrument.
  expect_failures("GET", "/api/v5/market/ticker", rows,
                  [](OkxAdapter& a) -> Task<void> { co_await a.get_price("BTCUSDT"); });
}

// ------------------------------------------------------------ outcomes

// An order's outcome from OKX's own code: a refusal only where the code says
// the order was not accepted; the venue's time-outs and system errors, a 5xx
// and a code this adapter does not know leave it unknown, so that no path
// sends the order again on its own.
TEST_F(OkxTest, AnOrdersOutcomeIsTheVenuesCode) {
  using gate::Outcome;
  // The id defaults to nullopt, so only rows for a placed order name one; the check below then
  // also proves that no id is reported for a refused or unknown order.
  struct Row {
    const char* name;
    fakes::Reply reply;
    Outcome outcome;
    std::optional<std::string> id = std::nullopt;
  };
  const Json timed_out = Json::parse(R"([{"ordId":"","clOrdId":"","sCode":"51149","sMsg":"Order timed out"}])");
  // The HTTP status alone does not settle a 400: code 50004 is unknown and 51000 is refused. A 5xx
  // does settle it, so 51008 means refused with a 200 but unknown with a 503. Success needs an
  // order row, since a zero code with empty data is unknown. A code or sCode given as the number 0
  // is placed when the row has an id.
  const Row rows[] = {
      {"400, 50004 Endpoint request timeout",
       fakes::Reply::json({{"code", "50004"}, {"msg", "Endpoint request timeout. "}, {"data", Json::array()}}, 400),
       Outcome::unknown},
      {"200, sCode 51149 Order timed out",
       fakes::Reply::json({{"code", "1"}, {"msg", "All operations failed"}, {"data", timed_out}}), Outcome::unknown},
      {"200, code 0 but sCode 51149", fakes::Reply::json(ok(timed_out)), Outcome::unknown},
      {"200, code the number 0", fakes::Reply::json(Json::parse(
           R"({"code":0,"msg":"","data":[{"ordId":"312269865356374016","clOrdId":"","sCode":"0","sMsg":""}]})")),
       Outcome::placed, "312269865356374016"},
      {"200, sCode the number 0",
       fakes::Reply::json(Json::parse(R"({"code":"0","msg":"","data":[{"ordId":"77","sCode":0,"sMsg":""}]})")),
       Outcome::placed, "77"},
      {"200, insufficient balance 51008",
       fakes::Reply::json(Json::parse(
           R"({"code":"1","msg":"All operations failed","data":[{"ordId":"","sCode":"51008","sMsg":"Order failed. Insufficient USDT balance in account."}]})")),
       Outcome::refused},
      {"400, parameter error 51000",
       fakes::Reply::json({{"code", "51000"}, {"msg", "Parameter sz error"}, {"data", Json::array()}}, 400),
       Outcome::refused},
      {"429, rate limit 50011", fakes::Reply::json({{"code", "50011"}, {"msg", "Too Many Requests"}}, 429),
       Outcome::refused},
      {"200, a code the adapter does not know",
       fakes::Reply::json(Json::parse(R"({"code":"1","msg":"","data":[{"ordId":"","sCode":"59999","sMsg":"?"}]})")),
       Outcome::unknown},
      {"200, no order row", fakes::Reply::json(ok(Json::array())), Outcome::unknown},
      {"500", fakes::Reply::text("upstream error", 500), Outcome::unknown},
      {"503 with a refusal's code", fakes::Reply::json({{"code", "51008"}, {"msg", "?"}}, 503), Outcome::unknown},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each pass sets the reply for the same route, so the order below gets this row's answer.
    venue.on("POST", "/api/v5/trade/order", row.reply);
    // The request count keeps growing over the loop, so each row is measured from its own starting
    // point.
    const std::size_t before = venue.request_count();
    const auto sent = run(
        fakes::gate_outcome(adapter(), helix::platform::PlatformId::Okx, {"buy", "BTC-USDT", 0.001, "limit", 1.5}));
    EXPECT_EQ(sent.outcome, row.outcome) << sent.message;
    EXPECT_EQ(sent.order_id, row.id);
    // Exactly one more request, whatever the outcome. A retry after a time-out or a 5xx could
    // place the order twice, because the first one may have been accepted.
    EXPECT_EQ(venue.request_count(), before + 1) << "sent once";
  }
}

}  // namespace
}  // namespace zavro::broker::okx
