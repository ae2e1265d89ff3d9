#pragma once
// A loopback Bitstamp: the venue's "/api/v2/" paths on a FakeServer,
// answering with bodies shaped like the venue's published examples, and
// checking every signed POST the way the venue does:
//   - "X-Auth" is "BITSTAMP {key}" with the account's key (else API0001);
//   - "X-Auth-Version" is "v2", "X-Auth-Nonce" is present and never seen
//     before (else API0004);
//   - "X-Auth-Timestamp" is within 150 s of the venue's clock (else API0010);
//   - a "Content-Type" comes with a body and only with one (else API0020);
//   - "X-Auth-Signature" is the upper-case hex HMAC-SHA256 with the secret
//     of "BITSTAMP {key}" "POST" host path query content-type nonce
//     timestamp "v2" body, all as received (else API0005).
// Every refusal is a 403 {"status":"error","reason":...,"code":...} and is
// listed in rejections().
//
//   fakes::FakeServer server{fakes::Scheme::https};
//   fakes::FakeBitstamp bitstamp(server, {.now_ms = fakes::kFrozenMs});
//
// State: balance rows, open orders (a limit order placed adds one,
// cancelling removes it), and the form bodies of the orders placed.

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace zavro::fakes {

struct FakeBitstampAccount {
  std::string api_key = "test-api-key";
  std::string secret = "test-api-secret";
  // The venue's clock; the system clock when unset.
  std::optional<std::int64_t> now_ms{};
};

class FakeBitstamp {
 public:
  FakeBitstamp(FakeServer& server, FakeBitstampAccount account);
  FakeBitstamp(const FakeBitstamp&) = delete;
  FakeBitstamp& operator=(const FakeBitstamp&) = delete;

  // Why each refused request was refused, in arrival order.
  std::vector<std::string> rejections() const;
  // "{path} {body}" of each order placed, as received.
  std::vector<std::string> placed() const;
  std::vector<nlohmann::json> open_orders() const;

  void set_balances(nlohmann::json balances);
  void add_open_order(nlohmann::json order);

  // The pairs the fake trades, by url symbol.
  static const std::vector<std::string>& symbols();
  // An open order as the venue lists it.
  static nlohmann::json order_row(long long id, const std::string& pair, const std::string& type,
                                  const std::string& price, const std::string& amount);

 private:
  Reply refuse(const std::string& why, const char* reason, const char* code);
  // Empty when the request passes the venue's checks, else the refusal.
  std::optional<Reply> check(const Request& request);
  void install();

  FakeServer& server_;
  FakeBitstampAccount account_;
  mutable std::mutex mutex_;
  std::vector<std::string> rejections_;
  std::vector<std::string> placed_;
  std::set<std::string> nonces_;
  nlohmann::json balances_;
  std::vector<nlohmann::json> open_;
  long long next_order_ = 1458532827766784LL;
};

}  // namespace zavro::fakes
