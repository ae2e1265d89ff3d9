// The Coinbase adapter against the loopback venue: JWTs and bearer tokens
// as the venue checks them, the public market paths, request shapes, the
// failure forms and what a pair may not do to a request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/coinbase.hpp"
#include "broker/coinbase_keys.hpp"
#include "fakes/gate_place.hpp"
#include "fakes/order_sides.hpp"
#include "fakes/fake_coinbase.hpp"
#include "fakes/venue_fixture.hpp"
#include "platform/crypto.hpp"

namespace zavro::broker::coinbase {
namespace {

namespace keys = test::coinbase;
namespace crypto = platform::crypto;
namespace examples = fakes::coinbase_examples;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The fake venue is given this same text and compares bearer tokens with it. expect_no_secret
// searches messages for it.
constexpr const char* kAccessToken = "oauth-access-token-7f3a";
// The venue's times are in seconds, while the adapter's clock is set in milliseconds:
// 1704067200000 / 1000 = 1704067200.
constexpr std::int64_t kFrozenSeconds = fakes::kFrozenMs / 1000;

// Selects the credentials that make_adapter gives the fixture's adapter: one of two kinds of
// signing key, a bearer token, or none.
enum class Mode { Es256, EdDsa, OAuth, Public };

// The venue verifies what the adapter signs and keeps three records that the tests read: the
// claims it accepted, the nonces, and the reasons for its refusals.
class CoinbaseVenue : public fakes::VenueFixture<CoinbaseAdapter> {
 protected:
  // Tests that need another mode set this before their first call to adapter(), because
  // make_adapter reads it when the adapter is built.
  Mode mode = Mode::Es256;
  // This is read in OAuth mode alone. The two key modes and the public mode ignore it.
  std::optional<std::string> portfolio;
  // The venue gets the public halves of the two keys and the access token. Its time is a fixed
  // function and not the fixture's clock, so a test can move the adapter's clock and leave the
  // venue's where it is.
  fakes::FakeCoinbase coinbase{venue,
                               {keys::kKeyName, keys::kPublicPem, crypto::hex_decode(keys::kEdPublicHex), kAccessToken},
                               [] { return kFrozenSeconds; }};

  // The example replies are in place before each test. Tests that need another reply replace a
  // single path afterwards.
  void SetUp() override { coinbase.serve_examples("BTC-USD"); }

  std::unique_ptr<CoinbaseAdapter> make_adapter(rest::Endpoint endpoint, Clock& clock) override {
    // There is no default case, so compilers that check enum switches can point here when a mode
    // is added.
    switch (mode) {
      case Mode::Es256: return CoinbaseAdapter::with_key(keys::kKeyName, keys::kSec1Pem, std::move(endpoint), clock);
      case Mode::EdDsa:
        return CoinbaseAdapter::with_key(keys::kKeyName, keys::kEdSeedBase64, std::move(endpoint), clock);
      case Mode::OAuth: return CoinbaseAdapter::with_oauth(kAccessToken, portfolio, std::move(endpoint), clock);
      case Mode::Public: return CoinbaseAdapter::without_keys(std::move(endpoint), clock);
    }
    // The four modes return above. This line is there for a value outside the enum and keeps the
    // function from ending without a result.
    return nullptr;
  }

  // Method and target of each request in the order of arrival, so that one comparison shows both
  // which paths were used and that there were no others.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& seen : venue.requests()) out.push_back(seen.method + " " + seen.target);
    return out;
  }

