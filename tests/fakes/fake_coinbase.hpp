#pragma once
// A loopback Coinbase Advanced Trade venue on a FakeServer. Account paths
// check the credential the way the venue does: a JWT whose signature the
// public key verifies, with the venue's header ("alg", "kid", a 32-hex
// "nonce", "typ") and claims ("iss" cdp, "sub", "nbf" <= now <= "exp" =
// "nbf" + 120, "uri" = method, host and path), or, in sign-in mode, the
// bearer token it issued. Anything else gets the venue's 401. The public
// market paths take no credential.
//
//   fakes::FakeServer server{fakes::Scheme::https};
//   fakes::FakeCoinbase venue(server, {.key_name = "organizations/o/apiKeys/k",
//                                      .es256_public_pem = public_pem}, [] { return now_s; });
//   venue.serve_examples("BTC-USD");       // every path, with the venue's example replies
//   venue.serve("POST", "/api/v3/brokerage/orders", fakes::Reply::json(...));
//   venue.refusals();  venue.accepted();   // why requests were refused, the claims accepted

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace zavro::fakes {

struct CoinbaseKeys {
  std::string key_name;
  std::string es256_public_pem{};    // "": no ES256 key
  std::string ed25519_public_key{};  // 32 raw bytes, "": no Ed25519 key
  std::string bearer_token{};        // "": no sign-in token
};

// The venue's replies, shaped like its published examples.
namespace coinbase_examples {
nlohmann::json accounts();
nlohmann::json product(const std::string& product_id);
nlohmann::json best_bid_ask(const std::string& product_id);
nlohmann::json product_book(const std::string& product_id);
nlohmann::json historical_orders();
nlohmann::json order_created();
nlohmann::json order_refused();
nlohmann::json cancel_results(bool success);
nlohmann::json candles();
nlohmann::json market_products();
}  // namespace coinbase_examples

// The venue's answer to a credential it does not accept.
Reply coinbase_unauthorized();

class FakeCoinbase {
 public:
  FakeCoinbase(FakeServer& server, CoinbaseKeys keys, std::function<std::int64_t()> now_s,
               std::string host = "127.0.0.1");

  // Scripts one path; account paths check the credential first.
  void serve(const std::string& method, const std::string& path, Reply reply);
  // Every path the adapter uses, answered with the examples for one product.
  void serve_examples(const std::string& product_id);

  // Why each refused request was refused ("signature", "uri claim", ...).
  std::vector<std::string> refusals() const;
  // The claims of every accepted JWT, and the nonces of their headers.
  std::vector<nlohmann::json> accepted() const;
  std::vector<std::string> nonces() const;

  // The reason a request's credential is refused, or none.
  std::optional<std::string> check(const Request& request);

  // Shared with the server's responders, which may outlive this object by
  // a request still in flight.
  struct State;

 private:
  FakeServer& server_;
  std::shared_ptr<State> state_;
};

}  // namespace zavro::fakes
