#pragma once
// A loopback Kraken: the venue's public and private REST paths on a
// FakeServer, answering with bodies shaped like the venue's published
// examples and checking private requests as the venue does. A private POST
// must carry a known "API-Key", a form body whose first field is "nonce",
// and "API-Sign" = base64 HMAC-SHA512 under the base64-decoded secret over
// path + SHA-256(nonce + body as received). A bad key or signature gets
// {"error":["EAPI:Invalid key"]}; a nonce not above the last one accepted
// for the key gets {"error":["EAPI:Invalid nonce"]}. Every refusal is
// listed in rejections().
//
//   fakes::FakeServer server{fakes::Scheme::https};
//   fakes::FakeKraken kraken(server);
//   ... adapter against server.base_url() with kraken's key and secret ...
//   EXPECT_TRUE(kraken.rejections().empty());

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace zavro::fakes {

// A key pair of the loopback Kraken; the secret is the standard base64 of
// a 64-byte HMAC key, as the venue hands them out.
inline constexpr const char* kKrakenKey = "kraken-test-key";
inline constexpr const char* kKrakenSecret =
    "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";

class FakeKraken {
 public:
  explicit FakeKraken(FakeServer& server, std::string api_key = kKrakenKey, std::string secret = kKrakenSecret);
  FakeKraken(const FakeKraken&) = delete;
  FakeKraken& operator=(const FakeKraken&) = delete;

  std::vector<std::string> rejections() const;
  // The form bodies of accepted AddOrder requests, as received.
  std::vector<std::string> placed() const;
  // Every nonce accepted, in arrival order.
  std::vector<std::uint64_t> nonces() const;
  nlohmann::json open_orders() const;

  void set_balances(nlohmann::json balances);
  void add_closed_order(const std::string& txid, nlohmann::json order);

  // The form body as name/value pairs, decoded, in order.
  static std::vector<std::pair<std::string, std::string>> decode_form(const std::string& body);

 private:
  Reply refuse(const std::string& why, const char* error);
  std::optional<Reply> check(const Request& request);
  void install();

  FakeServer& server_;
  std::string api_key_;
  std::string secret_;
  mutable std::mutex mutex_;
  std::vector<std::string> rejections_;
  std::vector<std::string> placed_;
  std::vector<std::uint64_t> nonces_;
  std::uint64_t last_nonce_ = 0;
  nlohmann::json balances_;
  nlohmann::json open_ = nlohmann::json::object();
  nlohmann::json closed_ = nlohmann::json::object();
  int next_order_ = 1;
};

}  // namespace zavro::fakes
