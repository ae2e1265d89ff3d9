// The Kalshi client and its event contracts against the loopback Kalshi:
// key reading, signing, the 429 back-off on a fake clock, request shape,
// the reading of literal replies, orders, and the failure forms.

#include <atomic>
#include <cmath>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/kalshi.hpp"
#include "broker/kalshi_keys.hpp"
#include "fakes/gate_place.hpp"
#include "fakes/order_sides.hpp"
#include "fakes/fake_adapter_drive.hpp"
#include "fakes/fake_kalshi.hpp"
#include "fakes/venue_fixture.hpp"
#include "platform/crypto.hpp"

namespace zavro::broker::kalshi {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using fakes::Reply;
using fakes::Request;
using platform::runtime::Clock;
namespace crypto = platform::crypto;
namespace ex = fakes::kalshi_examples;

constexpr const char* kKeyId = "a952bcbe-ec3b-4b5b-b8f9-11dae589608c";

class KalshiTest : public fakes::VenueFixture<KalshiAdapter> {
 protected:
  KalshiTest() : kalshi(venue, {kKeyId, kKalshiPublic}) {}

  std::unique_ptr<KalshiAdapter> make_adapter(rest::Endpoint endpoint, Clock& on) override {
    return std::make_unique<KalshiAdapter>(kKeyId, crypto::RsaPssKey::from_pem(kKalshiPkcs8), true,
                                           std::move(endpoint), on);
  }
  void TearDown() override { EXPECT_EQ(kalshi.refusals().size(), expected_refusals_); }

  std::size_t expected_refusals_ = 0;
  fakes::FakeKalshi kalshi;
};

// ------------------------------------------------------------ construction

TEST(KalshiKeys, BothPemFormsAreReadAndAnythingElseIsRefused) {
  use_hosts_for_tests(std::nullopt);
  EXPECT_EQ(KalshiAdapter::create("id", kKalshiPkcs8, "demo")->key_id(), "id");
  EXPECT_EQ(KalshiAdapter::create(" id ", kKalshiPkcs1, "demo")->key_id(), " id ");
  for (const char* bad : {"", "not a key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"}) {
    SCOPED_TRACE(bad);
    try {
      KalshiAdapter::create("id", bad, "demo");
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), StartsWith("Kalshi PEM parse error: "));
      EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("AAAA")));
    }
  }
  // The public key of the pair is no private key.
  EXPECT_THROW(KalshiAdapter::create("id", kKalshiPublic, "demo"), Error);
}

TEST(KalshiKeys, TheEnvironmentPicksTheRoot) {
  use_hosts_for_tests(std::nullopt);
  struct Row {
    const char* environment;
    bool demo;
  };
  for (const Row& row : {Row{"demo", true}, Row{"DEMO", true}, Row{"dEmO", true}, Row{"demo ", false},
                         Row{"", false}, Row{"production", false}}) {
    SCOPED_TRACE(row.environment);
    auto adapter = KalshiAdapter::create("id", kKalshiPkcs8, row.environment);
    EXPECT_EQ(adapter->demo(), row.demo);
    EXPECT_EQ(adapter->api_root(), row.demo ? "https://demo-api.kalshi.co/trade-api/v2"
                                            : "https://api.elections.kalshi.com/trade-api/v2");
    EXPECT_EQ(adapter->client().timeout(), std::chrono::seconds(15));
    auto margin = KalshiAdapter::create("id", kKalshiPkcs8, row.environment, Api::margin);
    EXPECT_EQ(margin->api_root(), row.demo ? "https://external-api.demo.kalshi.co/trade-api/v2"
                                           : "https://external-api.kalshi.com/trade-api/v2");
  }
}

// ------------------------------------------------------------ signing

TEST(KalshiSigning, TheSignedTextLeavesTheQueryOut) {
  EXPECT_EQ(signing_text(1704067200000, "get", "/portfolio/orders?status=resting"),
            "1704067200000GET/trade-api/v2/portfolio/orders");
  EXPECT_EQ(signing_text(5, "POST", "/margin/orders"), "5POST/trade-api/v2/margin/orders");
  EXPECT_EQ(signing_text(1704067200000, "DELETE", "/portfolio/orders/a?b?c"),
            "1704067200000DELETE/trade-api/v2/portfolio/orders/a");
}

