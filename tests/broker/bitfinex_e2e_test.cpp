// Bitfinex from the command table through the registry (the keychain holding
// the Bitfinex items) to the loopback Bitfinex and back, as the page drives it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/bitfinex.hpp"
#include "commands/registry_venue_fixture.hpp"
#include "fakes/gate_place.hpp"
#include "fakes/fake_bitfinex.hpp"
#include "fakes/venue_fixture.hpp"

namespace zavro::broker::bitfinex {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using helix::platform::PlatformId;
using nlohmann::json;

// These tests send commands by name, as the page does, and then check both the command's reply and
// what the loopback venue received. SetUp points the adapters at the loopback server, stores a
// full key pair and turns on live trading. Each test therefore starts ready to trade, and one that
// needs other keys changes the keychain itself.
class BitfinexThroughTheRegistry : public test::RegistryVenueTest {
 protected:
  void SetUp() override {
    RegistryVenueTest::SetUp();
    use_endpoint_for_tests(rest::Endpoint{venue.base_url(), fakes::TestCa::get().ca_pem(), fakes::kTestTimeout});
    save_keys({{"bitfinex_api_key", fakes::kTestKey}, {"bitfinex_secret_key", fakes::kTestSecret}});
    trade_live("bitfinex");
  }
  void TearDown() override {
    // The override outlives a single test while the server dies with the fixture, so it is cleared
    // here. Otherwise a later test could be pointed at a server that is gone.
    use_endpoint_for_tests(std::nullopt);
    EXPECT_EQ(bitfinex.rejections().size(), expected_rejections_);
    MarketTest::TearDown();
  }

  // The number of requests the fake is expected to refuse, compared in TearDown. It stays 0 unless
  // a test provokes a refusal and sets it.
  std::size_t expected_rejections_ = 0;
  // Must be declared before the fake below, which is built on it: members are initialised in
  // declaration order.
  fakes::FakeServer venue{fakes::Scheme::https};
  fakes::FakeBitfinex bitfinex{venue, {}};
};

TEST_F(BitfinexThroughTheRegistry, PlaceOrderReachesTheVenueSigned) {
  auto reply = send("place_order", {{"platform", "bitfinex"},
                                    {"params", {{"side", "sell"}, {"currency_pair", "btc/usdt"}, {"quantity", 0.5},
                                                {"order_type", "limit"}, {"price", 30000}}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value[6], "SUCCESS");
  ASSERT_THAT(bitfinex.submitted(), SizeIs(1));
  // The order has no side field: selling 0.5 becomes the amount "-0.5". The pair btc/usdt is sent
  // as tBTCUSD, and numbers travel as text.
  EXPECT_EQ(bitfinex.submitted()[0], R"({"amount":"-0.5","price":"30000","symbol":"tBTCUSD","type":"EXCHANGE LIMIT"})");
  ASSERT_EQ(bitfinex.open_orders().size(), 1u);
  // Element 4 of the reply holds the order rows, and column 0 of a row is the numeric id. The
  // cancel command takes it as text.
  const long long id = reply.value[4][0][0];

  reply = send("cancel_order", {{"platform", "bitfinex"}, {"id", std::to_string(id)}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_TRUE(bitfinex.open_orders().empty());
}

TEST_F(BitfinexThroughTheRegistry, ConnectionTestRunsTheCommonProbe) {
  bitfinex.add_open_order(fakes::FakeBitfinex::order_row(11, "tBTCUSD", 0.1, 0.1, 60000));
  auto reply = send("test_exchange_connection", {{"platform", "bitfinex"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value,
            "\u2713 balances: 2 entries\n"
            "\u2713 ticker tBTCUSD: last=65000.1 bid=64999.9 ask=65000.2\n"
            "\u2713 orderbook tBTCUSD: 2 bids, 2 asks\n"
            "\u2713 open orders: 1");
  // The probe must only read, so no order may have been submitted.
  EXPECT_TRUE(bitfinex.submitted().empty());
}

TEST_F(BitfinexThroughTheRegistry, AWrongSecretShowsTheVenuesRefusalAndNoSignature) {
  // Replaces just the secret that SetUp stored. The API key stays right, so the venue recognises
  // the caller but finds a wrong digest.
  vault::keychain_backend::save_key("bitfinex_secret_key", "not-the-secret");
  auto reply = send("test_exchange_connection", {{"platform", "bitfinex"}});
  // A failed probe step is a line in the report, not a failed command, so the reply is still ok.
  ASSERT_TRUE(reply.ok) << reply.value;
  const std::string report = reply.value;
  EXPECT_THAT(report, HasSubstr("\u2717 balances: Bitfinex HTTP 500 Internal Server Error: "
                                R"(["error",10100,"apikey: digest invalid"])"));
  EXPECT_THAT(report, HasSubstr("\u2713 ticker tBTCUSD: last=65000.1"));
  EXPECT_THAT(report, Not(HasSubstr("not-the-secret")));
  // Looks for the signatures really sent. Public requests carry no such header and are skipped.
  for (const auto& request : venue.requests()) {
    if (auto signature = request.header("bfx-signature")) {
      EXPECT_THAT(report, Not(HasSubstr(*signature)));
    }
  }
  // The fake refused the two signed requests; nothing else.
  expected_rejections_ = 2;
}

// Keyless market data: the placeholder words, public paths only, and every
// private operation refused before anything is sent.
TEST_F(BitfinexThroughTheRegistry, TheKeylessAdapterReadsPublicPricesOnly) {
  vault::keychain_backend::delete_key("bitfinex_api_key");
  vault::keychain_backend::delete_key("bitfinex_secret_key");
  auto adapter = helix::registry::build_market_data_adapter(PlatformId::Bitfinex);
  ASSERT_TRUE(adapter);
  auto price = platform::runtime::block_on(adapter->get_price("ETH/USDT"));
  EXPECT_EQ(price.pair, "tETHUSD");
  EXPECT_EQ(price.ask, 3500.5);
  auto book = platform::runtime::block_on(adapter->get_orderbook("BTCUSD"));
  EXPECT_EQ(book.bids.size(), 2u);
  // Fixes the count before the loop, so that the header check cannot pass on an empty list.
  ASSERT_EQ(venue.request_count(), 2u);
  for (const auto& request : venue.requests()) EXPECT_EQ(request.header("bfx-apikey"), std::nullopt);

  EXPECT_THAT(test::failure_of(adapter->get_balances()), StartsWith("Bitfinex has no API keys in this adapter"));
  OrderParams order{"buy", "BTCUSD", 1, "market", std::nullopt};
  EXPECT_THAT(test::failure_of(zavro::fakes::gate_place(*adapter, helix::platform::PlatformId::Bitfinex, order)), StartsWith("Bitfinex has no API keys in this adapter"));
  // Still the two public requests: neither refused operation reached the server.
  EXPECT_EQ(venue.request_count(), 2u);
}

}  // namespace
}  // namespace zavro::broker::bitfinex
