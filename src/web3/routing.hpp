#pragma once
// What the pool-routing venues (Aero, Pharaoh, PancakeSwap) share: reading
// one reply of a batch as bytes, the eth_call request, the pool address a
// factory answers with, the hub tokens a two-hop route may pass through,
// the quote batch whose single failures only drop their route, and the
// ranking by output that keeps candidate order on ties.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime.hpp"
#include "web3/evm_address.hpp"
#include "web3/evm_int.hpp"
#include "web3/rpc.hpp"

namespace zavro::web3::routing {

using platform::runtime::Task;
using Quotes = std::vector<std::optional<uint256_t>>;

// The bytes of one batch reply: a hex text (0x optional). Any other value,
// bad hex or a failed call gives nothing.
std::optional<std::string> reply_bytes(const rpc::BatchEntry& reply);
// method "eth_call", params [{"to", "data"}, "latest"].
rpc::RpcCall eth_call(const Address& to, std::string_view data);
// The pool a factory names: the low 20 bytes of the first word of a reply
// of at least 32 bytes; the zero address is no pool.
std::optional<Address> pool_address(const rpc::BatchEntry& reply);
// The first word of a reply as an amount; a short reply or zero is none.
std::optional<uint256_t> first_word_amount(std::string_view bytes);
// A signed 24-bit tick spacing as three big-endian two's complement bytes,
// and any 24-bit unsigned value the same way.
std::string be24(std::uint32_t v);

// The hubs, in order, that are neither end of the trade.
std::vector<Address> intermediates(std::initializer_list<Address> hubs, const Address& a, const Address& b);
// The pairs searched: (a, b), then (a, m) and (m, b) for each intermediate.
std::vector<std::pair<Address, Address>> search_pairs(const Address& a, const Address& b,
                                                      const std::vector<Address>& via);

// Throws "RPC error while finding {venue} pools: {first error}" when the
// batch had replies and every one of them failed: a node that refuses every
// lookup is not the same as a pair without pools.
void check_discovery(const std::vector<rpc::BatchEntry>& replies, std::string_view venue);

// The pools a discovery batch found, grouped by the pair each call asked
// about (labels[i] is the pair index and label of call i), after
// check_discovery. A call that named no pool adds nothing.
template <class Label>
std::vector<std::vector<std::pair<Label, Address>>> found_pools(const std::vector<rpc::BatchEntry>& replies,
                                                                const std::vector<std::pair<std::size_t, Label>>& labels,
                                                                std::size_t pair_count, std::string_view venue) {
  check_discovery(replies, venue);
  std::vector<std::vector<std::pair<Label, Address>>> found(pair_count);
  for (std::size_t i = 0; i < replies.size() && i < labels.size(); ++i) {
    if (const auto pool = pool_address(replies[i])) found[labels[i].first].emplace_back(labels[i].second, *pool);
  }
  return found;
}

// The quote jobs for every route with the same amount in, and for one
// route with each amount. The jobs point into `routes` / at `route`.
template <class Route>
std::vector<std::pair<const Route*, uint256_t>> jobs_for(const std::vector<Route>& routes, const uint256_t& amount_in) {
  std::vector<std::pair<const Route*, uint256_t>> jobs;
  jobs.reserve(routes.size());
  for (const auto& r : routes) jobs.emplace_back(&r, amount_in);
  return jobs;
}

template <class Route>
std::vector<std::pair<const Route*, uint256_t>> jobs_for(const Route& route, std::vector<uint256_t> amounts) {
  std::vector<std::pair<const Route*, uint256_t>> jobs;
  jobs.reserve(amounts.size());
  for (auto& a : amounts) jobs.emplace_back(&route, std::move(a));
  return jobs;
}

// Sends the calls as one batch; each reply's bytes go through `decode`
// (with the call's index). A failed call, bad bytes or an amount of zero is
// none; only a failed exchange throws.
Task<Quotes> quote_batch(rpc::Rpc& rpc, std::vector<rpc::RpcCall> calls,
                         std::function<std::optional<uint256_t>(std::size_t, std::string_view)> decode);

// Two-hop combinations from the entries found on the first and second leg:
// concentrated-liquidity with concentrated-liquidity, then the other family
// with itself, first leg outer, at most `cap` per family. Never mixed: the
// routers take one family per swap.
template <class Entry, class IsCl>
std::vector<std::pair<const Entry*, const Entry*>> leg_pairs(const std::vector<Entry>& first,
                                                             const std::vector<Entry>& second, IsCl is_cl,
                                                             std::size_t cap = 12) {
  std::vector<std::pair<const Entry*, const Entry*>> out;
  for (const bool cl : {true, false}) {
    std::size_t made = 0;
    for (const auto& x : first) {
      if (is_cl(x) != cl) continue;
      for (const auto& y : second) {
        if (made == cap) break;
        if (is_cl(y) != cl) continue;
        out.emplace_back(&x, &y);
        ++made;
      }
    }
  }
  return out;
}

// Routes that got an amount, largest first; equal amounts keep their
// candidate order.
template <class Route>
std::vector<std::pair<Route, uint256_t>> rank(std::vector<Route> routes, const Quotes& quotes) {
  std::vector<std::pair<Route, uint256_t>> out;
  for (std::size_t i = 0; i < routes.size() && i < quotes.size(); ++i) {
    if (quotes[i]) out.emplace_back(std::move(routes[i]), *quotes[i]);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  return out;
}

}  // namespace zavro::web3::routing