TEST(KalshiSigning, SignaturesVerifyWithThePublicKeyAndUseAFreshSalt) {
  KalshiAdapter adapter(kKeyId, crypto::RsaPssKey::from_pem(kKalshiPkcs1), false, rest::Endpoint{"https://x"});
  const std::string first = adapter.sign(1704067200000, "GET", "/portfolio/balance");
  const std::string second = adapter.sign(1704067200000, "GET", "/portfolio/balance");
  EXPECT_NE(first, second);
  for (const auto& signature : {first, second}) {
    const std::string raw = crypto::base64_decode(signature);
    EXPECT_EQ(raw.size(), 256u);
    EXPECT_TRUE(crypto::rsa_pss_sha256_verify(kKalshiPublic, "1704067200000GET/trade-api/v2/portfolio/balance", raw));
    EXPECT_FALSE(crypto::rsa_pss_sha256_verify(kKalshiPublic, "1704067200001GET/trade-api/v2/portfolio/balance", raw));
  }
}

TEST_F(KalshiTest, AKeyTooSmallToSignFailsTheCallNotTheProgram) {
  KalshiAdapter small(kKeyId, crypto::RsaPssKey::from_pem(kKalshiSmallKey), true, endpoint(), clock);
  EXPECT_THAT(test::failure_of(small.get_balances()), StartsWith("Kalshi request signing failed: "));
  EXPECT_EQ(venue.request_count(), 0u);
}

// ------------------------------------------------------------ request shape

TEST_F(KalshiTest, SignedCallsCarryTheHeadersAndSignThePathOnly) {
  kalshi.serve_examples();
  auto orders = run(adapter().get_orders("Open"));
  EXPECT_TRUE(orders.empty());
  const auto seen = last_request();
  EXPECT_EQ(seen.target, "/trade-api/v2/portfolio/orders?status=resting");
  EXPECT_EQ(seen.header("kalshi-access-key"), kKeyId);
  EXPECT_EQ(seen.header("kalshi-access-timestamp"), "1704067200000");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.header("accept"), "application/json");
  EXPECT_EQ(seen.body, "");
  // The fake verified the signature over exactly this text.
  EXPECT_THAT(kalshi.signed_texts(), ElementsAre("1704067200000GET/trade-api/v2/portfolio/orders"));

  auto price = run(adapter().get_price("KXFED-25DEC-T4.00"));
  const auto open = last_request();
  EXPECT_EQ(open.target, "/trade-api/v2/markets/KXFED-25DEC-T4.00");
  for (const char* name : {"kalshi-access-key", "kalshi-access-signature", "kalshi-access-timestamp",
                           "content-type", "accept"})
    EXPECT_EQ(open.header(name), std::nullopt) << name;
  EXPECT_EQ(price.bid, 0.42);
  EXPECT_EQ(price.ask, 0.44);
  EXPECT_EQ(price.last, 0.43);
  EXPECT_EQ(price.volume, 15000);
}

TEST_F(KalshiTest, TickersAndIdsAreEncodedAsOneSegmentAndDotsRefused) {
  venue.on("GET", "/trade-api/v2/markets/A%2FB%3Fx%3D1", Reply::json(ex::market("A/B?x=1")));
  EXPECT_EQ(run(adapter().get_price("A/B?x=1")).ask, 0.44);
  kalshi.serve("DELETE", "/portfolio/orders/id%20%2F..", Reply{.status = 204});
  run(adapter().cancel_order("id /.."));
  // The signed path is the encoded path that was sent.
  EXPECT_THAT(kalshi.signed_texts(), ElementsAre("1704067200000DELETE/trade-api/v2/portfolio/orders/id%20%2F.."));
  const auto before = venue.request_count();
  EXPECT_EQ(test::failure_of(adapter().get_orderbook("..")), "not a Kalshi market ticker: \"..\"");
  EXPECT_EQ(test::failure_of(adapter().cancel_order("")), "not a Kalshi order id: \"\"");
  EXPECT_EQ(venue.request_count(), before);
}