  // No message may show a credential or a part of one.
  void expect_no_secret(const std::string& message) {
    // Some entries are just short pieces, so a message that quotes part of a credential fails as
    // well as one that quotes the whole.
    for (const char* secret : {kAccessToken, "Bearer", "eyJ", "MHcCAQEEIMW0gLWG", keys::kEdSeedBase64Url})
      EXPECT_THAT(message, Not(HasSubstr(secret)));
  }
};

TEST_F(CoinbaseVenue, JwtsOfEveryKeyFormVerifyAtTheVenue) {
  std::string escaped = keys::kPkcs8Pem;
  // Each line break becomes the two characters backslash and n, as happens when a key is pasted
  // into a one-line setting. The search goes on at at + 2, just past the two characters written.
  for (auto at = escaped.find('\n'); at != std::string::npos; at = escaped.find('\n', at + 2))
    escaped.replace(at, 1, "\\n");
  // The four forms cover both kinds of key. The expected balances are the same for each, so the
  // form of the key makes no difference after signing.
  const std::pair<const char*, std::string> forms[] = {{"SEC1 PEM", keys::kSec1Pem},
                                                       {"PKCS#8 PEM pasted with \\n", escaped},
                                                       {"base64 Ed25519 seed", keys::kEdSeedBase64},
                                                       {"64-byte Ed25519 secret", keys::kEdSecret64}};
  for (const auto& [name, key] : forms) {
    SCOPED_TRACE(name);
    // Requests of the form before are removed, so the check on targets() sees the one request of
    // this adapter.
    venue.clear_requests();
    auto adapter = CoinbaseAdapter::with_key(keys::kKeyName, key, endpoint(), clock);
    auto balances = run(adapter->get_balances());
    EXPECT_EQ(OrderedJson(balances).dump(),
              R"([{"currency":"BTC","balance":1.25,"available":1.23},{"currency":"USD","balance":260.5,"available":250.5}])");
    EXPECT_THAT(targets(), ElementsAre("GET /api/v3/brokerage/accounts?limit=250"));
  }
  EXPECT_THAT(coinbase.refusals(), ElementsAre());
  // One accepted token for each of the four forms. Together with the empty list of refusals it
  // proves that none of the forms was let through unchecked.
  ASSERT_EQ(coinbase.accepted().size(), 4u);
  const auto claims = coinbase.accepted().back();
  EXPECT_EQ(claims["uri"], "GET 127.0.0.1/api/v3/brokerage/accounts");  // the path only, never the query
  EXPECT_EQ(claims["nbf"], kFrozenSeconds);
  // The token is valid for 120 seconds from the adapter's time, which is why the later test moves
  // the clock by 121.
  EXPECT_EQ(claims["exp"], kFrozenSeconds + 120);
}

TEST_F(CoinbaseVenue, RequestsOfOneSecondCarryTheirOwnNonces) {
  mode = Mode::EdDsa;
  run(adapter().get_balances());
  run(adapter().get_balances());
  // The clock stands still, so the two tokens have equal times. The nonce is what tells them
  // apart.
  const auto nonces = coinbase.nonces();
  ASSERT_EQ(nonces.size(), 2u);
  EXPECT_NE(nonces[0], nonces[1]);
}

TEST_F(CoinbaseVenue, CredentialsTheVenueRefusesGetIts401) {
  // The adapter is given as a function, so it is built inside the loop, where SCOPED_TRACE names
  // the case if building it fails. The reason is what the venue noted for itself and isn't sent to
  // the adapter.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<CoinbaseAdapter>()> make;
    const char* reason;
  };
  // In the first case 32 bytes of 'k' make a well-formed seed, so the adapter accepts it and
  // signs, and the venue finds that the signature doesn't fit. In the second the key is right but
  // its name is unknown. The third text is neither the known token nor a JWT.
  const Case cases[] = {
      {"another Ed25519 key",
       [&] { return CoinbaseAdapter::with_key(keys::kKeyName, crypto::base64_encode(std::string(32, 'k')), endpoint(), clock); },
       "signature"},
      {"another key name",
       [&] { return CoinbaseAdapter::with_key("organizations/x/apiKeys/y", keys::kSec1Pem, endpoint(), clock); }, "kid"},
      {"a stale bearer token", [&] { return CoinbaseAdapter::with_oauth("expired-token", std::nullopt, endpoint(), clock); },
       "not a JWT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto adapter = c.make();
    const std::string message = test::failure_of(adapter->get_balances());
    // The three causes give the caller the same message. The line break at its end comes from the
    // venue's body, which is quoted unchanged.
    EXPECT_EQ(message, "Coinbase HTTP 401 Unauthorized: Unauthorized\n");
    // The list grows over the loop, so the last entry belongs to this case.
    EXPECT_EQ(coinbase.refusals().back(), c.reason);
    expect_no_secret(message);
  }
}

TEST_F(CoinbaseVenue, ATokenFromAnotherMinuteIsRefused) {
  // The token's first valid second is then 1704067200 + 121, which lies in the future for the
  // venue.
  clock.advance(std::chrono::seconds(121));  // the adapter's clock runs ahead of the venue's
  EXPECT_EQ(test::failure_of(adapter().get_balances()), "Coinbase HTTP 401 Unauthorized: Unauthorized\n");
  EXPECT_THAT(coinbase.refusals(), ElementsAre("expired or not yet valid"));
}

TEST_F(CoinbaseVenue, PriceReadsTheProductThenTheBestBidAndAsk) {
  auto price = run(adapter().get_price("btcusd"));
  // The pair is written in the venue's form although the caller gave "btcusd". The high and low
  // are not in the output, since fields without a value are left out of the JSON.
  EXPECT_EQ(OrderedJson(price).dump(),
            R"({"pair":"BTC-USD","ask":140.22,"bid":140.2,"last":140.21,"volume":1908432.0})");
  EXPECT_THAT(targets(), ElementsAre("GET /api/v3/brokerage/products/BTC-USD",
                                     "GET /api/v3/brokerage/best_bid_ask?product_ids=BTC-USD"));
  // Index 1 is the second request. Its claim leaves out the query, although the request itself
  // carried product_ids.
  EXPECT_EQ(coinbase.accepted().at(1)["uri"], "GET 127.0.0.1/api/v3/brokerage/best_bid_ask");
}

TEST_F(CoinbaseVenue, SignInModeSendsTheBearerTokenAndItsPortfolio) {
  mode = Mode::OAuth;
  portfolio = "portfolio-7";
  // The word "Live" is accepted for open orders and is sent as the venue's OPEN.
  auto orders = run(adapter().get_orders("Live"));
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].id, "0000-000000-000000");
  EXPECT_EQ(orders[0].quantity, 0.001);
  EXPECT_EQ(orders[0].price, 10000);
  EXPECT_EQ(last_request().target, "/api/v3/brokerage/orders/historical/batch?order_status=OPEN&limit=100");
  // The token goes out as it was given, with no JWT made around it.
  EXPECT_EQ(last_request().header("authorization"), std::string("Bearer ") + kAccessToken);

  // The empty braces leave the price unset, which a market order allows.
  OrderParams params{"buy", "BTC-USD", 0.5, "market", {}};
  run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Coinbase, params));
  // The portfolio is a field of the order body, so it is set when an order is placed and not in
  // the listing request above.
  EXPECT_THAT(last_request().body, HasSubstr(R"("retail_portfolio_id":"portfolio-7")"));
  EXPECT_THAT(coinbase.refusals(), ElementsAre());
}

