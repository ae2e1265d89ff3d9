// Kalshi's event contracts and margin perpetuals from the command table
// through the registry (the keychain holding the Kalshi items) to the
// loopback trade and margin hosts and back, as the page drives them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/kalshi.hpp"
#include "broker/kalshi_keys.hpp"
#include "broker/kalshi_perps.hpp"
#include "commands/registry_venue_fixture.hpp"
#include "fakes/fake_kalshi.hpp"
#include "fakes/venue_fixture.hpp"

namespace zavro::broker::kalshi {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using helix::platform::PlatformId;
using nlohmann::json;

constexpr const char* kKeyId = "e2e-key-id";

class KalshiThroughTheRegistry : public test::RegistryVenueTest {
 protected:
  void SetUp() override {
    RegistryVenueTest::SetUp();
    Hosts hosts{trade.base_url(), trade.base_url(), margin.base_url(), margin.base_url(),
                fakes::TestCa::get().ca_pem(), fakes::kTestTimeout};
    use_hosts_for_tests(hosts);
    {
      std::lock_guard lock(kalshi_perps::markets::CACHE.mutex);
      kalshi_perps::markets::CACHE.entries.clear();
    }
    save_keys({{"kalshi_api_key_id", kKeyId}, {"kalshi_private_key_pem", kKalshiPkcs8}});
    trade_kalshi.serve_examples();
    margin_kalshi.serve_margin_examples();
    trade_live("kalshi");
  }
  void TearDown() override {
    use_hosts_for_tests(std::nullopt);
    EXPECT_TRUE(trade_kalshi.refusals().empty());
    EXPECT_TRUE(margin_kalshi.refusals().empty());
    MarketTest::TearDown();
  }

