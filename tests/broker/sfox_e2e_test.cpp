// Both sFOX venues from the command table through the registry (the
// keychain holding "sfox_staging" and "sfox_prod") to the loopback sFOX and
// back, as the page drives them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/sfox.hpp"
#include "commands/exchange.hpp"
#include "commands/registry_venue_fixture.hpp"
#include "fakes/fake_sfox.hpp"
#include "fakes/venue_fixture.hpp"

namespace zavro::broker::sfox {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using helix::platform::PlatformId;
using nlohmann::json;

class SFoxThroughTheRegistry : public test::RegistryVenueTest {
 protected:
  void SetUp() override {
    RegistryVenueTest::SetUp();
    // The fake speaks HTTPS with a certificate from the test CA, so the client needs that CA to
    // complete the handshake.
    const rest::Endpoint fake{venue.base_url(), fakes::TestCa::get().ca_pem(), fakes::kTestTimeout};
    // Both environments point at the same fake. The tests therefore tell the venues apart by the
    // requests they make, not by address.
    use_hosts_for_tests(Hosts{fake, fake});
    save_keys({{"sfox_staging", fakes::kTestKey}, {"sfox_prod", fakes::kTestKey}});
    trade_live();
  }
  void TearDown() override {
    // The override lives outside this object, so it is cleared before the server it points to goes
    // away.
    use_hosts_for_tests(std::nullopt);
    // Any refusal by the fake that a test did not announce fails that test, even if its own checks
    // passed.
    EXPECT_EQ(sfox.rejections().size(), expected_rejections_);
    MarketTest::TearDown();
  }

  // Lists the requests in the order they arrived, so a check covers their sequence as well as
  // their number.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& request : venue.requests()) out.push_back(request.method + " " + request.target);
    return out;
  }

  std::size_t expected_rejections_ = 0;
  fakes::FakeServer venue{fakes::Scheme::https};
  // Declared after the server it is given, because members are constructed in order and destroyed
  // in reverse.
  fakes::FakeSFox sfox{venue, {}};
};

TEST_F(SFoxThroughTheRegistry, TheEnvironmentChoosesTheVenueOfAMarketOrder) {
  const json params = {{"side", "buy"}, {"currency_pair", "BTC-USD"}, {"quantity", 0.001}, {"order_type", "market"}};
  // Anything but the exact "production" is staging, which prices the order
  // from its ticker first.
  auto reply = send("place_order", {{"environment", "Production"}, {"params", params}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value["id"], fakes::FakeSFox::kFirstOrderId);
  EXPECT_EQ(reply.value["status"], "Started");
  EXPECT_THAT(targets(), ::testing::ElementsAre("GET /v1/markets/ticker/btcusd", "POST /v1/orders/buy"));

  // Drops the staging requests so that the next list shows production alone. The fake's record of
  // placed orders is separate and still holds both.
  venue.clear_requests();
  reply = send("place_order", {{"environment", "production"}, {"params", params}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_THAT(targets(), ::testing::ElementsAre("POST /v1/orders/buy"));

  const auto placed = sfox.placed();
  ASSERT_THAT(placed, SizeIs(2));
  // The staging order carries a price half a percent above the ticker's 65000, which is 65325. The
  // production body below has no price member at all.
  EXPECT_DOUBLE_EQ(placed[0].body["price"].get<double>(), 65000 * 1.005);
  EXPECT_EQ(placed[1].body.dump(), R"({"currency_pair":"btcusd","order_type":"market","quantity":0.001})");
  for (const auto& request : venue.requests()) EXPECT_EQ(request.header("authorization"), "Bearer test-api-key");

  // The placed order is listed, then cancelled through the named venue.
  reply = send("cancel_order", {{"platform", "sfox_prod"}, {"id", std::to_string(fakes::FakeSFox::kFirstOrderId)}});
  ASSERT_TRUE(reply.ok) << reply.value;
  // Both environments share one fake and so one order list: the order placed through staging is
  // cancelled through sfox_prod, and of the two orders one remains.
  EXPECT_THAT(sfox.open_orders(), SizeIs(1));
}

TEST_F(SFoxThroughTheRegistry, AccountVerificationForBothVenues) {
  for (const char* platform : {"sfox_staging", "sfox_prod"}) {
    SCOPED_TRACE(platform);
    auto reply = send("verify_exchange_account", {{"platform", platform}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, "Account verified (2 balances)");
  }
  // Neither environment has a connection test.
  EXPECT_EQ(failure(commands::exchange::test_exchange_connection("sfox_prod")), "test not implemented for: sfox_prod");

  // A wrong key: the venue's refusal, never the key.
  vault::keychain_backend::save_key("sfox_prod", "not-the-key");
  // The replaced key takes effect on the very next command, without anything being rebuilt by the
  // test.
  auto reply = send("verify_exchange_account", {{"platform", "sfox_prod"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, R"(SFox HTTP 401 Unauthorized: {"error":"invalid api key"})");
  EXPECT_THAT(reply.value.dump(), Not(HasSubstr("not-the-key")));
  // Announces the one 401 provoked above; TearDown would otherwise fail the test for it.
  expected_rejections_ = 1;
}

TEST_F(SFoxThroughTheRegistry, NoKeyNoAdapterAndNoKeylessForm) {
  vault::keychain_backend::delete_key("sfox_prod");
  try {
    // SetUp stored a key for this venue, so it was deleted first. The build must throw an error
    // that names the platform.
    helix::registry::build_market_data_adapter(PlatformId::SfoxProd);
    ADD_FAILURE() << "built sFOX without its key";
  } catch (const std::exception& e) {
    EXPECT_THAT(std::string(e.what()), HasSubstr("sfox_prod"));
  }
  auto reply = send("verify_exchange_account", {{"platform", "sfox_prod"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_THAT(reply.value.get<std::string>(), HasSubstr("sfox_prod"));
  // Both failures happen before anything goes over the network.
  EXPECT_EQ(venue.request_count(), 0u);
  // The staging venue is unaffected.
  EXPECT_TRUE(helix::registry::build_adapter(PlatformId::SfoxStaging));
}

}  // namespace
}  // namespace zavro::broker::sfox
