#pragma once
// Where the on-chain quote venues send their requests: the chain table and a
// JSON-RPC client per chain (the table's own endpoint, never the user's
// overrides), each chain's Uniswap and PancakeSwap contracts, and the OKX
// DEX, Definitive and GeckoTerminal clients. Production uses the built-in
// table and the process's shared clients; tests point everything at
// loopback fakes.
// Also the amount conversions and the pair of concurrent quote batches the
// venues share. Included by the venue sources only (it pulls in
// Multiprecision).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/runtime.hpp"
#include "web3/chains.hpp"
#include "web3/evm_int.hpp"
#include "web3/pancake.hpp"
#include "web3/rpc.hpp"
#include "web3/uniswap.hpp"

namespace zavro::web3::okx_dex {
class Client;
}
namespace zavro::web3::definitive {
class Client;
}
namespace zavro::web3::geckoterminal {
class Client;
}

namespace zavro::broker::onchain {

using web3::uint256_t;
using Quotes = std::vector<std::optional<uint256_t>>;

struct Sources {
  std::function<std::span<const web3::Chain>()> chains;
  std::function<web3::rpc::Rpc(const web3::Chain&)> rpc;
  std::function<std::optional<web3::uniswap::Deployment>(std::uint64_t)> uniswap;
  // The chain's PancakeSwap router and hub tokens; unset means the built-in
  // record of each chain.
  std::function<std::optional<web3::pancake::Contracts>(std::uint64_t)> pancake;
  std::function<web3::okx_dex::Client&()> okx_dex;
  std::function<web3::definitive::Client&()> definitive;
  std::function<web3::geckoterminal::Client&()> candles;
  // Ages the routed venues' market cache.
  platform::runtime::Clock* clock = nullptr;
};

const Sources& sources();
// nullptr puts production back; the sources must outlive their use.
void use_sources_for_tests(const Sources* sources);

// The chain row of `id` in the sources' table, or nullptr.
const web3::Chain* chain_of(std::uint64_t id);

// x × 10^decimals, at least 1, truncated, capped at 2^128 − 1.
uint256_t to_raw(double amount, unsigned decimals);
// raw ÷ 10^decimals as a double.
double from_raw(const uint256_t& raw, unsigned decimals);

// The two quote batches run concurrently; when both are done the first
// one's error is thrown, else the second's, else both answers.
platform::runtime::Task<std::pair<Quotes, Quotes>> both_batches(platform::runtime::Task<Quotes> first,
                                                                 platform::runtime::Task<Quotes> second);

}  // namespace zavro::broker::onchain
