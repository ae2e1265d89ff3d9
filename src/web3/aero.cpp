/*
 * Turns a token pair into ranked swap routes, and a chosen route into router calldata.
 * ranked_routes drives the read side: candidate_routes takes the tick spacings, has discover ask
 * the three factories for pools in one batch, and joins the answers into routes of one or two
 * legs; quote_jobs then prices those routes in a second batch. The tick spacings are kept between
 * calls in a process-wide cache under a mutex. build_execute stands apart: it sends nothing and
 * works from the route and limits it is given.
 */
#include "web3/aero.hpp"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "web3/evm_abi.hpp"

namespace zavro::web3::aero {

namespace {

using abi::Type;
using abi::Value;

struct Row {
  std::uint64_t chain_id;
  std::string_view cl_factory, wrapped_native, usdc;
};

constexpr Row kContracts[] = {
    {1, "0xf4fd2e6c5b60c5b365cd1b96dd6245e6d60414c2", "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2",
     "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48"},
    {8453, "0x9cb220581b91b0c83223012fe69688b92ad07a76", "0x4200000000000000000000000000000000000006",
     "0x833589fcd6edb6e08f4c7c32d4f71b54bda02913"},
    {42161, "0x88a60ee77392577c355c0acb2a8d476d5a4ec03a", "0x82af49447d8a07e3bd95bd0d56f35241523fbab1",
     "0xaf88d065e77c8cc2239327c5edb3a432268e5831"},
};

// The router's command bytes.
constexpr char kClSwap = 0x00;
constexpr char kSweep = 0x04;
constexpr char kFeePortion = 0x05;
constexpr char kLegacySwap = 0x08;
constexpr char kWrap = 0x0b;
constexpr char kUnwrap = 0x0c;
constexpr char kUnwrapSwept = 0x0e;

// tick_spacing_cache: what each chain's factory reported, kept for the life
// of the process.
struct SpacingCache {
  // Guards by_chain. It is held just for the lookup and the store, never across a co_await, where
  // the coroutine could resume on another thread or block other callers.
  std::mutex mutex;
  // Keyed by chain id alone, so the factory address passed on a later call does not matter once a
  // chain has an entry.
  std::map<std::uint64_t, std::vector<std::int32_t>> by_chain;
};

SpacingCache& spacing_cache() {
  static SpacingCache c;
  return c;
}

}  // namespace

std::optional<Contracts> aero(std::uint64_t chain_id) {
  for (const auto& r : kContracts) {
    if (r.chain_id == chain_id)
      return Contracts{Address::parse(r.cl_factory), Address::parse(r.wrapped_native), Address::parse(r.usdc)};
  }
  return std::nullopt;
}

const Address& QUOTER() {
  static const Address a = Address::parse("0x1ddfec5058180c207f55bb77d95acdd0d8227868");
  return a;
}
const Address& METAROUTER() {
  static const Address a = Address::parse("0x0fef9e88a7b76bcdbf451780c6774fe32965ee98");
  return a;
}
const Address& STABLE_FACTORY() {
  static const Address a = Address::parse("0x78589e876edcebdce72ee3436ab3c9ad3a7cef2d");
  return a;
}
const Address& VOLATILE_FACTORY() {
  static const Address a = Address::parse("0x8e6a9fcd1d638cc760ffba397605fe3355de76d2");
  return a;
}

std::string PoolKind::label() const {
  if (const auto* cl = std::get_if<Cl>(&kind)) return fmt::format("CL{}", cl->tick_spacing);
  return std::holds_alternative<Stable>(kind) ? "stable" : "volatile";
}

// Two callers that miss at the same time both ask the factory, and the later one overwrites the
// entry. A failed request, a bad reply or an empty list throws before the store, so the next call
// asks again.
Task<std::vector<std::int32_t>> tick_spacings(rpc::Rpc& rpc, std::uint64_t chain_id, Address cl_factory) {
  auto& cache = spacing_cache();
  // Copied out under the lock, so the answer does not depend on the map once the lock is released.
  std::optional<std::vector<std::int32_t>> cached;
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.by_chain.find(chain_id); it != cache.by_chain.end()) cached = it->second;
  }
  if (cached) co_return *cached;
  auto params = rpc::eth_call_params(cl_factory, abi::selector("tickSpacings()"));
  const auto reply = co_await rpc.request("eth_call", std::move(params));
  const std::string bytes = rpc::parse_bytes(reply);  // "expected hex bytes", "bad hex bytes: ..."
  std::vector<std::int32_t> spacings;
  try {
    const auto values = abi::decode("(int24[])", bytes);
    for (const auto& v : values.at(0).as_list()) spacings.push_back(static_cast<std::int32_t>(v.as_int()));
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("bad tickSpacings reply: {}", e.what()));
  }
  if (spacings.empty()) throw std::runtime_error("Aero reports no CL tick spacings");
  std::lock_guard lock(cache.mutex);
  cache.by_chain[chain_id] = spacings;
  co_return spacings;
}

