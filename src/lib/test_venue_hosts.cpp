#include "lib/test_venue_hosts.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>

#include "ai/endpoint.hpp"
#include "analysis/odds/odds.hpp"
#include "broker/binance.hpp"
#include "broker/bitfinex.hpp"
#include "broker/polymarket_us.hpp"

namespace zavro::lib {

std::optional<std::string> loopback_base_url(std::string_view url) {
  static const std::regex loopback(R"(^http://(127\.\d{1,3}\.\d{1,3}\.\d{1,3}|\[::1\]|localhost):\d{1,5}$)");
  const std::string text(url);
  if (!std::regex_match(text, loopback)) return std::nullopt;
  return text;
}

namespace {

// Installs the venue's endpoint from `env` when it names a loopback address.
void use_test_host(const char* env, const char* venue,
                   const std::function<void(broker::rest::Endpoint)>& install) {
  const char* url = std::getenv(env);
  if (!url || !*url) return;
  if (auto base = loopback_base_url(url)) {
    install(broker::rest::Endpoint{*base});
    std::fprintf(stderr, "[app] test venue: %s at a loopback fake\n", venue);
  } else {
    std::fputs("[app] test venue address refused: not a loopback http address\n", stderr);
  }
}

}  // namespace

void apply_test_venue_hosts() {
  const char* script = std::getenv("HELIX_E2E_SCRIPT");
  if (!script || !*script) return;
  use_test_host(kTestBinanceEnv, "binance",
                [](broker::rest::Endpoint e) { broker::binance::use_endpoint_for_tests(std::move(e)); });
  use_test_host(kTestBitfinexEnv, "bitfinex",
                [](broker::rest::Endpoint e) { broker::bitfinex::use_endpoint_for_tests(std::move(e)); });
  // The contract analysis: the market's public gateway, the odds service
  // and the model's API.
  use_test_host(kTestPolymarketUsEnv, "polymarket_us", [](broker::rest::Endpoint e) {
    broker::polymarket_us::use_hosts_for_tests(broker::polymarket_us::Hosts{e.base_url, e.base_url});
  });
  use_test_host(kTestOddsApiEnv, "the_odds_api", [](broker::rest::Endpoint e) {
    analysis::odds::use_endpoint_for_tests(analysis::odds::Endpoint{e.base_url});
  });
  use_test_host(kTestAnthropicEnv, "anthropic",
                [](broker::rest::Endpoint e) { ai::use_test_endpoint(ai::Provider::Claude, std::move(e)); });
}

}  // namespace zavro::lib
