#pragma once
// Uniswap on the five chains: the contracts of each chain, the fixed set of
// candidate routes over v2, v3 and v4, their quoter calls sent as one
// JSON-RPC batch per protocol version, and the route with the largest
// output. Also the two numbers every venue quote shares: the price impact
// against a small probe trade and the minimum output after slippage.
//
//   auto dep = uniswap::deployment(8453);
//   auto best = co_await uniswap::best_route(rpc, *dep, usdc, std::nullopt, amount);
//   auto min_out = uniswap::apply_bps_down(best.amount_out, 50);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime.hpp"
#include "web3/evm_address.hpp"
#include "web3/evm_int.hpp"
#include "web3/rpc.hpp"

namespace zavro::web3::uniswap {

using platform::runtime::Task;

struct Deployment {
  Address universal_router;
  Address quoter_v3;
  Address quoter_v4;
  Address router_v2;  // also the v2 quoter (getAmountsOut)
  Address wrapped_native;
  Address usdc;
  bool operator==(const Deployment&) const = default;
};

// The chain's contracts; nothing for a chain Uniswap is not used on.
std::optional<Deployment> deployment(std::uint64_t chain_id);
// Permit2, at one address on every chain.
const Address& permit2();

enum class Version : std::uint8_t { V2 = 0, V3 = 1, V4 = 2 };

// One v4 hop as the v4 quoter and router take it.
struct PathKey {
  Address currency;  // the hop's output; zero for the native coin
  std::uint32_t fee = 0;
  std::int32_t tick_spacing = 0;
  Address hooks;
  std::string hook_data;
};

// The tick spacing of the standard pool of a fee tier.
std::int32_t tick_spacing(std::uint32_t fee);

struct Route {
  std::vector<Address> path;        // input, optional intermediate, output; zero = native (v4 only)
  std::vector<std::uint32_t> fees;  // one per hop, hundredths of a basis point
  Version version = Version::V3;

  // The packed v3 path: address, 3-byte fee, address...
  std::string encode() const;
  std::vector<PathKey> v4_path() const;
  bool operator==(const Route&) const = default;
};

// Candidates for selling A for B, in the order the tie-break relies on.
std::vector<Route> candidate_routes(const Deployment& d, const Address& a, const Address& b);
std::vector<Route> candidate_routes_v2(const Deployment& d, const Address& a, const Address& b);
std::vector<Route> candidate_routes_v4(const Deployment& d, const Address& a, const Address& b);

// The eth_call that quotes `route` for `amount_in`.
rpc::RpcCall quote_call(const Deployment& d, const Route& route, const uint256_t& amount_in);
// The output amount in a quoter's reply bytes. A reply of zero is no quote:
// a pool that gives nothing is no route.
std::optional<uint256_t> decode_quote(Version version, std::string_view reply);

using Quotes = std::vector<std::optional<uint256_t>>;

// One batch; one entry per pair in pair order. Fails only on a failed
// exchange, or when every call of two or more was refused by the node for a
// reason other than a revert.
Task<Quotes> quote_batch(rpc::Rpc& rpc, const Deployment& d, std::vector<std::pair<Route, uint256_t>> pairs);
Task<Quotes> quote_routes(rpc::Rpc& rpc, const Deployment& d, std::vector<Route> routes, uint256_t amount_in);
Task<Quotes> quote_amounts(rpc::Rpc& rpc, const Deployment& d, Route route, std::vector<uint256_t> amounts);

// The outcome of one version's batch: its quotes, or why it failed.
struct VersionQuotes {
  std::vector<Route> routes;
  std::optional<Quotes> quotes;
  std::string error;
};
// The V3, V2 and V4 batches, sent together; outcomes in that order.
Task<std::vector<VersionQuotes>> all_routes(rpc::Rpc& rpc, const Deployment& d, std::vector<Route> v3,
                                            std::vector<Route> v2, std::vector<Route> v4, uint256_t amount_in);

struct BestRoute {
  Route route;
  uint256_t amount_out;
};
// The route with the largest output for selling `amount_in`; an absent
// token is the native coin.
Task<BestRoute> best_route(rpc::Rpc& rpc, const Deployment& d, std::optional<Address> token_in,
                           std::optional<Address> token_out, uint256_t amount_in);
// The choice among outcomes walked in V3, V2, V4 order (exposed for tests
// and for callers that quote the candidates themselves).
BestRoute choose_best(const std::vector<VersionQuotes>& outcomes);

// Amounts the v4 contracts take as uint128: anything larger is sent as the
// largest uint128.
uint256_t clamp_u128(const uint256_t& v);

// Shortfall of the trade's rate against the probe's, never negative; 0 when
// anything is zero.
double price_impact(const uint256_t& amount_in, const uint256_t& amount_out, const uint256_t& probe_in,
                    const uint256_t& probe_out);
// amount × (10000 − bps) ÷ 10000, rounded down; 0 from 10000 bps on.
uint256_t apply_bps_down(const uint256_t& amount, std::uint32_t bps);

}  // namespace zavro::web3::uniswap
