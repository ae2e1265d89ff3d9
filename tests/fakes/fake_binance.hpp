#pragma once
// A loopback Binance spot venue: the venue's "/api/v3/" paths on a
// FakeServer, answering with bodies shaped like the venue's published
// examples, and checking every signed request the way the venue does:
//   - the key in "X-MBX-APIKEY" (else -2014/-2015, status 401);
//   - "timestamp" present and within "recvWindow" (default 5000, at most
//     60000) of the venue's clock, and not more than 1 s ahead (-1021);
//   - "signature" the last parameter, 64 hex digits of HMAC-SHA256 with the
//     secret over the query text exactly as sent before "&signature=", then
//     the body (else -1022, status 400);
//   - no body and no content type on the order requests, which carry every
//     parameter in the URL.
// A refused request is listed in rejections().
//
//   fakes::FakeServer server{fakes::Scheme::https};
//   fakes::FakeBinance binance(server, {.now_ms = fakes::kFrozenMs});
//
// State is small and explicit: open orders (a limit order placed adds one,
// cancelling moves it to the history as CANCELED), the order history, and
// the balance rows. Symbols the fake knows are listed by symbols().

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace zavro::fakes {

struct FakeBinanceAccount {
  std::string api_key = "test-api-key";
  std::string secret = "test-api-secret";
  // The venue's clock; the system clock when unset.
  std::optional<std::int64_t> now_ms{};
  // How long the 24 h ticker is held before it answers: a slow price read,
  // so a window sees what it shows while one is under way.
  std::chrono::milliseconds ticker_delay{0};
};

class FakeBinance {
 public:
  FakeBinance(FakeServer& server, FakeBinanceAccount account);
  FakeBinance(const FakeBinance&) = delete;
  FakeBinance& operator=(const FakeBinance&) = delete;

  // Why each refused request was refused, in arrival order.
  std::vector<std::string> rejections() const;
  // The query texts of the orders placed, as received (signature included).
  std::vector<std::string> placed() const;
  std::vector<nlohmann::json> open_orders() const;

  void set_balances(nlohmann::json balances);
  void add_open_order(nlohmann::json order);
  void add_history_order(nlohmann::json order);

  static const std::vector<std::string>& symbols();
  // An order row as the venue lists it.
  static nlohmann::json order_row(const std::string& symbol, long long id, const std::string& status,
                                  const std::string& side = "BUY", const std::string& price = "1.00000000",
                                  const std::string& quantity = "0.00100000");

 private:
  Reply refuse(const std::string& why, int code, const char* message, unsigned status);
  // Empty when the request passes the venue's checks, else the refusal.
  std::optional<Reply> check(const Request& request);
  void install();

  FakeServer& server_;
  FakeBinanceAccount account_;
  mutable std::mutex mutex_;
  std::vector<std::string> rejections_;
  std::vector<std::string> placed_;
  nlohmann::json balances_;
  std::vector<nlohmann::json> open_;
  std::vector<nlohmann::json> history_;
  long long next_order_ = 28;
};

}  // namespace zavro::fakes