// Builds calls and labels in step: labels[i] says which pair and pool kind reply i belongs to, so
// every push to one needs a push to the other. Each pair costs one call per spacing plus two; 5
// pairs with 3 spacings make 25 calls.
Task<std::vector<Found>> discover(rpc::Rpc& rpc, Address cl_factory, std::vector<std::pair<Address, Address>> pairs,
                                  std::vector<std::int32_t> spacings) {
  std::vector<rpc::RpcCall> calls;
  std::vector<std::pair<std::size_t, PoolKind>> labels;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const auto& [a, b] = pairs[p];
    for (const auto s : spacings) {
      calls.push_back(routing::eth_call(cl_factory, abi::encode_call("getPool(address,address,int24)", {a, b, s})));
      labels.emplace_back(p, PoolKind{PoolKind::Cl{s}});
    }
    // The stable and volatile factories take the same calldata, and only the target address tells
    // the two calls apart.
    const std::string legacy = abi::encode_call("getPool(address,address)", {a, b});
    calls.push_back(routing::eth_call(STABLE_FACTORY(), legacy));
    labels.emplace_back(p, PoolKind{PoolKind::Stable{}});
    calls.push_back(routing::eth_call(VOLATILE_FACTORY(), legacy));
    labels.emplace_back(p, PoolKind{PoolKind::Volatile{}});
  }
  // Every pair adds at least the two legacy calls, so this happens only when there are no pairs,
  // and no empty batch is sent.
  if (calls.empty()) co_return std::vector<Found>(pairs.size());
  const auto replies = co_await rpc.batch(std::move(calls));
  co_return routing::found_pools(replies, labels, pairs.size(), "Aero");
}

// Relies on the order of search_pairs: the direct pair at 0, then two legs for each hub. For hub k
// the legs are found[2k+1] and found[2k+2], so the second hub (k = 1) reads found[3] and found[4].
Task<std::vector<Route>> candidate_routes(rpc::Rpc& rpc, const Contracts& c, std::uint64_t chain_id,
                                          Address token_in, Address token_out) {
  auto spacings = co_await tick_spacings(rpc, chain_id, c.cl_factory);
  const auto via = routing::intermediates({c.wrapped_native, c.usdc}, token_in, token_out);
  auto pairs = routing::search_pairs(token_in, token_out, via);
  const auto found = co_await discover(rpc, c.cl_factory, std::move(pairs), std::move(spacings));

  std::vector<Route> out;
  for (const auto& [kind, pool] : found[0]) out.push_back(Route{{token_in, token_out}, {pool}, {kind}});
  for (std::size_t k = 0; k < via.size(); ++k) {
    // build_execute picks its swap command from the first leg alone, so both legs of a route have
    // to be of one family, concentrated-liquidity or legacy; this predicate is how leg_pairs tells
    // them apart.
    const auto legs = routing::leg_pairs(found[2 * k + 1], found[2 * k + 2],
                                         [](const std::pair<PoolKind, Address>& e) { return e.first.is_cl(); });
    for (const auto& [x, y] : legs) {
      out.push_back(Route{{token_in, via[k], token_out}, {x->second, y->second}, {x->first, y->first}});
    }
  }
  co_return out;
}

// The quoter gets the input token and the pools in leg order; the later tokens are not passed. A
// route without tokens yields the zero address instead of reading front() of an empty vector.
rpc::RpcCall quote_call(const Route& route, const uint256_t& amount_in) {
  Value::List pools(route.pools.begin(), route.pools.end());
  const Address token = route.tokens.empty() ? Address{} : route.tokens.front();
  return routing::eth_call(QUOTER(), abi::encode_call("quoteExactInput(address[],address,uint256)",
                                                      {Value(std::move(pools)), token, amount_in}));
}

// Jobs borrow their routes by pointer, so the routes must stay alive until this task has built its
// calls. Quotes come back in job order, which quote_route and rank depend on.
Task<Quotes> quote_jobs(rpc::Rpc& rpc, std::vector<Job> jobs) {
  std::vector<rpc::RpcCall> calls;
  calls.reserve(jobs.size());
  for (const auto& [route, amount] : jobs) calls.push_back(quote_call(*route, amount));
  auto decode = [](std::size_t, std::string_view bytes) { return routing::first_word_amount(bytes); };
  co_return co_await routing::quote_batch(rpc, std::move(calls), decode);
}

