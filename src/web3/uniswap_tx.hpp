#pragma once
// From a chosen Uniswap route to what the wallet sends or signs: the
// Universal Router's execute calldata (v2, v3, v4; permit, wrap, unwrap,
// fee portion, sweep), the Permit2 permit and its EIP-712 typed data, the
// ERC-20 and Permit2 reads, the approve and deposit calldata, and a
// simulation whose revert is told in words the user can act on. Nothing
// here signs or sends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "web3/uniswap.hpp"

namespace zavro::web3::uniswap {

struct PermitDetails {
  Address token;
  uint256_t amount;  // 160 bits
  std::uint64_t expiration = 0;  // 48 bits
  std::uint64_t nonce = 0;       // 48 bits
  bool operator==(const PermitDetails&) const = default;
};

struct PermitSingle {
  PermitDetails details;
  Address spender;
  uint256_t sig_deadline;
  bool operator==(const PermitSingle&) const = default;
};

struct FeePortion {
  Address recipient;
  std::uint16_t bips = 0;
};

struct BuildExecuteParams {
  std::optional<FeePortion> fee_portion;
  Deployment deployment;
  Route route;
  uint256_t amount_in;
  uint256_t min_out;
  std::optional<std::pair<PermitSingle, std::string>> permit;  // permit and its 65-byte signature
  std::uint64_t deadline = 0;
  std::optional<Address> token_in;  // absent: the native coin
  std::optional<Address> token_out;
};

struct Execute {
  std::string calldata;
  uint256_t value;
};

// The router's placeholders for "the caller" and "the router itself".
const Address& msg_sender();
const Address& address_this();

Execute build_execute(const BuildExecuteParams& params);

PermitSingle permit_single(const Address& spender, const Address& token, const uint256_t& amount,
                           std::uint64_t nonce, std::uint64_t expiration, std::uint64_t sig_deadline);
nlohmann::json permit_typed_data(std::uint64_t chain_id, const PermitSingle& permit);

struct Permit2Allowance {
  uint256_t amount;  // 160 bits
  std::uint64_t expiration = 0;
  std::uint64_t nonce = 0;
};
// Permit2's allowance(owner, token, spender).
Task<Permit2Allowance> approvals(rpc::Rpc& rpc, const Address& owner, const Address& token, const Address& spender);

// deposit() of the wrapped native token.
std::string wrap_calldata();
std::string erc20_approve_calldata(const Address& spender, const uint256_t& amount);
Task<uint256_t> erc20_allowance(rpc::Rpc& rpc, const Address& token, const Address& owner, const Address& spender);
// The native balance when no token is given.
Task<uint256_t> balance_of(rpc::Rpc& rpc, const Address& owner, std::optional<Address> token);

// eth_call, then eth_estimateGas: the gas, or "Simulation failed: ..." with
// the revert explained.
Task<std::uint64_t> simulate(rpc::Rpc& rpc, rpc::CallRequest request);
// The gas limit a transaction is sent with: the estimate and a fifth more,
// at least 50,000 more, since a block that lands later can cost more than
// the estimate saw.
std::uint64_t with_gas_margin(std::uint64_t estimate);
std::string explain_revert(const std::optional<std::string>& data, std::string_view fallback);

}  // namespace zavro::web3::uniswap
