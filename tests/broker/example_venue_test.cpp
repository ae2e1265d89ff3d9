// A venue that exists only in this test, written the way every adapter is:
// constants, one pure signer, the envelope check, short operations over
// pure parsers. The tests below are the pattern each venue's tests follow:
// signing known answer, request shape at the fake, parsing table, failure
// table.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/mod.hpp"
#include "broker/rest.hpp"
#include "fakes/venue_fixture.hpp"
#include "platform/crypto.hpp"
#include "platform/json.hpp"

namespace zavro::broker::example {

// ------------------------------------------------------------ the adapter

namespace json = platform::json;
using platform::runtime::Clock;

// The default endpoint of ExampleAdapter. The .invalid ending is reserved and never resolves, so
// an adapter built without a fake's endpoint cannot reach a real host.
constexpr const char* kRestBase = "https://api.example.invalid";
// The name opens the error texts that FailureForms expects, such as "Example HTTP 401
// Unauthorized". Changing it means changing those rows too.
const rest::Venue kVenue{.name = "Example", .timeout = std::chrono::seconds(15)};

// Filled by position in the tests, key before secret. The key travels in a header, while the
// secret goes into the HMAC and is not sent.
struct Credentials {
  std::string key;
  std::string secret;
};

// Hex HMAC-SHA256 over the time in milliseconds, the method, the target and
// the body, exactly as sent.
rest::Signature sign(const rest::SignInput& in, const Credentials& credentials) {
  // Made once and used twice, in the signed text and in X-EX-TS. Two separate readings could
  // differ, and the signature would then not match the header.
  const std::string time = std::to_string(in.now_ms);
  // The parts are joined without separators: 1704067200000, GET, /api/v1/balances and an empty
  // body give "1704067200000GET/api/v1/balances".
  const std::string text = time + std::string(in.method) + in.target() + std::string(in.body);
  const std::string mac = platform::crypto::hex_encode(platform::crypto::hmac_sha256(credentials.secret, text));
  // KnownAnswer compares these headers with ElementsAre, so their order here is part of what it
  // checks.
  return {{{"X-EX-KEY", credentials.key}, {"X-EX-TS", time}, {"X-EX-SIGN", mac}}};
}

// {"ok": true, "result": ...}; anything else is the venue's refusal.
void check_envelope(const Json& reply, std::string_view) {
  // A reply that is not an object and an object without "ok" both end up at end(), so both are
  // treated as a refusal.
  auto ok = reply.is_object() ? reply.find("ok") : reply.end();
  // The type is checked before get<bool>(), which throws a library error on other types. The text
  // "true" is therefore a refusal with the venue's own message, not a success.
  if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) return;
  std::string code = json::member_text(reply, "code");
  std::string message = json::member_text(reply, "msg");
  // Both parts have a stand-by text: {"ok": false} alone gives "Example error ?: unknown".
  throw Error(fmt::format("Example error {}: {}", code.empty() ? "?" : code, message.empty() ? "unknown" : message));
}

// The pair is the caller's own text and is not read from the reply. Unreadable ask, bid and last
// become 0, while unreadable high, low and volume stay absent, so a caller can tell a missing
// volume from a volume of 0.
PriceData parse_ticker(const Json& result, std::string pair) {
  PriceData price;
  price.pair = std::move(pair);
  price.ask = json::member_number(result, "ask");
  price.bid = json::member_number(result, "bid");
  price.last = json::member_number(result, "last");
  price.high = json::member_number_opt(result, "high");
  price.low = json::member_number_opt(result, "low");
  price.volume = json::member_number_opt(result, "volume");
  return price;
}

