#pragma once
// A loopback Bitfinex: the venue's version 2 paths on a FakeServer, answering
// with positional arrays shaped like the venue's published examples, and
// checking every authenticated request the way the venue does:
//   - "bfx-apikey" the account's key (else ["error",10100,"apikey: invalid"]);
//   - "bfx-nonce" decimal digits above the last nonce accepted for the key
//     (else ["error",10114,"nonce: small"]);
//   - "bfx-signature" 96 hex digits of HMAC-SHA384 with the secret over
//     "/api" + the path as received + the nonce + the body as received
//     (else ["error",10100,"apikey: digest invalid"]);
//   - a JSON body with the content type application/json.
// Refusals come with status 500, as the venue sends them; each is listed in
// rejections().
//
//   fakes::FakeServer server{fakes::Scheme::https};
//   fakes::FakeBitfinex bitfinex(server, {});
//
// State: the wallet rows, the active orders (a limit order submitted adds
// one, a cancel moves it to the history as CANCELED) and the history (a
// market order goes there at once, executed at the market's last price).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace zavro::fakes {

struct FakeBitfinexAccount {
  std::string api_key = "test-api-key";
  std::string secret = "test-api-secret";
};

class FakeBitfinex {
 public:
  FakeBitfinex(FakeServer& server, FakeBitfinexAccount account);
  FakeBitfinex(const FakeBitfinex&) = delete;
  FakeBitfinex& operator=(const FakeBitfinex&) = delete;

  std::vector<std::string> rejections() const;
  // The bodies of the orders submitted, as received.
  std::vector<std::string> submitted() const;
  std::vector<nlohmann::json> open_orders() const;
  // The nonces accepted, in arrival order.
  std::vector<std::uint64_t> nonces() const;

  void set_wallets(nlohmann::json wallets);
  void add_open_order(nlohmann::json order);
  void add_history_order(nlohmann::json order);

  // The symbols with a ticker and a book: tBTCUSD, tETHUSD, tDOGE:USD.
  static const std::vector<std::string>& symbols();
  // An order row as the venue lists it (32 elements).
  static nlohmann::json order_row(long long id, const std::string& symbol, double amount, double amount_orig,
                                  double price, const std::string& status = "ACTIVE",
                                  const std::string& type = "EXCHANGE LIMIT");

 private:
  Reply refuse(const std::string& why, int code, const char* message);
  std::optional<Reply> check(const Request& request);
  void install();

  FakeServer& server_;
  FakeBitfinexAccount account_;
  mutable std::mutex mutex_;
  std::vector<std::string> rejections_;
  std::vector<std::string> submitted_;
  std::vector<std::uint64_t> nonces_;
  std::uint64_t last_nonce_ = 0;
  nlohmann::json wallets_;
  std::vector<nlohmann::json> open_;
  std::vector<nlohmann::json> history_;
  long long next_order_ = 1747566428;
};

}  // namespace zavro::fakes
