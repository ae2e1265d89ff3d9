// The wallet commands through the command table: configuration, pairing
// links, session reports, status, balances and transactions.

#include "commands/wallet.hpp"

#include <gmock/gmock.h>

#include "commands_support.hpp"
#include "fakes/fake_rpc.hpp"
#include "fakes/test_ca.hpp"
#include "web3/chains.hpp"
#include "web3/rpc.hpp"

namespace zavro::commands::wallet {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

constexpr const char* kAddress = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";

// The session and the tracked transactions outlast a test, so both are cleared before and after
// each one.
class WalletCommands : public web3::test::CommandTest {
 protected:
  WalletCommands() {
    web3::session::state::reset();
    web3::tx::txs::reset();
  }
  ~WalletCommands() override {
    web3::session::state::reset();
    web3::tx::txs::reset();
  }
  // A complete session report that the command accepts; tests change one field of it at a time.
  // The expiry is seven days ahead, well away from the one hour that the renewal test uses.
  json session_json(std::string address = kAddress) {
    return json{{"topic", "t1"}, {"address", address}, {"chains", {1, 42161}}, {"peer_name", "Wallet"},
                {"peer_url", ""}, {"peer_icon", nullptr}, {"expiry", now() + 7 * 86400}};
  }
};

TEST_F(WalletCommands, ConfigListsTheProjectAndTheChainTable) {
  const auto config = ok("wallet_config");
  // Only the form of the id is checked, 32 lower-case hex digits, so another project's id passes
  // too.
  EXPECT_THAT(config["project_id"].get<std::string>(), MatchesRegex("[0-9a-f]{32}"));
  ASSERT_EQ(config["chains"].size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    // The page gets the chains in the order of the table, compared index by index.
    EXPECT_EQ(config["chains"][i]["id"], web3::chains()[i].id);
    EXPECT_EQ(config["chains"][i]["tokens"].size(), web3::chains()[i].tokens.size());
  }
}

// A link needs the lower-case scheme at the very start, version 2 after the @, at most 512
// characters and a limited character set. The second accepted link shows percent, dot, underscore,
// hyphen-free keys and colon passing after the question mark.
TEST(PairingLinks, WhatCountsAsALink) {
  const std::string good = "wc:7f6e504bfad60b485450578e05678ed3e8e8c4751d3c6160be17160d63ec90f9@2?relay-protocol=irn&symKey=587d5484ce2a2a6ee3ba1962fdd7e8588e06200c46823bd18fbd67def96ad303";
  EXPECT_TRUE(is_pairing_link(good));
  EXPECT_TRUE(is_pairing_link("wc:a@2?b%20.c_d:e"));
  // The 3 is the length of "&x=", so the padding brings the link to exactly 512 characters. One
  // more letter, the first refused case below, takes it over the limit.
  std::string at_limit = good + "&x=" + std::string(512 - good.size() - 3, 'a');
  ASSERT_EQ(at_limit.size(), 512u);
  EXPECT_TRUE(is_pairing_link(at_limit));
  // Besides the length, these break the version, the character set (blank, slash, non-ASCII bytes,
  // semicolon, a final newline), the start of the text and the case of the scheme. The bare "wc:"
  // has nothing after the scheme.
  for (const std::string& bad : std::vector<std::string>{
           at_limit + "a", "wc:7f6e@1?relay-protocol=irn", "wc:7f6e@2?a=b c", "wc:7f6e@2?a=b/c", "wc:7f6e@2?a=\xc3\xa9",
           "https://x/wc:7f6e@2?a=b", " wc:7f6e@2?a=b", "wc:", "WC:7f6e@2?a=b", "wc:7f6e@2?a=b;rm", "wc:7f6e@2?a=b\n"}) {
    EXPECT_FALSE(is_pairing_link(bad)) << bad;
  }
}

TEST_F(WalletCommands, OpeningAPairingLink) {
  EXPECT_EQ(error("wallet_open_pairing", {{"uri", "wc:7f6e@1?relay-protocol=irn"}}), "Not a WalletConnect pairing link");
  EXPECT_THAT(error("wallet_open_pairing", json::object()), HasSubstr("missing required key uri"));
  // The second argument names the program that opens the link. "true" ignores its arguments and
  // exits successfully, so no wallet application is needed.
  EXPECT_NO_THROW(open_pairing_link("wc:7f6e@2?relay-protocol=irn", "true"));
  try {
    open_pairing_link("wc:7f6e@2?relay-protocol=irn", "/nonexistent/opener");
    ADD_FAILURE() << "started";
  } catch (const std::exception& e) {
    // The system's own error text is appended, here the one for a program that doesn't exist.
    EXPECT_STREQ(e.what(), "No wallet app could open the link: No such file or directory");
  }
}

TEST_F(WalletCommands, ReportSessionChecksTheAddressFirst) {
  // In turn: 39 digits, a capital X in the prefix, 41 digits, and a last character that isn't hex.
  // The message repeats the address as it was given.
  for (const std::string bad : {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAe", "0X5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
                                "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAedd", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeg"}) {
    EXPECT_EQ(error("wallet_report_session", {{"session", session_json(bad)}, {"reason", "connected"}}),
              "invalid wallet address: " + bad);
  }
  // A refused report leaves no trace, neither an event for the page nor a session.
  EXPECT_THAT(events->events(), IsEmpty());
  EXPECT_FALSE(web3::session::status().session);

  const auto status = ok("wallet_report_session", {{"session", session_json()}, {"reason", "connected"}});
  EXPECT_EQ(status["session"]["address"], kAddress);  // stored as the wallet wrote it
  EXPECT_EQ(status["health"], "connected");
  EXPECT_EQ(events_named("wallet-session-changed").size(), 1u);

  // A null session is how the end of a connection is reported. The answer is still a full status,
  // with its session null.
  const auto gone = ok("wallet_report_session", {{"session", nullptr}, {"reason", "deleted"}});
  EXPECT_EQ(gone["session"], nullptr);
  EXPECT_EQ(notes().back().first, "Wallet disconnected");
}

TEST_F(WalletCommands, MalformedSessionIsRefusedByTheArgumentReader) {
  json s = session_json();
  s.erase("expiry");
  EXPECT_THAT(error("wallet_report_session", {{"session", s}, {"reason", "connected"}}), HasSubstr("missing field `expiry`"));
  EXPECT_THAT(error("wallet_report_session", {{"session", session_json()}}), HasSubstr("missing required key reason"));
  // Leaving the session out is an error although null is accepted: absence isn't read as a
  // disconnection.
  EXPECT_THAT(error("wallet_report_session", {{"reason", "connected"}}), HasSubstr("missing required key session"));
  EXPECT_THAT(events->events(), IsEmpty());
}

TEST_F(WalletCommands, RelayAndRenewalReportsTickBeforeAnswering) {
  ok("wallet_report_session", {{"session", session_json()}, {"reason", "connected"}});
  events->clear();
  EXPECT_EQ(ok("wallet_report_relay", {{"connected", true}}), nullptr);
  EXPECT_TRUE(web3::session::status().relay_connected);
  // The text "yes" isn't converted to a boolean.
  EXPECT_THAT(error("wallet_report_relay", {{"connected", "yes"}}), HasSubstr("expected a boolean"));

  json soon = session_json();
  // One hour left makes this a session close to its end, for which the failed renewal is worth a
  // notification.
  soon["expiry"] = now() + 3600;
  ok("wallet_report_session", {{"session", soon}, {"reason", "updated"}});
  EXPECT_EQ(ok("wallet_report_extend_failed", {{"error", "user rejected"}}), nullptr);
  // Looked at right after the command has answered, without waiting, so the notification must be
  // raised before the reply is sent.
  EXPECT_THAT(notes().back().second, HasSubstr("Automatic renewal failed: user rejected."));
  EXPECT_EQ(ok("wallet_status")["extend_error"], "user rejected");
}

TEST_F(WalletCommands, BalancesNeedASessionAndReadEveryChain) {
  web3::rpc::trust_extra_ca(fakes::TestCa::get().ca_pem());
  // Held by pointer so that a running node keeps its address when the vector grows.
  std::vector<std::unique_ptr<fakes::FakeRpcNode>> nodes;
  json overrides = json::object();
  for (const auto& chain : web3::chains()) {
    nodes.push_back(std::make_unique<fakes::FakeRpcNode>());
    // 0xde0b6b3a7640000 is 10^18, which is 1.0 of a native coin with 18 decimals. The token calls
    // answer zero, and zero balances are left out, so only the native coin remains in the assets
    // checked below.
    nodes.back()->on("eth_getBalance", fakes::RpcAnswer::ok("0xde0b6b3a7640000"));
    nodes.back()->on("eth_call", fakes::RpcAnswer::ok("0x0"));
    // Sends this chain's requests to its own fake node; the settings key is the chain id as text.
    overrides[std::to_string(chain.id)] = nodes.back()->url();
  }
  app.settings().set("web3_rpc_overrides", overrides);

  EXPECT_EQ(error("wallet_balances"), "No wallet connected");
  // Without a session the command fails before it asks a single node.
  for (auto& n : nodes) EXPECT_EQ(n->http_requests(), 0u);

  ok("wallet_report_session", {{"session", session_json()}, {"reason", "connected"}});
  const auto balances = ok("wallet_balances");
  ASSERT_EQ(balances.size(), 5u);
  EXPECT_EQ(balances[3]["chain"], "Polygon");
  EXPECT_EQ(balances[3]["assets"], json::parse(R"([{"address":null,"amount":1.0,"symbol":"POL"}])"));
  // The extra authority isn't part of the fixture and would otherwise stay trusted in later tests.
  web3::rpc::trust_extra_ca("");
}

TEST_F(WalletCommands, TransactionsNewestFirst) {
  EXPECT_EQ(ok("wallet_transactions"), json::array());
  // A full transaction hash is 0x and 64 hex digits; repeated letters make the two easy to tell
  // apart.
  web3::tx::track(app, "0x" + std::string(64, 'a'), 1, "approve", "Approve USDC");
  web3::tx::track(app, "0x" + std::string(64, 'b'), 8453, "swap", "Swap");
  const auto txs = ok("wallet_transactions");
  ASSERT_EQ(txs.size(), 2u);
  EXPECT_EQ(txs[0]["kind"], "swap");
  // The link is built from the explorer of the transaction's own chain, here chain 1.
  EXPECT_EQ(txs[1]["explorer_url"], "https://etherscan.io/tx/0x" + std::string(64, 'a'));
}

}  // namespace
}  // namespace zavro::commands::wallet
