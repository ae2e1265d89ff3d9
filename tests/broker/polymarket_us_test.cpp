// The Polymarket US adapter against the loopback gateway and trading API:
// secret decoding, Ed25519 signing, request shape, the reading of literal
// replies, orders, and the failure forms.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/polymarket_us.hpp"
#include "fakes/gate_place.hpp"
#include "fakes/order_sides.hpp"
#include "fakes/fake_polymarket_us.hpp"
#include "fakes/venue_fixture.hpp"
#include "platform/crypto.hpp"

namespace zavro::broker::polymarket_us {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using fakes::Reply;
namespace crypto = platform::crypto;
namespace ex = fakes::polymarket_us_examples;

// RFC 8032, section 7.1, test 1: the seed and its public key.
const std::string kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// Given to the fake venue, while the adapter gets only the seed. The signing test derives this
// value from the seed, so a mismatched pair shows up there.
const std::string kPublicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// The same 32 bytes in the two base64 alphabets: the standard form has a slash and padding where
// the URL form has an underscore and no padding.
constexpr const char* kSeedBase64 = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
constexpr const char* kSeedBase64Url = "nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A";
// openssl pkeyutl -sign -rawin over "1704067200000GET/v1/orders/open" with that seed.
constexpr const char* kOpenOrdersSignature =
    "6VDUVRPMwyReIFnQcFcdPcsFMiiGXP0ZQQJiYnRvdeXCji5lcNduvRZZI+8WW64ACOFOc0kzRpx+Qcv8jwO4Bw==";
constexpr const char* kKeyId = "pm-key-id";

// Gives the exception's text, or an empty string when nothing was thrown, so a missing failure
// shows up as a mismatch against the expected message.
std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Users may paste the secret as either kind of base64, or as hex with or without 0x, with stray
// whitespace around it. All of these must reach the same raw 32 bytes, or the signatures would
// belong to another key.
TEST(PolymarketSecrets, EveryFormGivesTheSameSeed) {
  const std::string seed = crypto::hex_decode(kSeedHex);
  for (const std::string& secret : {std::string(kSeedBase64), std::string(kSeedBase64Url), "0x" + kSeedHex, kSeedHex,
                                    "  " + std::string(kSeedBase64) + "\n"}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(seed_from_secret(secret), seed);
  }
  // 64 hex digits are also valid base64 (48 other bytes): hex wins.
  EXPECT_EQ(crypto::base64_decode(kSeedHex).size(), 48u);
  // 48 decoded bytes sign with the first 32.
  EXPECT_EQ(seed_from_secret(crypto::base64_encode(seed + std::string(16, 'x'))), seed);
  // A blank secret is no secret, not a bad one: it gives an empty result, while text that is
  // present but unusable throws.
  EXPECT_EQ(seed_from_secret("   "), std::nullopt);

  // One byte short of a seed is an error and is not padded. The message names the decoded length,
  // which helps to spot a truncated paste.
  EXPECT_EQ(message_of([] { seed_from_secret(crypto::base64_encode(std::string(31, 'a'))); }),
            "Polymarket US secret decoded to 31 bytes; need at least 32 (the Ed25519 seed)");
  EXPECT_EQ(message_of([] { seed_from_secret("not*a*secret!"); }), "Polymarket US secret must be base64 or hex");
  // This decoder differs from the one in crypto: it takes a 0x prefix and mixed case, and answers
  // nullopt for an odd number of digits or a character that is not hex.
  EXPECT_EQ(hex_decode("0xABcd"), std::string("\xab\xcd", 2));
  EXPECT_EQ(hex_decode("abc"), std::nullopt);
  EXPECT_EQ(hex_decode("zz"), std::nullopt);
}

// The signed text is the timestamp in milliseconds, the method in capitals and the path, joined
// without separators. The query is left out, so ?x=1 disappears. Ed25519 signatures are
// deterministic, which is why a fixed expected signature can be compared.
TEST(PolymarketSigning, KnownAnswerAndThePathOnly) {
  EXPECT_EQ(signing_text(1704067200000, "get", "/v1/orders/open?x=1"), "1704067200000GET/v1/orders/open");
  const auto headers = auth_headers(kKeyId, crypto::hex_decode(kSeedHex), 1704067200000, "GET", "/v1/orders/open");
  const rest::Headers expected{{"X-PM-Access-Key", kKeyId},
                               {"X-PM-Timestamp", "1704067200000"},
                               {"X-PM-Signature", kOpenOrdersSignature}};
  EXPECT_EQ(headers, expected);
  EXPECT_EQ(crypto::hex_encode(crypto::ed25519_public_key(crypto::hex_decode(kSeedHex))), kPublicHex);
}

// Each byte of the UTF-8 form gets its own escape, so the three-byte euro sign becomes three. A
// plus sign must be escaped too, since query parsers commonly read a bare one as a space.
TEST(PolymarketEncoding, UtfEightBytesAreEncodedOneByOne) {
  EXPECT_EQ(urlencode("a+b:c"), "a%2Bb%3Ac");
  EXPECT_EQ(urlencode("é"), "%C3%A9");
  EXPECT_EQ(urlencode("€"), "%E2%82%AC");
}

// Runs the adapter against two separate loopback servers: the gateway for public market data, and
// the trading API for signed account and order calls. Tests count and inspect requests on each to
// show which side a call went to.
class PolymarketTest : public ::testing::Test {
 protected:
  PolymarketTest() : pm(gateway, trading, {kKeyId, crypto::hex_decode(kPublicHex)}) {
    pm.serve_examples();
    use_hosts_for_tests(Hosts{gateway.base_url(), trading.base_url(), fakes::TestCa::get().ca_pem(),
                              fakes::kTestTimeout});
  }
  // Clears the host override while the servers are still alive, since members are destroyed only
  // after the destructor body.
  ~PolymarketTest() override { use_hosts_for_tests(std::nullopt); }
  // Catches requests that the fake turned down, even if the test itself did not look at the
  // outcome.
  void TearDown() override { EXPECT_TRUE(pm.refusals().empty()); }

