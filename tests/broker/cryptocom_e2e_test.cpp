// Crypto.com from the command table through the registry (the keychain
// holding the Crypto.com items) to the loopback Crypto.com and back, as the
// page drives it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/cryptocom.hpp"
#include "commands/registry_venue_fixture.hpp"
#include "fakes/fake_cryptocom.hpp"
#include "fakes/venue_fixture.hpp"

namespace zavro::broker::cryptocom {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using helix::platform::PlatformId;
using nlohmann::json;

// SetUp points the adapter that the registry builds at the loopback server and stores the key pair
// the fake checks against. The override is not a member of the fixture, so TearDown has to clear
// it with std::nullopt or it would outlast the test.
class CryptoComThroughTheRegistry : public test::RegistryVenueTest {
 protected:
  void SetUp() override {
    RegistryVenueTest::SetUp();
    use_endpoint_for_tests(rest::Endpoint{venue.base_url(), fakes::TestCa::get().ca_pem(), fakes::kTestTimeout});
    save_keys({{"cryptocom_api_key", fakes::kTestKey}, {"cryptocom_secret_key", fakes::kTestSecret}});
    trade_live("cryptocom");
  }
  void TearDown() override {
    use_endpoint_for_tests(std::nullopt);
    // The count has to match exactly, so a test that provokes refusals sets expected_rejections_
    // itself, and one refusal too few fails as surely as one too many.
    EXPECT_EQ(cryptocom.rejections().size(), expected_rejections_);
    MarketTest::TearDown();
  }

  std::size_t expected_rejections_ = 0;
  // Declared before the fake below, which is constructed with it; members are initialised in
  // declaration order.
  fakes::FakeServer venue{fakes::Scheme::https};
  // The venue's clock is the real one, as the registry's adapter's is.
  fakes::FakeCryptoCom cryptocom{venue, {}};
};

TEST_F(CryptoComThroughTheRegistry, PlaceOrderReachesTheVenueSigned) {
  auto reply = send("place_order", {{"platform", "cryptocom"},
                                    {"params", {{"side", "buy"}, {"currency_pair", "btc_usdt"}, {"quantity", 0.001},
                                                {"order_type", "limit"}, {"price", 1.5}}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value["order_id"], "6530219599901");
  ASSERT_THAT(cryptocom.placed(), SizeIs(1));
  // The pair and side arrive in lower case and the numbers as JSON numbers; the venue gets
  // upper-case words and decimal text, so 0.001 becomes "0.001".
  EXPECT_EQ(cryptocom.placed()[0],
            R"({"instrument_name":"BTC_USDT","price":"1.5","quantity":"0.001","side":"BUY","type":"LIMIT"})");
  ASSERT_EQ(cryptocom.open_orders().size(), 1u);

  // The command names only the order. The instrument the venue also wants comes from the adapter's
  // own reading of the open orders.
  reply = send("cancel_order", {{"platform", "cryptocom"}, {"id", "6530219599901"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_TRUE(cryptocom.open_orders().empty());
}

TEST_F(CryptoComThroughTheRegistry, ConnectionTestRunsTheCryptoComSequence) {
  auto reply = send("test_exchange_connection", {{"platform", "cryptocom"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value,
            "\u2713 balances: 2 entries\n"
            "\u2713 ticker BTC_USDT: last=65000.1 bid=64999.9 ask=65000.2\n"
            "\u2713 orderbook BTC_USDT: 2 bids, 2 asks\n"
            "\u2713 open orders: 0\n"
            "\u2713 funding BTCUSD-PERP: 0.0100%");
  // The connection test may read but not trade, so no order may have reached the fake.
  EXPECT_TRUE(cryptocom.placed().empty());
}

TEST_F(CryptoComThroughTheRegistry, AWrongSecretShowsTheVenuesRefusalAndNoSignature) {
  // Only the secret changes. The key still matches, so the refusal comes from the signature alone.
  vault::keychain_backend::save_key("cryptocom_secret_key", "not-the-secret");
  auto reply = send("test_exchange_connection", {{"platform", "cryptocom"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  const std::string report = reply.value;
  EXPECT_THAT(report, HasSubstr("\u2717 balances: Crypto.com HTTP 401 Unauthorized: {\"code\":40101,"));
  EXPECT_THAT(report, HasSubstr("\"message\":\"Authentication failure\",\"method\":\"private/user-balance\"}"));
  EXPECT_THAT(report, HasSubstr("\u2713 ticker BTC_USDT: last=65000.1"));
  EXPECT_THAT(report, HasSubstr("\u2713 funding BTCUSD-PERP: 0.0100%"));
  // "sig" is the envelope's member name, so this catches a report that echoes the request body.
  EXPECT_THAT(report, Not(HasSubstr("sig")));
  EXPECT_THAT(report, Not(HasSubstr("not-the-secret")));
  // The fake refused the two signed requests; nothing else.
  expected_rejections_ = 2;
}

// Keyless market data: the placeholder words, public paths only, and every
// private operation refused before anything is sent.
TEST_F(CryptoComThroughTheRegistry, TheKeylessAdapterReadsPublicPricesOnly) {
  vault::keychain_backend::delete_key("cryptocom_api_key");
  vault::keychain_backend::delete_key("cryptocom_secret_key");
  auto adapter = helix::registry::build_market_data_adapter(PlatformId::Cryptocom);
  ASSERT_TRUE(adapter);
  auto price = platform::runtime::block_on(adapter->get_price("ETHUSD"));
  EXPECT_EQ(price.pair, "ETH_USDT");
  EXPECT_EQ(price.ask, 65000.2);
  // One request means the price was read without any signed call beside it.
  ASSERT_EQ(venue.request_count(), 1u);
  EXPECT_EQ(venue.requests().at(0).method, "GET");

  EXPECT_THAT(test::failure_of(adapter->get_balances()), StartsWith("Crypto.com has no API keys in this adapter"));
  // The count has not moved from 1, so the refusal came before anything went out.
  EXPECT_EQ(venue.request_count(), 1u);
}

}  // namespace
}  // namespace zavro::broker::cryptocom
