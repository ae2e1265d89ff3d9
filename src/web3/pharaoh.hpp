#pragma once
// Pharaoh on Avalanche: the tick spacings it has enabled (probed once per
// process), the pools of a pair found directly and through WAVAX or USDC in
// its concentrated-liquidity factory and its stable and volatile pairs, the
// quotes of every candidate in one batch ranked by output, and the
// universal router's execute calldata for the chosen route.
//
//   auto hubs = pharaoh::contracts(43114);
//   auto ranked = co_await pharaoh::ranked_routes(rpc, *hubs, usdc, wavax, amount);
//   auto tx = pharaoh::build_execute({std::nullopt, hubs->first, ranked[0].first, amount, min_out, deadline, usdc, {}});

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "web3/routing.hpp"
#include "web3/uniswap_tx.hpp"

namespace zavro::web3::pharaoh {

using platform::runtime::Task;
using routing::Quotes;

const Address& CL_FACTORY();
const Address& PAIR_FACTORY();
const Address& CL_QUOTER();
const Address& LEGACY_ROUTER();
const Address& ROUTER();

// (wrapped native, USDC) on Avalanche; nothing on any other chain.
std::optional<std::pair<Address, Address>> contracts(std::uint64_t chain_id);

struct Hop {
  struct Cl {
    std::int32_t tick_spacing = 0;
    bool operator==(const Cl&) const = default;
  };
  struct Legacy {
    bool stable = false;
    bool operator==(const Legacy&) const = default;
  };
  std::variant<Cl, Legacy> kind;

  bool is_cl() const { return std::holds_alternative<Cl>(kind); }
  // "CL100", "stable", "volatile".
  std::string label() const;
  bool operator==(const Hop&) const = default;
};

struct LegacyRoute {
  Address from;
  Address to;
  bool stable = false;
  bool operator==(const LegacyRoute&) const = default;
};

struct Route {
  std::vector<Address> tokens;  // input first, output last
  std::vector<Hop> hops;        // one per leg
  std::vector<Address> pools;   // one per leg

  // Tokens with each concentrated-liquidity hop's spacing as 3 bytes between.
  std::string cl_path() const;
  std::vector<LegacyRoute> legacy_routes() const;
  std::vector<std::string> pool_labels() const;
  bool operator==(const Route&) const = default;
};

using Job = std::pair<const Route*, uint256_t>;
using Ranked = std::vector<std::pair<Route, uint256_t>>;
using Found = std::vector<std::pair<Hop, Address>>;

// The enabled spacings, once probed, for the life of the process; a test can
// hand in a cell of its own.
class SpacingCell {
 public:
  std::optional<std::vector<std::int32_t>> get() const;
  // Keeps the first list stored; returns what is kept.
  std::vector<std::int32_t> set(std::vector<std::int32_t> spacings);

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<std::int32_t>> spacings_;
};
SpacingCell& process_spacings();

Task<Ranked> ranked_routes(rpc::Rpc& rpc, std::pair<Address, Address> hubs, Address token_in, Address token_out,
                           uint256_t amount_in);
Task<Quotes> quote_jobs(rpc::Rpc& rpc, std::vector<Job> jobs);
Task<std::optional<uint256_t>> quote_route(rpc::Rpc& rpc, const Route& route, uint256_t amount_in);
Task<Quotes> quote_amounts(rpc::Rpc& rpc, const Route& route, std::vector<uint256_t> amounts);
Task<std::vector<std::int32_t>> tick_spacings(rpc::Rpc& rpc, SpacingCell& cell = process_spacings());
Task<std::vector<Route>> candidate_routes(rpc::Rpc& rpc, std::pair<Address, Address> hubs, Address token_in,
                                          Address token_out);
Task<std::vector<Found>> discover(rpc::Rpc& rpc, std::vector<std::pair<Address, Address>> pairs,
                                  std::vector<std::int32_t> spacings);
rpc::RpcCall quote_call(const Route& route, const uint256_t& amount_in);
std::optional<uint256_t> decode_quote(const Route& route, std::string_view bytes);
using routing::eth_call;
using routing::reply_bytes;

using FeePortion = uniswap::FeePortion;
using Execute = uniswap::Execute;

struct BuildExecuteParams {
  std::optional<FeePortion> fee_portion;
  Address wrapped_native;
  Route route;
  uint256_t amount_in;
  uint256_t min_out;
  std::uint64_t deadline = 0;
  std::optional<Address> token_in;  // absent: native AVAX
  std::optional<Address> token_out;
};
Execute build_execute(const BuildExecuteParams& params);

}  // namespace zavro::web3::pharaoh