  // Built on first use, after the constructor has set the hosts, and then kept, so all calls
  // within one test share an adapter.
  PolymarketUsAdapter& adapter() {
    if (!adapter_) adapter_ = PolymarketUsAdapter::create(kKeyId, kSeedBase64, clock);
    return *adapter_;
  }
  template <typename T>
  T run(Task<T> task) {
    return platform::runtime::block_on(std::move(task));
  }

  // The declaration order matters: pm is built from both servers, and adapter_ comes last so that
  // it is destroyed before the clock it was given.
  fakes::FakeServer gateway{fakes::Scheme::https};
  fakes::FakeServer trading{fakes::Scheme::https};
  fakes::FakePolymarketUs pm;
  // A frozen clock makes the signature timestamps and the date limit in the listing query
  // predictable, so they can be compared as literal text.
  platform::runtime::FakeClock clock{fakes::kFrozenMs};
  std::unique_ptr<PolymarketUsAdapter> adapter_;
};

TEST_F(PolymarketTest, GameWinnerListingFromThePublicGateway) {
  auto markets = run(adapter().get_markets(std::nullopt));
  const auto seen = gateway.requests().back();
  // Ten days after the frozen clock, with the offset written out.
  EXPECT_EQ(seen.target, "/v1/events?closed=false&limit=500&endDateMax=2024-01-11T00%3A00%3A00.000%2B00%3A00");
  // The adapter does hold a key here, but public reads must not send it.
  EXPECT_EQ(seen.header("x-pm-access-key"), std::nullopt);
  ASSERT_EQ(markets.size(), 2u);
  const Market& bos = markets[0];
  EXPECT_EQ(bos.id, "m-bos");
  EXPECT_EQ(bos.title, "Yankees at Red Sox");
  EXPECT_EQ(bos.subtitle, "Red Sox (YES) vs Yankees (NO)");
  EXPECT_EQ(bos.event_ticker, "mlb-nyy-bos-2025-06-01");
  EXPECT_EQ(bos.category, "sports");
  EXPECT_EQ(bos.status, "active");
  EXPECT_EQ(bos.yes_price, 0.55);
  EXPECT_EQ(bos.no_price, 0.45);
  EXPECT_EQ(bos.yes_bid, 0.54);
  EXPECT_EQ(bos.yes_ask, 0.56);
  EXPECT_EQ(bos.no_ask, 0.46);
  // An absent price stays absent and is not turned into zero, which would look like a real bid.
  EXPECT_FALSE(bos.no_bid);
  EXPECT_EQ(bos.volume, 12000);
  EXPECT_EQ(bos.close_time, "2025-06-01T23:05:00Z");
  EXPECT_EQ(bos.platform, "polymarket_us");
  // One side named: the event's title; the league is found on a later side.
  EXPECT_EQ(markets[1].subtitle, "Lakers at Celtics");
  EXPECT_EQ(markets[1].status, "closed");
  EXPECT_FALSE(markets[1].no_price);

  MarketFilter filter;
  // The search ignores letter case: CELTICS finds "Lakers at Celtics", one of the two markets.
  filter.search = "CELTICS";
  EXPECT_EQ(run(adapter().get_markets(filter)).size(), 1u);
  // Cleared so that the empty list below can come only from the limit. A limit of zero means no
  // markets, not no limit.
  filter.search.reset();
  filter.limit = 0;
  EXPECT_TRUE(run(adapter().get_markets(filter)).empty());
}

TEST_F(PolymarketTest, PricesAndBooks) {
  auto price = run(adapter().get_price("m-bos"));
  EXPECT_EQ(price.bid, 0.4);
  EXPECT_EQ(price.ask, 0.6);
  EXPECT_EQ(price.last, 0.5);
  // With just an ask in the reply, the last price takes that ask of 0.6 and is not left empty.
  EXPECT_EQ(parse_bbo(Json::parse(R"({"bestAskQuote":{"value":"0.6"}})"), "x").last, 0.6);

  auto book = run(adapter().get_orderbook("m-bos"));
  ASSERT_EQ(book.bids.size(), 2u);
  EXPECT_EQ(book.bids[0].price, 0.54) << "the venue's order, not re-sorted";
  EXPECT_EQ(book.bids[0].quantity, 100);
  EXPECT_EQ(book.asks[0].quantity, 20);
  // A level with a quantity of zero stays in the book.
  EXPECT_EQ(book.asks[1].quantity, 0);
  EXPECT_EQ(book.bids[0].exchange, "polymarket_us");
  // A difference of decimal prices is seldom exact in a double, hence the tolerance.
  EXPECT_NEAR(*book.spread, 0.02, 1e-12);
  EXPECT_FALSE(book.spread_pct);
  // The total is text and is not summed from the levels: it reads "0" although the first bid alone
  // holds 100.
  EXPECT_EQ(book.total_bid_qty, "0");

  // A pair is one path segment on the wire.
  gateway.on("GET", "/v1/markets/a%2F..%3Fb/bbo", Reply::json(ex::bbo()));
  // Unescaped, the slash and the dots would lead to another path and the question mark would start
  // a query. The stub above answers only the escaped form.
  EXPECT_EQ(run(adapter().get_price("a/..?b")).ask, 0.6);
}

TEST_F(PolymarketTest, AccountReadsAreSigned) {
  auto balances = run(adapter().get_balances());
  ASSERT_EQ(balances.size(), 2u);
  EXPECT_EQ(balances[0].balance, 250.5);
  EXPECT_EQ(balances[0].available, 200);
  EXPECT_EQ(balances[1].currency, "USD");
  EXPECT_EQ(balances[1].available, 4);
  const auto seen = trading.requests().back();
  // Unlike the listing, account reads carry the key id and a timestamp, and that timestamp is also
  // the start of the signed text.
  EXPECT_EQ(seen.header("x-pm-access-key"), kKeyId);
  EXPECT_EQ(seen.header("x-pm-timestamp"), "1704067200000");
  EXPECT_THAT(pm.signed_texts(), ElementsAre("1704067200000GET/v1/account/balances"));

  // Numbers may arrive as strings and the price as an object. The amount is quantity times price,
  // 4 x 0.25 = 1, and the unreadable cumQuantity counts as 0 without rejecting the whole order.
  const auto orders = parse_open_orders(Json::parse(R"({"orders":[{"id":"o1","state":"ORDER_STATE_NEW",
    "intent":"ORDER_INTENT_SELL_SHORT","marketSlug":"s","quantity":"4","price":{"value":"0.25"},"cumQuantity":"x"}]})"));
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].side, "no");
  EXPECT_EQ(orders[0].amount, 1);
  EXPECT_EQ(orders[0].net_amount, 1);
  EXPECT_EQ(orders[0].fees, 0);
  EXPECT_EQ(orders[0].filled, 0);
  EXPECT_EQ(orders[0].order_id, "o1");
}

