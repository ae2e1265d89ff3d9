/*
 * Carries a route search from token pairs to quotes for the venues that share it. intermediates
 * and search_pairs lay out the pairs to ask about, check_discovery judges the replies, and
 * quote_batch turns quote calls into amounts. Replies are matched to calls by index throughout.
 */
#include "web3/routing.hpp"

#include <fmt/format.h>

#include "web3/pools.hpp"

namespace zavro::web3::routing {

using nlohmann::json;

std::optional<std::string> reply_bytes(const rpc::BatchEntry& reply) {
  const auto* value = std::get_if<json>(&reply);
  if (!value || !value->is_string()) return std::nullopt;
  try {
    return rpc::parse_bytes(*value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

rpc::RpcCall eth_call(const Address& to, std::string_view data) { return {"eth_call", rpc::eth_call_params(to, data)}; }

std::optional<Address> pool_address(const rpc::BatchEntry& reply) {
  const auto* value = std::get_if<json>(&reply);
  if (!value) return std::nullopt;
  return pools::word_address(*value);
}

std::optional<uint256_t> first_word_amount(std::string_view bytes) {
  if (bytes.size() < 32) return std::nullopt;
  auto amount = u256_from_be(bytes.substr(0, 32));
  if (amount == 0) return std::nullopt;
  return amount;
}

// Built from a list of characters, so zero bytes are kept: 3000 gives 00 0b b8, and -1 cast to
// unsigned gives ff ff ff.
std::string be24(std::uint32_t v) {
  return {static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}

std::vector<Address> intermediates(std::initializer_list<Address> hubs, const Address& a, const Address& b) {
  std::vector<Address> out;
  for (const auto& m : hubs) {
    if (m != a && m != b) out.push_back(m);
  }
  return out;
}

// The order is a contract for index users: 0 is the direct pair, and intermediate k has its legs
// at 1 + 2k and 2 + 2k.
std::vector<std::pair<Address, Address>> search_pairs(const Address& a, const Address& b,
                                                      const std::vector<Address>& via) {
  std::vector<std::pair<Address, Address>> out{{a, b}};
  for (const auto& m : via) {
    out.emplace_back(a, m);
    out.emplace_back(m, b);
  }
  return out;
}

void check_discovery(const std::vector<rpc::BatchEntry>& replies, std::string_view venue) {
  if (replies.empty()) return;
  for (const auto& r : replies) {
    if (std::holds_alternative<json>(r)) return;
  }
  // The loop found no JSON value, so the first reply is certain to hold an RpcError.
  throw std::runtime_error(
      fmt::format("RPC error while finding {} pools: {}", venue, std::get<rpc::RpcError>(replies.front()).what()));
}

Task<Quotes> quote_batch(rpc::Rpc& rpc, std::vector<rpc::RpcCall> calls,
                         std::function<std::optional<uint256_t>(std::size_t, std::string_view)> decode) {
  if (calls.empty()) co_return Quotes{};
  // Taken before the calls are moved away; it sizes the result, so calls without a usable reply
  // still have their empty slot.
  const std::size_t n = calls.size();
  const auto replies = co_await rpc.batch(std::move(calls));
  Quotes out(n);
  for (std::size_t i = 0; i < n && i < replies.size(); ++i) {
    const auto bytes = reply_bytes(replies[i]);
    if (!bytes) continue;
    auto amount = decode(i, *bytes);
    if (amount && *amount != 0) out[i] = std::move(amount);
  }
  co_return out;
}

}  // namespace zavro::web3::routing
