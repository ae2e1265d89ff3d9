#pragma once
// What a wallet holds on the five chains: the native coin and every listed
// token, each chain read with one JSON-RPC batch, all chains at once, each
// chain's outcome on its own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/runtime.hpp"
#include "web3/chains.hpp"

namespace zavro::web3::rpc {

// Declared only: rpc.hpp brings the 256-bit integers (Boost.Multiprecision)
// into every unit that includes it, and this header reaches the command table.
class Rpc;
using platform::runtime::Task;

struct AssetBalance {
  std::string symbol;
  std::optional<std::string> address;  // absent for the native coin
  double amount = 0;                   // whole units
};

struct ChainBalances {
  std::uint64_t chain_id = 0;
  std::string chain;
  std::vector<AssetBalance> assets;  // non-zero holdings: native first, then tokens in table order
  std::optional<std::string> error;  // why the chain was not read; then no holdings
};

// {"symbol", "address" (null for the native coin), "amount"}.
void to_json(nlohmann::ordered_json& j, const AssetBalance& asset);
// {"chain_id", "chain", "assets", "error" only when set}.
void to_json(nlohmann::ordered_json& j, const ChainBalances& balances);

// One entry per chain in table order, whatever order they answered in.
Task<std::vector<ChainBalances>> balances(std::string address, std::map<std::string, std::string> overrides);
// One chain; never fails (failures end up in `error`). An address that is
// not "0x" and 40 hex digits is refused before anything is sent.
Task<ChainBalances> chain_balances(Rpc& rpc, const Chain& chain, std::string address);

}  // namespace zavro::web3::rpc
