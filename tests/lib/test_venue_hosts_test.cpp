// The end-to-end hook takes only a plain loopback address, so no setting of
// the environment can send market requests anywhere else.

#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/test_venue_hosts.hpp"
#include "web3/chains.hpp"
#include "web3/rpc.hpp"

namespace zavro::lib {
namespace {

TEST(TestVenueHosts, OnlyLoopbackHttpAddressesWithAPortAreTaken) {
  struct Case {
    const char* url;
    bool taken;
  };
  const Case cases[] = {
      {"http://127.0.0.1:4000", true},
      {"http://127.1.2.3:65535", true},
      {"http://[::1]:8080", true},
      {"http://localhost:1", true},
      {"https://127.0.0.1:4000", false},
      {"http://127.0.0.1", false},
      {"http://127.0.0.1:4000/path", false},
      {"http://10.0.0.1:4000", false},
      {"http://127.0.0.1.example.com:80", false},
      {"http://localhost.evil:80", false},
      {"http://user@127.0.0.1:80", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto got = loopback_base_url(c.url);
    EXPECT_EQ(got.has_value(), c.taken);
    if (got) {
      EXPECT_EQ(*got, c.url);
    }
  }
}

// The wallet window tests' node: taken only with a test script and a
// loopback address, and then it is the only node any chain client reaches.
TEST(TestVenueHosts, TheChainNodeNeedsATestScriptAndALoopbackAddress) {
  const auto& ethereum = *web3::chain_by_id(1);
  const auto& base = *web3::chain_by_id(8453);
  const auto url = [](const web3::Chain& chain) {
    return web3::rpc::Rpc::for_chain(chain, {{std::to_string(chain.id), "https://rpc.example.org"}}).url();
  };
  unsetenv("HELIX_E2E_SCRIPT");
  setenv(kTestChainIdEnv, "1", 1);
  setenv(kTestChainRpcEnv, "http://127.0.0.1:4545", 1);
  setenv(kTestWalletEnv, "http://127.0.0.1:4546", 1);
  apply_test_venue_hosts();
  EXPECT_EQ(url(ethereum), "https://rpc.example.org");
  CommandMessage message{std::string(kTestWalletCommand)};
  EXPECT_FALSE(forward_test_wallet_request(message));

  unsetenv(kTestWalletEnv);
  setenv("HELIX_E2E_SCRIPT", "/nonexistent/script.js", 1);
  for (const char* refused : {"http://10.0.0.1:4545", "https://127.0.0.1:4545", "http://127.0.0.1:4545/rpc"}) {
    setenv(kTestChainRpcEnv, refused, 1);
    apply_test_venue_hosts();
    EXPECT_EQ(url(ethereum), "https://rpc.example.org") << refused;
  }
  setenv(kTestChainIdEnv, "1x", 1);
  setenv(kTestChainRpcEnv, "http://127.0.0.1:4545", 1);
  apply_test_venue_hosts();
  EXPECT_EQ(url(ethereum), "https://rpc.example.org");

  setenv(kTestChainIdEnv, "1", 1);
  apply_test_venue_hosts();
  EXPECT_EQ(url(ethereum), "http://127.0.0.1:4545");
  EXPECT_EQ(url(base), "http://127.0.0.1:1");  // a closed port, never the public node
  EXPECT_FALSE(forward_test_wallet_request(message));  // no wallet address was taken

  web3::rpc::use_node_for_tests(std::nullopt);
  for (const char* name : {"HELIX_E2E_SCRIPT", kTestChainIdEnv, kTestChainRpcEnv}) unsetenv(name);
}

}  // namespace
}  // namespace zavro::lib
