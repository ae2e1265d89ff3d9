#pragma once
// A loopback Crypto.com Exchange: the venue's "/exchange/v1/" methods on a
// FakeServer, answering with bodies shaped like the venue's published
// examples ({"id","method","code":0,"result":{"data":[...]}}), and checking
// every private request the way the venue does:
//   - a POST whose JSON body is the request envelope, its "method" the
//     method of the path (else 40001, status 400);
//   - "api_key" the account's key (else 40101, status 401);
//   - "nonce" within 60 s of the venue's clock (else 40102, status 400);
//   - "sig" the hex HMAC-SHA256 with the secret of method, id, api_key, the
//     params flattened in key order (nulls left out) and nonce (else 40101,
//     status 401).
// A refused request is listed in rejections().
//
//   fakes::FakeServer server{fakes::Scheme::https};
//   fakes::FakeCryptoCom venue(server, {.now_ms = fakes::kFrozenMs});
//
// State is small and explicit: open orders (a limit order placed adds one,
// cancelling moves it to the history as CANCELED), the order history, the
// balance row and the positions.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace zavro::fakes {

struct FakeCryptoComAccount {
  std::string api_key = "test-api-key";
  std::string secret = "test-api-secret";
  // The venue's clock; the system clock when unset.
  std::optional<std::int64_t> now_ms{};
};

class FakeCryptoCom {
 public:
  FakeCryptoCom(FakeServer& server, FakeCryptoComAccount account);
  FakeCryptoCom(const FakeCryptoCom&) = delete;
  FakeCryptoCom& operator=(const FakeCryptoCom&) = delete;

  // Why each refused request was refused, in arrival order.
  std::vector<std::string> rejections() const;
  // The bodies of the create-order requests, as received.
  std::vector<std::string> placed() const;
  std::vector<nlohmann::json> open_orders() const;

  void set_balance(nlohmann::json row);
  void set_positions(nlohmann::json rows);
  void add_open_order(nlohmann::json order);
  void add_history_order(nlohmann::json order);

  static const std::vector<std::string>& instruments();
  // An order row as the venue lists it.
  static nlohmann::json order_row(const std::string& instrument, const std::string& id, const std::string& status,
                                  const std::string& side = "BUY", const std::string& price = "1.00",
                                  const std::string& quantity = "0.001");
  // The venue's own flattening of params for the signature.
  static std::string param_string(const nlohmann::json& params);

 private:
  // Empty when the request passes the venue's checks, else the refusal.
  std::optional<Reply> check(const Request& request, const std::string& method, nlohmann::json& envelope);
  void install();

  FakeServer& server_;
  FakeCryptoComAccount account_;
  mutable std::mutex mutex_;
  std::vector<std::string> rejections_;
  std::vector<std::string> placed_;
  nlohmann::json balance_;
  nlohmann::json positions_;
  std::vector<nlohmann::json> open_;
  std::vector<nlohmann::json> history_;
  long long next_order_ = 6530219599901;
};

}  // namespace zavro::fakes
