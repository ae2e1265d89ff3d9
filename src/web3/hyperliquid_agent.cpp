/*
 * Keeps one trading agent in memory and in the keychain, and runs the approval that creates it.
 * begin_approval parks a fresh key with its account, chain and nonce and returns the typed data to
 * sign; finish_approval takes that state, checks who signed, submits the approval and stores the
 * agent. The current agent and the pending approval are separate globals, each under its own
 * mutex. finish_approval must follow begin_approval, and a failed attempt has to start over.
 */
#include "web3/hyperliquid_agent.hpp"

#include <cctype>
#include <mutex>

#include <fmt/format.h>
#include <string.h>

#include "platform/crypto.hpp"
#include "platform/text.hpp"
#include "vault/keychain_backend.hpp"
#include "web3/evm_eip712.hpp"
#include "web3/evm_int.hpp"
#include "web3/evm_sign.hpp"

namespace zavro::web3::hyperliquid {

namespace {

using nlohmann::json;
namespace vault = vault::keychain_backend;

// `read` separates "not looked up yet" from "looked up and none found", so an absent agent does
// not cause a keychain read on each call.
struct TraderCell {
  bool read = false;
  std::optional<Trader> trader;
};

// What begin_approval must remember so that finish_approval can rebuild the exact typed data the
// wallet was given.
struct PendingApproval {
  AgentKey agent;
  Address account;
  std::uint64_t chain_id = 0;
  std::uint64_t nonce = 0;
};

std::mutex g_trader_mutex;
TraderCell g_trader;  // trader_cell::T
std::mutex g_pending_mutex;
std::optional<PendingApproval> g_pending;  // pending::P

// A text holding a secret, wiped when it goes.
struct SecretText {
  std::string text;
  // explicit_bzero is not optimised away, as a plain memset on a dying buffer may be.
  ~SecretText() { explicit_bzero(text.data(), text.size()); }
};

// Both items must be present and parse. Exceptions also end as no agent, so trader() caches that
// result instead of failing.
std::optional<Trader> load_trader() {
  try {
    const auto key_text = vault::get_key(kAgentKeyItem);
    const auto account_text = vault::get_key(kAccountItem);
    if (!key_text || !account_text) return std::nullopt;
    SecretText key_hex{*key_text};
    const auto account = Address::parse(*account_text);
    auto key_bytes = parse_hex(key_hex.text);
    if (!key_bytes) return std::nullopt;
    SecretText bytes{std::move(*key_bytes)};
    return Trader{AgentKey::from_bytes(bytes.text), account};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const HyperliquidStatus& s) {
  j = nlohmann::ordered_json::object();
  j["enabled"] = s.enabled;
  // An absent value is written as null, so the key is still present.
  j["account"] = s.account ? nlohmann::ordered_json(*s.account) : nlohmann::ordered_json(nullptr);
  j["agent"] = s.agent ? nlohmann::ordered_json(*s.agent) : nlohmann::ordered_json(nullptr);
}

void to_json(nlohmann::ordered_json& j, const ApprovalRequest& r) {
  j = nlohmann::ordered_json::object();
  j["chain_id"] = r.chain_id;
  j["address"] = r.address;
  j["typed_data"] = r.typed_data;
}

// The lock is held through the keychain read, so callers arriving together wait for one read and
// share its result.
std::optional<Trader> trader() {
  std::lock_guard lock(g_trader_mutex);
  if (!g_trader.read) {
    g_trader.trader = load_trader();
    g_trader.read = true;
  }
  return g_trader.trader;
}

HyperliquidStatus status() {
  const auto t = trader();
  if (!t) return {};
  return HyperliquidStatus{true, t->account.hex(), t->agent.address().hex()};
}

// The memory copy changes only after both writes, so if a write throws, trader() goes on returning
// the previous agent. The inner block wipes the hex text of the key before the account is written.
void store_trader(const Trader& t) {
  {
    SecretText key{"0x" + hex_str(t.agent.secret())};
    vault::save_key(kAgentKeyItem, key.text);
  }
  vault::save_key(kAccountItem, t.account.hex());
  std::lock_guard lock(g_trader_mutex);
  g_trader.trader = t;
  g_trader.read = true;
}

void forget_trader() {
  vault::delete_key(kAgentKeyItem);
  vault::delete_key(kAccountItem);
  std::lock_guard lock(g_trader_mutex);
  g_trader.trader.reset();
  // Marked as read, so the next trader() answers none without going back to the keychain.
  g_trader.read = true;
}

// begin_approval and finish_approval both call this with the same arguments and must get the same
// digest. A change to a name, type or field order here changes what the wallet signs.
json approval_typed_data(std::uint64_t chain_id, const Address& agent, std::uint64_t nonce) {
  const auto field = [](const char* name, const char* type) { return json{{"name", name}, {"type", type}}; };
  return json{
      {"domain",
       {{"chainId", chain_id},
        {"name", "HyperliquidSignTransaction"},
        {"verifyingContract", "0x0000000000000000000000000000000000000000"},
        {"version", "1"}}},
      {"message",
       {{"agentAddress", agent.hex()}, {"agentName", kAgentName}, {"hyperliquidChain", "Mainnet"}, {"nonce", nonce}}},
      {"primaryType", "HyperliquidTransaction:ApproveAgent"},
      {"types",
       {{"EIP712Domain",
         {field("name", "string"), field("version", "string"), field("chainId", "uint256"),
          field("verifyingContract", "address")}},
        {"HyperliquidTransaction:ApproveAgent",
         {field("hyperliquidChain", "string"), field("agentAddress", "address"), field("agentName", "string"),
          field("nonce", "uint64")}}}}};
}

json begin_approval(const Address& account, std::uint64_t chain_id) {
  PendingApproval approval{AgentKey::generate(), account, chain_id, next_nonce()};
  // Built before the approval is moved into the global, while its key and nonce can still be read.
  json typed = approval_typed_data(chain_id, approval.agent.address(), approval.nonce);
  std::lock_guard lock(g_pending_mutex);
  g_pending = std::move(approval);  // the replaced key is wiped with its holder
  return typed;
}

Task<void> finish_approval(std::string signature) {
  std::optional<PendingApproval> approval;
  {
    std::lock_guard lock(g_pending_mutex);
    // Swapping under the lock empties the global, so two calls at once cannot both use the same
    // approval.
    approval.swap(g_pending);
  }
  if (!approval) throw std::runtime_error("No approval in progress. Start again.");

  Signature sig;
  try {
    const auto bytes = parse_hex(signature);
    if (!bytes) throw SignatureError("not hex");
    sig = Signature::from_bytes(*bytes);
  } catch (const SignatureError&) {
    throw std::runtime_error("Invalid wallet signature.");
  }
  // The agent is only approved for the connected account: a signature by any
  // other key would make the venue act for someone else, so check it here.
  const auto digest =
      eip712::digest(approval_typed_data(approval->chain_id, approval->agent.address(), approval->nonce));
  std::optional<Address> signer;
  try {
    signer = recover_signer(digest, sig);
  } catch (const std::exception&) {
    throw std::runtime_error("Invalid wallet signature.");
  }
  if (*signer != approval->account)
    throw std::runtime_error(
        "The approval was signed by another account than the connected wallet. Start again and sign with the "
        "connected account.");

  // The nonce appears both here and beside the action, and must be the one that was signed. The
  // chain id is sent as hex, for example 42161 as "0xa4b1".
  json action{{"agentAddress", approval->agent.address().hex()},
              {"agentName", kAgentName},
              {"hyperliquidChain", "Mainnet"},
              {"nonce", approval->nonce},
              {"signatureChainId", to_hex(uint256_t(approval->chain_id))},
              {"type", "approveAgent"}};
  json body{{"action", std::move(action)},
            {"nonce", approval->nonce},
            {"signature", {{"r", "0x" + hex_str(sig.r)}, {"s", "0x" + hex_str(sig.s)}, {"v", sig.v}}}};
  // Throws unless the venue answers "ok", and then nothing is stored and the earlier agent stays
  // current.
  co_await post_exchange(std::move(body));
  // The keychain may wait on an unlock prompt; not on a shared worker.
  auto store = [trader = Trader{approval->agent, approval->account}] { store_trader(trader); };
  co_await platform::runtime::run_blocking(std::move(store));
}

// "0x0x0a" gives the single byte 0x0a. An empty text or a bare "0x" passes these checks, so the
// length is left to the caller: 65 bytes for a signature, 32 for a key.
std::optional<std::string> parse_hex(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  while (text.starts_with("0x")) text.remove_prefix(2);
  if (text.size() % 2 != 0) return std::nullopt;
  for (char c : text) {
    if (!platform::text::is_hex_digit(c)) return std::nullopt;
  }
  return platform::crypto::hex_decode(text);
}

namespace trader_cell {
// Leaves the keychain alone, so the next trader() reads it again.
void reset() {
  std::lock_guard lock(g_trader_mutex);
  g_trader = TraderCell{};
}
}  // namespace trader_cell

namespace pending {
void reset() {
  std::lock_guard lock(g_pending_mutex);
  g_pending.reset();
}
}  // namespace pending

}  // namespace zavro::web3::hyperliquid
