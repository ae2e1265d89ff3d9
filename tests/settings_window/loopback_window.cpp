// The application with Binance's REST host replaced by a loopback fake
// venue, for the window tests that drive the Settings screen against the
// real core. Built only with the tests; it refuses any address that is not
// on this machine.
//   HELIX_LOOPBACK_BINANCE_URL  "https://127.0.0.1:PORT"
//   HELIX_LOOPBACK_BINANCE_CA   path of the PEM certificate that signs it

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "broker/binance.hpp"
#include "lib/run.hpp"

int main() {
  const char* url = std::getenv("HELIX_LOOPBACK_BINANCE_URL");
  const char* ca = std::getenv("HELIX_LOOPBACK_BINANCE_CA");
  if (!url || !ca) {
    std::fputs("helix-loopback-window: HELIX_LOOPBACK_BINANCE_URL and HELIX_LOOPBACK_BINANCE_CA are required\n", stderr);
    return 2;
  }
  const std::string base(url);
  if (!base.starts_with("https://127.0.0.1:")) {
    std::fputs("helix-loopback-window: the venue must be on 127.0.0.1\n", stderr);
    return 2;
  }
  std::ifstream in(ca);
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (pem.empty()) {
    std::fputs("helix-loopback-window: cannot read the certificate\n", stderr);
    return 2;
  }
  zavro::broker::binance::use_endpoint_for_tests(zavro::broker::rest::Endpoint{base, pem});
  zavro::run();
  return 0;
}
