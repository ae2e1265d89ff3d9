/*
 * Signs Hyperliquid actions with the agent key and posts them to the venue. exchange draws a
 * nonce, hashes the encoded action with it into a connection id, signs the EIP-712 digest over
 * that id and sends the action as JSON with the same nonce. post_exchange does the sending, also
 * for bodies signed elsewhere, and turns replies other than "ok" into exceptions. The nonce
 * counter and the endpoint are shared by the process, the first as an atomic, the second under a
 * mutex.
 */
#include "web3/hyperliquid_sign.hpp"

#include <mutex>
#include <stdexcept>

#include <fmt/format.h>
#include <string.h>

#include "platform/crypto.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"
#include "web3/clock.hpp"
#include "web3/evm_int.hpp"
#include "web3/evm_sign.hpp"

namespace zavro::web3::hyperliquid {

namespace {

using nlohmann::json;
namespace crypto = platform::crypto;

std::atomic<std::uint64_t> LAST{0};  // the last nonce handed out

struct Endpoint {
  std::string base{kApiBase};
  std::shared_ptr<platform::http::HttpClient> client;
};

std::mutex g_endpoint_mutex;

std::shared_ptr<platform::http::HttpClient> make_client(std::string extra_ca) {
  platform::http::ClientOptions options;
  options.timeout = std::chrono::seconds(15);
  options.extra_ca_pem = std::move(extra_ca);
  // A test's CA that cannot be loaded is refused, as by every venue client:
  // a client without it would only fail later at the handshake.
  return std::make_shared<platform::http::HttpClient>(options);
}

// C: created on first use and shared by every call; left alive at exit so
// that no task outlives it. Used with g_endpoint_mutex held.
Endpoint& shared_endpoint() {
  static Endpoint* e = new Endpoint{std::string(kApiBase), make_client({})};
  return *e;
}

// Returns a copy, so a request runs without the lock and its shared_ptr keeps the client alive
// even if use_endpoint swaps it meanwhile.
Endpoint endpoint() {
  std::lock_guard lock(g_endpoint_mutex);
  return shared_endpoint();
}

// The domain never changes, so it is hashed once. It is five 32-byte words: the type hash, the
// hashes of name and version, the chain id 1337 and a zero contract address.
const std::string& agent_domain_separator() {
  static const std::string separator = [] {
    std::string encoded = crypto::keccak256("EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)");
    encoded += crypto::keccak256("Exchange");
    encoded += crypto::keccak256("1");
    encoded += to_word(uint256_t(1337));
    encoded += std::string(32, '\0');
    return crypto::keccak256(encoded);
  }();
  return separator;
}

}  // namespace

AgentKey::~AgentKey() { explicit_bzero(secret_.data(), secret_.size()); }

// from_bytes does the validity check, and its invalid_argument is the signal to draw again. Both
// paths wipe the candidate.
AgentKey AgentKey::generate() {
  for (;;) {
    std::string candidate = crypto::random_bytes(32);
    try {
      AgentKey key = from_bytes(candidate);
      explicit_bzero(candidate.data(), candidate.size());
      return key;
    } catch (const std::invalid_argument&) {
      // Zero or not below the group order: draw again.
      explicit_bzero(candidate.data(), candidate.size());
    }
  }
}

AgentKey AgentKey::from_bytes(std::string_view secret32) {
  if (secret32.size() != 32) throw std::invalid_argument("an agent key is 32 bytes");
  AgentKey key;
  try {
    // Deriving the address also proves the key usable. The error is translated because generate()
    // catches only invalid_argument.
    key.address_ = Address::from_bytes(crypto::eth_address_from_private_key(secret32));
  } catch (const crypto::CryptoError&) {
    throw std::invalid_argument("not a valid secp256k1 private key");
  }
  std::copy(secret32.begin(), secret32.end(), key.secret_.begin());
  return key;
}

// Hands out strictly rising nonces, even when the clock stands still or steps back: with last at
// 1000, a clock of 1000 gives 1001 and one of 1005 gives 1005. A failed exchange reloads `seen`,
// so the candidate is worked out again and two threads cannot get the same one.
std::uint64_t take_nonce(std::atomic<std::uint64_t>& last, std::uint64_t now_ms) {
  std::uint64_t seen = last.load();
  for (;;) {
    const std::uint64_t candidate = std::max(now_ms, seen + 1);
    if (last.compare_exchange_weak(seen, candidate)) return candidate;
  }
}

std::uint64_t next_nonce() { return take_nonce(LAST, now_millis()); }

// Appends the nonce as 8 big-endian bytes, so 258 ends in 01 02. The last zero byte means no vault
// address and has to agree with the null vaultAddress that exchange() sends.
std::string l1_payload(const Mp& action, std::uint64_t nonce) {
  std::string buffer = action.encode();
  for (int i = 7; i >= 0; --i) buffer.push_back(static_cast<char>((nonce >> (8 * i)) & 0xff));
  buffer.push_back('\0');
  return buffer;
}

std::string connection_id(const Mp& action, std::uint64_t nonce) { return crypto::keccak256(l1_payload(action, nonce)); }

std::string agent_digest(std::string_view connection_id) {
  static const std::string type_hash = crypto::keccak256("Agent(string source,bytes32 connectionId)");
  // EIP-712 encodes a string as its hash, while the bytes32 connection id goes in as it is and
  // must be 32 bytes.
  const std::string struct_hash = crypto::keccak256(type_hash + crypto::keccak256("a") + std::string(connection_id));
  return crypto::keccak256(std::string("\x19\x01", 2) + agent_domain_separator() + struct_hash);
}

json sign_l1(const AgentKey& key, const Mp& action, std::uint64_t nonce) {
  Signature sig;
  try {
    sig = sign_digest(key.secret(), agent_digest(connection_id(action, nonce)));
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("signing failed: {}", e.what()));
  }
  return json{{"r", "0x" + hex_str(sig.r)}, {"s", "0x" + hex_str(sig.s)}, {"v", sig.v}};
}