TEST_F(CoinbaseVenue, WithoutCredentialsOnlyThePublicMarketPathsAreUsed) {
  mode = Mode::Public;
  auto price = run(adapter().get_price("BTC-USD"));
  // The bid and ask come with a second request, for a book of one level, since the best_bid_ask
  // path needs credentials.
  EXPECT_EQ(price.bid, 140.2);
  EXPECT_EQ(price.ask, 140.22);
  EXPECT_EQ(price.last, 140.21);
  auto book = run(adapter().get_orderbook("BTC-USD"));
  EXPECT_EQ(book.bids.size(), 2u);
  EXPECT_EQ(book.last_updated, "2023-02-13T20:35:55.180Z");
  // "1W" is asked for as hourly candles. The span from 1702987200 to 1704067200 is 1080000
  // seconds, which is 300 hours and so 300 candles.
  auto candles = run(adapter().get_ohlcv("BTC-USD", "1W"));
  ASSERT_EQ(candles.size(), 2u);
  EXPECT_EQ(candles[0][0], 1704060000);  // oldest first
  EXPECT_THAT(targets(),
              ElementsAre("GET /api/v3/brokerage/market/products/BTC-USD",
                          "GET /api/v3/brokerage/market/product_book?product_id=BTC-USD&limit=1",
                          "GET /api/v3/brokerage/market/product_book?product_id=BTC-USD&limit=20",
                          "GET /api/v3/brokerage/market/products/BTC-USD/candles?start=1702987200&end=1704067200&"
                          "granularity=ONE_HOUR"));
  // Checked over the whole traffic of this test so far, not just the last request.
  for (const auto& seen : venue.requests()) EXPECT_EQ(seen.header("authorization"), std::nullopt);

  // The public requests above are cleared away, so the zero count at the end speaks for the
  // account calls alone.
  venue.clear_requests();
  OrderParams params{"buy", "BTC-USD", 1, "market", {}};
  // A coroutine lambda reads its captures through the closure object, so the closures stay in this
  // array until their tasks have run. The last three rows call get() directly: a path outside the
  // brokerage prefix is refused even though it contains "/products/".
  const std::pair<const char*, std::function<Task<void>()>> account_calls[] = {
      {"balances", [&]() -> Task<void> { co_await adapter().get_balances(); }},
      {"orders", [&]() -> Task<void> { co_await adapter().get_orders("open"); }},
      {"place", [&]() -> Task<void> { co_await zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Coinbase, params); }},
      {"cancel", [&]() -> Task<void> { co_await adapter().cancel_order("1"); }},
      {"best bid and ask", [&]() -> Task<void> { co_await adapter().get("/api/v3/brokerage/best_bid_ask"); }},
      {"product list", [&]() -> Task<void> { co_await adapter().get("/api/v3/brokerage/products"); }},
      {"outside the brokerage paths", [&]() -> Task<void> { co_await adapter().get("/v2/accounts/products/x"); }},
  };
  for (const auto& [name, call] : account_calls)
    EXPECT_EQ(test::failure_of(call()), kNotConnected) << name;
  EXPECT_EQ(venue.request_count(), 0u);
}