TEST(KalshiEncoding, QueryValuesKeepOnlyUnreservedCharacters) {
  EXPECT_EQ(urlencode("Science & Tech"), "Science%20%26%20Tech");
  EXPECT_EQ(urlencode("KX-FED_25.dec~1"), "KX-FED_25.dec~1");
  EXPECT_EQ(urlencode("é"), "%C3%A9");
}

// ------------------------------------------------------------ 429 back-off

namespace asio = boost::asio;

TEST_F(KalshiTest, RateLimitedCallsWait400Then800Then1600AndSignEachTry) {
  std::atomic<int> calls{0};
  kalshi.serve("GET", "/portfolio/balance", [&calls](const Request&) {
    return ++calls <= 3 ? Reply::text("slow down", 429) : Reply::json(ex::balance());
  });
  asio::io_context ctx;
  std::optional<std::vector<Balance>> result;
  std::exception_ptr failure;
  bool done = false;
  auto store = [](Task<std::vector<Balance>> task, std::optional<std::vector<Balance>>& out) -> Task<void> {
    out = co_await std::move(task);
  };
  asio::co_spawn(ctx, store(adapter().get_balances(), result), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  auto pump_until = [&](auto ready) {
    for (int i = 0; i < 2000 && !ready(); ++i) ctx.run_one_for(std::chrono::milliseconds(5));
    ctx.restart();
  };
  for (int wait : {400, 800, 1600}) {
    pump_until([&] { return clock.sleepers() == 1 || done; });
    ASSERT_FALSE(done);
    const auto sent = venue.request_count();
    clock.advance(std::chrono::milliseconds(wait - 1));
    ctx.poll();
    ctx.restart();
    EXPECT_EQ(clock.sleepers(), 1u) << "woke early from " << wait;
    EXPECT_EQ(venue.request_count(), sent);
    clock.advance(std::chrono::milliseconds(1));
  }
  pump_until([&] { return done; });
  ASSERT_TRUE(done);
  ASSERT_FALSE(failure);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 1u);
  std::vector<std::string> stamps;
  for (const auto& seen : venue.requests()) stamps.push_back(seen.header("kalshi-access-timestamp").value_or(""));
  EXPECT_THAT(stamps, ElementsAre("1704067200000", "1704067200400", "1704067201200", "1704067202800"));
  EXPECT_EQ(kalshi.signed_texts().size(), 4u);
}

TEST_F(KalshiTest, AFourth429IsTheError) {
  std::atomic<int> calls{0};
  kalshi.serve("GET", "/portfolio/balance", [&calls](const Request&) {
    return Reply::text(fmt::format("limit {}", ++calls), 429);
  });
  std::chrono::milliseconds elapsed{0};
  std::string message;
  try {
    fakes::drive(clock, adapter().get_balances(), &elapsed);
  } catch (const std::exception& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "Kalshi HTTP 429 Too Many Requests: limit 4");
  EXPECT_EQ(venue.request_count(), 4u);
  EXPECT_GE(elapsed, std::chrono::milliseconds(2800));
}

// ------------------------------------------------------------ failure forms

TEST_F(KalshiTest, SignedFailures) {
  auto rows = fakes::reply_failures("/trade-api/v2/portfolio/balance", "Kalshi HTTP {}: {}",
                                    "Kalshi response parse: {} \u2014 body: {}", rest::EmptyBody::null);
  rows.push_back({"server error", Reply::text(R"({"error":"internal"})", 500),
                  R"(Kalshi HTTP 500 Internal Server Error: {"error":"internal"})"});
  const std::string page(5000, 'x');
  rows.push_back({"long error page", Reply::text(page, 502),
                  "Kalshi HTTP 502 Bad Gateway: " + std::string(300, 'x') + "\u2026"});
  expect_failures("GET", "/trade-api/v2/portfolio/balance", rows,
                  [](KalshiAdapter& a) -> Task<void> { co_await a.get_balances(); });
}

