#pragma once
// Signing and sending Hyperliquid L1 actions: the process-wide nonce, the
// EIP-712 "Agent" signature over the action's MessagePack hash, and the
// exchange endpoint with its reply check.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/runtime.hpp"
#include "web3/evm_address.hpp"
#include "web3/hyperliquid_mp.hpp"

namespace zavro::web3::hyperliquid {

using platform::runtime::Task;

inline constexpr std::string_view kApiBase = "https://api.hyperliquid.xyz";
// The host of the venue's web application, named in user-facing messages.
inline constexpr std::string_view kWebAppHost = "app.hyperliquid.xyz";

// An agent's secp256k1 private key with its address. The key bytes are
// wiped when a copy goes away and are never written out by this type.
class AgentKey {
 public:
  // A uniformly random valid key from the system's secure random source.
  static AgentKey generate();
  // Throws std::invalid_argument unless `secret32` is a valid key.
  static AgentKey from_bytes(std::string_view secret32);

  AgentKey(const AgentKey& other) = default;
  AgentKey& operator=(const AgentKey& other) = default;
  ~AgentKey();

  // A view of the 32 key bytes, valid while this object lives.
  std::string_view secret() const { return {reinterpret_cast<const char*>(secret_.data()), secret_.size()}; }
  const Address& address() const { return address_; }

 private:
  AgentKey() = default;
  std::array<unsigned char, 32> secret_{};
  Address address_;
};

// The enabled agent and the wallet account it trades for.
struct Trader {
  AgentKey agent;
  Address account;
};

// Strictly increasing nonces, never below the clock in milliseconds, shared
// by every action and approval of the process.
std::uint64_t next_nonce();
// The rule itself: max(now_ms, last + 1), taken with a compare-and-swap.
std::uint64_t take_nonce(std::atomic<std::uint64_t>& last, std::uint64_t now_ms);

// MessagePack of the action, the nonce as 8 big-endian bytes, then 0x00 (no vault).
std::string l1_payload(const Mp& action, std::uint64_t nonce);
// Keccak-256 of l1_payload: the "connectionId" the agent signs.
std::string connection_id(const Mp& action, std::uint64_t nonce);
// The EIP-712 digest of Agent{source: "a", connectionId} in the "Exchange"
// domain (version "1", chain 1337, zero verifying contract).
std::string agent_digest(std::string_view connection_id);
// {"r": "0x…", "s": "0x…", "v": 27 or 28}; "signing failed: {}" on failure.
nlohmann::json sign_l1(const AgentKey& key, const Mp& action, std::uint64_t nonce);

// Signs and posts the action; the reply's "response" (null when absent).
Task<nlohmann::json> exchange(const Trader& trader, Mp action);
// Posts a finished body to "/exchange". "Hyperliquid HTTP {}: {}" for a reply
// that is not JSON, "Hyperliquid: {}" for a status other than "ok".
Task<nlohmann::json> post_exchange(nlohmann::json body);

// Lower-case hex, two digits a byte, no prefix.
std::string hex_str(std::string_view bytes);

namespace http {
// Points the shared client at another origin (a loopback fake), trusting
// `extra_ca_pem` besides the system's CAs; throws the HTTPS client's error,
// and keeps the endpoint it had, when that CA cannot be loaded. Tests only.
void use_endpoint(std::string base_url, std::string extra_ca_pem = {});
}  // namespace http

}  // namespace zavro::web3::hyperliquid
