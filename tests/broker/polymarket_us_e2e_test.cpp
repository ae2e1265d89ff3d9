// Polymarket US from the command table through the registry (the keychain
// holding, or not holding, the Polymarket items) to the loopback gateway and
// trading API and back, as the page drives it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/polymarket_us.hpp"
#include "commands/registry_venue_fixture.hpp"
#include "fakes/fake_polymarket_us.hpp"
#include "fakes/venue_fixture.hpp"
#include "platform/crypto.hpp"

namespace zavro::broker::polymarket_us {
namespace {

using helix::platform::PlatformId;
using nlohmann::json;
namespace crypto = platform::crypto;

// The seed goes into the keychain as the user's secret and the public key goes to the fake venue,
// so the two must stay a matching pair.
const std::string kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const std::string kPublicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

class PolymarketThroughTheRegistry : public test::RegistryVenueTest {
 protected:
  void SetUp() override {
    RegistryVenueTest::SetUp();
    // Points the adapters that the registry builds at the loopback servers, with the test CA so
    // that their TLS certificates are accepted.
    use_hosts_for_tests(Hosts{gateway.base_url(), trading.base_url(), fakes::TestCa::get().ca_pem(),
                              fakes::kTestTimeout});
    pm.serve_examples();
  }
  void TearDown() override {
    // The override lives outside the fixture, so it must be cleared before the servers it names
    // are destroyed.
    use_hosts_for_tests(std::nullopt);
    // A request the fake refused fails the test even when the replies looked right.
    EXPECT_TRUE(pm.refusals().empty());
    MarketTest::TearDown();
  }

  // Both servers are declared before pm because members are built in declaration order and pm is
  // constructed from them.
  fakes::FakeServer gateway{fakes::Scheme::https};
  fakes::FakeServer trading{fakes::Scheme::https};
  fakes::FakePolymarketUs pm{gateway, trading, {"pm-key", crypto::hex_decode(kPublicHex)}};
};

TEST_F(PolymarketThroughTheRegistry, MarketsWithoutAnyKeysThenAnOrderWithThem) {
  auto reply = send("list_markets", {{"platform", "polymarket_us"}, {"filter", {{"search", "red sox"}}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  ASSERT_EQ(reply.value.size(), 1u);
  EXPECT_EQ(reply.value[0]["id"], "m-bos");
  EXPECT_EQ(reply.value[0]["platform"], "polymarket_us");

  reply = send("place_order", {{"platform", "polymarket_us"},
                               {"params", {{"side", "buy_yes"}, {"currency_pair", "m-bos"}, {"quantity", 3}}}});
  // Without keys the listing above works but an order does not, and the reply carries the prompt
  // to connect as its value.
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, kConnectToTrade);

  // The keys are saved in the middle of the test: the next command has to pick them up without any
  // restart.
  vault::keychain_backend::save_key("polymarket_us_api_key_id", "pm-key");
  vault::keychain_backend::save_key("polymarket_us_secret_key", "0x" + kSeedHex);
  reply = send("place_order", {{"platform", "polymarket_us"},
                               {"params", {{"side", "buy_yes"}, {"currency_pair", "m-bos"}, {"quantity", 3},
                                           {"order_type", "limit"}, {"price", 0.5}}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  ASSERT_EQ(pm.open_orders().size(), 1u);
  reply = send("cancel_order", {{"platform", "polymarket_us"}, {"id", "pm-1"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_TRUE(pm.open_orders().empty());

  // Without a signing key the adapter reports no balances, so the count of two shows that the
  // stored keys were used.
  reply = send("verify_exchange_account", {{"platform", "polymarket_us"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value, "Account verified (2 balances)");
}

// Three digits are not whole hex bytes, so "abc" is read as base64: 3 characters of 6 bits make 18
// bits, or 2 full bytes. The error must surface when the adapter is built, before either server
// sees a request.
TEST_F(PolymarketThroughTheRegistry, ABadSecretFailsTheBuild) {
  vault::keychain_backend::save_key("polymarket_us_secret_key", "abc");
  try {
    helix::registry::build_adapter(PlatformId::PolymarketUs);
    // Without this line a build that succeeds would pass the test silently.
    ADD_FAILURE() << "built";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "adapter build failed: Polymarket US secret decoded to 2 bytes; need at least 32 (the Ed25519 seed)");
  }
  EXPECT_EQ(gateway.request_count() + trading.request_count(), 0u);
}

}  // namespace
}  // namespace zavro::broker::polymarket_us
