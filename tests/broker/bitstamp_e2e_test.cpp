// Bitstamp from the command table through the registry (the keychain holding
// the Bitstamp items) to the loopback Bitstamp and back, as the page drives it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/bitstamp.hpp"
#include "commands/registry_venue_fixture.hpp"
#include "fakes/fake_bitstamp.hpp"
#include "fakes/venue_fixture.hpp"

namespace zavro::broker::bitstamp {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using helix::platform::PlatformId;
using nlohmann::json;

class BitstampThroughTheRegistry : public test::RegistryVenueTest {
 protected:
  void SetUp() override {
    RegistryVenueTest::SetUp();
    use_endpoint_for_tests(rest::Endpoint{venue.base_url(), fakes::TestCa::get().ca_pem(), fakes::kTestTimeout});
    save_keys({{"bitstamp_api_key", fakes::kTestKey}, {"bitstamp_secret_key", fakes::kTestSecret}});
    trade_live("bitstamp");
  }
  void TearDown() override {
    use_endpoint_for_tests(std::nullopt);
    EXPECT_EQ(bitstamp.rejections().size(), expected_rejections_);
    MarketTest::TearDown();
  }

  std::size_t expected_rejections_ = 0;
  fakes::FakeServer venue{fakes::Scheme::https};
  // The venue's clock is the real one, as the registry's adapter's is.
  fakes::FakeBitstamp bitstamp{venue, {}};
};

TEST_F(BitstampThroughTheRegistry, PlaceOrderReachesTheVenueSigned) {
  auto reply = send("place_order", {{"platform", "bitstamp"},
                                    {"params", {{"side", "buy"}, {"currency_pair", "BTC/USD"}, {"quantity", 0.001},
                                                {"order_type", "limit"}, {"price", 1.5}}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value["market"], "BTC/USD");
  EXPECT_EQ(reply.value["type"], "0");
  EXPECT_THAT(bitstamp.placed(), ::testing::ElementsAre("/api/v2/buy/btcusd/ amount=0.001&price=1.5"));
  ASSERT_EQ(bitstamp.open_orders().size(), 1u);
  const std::string id = reply.value["id"];

  reply = send("cancel_order", {{"platform", "bitstamp"}, {"id", id}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_TRUE(bitstamp.open_orders().empty());

  // A USDT pair trades on the market its price is read from, so that a rule
  // written "BTC/USDT" places the order it was written for.
  reply = send("place_order", {{"platform", "bitstamp"},
                               {"params", {{"side", "buy"}, {"currency_pair", "BTC/USDT"}, {"quantity", 0.001}}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_THAT(bitstamp.placed(), ::testing::ElementsAre("/api/v2/buy/btcusd/ amount=0.001&price=1.5",
                                                        "/api/v2/buy/market/btcusd/ amount=0.001"));
}

TEST_F(BitstampThroughTheRegistry, ConnectionTestRunsTheCommonProbe) {
  auto reply = send("test_exchange_connection", {{"platform", "bitstamp"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value,
            "\u2713 balances: 2 entries\n"
            "\u2713 ticker btcusd: last=65000.1 bid=64999.9 ask=65000.2\n"
            "\u2713 orderbook btcusd: 2 bids, 2 asks\n"
            "\u2713 open orders: 0");
  EXPECT_TRUE(bitstamp.placed().empty());
}

TEST_F(BitstampThroughTheRegistry, AWrongSecretShowsTheVenuesRefusalAndNoSignature) {
  vault::keychain_backend::save_key("bitstamp_secret_key", "not-the-secret");
  auto reply = send("test_exchange_connection", {{"platform", "bitstamp"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  const std::string report = reply.value;
  EXPECT_THAT(report, HasSubstr("\u2717 balances: Bitstamp HTTP 403 Forbidden: "
                                R"({"code":"API0005","reason":"Invalid signature","status":"error"})"));
  EXPECT_THAT(report, HasSubstr("\u2713 ticker btcusd: last=65000.1"));
  EXPECT_THAT(report, Not(HasSubstr("not-the-secret")));
  for (const auto& seen : venue.requests()) {
    if (auto signature = seen.header("x-auth-signature")) {
      EXPECT_THAT(report, Not(HasSubstr(*signature)));
    }
  }
  // The fake refused the two signed requests; nothing else.
  expected_rejections_ = 2;
}

// Keyless market data: the placeholder words, public paths only, and every
// private operation refused before anything is sent.
TEST_F(BitstampThroughTheRegistry, TheKeylessAdapterReadsPublicPricesOnly) {
  vault::keychain_backend::delete_key("bitstamp_api_key");
  vault::keychain_backend::delete_key("bitstamp_secret_key");
  auto adapter = helix::registry::build_market_data_adapter(PlatformId::Bitstamp);
  ASSERT_TRUE(adapter);
  auto price = platform::runtime::block_on(adapter->get_price("ETH/USDT"));
  EXPECT_EQ(price.pair, "ethusd");
  EXPECT_EQ(price.ask, 65000.2);
  auto book = platform::runtime::block_on(adapter->get_orderbook("ETH/USD"));
  EXPECT_THAT(book.bids, SizeIs(2));
  ASSERT_EQ(venue.request_count(), 2u);
  EXPECT_EQ(venue.requests().at(0).header("x-auth"), std::nullopt);

  EXPECT_THAT(test::failure_of(adapter->get_balances()), StartsWith("Bitstamp has no API keys in this adapter"));
  EXPECT_THAT(test::failure_of(adapter->get_orders("open")), StartsWith("Bitstamp has no API keys in this adapter"));
  EXPECT_EQ(venue.request_count(), 2u);
}

}  // namespace
}  // namespace zavro::broker::bitstamp
