// Hyperliquid agent approval through the commands, against the fake
// exchange: the typed data, the wallet's signature, the signer check, the
// venue's answers, storage, and trading with the approved agent.

#include "commands/hyperliquid.hpp"

#include <gmock/gmock.h>

#include "commands_support.hpp"
#include "fakes/fake_hyperliquid.hpp"
#include "fakes/test_ca.hpp"
#include "platform/block_on.hpp"
#include "platform/crypto.hpp"
#include "watcher/settings.hpp"
#include "web3/evm_eip712.hpp"
#include "web3/evm_sign.hpp"

namespace zavro::commands::hyperliquid {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
namespace hl = web3::hyperliquid;
namespace crypto = platform::crypto;

// The wallet is a key hashed from a fixed phrase, so the account is the same in each run. The fake
// venue knows that account from the start, which leaves a test free to connect a different one
// when it wants the venue to refuse.
class HyperliquidCommands : public web3::test::CommandTest {
 protected:
  HyperliquidCommands()
      : wallet_key(crypto::keccak256("the user's wallet")), account(web3::address_of_key(wallet_key)) {
    // Session, trader and pending approval live outside the fixture and outlast a test, so they
    // are cleared before and after each one.
    reset();
    // The test authority's certificate goes along with the address so that the client accepts the
    // fake's TLS connection.
    hl::http::use_endpoint(venue.base_url(), fakes::TestCa::get().ca_pem());
    venue.add_user(account);
  }
  // The destructor body runs before the members are destroyed, so the client is pointed back to
  // its usual address while the fake venue still exists.
  ~HyperliquidCommands() override {
    hl::http::use_endpoint(std::string(hl::kApiBase));
    reset();
  }
  static void reset() {
    web3::session::state::reset();
    hl::trader_cell::reset();
    hl::pending::reset();
  }

  // An empty address means the fixture's own account. Any other text is passed on as it is,
  // straight to the session and past the address check of the report command, which is how a test
  // can install a malformed address.
  void connect(std::vector<std::uint64_t> chains, std::string address = {}) {
    if (address.empty()) address = account.checksum();
    web3::session::report(app,
                          web3::session::WalletSession{"t", address, std::move(chains), "W", "", std::nullopt,
                                                       now() + 7 * 86400},
                          "connected");
  }
  // What the wallet answers to eth_signTypedData_v4 for the request, with v as 27/28.
  std::string wallet_sign(const json& request, const std::string& key = {}) {
    // An empty key means the wallet's own. The digest is taken from the typed data the command
    // returned, so a field altered between begin and finish would make the signature recover to
    // another account.
    const auto sig = web3::sign_digest(key.empty() ? wallet_key : key, web3::eip712::digest(request["typed_data"]));
    return "0x" + crypto::hex_encode(sig.bytes());
  }