TEST_F(KalshiTest, PublicFailuresIncludeAnEmptyBody) {
  auto rows = fakes::reply_failures("/trade-api/v2/markets/KX1", "Kalshi HTTP {}: {}",
                                    "Kalshi response parse: {} \u2014 body: {}");
  rows.push_back({"unknown ticker", Reply::json({{"error", {{"code", "not_found"}}}}, 404),
                  R"(Kalshi HTTP 404 Not Found: {"error":{"code":"not_found"}})"});
  expect_failures("GET", "/trade-api/v2/markets/KX1", rows,
                  [](KalshiAdapter& a) -> Task<void> { co_await a.get_price("KX1"); });
}

TEST_F(KalshiTest, ASignedDeleteAnswered204IsNull) {
  kalshi.serve("DELETE", "/portfolio/orders/ord-9", Reply{.status = 204});
  EXPECT_EQ(run(adapter().signed_request("DELETE", "/portfolio/orders/ord-9")), nullptr);
}

// ------------------------------------------------------------ reading replies

TEST(KalshiReplies, PricesInDollarsOrCents) {
  struct Row {
    const char* market;
    std::optional<double> bid;
  };
  for (const Row& row : {Row{R"({"yes_bid_dollars":"0.4200","yes_bid":41})", 0.42},
                         Row{R"({"yes_bid_dollars":0.43,"yes_bid":41})", 0.43},
                         Row{R"({"yes_bid":41})", 0.41},
                         Row{R"({"yes_bid_dollars":"n/a","yes_bid":41})", 0.41},
                         Row{R"({"yes_bid":"41"})", std::nullopt},
                         Row{R"({})", std::nullopt}}) {
    SCOPED_TRACE(row.market);
    EXPECT_EQ(pick_price(Json::parse(row.market), "yes_bid_dollars", "yes_bid"), row.bid);
  }
  EXPECT_EQ(parse_price(Json::parse(R"({"market":{}})"), "X").bid, std::nullopt);
  EXPECT_EQ(pick_number(Json::parse(R"({"volume_fp":"12.5"})"), "volume", "volume_fp"), 12.5);
}

TEST(KalshiReplies, TheNoSideIsTheAskSideOfTheYesBook) {
  auto book = parse_orderbook(ex::orderbook(), "KX");
  ASSERT_EQ(book.bids.size(), 2u);
  EXPECT_EQ(book.bids[0].price, 0.42);
  EXPECT_EQ(book.bids[0].quantity, 5);
  EXPECT_EQ(book.bids[1].price, 0.40);
  ASSERT_EQ(book.asks.size(), 1u);
  EXPECT_EQ(book.asks[0].price, 0.45);
  EXPECT_NEAR(*book.spread, 0.03, 1e-12);
  EXPECT_NEAR(*book.spread_pct, 7.142857, 1e-5);
  EXPECT_EQ(book.total_bid_qty, "105");
  EXPECT_EQ(book.total_ask_qty, "10");

  auto one_sided = parse_orderbook(Json::parse(R"({"orderbook":{"yes":[[40,1],[41],["42",3],[43,"4"]],"no":null}})"), "KX");
  EXPECT_EQ(one_sided.bids.size(), 1u);
  EXPECT_FALSE(one_sided.best_ask);
  EXPECT_FALSE(one_sided.spread);
  EXPECT_EQ(one_sided.total_ask_qty, "0");
}

