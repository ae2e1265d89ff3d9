/*
 * Reads a wallet's holdings on every chain of the table and shapes them as JSON. balances starts
 * one read_chain per chain, each with its own client, waits for all of them and puts the results
 * back in table order. The work on a chain is in chain_balances, which sends a single batch and
 * matches replies to tokens by position. Expected failures travel in the result's error field, so
 * one chain cannot spoil another.
 */
#include "web3/balances.hpp"

#include <algorithm>
#include <cmath>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "platform/task_group.hpp"
#include "web3/evm_address.hpp"
#include "web3/rpc.hpp"

namespace zavro::web3::rpc {

namespace {

using nlohmann::json;

// Carries the chain's table position along with its result, as the key for the final sort.
struct Indexed {
  std::size_t index = 0;
  ChainBalances balances;
};

// Owns the chain's client for as long as its read runs.
Task<Indexed> read_chain(std::size_t index, Rpc rpc, const Chain* chain, std::string address) {
  // A separate statement: GCC 12 mishandles co_await inside a braced
  // initialiser (docs/coroutines.md).
  auto result = co_await chain_balances(rpc, *chain, std::move(address));
  co_return Indexed{index, std::move(result)};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const AssetBalance& a) {
  j = nlohmann::ordered_json::object();
  j["symbol"] = a.symbol;
  j["address"] = a.address ? nlohmann::ordered_json(*a.address) : nlohmann::ordered_json(nullptr);
  // JSON has no infinity or NaN, so such an amount is written as null.
  j["amount"] = std::isfinite(a.amount) ? nlohmann::ordered_json(a.amount) : nlohmann::ordered_json(nullptr);
}

void to_json(nlohmann::ordered_json& j, const ChainBalances& b) {
  j = nlohmann::ordered_json::object();
  j["chain_id"] = b.chain_id;
  j["chain"] = b.chain;
  auto assets = nlohmann::ordered_json::array();
  for (const auto& a : b.assets) assets.push_back(a);
  j["assets"] = std::move(assets);
  if (b.error) j["error"] = *b.error;
}

Task<ChainBalances> chain_balances(Rpc& rpc, const Chain& chain, std::string address) {
  ChainBalances result{chain.id, std::string(chain.name), {}, std::nullopt};
  if (!is_address_text(address)) {
    result.error = fmt::format("invalid wallet address: {}", address);
    co_return result;
  }
  std::vector<RpcCall> calls;
  calls.reserve(chain.tokens.size() + 1);
  // The native balance must stay first: the loop below takes entry 0 as the native coin and entry
  // k as tokens[k - 1].
  calls.emplace_back("eth_getBalance", json::array({address, "latest"}));
  const auto calldata = balance_of_calldata(address);
  for (const auto& token : chain.tokens) {
    calls.emplace_back("eth_call",
                       json::array({json{{"data", calldata}, {"to", std::string(token.address)}}, "latest"}));
  }

  std::vector<BatchEntry> entries;
  try {
    entries = co_await rpc.batch(std::move(calls));
  } catch (const std::exception& e) {
    result.error = e.what();
    co_return result;
  }
  // all_of is also true for an empty list, so a batch without entries lands here too; the empty()
  // test below keeps entries[0] from being read then.
  const bool all_failed =
      std::all_of(entries.begin(), entries.end(), [](const BatchEntry& e) { return std::holds_alternative<RpcError>(e); });
  if (all_failed) {
    result.error = entries.empty() ? std::string("RPC returned no results") : std::string(std::get<RpcError>(entries[0]).what());
    co_return result;
  }
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const auto* value = std::get_if<json>(&entries[k]);
    // One failed call drops just that asset. The chain still counts as read and no error is set,
    // so a missing token does not prove a zero balance.
    if (!value || !value->is_string()) continue;
    AssetBalance asset;
    int decimals = kNativeDecimals;
    if (k == 0) {
      asset.symbol = std::string(chain.native_symbol);
    } else {
      const auto& token = chain.tokens[k - 1];
      asset.symbol = std::string(token.symbol);
      asset.address = std::string(token.address);
      decimals = token.decimals;
    }
    // Raw units to whole units: 1500000 with 6 decimals gives 1.5. Text that does not parse counts
    // as 0 and is dropped by the next line. The result is a double, so large balances are rounded
    // and unfit for building exact transfer amounts.
    asset.amount = hex_to_f64(value->get_ref<const std::string&>()).value_or(0.0) / std::pow(10.0, decimals);
    if (asset.amount > 0) result.assets.push_back(std::move(asset));
  }
  co_return result;
}

// The chain pointers handed to the reads stay valid because the table is static; address is copied
// into each read.
Task<std::vector<ChainBalances>> balances(std::string address, std::map<std::string, std::string> overrides) {
  std::vector<Task<Indexed>> reads;
  const auto table = chains();
  for (std::size_t i = 0; i < table.size(); ++i)
    reads.push_back(read_chain(i, Rpc::for_chain(table[i], overrides), &table[i], address));
  auto settled = co_await platform::runtime::settle_all(std::move(reads));
  auto& errors = settled.errors;
  auto& results = settled.results;
  std::vector<Indexed> done;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // A read that failed unexpectedly leaves its chain out.
    if (!errors[i]) done.push_back(std::move(results[i]));
  }
  std::sort(done.begin(), done.end(), [](const Indexed& a, const Indexed& b) { return a.index < b.index; });
  std::vector<ChainBalances> out;
  out.reserve(done.size());
  for (auto& d : done) out.push_back(std::move(d.balances));
  co_return out;
}

}  // namespace zavro::web3::rpc
