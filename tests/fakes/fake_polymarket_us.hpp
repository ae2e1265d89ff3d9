#pragma once
// A loopback Polymarket US: the public gateway on one FakeServer and the
// trading API on another. Trading paths check the request as the venue
// does: the key id, a decimal millisecond timestamp and an Ed25519
// signature that the test public key verifies over timestamp, method and
// the path without its query; anything else gets the venue's 401. Orders
// placed rest until cancelled, and the resting ones are listed as open.
//
//   fakes::FakePolymarketUs pm(gateway, trading, {.key_id = "k", .public_key = pub32});
//   pm.serve_examples();
//   pm.placed();  pm.open_orders();  pm.refusals();

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace zavro::fakes {

struct PolymarketUsKeys {
  std::string key_id;
  std::string public_key;  // 32 raw bytes
};

namespace polymarket_us_examples {
nlohmann::json events();
nlohmann::json market_lookup(const std::string& id);
nlohmann::json bbo();
nlohmann::json book();
nlohmann::json balances();
}  // namespace polymarket_us_examples

class FakePolymarketUs {
 public:
  FakePolymarketUs(FakeServer& gateway, FakeServer& trading, PolymarketUsKeys keys);

  // A trading path that checks the signature first.
  void serve_signed(const std::string& method, const std::string& path, Reply reply);
  void serve_examples();

  std::vector<std::string> refusals() const;
  std::vector<std::string> signed_texts() const;
  std::vector<nlohmann::json> placed() const;
  std::vector<nlohmann::json> open_orders() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zavro::fakes