TEST(KalshiReplies, BalancesOrdersAndMarkets) {
  EXPECT_TRUE(parse_balances(Json::parse(R"({"balance":0,"payout":0})")).empty());
  auto cash = parse_balances(Json::parse(R"({"balance":12345})"));
  ASSERT_EQ(cash.size(), 1u);
  EXPECT_EQ(cash[0].balance, 123.45);
  EXPECT_EQ(cash[0].available, 123.45);
  EXPECT_EQ(parse_balances(ex::balance())[0].balance, 128.45);

  auto orders = parse_orders(Json::parse(R"({"orders":[
    {"order_id":"o1","client_order_id":"","status":"resting","action":"Sell","side":"NO","ticker":"KX","count":3,
     "yes_price":42,"taker_fill_count":1,"maker_fill_count":1,"created_time":"2024-01-01T00:00:00Z"},
    {"action":7}]})"));
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].side, "sell_no");
  EXPECT_FALSE(orders[0].order_id);
  EXPECT_EQ(orders[0].price, 0.42);
  EXPECT_NEAR(orders[0].amount, 1.26, 1e-12);
  EXPECT_EQ(orders[0].filled, 2);
  EXPECT_EQ(orders[1].side, "_yes");
  EXPECT_FALSE(orders[1].filled);

  const Market market = parse_market(ex::market("KXFED-25DEC-T4.00")["market"]);
  EXPECT_EQ(market.id, "KXFED-25DEC-T4.00");
  EXPECT_EQ(market.subtitle, "Above 4.00%");
  EXPECT_EQ(market.yes_price, 0.43);
  EXPECT_EQ(market.no_price, 1 - 0.43);
  EXPECT_EQ(market.no_ask, 0.58);
  EXPECT_EQ(market.volume_24h, 1200);
  EXPECT_FALSE(market.category);
  EXPECT_THAT(*market.resolution_criteria, StartsWith("If the upper bound"));
}

// ------------------------------------------------------------ orders

TEST(KalshiOrders, BodiesOnTheYesBook) {
  struct Row {
    OrderParams params;
    const char* side;
    const char* price;
    const char* count;
    const char* time_in_force;
  };
  const Row rows[] = {
      {{"buy_no", "KX", 2.5, "limit", 0.30}, "ask", "0.7000", "3.00", "good_till_canceled"},
      {{"sell_yes", "KX", 1, "market", std::nullopt}, "ask", "0.0100", "1.00", "immediate_or_cancel"},
      {{"BUY", "KX", 4, "Market", 0.5}, "bid", "0.9900", "4.00", "immediate_or_cancel"},
      {{"sell_no", "KX", 1, "LIMIT", 0.25}, "bid", "0.7500", "1.00", "good_till_canceled"},
      {{"buy_yes", "KX", 1, "limit", 0.99}, "bid", "0.9900", "1.00", "good_till_canceled"},
      {{"buy_no", "KX", 1, "limit", 0.99}, "ask", "0.0100", "1.00", "good_till_canceled"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.params.side + " " + row.params.order_type);
    const Json body = order_body(row.params, "zavro-1-0");
    EXPECT_EQ(body["side"], row.side);
    EXPECT_EQ(body["price"], row.price);
    EXPECT_EQ(body["count"], row.count);
    EXPECT_EQ(body["time_in_force"], row.time_in_force);
    EXPECT_EQ(body["self_trade_prevention_type"], "taker_at_cross");
    EXPECT_EQ(body["ticker"], "KX");
  }
}

