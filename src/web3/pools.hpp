#pragma once
// Pool discovery: for a base asset such as ETH or BTC, the one pool against
// a dollar stablecoin that is deep enough and cheapest to trade, searched on
// all five chains at once and kept for six hours; and a spot price read
// from a pool's state.
//
//   auto pool = co_await pools::best_pool(pools::Dex::Uniswap, "ETH");
//   if (pool) double price = co_await pools::spot_price(*pool);

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime.hpp"
#include "web3/chains.hpp"
#include "web3/evm_address.hpp"
#include "web3/rpc.hpp"

namespace zavro::web3::pools {

using platform::runtime::Task;

enum class Dex { Uniswap, SushiSwap };
std::string_view display_name(Dex dex);

enum class PoolVersion { V3, V2 };

struct Candidate {
  PoolVersion version = PoolVersion::V3;
  std::uint32_t fee = 0;  // 0 for V2
  Address base;
  Address quote;
  std::uint8_t base_decimals = 0;
  std::uint8_t quote_decimals = 0;
};

struct Pool {
  PoolVersion version = PoolVersion::V3;
  std::uint32_t fee = 0;
  std::uint64_t chain_id = 0;
  double liquidity_usd = 0;
  Address address;
  Address base;
  Address quote;
  std::uint8_t base_decimals = 0;
  std::uint8_t quote_decimals = 0;
};

struct Factories {
  std::optional<Address> v3;
  std::optional<Address> v2;
};
Factories factories(Dex dex, std::uint64_t chain_id);

// Where the searches go. The defaults are the chain table, the factory
// table, each chain's built-in endpoint and the system clock; tests swap in
// a local node and its deployed contracts.
struct Network {
  std::function<std::span<const Chain>()> chains;
  std::function<Factories(Dex, std::uint64_t)> factories;
  std::function<rpc::Rpc(const Chain&)> rpc;
  std::function<std::int64_t()> now_s;
};
const Network& default_network();
// nullptr puts the defaults back; the network must outlive its use.
void use_network(const Network* network);
// The network in use: the defaults, or the one a test put in.
const Network& current_network();

std::span<const std::string_view> base_symbols(std::string_view base);

// Every existing pool of the family on one chain between a token of
// `symbols` and a stablecoin, with its dollar depth; candidate order.
Task<std::vector<Pool>> chain_pools(const Chain& chain, std::vector<std::string> symbols, Dex dex);
// Deep enough (≥ 50,000 dollars, within a quarter of the deepest), then the
// lowest effective fee, then the deepest. A value that is not finite never
// wins.
std::optional<Pool> rank(const std::vector<Pool>& pools);
std::optional<Address> word_address(const nlohmann::json& answer);

// How long a search result is reused: six hours when every chain answered;
// briefly when some did not, so a passing outage does not hide a chain's
// pools for hours.
inline constexpr std::int64_t kCacheSeconds = 21600;
inline constexpr std::int64_t kPartialCacheSeconds = 60;

Task<std::optional<Pool>> best_pool(Dex dex, std::string base);
// One base token in quote tokens.
Task<double> spot_price(Pool pool);

// Empties the pool cache (tests).
void clear_cache();

}  // namespace zavro::web3::pools
