// Hyperliquid action signing: nonces, the hashed bytes, the Agent signature
// checked against the generic EIP-712 hasher, reply forms, and a signed
// order that the fake exchange accepts.

#include "web3/hyperliquid_sign.hpp"
#include "fakes/task_failure.hpp"

#include <thread>

#include <gmock/gmock.h>

#include "fakes/fake_hyperliquid.hpp"
#include "fakes/test_ca.hpp"
#include "platform/block_on.hpp"
#include "platform/crypto.hpp"
#include "support.hpp"
#include "web3/evm_eip712.hpp"
#include "web3/evm_sign.hpp"
#include "web3/hyperliquid_agent.hpp"

namespace zavro::web3::hyperliquid {
namespace {

using nlohmann::json;
using platform::crypto::hex_encode;
using platform::runtime::block_on;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Follows an action from value to accepted request: its MessagePack bytes, the nonce and a vault
// marker are hashed into a connection id, the Agent typed data wraps that id into a digest, and
// the agent key signs it. order_action() and key_of() give repeatable inputs for this. The nonce
// tests check the counter on its own, the signing tests check the stages in between, and the
// exchange tests send requests to a fake venue that recovers the signer. An account must first
// approve an agent, or its orders are refused.
Mp order_action(const char* price = "101.5") {
  Mp limit = Mp::map({{"limit", Mp::map({{"tif", "Gtc"}})}});
  // The order of these entries is part of what is signed, because the map is encoded as written;
  // moving one changes the hash and so the signer the venue recovers.
  Mp order = Mp::map({{"a", 0u}, {"b", true}, {"p", price}, {"s", "0.01"}, {"r", false}, {"t", limit}});
  return Mp::map({{"type", "order"}, {"orders", Mp::array({order})}, {"grouping", "na"}});
}

AgentKey key_of(const char* seed) { return AgentKey::from_bytes(platform::crypto::keccak256(seed)); }

TEST(Nonce, StrictlyIncreasingAndNeverBelowTheClock) {
  std::atomic<std::uint64_t> last{0};
  EXPECT_EQ(take_nonce(last, 1'700'000'000'000), 1'700'000'000'000u);
  // The result is the larger of the clock and the last nonce plus one, and it is written back to
  // last, so a stalled or earlier clock still moves the count up by one.
  EXPECT_EQ(take_nonce(last, 1'700'000'000'000), 1'700'000'000'001u);  // same millisecond
  EXPECT_EQ(take_nonce(last, 1'700'000'000'000), 1'700'000'000'002u);
  EXPECT_EQ(take_nonce(last, 1'699'999'999'000), 1'700'000'000'003u);  // clock stepped back
  EXPECT_EQ(take_nonce(last, 1'700'000'005'000), 1'700'000'005'000u);
}

TEST(Nonce, DistinctAcrossThreads) {
  std::atomic<std::uint64_t> last{0};
  std::vector<std::vector<std::uint64_t>> taken(4);
  std::vector<std::thread> threads;
  for (auto& mine : taken) {
    // Each thread appends to its own vector, so the counter is the one thing they contend for;
    // taken is sized beforehand, which keeps the references valid.
    threads.emplace_back([&last, &mine] {
      for (int i = 0; i < 1000; ++i) mine.push_back(take_nonce(last, 5));
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::uint64_t> all;
  for (const auto& mine : taken) all.insert(all.end(), mine.begin(), mine.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  // With the clock held at 5, 4000 calls should give 5 to 4004. No duplicates and this maximum
  // together also show that no number was skipped.
  EXPECT_EQ(all.back(), 4004u);
}

TEST(Nonce, FollowsTheWalletClock) {
  platform::runtime::FakeClock clock{1'800'000'000'000};
  use_clock(&clock);
  EXPECT_GE(next_nonce(), 1'800'000'000'000u);
  // The clock lives on this stack frame, so the pointer to it has to be cleared before the test
  // returns.
  use_clock(nullptr);
}

TEST(L1Signing, PayloadEndsWithTheNonceAndNoVault) {
  const Mp cancel = Mp::map({{"type", "cancel"}});
  // Three parts: the 13 action bytes, the nonce as 8 big-endian bytes (1700000000000 is
  // 0x18bcfe56800), and one zero byte for no vault.
  EXPECT_EQ(hex_encode(l1_payload(cancel, 1'700'000'000'000)),
            "81a474797065a663616e63656c" "0000018bcfe56800" "00");
  EXPECT_EQ(connection_id(cancel, 1'700'000'000'000), platform::crypto::keccak256(l1_payload(cancel, 1'700'000'000'000)));
}

TEST(L1Signing, AgentDigestMatchesTheTypedDataHasher) {
  const auto cid = connection_id(order_action(), 1'700'000'000'000);
  const json typed = json::parse(R"({
    "types": {"EIP712Domain": [{"name": "name", "type": "string"}, {"name": "version", "type": "string"},
                               {"name": "chainId", "type": "uint256"}, {"name": "verifyingContract", "type": "address"}],
              "Agent": [{"name": "source", "type": "string"}, {"name": "connectionId", "type": "bytes32"}]},
    "primaryType": "Agent",
    "domain": {"name": "Exchange", "version": "1", "chainId": 1337,
               "verifyingContract": "0x0000000000000000000000000000000000000000"},
    "message": {"source": "a"}})");
  json with_id = typed;
  with_id["message"]["connectionId"] = "0x" + hex_encode(cid);
  EXPECT_EQ(hex_encode(agent_digest(cid)), hex_encode(eip712::digest(with_id)));
}

TEST(L1Signing, SignatureFormAndRecovery) {
  const auto agent = key_of("agent");
  const auto sig = sign_l1(agent, order_action(), 1'700'000'000'000);
  EXPECT_THAT(sig["r"].get<std::string>(), MatchesRegex("0x[0-9a-f]{64}"));
  EXPECT_THAT(sig["s"].get<std::string>(), MatchesRegex("0x[0-9a-f]{64}"));
  ASSERT_TRUE(sig["v"] == 27 || sig["v"] == 28);
  EXPECT_EQ(sign_l1(agent, order_action(), 1'700'000'000'000), sig);  // deterministic
  Signature parsed{platform::crypto::hex_decode(sig["r"].get<std::string>()),
                   platform::crypto::hex_decode(sig["s"].get<std::string>()), sig["v"].get<int>()};
  // Recovery needs the very digest that was signed, so action and nonce are repeated exactly; the
  // address it yields ties r, s and v to the agent.
  EXPECT_EQ(recover_signer(agent_digest(connection_id(order_action(), 1'700'000'000'000)), parsed), agent.address());
  EXPECT_NE(sign_l1(agent, order_action("101.6"), 1'700'000'000'000), sig);
  EXPECT_NE(sign_l1(agent, order_action(), 1'700'000'000'001), sig);
}

TEST(AgentKeys, AddressDerivationAndRefusals) {
  EXPECT_EQ(key_of("cow").address().checksum(), "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826");
  EXPECT_THROW(AgentKey::from_bytes(std::string(32, '\0')), std::invalid_argument);
  // A private key must lie between 1 and the curve order minus one; 32 bytes of 0xff lie above
  // that range.
  EXPECT_THROW(AgentKey::from_bytes(std::string(32, '\xff')), std::invalid_argument);
  EXPECT_THROW(AgentKey::from_bytes("short"), std::invalid_argument);
  EXPECT_NE(AgentKey::generate().address(), AgentKey::generate().address());
  EXPECT_EQ(hex_str(std::string("\x00\xab", 2)), "00ab");
}

class ExchangeTest : public web3::test::WalletTest {
 protected:
  // The endpoint setting outlives the fixture, so the destructor puts it back. venue is a member
  // and already built when this body runs, so it can give its address.
  ExchangeTest() { http::use_endpoint(venue.base_url(), fakes::TestCa::get().ca_pem()); }
  ~ExchangeTest() override { http::use_endpoint(std::string(kApiBase)); }

  fakes::FakeHyperliquid venue;
};

using zavro::test::failure_of;

TEST_F(ExchangeTest, ReplyForms) {
  struct Case {
    fakes::Reply reply;
    // Present means success: JSON null is the expected value for an ok reply without a response,
    // while nullopt marks a case that must fail with error.
    std::optional<json> response;
    std::string error;
  };
  // A text response becomes the message as it is, an object response brings the whole reply as
  // JSON, and a body that is not JSON brings the HTTP status and the body. The 500 reply shows
  // that a readable body outranks the status code.
  for (const auto& c : std::vector<Case>{
           {fakes::Reply::json({{"status", "ok"}}), json(nullptr), ""},
           {fakes::Reply::json({{"status", "ok"}, {"response", {{"type", "default"}}}}), json{{"type", "default"}}, ""},
           {fakes::Reply::json({{"status", "err"}, {"response", "Order has invalid price."}}), std::nullopt,
            "Hyperliquid: Order has invalid price."},
           {fakes::Reply::json({{"status", "err"}, {"response", {{"x", 1}}}}), std::nullopt,
            R"(Hyperliquid: {"response":{"x":1},"status":"err"})"},
           {fakes::Reply::json({{"response", "no status"}}, 500), std::nullopt, "Hyperliquid: no status"},
           {fakes::Reply::text("<html>bad gateway</html>", 502), std::nullopt,
            "Hyperliquid HTTP 502 Bad Gateway: <html>bad gateway</html>"},
       }) {
    venue.reply_with(c.reply);
    if (c.response) {
      EXPECT_EQ(block_on(post_exchange(json::object())), *c.response);
    } else {
      EXPECT_EQ(failure_of(post_exchange(json::object())), c.error);
    }
  }
}

TEST_F(ExchangeTest, TransportFailureCarriesTheClientMessage) {
  venue.reply_with(fakes::Reply{.drop = true});
  EXPECT_THAT(failure_of(post_exchange(json::object())), ::testing::Not(StartsWith("Hyperliquid")));
}

TEST_F(ExchangeTest, OrderSignedByAnApprovedAgentIsAccepted) {
  // Approve the agent the way the venue records it: signed by the account.
  const auto account_key = platform::crypto::keccak256("account");
  const auto account = address_of_key(account_key);
  const auto agent = key_of("agent");
  venue.add_user(account);
  const auto typed = approval_typed_data(42161, agent.address(), 1);
  // The account's key signs here, not the agent's. Nonce 1 and chain 42161 in the typed data must
  // match the posted action, where the chain is written 0xa4b1.
  const auto approval = sign_digest(account_key, eip712::digest(typed));
  block_on(post_exchange(json{
      {"action",
       {{"agentAddress", agent.address().hex()}, {"agentName", "ZAVRO Helix"}, {"hyperliquidChain", "Mainnet"},
        {"nonce", 1}, {"signatureChainId", "0xa4b1"}, {"type", "approveAgent"}}},
      {"nonce", 1},
      {"signature", {{"r", "0x" + hex_str(approval.r)}, {"s", "0x" + hex_str(approval.s)}, {"v", approval.v}}}}));
  ASSERT_EQ(venue.approved_agent(account), agent.address());

  const Trader trader{agent, account};
  const auto response = block_on(exchange(trader, order_action()));
  EXPECT_EQ(response["type"], "order");
  const auto body = venue.received().back();
  // The JSON counterpart of the zero byte that ends the signed payload: both say that no vault is
  // used.
  EXPECT_EQ(body["vaultAddress"], nullptr);
  EXPECT_EQ(body["action"], order_action().to_json());
  EXPECT_GE(body["nonce"].get<std::uint64_t>(), 1'700'000'000'000u);
  EXPECT_EQ(venue.signers().back(), agent.address());

  // Entries added in another order than the venue's hash differently: refused.
  const Mp reordered = Mp::map({{"grouping", "na"}, {"type", "order"}, {"orders", Mp::array({})}});
  // A different hash recovers to a different address, not known beforehand, so just the start of
  // the message is compared; the stranger's address below is known and is compared in full.
  EXPECT_THAT(failure_of(exchange(trader, reordered)), StartsWith("Hyperliquid: User or API Wallet 0x"));
  // So is an agent nobody approved.
  EXPECT_EQ(failure_of(exchange(Trader{key_of("stranger"), account}, order_action())),
            "Hyperliquid: User or API Wallet " + key_of("stranger").address().hex() + " does not exist.");
}

}  // namespace
}  // namespace zavro::web3::hyperliquid
