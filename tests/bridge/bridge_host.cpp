// A bridge for scripts/test.d/bridge_curl.sh to talk to with curl: a
// headless application with an in-memory keychain, its rule store, a fresh
// pairing token and dry run on. Prints "port token" and serves on
// 127.0.0.1 until its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "bridge/server.hpp"
#include "bridge/token.hpp"
#include "fakes/test_app.hpp"
#include "watcher/store.hpp"

int main() {
  using namespace zavro;
  test::TestApp t;
  watcher::store::init(t.app);
  t.app.settings().set("mobile_enabled", true);  // the bridge serves only while switched on
  auto server = bridge::server::listen(t.app, 0, "127.0.0.1");
  const auto token = bridge::token::rotate();
  std::printf("%u %s\n", unsigned(server->port()), token.c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server->stop();
  return 0;
}
