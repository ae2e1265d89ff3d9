/*
 * Finds the pools of a pair, ranks the paths through them by quoted output and encodes the chosen
 * one as a transaction. ranked_routes runs the network part: candidate_routes lists the pools to
 * look for, discover asks the factory for them in one batch, and quote_jobs prices the resulting
 * routes in a second batch. Results are matched to requests by position, so the order of probes
 * and jobs has to be kept throughout. build_multicall makes no calls and works from a route and
 * limits the caller has settled.
 */
#include "web3/pancake.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "web3/evm_abi.hpp"

namespace zavro::web3::pancake {

namespace {

using abi::Value;

struct Row {
  std::uint64_t chain_id;
  std::string_view router, wrapped_native, usdc;
};

constexpr Row kContracts[] = {
    {1, "0x13f4ea83d0bd40e75c8222255bc855a974568dd4", "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2",
     "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48"},
    {8453, "0x678aa4bf4e210cf2166753e054d5b7c31cc7fa86", "0x4200000000000000000000000000000000000006",
     "0x833589fcd6edb6e08f4c7c32d4f71b54bda02913"},
    {42161, "0x32226588378236fd0c7c4053999f88ac0e5cac77", "0x82af49447d8a07e3bd95bd0d56f35241523fbab1",
     "0xaf88d065e77c8cc2239327c5edb3a432268e5831"},
};

// Direct pairs are probed at four tiers, hub legs at two. With two hubs that makes 4 + 2 * (2 + 2)
// = 12 probes, and at most 4 + 2 * (2 * 2) = 12 routes to quote.
constexpr std::uint32_t kDirectFees[] = {100, 500, 2500, 10000};
constexpr std::uint32_t kHopFees[] = {500, 2500};

}  // namespace

std::optional<Contracts> contracts(std::uint64_t chain_id) {
  for (const auto& r : kContracts) {
    if (r.chain_id == chain_id)
      return Contracts{Address::parse(r.router), Address::parse(r.wrapped_native), Address::parse(r.usdc)};
  }
  return std::nullopt;
}

const Address& FACTORY() {
  static const Address a = Address::parse("0x0bfbcf9fa4f9c56b0f40a671ad40e0805a091865");
  return a;
}
const Address& QUOTER() {
  static const Address a = Address::parse("0xb048bbc1ee6b733fffcfb9e9cef7375518e25997");
  return a;
}

// There is one fee fewer than tokens, so the size test leaves the last token without one. A single
// leg takes 20 + 3 + 20 = 43 bytes, two legs 66.
std::string Route::encode() const {
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    out += tokens[i].bytes();
    if (i < fees.size()) out += routing::be24(fees[i]);
  }
  return out;
}

std::vector<std::string> Route::fee_labels() const {
  std::vector<std::string> out;
  for (const auto fee : fees) out.push_back(fmt::format("{}%", static_cast<double>(fee) / 10000.0));
  return out;
}

// The result has one entry per probe, in the same order; a probe without a pool or a reply stays
// empty.
Task<std::vector<std::optional<Address>>> discover(rpc::Rpc& rpc, std::vector<Probe> probes) {
  std::vector<rpc::RpcCall> calls;
  calls.reserve(probes.size());
  for (const auto& [a, b, fee] : probes) {
    calls.push_back(eth_call(FACTORY(), abi::encode_call("getPool(address,address,uint24)", {a, b, fee})));
  }
  std::vector<std::optional<Address>> out(probes.size());
  if (calls.empty()) co_return out;
  const auto replies = co_await rpc.batch(std::move(calls));
  routing::check_discovery(replies, "PancakeSwap");
  for (std::size_t i = 0; i < replies.size() && i < out.size(); ++i) out[i] = routing::pool_address(replies[i]);
  co_return out;
}

