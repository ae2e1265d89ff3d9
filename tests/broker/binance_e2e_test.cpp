// Binance from the command table through the registry (the keychain holding
// the Binance items) to the loopback Binance and back, as the page drives it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/binance.hpp"
#include "commands/registry_venue_fixture.hpp"
#include "fakes/fake_binance.hpp"
#include "fakes/venue_fixture.hpp"

namespace zavro::broker::binance {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using helix::platform::PlatformId;
using nlohmann::json;

class BinanceThroughTheRegistry : public test::RegistryVenueTest {
 protected:
  void SetUp() override {
    RegistryVenueTest::SetUp();
    use_endpoint_for_tests(rest::Endpoint{venue.base_url(), fakes::TestCa::get().ca_pem(), fakes::kTestTimeout});
    save_keys({{"binance_api_key", fakes::kTestKey}, {"binance_secret_key", fakes::kTestSecret}});
    trade_live("binance");
  }
  void TearDown() override {
    use_endpoint_for_tests(std::nullopt);
    EXPECT_EQ(binance.rejections().size(), expected_rejections_);
    MarketTest::TearDown();
  }

  std::size_t expected_rejections_ = 0;
  fakes::FakeServer venue{fakes::Scheme::https};
  // The venue's clock is the real one, as the registry's adapter's is.
  fakes::FakeBinance binance{venue, {}};
};

TEST_F(BinanceThroughTheRegistry, PlaceOrderReachesTheVenueSigned) {
  auto reply = send("place_order", {{"platform", "binance"},
                                    {"params", {{"side", "buy"}, {"currency_pair", "btc/usdt"}, {"quantity", 0.001},
                                                {"order_type", "limit"}, {"price", 1.5}}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value["status"], "NEW");
  EXPECT_EQ(reply.value["orderId"], 28);
  ASSERT_THAT(binance.placed(), SizeIs(1));
  EXPECT_THAT(binance.placed()[0],
              StartsWith("symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.001&timeInForce=GTC&price=1.5&"
                         "recvWindow=5000&timestamp="));
  ASSERT_EQ(binance.open_orders().size(), 1u);

  reply = send("cancel_order", {{"platform", "binance"}, {"id", "BTCUSDT:28"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_TRUE(binance.open_orders().empty());

  // A USD pair trades on the market its price is read from, so that a rule
  // written "btcusd" places the order it was written for.
  reply = send("place_order", {{"platform", "binance"},
                               {"params", {{"side", "buy"}, {"currency_pair", "BTCUSD"}, {"quantity", 0.001}}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  ASSERT_THAT(binance.placed(), SizeIs(2));
  EXPECT_THAT(binance.placed()[1], StartsWith("symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.001&"));
}

TEST_F(BinanceThroughTheRegistry, ConnectionTestRunsTheCommonProbe) {
  auto reply = send("test_exchange_connection", {{"platform", "binance"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value,
            "\u2713 balances: 2 entries\n"
            "\u2713 ticker BTCUSDT: last=65000.1 bid=64999.9 ask=65000.2\n"
            "\u2713 orderbook BTCUSDT: 2 bids, 2 asks\n"
            "\u2713 open orders: 0");
  EXPECT_TRUE(binance.placed().empty());
}

TEST_F(BinanceThroughTheRegistry, AWrongSecretShowsTheVenuesRefusalAndNoSignature) {
  vault::keychain_backend::save_key("binance_secret_key", "not-the-secret");
  auto reply = send("test_exchange_connection", {{"platform", "binance"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  const std::string report = reply.value;
  EXPECT_THAT(report, HasSubstr("\u2717 balances: Binance HTTP 400 Bad Request: "
                                R"({"code":-1022,"msg":"Signature for this request is not valid."})"));
  EXPECT_THAT(report, HasSubstr("\u2713 ticker BTCUSDT: last=65000.1"));
  EXPECT_THAT(report, Not(HasSubstr("signature=")));
  EXPECT_THAT(report, Not(HasSubstr("not-the-secret")));
  // The fake refused the two signed requests; nothing else.
  expected_rejections_ = 2;
}

// Keyless market data: the placeholder words, public paths only, and every
// private operation refused before anything is sent.
TEST_F(BinanceThroughTheRegistry, TheKeylessAdapterReadsPublicPricesOnly) {
  vault::keychain_backend::delete_key("binance_api_key");
  vault::keychain_backend::delete_key("binance_secret_key");
  auto adapter = helix::registry::build_market_data_adapter(PlatformId::Binance);
  ASSERT_TRUE(adapter);
  auto price = platform::runtime::block_on(adapter->get_price("ETH/USD"));
  EXPECT_EQ(price.pair, "ETHUSDT");
  EXPECT_EQ(price.ask, 65000.2);
  ASSERT_EQ(venue.request_count(), 1u);
  EXPECT_EQ(venue.requests().at(0).header("x-mbx-apikey"), std::nullopt);

  EXPECT_THAT(test::failure_of(adapter->get_balances()), StartsWith("Binance has no API keys in this adapter"));
  EXPECT_EQ(venue.request_count(), 1u);
}

}  // namespace
}  // namespace zavro::broker::binance
