#pragma once
// The SushiSwap swap API: a ready-made router call for a swap, refused unless
// it goes to the SushiSwap router and decodes as exactly the swap asked for,
// paying the wallet at least the slippage minimum.
//
//   sushi::Client api{{std::string(sushi::kApiBase)}};
//   auto quote = co_await api.quote(8453, usdc, std::nullopt, amount, 50, wallet);

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime.hpp"
#include "web3/dex_service.hpp"
#include "web3/evm_address.hpp"
#include "web3/evm_int.hpp"

namespace zavro::web3::sushi {

using platform::runtime::Task;

inline constexpr std::string_view kApiBase = "https://api.sushi.com/swap/v7";
inline constexpr std::string_view kRouter = "0xac4c6e212a361c968f1725b4d055b47e63f80b75";
inline constexpr std::string_view kNative = "0xeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";
inline constexpr std::uint64_t kDefaultGas = 250'000;

struct SushiQuote {
  std::string route;  // token symbols joined by " → "
  std::string data;   // raw call data bytes
  uint256_t value = 0;
  uint256_t amount_out = 0;
  uint256_t min_out = 0;
  std::uint64_t gas = kDefaultGas;
  double price_impact = 0;
};

// The minimum output the call pays the wallet, or std::runtime_error with the
// user's text when the call is not exactly this swap.
uint256_t validate(const std::string& data, const uint256_t& value, const Address& wallet,
                   const std::optional<Address>& token_in, const std::optional<Address>& token_out,
                   const uint256_t& amount_in, const uint256_t& quoted_out, std::uint32_t slippage_bps);

class Client {
 public:
  explicit Client(dex_service::Endpoint endpoint);

  Task<SushiQuote> quote(std::uint64_t chain_id, std::optional<Address> token_in, std::optional<Address> token_out,
                         uint256_t amount_in, std::uint32_t slippage_bps, Address sender);

 private:
  dex_service::Endpoint endpoint_;
  std::shared_ptr<platform::http::HttpClient> http_;
};

// The process's client against the production host, built on first use.
Client& shared();

}  // namespace zavro::web3::sushi
