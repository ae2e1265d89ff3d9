#pragma once
// The five EVM chains the system works on and the tokens it knows on each:
// one immutable table built into the program. Every other part borrows its
// entries.

#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zavro::web3 {

struct Token {
  std::string_view symbol;
  std::string_view address;  // EIP-55 mixed case, as listed
  std::uint8_t decimals = 0;
};

struct Chain {
  std::string_view key;
  std::string_view name;
  std::string_view native_symbol;  // 18 decimals on every chain
  std::string_view rpc;            // default JSON-RPC endpoint (HTTPS)
  std::string_view explorer;       // HTTPS base; "{explorer}/tx/{hash}" is a transaction page
  std::span<const Token> tokens;
  std::uint64_t id = 0;
};

inline constexpr std::uint8_t kNativeDecimals = 18;

// Ethereum, Arbitrum, Base, Polygon, Avalanche, in that order.
std::span<const Chain> chains();
// The entry with that chain id, or nullptr.
const Chain* chain_by_id(std::uint64_t id);

// {"symbol", "address", "decimals"}.
void to_json(nlohmann::ordered_json& j, const Token& token);
// {"id", "key", "name", "native_symbol", "rpc", "explorer", "tokens"}: "id" first.
void to_json(nlohmann::ordered_json& j, const Chain& chain);

}  // namespace zavro::web3