TEST(KalshiOrders, RefusalsBeforeAnythingIsSent) {
  struct Row {
    OrderParams params;
    const char* message;
  };
  const Row rows[] = {
      {{"hold", "KX", 1, "market", std::nullopt}, "invalid action: hold"},
      {{"buy_maybe", "KX", 1, "market", std::nullopt}, "invalid side: MAYBE"},
      {{"buy", "KX", 0.4, "market", std::nullopt}, "Kalshi trades whole contracts only: 0.4 is not a whole number of contracts."},
      // Never rounded: 1.5 contracts never become 2, nor 0.5 become 1.
      {{"buy_yes", "KX", 1.5, "limit", 0.5}, "Kalshi trades whole contracts only: 1.5 is not a whole number of contracts."},
      {{"buy_no", "KX", 0.5, "market", std::nullopt}, "Kalshi trades whole contracts only: 0.5 is not a whole number of contracts."},
      {{"buy", "KX", 2, "limit", std::nullopt}, "Kalshi limit order requires a price"},
      {{"buy", "KX", 2, "stop", 0.5}, "unsupported order type: stop"},
      // Out of range is refused, never moved to the nearest valid price.
      {{"buy_yes", "KX", 1, "limit", 0.995}, "Kalshi limit price must be between 0.01 and 0.99 dollars per contract, got 0.995"},
      {{"buy_no", "KX", 1, "limit", 0.0}, "Kalshi limit price must be between 0.01 and 0.99 dollars per contract, got 0"},
      {{"buy_yes", "KX", 1, "limit", 1.5}, "Kalshi limit price must be between 0.01 and 0.99 dollars per contract, got 1.5"},
      {{"buy_yes", "KX", 1, "limit", std::nan("")}, "Kalshi limit price must be between 0.01 and 0.99 dollars per contract, got NaN"},
      {{"buy_yes", "KX", std::nan(""), "limit", 0.5}, "Kalshi trades whole contracts only: NaN is not a whole number of contracts."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    try {
      order_body(row.params, "zavro-1-0");
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
}

TEST(KalshiOrders, ClientOrderIdsDifferWithinOneMillisecond) {
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    const std::string id = client_order_id(1704067200000);
    EXPECT_THAT(id, StartsWith("zavro-1704067200000-"));
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 50u);
}

TEST_F(KalshiTest, PlaceListAndCancelAnOrder) {
  kalshi.serve_examples();
  OrderParams limit{"buy_yes", "KXFED-25DEC-T4.00", 3, "limit", 0.42};
  auto reply = run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Kalshi, limit));
  ASSERT_TRUE(reply.contains("order"));
  const std::string id = reply["order"]["order_id"];
  const auto placed = kalshi.placed();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(last_request().body, placed[0].dump());  // compact, keys in byte order
  EXPECT_THAT(placed[0]["client_order_id"].get<std::string>(), StartsWith("zavro-1704067200000-"));
  EXPECT_EQ(placed[0]["price"], "0.4200");

  // Two orders in the same millisecond do not share a client id.
  run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Kalshi, limit));
  EXPECT_NE(kalshi.placed()[1]["client_order_id"], placed[0]["client_order_id"]);

  auto orders = run(adapter().get_orders("resting"));
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].id, id);
  EXPECT_EQ(orders[0].side, "buy_yes");
  EXPECT_EQ(orders[0].price, 0.42);
  EXPECT_EQ(orders[0].quantity, 3);

  run(adapter().cancel_order(id));
  EXPECT_EQ(kalshi.resting().size(), 1u);
  EXPECT_EQ(test::failure_of(adapter().cancel_order(id)),
            R"(Kalshi HTTP 404 Not Found: {"error":{"code":"not_found","message":"order not found"}})");

  const auto before = venue.request_count();
  EXPECT_EQ(test::failure_of(adapter().get_orders("done")), "unsupported orders status: done");
  EXPECT_EQ(venue.request_count(), before);
}

TEST_F(KalshiTest, AFractionOfAContractIsRefusedAndNothingIsSent) {
  kalshi.serve_examples();
  for (double count : {1.5, 0.5}) {
    EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Kalshi,
                                                        {"buy_yes", "KXFED-25DEC-T4.00", count, "limit", 0.42})),
              fmt::format("Kalshi trades whole contracts only: {} is not a whole number of contracts.", count));
  }
  EXPECT_TRUE(kalshi.placed().empty());
  run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Kalshi,
                               {"buy_yes", "KXFED-25DEC-T4.00", 2, "limit", 0.42}));
  ASSERT_EQ(kalshi.placed().size(), 1u);
  EXPECT_EQ(kalshi.placed().back()["count"], "2.00");
}

