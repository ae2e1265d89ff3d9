// OKX from the command table through the registry (the keychain holding the
// OKX items) to the loopback OKX and back, as the page drives it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/okx.hpp"
#include "commands/registry_venue_fixture.hpp"
#include "fakes/fake_okx.hpp"
#include "fakes/venue_fixture.hpp"

namespace zavro::broker::okx {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using helix::platform::PlatformId;
using nlohmann::json;

class OkxThroughTheRegistry : public test::RegistryVenueTest {
 protected:
  void SetUp() override {
    RegistryVenueTest::SetUp();
    point_at(venue);
    save_keys({{"okx_api_key", fakes::kTestKey},
               {"okx_secret_key", fakes::kTestSecret},
               {"okx_passphrase", fakes::kTestPassphrase}});
    trade_live("okx");
  }
  void TearDown() override {
    // The endpoint override is set through a free function and outlives the fixture, so it is
    // dropped here before the server it names is destroyed.
    use_endpoints_for_tests(std::nullopt);
    MarketTest::TearDown();
  }

  // The same endpoint fills both sides of Endpoints, so demo and production requests alike reach
  // the given server. A later call replaces the earlier one, which the tests with a server of
  // their own rely on.
  static void point_at(const fakes::FakeServer& server) {
    const rest::Endpoint endpoint{server.base_url(), fakes::TestCa::get().ca_pem(), fakes::kTestTimeout};
    use_endpoints_for_tests(Endpoints::both(endpoint));
  }

