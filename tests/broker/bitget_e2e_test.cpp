// Bitget from the command table through the registry (the keychain holding
// the Bitget items) to the loopback Bitget and back, as the page drives it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/bitget.hpp"
#include "commands/exchange.hpp"
#include "commands/registry_venue_fixture.hpp"
#include "fakes/fake_bitget.hpp"
#include "fakes/venue_fixture.hpp"

namespace zavro::broker::bitget {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using helix::platform::PlatformId;
using nlohmann::json;

// These tests take Bitget calls through the registry to the loopback server and compare the
// results with what the fake recorded. SetUp sets the endpoint and live trading but stores no
// keys, because some tests need an empty keychain; the others call store_keys first. TearDown does
// not look at refusals, so tests that care about them check the fake themselves.
class BitgetThroughTheRegistry : public test::RegistryVenueTest {
 protected:
  void SetUp() override {
    RegistryVenueTest::SetUp();
    use_endpoint_for_tests(rest::Endpoint{venue.base_url(), fakes::TestCa::get().ca_pem(), fakes::kTestTimeout});
    trade_live("bitget");
  }
  void TearDown() override {
    // Takes the override away before the server it names is destroyed with the fixture.
    use_endpoint_for_tests(std::nullopt);
    MarketTest::TearDown();
  }

  // Bitget needs three items, not two. The passphrase is a parameter so that a test can store a
  // wrong one beside a valid key and secret.
  static void store_keys(const char* passphrase = fakes::kTestPassphrase) {
    save_keys({{"bitget_api_key", fakes::kTestKey},
               {"bitget_secret_key", fakes::kTestSecret},
               {"bitget_passphrase", passphrase}});
  }

  // Comes before the fake, which takes it in its constructor.
  fakes::FakeServer venue{fakes::Scheme::https};
  fakes::FakeBitget bitget{venue, {}};
};

TEST_F(BitgetThroughTheRegistry, PlaceOrderReachesTheVenueSigned) {
  store_keys();
  auto reply = send("place_order", {{"platform", "bitget"},
                                    {"params", {{"side", "buy"}, {"currency_pair", "btc/usdt"}, {"quantity", 0.001},
                                                {"order_type", "limit"}, {"price", 1.5}}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  // The id is text and has to stay so: with 19 digits it is beyond 2^53, where a double can no
  // longer hold every whole number.
  const std::string id = reply.value["orderId"];
  EXPECT_EQ(id, "1100000000000000001");
  // Unlike Bitfinex, the order names its side and the size carries no sign. Size and price are
  // sent as text.
  EXPECT_THAT(bitget.placed(), ElementsAre(R"({"force":"gtc","orderType":"limit","price":"1.5","side":"buy",)"
                                           R"("size":"0.001","symbol":"BTCUSDT"})"));
  ASSERT_EQ(bitget.open_orders().size(), 1u);

  // A cancel needs the symbol as well as the order id, so the two are joined with a colon, here as
  // BTCUSDT:1100000000000000001.
  reply = send("cancel_order", {{"platform", "bitget"}, {"id", "BTCUSDT:" + id}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_TRUE(bitget.open_orders().empty());

  // A USD pair trades on the market its price is read from, so that a rule
  // written "btc-usd" places the order it was written for.
  reply = send("place_order", {{"platform", "bitget"},
                               {"params", {{"side", "buy"}, {"currency_pair", "BTC-USD"}, {"quantity", 0.001}}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  ASSERT_EQ(bitget.placed().size(), 2u);
  EXPECT_THAT(bitget.placed()[1], HasSubstr(R"("symbol":"BTCUSDT")"));
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(bitget.rejections().empty()) << bitget.rejections().front();
}

TEST_F(BitgetThroughTheRegistry, ConnectionTestRunsTheCommonProbe) {
  store_keys();
  bitget.add_open_order({{"symbol", "BTCUSDT"}, {"orderId", "7"}, {"side", "buy"}, {"size", "0.1"}, {"price", "1"}});
  // Called directly and not by command name, so the report comes back as plain text without a
  // reply around it.
  EXPECT_EQ(run(commands::exchange::test_exchange_connection("bitget")),
            "\u2713 balances: 2 entries\n"
            "\u2713 ticker BTCUSDT: last=65000.1 bid=64999.9 ask=65000.2\n"
            "\u2713 orderbook BTCUSDT: 2 bids, 2 asks\n"
            "\u2713 open orders: 1");
  EXPECT_TRUE(bitget.rejections().empty());
}

TEST_F(BitgetThroughTheRegistry, ConnectionTestShowsTheVenuesRefusalWithoutSecrets) {
  // Runs before any keys are stored. The absent key stops the command itself with a failure, and
  // the zero count below shows that nothing was sent.
  EXPECT_EQ(failure(commands::exchange::test_exchange_connection("bitget")), "Bitget API key not set");
  EXPECT_EQ(venue.request_count(), 0u);
  // Only the passphrase is wrong, so the request does go out and the refusal is the venue's. It
  // then appears as a line in the report and not as a failed command.
  store_keys("wrong-passphrase");
  const std::string report = run(commands::exchange::test_exchange_connection("bitget"));
  EXPECT_THAT(report, HasSubstr("\u2717 balances: Bitget HTTP 400 Bad Request: "));
  EXPECT_THAT(report, HasSubstr("apikey/password is incorrect"));
  for (const char* secret : {"wrong-passphrase", fakes::kTestSecret}) EXPECT_THAT(report, Not(HasSubstr(secret)));
  // Confirms that the fake really turned the request down.
  EXPECT_FALSE(bitget.rejections().empty());
}

// Keyless market data: the placeholder credentials are never sent.
TEST_F(BitgetThroughTheRegistry, TheKeylessAdapterReadsPublicPricesOnly) {
  // No keys are stored in this test, yet the registry still builds an adapter that can read
  // prices.
  auto adapter = helix::registry::build_market_data_adapter(PlatformId::Bitget);
  auto price = run(adapter->get_price("ETH-USD"));
  // A USD pair is read from the USDT market, the same mapping that orders use.
  EXPECT_EQ(price.pair, "ETHUSDT");
  EXPECT_EQ(price.last, 65000.1);
  auto book = run(adapter->get_orderbook("btcusdt"));
  EXPECT_EQ(book.bids.size(), 2u);
  EXPECT_THAT(failure(adapter->get_balances()), HasSubstr("has no API keys"));
  // The price and the book make two requests. The refused balance call adds none, and the exact
  // count keeps the loop below from checking an empty list.
  ASSERT_EQ(venue.requests().size(), 2u);
  for (const auto& seen : venue.requests()) EXPECT_EQ(seen.header("access-key"), std::nullopt);
  EXPECT_TRUE(bitget.rejections().empty());
}

}  // namespace
}  // namespace zavro::broker::bitget
