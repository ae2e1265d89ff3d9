#pragma once
// Exact-input quotes of the OKX DEX aggregator, signed with the user's own
// OKX DEX credentials (HMAC-SHA256), kept for 15 s and spaced 1.1 s apart.
// Read-only: nothing here builds or sends a transaction.
//
//   auto quote = co_await okx_dex::shared().quote(8453, usdc, weth, amount);

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/runtime.hpp"
#include "web3/dex_service.hpp"
#include "web3/evm_address.hpp"
#include "web3/evm_int.hpp"

namespace zavro::web3::okx_dex {

using platform::runtime::Task;

inline constexpr std::string_view kApiBase = "https://web3.okx.com";
inline constexpr std::string_view kQuotePath = "/api/v6/dex/aggregator/quote";

struct Credentials {
  std::string api_key;
  std::string secret_key;
  std::string passphrase;
  std::string project_id;
};

struct Quote {
  uint256_t from_amount = 0;
  uint256_t to_amount = 0;
  double to_unit_price = 0;
  std::uint8_t from_decimals = 0;
  std::uint8_t to_decimals = 0;
  bool operator==(const Quote&) const = default;
};

// Where the credentials come from: a reader of secret items by name, and
// whether the process environment may stand in for a missing item (only
// test builds turn that on; the application reads the keychain alone).
struct CredentialSource {
  std::function<std::optional<std::string>(std::string_view item)> read;
  bool environment_fallback = false;
};
// The keychain, no environment.
CredentialSource keychain_credentials();

// The four items in order; the first one missing fails the whole read.
Credentials credentials(const CredentialSource& source);

// Base64 of HMAC-SHA256(secret, timestamp + method + request path).
std::string sign(std::string_view secret, std::string_view timestamp, std::string_view method,
                 std::string_view request_path);

// The first element of the reply's "data".
Quote parse_quote(const nlohmann::json& data);

class Client {
 public:
  Client(dex_service::Endpoint endpoint, CredentialSource source,
         platform::runtime::Clock& clock = platform::runtime::system_clock());

  Task<Quote> quote(std::uint64_t chain_id, Address from_token, Address to_token, uint256_t amount);

 private:
  dex_service::Endpoint endpoint_;
  CredentialSource source_;
  platform::runtime::Clock& clock_;
  std::shared_ptr<platform::http::HttpClient> http_;
  dex_service::Pacer pacer_;
  dex_service::TimedCache<Quote> cache_;
};

// The process's client against the production host, built on first use.
Client& shared();

}  // namespace zavro::web3::okx_dex