TEST_F(CoinbaseVenue, InstrumentsAlwaysComeFromThePublicListing) {
  // The adapter has a key here, and still the request goes to the public listing without an
  // authorization header.
  auto instruments = run(adapter().get_instruments());
  EXPECT_EQ(OrderedJson(instruments).dump(),
            R"([{"symbol":"BTC-USD","base":"BTC","quote":"USD","kind":"spot"},)"
            R"({"symbol":"SOL-USD","base":"SOL","quote":"USD","kind":"spot"}])");
  EXPECT_EQ(last_request().target, "/api/v3/brokerage/market/products");
  EXPECT_EQ(last_request().header("authorization"), std::nullopt);
}

TEST_F(CoinbaseVenue, PlaceOrderSignsAndSendsTheSortedBody) {
  OrderParams params{"Buy", "btc/usd", 0.25, "limit", 40000.5};
  auto reply = run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Coinbase, params));
  // The venue's reply is handed back unchanged, so the caller can read the order id from it.
  EXPECT_EQ(reply, examples::order_created());
  const auto seen = last_request();
  EXPECT_EQ(seen.target, "/api/v3/brokerage/orders");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  // The client order id is 32 hex digits that aren't known beforehand, so the body is matched as a
  // pattern. The rest is fixed: the keys are in alphabetical order, and size and price are texts
  // and not numbers.
  EXPECT_THAT(seen.body, ::testing::MatchesRegex(
                             R"(\{"client_order_id":"[0-9a-f]{32}","order_configuration":\{"limit_limit_gtc":)"
                             R"(\{"base_size":"0.25","limit_price":"40000.5","post_only":false\}\},)"
                             R"("product_id":"BTC-USD","side":"BUY"\})"));
  EXPECT_EQ(coinbase.accepted().back()["uri"], "POST 127.0.0.1/api/v3/brokerage/orders");
}

TEST_F(CoinbaseVenue, SidesInAnyLetterCaseAndNothingElse) {
  // This venue spells the sides in capitals, so the table is built with "BUY" and "SELL". The side
  // that was sent is read from the JSON body and not from the path.
  fakes::expect_sides(
      fakes::exchange_sides("BUY", "SELL"),
      [&](const std::string& side) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Coinbase, {side, "BTC-USD", 0.25, "limit", 40000.5})); },
      [&] { return venue.request_count(); },
      [&] { return Json::parse(last_request().body)["side"].get<std::string>(); });
}