// Rows without a currency are skipped; a reply that is not a list gives none.
std::vector<Balance> parse_balances(const Json& result) {
  std::vector<Balance> balances;
  // Iterating over a JSON object would visit its member values as if they were rows, so anything
  // but a list stops here.
  if (!result.is_array()) return balances;
  for (const auto& row : result) {
    // An asset that is not a text, such as 7, reads as empty, and its row is skipped like one
    // without the member.
    std::string currency = json::member_text(row, "asset");
    if (currency.empty()) continue;
    // Missing or unreadable amounts count as 0 and the row stays: {"asset":"ETH","free":"x"} gives
    // ETH with 0 and 0.
    balances.push_back({currency, json::member_number(row, "total"), json::member_number(row, "free"), {}});
  }
  return balances;
}

// Each operation awaits one call on client_ and hands the "result" member to a parser or back to
// the caller. Signing and the envelope check are given to the client at construction, so the
// operations do not deal with them.
class ExampleAdapter {
 public:
  // The credentials move into the signing lambda, which the client then holds; the adapter keeps
  // no copy of its own. Tests pass the fake's endpoint and a frozen clock, which makes the
  // signatures repeatable.
  explicit ExampleAdapter(Credentials credentials, rest::Endpoint endpoint = {kRestBase},
                          Clock& clock = platform::runtime::system_clock())
      : client_(kVenue, std::move(endpoint),
                [credentials = std::move(credentials)](const rest::SignInput& in) { return sign(in, credentials); },
                check_envelope, clock) {}

  Task<PriceData> get_price(std::string pair) {
    // The pair is copied here because it is needed again after the await, when it is moved into
    // the parsed price.
    rest::Query query{{"symbol", pair}};
    auto reply = co_await client_.public_get("/api/v1/ticker", std::move(query));
    co_return parse_ticker(reply["result"], std::move(pair));
  }

  Task<std::vector<Balance>> get_balances() {
    auto reply = co_await client_.signed_get("/api/v1/balances");
    // A success without "result" reads as null here, since operator[] on a mutable object adds the
    // missing name. parse_balances turns that null into an empty list.
    co_return parse_balances(reply["result"]);
  }

  Task<Json> place_order(OrderParams params) {
    // Json keeps object members sorted by name, so the text sent starts with price or quantity
    // whatever the order written here. Amounts go out as plain decimal texts, for example "0.5".
    Json body = {{"symbol", params.currency_pair},
                 {"side", params.side},
                 {"type", params.order_type},
                 {"quantity", json::plain_number(params.quantity)}};
    // Without a price the member is left out altogether; it is not sent as null.
    if (params.price) body["price"] = json::plain_number(*params.price);
    auto request = rest::Body::json(body);
    auto reply = co_await client_.signed_post("/api/v1/orders", std::move(request));
    co_return reply["result"];
  }

  // Lets a test read the client's time-out and base address without sending anything.
  const rest::VenueClient& client() const { return client_; }

 private:
  rest::VenueClient client_;
};

// ------------------------------------------------------------ the tests

namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

class ExampleVenueTest : public fakes::VenueFixture<ExampleAdapter> {
 protected:
  // The fixture supplies the fake's endpoint and the clock; the tests then reach the adapter
  // through adapter().
  std::unique_ptr<ExampleAdapter> make_adapter(rest::Endpoint endpoint, Clock& clock) override {
    return std::make_unique<ExampleAdapter>(Credentials{fakes::kTestKey, fakes::kTestSecret}, std::move(endpoint),
                                            clock);
  }
};

// The expected MAC comes from openssl and not from this code, so a change to the order or the
// parts of the signed text fails here even if the adapter agrees with itself.
TEST(ExampleVenueSigning, KnownAnswer) {
  // printf '%s' '1704067200000GET/api/v1/balances' | openssl dgst -sha256 -hmac 'test-api-secret'
  const rest::SignInput in{fakes::kFrozenMs, "GET", "/api/v1/balances", "", ""};
  auto signature = sign(in, {fakes::kTestKey, fakes::kTestSecret});
  EXPECT_THAT(signature.headers,
              ElementsAre(Pair("X-EX-KEY", "test-api-key"), Pair("X-EX-TS", "1704067200000"),
                          Pair("X-EX-SIGN", "806c0e34bc8f285b67350a720ef23a6c94a8faf5ec774f50d573b652bee682f8")));
  // This venue signs in headers alone, so nothing is to be added to the query.
  EXPECT_FALSE(signature.query);
}