Task<json> exchange(const Trader& trader, Mp action) {
  const auto nonce = next_nonce();
  json signature = sign_l1(trader.agent, action, nonce);
  // The signature covers the MessagePack form, so this JSON must carry the same values and the
  // nonce that was signed.
  json body{{"action", action.to_json()}, {"nonce", nonce}, {"signature", std::move(signature)}, {"vaultAddress", nullptr}};
  co_return co_await post_exchange(std::move(body));
}

// The body decides the outcome, not the HTTP code: only a JSON object with status "ok" succeeds,
// returning its "response" or null.
Task<json> post_exchange(json body) {
  const Endpoint e = endpoint();
  const auto response = co_await e.client->post_json(e.base + "/exchange", body.dump());
  const json reply = platform::json::parse_outside_or_discarded(response.body);
  // The venue's texts reach the page and notifications: cut to a bounded length.
  using platform::text::bounded;
  if (reply.is_discarded())
    throw std::runtime_error(fmt::format("Hyperliquid HTTP {}: {}", response.status_text(), bounded(response.body)));
  if (reply.is_object() && reply.contains("status") && reply["status"] == "ok") {
    co_return reply.contains("response") ? reply["response"] : json(nullptr);
  }
  const bool text = reply.is_object() && reply.contains("response") && reply["response"].is_string();
  throw std::runtime_error(
      fmt::format("Hyperliquid: {}", bounded(text ? reply["response"].get<std::string>() : reply.dump())));
}

std::string hex_str(std::string_view bytes) { return crypto::hex_encode(bytes); }

namespace http {
void use_endpoint(std::string base_url, std::string extra_ca_pem) {
  // Built before the lock is taken, so if this throws, the current endpoint stays in place.
  auto client = make_client(std::move(extra_ca_pem));
  std::lock_guard lock(g_endpoint_mutex);
  shared_endpoint() = Endpoint{std::move(base_url), std::move(client)};
}
}  // namespace http

}  // namespace zavro::web3::hyperliquid