// Placing takes two steps: the gateway is asked for the market by id, and the slug it returns goes
// into the signed order. Side and type are accepted in capitals.
TEST_F(PolymarketTest, PlaceAndCancelALimitOrder) {
  OrderParams limit{"BUY_YES", "m-bos", 10, "LIMIT", 0.55};
  auto reply = run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::PolymarketUs, limit));
  EXPECT_EQ(reply["id"], "pm-1");
  ASSERT_EQ(pm.placed().size(), 1u);
  const auto sent = trading.requests().back();
  // Compared as exact text: the price is a string with four decimals, 0.55 becoming "0.5500",
  // while the quantity stays a number.
  EXPECT_EQ(sent.body,
            R"({"intent":"ORDER_INTENT_BUY_LONG","marketSlug":"mlb-nyy-bos-2025-06-01-bos",)"
            R"("price":{"currency":"USD","value":"0.5500"},"quantity":10.0,"tif":"TIME_IN_FORCE_GOOD_TILL_CANCEL",)"
            R"("type":"ORDER_TYPE_LIMIT"})");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(gateway.requests().back().target, "/v1/markets?id=m-bos");

  auto open = run(adapter().get_orders("filled"));  // the status is not read: always the open orders
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, "pm-1");
  EXPECT_EQ(open[0].price, 0.55);

  run(adapter().cancel_order("pm-1"));
  EXPECT_TRUE(pm.open_orders().empty());
  // The caller passes only the order id, yet the venue also wants the market's slug in the body.
  EXPECT_EQ(trading.requests().back().body, R"({"marketSlug":"mlb-nyy-bos-2025-06-01-bos"})");
  // The order is no longer among the open ones, so the second cancel fails with the adapter's own
  // message and is not treated as a success.
  EXPECT_EQ(test::failure_of(adapter().cancel_order("pm-1")), "Polymarket US: open order pm-1 not found to cancel");

  // A market order carries no price.
  OrderParams market{"sell_no", "m-bos", 2, "market", 0.4};
  // The 0.4 in the parameters is dropped, so a caller must not rely on it to bound a market order.
  run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::PolymarketUs, market));
  EXPECT_FALSE(pm.placed().back().contains("price"));
  EXPECT_EQ(pm.placed().back()["type"], "ORDER_TYPE_MARKET");
  EXPECT_EQ(pm.placed().back()["intent"], "ORDER_INTENT_SELL_SHORT");

  // A 2xx with an empty body is null.
  pm.serve_signed("POST", "/v1/orders", Reply{.status = 200});
  EXPECT_EQ(run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::PolymarketUs, market)), nullptr);
}

