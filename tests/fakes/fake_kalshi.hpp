#pragma once
// A loopback Kalshi (trade API or margin API) on a FakeServer. Private paths
// check the request as the venue does: the key id, a decimal millisecond
// timestamp, and an RSA-PSS signature (SHA-256, MGF1-SHA-256, 32-byte salt)
// that the test public key verifies over timestamp, method and the path
// without its query. Anything else gets the venue's 401. Public paths take
// no credential and refuse a request that carries one.
//
//   fakes::FakeServer server{fakes::Scheme::https};
//   fakes::FakeKalshi kalshi(server, {.key_id = "k", .public_pem = pem});
//   kalshi.serve_examples();                       // event-contract paths
//   kalshi.serve_margin_examples();                // margin paths
//   kalshi.serve("GET", "/portfolio/balance", fakes::Reply::json(...));  // under /trade-api/v2
//   kalshi.refusals();  kalshi.signed_texts();
//
// Orders placed on "/portfolio/events/orders" or "/margin/orders" rest
// until cancelled with DELETE; the resting ones are listed.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace zavro::fakes {

struct KalshiKeys {
  std::string key_id;
  std::string public_pem;
};

// Replies shaped like the venue's published examples.
namespace kalshi_examples {
nlohmann::json balance();
nlohmann::json market(const std::string& ticker);
nlohmann::json orderbook();
nlohmann::json markets();
nlohmann::json events(const std::string& series_ticker);
nlohmann::json series();
// Margin API.
nlohmann::json margin_markets();
nlohmann::json margin_snapshot(const std::string& ticker);
nlohmann::json margin_orderbook();
nlohmann::json margin_balance();
nlohmann::json margin_positions();
nlohmann::json margin_candles();
nlohmann::json margin_funding();
}  // namespace kalshi_examples

Reply kalshi_unauthorized();

class FakeKalshi {
 public:
  FakeKalshi(FakeServer& server, KalshiKeys keys);

  // Paths are relative to "/trade-api/v2"; a path holding "?" matches the
  // whole target.
  void serve(const std::string& method, const std::string& path, Reply reply);
  void serve(const std::string& method, const std::string& path, Responder responder);
  void serve_public(const std::string& method, const std::string& path, Reply reply);
  void serve_examples();
  void serve_margin_examples(const std::string& perp_ticker = "KXBTCPERP25");

  // Why each refused request was refused.
  std::vector<std::string> refusals() const;
  // The text each accepted signature covered.
  std::vector<std::string> signed_texts() const;
  // The bodies of the orders placed, as received.
  std::vector<nlohmann::json> placed() const;
  std::vector<nlohmann::json> resting() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zavro::fakes