Task<std::vector<Route>> candidate_routes(rpc::Rpc& rpc, Contracts c, Address token_in, Address token_out) {
  const auto via = routing::intermediates({c.wrapped_native, c.usdc}, token_in, token_out);
  std::vector<Probe> probes;
  for (const auto fee : kDirectFees) probes.emplace_back(token_in, token_out, fee);
  for (const auto& m : via) {
    for (const auto fee : kHopFees) probes.emplace_back(token_in, m, fee);
    for (const auto fee : kHopFees) probes.emplace_back(m, token_out, fee);
  }
  // `probes` is passed as a copy because pool_of searches it afterwards: the place of a triple in
  // `probes` is the place of its pool in `found`.
  const auto found = co_await discover(rpc, probes);
  auto pool_of = [&](const Address& a, const Address& b, std::uint32_t fee) -> std::optional<Address> {
    const auto it = std::find(probes.begin(), probes.end(), Probe{a, b, fee});
    if (it == probes.end()) return std::nullopt;
    return found[static_cast<std::size_t>(it - probes.begin())];
  };

  std::vector<Route> out;
  for (const auto fee : kDirectFees) {
    if (const auto pool = pool_of(token_in, token_out, fee)) out.push_back(Route{{token_in, token_out}, {fee}, {*pool}});
  }
  for (const auto& m : via) {
    for (const auto f1 : kHopFees) {
      for (const auto f2 : kHopFees) {
        const auto p1 = pool_of(token_in, m, f1);
        const auto p2 = pool_of(m, token_out, f2);
        // A path needs both pools. The two legs may differ in fee, so 500 then 2500 is tried as
        // well as 500 then 500.
        if (p1 && p2) out.push_back(Route{{token_in, m, token_out}, {f1, f2}, {*p1, *p2}});
      }
    }
  }
  co_return out;
}

// The jobs point at routes owned by the caller. Each path is encoded into its call before the
// batch is awaited, and every reply has the same shape, so the decoder ignores the index.
Task<Quotes> quote_jobs(rpc::Rpc& rpc, std::vector<Job> jobs) {
  std::vector<rpc::RpcCall> calls;
  calls.reserve(jobs.size());
  for (const auto& [route, amount] : jobs) {
    calls.push_back(eth_call(QUOTER(), abi::encode_call("quoteExactInput(bytes,uint256)", {route->encode(), amount})));
  }
  auto decode = [](std::size_t, std::string_view bytes) { return routing::first_word_amount(bytes); };
  co_return co_await routing::quote_batch(rpc, std::move(calls), decode);
}

Task<Ranked> ranked_routes(rpc::Rpc& rpc, Contracts c, Address token_in, Address token_out, uint256_t amount_in) {
  auto routes = co_await candidate_routes(rpc, c, token_in, token_out);
  // The jobs hold pointers into `routes`, so the vector is moved only once the quotes are in.
  const auto quotes = co_await quote_jobs(rpc, routing::jobs_for(routes, amount_in));
  co_return routing::rank(std::move(routes), quotes);
}

// A token output without a fee goes straight from the swap to the sender. In the other cases the
// router keeps the output and a second call pays it out, minus any fee, unwrapping it first if the
// native coin is wanted. For example, 5 units of native coin into a token with a fee gives
// exactInput, sweepTokenWithFee, refundETH and a value of 5.
Execute build_multicall(const BuildMulticallParams& p) {
  const bool direct = p.token_out && !p.fee_portion;
  const Address& recipient = direct ? uniswap::msg_sender() : uniswap::address_this();
  Value::List calls;
  calls.push_back(abi::encode_call("exactInput((bytes,address,uint256,uint256))",
                                   {Value::list({p.route.encode(), recipient, p.amount_in, p.min_out})}));
  // min_out is passed on unreduced, since these router calls compare it with the balance before
  // taking the fee.
  if (p.token_out && p.fee_portion) {
    calls.push_back(abi::encode_call("sweepTokenWithFee(address,uint256,address,uint256,address)",
                                     {*p.token_out, p.min_out, p.wallet, p.fee_portion->bips, p.fee_portion->recipient}));
  } else if (!p.token_out && p.fee_portion) {
    calls.push_back(abi::encode_call("unwrapWETH9WithFee(uint256,address,uint256,address)",
                                     {p.min_out, p.wallet, p.fee_portion->bips, p.fee_portion->recipient}));
  } else if (!p.token_out) {
    calls.push_back(abi::encode_call("unwrapWETH9(uint256,address)", {p.min_out, p.wallet}));
  }
  // With native input the coin travels as the transaction's value, and this last call returns
  // whatever the swap left in the router. It takes no arguments, so the selector is the whole
  // call.
  if (!p.token_in) calls.push_back(abi::selector("refundETH()"));
  Execute out;
  out.calldata = abi::encode_call("multicall(uint256,bytes[])", {p.deadline, Value(std::move(calls))});
  out.value = p.token_in ? uint256_t(0) : p.amount_in;
  return out;
}

}  // namespace zavro::web3::pancake