TEST_F(CoinbaseVenue, NoQuantityButAPositiveNumberIsSent) {
  // The market order has no price to be refused for, so the quantity alone decides the outcome.
  fakes::expect_quantities_refused([&](double q) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Coinbase, {"buy", "BTC-USD", q, "market", std::nullopt})); },
                                   [&] { return venue.request_count(); });
}

TEST_F(CoinbaseVenue, OnlyAFalseSuccessRejectsACreatedOrder) {
  OrderParams params{"sell", "BTC-USD", 1, "market", {}};
  // The reply carries no HTTP error, so the adapter has to find the refusal in the body.
  coinbase.serve("POST", "/api/v3/brokerage/orders", fakes::Reply::json(examples::order_refused()));
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Coinbase, params)),
            "Coinbase place_order rejected: Insufficient balance in source account");
  // Without "success" the venue may hold the order: the reply is the result.
  for (const Json& held : {Json::parse(R"({"success_response":{"order_id":"11111-00000-000000"}})"), Json::object()}) {
    // To report a failure here could lead a caller to place the order twice. Even an empty object
    // is therefore passed on as the result.
    coinbase.serve("POST", "/api/v3/brokerage/orders", fakes::Reply::json(held));
    EXPECT_EQ(run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Coinbase, params)), held);
  }
}

TEST_F(CoinbaseVenue, CancelSendsTheIdAndReadsTheFirstResult) {
  run(adapter().cancel_order("abc-1"));
  // The venue takes a list of ids, and the adapter sends a list of one.
  EXPECT_EQ(last_request().body, R"({"order_ids":["abc-1"]})");
  // The request itself succeeds here while the result for the one id says that it failed. Reading
  // no further than the HTTP status would report an order as cancelled that may still be open.
  coinbase.serve("POST", "/api/v3/brokerage/orders/batch_cancel", fakes::Reply::json(examples::cancel_results(false)));
  EXPECT_EQ(test::failure_of(adapter().cancel_order("abc-1")), "Coinbase cancel_order failed: UNKNOWN_CANCEL_ORDER");
}

TEST_F(CoinbaseVenue, RefusedArgumentsSendNothing) {
  const std::pair<OrderParams, const char*> orders[] = {
      {{"buy", "BTC-USD", 1, "limit", {}}, "limit order requires price"},
      {{"buy", "BTC-USD", 1, "stop", 5.0}, "unsupported order type: stop"},
      {{"hold", "BTC-USD", 1, "market", {}}, "invalid side: hold"},
  };
  for (const auto& [params, message] : orders) EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Coinbase, params)), message);
  // The Bitstamp adapter gives an empty list for "closed", while this one refuses the word.
  EXPECT_EQ(test::failure_of(adapter().get_orders("closed")), "unsupported orders status: closed");
  // Percent-encoding leaves dots as they are, so a pair of ".." would stay a step up in the path.
  // It is refused before a request is built.
  EXPECT_EQ(test::failure_of(adapter().get_price("..")), "not a Coinbase product id: \"..\"");
  EXPECT_EQ(venue.request_count(), 0u);
}

TEST_F(CoinbaseVenue, PairsStayInsideTheirPathSegmentAndQueryValue) {
  // The outcome of the call doesn't matter here, just the target it sent. The first request is
  // checked because get_price can send a second one.
  test::failure_of(adapter().get_price("btc-usd/../../accounts?limit=1"));
  // The slashes, the question mark and the equals sign are encoded, so the text stays one path
  // segment. The letters are capitals because the pair is brought to upper case first.
  EXPECT_EQ(venue.requests().at(0).target, "/api/v3/brokerage/products/BTC-USD%2F..%2F..%2FACCOUNTS%3FLIMIT%3D1");
  venue.clear_requests();
  run(adapter().get_orderbook("BTC-USD&limit=1000&product_id=ETH-USD"));
  EXPECT_EQ(last_request().target,
            "/api/v3/brokerage/product_book?product_id=BTC-USD%26LIMIT%3D1000%26PRODUCT_ID%3DETH-USD&limit=20");
  // The venue decodes the query into two parameters, with the whole odd text as the product id.
  // The limit stays at 20 and no second product_id appears.
  EXPECT_THAT(last_request().query, ElementsAre(std::pair<const std::string, std::string>{"limit", "20"},
                                                std::pair<const std::string, std::string>{
                                                    "product_id", "BTC-USD&LIMIT=1000&PRODUCT_ID=ETH-USD"}));
}

