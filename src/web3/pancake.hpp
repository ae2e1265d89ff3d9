#pragma once
// PancakeSwap's concentrated-liquidity pools on Ethereum, Base and
// Arbitrum: the pools of a pair at four fee tiers found directly and
// through one hub token, their quotes in one batch ranked by output, and
// the smart router's multicall for the chosen path. Keeps no state.
//
//   auto c = pancake::contracts(8453);
//   auto ranked = co_await pancake::ranked_routes(rpc, *c, usdc, weth, amount);
//   auto tx = pancake::build_multicall({std::nullopt, *c, ranked[0].first, amount, min_out, deadline, wallet, usdc, {}});

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "web3/routing.hpp"
#include "web3/uniswap_tx.hpp"

namespace zavro::web3::pancake {

using platform::runtime::Task;
using routing::Quotes;

struct Contracts {
  Address router;  // the swap's target and the spender of the token in
  Address wrapped_native;
  Address usdc;
  bool operator==(const Contracts&) const = default;
};

// The chain's contracts; nothing where PancakeSwap has none.
std::optional<Contracts> contracts(std::uint64_t chain_id);
// At one address on every chain.
const Address& FACTORY();
const Address& QUOTER();

struct Route {
  std::vector<Address> tokens;      // input first, output last
  std::vector<std::uint32_t> fees;  // one per leg, hundredths of a basis point
  std::vector<Address> pools;       // one per leg

  // token, 3-byte fee, token...
  std::string encode() const;
  // "0.01%", "0.05%", "0.25%", "1%".
  std::vector<std::string> fee_labels() const;
  bool operator==(const Route&) const = default;
};

using Probe = std::tuple<Address, Address, std::uint32_t>;
using Job = std::pair<const Route*, uint256_t>;
using Ranked = std::vector<std::pair<Route, uint256_t>>;

// Best first; empty when nothing quotes. Tokens are ERC-20s (the native coin
// already replaced by the wrapped token).
Task<Ranked> ranked_routes(rpc::Rpc& rpc, Contracts c, Address token_in, Address token_out, uint256_t amount_in);
Task<Quotes> quote_jobs(rpc::Rpc& rpc, std::vector<Job> jobs);
Task<std::vector<std::optional<Address>>> discover(rpc::Rpc& rpc, std::vector<Probe> probes);
Task<std::vector<Route>> candidate_routes(rpc::Rpc& rpc, Contracts c, Address token_in, Address token_out);
using routing::eth_call;
using routing::reply_bytes;

using FeePortion = uniswap::FeePortion;
using Execute = uniswap::Execute;

struct BuildMulticallParams {
  std::optional<FeePortion> fee_portion;
  Contracts contracts;
  Route route;
  uint256_t amount_in;
  uint256_t min_out;
  std::uint64_t deadline = 0;
  Address wallet;                   // receives unwrapped or swept output
  std::optional<Address> token_in;  // absent: the native coin
  std::optional<Address> token_out;
};
Execute build_multicall(const BuildMulticallParams& params);

}  // namespace zavro::web3::pancake