TEST_F(PolymarketTest, OrdersRefusedBeforeAnythingIsSent) {
  struct Row {
    OrderParams params;
    const char* message;
  };
  const Row rows[] = {
      {{"Buy", "m-bos", 1, "market", std::nullopt}, "Polymarket US: unknown order side 'buy'"},
      // Sending it at the market instead could fill at any price.
      {{"yes", "m-bos", 1, "limit", std::nullopt}, "Polymarket US: a limit order needs a price."},
      {{"yes", "m-bos", 1, "stop", 0.5}, "unsupported order type: stop"},
  };
  // Both servers are counted, so even the public market lookup would show up. The refusals have to
  // come before any traffic.
  const auto before = gateway.request_count() + trading.request_count();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::PolymarketUs, row.params)), row.message);
  }
  EXPECT_EQ(gateway.request_count() + trading.request_count(), before);

  // From here on the lookup does reach the gateway, and the order stops there: first because no
  // market matches, then because the match has no slug to name in the order.
  OrderParams unknown{"yes", "nope", 1, "market", std::nullopt};
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::PolymarketUs, unknown)), "Polymarket US market nope not found");
  gateway.on("GET", "/v1/markets", Reply::json(Json::parse(R"({"markets":[{"id":"m"}]})")));
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::PolymarketUs, unknown)), "Polymarket US: market nope has no slug");
  EXPECT_TRUE(pm.placed().empty());
}