// Builds the adapter with its default endpoint and reads the client's settings; no request is
// made.
TEST(ExampleVenueClient, TimeOutIsTheVenuesUnlessATestShortensIt) {
  ExampleAdapter production({"k", "s"});
  EXPECT_EQ(production.client().timeout(), std::chrono::seconds(15));
  EXPECT_EQ(production.client().base_url(), kRestBase);
}

TEST_F(ExampleVenueTest, SignedGetCarriesThePinnedSignatureAndNoBody) {
  venue.on("GET", "/api/v1/balances", fakes::Reply::json({{"ok", true}, {"result", Json::array()}}));

  run(adapter().get_balances());

  const auto seen = last_request();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/api/v1/balances");
  // Looked up in lower case although sign writes upper case: header names do not depend on case.
  EXPECT_EQ(seen.header("x-ex-key"), "test-api-key");
  EXPECT_EQ(seen.header("x-ex-ts"), "1704067200000");
  // The same MAC as in KnownAnswer, because time, method, target and body are the same. A change
  // to the signed text changes both.
  EXPECT_EQ(seen.header("x-ex-sign"), "806c0e34bc8f285b67350a720ef23a6c94a8faf5ec774f50d573b652bee682f8");
  // nullopt means that the header is absent, which is not the same as present and empty.
  EXPECT_EQ(seen.header("content-type"), std::nullopt);
  EXPECT_EQ(seen.body, "");
}

TEST_F(ExampleVenueTest, SignedPostSignsExactlyTheBodySent) {
  venue.on("POST", "/api/v1/orders", fakes::Reply::json({{"ok", true}, {"result", {{"id", "o-1"}}}}));
  // By position: side, pair, quantity, order type, price.
  OrderParams params{"buy", "BTC-USD", 0.5, "limit", 42000.5};

  auto result = run(adapter().place_order(params));

  EXPECT_EQ(result, Json({{"id", "o-1"}}));
  const auto seen = last_request();
  // Members in byte order of their names, no spaces.
  EXPECT_EQ(seen.body, R"({"price":"42000.5","quantity":"0.5","side":"buy","symbol":"BTC-USD","type":"limit"})");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  // Rebuilt from the body the fake received, so the check covers the bytes actually sent.
  // Serialising the order again could hide a difference between the signed and the sent text.
  const std::string signed_text = "1704067200000POST/api/v1/orders" + seen.body;
  EXPECT_EQ(seen.header("x-ex-sign"),
            platform::crypto::hex_encode(platform::crypto::hmac_sha256(fakes::kTestSecret, signed_text)));
}

TEST_F(ExampleVenueTest, PublicGetSendsNoCredentialsAndAnEncodedQuery) {
  // The prices mix texts and a number on purpose, since the parser takes both.
  venue.on("GET", "/api/v1/ticker",
           fakes::Reply::json({{"ok", true}, {"result", {{"ask", "101"}, {"bid", 100}, {"last", "100.5"}}}}));

  auto price = run(adapter().get_price("BTC/USD"));

  EXPECT_EQ(price.pair, "BTC/USD");
  EXPECT_EQ(price.ask, 101);
  const auto seen = last_request();
  // The slash is encoded only on the wire; the parsed price above still carries "BTC/USD" as the
  // caller wrote it.
  EXPECT_EQ(seen.target, "/api/v1/ticker?symbol=BTC%2FUSD");
  EXPECT_EQ(seen.header("x-ex-key"), std::nullopt);
  EXPECT_EQ(seen.header("x-ex-sign"), std::nullopt);
}

