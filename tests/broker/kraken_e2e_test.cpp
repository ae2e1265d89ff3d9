// Kraken from the command table through the registry (the keychain holding
// the Kraken items) to the loopback Kraken and back, as the page drives it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/kraken.hpp"
#include "commands/exchange.hpp"
#include "commands/registry_venue_fixture.hpp"
#include "fakes/fake_kraken.hpp"
#include "fakes/venue_fixture.hpp"

namespace zavro::broker::kraken {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using helix::platform::PlatformId;
using nlohmann::json;

// The registry builds its own adapters, so this fixture cannot hand them a server; it redirects
// them through the endpoint override and then switches live trading on for Kraken. Tests send page
// commands and inspect both the reply and what the fake venue received.
class KrakenThroughTheRegistry : public test::RegistryVenueTest {
 protected:
  void SetUp() override {
    RegistryVenueTest::SetUp();
    // The override is set by a free function and so outlasts this object. It carries the test CA
    // because the loopback server speaks HTTPS and its certificate must verify.
    use_endpoint_for_tests(rest::Endpoint{venue.base_url(), fakes::TestCa::get().ca_pem(), fakes::kTestTimeout});
    trade_live("kraken");
  }
  void TearDown() override {
    // Without this reset, a later test in the same process would still be directed to a server
    // that has been destroyed.
    use_endpoint_for_tests(std::nullopt);
    MarketTest::TearDown();
  }

  // Called by each test that needs credentials; a test that leaves it out runs the path without
  // keys.
  static void store_keys() {
    save_keys({{"kraken_api_key", fakes::kKrakenKey}, {"kraken_private_key", fakes::kKrakenSecret}});
  }