TEST_F(PolymarketTest, SidesFromTheVenuesTableInAnyLetterCase) {
  // Plain buy and sell name no outcome: the gate refuses them for this venue.
  const std::vector<fakes::SideRow> rows = {
      {"BUY", "\"BUY\" is not a side Polymarket US takes: use buy_yes, buy_no, sell_yes or sell_no (also yes, no, "
       "buy_long, buy_short, sell_long, sell_short)."},
      {"Sell", "\"Sell\" is not a side Polymarket US takes: use buy_yes, buy_no, sell_yes or sell_no (also yes, no, "
       "buy_long, buy_short, sell_long, sell_short)."},
      {" buy", "\" buy\" is not a side Polymarket US takes: use buy_yes, buy_no, sell_yes or sell_no (also yes, no, "
       "buy_long, buy_short, sell_long, sell_short)."},
      {"short", "\"short\" is not a side Polymarket US takes: use buy_yes, buy_no, sell_yes or sell_no (also yes, no, "
       "buy_long, buy_short, sell_long, sell_short)."},
      {"YES", std::nullopt, "ORDER_INTENT_BUY_LONG"},
      {"Sell_No", std::nullopt, "ORDER_INTENT_SELL_SHORT"},
  };
  // The helper gets three functions: one places an order with a given side, one counts requests on
  // both servers, and one reads the intent the venue last received. A refused side is expected to
  // come with its message, an accepted one with its intent.
  fakes::expect_sides(
      rows, [&](const std::string& side) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::PolymarketUs, {side, "m-bos", 1, "limit", 0.5})); },
      [&] { return gateway.request_count() + trading.request_count(); },
      [&] { return pm.placed().back()["intent"].get<std::string>(); });
}

TEST_F(PolymarketTest, NoQuantityButAPositiveNumberIsSent) {
  // The side, type and price are all acceptable here, so the quantity is the only ground for
  // refusing.
  fakes::expect_quantities_refused([&](double q) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::PolymarketUs, {"YES", "m-bos", q, "limit", 0.5})); },
                                   [&] { return gateway.request_count() + trading.request_count(); });
}