  // Must stay ahead of account: members are initialised in declaration order, and account is
  // derived from this key.
  std::string wallet_key;
  web3::Address account;
  fakes::FakeHyperliquid venue;
};

TEST_F(HyperliquidCommands, DisabledAtFirst) {
  EXPECT_EQ(ok("hyperliquid_status").dump(), R"({"account":null,"agent":null,"enabled":false})");
  // Disabling with nothing stored succeeds and answers the same as the status.
  EXPECT_EQ(ok("hyperliquid_disable").dump(), R"({"account":null,"agent":null,"enabled":false})");
}

// Walks through the checks in their order: a session, then a network, then an address that
// decodes. The two bad addresses fail at different points: "1234" decodes to two bytes, which is
// the wrong length, while "123" can't be split into bytes at all.
TEST_F(HyperliquidCommands, BeginNeedsAUsableSession) {
  EXPECT_EQ(error("hyperliquid_enable_begin"), "Connect your wallet first.");
  connect({});
  EXPECT_EQ(error("hyperliquid_enable_begin"), "Your wallet hasn't approved any network.");
  connect({1}, "0x1234");
  EXPECT_EQ(error("hyperliquid_enable_begin"), "invalid string length");
  connect({1}, "0x123");
  EXPECT_EQ(error("hyperliquid_enable_begin"), "odd number of digits");
}

// 42161 is chosen even when listed second. Without it the wallet's own order decides, so 8453 is
// taken ahead of 1 although it is the larger id.
TEST_F(HyperliquidCommands, SignsOnArbitrumWhenApprovedElseTheFirstChain) {
  connect({8453, 42161});
  EXPECT_EQ(ok("hyperliquid_enable_begin")["chain_id"], 42161);
  connect({8453, 1});
  EXPECT_EQ(ok("hyperliquid_enable_begin")["chain_id"], 8453);
}

TEST_F(HyperliquidCommands, ApprovalRequestTypedData) {
  connect({42161});
  const auto request = ok("hyperliquid_enable_begin");
  EXPECT_EQ(request["address"], account.checksum());
  const auto& td = request["typed_data"];
  EXPECT_EQ(td["primaryType"], "HyperliquidTransaction:ApproveAgent");
  // Plain json sorts object keys, so the expected text is alphabetical whatever order the command
  // wrote them in.
  EXPECT_EQ(td["domain"].dump(),
            R"({"chainId":42161,"name":"HyperliquidSignTransaction","verifyingContract":"0x0000000000000000000000000000000000000000","version":"1"})");
  // Arrays keep their order, and the field order is part of the EIP-712 type hash. Swapping two
  // fields would change the digest, and the signature would then recover to another address.
  EXPECT_EQ(td["types"].dump(),
            R"({"EIP712Domain":[{"name":"name","type":"string"},{"name":"version","type":"string"},)"
            R"({"name":"chainId","type":"uint256"},{"name":"verifyingContract","type":"address"}],)"
            R"("HyperliquidTransaction:ApproveAgent":[{"name":"hyperliquidChain","type":"string"},)"
            R"({"name":"agentAddress","type":"address"},{"name":"agentName","type":"string"},{"name":"nonce","type":"uint64"}]})");
  EXPECT_EQ(td["message"]["agentName"], "ZAVRO Helix");
  EXPECT_EQ(td["message"]["hyperliquidChain"], "Mainnet");
  EXPECT_THAT(td["message"]["agentAddress"].get<std::string>(), ::testing::MatchesRegex("0x[0-9a-f]{40}"));
  // The bound has the size of a Unix time in milliseconds; a time in seconds would be about a
  // thousand times smaller and fail.
  EXPECT_GE(td["message"]["nonce"].get<std::uint64_t>(), 1'700'000'000'000u);
}

// Follows one approval from request to trade. The account signs the approval, and from then on the
// agent's key signs the actions, which the venue's list of signers shows at both points.
TEST_F(HyperliquidCommands, FullApprovalThenTradingWithTheAgent) {
  connect({8453, 42161});
  const auto request = ok("hyperliquid_enable_begin");
  const auto status = ok("hyperliquid_enable_finish", {{"signature", wallet_sign(request)}});

  const auto agent = request["typed_data"]["message"]["agentAddress"].get<std::string>();
  EXPECT_EQ(status, (json{{"enabled", true}, {"account", account.hex()}, {"agent", agent}}));
  EXPECT_EQ(venue.approved_agent(account), web3::Address::parse(agent));
  EXPECT_EQ(venue.signers().back(), account);

  const auto body = venue.received().back();
  EXPECT_FALSE(body.contains("vaultAddress"));
  // The nonce beside the action has to equal the signed one, because the venue recovers the signer
  // from the same values.
  EXPECT_EQ(body["nonce"], request["typed_data"]["message"]["nonce"]);
  // The chain id in hex: 0xa4b1 is 42161, the chain named in the typed data's domain.
  EXPECT_EQ(body["action"]["signatureChainId"], "0xa4b1");
  EXPECT_EQ(body["action"]["type"], "approveAgent");

  const auto items = keychain->items();
  EXPECT_EQ(items.at("hyperliquid_account"), account.hex());
  const auto secret = items.at("hyperliquid_agent_key");
  // A 32-byte private key is 64 hex digits after the prefix.
  EXPECT_THAT(secret, ::testing::MatchesRegex("0x[0-9a-f]{64}"));

  const auto settings = watcher::settings::load(app);
  EXPECT_TRUE(settings.exchanges_enabled.at("hyperliquid"));
  EXPECT_EQ(std::count(settings.exchanges_order.begin(), settings.exchanges_order.end(), "hyperliquid"), 1);

  // Trading with the stored agent is accepted; a fresh process reads it back.
  hl::trader_cell::reset();
  const auto trader = hl::trader();
  ASSERT_TRUE(trader);
  // The trader's address is derived from the key read out of the keychain, so a match proves that
  // the stored key belongs to the approved agent.
  EXPECT_EQ(trader->agent.address().hex(), agent);
  const auto placed = platform::runtime::block_on(hl::exchange(
      *trader, hl::Mp::map({{"type", "cancel"}, {"cancels", hl::Mp::array({hl::Mp::map({{"a", 0u}, {"o", 77u}})})}})));
  EXPECT_EQ(placed["type"], "cancel");
  // The last signer was the account after the approval; now it is the agent.
  EXPECT_EQ(venue.signers().back().hex(), agent);

  // Approving again keeps the venue listed once.
  const auto again = ok("hyperliquid_enable_begin");
  ok("hyperliquid_enable_finish", {{"signature", wallet_sign(again)}});
  const auto after = watcher::settings::load(app);
  EXPECT_EQ(std::count(after.exchanges_order.begin(), after.exchanges_order.end(), "hyperliquid"), 1);

  // The agent's key is nowhere the user or a log can see it.
  const auto key_hex = keychain->items().at("hyperliquid_agent_key").substr(2);
  // The key is searched for without its 0x prefix, so it would be found in either spelling.
  for (const auto& e : events->events()) EXPECT_THAT(e.payload.dump(), Not(HasSubstr(key_hex)));
  for (const auto& b : venue.received()) EXPECT_THAT(b.dump(), Not(HasSubstr(key_hex)));
  EXPECT_THAT(ok("hyperliquid_status").dump(), Not(HasSubstr(key_hex)));

  // Disabling answers with the initial status and removes both keychain entries, the key as well
  // as the account.
  EXPECT_EQ(ok("hyperliquid_disable").dump(), R"({"account":null,"agent":null,"enabled":false})");
  EXPECT_FALSE(keychain->items().contains("hyperliquid_agent_key"));
  EXPECT_FALSE(keychain->items().contains("hyperliquid_account"));
}

TEST_F(HyperliquidCommands, ASecondBeginReplacesThePendingApproval) {
  connect({42161});
  const auto first = ok("hyperliquid_enable_begin");
  const auto second = ok("hyperliquid_enable_begin");
  // Each begin makes a new agent. Were the two addresses equal, the checks below couldn't tell
  // which request had been finished.
  ASSERT_NE(first["typed_data"]["message"]["agentAddress"], second["typed_data"]["message"]["agentAddress"]);
  ok("hyperliquid_enable_finish", {{"signature", wallet_sign(second)}});
  EXPECT_EQ(venue.received().back()["action"]["agentAddress"], second["typed_data"]["message"]["agentAddress"]);
  EXPECT_EQ(venue.received().back()["nonce"], second["typed_data"]["message"]["nonce"]);
  // Success uses up the pending approval too, so the same signature can't be handed in twice.
  EXPECT_EQ(error("hyperliquid_enable_finish", {{"signature", wallet_sign(second)}}),
            "No approval in progress. Start again.");
}

TEST_F(HyperliquidCommands, ASignatureByAnotherAccountIsRefusedBeforeAnythingIsSent) {
  connect({42161});
  const auto request = ok("hyperliquid_enable_begin");
  // The other account is made known to the venue, so the refusal can't come from a missing account
  // there. It has to come from comparing the recovered signer with the connected wallet.
  venue.add_user(web3::address_of_key(crypto::keccak256("someone else")));
  const auto other = wallet_sign(request, crypto::keccak256("someone else"));
  EXPECT_EQ(error("hyperliquid_enable_finish", {{"signature", other}}),
            "The approval was signed by another account than the connected wallet. Start again and sign with the "
            "connected account.");
  // Nothing reached the venue, nothing was stored and trading stays off.
  EXPECT_TRUE(venue.received().empty());
  EXPECT_FALSE(keychain->items().contains("hyperliquid_agent_key"));
  EXPECT_EQ(ok("hyperliquid_status")["enabled"], false);
  // The attempt used up the pending approval.
  EXPECT_EQ(error("hyperliquid_enable_finish", {{"signature", wallet_sign(request)}}),
            "No approval in progress. Start again.");
}

TEST_F(HyperliquidCommands, SignatureForms) {
  connect({42161});
  struct Case {
    std::string name;
    // Takes the wallet's signature as 0x and 130 digits and returns the text to hand in.
    std::function<std::string(const std::string& rsv_hex)> rewrite;
    bool accepted;
  };
  // Offsets count the two prefix characters: r and s take 64 digits each, so v starts at 130. The
  // case of 129 digits keeps 131 characters, the one of 64 bytes drops v entirely, and "zz" at 128
  // replaces the last byte of s.
  for (const auto& c : std::vector<Case>{
           {"v as 0 or 1",
            [](const std::string& s) {
              // The last byte "1b" reads as 27 and is written back as "00"; "1c" becomes "01".
              const int v = std::stoi(s.substr(130), nullptr, 16);
              return s.substr(0, 130) + fmt::format("{:02x}", v - 27);
            },
            true},
           {"prefix twice and blanks", [](const std::string& s) { return "  0x" + s + "\n"; }, true},
           {"v of 2", [](const std::string& s) { return s.substr(0, 130) + "02"; }, false},
           {"129 digits", [](const std::string& s) { return s.substr(0, 131); }, false},
           {"64 bytes", [](const std::string& s) { return s.substr(0, 130); }, false},
           {"not hex", [](const std::string& s) { return s.substr(0, 128) + "zz" + s.substr(130); }, false},
       }) {
    // Each case needs its own begin, since a finish uses up the pending approval even when it
    // fails.
    const auto request = ok("hyperliquid_enable_begin");
    const auto sig = wallet_sign(request);  // "0x" + 130 digits, v 27 or 28
    const int v = std::stoi(sig.substr(130), nullptr, 16);
    const auto answer = call("hyperliquid_enable_finish", {{"signature", c.rewrite(sig)}});
    EXPECT_EQ(answer.ok, c.accepted) << c.name << ": " << answer.value.dump();
    if (c.accepted) {
      // Whichever form was handed in, the venue gets v as 27 or 28. For the first case that means
      // 27 was added back to the 0 or 1.
      EXPECT_EQ(venue.received().back()["signature"]["v"], v) << c.name;
    } else {
      EXPECT_EQ(answer.value, "Invalid wallet signature.") << c.name;
    }
  }
}

TEST_F(HyperliquidCommands, VenueRefusalsBecomeTheirMessages) {
  // This account was not added to the venue. It signs for itself below, so the local signer check
  // passes and the refusal comes from the venue, whose answer is turned into advice for the user.
  connect({42161}, web3::address_of_key(crypto::keccak256("no deposit")).checksum());
  auto request = ok("hyperliquid_enable_begin");
  EXPECT_EQ(error("hyperliquid_enable_finish", {{"signature", wallet_sign(request, crypto::keccak256("no deposit"))}}),
            "Your wallet has no Hyperliquid account yet. Deposit USDC to Hyperliquid (app.hyperliquid.xyz) first, "
            "then enable trading.");

  connect({42161});
  request = ok("hyperliquid_enable_begin");
  // Here the refusal is in the body's status field, and its response text is shown behind the
  // venue's name.
  venue.reply_with(fakes::Reply::json({{"status", "err"}, {"response", "Agent already used"}}));
  EXPECT_EQ(error("hyperliquid_enable_finish", {{"signature", wallet_sign(request)}}), "Hyperliquid: Agent already used");
  // An agent that the venue turned down must not leave a key behind.
  EXPECT_FALSE(keychain->items().contains("hyperliquid_agent_key"));
}

TEST_F(HyperliquidCommands, KeychainAndSettingsFailures) {
  connect({42161});
  // Only the write of the agent's key is made to fail. The command reports it by entry name and
  // trading stays disabled.
  keychain->fail(platform::keychain::MemoryKeychain::Op::Write, "hyperliquid_agent_key");
  auto request = ok("hyperliquid_enable_begin");
  EXPECT_THAT(error("hyperliquid_enable_finish", {{"signature", wallet_sign(request)}}),
              HasSubstr("keychain write failed for hyperliquid_agent_key"));
  EXPECT_EQ(ok("hyperliquid_status")["enabled"], false);
  keychain->clear_failures();

  // A failed settings save fails the command, but the agent stays enabled.
  std::filesystem::create_directories(dir / "settings.json" / "blocked");
  request = ok("hyperliquid_enable_begin");
  EXPECT_FALSE(call("hyperliquid_enable_finish", {{"signature", wallet_sign(request)}}).ok);
  EXPECT_EQ(ok("hyperliquid_status")["enabled"], true);

  keychain->fail(platform::keychain::MemoryKeychain::Op::Remove, "hyperliquid_agent_key");
  // If the key can't be removed, the status must go on saying enabled, because the agent's key is
  // still in the keychain.
  EXPECT_THAT(error("hyperliquid_disable"), HasSubstr("hyperliquid_agent_key"));
  EXPECT_EQ(ok("hyperliquid_status")["enabled"], true);
}

TEST_F(HyperliquidCommands, FinishWithoutBeginAndMissingArgument) {
  EXPECT_EQ(error("hyperliquid_enable_finish", {{"signature", "0x00"}}), "No approval in progress. Start again.");
  // No approval is pending here either, yet the missing argument is what gets reported: arguments
  // are read before the command looks at its state.
  EXPECT_THAT(error("hyperliquid_enable_finish"), HasSubstr("missing required key signature"));
}

}  // namespace
}  // namespace zavro::commands::hyperliquid
