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

// The base URL when `url` is plain http to a loopback host with a port
// ("http://127.0.0.1:4000"), else nothing.
std::optional<std::string> loopback_base_url(std::string_view url);

// Reads the environment once at start-up and installs the endpoint.
void apply_test_venue_hosts();

}  // namespace zavro::lib
