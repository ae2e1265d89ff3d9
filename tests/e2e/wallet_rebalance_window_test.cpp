// A two-swap wallet rebalance in the real zavro-helix under Xvfb, carried
// out on the local node through Portfolios → Wallet → Portfolio Manager: the
// core values the wallet and plans the swaps on the node, each is quoted and
// run through the page's wallet stand-in, the wallet refuses the second
// swap once and the run offers Retry / "Skip it" / "Stop here"; Retry
// settles it, and both swaps show on chain and in the session's report.

#include <gmock/gmock.h>

#include "e2e/wallet_window.hpp"

namespace zavro::e2e {
namespace {

using nlohmann::json;
using web3::pow10;

TEST_F(WalletWindow, ATwoSwapRebalanceSettlesOnChainWithARefusedSwapRetried) {
  // 1 ETH over the 0.01 ETH gas reserve, 1 WETH and 3000 USDC at about 3000
  // USDC per ETH; the template wants half in USDC and a quarter in each of
  // ETH and WETH, so about 0.25 ETH and 0.25 WETH are swapped for USDC.
  hold(uint256_t(101) * pow10(16), pow10(18), uint256_t(3000) * pow10(6));
  const auto eth_before = chain.native_balance(dev()), weth_before = weth(), usdc_before = usdc();
  AppRun run = run_window("wallet_rebalance_script.js", "wallet-rebalance-window.png");
  EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
  ASSERT_TRUE(run.step("error").is_null()) << run.step("error") << "\n" << run.step("shown") << "\n" << run.stderr_text;
  const json done = run.step("rebalanced");
  ASSERT_FALSE(done.is_null()) << run.stderr_text;

  ASSERT_EQ(done["planned"].size(), 2u) << done["planned"];
  EXPECT_EQ(done["preview"]["banner"],
            "LIVE — you'll approve each swap in your wallet on Ethereum. New tokens also need a one-time approval.");
  for (const auto& venue : done["preview"]["venues"]) EXPECT_EQ(venue.get<std::string>().rfind("Uniswap", 0), 0u) << venue;
  EXPECT_EQ(done["offered"]["text"], "Swap 2 didn't complete: Rejected in your wallet.") << done["offered"];
  EXPECT_EQ(done["offered"]["buttons"], json::array({"Retry", "Skip it", "Stop here"}));
  EXPECT_THAT(done["head"].get<std::string>(), ::testing::StartsWith("✓\nRebalance complete")) << done["head"];

  // Exactly one request was refused, and it never reached the node; every
  // other one did, unchanged.
  const auto asked = done["requests"];
  const auto handed = wallet_requests();
  std::size_t refused = 0;
  std::vector<json> passed;
  for (const auto& r : asked) {
    if (r.value("refused", false)) ++refused;
    else passed.push_back(r);
  }
  EXPECT_EQ(refused, 1u) << asked;
  ASSERT_EQ(passed.size(), handed.size()) << asked;
  for (std::size_t i = 0; i < handed.size(); ++i) {
    EXPECT_EQ(handed[i]["method"], passed[i]["method"]);
    EXPECT_EQ(handed[i]["params"], passed[i]["params"]);
  }

  // Both swaps settled on chain: the session's swaps are filled, the
  // tokens given up are the legs' amounts, and the USDC received is what the
  // legs were quoted right before they ran.
  const auto sessions = done["sessions"];
  ASSERT_TRUE(sessions.is_array() && !sessions.empty()) << sessions;
  const json orders = sessions[0]["accounts"][0]["orders"];
  ASSERT_EQ(orders.size(), 2u) << sessions[0];
  for (const auto& order : orders) EXPECT_EQ(order["status"], "filled") << order;
  const auto rows = done["rows"];
  ASSERT_EQ(rows.size(), 2u) << rows;
  // "0.25 WETH" as raw units of its token.
  const auto units = [](const json& text, const char* symbol, unsigned decimals) {
    const std::string t = text.get<std::string>();
    const auto space = t.find(' ');
    EXPECT_EQ(t.substr(space + 1), symbol) << t;
    return raw_units(t.substr(0, space), decimals);
  };
  uint256_t usdc_quoted = 0, weth_sold = 0, eth_sold = 0;
  for (const auto& row : rows) {
    EXPECT_EQ(row["icon"], "✓") << row;
    usdc_quoted += units(row["got"], "USDC", 6);
    const std::string gave = row["gave"].get<std::string>();
    if (gave.ends_with(" WETH")) weth_sold = units(row["gave"], "WETH", 18);
    else eth_sold = units(row["gave"], "ETH", 18);
  }
  EXPECT_EQ(usdc() - usdc_before, usdc_quoted) << rows;
  EXPECT_EQ(weth_before - weth(), weth_sold) << rows;
  const auto eth_paid = eth_before - chain.native_balance(dev());  // the swap and every gas fee
  EXPECT_GT(eth_paid, eth_sold) << rows;
  EXPECT_LT(eth_paid, eth_sold + pow10(16)) << rows;
  EXPECT_GT(weth_sold, uint256_t(24) * pow10(16)) << rows;
  EXPECT_GT(eth_sold, uint256_t(24) * pow10(16)) << rows;
  // The session's log tells the same story, the refusal aside.
  const std::string log = done["log"].get<std::string>();
  for (const char* line : {"WETH→USDC filled via Uniswap, received ", "ETH→USDC filled via Uniswap, received ",
                           "[SYSTEM]  wallet session "})
    EXPECT_THAT(log, ::testing::HasSubstr(line)) << log;
  EXPECT_THAT(log, ::testing::EndsWith(" complete\n")) << log;
  EXPECT_TRUE(std::filesystem::exists(artefacts / "wallet-rebalance-window.png"));
}

}  // namespace
}  // namespace zavro::e2e