  fakes::FakeServer trade{fakes::Scheme::https};
  fakes::FakeServer margin{fakes::Scheme::https};
  fakes::FakeKalshi trade_kalshi{trade, {kKeyId, kKalshiPublic}};
  fakes::FakeKalshi margin_kalshi{margin, {kKeyId, kKalshiPublic}};
};

TEST_F(KalshiThroughTheRegistry, EventContractOrdersReachTheVenueSigned) {
  auto reply = send("place_order", {{"platform", "kalshi"},
                                    {"params", {{"side", "buy_no"}, {"currency_pair", "KXFED-25DEC-T4.00"},
                                                {"quantity", 2}, {"order_type", "limit"}, {"price", 0.3}}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  const std::string id = reply.value["order"]["order_id"];
  ASSERT_EQ(trade_kalshi.placed().size(), 1u);
  EXPECT_EQ(trade_kalshi.placed()[0]["side"], "ask");
  EXPECT_EQ(trade_kalshi.placed()[0]["price"], "0.7000");

  reply = send("cancel_order", {{"platform", "kalshi"}, {"id", id}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_TRUE(trade_kalshi.resting().empty());

  // A price the venue cannot take is refused and nothing is sent.
  reply = send("place_order", {{"platform", "kalshi"},
                               {"params", {{"side", "buy_yes"}, {"currency_pair", "KXFED-25DEC-T4.00"},
                                           {"quantity", 1}, {"order_type", "limit"}, {"price", 0.995}}}});
  EXPECT_FALSE(reply.ok);
  EXPECT_THAT(reply.value.get<std::string>(), StartsWith("Kalshi limit price must be between 0.01 and 0.99"));
  EXPECT_EQ(trade_kalshi.placed().size(), 1u);
}

TEST_F(KalshiThroughTheRegistry, ConnectionTestOfEventContracts) {
  auto reply = send("test_exchange_connection", {{"platform", "kalshi"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value,
            "env: demo\n"
            "\u2713 balance: 1 entries\n"
            "\u2713 markets: 2 fetched\n"
            "\u2713 open orders: 0");
  EXPECT_EQ(trade.requests().at(1).target, "/trade-api/v2/markets?status=open&limit=5");

  reply = send("verify_exchange_account", {{"platform", "kalshi"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value, "Account verified (1 balance)");
}

TEST_F(KalshiThroughTheRegistry, ABrokenKeyFailsBeforeAnyRequest) {
  vault::keychain_backend::save_key("kalshi_private_key_pem", "-----BEGIN RSA PRIVATE KEY-----\nnope\n");
  auto reply = send("test_exchange_connection", {{"platform", "kalshi"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_THAT(reply.value.get<std::string>(), StartsWith("Kalshi PEM parse error: "));
  try {
    helix::registry::build_adapter(PlatformId::KalshiPerps);
    ADD_FAILURE() << "built";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), StartsWith("adapter build failed: Kalshi PEM parse error: "));
  }
  vault::keychain_backend::delete_key("kalshi_private_key_pem");
  reply = send("test_exchange_connection", {{"platform", "kalshi"}});
  EXPECT_EQ(reply.value, "Kalshi private key (PEM) not set");
  reply = send("test_exchange_connection", {{"platform", "kalshi_perps"}});
  EXPECT_EQ(reply.value, "missing credentials for kalshi_private_key_pem");
  EXPECT_EQ(trade.request_count() + margin.request_count(), 0u);
}

TEST_F(KalshiThroughTheRegistry, ConnectionTestOfThePerpetuals) {
  vault::keychain_backend::save_key("kalshi_environment", "DEMO");
  auto reply = send("test_exchange_connection", {{"platform", "kalshi_perps"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value,
            "env: DEMO\n"
            "\u2713 balances: 1 entries\n"
            "\u2713 ticker BTC-PERP: last=65000 bid=64950 ask=65050\n"
            "\u2713 orderbook BTC-PERP: 2 bids, 1 asks\n"
            "\u2713 open orders: 0");
  // One market list for the whole probe.
  std::size_t lists = 0;
  for (const auto& seen : margin.requests()) lists += seen.target == "/trade-api/v2/margin/markets?status=active";
  EXPECT_EQ(lists, 1u);
  EXPECT_EQ(trade.request_count(), 0u);
}

TEST_F(KalshiThroughTheRegistry, PerpetualOrdersAndPositions) {
  auto reply = send("place_order", {{"platform", "kalshi_perps"},
                                    {"params", {{"side", "sell"}, {"currency_pair", "BTC-USD"}, {"quantity", 0.02},
                                                {"order_type", "limit"}, {"price", 65000}}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  auto placed = margin_kalshi.placed();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0]["count"], "2.00");
  EXPECT_EQ(placed[0]["price"], "650.0000");
  EXPECT_EQ(placed[0]["side"], "ask");
  EXPECT_EQ(placed[0]["time_in_force"], "good_till_canceled");

  reply = send("get_orders", {{"platform", "kalshi_perps"}, {"status", "open"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  ASSERT_EQ(reply.value.size(), 1u);
  EXPECT_EQ(reply.value[0]["quantity"], 0.02);
  EXPECT_EQ(reply.value[0]["price"], 65000.0);

  // Open positions of every enabled venue: the perpetuals' short in base units.
  reply = send("aggregated_positions", json::object());
  ASSERT_TRUE(reply.ok) << reply.value;
  ASSERT_EQ(reply.value.size(), 1u) << reply.value;
  EXPECT_EQ(reply.value[0]["platform"], "kalshi_perps");
  EXPECT_EQ(reply.value[0]["side"], "short");
  EXPECT_EQ(reply.value[0]["size"], 0.04);
  EXPECT_EQ(reply.value[0]["mark"], 65100.0);

  // Too small an order is refused with the venue's minimum, nothing sent.
  reply = send("place_order", {{"platform", "kalshi_perps"},
                               {"params", {{"side", "buy"}, {"currency_pair", "btc"}, {"quantity", 0.004}}}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "Order too small for Kalshi KXBTCPERP25: minimum is one contract (0.01 BTC)");
  EXPECT_EQ(margin_kalshi.placed().size(), 1u);
}

}  // namespace
}  // namespace zavro::broker::kalshi
