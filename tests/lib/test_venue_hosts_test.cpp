// The end-to-end hook takes only a plain loopback address, so no setting of
// the environment can send market requests anywhere else.

#include <gtest/gtest.h>

#include "lib/test_venue_hosts.hpp"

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
    if (got) EXPECT_EQ(*got, c.url);
  }
}

}  // namespace
}  // namespace zavro::lib