  // Declaration order matters: the fake is constructed on the server, so the server must exist
  // first and be destroyed last.
  fakes::FakeServer venue{fakes::Scheme::https};
  fakes::FakeKraken kraken{venue};
};

TEST_F(KrakenThroughTheRegistry, PlaceOrderReachesTheVenueSigned) {
  store_keys();
  // Side and pair are given in the wrong case on purpose. "Sell" must leave as "sell" and "xbtusd"
  // as "XBTUSD".
  auto reply = send("place_order", {{"platform", "kraken"},
                                    {"params", {{"side", "Sell"}, {"currency_pair", "xbtusd"}, {"quantity", 0.0005},
                                                {"order_type", "limit"}, {"price", 70000.5}}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value["descr"]["order"], "sell 0.0005 XBTUSD @ limit 70000.5");
  ASSERT_EQ(reply.value["txid"].size(), 1u);
  // The nonce changes with every request, so only its digits are matched. The other fields must
  // stand in name order, with 0.0005 written as a plain decimal.
  EXPECT_THAT(kraken.placed(),
              ElementsAre(MatchesRegex("nonce=[0-9]+&ordertype=limit&pair=XBTUSD&price=70000.5&type=sell&volume=0.0005")));
  // The streamed front() is evaluated only when the expectation fails, so it never reads an empty
  // list.
  EXPECT_TRUE(kraken.rejections().empty()) << kraken.rejections().front();

  // The id comes from the venue's own reply, so the cancel below also shows that the page can use
  // what it was given.
  const std::string txid = reply.value["txid"][0];
  reply = send("cancel_order", {{"platform", "kraken"}, {"id", txid}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_TRUE(kraken.open_orders().empty());
}

TEST_F(KrakenThroughTheRegistry, AStoredKeyThatIsNotBase64FailsWithoutEchoingIt) {
  vault::keychain_backend::save_key("kraken_api_key", fakes::kKrakenKey);
  // The hyphen and underscore lie outside the standard base64 alphabet, so decoding must fail.
  vault::keychain_backend::save_key("kraken_private_key", "sekrit-words_not-base64");
  auto reply = send("place_order", {{"platform", "kraken"},
                                    {"params", {{"side", "buy"}, {"currency_pair", "XBTUSD"}, {"quantity", 1},
                                                {"order_type", "market"}}}});
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value,
            "Kraken secret is not valid base64: the private key must be the standard base64 text Kraken shows");
  // Signing fails before anything is sent, so no order can exist at the venue.
  EXPECT_EQ(venue.request_count(), 0u);
}

// A venue, or a proxy before it, that echoes the request's headers in its
// refusal: neither the command's error nor the "Order failed" notice shows
// the API key, the private key or the request's signature.
TEST_F(KrakenThroughTheRegistry, AnEchoOfTheHeadersShowsNoCredential) {
  store_keys();
  std::string signature;
  // The outer lambda chooses the form of the reply. The handler copies that flag, because the
  // parameter is gone by the time a request arrives, but writes to signature by reference.
  auto echo = [&signature](bool envelope) {
    return [&signature, envelope](const fakes::Request& request) {
      std::string headers;
      for (const auto& [name, value] : request.headers) headers += name + ": " + value + "\n";
      // The signature depends on the nonce, so it can only be learned from the request itself.
      signature = request.header("api-sign").value_or("");
      if (envelope) return fakes::Reply::json(json{{"error", json::array({"EGeneral:Invalid arguments " + headers})}});
      return fakes::Reply::text("Bad gateway, you sent:\n" + headers, 502);
    };
  };
  for (bool envelope : {false, true}) {
    SCOPED_TRACE(envelope ? "the venue's error envelope" : "a proxy's error page");
    venue.on("POST", "/0/private/AddOrder", echo(envelope));
    auto reply = send("place_order", {{"platform", "kraken"},
                                      {"params", {{"side", "buy"}, {"currency_pair", "XBTUSD"}, {"quantity", 1},
                                                  {"order_type", "market"}}}});
    ASSERT_FALSE(reply.ok);
    // An empty string is a substring of every text, so the last check of the loop would fail for
    // the wrong reason.
    ASSERT_FALSE(signature.empty());
    const std::string error = reply.value.dump();
    const auto notices = notifications();
    ASSERT_FALSE(notices.empty());
    const std::string notice = notices.back().payload.dump();
    // A 502 does not tell whether the order was taken, while an error envelope can be a refusal,
    // so either title is accepted.
    EXPECT_THAT(notice, ::testing::AnyOf(HasSubstr("Order failed"), HasSubstr("Order outcome unknown")));
    for (const std::string& text : {error, notice}) {
      // The marker proves that the echoed headers did reach the text and were masked. Without it,
      // the three checks below would also pass on a message that had dropped the echo.
      EXPECT_THAT(text, HasSubstr("[redacted]"));
      EXPECT_THAT(text, ::testing::Not(HasSubstr(fakes::kKrakenKey)));
      EXPECT_THAT(text, ::testing::Not(HasSubstr(fakes::kKrakenSecret)));
      EXPECT_THAT(text, ::testing::Not(HasSubstr(signature)));
    }
  }
}

TEST_F(KrakenThroughTheRegistry, WithoutKeysMarketDataIsPublic) {
  // The exchange is enabled but no key is stored, which is enough for it to be listed as a source
  // of market data.
  settings([](auto& s) { s.exchanges_enabled["kraken"] = true; });
  EXPECT_THAT(helix::registry::market_platforms(watcher::settings::load(t.app)), ElementsAre(PlatformId::Kraken));
  auto adapter = helix::registry::build_market_data_adapter(PlatformId::Kraken);
  auto price = run(adapter->get_price("xbtusd"));
  EXPECT_EQ(price.pair, "XBTUSD");
  EXPECT_EQ(price.last, 65000.1);
  ASSERT_EQ(venue.request_count(), 1u);
  EXPECT_EQ(venue.requests()[0].target, "/0/public/Ticker?pair=XBTUSD");
  EXPECT_EQ(venue.requests()[0].header("api-key"), std::nullopt);
  // The placeholder credentials never sign anything.
  EXPECT_EQ(failure(adapter->get_balances()),
            "Kraken API keys are not set: this Kraken connection serves public market data only");
  // The count has not moved since the ticker read: the balance call was refused before any
  // request.
  EXPECT_EQ(venue.request_count(), 1u);
  EXPECT_TRUE(kraken.rejections().empty());
}

TEST_F(KrakenThroughTheRegistry, AccountVerificationAndTheConnectionTest) {
  store_keys();
  auto reply = send("verify_exchange_account", {{"platform", "kraken"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  // The count in the sentence is the number of balances the fake account returns.
  EXPECT_EQ(reply.value, "Account verified (2 balances)");
  // The connection test has no Kraken row.
  EXPECT_EQ(failure(commands::exchange::test_exchange_connection("kraken")), "test not implemented for: kraken");
  EXPECT_TRUE(kraken.rejections().empty());
}

}  // namespace
}  // namespace zavro::broker::kraken
