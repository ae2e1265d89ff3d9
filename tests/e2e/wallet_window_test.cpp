// A Uniswap swap from the Swap dialog of the real zavro-helix under Xvfb,
// settled on the local node: the core quotes and steps it against the node,
// the page's wallet stand-in hands the approval, the Permit2 signature and
// the swap to the node's development account, the balances move by the
// quoted amount, the core's poller reports the receipts to the page and the
// transactions show under Recent transactions.

#include "e2e/wallet_window.hpp"

#include <set>

#include <gmock/gmock.h>

#include "commands/swap.hpp"

namespace zavro::e2e {
namespace {

using nlohmann::json;

TEST_F(WalletWindow, ASwapFromTheDialogSettlesOnChainThroughTheWallet) {
  const auto usdc_before = usdc(), weth_before = weth();
  AppRun run = run_window("wallet_script.js", "wallet-swap-window.png");
  EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
  ASSERT_TRUE(run.step("error").is_null()) << run.step("error") << "\n" << run.stderr_text;
  const json swapped = run.step("swapped");
  ASSERT_FALSE(swapped.is_null()) << run.stderr_text;

  // The quoted swap settled: exactly 3000 USDC paid, the WETH received the
  // quoted amount (shown cut to six places) and never under the minimum.
  EXPECT_EQ(usdc_before - usdc(), web3::uint256_t(3000) * web3::pow10(6));
  const auto received = weth() - weth_before;
  EXPECT_EQ(commands::swap::fmt(received, 18), swapped["quoted"]["amount_out"].get<std::string>()) << swapped["quoted"];
  const std::string min_text = swapped["quoted"]["min_received"].get<std::string>();
  EXPECT_GE(received, raw_units(min_text.substr(0, min_text.find(' ')), 18)) << min_text;
  EXPECT_THAT(swapped["quoted"]["notes"].get<std::vector<std::string>>(), ::testing::Contains(::testing::StartsWith("LIVE"))) << swapped["quoted"];
  // Every phase of the run on screen, in order.
  EXPECT_EQ(swapped["phases"], json::array({"Working…", "Approve USDC in your wallet (one-time per token and venue)…",
                                            "Waiting for the approval to confirm on-chain…",
                                            "Sign the Permit2 message in your wallet (no gas)…",
                                            "Confirm the swap in your wallet…",
                                            "Swap submitted — waiting for confirmation…"}));
  EXPECT_EQ(swapped["sent"].get<std::string>().rfind("Confirmed: ", 0), 0u) << swapped["sent"];

  // The wallet was asked for the approval, the permit and the swap, in that
  // order, and handed on exactly what the page asked for.
  const auto asked = swapped["requests"];
  const auto handed = wallet_requests();
  ASSERT_EQ(asked.size(), 3u) << asked;
  ASSERT_EQ(handed.size(), 3u);
  const char* methods[] = {"eth_sendTransaction", "eth_signTypedData_v4", "eth_sendTransaction"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(asked[i]["chainId"], "eip155:1");
    EXPECT_EQ(asked[i]["method"], methods[i]);
    EXPECT_EQ(handed[i]["method"], methods[i]);
    EXPECT_EQ(handed[i]["params"], asked[i]["params"]);
  }
  const auto target = [](const json& request) { return Address::parse(request["params"][0]["to"].get<std::string>()); };
  EXPECT_EQ(target(asked[0]), dep.usdc);  // the approval of Permit2
  EXPECT_EQ(target(asked[2]), dep.universal_router);
  const auto permit = json::parse(asked[1]["params"][1].get<std::string>());
  EXPECT_EQ(permit["primaryType"], "PermitSingle");
  EXPECT_EQ(Address::parse(permit["message"]["spender"].get<std::string>()), dep.universal_router);

  // Both sent transactions confirmed through the poller's events, and both
  // are listed, the swap first.
  std::set<std::string> confirmed;
  for (const auto& u : swapped["updates"])
    if (u["status"] == "confirmed") confirmed.insert(u["hash"].get<std::string>());
  const auto lines = swapped["lines"];
  ASSERT_EQ(lines.size(), 2u) << lines;
  for (const auto& line : lines) {
    EXPECT_EQ(line["badge"], "Confirmed") << line;
    EXPECT_TRUE(confirmed.count(line["hash"].get<std::string>())) << line << swapped["updates"];
    EXPECT_EQ(chain.receipt(line["hash"].get<std::string>()).value("status", ""), "0x1") << line;
  }
  EXPECT_EQ(lines[0]["summary"], "Swap 3000 USDC → ≥" + min_text + " via Uniswap on Ethereum") << lines;
  EXPECT_EQ(lines[1]["summary"], "Approve USDC for Uniswap on Ethereum") << lines;
  EXPECT_TRUE(std::filesystem::exists(artefacts / "wallet-swap-window.png"));
}

}  // namespace
}  // namespace zavro::e2e
