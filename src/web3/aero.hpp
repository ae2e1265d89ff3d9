#pragma once
// Aero on Ethereum, Base and Arbitrum: the tick spacings its
// concentrated-liquidity factory offers (asked once per chain), the pools
// of a pair found directly and through one hub token across that factory
// and the stable and volatile factories, their quotes in one batch ranked
// by output, and the router's execute calldata for the chosen route.
//
//   auto c = aero::aero(8453);
//   auto ranked = co_await aero::ranked_routes(rpc, *c, 8453, usdc, weth, amount);
//   auto tx = aero::build_execute({std::nullopt, *c, ranked[0].first, amount, min_out, deadline, wallet, usdc, {}});

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "web3/routing.hpp"
#include "web3/uniswap_tx.hpp"

namespace zavro::web3::aero {

using platform::runtime::Task;
using routing::Quotes;

struct Contracts {
  Address cl_factory;
  Address wrapped_native;
  Address usdc;
  bool operator==(const Contracts&) const = default;
};

// The chain's contracts; nothing where Aero has none.
std::optional<Contracts> aero(std::uint64_t chain_id);

// Contracts at one address on every chain.
const Address& QUOTER();
const Address& METAROUTER();
const Address& STABLE_FACTORY();
const Address& VOLATILE_FACTORY();

struct PoolKind {
  struct Cl {
    std::int32_t tick_spacing = 0;
    bool operator==(const Cl&) const = default;
  };
  struct Stable {
    bool operator==(const Stable&) const = default;
  };
  struct Volatile {
    bool operator==(const Volatile&) const = default;
  };
  std::variant<Cl, Stable, Volatile> kind;

  bool is_cl() const { return std::holds_alternative<Cl>(kind); }
  // "CL100", "stable", "volatile".
  std::string label() const;
  bool operator==(const PoolKind&) const = default;
};

struct Route {
  std::vector<Address> tokens;  // input first, output last
  std::vector<Address> pools;   // one per leg
  std::vector<PoolKind> kinds;  // one per leg
  bool operator==(const Route&) const = default;
};

using Job = std::pair<const Route*, uint256_t>;
using Ranked = std::vector<std::pair<Route, uint256_t>>;
using Found = std::vector<std::pair<PoolKind, Address>>;

// Best first; empty when nothing quotes. Tokens are ERC-20s (the native coin
// already replaced by the wrapped token).
Task<Ranked> ranked_routes(rpc::Rpc& rpc, const Contracts& c, std::uint64_t chain_id, Address token_in,
                           Address token_out, uint256_t amount_in);
Task<Quotes> quote_jobs(rpc::Rpc& rpc, std::vector<Job> jobs);
Task<std::optional<uint256_t>> quote_route(rpc::Rpc& rpc, const Route& route, uint256_t amount_in);
Task<Quotes> quote_amounts(rpc::Rpc& rpc, const Route& route, std::vector<uint256_t> amounts);
// Asked of the factory once per chain for the life of the process.
Task<std::vector<std::int32_t>> tick_spacings(rpc::Rpc& rpc, std::uint64_t chain_id, Address cl_factory);
Task<std::vector<Route>> candidate_routes(rpc::Rpc& rpc, const Contracts& c, std::uint64_t chain_id,
                                          Address token_in, Address token_out);
Task<std::vector<Found>> discover(rpc::Rpc& rpc, Address cl_factory, std::vector<std::pair<Address, Address>> pairs,
                                  std::vector<std::int32_t> spacings);
rpc::RpcCall quote_call(const Route& route, const uint256_t& amount_in);

using FeePortion = uniswap::FeePortion;
using Execute = uniswap::Execute;

struct BuildExecuteParams {
  std::optional<FeePortion> fee_portion;
  Contracts contracts;
  Route route;
  uint256_t amount_in;
  uint256_t min_out;
  std::uint64_t deadline = 0;
  Address recipient;
  std::optional<Address> token_in;  // absent: the native coin
  std::optional<Address> token_out;
};
Execute build_execute(const BuildExecuteParams& params);

}  // namespace zavro::web3::aero