TEST_F(CoinbaseVenue, FailureForms) {
  auto rows = fakes::reply_failures("/api/v3/brokerage/accounts", "Coinbase HTTP {}: {}",
                                    "Coinbase response parse: {} \u2014 body: {}");
  rows.push_back({"the venue's JSON refusal with a status",
                  fakes::Reply::json({{"error", "PERMISSION_DENIED"}, {"message", "Missing required scopes"}}, 403),
                  R"(Coinbase HTTP 403 Forbidden: {"error":"PERMISSION_DENIED","message":"Missing required scopes"})"});
  expect_failures("GET", "/api/v3/brokerage/accounts", rows,
                  [](CoinbaseAdapter& a) -> Task<void> { co_await a.get_balances(); });
  // The texts of the table are searched too, so nobody can add a row that expects a credential in
  // a message.
  for (const auto& row : rows) expect_no_secret(row.message);
}

TEST_F(CoinbaseVenue, OrderFailureForms) {
  auto rows = fakes::reply_failures("/api/v3/brokerage/orders", "Coinbase HTTP {}: {}",
                                    "Coinbase response parse: {} \u2014 body: {}");
  // This row has no HTTP error status. The failure comes from the body, so the text has the form
  // for a rejected order and not the one for a status.
  rows.push_back({"refusal", fakes::Reply::json(examples::order_refused()),
                  "Coinbase place_order rejected: Insufficient balance in source account"});
  OrderParams params{"buy", "BTC-USD", 1, "market", {}};
  // The order is copied into the lambda, so the calls made for the rows don't depend on the local
  // variable.
  expect_failures("POST", "/api/v3/brokerage/orders", rows,
                  [params](CoinbaseAdapter& a) -> Task<void> { co_await zavro::fakes::gate_place(a, helix::platform::PlatformId::Coinbase, params); });
}

TEST_F(CoinbaseVenue, OnlyTransportFailuresAreTransient) {
  // The venue did answer, though with a page that isn't JSON. That counts as a lasting failure and
  // not as a transient one.
  venue.on("GET", "/api/v3/brokerage/accounts", fakes::Reply::text("<html>down</html>", 200));
  EXPECT_FALSE(is_transient(test::failure_of(adapter().get_balances())));
  // The connection is dropped without a reply. The classification works on the text of the
  // message, so a change to the wording of transport failures must keep is_transient in step.
  venue.on("GET", "/api/v3/brokerage/accounts", fakes::Reply{.drop = true});
  EXPECT_TRUE(is_transient(test::failure_of(adapter().get_balances())));
}

TEST(CoinbaseClient, ProductionHostAndTimeOut) {
  auto adapter = CoinbaseAdapter::without_keys();
  EXPECT_EQ(adapter->client().base_url(), "https://api.coinbase.com");
  EXPECT_EQ(adapter->client().timeout(), std::chrono::seconds(15));
  // The replacement endpoint holds for adapters built after this call, as the new one made on the
  // next line shows.
  use_endpoint(rest::Endpoint{"https://127.0.0.1:1"});
  EXPECT_EQ(CoinbaseAdapter::without_keys()->client().base_url(), "https://127.0.0.1:1");
  // The replacement is shared state that outlives the test. Without this reset, adapters built
  // later with the default endpoint would go to the loopback address.
  use_endpoint(std::nullopt);
  EXPECT_EQ(CoinbaseAdapter::without_keys()->client().base_url(), "https://api.coinbase.com");
}

}  // namespace
}  // namespace zavro::broker::coinbase
