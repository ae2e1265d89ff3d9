#include "lib/test_venue_hosts.hpp"

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "broker/binance.hpp"

namespace zavro::lib {

std::optional<std::string> loopback_base_url(std::string_view url) {
  static const std::regex loopback(R"(^http://(127\.\d{1,3}\.\d{1,3}\.\d{1,3}|\[::1\]|localhost):\d{1,5}$)");
  const std::string text(url);
  if (!std::regex_match(text, loopback)) return std::nullopt;
  return text;
}

void apply_test_venue_hosts() {
  const char* script = std::getenv("HELIX_E2E_SCRIPT");
  const char* binance = std::getenv(kTestBinanceEnv);
  if (!script || !*script || !binance || !*binance) return;
  if (auto base = loopback_base_url(binance)) {
    broker::binance::use_endpoint_for_tests(broker::rest::Endpoint{*base});
    std::fputs("[app] test venue: binance at a loopback fake\n", stderr);
  } else {
    std::fputs("[app] test venue address refused: not a loopback http address\n", stderr);
  }
}

}  // namespace zavro::lib
