#pragma once
// A loopback Bitget: the venue's spot REST paths on a FakeServer, answering
// with bodies shaped like the venue's published examples, and checking every
// signed request the way the venue does: the key, the passphrase, a 13-digit
// millisecond timestamp and the base64 HMAC-SHA256 of timestamp + method +
// target (with its query, as sent) + body (as sent). A request that fails a
// check gets the venue's 400 refusal and is listed in rejections().
//
//   fakes::FakeServer server{fakes::Scheme::https};
//   fakes::FakeBitget bitget(server, {});
//   ... adapter against server.base_url() ...
//   EXPECT_TRUE(bitget.rejections().empty());
//
// State is small and explicit: the open orders (placing adds one, cancelling
// removes it), the filled ones and the asset rows. A test may still script
// any path on the server to replace the fake's answer.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace zavro::fakes {

struct FakeBitgetAccount {
  std::string api_key = "test-api-key";
  std::string secret = "test-api-secret";
  std::string passphrase = "test-passphrase";
};

class FakeBitget {
 public:
  FakeBitget(FakeServer& server, FakeBitgetAccount account);
  FakeBitget(const FakeBitget&) = delete;
  FakeBitget& operator=(const FakeBitget&) = delete;

  // Why each refused request was refused, in arrival order.
  std::vector<std::string> rejections() const;
  // The bodies of the orders placed and cancelled, as received.
  std::vector<std::string> placed() const;
  std::vector<std::string> cancelled() const;
  std::vector<nlohmann::json> open_orders() const;

  void set_assets(nlohmann::json assets);
  void add_open_order(nlohmann::json order);
  void add_filled_order(nlohmann::json order);

  // The symbols the fake lists and quotes.
  static const std::vector<std::string>& symbols();

 private:
  Reply refuse(const std::string& why, const char* code, const char* message);
  // Empty when the request passes the venue's checks, else the refusal.
  std::optional<Reply> check(const Request& request);
  void install();

  FakeServer& server_;
  FakeBitgetAccount account_;
  mutable std::mutex mutex_;
  std::vector<std::string> rejections_;
  std::vector<std::string> placed_;
  std::vector<std::string> cancelled_;
  nlohmann::json assets_;
  std::vector<nlohmann::json> open_;
  std::vector<nlohmann::json> filled_;
  long long next_order_ = 1'100'000'000'000'000'001;
};

}  // namespace zavro::fakes
