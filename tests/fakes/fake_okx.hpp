#pragma once
// A loopback OKX: the venue's REST paths on a FakeServer, answering with
// bodies shaped like the venue's published examples, and checking every
// request the way the venue does. A signed request must carry the key, the
// passphrase, a millisecond RFC 3339 timestamp and the base64 HMAC-SHA256
// of timestamp + method + target (with its query, as sent) + body (as
// sent); every request, public ones too, must carry "x-simulated-trading: 1"
// exactly when the account is a demo one. A request that fails a check gets
// the venue's 401 refusal and is listed in rejections().
//
//   fakes::FakeServer server{fakes::Scheme::https};
//   fakes::FakeOkx okx(server, {.demo = true});
//   ... adapter against server.base_url() ...
//   EXPECT_TRUE(okx.rejections().empty());
//
// State is small and explicit: the open orders (placing adds one, cancelling
// removes it), the filled ones, the positions and the balance rows. A test
// may still script any path on the server to replace the fake's answer.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace zavro::fakes {

struct FakeOkxAccount {
  std::string api_key = "test-api-key";
  std::string secret = "test-api-secret";
  std::string passphrase = "test-passphrase";
  bool demo = true;
};

class FakeOkx {
 public:
  FakeOkx(FakeServer& server, FakeOkxAccount account);
  FakeOkx(const FakeOkx&) = delete;
  FakeOkx& operator=(const FakeOkx&) = delete;

  // Why each refused request was refused, in arrival order.
  std::vector<std::string> rejections() const;
  // The bodies of the orders placed, as received.
  std::vector<std::string> placed() const;
  std::vector<nlohmann::json> open_orders() const;

  void set_balances(nlohmann::json details);
  void add_open_order(nlohmann::json order);
  void add_filled_order(nlohmann::json order);
  void set_positions(nlohmann::json positions);

  // The instruments the fake lists and quotes.
  static const std::vector<std::string>& spot_ids();

 private:
  Reply refuse(const std::string& why, const char* code, const char* message);
  // Empty when the request passes the venue's checks, else the refusal.
  std::optional<Reply> check(const Request& request, bool signed_request);
  void install();

  FakeServer& server_;
  FakeOkxAccount account_;
  mutable std::mutex mutex_;
  std::vector<std::string> rejections_;
  std::vector<std::string> placed_;
  nlohmann::json balances_;
  std::vector<nlohmann::json> open_;
  std::vector<nlohmann::json> filled_;
  nlohmann::json positions_ = nlohmann::json::array();
  long long next_order_ = 612'000'000'000'000'001;
};

}  // namespace zavro::fakes
