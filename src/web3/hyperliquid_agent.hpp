#pragma once
// The Hyperliquid agent: a signing key of the system's own that the user's
// wallet approves once, kept in the keychain with the account it trades
// for. Approval runs in two steps around the wallet's EIP-712 signature.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/runtime.hpp"
#include "web3/evm_address.hpp"
#include "web3/hyperliquid_sign.hpp"

namespace zavro::web3::hyperliquid {

inline constexpr std::string_view kAgentKeyItem = "hyperliquid_agent_key";
inline constexpr std::string_view kAccountItem = "hyperliquid_account";
inline constexpr std::string_view kAgentName = "ZAVRO Helix";

struct HyperliquidStatus {
  bool enabled = false;
  std::optional<std::string> account;  // "0x" and 40 lower-case hex digits
  std::optional<std::string> agent;
};

struct ApprovalRequest {
  std::uint64_t chain_id = 0;
  std::string address;  // as the wallet session holds it
  nlohmann::json typed_data;
};

// {"enabled", "account", "agent"} and {"chain_id", "address", "typed_data"}.
void to_json(nlohmann::ordered_json& j, const HyperliquidStatus& status);
void to_json(nlohmann::ordered_json& j, const ApprovalRequest& request);

// The enabled agent, read from the keychain on the first call only; a
// missing or broken item means none.
std::optional<Trader> trader();
HyperliquidStatus status();
// Writes both keychain items, then makes the agent current.
void store_trader(const Trader& trader);
// Deletes both keychain items, then clears the agent.
void forget_trader();

// The "HyperliquidTransaction:ApproveAgent" typed data the wallet signs.
nlohmann::json approval_typed_data(std::uint64_t chain_id, const Address& agent, std::uint64_t nonce);
// Makes a fresh agent key and holds it as the pending approval (replacing
// any earlier one); returns the typed data.
nlohmann::json begin_approval(const Address& account, std::uint64_t chain_id);
// Takes the pending approval, checks that the signature is the account's,
// submits it to the venue and stores the agent.
Task<void> finish_approval(std::string signature);

// Trimmed, every leading "0x" removed, then pairs of hex digits; nothing
// for an odd count or a non-hex character.
std::optional<std::string> parse_hex(std::string_view text);

namespace trader_cell {
void reset();  // not read yet, as at start; for tests
}
namespace pending {
void reset();  // no approval in progress; for tests
}

}  // namespace zavro::web3::hyperliquid