Task<std::optional<uint256_t>> quote_route(rpc::Rpc& rpc, const Route& route, uint256_t amount_in) {
  std::vector<Job> jobs{{&route, amount_in}};
  const auto quotes = co_await quote_jobs(rpc, std::move(jobs));
  std::optional<uint256_t> out;
  if (!quotes.empty()) out = quotes.front();
  co_return out;
}

Task<Quotes> quote_amounts(rpc::Rpc& rpc, const Route& route, std::vector<uint256_t> amounts) {
  co_return co_await quote_jobs(rpc, routing::jobs_for(route, std::move(amounts)));
}

Task<Ranked> ranked_routes(rpc::Rpc& rpc, const Contracts& c, std::uint64_t chain_id, Address token_in,
                           Address token_out, uint256_t amount_in) {
  auto routes = co_await candidate_routes(rpc, c, chain_id, token_in, token_out);
  // The jobs point into routes, so routes may be moved into rank only after the quotes have
  // arrived.
  const auto quotes = co_await quote_jobs(rpc, routing::jobs_for(routes, amount_in));
  co_return routing::rank(std::move(routes), quotes);
}

// Commands and inputs are parallel: each command byte is paired with the input at the same
// position, and the router runs them in that order. With native coin in and out and a fee, the
// order is wrap, swap, fee, swept unwrap, unwrap.
Execute build_execute(const BuildExecuteParams& p) {
  // What the swap itself delivers: the wrapped token when the caller wants the native coin, since
  // that still has to be unwrapped.
  const Address output = p.token_out.value_or(p.contracts.wrapped_native);
  // The swap can pay the recipient itself only when nothing has to happen to the output
  // afterwards. With a fee or an unwrap to come, the router must hold the output, so it is named
  // as receiver instead.
  const bool direct = p.token_out && !p.fee_portion;
  std::string commands;
  Value::List inputs;
  if (!p.token_in) {
    commands.push_back(kWrap);
    inputs.push_back(abi::encode("(uint256,uint256)", {0, p.amount_in}));
  }
  const bool cl = !p.route.kinds.empty() && p.route.kinds.front().is_cl();
  commands.push_back(cl ? kClSwap : kLegacySwap);
  Value::List pools(p.route.pools.begin(), p.route.pools.end());
  const Address first = p.route.tokens.empty() ? Address{} : p.route.tokens.front();
  // The swap carries the full min_out, before the fee is taken. The flag is true for an ERC-20
  // input and false when the wrap above has supplied the tokens.
  const Value swap = Value::list({Value(std::move(pools)), first, 0, p.amount_in, p.token_in.has_value(), p.min_out,
                                  direct ? p.recipient : METAROUTER()});
  inputs.push_back(abi::encode({Type::parse("(address[],address,uint256,uint256,bool,uint256,address)")}, {swap}));

  uint256_t minimum = p.min_out;
  // The fee comes out of the swapped output, so the minimum for the commands after it is lowered
  // by the same bips; keeping the full min_out there could fail a good swap. The bips are scaled
  // by 100 for the command: 25 becomes 2500.
  if (p.fee_portion) {
    commands.push_back(kFeePortion);
    inputs.push_back(abi::encode("(address,address,uint256,uint256)",
                         {output, p.fee_portion->recipient, 1, uint256_t(p.fee_portion->bips) * 100}));
    minimum = uniswap::apply_bps_down(p.min_out, p.fee_portion->bips);
  }
  // An ERC-20 output without a fee needs no further command, because the swap has already paid the
  // recipient.
  if (p.token_out) {
    if (p.fee_portion) {
      commands.push_back(kSweep);
      inputs.push_back(abi::encode("(address,address,uint256)", {output, p.recipient, minimum}));
    }
  } else {
    commands.push_back(kUnwrapSwept);
    inputs.push_back(abi::encode("(address,address,uint256)", {p.contracts.wrapped_native, METAROUTER(), minimum}));
    commands.push_back(kUnwrap);
    inputs.push_back(abi::encode("(address,uint256,uint256)", {p.recipient, 1, 1000000}));
  }
  Execute out;
  out.calldata = abi::encode_call("execute(bytes,bytes[],uint256)", {commands, Value(std::move(inputs)), p.deadline});
  // The native coin travels as the transaction's value and must equal the amount wrapped above; an
  // ERC-20 input sends none.
  out.value = p.token_in ? uint256_t(0) : p.amount_in;
  return out;
}

}  // namespace zavro::web3::aero
