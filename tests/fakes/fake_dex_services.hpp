#pragma once
// Loopback stand-ins for the DEX services, one HTTPS fake each: Definitive
// (checks the API key header and notes when each request arrived),
// SushiSwap (router calls built the way the service builds them), OKX DEX
// (recomputes the HMAC of every request as the service does) and
// GeckoTerminal (candle lists). Each wraps its FakeServer; tests script the
// paths they need and read server.requests().
//
//   fakes::FakeDefinitive definitive(clock, "key");
//   definitive.on("POST", "/quote", fakes::Reply::json(...));
//   definitive::Client client(definitive.endpoint(), [] { return "key"; }, clock);

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"
#include "platform/runtime.hpp"
#include "web3/dex_service.hpp"
#include "web3/evm_address.hpp"
#include "web3/evm_int.hpp"

namespace zavro::fakes {

// The clients' time-out against a fake: loopback answers in milliseconds.
inline constexpr std::chrono::milliseconds kDexTestTimeout{1000};

class FakeDexService {
 public:
  FakeDexService() = default;
  FakeDexService(const FakeDexService&) = delete;
  FakeDexService& operator=(const FakeDexService&) = delete;
  virtual ~FakeDexService() = default;

  // The fake's base URL (with the service's path prefix), the test CA and a
  // short time-out.
  web3::dex_service::Endpoint endpoint(std::string_view prefix = "") const;

  FakeServer server{Scheme::https};
};

class FakeDefinitive : public FakeDexService {
 public:
  FakeDefinitive(platform::runtime::Clock& clock, std::string api_key) : clock_(clock), key_(std::move(api_key)) {}
  // Answers `reply` to requests with the right key, else the service's 401.
  void on(std::string method, std::string path, Reply reply);
  // The clock's monotonic milliseconds at each request that reached the fake.
  std::vector<std::int64_t> arrivals() const;

  // {"from": {"amount": from}, "to": {"amount": to, "notional": notional}}
  static nlohmann::json quote_reply(double from, double to, double notional = 0);
  // An order quote reply carrying `order` (and `permit` when given) as text.
  static nlohmann::json order_reply(const nlohmann::json& order, const std::optional<nlohmann::json>& permit,
                                    double to_amount, std::string quote_id = "q-1");
  // FlashOrder typed data for this swap, deadline `deadline`.
  static nlohmann::json order_typed_data(std::uint64_t chain_id, const web3::Address& swapper,
                                         const web3::Address& from_token, const web3::uint256_t& amount,
                                         const std::optional<web3::Address>& to_token, std::uint64_t deadline);
  // A PermitSingle for the settlement contract.
  static nlohmann::json permit_typed_data(std::uint64_t chain_id, const web3::Address& token,
                                          const web3::uint256_t& amount, std::uint64_t expiration,
                                          std::uint64_t sig_deadline);

 private:
  platform::runtime::Clock& clock_;
  std::string key_;
  mutable std::mutex mutex_;
  std::vector<std::int64_t> arrivals_;
};

class FakeSushi : public FakeDexService {
 public:
  struct Swap {
    std::optional<web3::Address> token_in;   // native when absent
    std::optional<web3::Address> token_out;  // native when absent
    web3::uint256_t amount_in = 0;
    web3::Address recipient;
    web3::uint256_t min_out = 0;
  };
  // The snwap(...) call data of `swap`.
  static std::string calldata(const Swap& swap);
  // A "Success" reply: router call, value, expected output, two route tokens.
  static nlohmann::json success_reply(const Swap& swap, const web3::uint256_t& value, const web3::uint256_t& assumed_out);
};

struct FakeOkxDexAccount {
  std::string api_key = "dex-key";
  std::string secret = "test-api-secret";
  std::string passphrase = "test-passphrase";
  std::string project = "dex-project";
};

class FakeOkxDex : public FakeDexService {
 public:
  explicit FakeOkxDex(FakeOkxDexAccount account) : account_(std::move(account)) {}
  // Answers `reply` to GET `path` when the request is signed as the service
  // checks it, else the service's 401 refusal.
  void on_get(std::string path, Reply reply);
  std::vector<std::string> rejections() const;
  // A one-route "data" reply.
  static nlohmann::json quote_reply(std::string from_amount, std::string to_amount, nlohmann::json from_decimal = "6",
                                    nlohmann::json to_decimal = "18");

 private:
  FakeOkxDexAccount account_;
  mutable std::mutex mutex_;
  std::vector<std::string> rejections_;
};

class FakeGeckoTerminal : public FakeDexService {
 public:
  // {"data": {"attributes": {"ohlcv_list": rows}}}
  static nlohmann::json ohlcv_reply(nlohmann::json rows);
};

}  // namespace zavro::fakes