TEST(ExampleVenueParsing, TickerReadsNumbersLeniently) {
  // There is no member for low because none of the replies has one; the loop expects it absent in
  // every row.
  struct Case {
    const char* name;
    const char* reply;
    double ask, bid, last;
    std::optional<double> high, volume;
  };
  // A volume of "0" is expected as a present 0, while true or a missing member is expected as
  // absent.
  const Case cases[] = {
      {"numbers", R"({"ask":2,"bid":1,"last":1.5,"high":3,"volume":10})", 2, 1, 1.5, 3, 10},
      {"decimal texts", R"({"ask":"2.5","bid":"1e-8","last":"7","high":"4","volume":"0"})", 2.5, 1e-8, 7, 4, 0},
      {"unreadable and missing", R"({"ask":"n/a","bid":null,"high":"","volume":true})", 0, 0, 0, {}, {}},
      {"not an object", R"([1,2,3])", 0, 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto price = parse_ticker(Json::parse(c.reply), "P");
    EXPECT_EQ(price.ask, c.ask);
    EXPECT_EQ(price.bid, c.bid);
    EXPECT_EQ(price.last, c.last);
    EXPECT_EQ(price.high, c.high);
    EXPECT_EQ(price.volume, c.volume);
    EXPECT_EQ(price.low, std::nullopt);
  }
}

TEST(ExampleVenueParsing, BalancesSkipRowsWithoutACurrency) {
  // Of the four rows the second has no asset and the third has a number for one, so BTC and ETH
  // remain.
  auto balances = parse_balances(Json::parse(
      R"([{"asset":"BTC","total":"1.5","free":1},{"total":9},{"asset":7,"total":1},{"asset":"ETH","free":"x"}])"));
  ASSERT_EQ(balances.size(), 2u);
  // OrderedJson keeps the members in the order they were written, so this also pins the field
  // order.
  EXPECT_EQ(OrderedJson(balances).dump(),
            R"([{"currency":"BTC","balance":1.5,"available":1.0},{"currency":"ETH","balance":0.0,"available":0.0}])");
  EXPECT_TRUE(parse_balances(Json::parse(R"({"asset":"BTC"})")).empty());
}

TEST_F(ExampleVenueTest, FailureForms) {
  // The shared rows cover the common HTTP and parse failures, worded with this venue's formats.
  // The rows added below cover what check_envelope decides.
  auto rows = fakes::reply_failures("/api/v1/balances", "Example HTTP {}: {}", "Example response parse: {} — body: {}");
  rows.push_back({"refusal", fakes::Reply::json({{"ok", false}, {"code", "E42"}, {"msg", "Insufficient balance"}}),
                  "Example error E42: Insufficient balance"});
  rows.push_back({"refusal without code or message", fakes::Reply::json({{"ok", false}}), "Example error ?: unknown"});
  rows.push_back({"ok as text is no success", fakes::Reply::json({{"ok", "true"}}), "Example error ?: unknown"});
  // The status is judged before the envelope: a 401 reports the status and the body, and the code
  // E1 does not become an "Example error".
  rows.push_back({"refusal with a 4xx status is a status error",
                  fakes::Reply::json({{"ok", false}, {"code", "E1"}}, 401),
                  R"(Example HTTP 401 Unauthorized: {"code":"E1","ok":false})"});
  // The wrapper drops the balances, because the helper takes a Task<void> and looks at the error
  // alone.
  expect_failures("GET", "/api/v1/balances", rows, [](ExampleAdapter& a) -> Task<void> { co_await a.get_balances(); });
}

// A page of HTML with status 200 did arrive, so it is a parse failure and not transient. A dropped
// connection is transient.
TEST_F(ExampleVenueTest, OnlyTransportFailuresAreTransient) {
  venue.on("GET", "/api/v1/balances", fakes::Reply::text("<html>down</html>", 200));
  EXPECT_FALSE(is_transient(test::error_of(adapter().get_balances())));
  venue.on("GET", "/api/v1/balances", fakes::Reply{.drop = true});
  EXPECT_TRUE(is_transient(test::error_of(adapter().get_balances())));
}

}  // namespace
}  // namespace zavro::broker::example