TEST_F(KalshiTest, SidesFromTheVenuesTableInAnyLetterCase) {
  kalshi.serve_examples();
  // Everything goes on the YES book: buying YES bids, selling YES or buying NO asks.
  const std::vector<fakes::SideRow> rows = {
      {"BUY", std::nullopt, "bid"},
      {"Sell", std::nullopt, "ask"},
      {" buy", "\" buy\" is not a side Kalshi takes: use buy_yes, buy_no, sell_yes or sell_no (buy and sell trade YES)."},
      {"short", "\"short\" is not a side Kalshi takes: use buy_yes, buy_no, sell_yes or sell_no (buy and sell trade YES)."},
      {"Buy_No", std::nullopt, "ask"},
      {"sell_maybe", "\"sell_maybe\" is not a side Kalshi takes: use buy_yes, buy_no, sell_yes or sell_no (buy and sell trade YES)."},
  };
  fakes::expect_sides(
      rows,
      [&](const std::string& side) {
        return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Kalshi, {side, "KXFED-25DEC-T4.00", 3, "limit", 0.42}));
      },
      [&] { return venue.request_count(); }, [&] { return kalshi.placed().back()["side"].get<std::string>(); });
}

// ------------------------------------------------------------ markets

TEST_F(KalshiTest, MarketListingsBySource) {
  kalshi.serve_examples();
  MarketFilter plain;
  plain.limit = 500;
  auto markets = run(adapter().get_markets(plain));
  EXPECT_EQ(last_request().target, "/trade-api/v2/markets?status=open&limit=200");
  ASSERT_EQ(markets.size(), 2u);
  EXPECT_FALSE(markets[1].subtitle);

  EXPECT_EQ(run(adapter().get_markets(std::nullopt)).size(), 2u);
  EXPECT_EQ(last_request().target, "/trade-api/v2/markets?status=open&limit=100");

  // A series listing gives its markets the event's category and title.
  MarketFilter series;
  series.series_ticker = "KXCPI";
  series.event_ticker = "ignored";
  auto cpi = run(adapter().get_markets(series));
  ASSERT_EQ(cpi.size(), 1u);
  EXPECT_EQ(cpi[0].category, "Economics");
  EXPECT_EQ(cpi[0].subtitle, "KXCPI in December");

  MarketFilter event;
  event.event_ticker = "KX FED&1";
  venue.on("GET", "/trade-api/v2/events?event_ticker=KX%20FED%261&status=open&with_nested_markets=true",
           Reply::json(ex::events("KXFED")));
  EXPECT_EQ(run(adapter().get_markets(event)).size(), 1u);
}

TEST_F(KalshiTest, ACategoryListingSkipsASeriesThatFails) {
  kalshi.serve_examples();
  venue.on("GET", "/trade-api/v2/events?series_ticker=KXCPI&status=open&with_nested_markets=true&limit=200",
           Reply::text("down", 503));
  MarketFilter filter;
  filter.category = "Science & Tech";
  auto markets = run(adapter().get_markets(filter));
  std::vector<std::string> ids;
  for (const auto& m : markets) ids.push_back(m.id);
  EXPECT_THAT(ids, ElementsAre("KXFED-25DEC-T1", "KXGDP-25DEC-T1"));
  EXPECT_EQ(venue.requests().at(0).target, "/trade-api/v2/series?category=Science%20%26%20Tech");

  // The listing stops once it holds the limit.
  filter.limit = 1;
  venue.clear_requests();
  EXPECT_EQ(run(adapter().get_markets(filter)).size(), 1u);
  EXPECT_EQ(venue.request_count(), 2u);
}

TEST(KalshiMarkets, SearchIsCaseBlindOverTitleSubtitleAndTicker) {
  std::vector<Market> markets(4);
  markets[0].id = "A";
  markets[0].title = "Fed hikes";
  markets[1].id = "KXFED-1";
  markets[1].title = "Rates";
  markets[2].id = "B";
  markets[2].title = "CPI";
  markets[3].id = "C";
  markets[3].title = "ÉLECTION";
  auto kept = search_markets(markets, "fed");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "A");
  EXPECT_EQ(kept[1].id, "KXFED-1");
  EXPECT_EQ(search_markets(markets, "élection").size(), 1u);
}

}  // namespace
}  // namespace zavro::broker::kalshi