TEST_F(PolymarketTest, WithoutAKeyAccountReadsAreEmptyAndTradingIsRefused) {
  // A key id alone is not enough: the blank secret yields no seed, so the adapter is still created
  // but cannot sign.
  auto blank = PolymarketUsAdapter::create(kKeyId, "   ", clock);
  EXPECT_FALSE(blank->has_signing_key());
  EXPECT_TRUE(run(blank->get_balances()).empty());
  EXPECT_TRUE(run(blank->get_orders("open")).empty());
  OrderParams order{"yes", "m-bos", 1, "market", std::nullopt};
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(*blank, helix::platform::PlatformId::PolymarketUs, order)), kConnectToTrade);
  EXPECT_EQ(test::failure_of(blank->cancel_order("x")), kConnectToTrade);
  // Asking for headers directly gives a different message from trading, so callers can meet either
  // one.
  EXPECT_EQ(message_of([&] { blank->auth_headers("GET", "/v1/orders/open"); }), kNoCredentials);
  // The empty lists above were answered locally, without an unsigned request to the trading API.
  EXPECT_EQ(trading.request_count(), 0u);
  // Market data needs no credentials at all, and the raw market includes the slug that orders use.
  auto reader = PolymarketUsAdapter::public_only(clock);
  EXPECT_EQ(run(reader->fetch_market_raw("m-bos"))["slug"], "mlb-nyy-bos-2025-06-01-bos");
}

TEST_F(PolymarketTest, FailureForms) {
  // The HTML body is left out of the message; the status and path are enough.
  gateway.on("GET", "/v1/markets/m-bos/bbo", Reply::text("<html>gone</html>", 404));
  EXPECT_EQ(test::failure_of(adapter().get_price("m-bos")), "Polymarket US public GET /v1/markets/m-bos/bbo failed: HTTP 404 Not Found");
  gateway.on("GET", "/v1/markets/m-bos/bbo", Reply::text("<html>", 200));
  // Only the start is compared, as the rest is the parser's own description of the error.
  EXPECT_THAT(test::failure_of(adapter().get_price("m-bos")), StartsWith("Polymarket US response parse: "));

  // A long error body is cut to 300 characters plus an ellipsis, so 2000 letters do not flood the
  // message. The short JSON body further down is quoted whole.
  pm.serve_signed("GET", "/v1/account/balances", Reply::text(std::string(2000, 'e'), 500));
  EXPECT_EQ(test::failure_of(adapter().get_balances()),
            "Polymarket US GET /v1/account/balances failed: HTTP 500 Internal Server Error " + std::string(300, 'e') +
                "\u2026");
  pm.serve_signed("POST", "/v1/orders", Reply::json({{"message", "insufficient funds"}}, 400));
  OrderParams order{"yes", "m-bos", 1, "market", std::nullopt};
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::PolymarketUs, order)),
            R"(Polymarket US POST /v1/orders failed: HTTP 400 Bad Request {"message":"insufficient funds"})");
  // The connection is dropped without a reply. What follows the prefix is not compared, so only
  // the kind of failure is checked.
  trading.on("GET", "/v1/orders/open", Reply{.drop = true});
  EXPECT_THAT(test::failure_of(adapter().get_orders("open")), StartsWith("error reading response from "));
}

TEST_F(PolymarketTest, SignedReadFailuresFromTheCommonTable) {
  // Supplies this venue's wording for HTTP and parse failures, with gaps for the details of each
  // reply, so the shared table can be checked against exact messages.
  const auto rows = fakes::reply_failures("/v1/account/balances", "Polymarket US GET /v1/account/balances failed: HTTP {} {}",
                                          "Polymarket US response parse: {} \u2014 body: {}");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    pm.serve_signed("GET", "/v1/account/balances", row.reply);
    std::string expected = row.message;
    // The server's address is known only at run time, so the table holds a {base} marker, 6
    // characters long, that is replaced here. Rows without the marker are compared as they are.
    if (auto at = expected.find("{base}"); at != std::string::npos) expected.replace(at, 6, trading.base_url());
    EXPECT_EQ(test::failure_of(adapter().get_balances()), expected);
  }
}

}  // namespace
}  // namespace zavro::broker::polymarket_us