  // Must be declared before okx, which is constructed on top of it; members are built in
  // declaration order and destroyed in reverse.
  fakes::FakeServer venue{fakes::Scheme::https};
  fakes::FakeOkx okx{venue, {.demo = true}};
};

// A venue, or a proxy before it, that echoes the request's headers in its
// refusal: neither the command's error nor the "Order failed" notice shows
// the API key, the passphrase or the request's signature.
TEST_F(OkxThroughTheRegistry, AnEchoOfTheHeadersShowsNoCredential) {
  // The signature is known only once a request arrives, so the handler writes it here and the
  // checks read it after send() has returned.
  std::string signature;
  auto echo = [&signature](bool envelope) {
    // The envelope flag is captured by value because it is a parameter of the outer lambda and is
    // gone when the handler runs; signature lives as long as the test body.
    return [&signature, envelope](const fakes::Request& request) {
      std::string headers;
      for (const auto& [name, value] : request.headers) headers += name + ": " + value + "\n";
      signature = request.header("ok-access-sign").value_or("");
      if (envelope) return fakes::Reply::json(json{{"code", "50113"}, {"msg", "Invalid sign, got " + headers}, {"data", json::array()}});
      return fakes::Reply::text("Bad gateway, you sent:\n" + headers, 502);
    };
  };
  for (bool envelope : {false, true}) {
    SCOPED_TRACE(envelope ? "the venue's error envelope" : "a proxy's error page");
    // Takes over the order path for this round, so the order gets the echoing refusal instead of
    // the fake's usual answer.
    venue.on("POST", "/api/v5/trade/order", echo(envelope));
    auto reply = send("place_order", {{"platform", "okx"},
                                      {"params", {{"side", "buy"}, {"currency_pair", "btc/usdt"}, {"quantity", 0.001},
                                                  {"order_type", "limit"}, {"price", 1.5}}}});
    ASSERT_FALSE(reply.ok);
    // An empty string is a substring of any text, so without this stop a missing signature header
    // would show up as a misleading leak further down.
    ASSERT_FALSE(signature.empty());
    const std::string error = reply.value.dump();
    const auto notices = notifications();
    ASSERT_FALSE(notices.empty());
    // Notices from the first round may still be in the list, so the newest is taken.
    const std::string notice = notices.back().payload.dump();
    // Either wording passes in both rounds: after a 502 the client cannot tell whether the order
    // was taken, while a coded refusal is definite.
    EXPECT_THAT(notice, ::testing::AnyOf(HasSubstr("Order failed"), HasSubstr("Order outcome unknown")));
    for (const std::string& text : {error, notice}) {
      // The marker shows that the echoed text did reach the message and was masked. Without this
      // check, a message that simply dropped the venue's text would pass the absence checks too.
      EXPECT_THAT(text, HasSubstr("[redacted]"));
      for (const char* secret : {fakes::kTestKey, fakes::kTestPassphrase, fakes::kTestSecret})
        EXPECT_THAT(text, ::testing::Not(HasSubstr(secret)));
      EXPECT_THAT(text, ::testing::Not(HasSubstr(signature)));
    }
  }
}

TEST_F(OkxThroughTheRegistry, PlaceOrderReachesTheVenueSigned) {
  auto reply = send("place_order", {{"platform", "okx"},
                                    {"params", {{"side", "buy"}, {"currency_pair", "btc/usdt"}, {"quantity", 0.001},
                                                {"order_type", "limit"}, {"price", 1.5}}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value["sCode"], "0");
  const std::string id = reply.value["ordId"];
  // The comparison is on the exact body text: the numbers 1.5 and 0.001 go out as strings,
  // "btc/usdt" becomes "BTC-USDT", and the keys are in alphabetical order.
  EXPECT_THAT(okx.placed(),
              ElementsAre(R"({"instId":"BTC-USDT","ordType":"limit","px":"1.5","side":"buy","sz":"0.001","tdMode":"cash"})"));
  ASSERT_EQ(okx.open_orders().size(), 1u);
  EXPECT_EQ(okx.open_orders()[0]["ordId"], id);

  // The cancel command carries only the platform and the id from the placement reply, with no
  // pair.
  reply = send("cancel_order", {{"platform", "okx"}, {"id", id}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_TRUE(okx.open_orders().empty());

  // A USD pair trades on the instrument its price is read from, so that a
  // rule written "btcusd" places the order it was written for.
  reply = send("place_order", {{"platform", "okx"},
                               {"params", {{"side", "buy"}, {"currency_pair", "BTCUSD"}, {"quantity", 0.001}}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  // Cancelled orders stay in placed(), so the new one is at index 1; the size is asserted first
  // because reading past the end would be undefined.
  ASSERT_EQ(okx.placed().size(), 2u);
  // With no order type or price given, the order goes out as a market order. OKX reads the size of
  // a spot market buy in the quote currency by default, so tgtCcy is needed to make 0.001 mean BTC
  // rather than USDT.
  EXPECT_EQ(okx.placed()[1], R"({"instId":"BTC-USDT","ordType":"market","side":"buy","sz":"0.001","tdMode":"cash","tgtCcy":"base_ccy"})");
  // The streamed front() is evaluated only when the expectation fails, so it never touches an
  // empty list.
  EXPECT_TRUE(okx.rejections().empty()) << okx.rejections().front();
}

TEST_F(OkxThroughTheRegistry, ConnectionTestInDemoPlacesAndCancels) {
  auto reply = send("test_exchange_connection", {{"platform", "okx"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  // The spread agrees with the ticker line: 65000.2 - 64999.9 = 0.30. The order id is predictable
  // because each test gets a new fake and this is its first order.
  EXPECT_EQ(reply.value,
            "env: demo\n"
            "\u2713 balances: 2 entries\n"
            "\u2713 ticker BTC-USDT: last=65000.1 bid=64999.9 ask=65000.2\n"
            "\u2713 orderbook BTC-USDT: 2 bids, 2 asks, spread=Some(\"0.30\")\n"
            "\u2713 open orders: 0\n"
            "\u2713 place limit BTC-USDT @ $1: ordId=612000000000000001\n"
            "\u2713 cancel: ok");
  // A buy at $1 is far below the 65000 market, so it rests unfilled until the test cancels it.
  EXPECT_THAT(okx.placed(),
              ElementsAre(R"({"instId":"BTC-USDT","ordType":"limit","px":"1","side":"buy","sz":"0.001","tdMode":"cash"})"));
  EXPECT_TRUE(okx.open_orders().empty());
  EXPECT_TRUE(okx.rejections().empty());
}

TEST_F(OkxThroughTheRegistry, ConnectionTestInProductionSkipsTheWritePath) {
  fakes::FakeServer live{fakes::Scheme::https};
  fakes::FakeOkx live_okx(live, {.demo = false});
  point_at(live);
  // SetUp in this fixture stores no such item, and the test above then reports "env: demo"; this
  // value switches the run to production.
  vault::keychain_backend::save_key("okx_environment", "production");
  // An empty balance list still earns a tick with "0 entries": having no funds is not a failed
  // check.
  live_okx.set_balances(json::array());
  auto reply = send("test_exchange_connection", {{"platform", "okx"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value,
            "env: production\n"
            "\u2713 balances: 0 entries\n"
            "\u2713 ticker BTC-USDT: last=65000.1 bid=64999.9 ask=65000.2\n"
            "\u2713 orderbook BTC-USDT: 2 bids, 2 asks, spread=Some(\"0.30\")\n"
            "\u2713 open orders: 0\n"
            "(write path skipped \u2014 production)");
  EXPECT_TRUE(live_okx.placed().empty());
  EXPECT_TRUE(live_okx.rejections().empty());
  // The fixture's own server is still running, so a zero count proves that the second point_at()
  // redirected all the traffic.
  EXPECT_EQ(venue.request_count(), 0u);
}

// Keyless market data: empty credentials, live trading, public paths only.
TEST_F(OkxThroughTheRegistry, TheKeylessAdapterReadsPublicPrices) {
  fakes::FakeServer live{fakes::Scheme::https};
  fakes::FakeOkx live_okx(live, {.demo = false});
  point_at(live);
  // The key and the secret stay stored, so this also covers an incomplete set: the adapter is
  // still built, and the leftover key is not sent.
  vault::keychain_backend::delete_key("okx_passphrase");
  auto adapter = helix::registry::build_market_data_adapter(PlatformId::Okx);
  auto price = platform::runtime::block_on(adapter->get_price("ETHUSDT"));
  EXPECT_EQ(price.pair, "ETH-USDT");
  // at(0) throws if nothing was requested, so the missing header cannot pass merely because no
  // call was made.
  EXPECT_EQ(live.requests().at(0).header("ok-access-key"), std::nullopt);
  EXPECT_TRUE(live_okx.rejections().empty());
}

}  // namespace
}  // namespace zavro::broker::okx
