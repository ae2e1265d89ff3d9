#pragma once
// The window tests' way to point venues, services and one chain at loopback fakes.
// Inert unless the window runs a test script (HELIX_E2E_SCRIPT) and the
// test names a loopback address; a user's run never reads it.

#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatcher.hpp"

namespace zavro::lib {

inline constexpr const char* kTestBinanceEnv = "HELIX_E2E_BINANCE_URL";
// Bitfinex, the rebalance window test's second account.
inline constexpr const char* kTestBitfinexEnv = "HELIX_E2E_BITFINEX_URL";

// The contract analysis's outside services: Polymarket US (its public
// gateway lists and reads the contract), The Odds API and Anthropic's API
// (the explanation).
inline constexpr const char* kTestPolymarketUsEnv = "HELIX_E2E_POLYMARKET_US_URL";
inline constexpr const char* kTestOddsApiEnv = "HELIX_E2E_ODDS_API_URL";
inline constexpr const char* kTestAnthropicEnv = "HELIX_E2E_ANTHROPIC_URL";

// The sFOX chart-data service (the assistant's inline chart): the venue's
// REST and chart hosts both at one fake.
inline constexpr const char* kTestSfoxEnv = "HELIX_E2E_SFOX_URL";

// The base URL when `url` is plain http to a loopback host with a port
// ("http://127.0.0.1:4000"), else nothing.
std::optional<std::string> loopback_base_url(std::string_view url);

// Reads the environment once at start-up and installs the endpoints.
void apply_test_venue_hosts();

// --- the wallet window tests: one chain on a local node, and the page's
// wallet stand-in answered by the test process.
// The chain (decimal id) whose every client goes to the loopback node;
// every other chain's clients then go nowhere.
inline constexpr const char* kTestChainIdEnv = "HELIX_E2E_CHAIN_ID";
inline constexpr const char* kTestChainRpcEnv = "HELIX_E2E_CHAIN_RPC";
// Where "e2e_wallet_request" posts the stand-in's requests ({base}/wallet).
inline constexpr const char* kTestWalletEnv = "HELIX_E2E_WALLET_URL";
// The SushiSwap quote service the swap venues ask, as a loopback fake.
inline constexpr const char* kTestSushiEnv = "HELIX_E2E_SUSHI_URL";
inline constexpr std::string_view kTestWalletCommand = "e2e_wallet_request";

// The page's wallet stand-in cannot reach loopback services itself (the
// page's content policy stays as it is), so its requests
// ({"method", "params"}) go through this command to the test as one
// JSON-RPC call; the call's result answers, its error object rejects.
// False (the message untouched) unless it is that command and a test
// address was installed.
bool forward_test_wallet_request(CommandMessage& message);

}  // namespace zavro::lib
