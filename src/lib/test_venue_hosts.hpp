#pragma once
// The end-to-end test's way to point one keyless venue at a loopback fake.
// Inert unless the window runs a test script (HELIX_E2E_SCRIPT) and the
// test names a loopback address; a user's run never reads it.

#include <optional>
#include <string>
#include <string_view>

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

// The base URL when `url` is plain http to a loopback host with a port
// ("http://127.0.0.1:4000"), else nothing.
std::optional<std::string> loopback_base_url(std::string_view url);

// Reads the environment once at start-up and installs the endpoints.
void apply_test_venue_hosts();

}  // namespace zavro::lib
