// Hyperliquid from the command table through the registry (which builds the
// adapter without keys; the approved agent is in the keychain) to the
// loopback info and exchange endpoints and back, as the page drives it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/hyperliquid.hpp"
#include "commands/registry_venue_fixture.hpp"
#include "fakes/fake_hyperliquid.hpp"
#include "fakes/fake_hyperliquid_info.hpp"
#include "fakes/venue_fixture.hpp"
#include "platform/crypto.hpp"
#include "web3/evm_eip712.hpp"
#include "web3/evm_sign.hpp"
#include "web3/hyperliquid_agent.hpp"
#include "web3/hyperliquid_sign.hpp"

namespace zavro::broker::hyperliquid {
namespace {

using helix::platform::PlatformId;
using nlohmann::json;
using ::testing::Contains;
using ::testing::Not;
namespace hl = web3::hyperliquid;
namespace crypto = platform::crypto;

// Runs page commands through the registry against loopback fakes. The info cache, the trader cell
// and both endpoints are shared by the whole process, so every test sets them on entry and puts
// them back on exit.
class HyperliquidThroughTheRegistry : public test::RegistryVenueTest {
 protected:
  void SetUp() override {
    RegistryVenueTest::SetUp();
    // A reply cached by an earlier test would otherwise answer this one without a request reaching
    // the fake.
    info_cache().clear();
    hl::trader_cell::reset();
    // Two routes lead to the venue: the adapter's endpoint here and the one in hl::http below.
    // Both must point at the fake, or part of the traffic would go elsewhere.
    use_endpoint_for_tests(rest::Endpoint{exchange.base_url(), fakes::TestCa::get().ca_pem(), fakes::kTestTimeout});
    hl::http::use_endpoint(exchange.base_url(), fakes::TestCa::get().ca_pem());
    info.use_sample_markets();
    trade_live();
  }
  void TearDown() override {
    use_endpoint_for_tests(std::nullopt);
    // The adapter's override is removed with nullopt, while hl::http has to be given its usual
    // base address again.
    hl::http::use_endpoint(std::string(hl::kApiBase));
    hl::trader_cell::reset();
    info_cache().clear();
    MarketTest::TearDown();
  }

  // What the approval flow leaves behind: the agent approved at the venue
  // and stored in the keychain.
  void approve_agent() {
    // A Keccak-256 digest has 32 bytes, the length of a private key, so fixed texts give the same
    // account and agent in every run.
    const std::string account_key = crypto::keccak256("the account");
    const auto account = web3::address_of_key(account_key);
    const auto agent = hl::AgentKey::from_bytes(crypto::keccak256("the agent"));
    exchange.add_user(account);
    // Signed with the account's key, since it is the account that approves the agent. The chain id
    // and the nonce must agree with the action below: 42161 is 0xa4b1 in hexadecimal, and the
    // nonce is 1 throughout.
    const auto approval =
        web3::sign_digest(account_key, web3::eip712::digest(hl::approval_typed_data(42161, agent.address(), 1)));
    json body{{"action",
               {{"agentAddress", agent.address().hex()},
                {"agentName", "ZAVRO Helix"},
                {"hyperliquidChain", "Mainnet"},
                {"nonce", 1},
                {"signatureChainId", "0xa4b1"},
                {"type", "approveAgent"}}},
              {"nonce", 1},
              {"signature",
               {{"r", "0x" + hl::hex_str(approval.r)}, {"s", "0x" + hl::hex_str(approval.s)}, {"v", approval.v}}}};
    // Posted and awaited before the trader is stored, so a failed approval leaves no agent behind
    // in the keychain.
    platform::runtime::block_on(hl::post_exchange(std::move(body)));
    hl::store_trader(hl::Trader{agent, account});
  }

  // Declared before info, which is initialised from its server; members are built in the order of
  // declaration.
  fakes::FakeHyperliquid exchange;
  fakes::HyperliquidInfo info{exchange.server()};
};

TEST_F(HyperliquidThroughTheRegistry, EnabledOnceAnAgentIsApproved) {
  // The settings are loaded afresh for both checks, so the difference between them comes from the
  // approval.
  const auto before = helix::registry::enabled_platforms(watcher::settings::load(t.app));
  EXPECT_THAT(before, Not(Contains(PlatformId::Hyperliquid)));
  // Public reads work without an agent.
  auto reply = send("get_price", {{"platform", "hyperliquid"}, {"pair", "BTC-PERP"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value["bid"], 50000.0);

  approve_agent();
  const auto after = helix::registry::enabled_platforms(watcher::settings::load(t.app));
  EXPECT_THAT(after, Contains(PlatformId::Hyperliquid));
}

TEST_F(HyperliquidThroughTheRegistry, PlaceAndCancelReachTheVenueSignedByTheAgent) {
  approve_agent();
  auto reply = send("place_order", {{"platform", "hyperliquid"},
                                    {"params", {{"side", "buy"}, {"currency_pair", "ETH"}, {"quantity", 0.1},
                                                {"order_type", "limit"}, {"price", 2500.5}}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  // The id joins coin and order number with a bar. The cancel below needs both: the coin leads to
  // asset 1 and the number becomes "o".
  EXPECT_EQ(reply.value["id"], "ETH|1000");
  EXPECT_EQ(reply.value["status"], "open");
  EXPECT_EQ(exchange.received().back()["action"]["orders"][0]["p"], "2500.5");

  reply = send("cancel_order", {{"platform", "hyperliquid"}, {"id", "ETH|1000"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(exchange.received().back()["action"], json::parse(R"({"type":"cancel","cancels":[{"a":1,"o":1000}]})"));
  const auto signers = exchange.signers();
  // The cancel was signed by the same address as the order just before it.
  EXPECT_EQ(signers.back(), signers[signers.size() - 2]);

  // A type the venue does not take is the user's message, and nothing is sent.
  const auto sent = exchange.received().size();
  reply = send("place_order", {{"platform", "hyperliquid"},
                               {"params", {{"side", "buy"}, {"currency_pair", "ETH"}, {"quantity", 0.1},
                                           {"order_type", "stop_loss"}, {"price", 2500.5}}}});
  EXPECT_FALSE(reply.ok);
  // This wording differs from order_kind's "Unknown order type", so a change to either message has
  // to be checked in both tests.
  EXPECT_EQ(reply.value, "\"stop_loss\" is not an order type: use market or limit.");
  EXPECT_EQ(exchange.received().size(), sent);
}

TEST_F(HyperliquidThroughTheRegistry, ConnectionTestAndAccountVerification) {
  auto reply = send("test_exchange_connection", {{"platform", "hyperliquid"}});
  // The plain connection test has no case for this venue; verify_exchange_account below is the
  // command that works.
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "test not implemented for: hyperliquid");

  approve_agent();
  // The spot side is empty, so the one balance counted below comes from the perpetual account's
  // value of 250.5.
  info.answer("spotClearinghouseState", json::parse(R"({"balances":[]})"));
  info.answer("clearinghouseState", json::parse(R"({"marginSummary":{"accountValue":"250.5"},"withdrawable":"200"})"));
  reply = send("verify_exchange_account", {{"platform", "hyperliquid"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value, "Account verified (1 balance)");
}

}  // namespace
}  // namespace zavro::broker::hyperliquid
