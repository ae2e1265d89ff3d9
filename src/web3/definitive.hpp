#pragma once
// The Definitive trading API: indicative prices, executable order quotes
// that the wallet signs as EIP-712 orders, the checks run on those orders
// and their Permit2 permits before anything is offered for signing, the
// submission of the signed order and its state. Every request is spaced
// 220 ms after the previous one.
//
//   definitive::Client& api = definitive::shared();
//   auto order = co_await api.order_quote(8453, usdc, std::nullopt, "1.500000", 0.005, wallet);
//   definitive::validate_order(order.order_typed_data, 8453, wallet, usdc, amount, std::nullopt, now_s);

#include <chrono>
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

namespace zavro::web3::definitive {

using Json = nlohmann::json;
using platform::runtime::Task;

inline constexpr std::string_view kApiBase = "https://ddp.definitive.fi/v1";
// The environment variable that gives the application's Definitive API key
// to a deployment; a build may be configured with one instead (the CMake
// cache variable of the same name).
inline constexpr std::string_view kApiKeyVariable = "HELIX_DEFINITIVE_API_KEY";
// What a quote's Definitive row says while no key is configured.
inline constexpr std::string_view kNoKey =
    "Definitive isn't set up in this build: it needs the application's Definitive API key (HELIX_DEFINITIVE_API_KEY).";
inline constexpr std::string_view kSettlement = "0x5d00000873b6bf41539e6f5365b0ff7d3c368f78";
inline constexpr std::string_view kVault = "0x1074393efffcf1a15e306cd3931f48eda9abcd55";
inline constexpr std::string_view kNative = "0xeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";
// A permit the wallet signs for an order expires within this time.
inline constexpr std::uint64_t kPermitLifetimeS = 86'400;

// The service's name of a chain, or nothing for a chain it does not serve.
std::optional<std::string_view> chain_name(std::uint64_t chain_id);

struct Quote {
  double from_amount = 0;
  double to_amount = 0;
  double to_notional = 0;
};

struct OrderQuote {
  std::string quote_id;
  std::string order_typed_data;
  std::optional<std::string> permit_typed_data;
  Json request;
  double to_amount = 0;
  double price_impact = 0;
  bool operator==(const OrderQuote&) const = default;
};

struct OrderStatus {
  std::string state;  // "pending", "filled", "failed"
  std::string status;
  std::optional<std::string> reason;
  std::optional<double> received;
};
// {"state", "status", "reason", "received"}; a received amount that is not
// finite is written as null.
nlohmann::ordered_json to_json(const OrderStatus& status);

// The application's API key; nothing when none is configured.
using KeySource = std::function<std::optional<std::string>()>;
// The deployment's key: kApiKeyVariable when it is set and not empty, else
// `built_in` (the build's configured value) when that is not empty.
KeySource configured_key(std::string_view built_in);
// configured_key() with the value this build was configured with.
KeySource deployment_key();
// The form Definitive issues keys in: four lower-case letters, "_", and a
// UUID written with "_" for "-" (41 characters).
bool is_api_key(std::string_view key);

class Client {
 public:
  Client(dex_service::Endpoint endpoint, KeySource key,
         platform::runtime::Clock& clock = platform::runtime::system_clock());

  Task<Quote> quote(std::string target_asset, std::string contra_asset, std::uint64_t chain_id, double quantity,
                    bool sell);
  Task<OrderQuote> order_quote(std::uint64_t chain_id, std::optional<Address> target_asset,
                               std::optional<Address> contra_asset, std::string quantity, double max_slippage,
                               Address funder);
  Task<std::string> submit_order(OrderQuote quote, std::string order_signature,
                                 std::optional<std::string> permit_signature);
  Task<OrderStatus> order_status(std::string order_id);

 private:
  std::string api_key() const;
  Task<Json> post(std::string path, Json body);

  dex_service::Endpoint endpoint_;
  KeySource key_;
  platform::runtime::Clock& clock_;
  std::shared_ptr<platform::http::HttpClient> http_;
  dex_service::Pacer pacer_;
  dex_service::TimedCache<Quote> cache_;
};

// The process's client against the production host, built on first use.
Client& shared();

// Refuses an order typed data that would not do exactly the requested swap
// (chain, settlement contract, swapper and recipient, vault, tokens, amount)
// or whose deadline is not within the coming hour. Throws
// std::runtime_error with the text the user sees.
void validate_order(std::string_view typed_data, std::uint64_t chain_id, const Address& swapper,
                    const Address& from_token, const uint256_t& from_amount, const std::optional<Address>& to_token,
                    std::uint64_t now_s);
// Refuses a Permit2 permit other than one for `token` to the settlement
// contract on this chain, for at most `amount_in`, expiring within
// kPermitLifetimeS.
void validate_permit(std::string_view typed_data, std::uint64_t chain_id, const Address& token,
                     const uint256_t& amount_in, std::uint64_t now_s);

}  // namespace zavro::web3::definitive
