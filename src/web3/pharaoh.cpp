/*
 * Finds, prices and encodes swaps over two kinds of pool: concentrated-liquidity ones (Cl), told
 * apart by tick spacing, and legacy pairs, either stable or volatile. ranked_routes gets the
 * enabled spacings, which are probed once and then kept in a SpacingCell, looks for both kinds of
 * pool in one batch, builds direct and one-hub routes and quotes them in another batch. The kind
 * of a route's first hop decides which contract quotes it, how the reply is decoded and which swap
 * command build_execute writes. Those choices must agree, so they all go through legacy_form.
 */
#include "web3/pharaoh.hpp"

#include <fmt/format.h>

#include "web3/evm_abi.hpp"

namespace zavro::web3::pharaoh {

namespace {

using abi::Type;
using abi::Value;

constexpr std::int32_t kProbedSpacings[] = {1, 5, 10, 20, 50, 100, 200, 500, 2000};

// The universal router's command bytes.
constexpr char kV3SwapExactIn = 0x00;
constexpr char kSweep = 0x04;
constexpr char kPayPortion = 0x06;
constexpr char kV2SwapExactIn = 0x08;
constexpr char kWrapEth = 0x0b;
constexpr char kUnwrapWeth = 0x0c;

// Looks at the first hop only, so a route is expected to hold one kind of hop throughout. A route
// without hops counts as legacy.
bool legacy_form(const Route& route) { return route.hops.empty() || !route.hops.front().is_cl(); }

Value legacy_value(const Route& route) {
  Value::List items;
  for (const auto& r : route.legacy_routes()) items.push_back(Value::list({r.from, r.to, r.stable}));
  return Value(std::move(items));
}

}  // namespace

const Address& CL_FACTORY() {
  static const Address a = Address::parse("0xae6e5c62328ade73ceefd42228528b70c8157d0d");
  return a;
}
const Address& PAIR_FACTORY() {
  static const Address a = Address::parse("0x85448bf2f589ab1f56225df5167c63f57758f8c1");
  return a;
}
const Address& CL_QUOTER() {
  static const Address a = Address::parse("0xb7297301b7cc659bb96d51754643a0df6eea2138");
  return a;
}
const Address& LEGACY_ROUTER() {
  static const Address a = Address::parse("0x9cee04bdce127da7e448a333f006defb3d5e38cc");
  return a;
}
const Address& ROUTER() {
  static const Address a = Address::parse("0x5acc35397d2ce81ac54a4b1c6d9e1fb29f8ec6c6");
  return a;
}

// Only Avalanche's C-Chain (43114) has an entry; another chain gives nullopt, not an error.
std::optional<std::pair<Address, Address>> contracts(std::uint64_t chain_id) {
  if (chain_id != 43114) return std::nullopt;
  return std::pair{Address::parse("0xb31f66aa3c1e785363f0875a1b74e27b85fd66c7"),
                   Address::parse("0xb97ef9ef8734c71904d8002f8b6bc66dd9c48a6e")};
}

std::string Hop::label() const {
  if (const auto* cl = std::get_if<Cl>(&kind)) return fmt::format("CL{}", cl->tick_spacing);
  return std::get<Legacy>(kind).stable ? "stable" : "volatile";
}

// The tick spacing stands between the tokens as three bytes, so 50 becomes 00 00 32. A legacy hop
// would add nothing between its tokens and leave the path malformed, so use this for CL routes
// only.
std::string Route::cl_path() const {
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    out += tokens[i].bytes();
    if (i < hops.size()) {
      if (const auto* cl = std::get_if<Hop::Cl>(&hops[i].kind)) {
        out += routing::be24(static_cast<std::uint32_t>(cl->tick_spacing));
      }
    }
  }
  return out;
}

// Pairs each token with the next: tokens A, B, C with two hops give (A, B) and (B, C). A CL hop
// isn't refused but comes out as not stable, so check the route's kind first.
std::vector<LegacyRoute> Route::legacy_routes() const {
  std::vector<LegacyRoute> out;
  for (std::size_t i = 0; i < hops.size() && i + 1 < tokens.size(); ++i) {
    const auto* legacy = std::get_if<Hop::Legacy>(&hops[i].kind);
    out.push_back(LegacyRoute{tokens[i], tokens[i + 1], legacy && legacy->stable});
  }
  return out;
}

std::vector<std::string> Route::pool_labels() const {
  std::vector<std::string> out;
  for (const auto& h : hops) out.push_back(h.label());
  return out;
}

// Returns a copy, so the caller never reads the list outside the lock.
std::optional<std::vector<std::int32_t>> SpacingCell::get() const {
  std::lock_guard lock(mutex_);
  return spacings_;
}

// The first list stored wins and is what gets returned. Two tasks that probe at the same time
// therefore go on with the same spacings.
std::vector<std::int32_t> SpacingCell::set(std::vector<std::int32_t> spacings) {
  std::lock_guard lock(mutex_);
  if (!spacings_) spacings_ = std::move(spacings);
  return *spacings_;
}

SpacingCell& process_spacings() {
  static SpacingCell cell;
  return cell;
}

// The lock is taken only inside get and set, never across the batch, so several tasks may probe at
// once on a cold cell.
Task<std::vector<std::int32_t>> tick_spacings(rpc::Rpc& rpc, SpacingCell& cell) {
  if (auto cached = cell.get()) co_return *cached;
  std::vector<rpc::RpcCall> calls;
  for (const auto s : kProbedSpacings) {
    calls.push_back(eth_call(CL_FACTORY(), abi::encode_call("tickSpacingInitialFee(int24)", {s})));
  }
  const auto replies = co_await rpc.batch(std::move(calls));
  std::vector<std::int32_t> enabled;
  for (std::size_t i = 0; i < replies.size() && i < std::size(kProbedSpacings); ++i) {
    const auto bytes = reply_bytes(replies[i]);
    // A spacing counts as enabled when its initial fee is not zero. A failed call, an empty reply
    // and a word of zero bytes are all skipped.
    if (bytes && bytes->find_first_not_of('\0') != std::string::npos) enabled.push_back(kProbedSpacings[i]);
  }
  // Thrown before anything is stored, so the next call probes again.
  if (enabled.empty()) throw std::runtime_error("Pharaoh reports no enabled CL tick spacings");
  co_return cell.set(std::move(enabled));
}

// Each pair costs one call per spacing plus two for the legacy kinds: three pairs with five
// spacings make 3 * (5 + 2) = 21 calls. `labels` grows in step with `calls`, so reply i is read as
// the pair and hop in labels[i]; adding a call without its label would shift all later ones.
Task<std::vector<Found>> discover(rpc::Rpc& rpc, std::vector<std::pair<Address, Address>> pairs,
                                  std::vector<std::int32_t> spacings) {
  std::vector<rpc::RpcCall> calls;
  std::vector<std::pair<std::size_t, Hop>> labels;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const auto& [a, b] = pairs[p];
    for (const auto s : spacings) {
      calls.push_back(eth_call(CL_FACTORY(), abi::encode_call("getPool(address,address,int24)", {a, b, s})));
      labels.emplace_back(p, Hop{Hop::Cl{s}});
    }
    for (const bool stable : {true, false}) {
      calls.push_back(eth_call(PAIR_FACTORY(), abi::encode_call("getPair(address,address,bool)", {a, b, stable})));
      labels.emplace_back(p, Hop{Hop::Legacy{stable}});
    }
  }
  // Each pair adds at least its two legacy calls, so this happens only when there are no pairs.
  if (calls.empty()) co_return std::vector<Found>(pairs.size());
  const auto replies = co_await rpc.batch(std::move(calls));
  co_return routing::found_pools(replies, labels, pairs.size(), "Pharaoh");
}

Task<std::vector<Route>> candidate_routes(rpc::Rpc& rpc, std::pair<Address, Address> hubs, Address token_in,
                                          Address token_out) {
  auto spacings = co_await tick_spacings(rpc);
  const auto via = routing::intermediates({hubs.first, hubs.second}, token_in, token_out);
  auto pairs = routing::search_pairs(token_in, token_out, via);
  const auto found = co_await discover(rpc, std::move(pairs), std::move(spacings));

  std::vector<Route> out;
  // found[0] is the direct pair. Hub k has its first leg at 2k + 1 and its second at 2k + 2, so
  // the second hub (k = 1) uses 3 and 4; this depends on the order in which search_pairs lists the
  // pairs.
  for (const auto& [hop, pool] : found[0]) out.push_back(Route{{token_in, token_out}, {hop}, {pool}});
  for (std::size_t k = 0; k < via.size(); ++k) {
    // is_cl tells leg_pairs the kind of each pool. Both legs must be of one kind, because a whole
    // route is quoted and swapped in the form of its first hop.
    const auto legs = routing::leg_pairs(found[2 * k + 1], found[2 * k + 2],
                                         [](const std::pair<Hop, Address>& e) { return e.first.is_cl(); });
    for (const auto& [x, y] : legs) {
      out.push_back(Route{{token_in, via[k], token_out}, {x->first, y->first}, {x->second, y->second}});
    }
  }
  co_return out;
}

rpc::RpcCall quote_call(const Route& route, const uint256_t& amount_in) {
  if (legacy_form(route)) {
    return eth_call(LEGACY_ROUTER(),
                    abi::encode_call("getAmountsOut(uint256,(address,address,bool)[])", {amount_in, legacy_value(route)}));
  }
  return eth_call(CL_QUOTER(), abi::encode_call("quoteExactInput(bytes,uint256)", {route.cl_path(), amount_in}));
}

// `route` must be the one the call was made for, as the two replies differ in shape. getAmountsOut
// returns the input followed by the output of each hop, so [1000, 990, 985] means 985. Data that
// can't be decoded counts as no quote and doesn't spoil the rest of the batch.
std::optional<uint256_t> decode_quote(const Route& route, std::string_view bytes) {
  if (!legacy_form(route)) return routing::first_word_amount(bytes);
  try {
    const auto values = abi::decode("(uint256[])", bytes);
    const auto& amounts = values.at(0).as_list();
    if (amounts.empty()) return std::nullopt;
    return amounts.back().as_uint();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Task<Quotes> quote_jobs(rpc::Rpc& rpc, std::vector<Job> jobs) {
  std::vector<rpc::RpcCall> calls;
  calls.reserve(jobs.size());
  for (const auto& [route, amount] : jobs) calls.push_back(quote_call(*route, amount));
  // The decoder runs after the replies arrive and follows the route pointers again. It copies the
  // jobs but not the routes, so the routes must stay alive and in place until the batch is done.
  auto decode = [jobs](std::size_t i, std::string_view bytes) { return decode_quote(*jobs[i].first, bytes); };
  co_return co_await routing::quote_batch(rpc, std::move(calls), std::move(decode));
}

// `route` is held by reference across the await, so the caller must keep it alive. The result is
// empty both when the batch returns nothing and when the route gives no quote.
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

Task<Ranked> ranked_routes(rpc::Rpc& rpc, std::pair<Address, Address> hubs, Address token_in, Address token_out,
                           uint256_t amount_in) {
  auto routes = co_await candidate_routes(rpc, hubs, token_in, token_out);
  // The jobs point into `routes`, which may be moved only after this await.
  const auto quotes = co_await quote_jobs(rpc, routing::jobs_for(routes, amount_in));
  co_return routing::rank(std::move(routes), quotes);
}

// The commands run in order: wrap native input, swap, pay the fee, then unwrap or sweep the rest
// to the sender. Native coin into a token with a fee gives 0b 00 06 04 for a CL route; token to
// token without a fee is a single swap.
Execute build_execute(const BuildExecuteParams& p) {
  // For native output the swap yields the wrapped token, and the fee is taken in that token before
  // the unwrap.
  const Address output = p.token_out.value_or(p.wrapped_native);
  const bool direct = p.token_out && !p.fee_portion;
  const Address& recipient = direct ? uniswap::msg_sender() : uniswap::address_this();
  // With native input the router pays for the swap from the balance the wrap command gave it;
  // otherwise the tokens are drawn from the user.
  const bool payer_is_user = p.token_in.has_value();
  // Command i takes inputs[i], so both must be appended together. The CL swap's byte is zero, so
  // the string's length counts, not a terminator.
  std::string commands;
  Value::List inputs;
  if (!p.token_in) {
    commands.push_back(kWrapEth);
    inputs.push_back(abi::encode("(address,uint256)", {uniswap::address_this(), p.amount_in}));
  }
  if (legacy_form(p.route)) {
    commands.push_back(kV2SwapExactIn);
    // The legacy swap carries its hops as an ABI-encoded array inside the bytes argument, while
    // the CL swap takes the packed path.
    const std::string path = abi::encode({Type::parse("(address,address,bool)[]")}, {legacy_value(p.route)});
    inputs.push_back(abi::encode("(address,uint256,uint256,bytes,bool)", {recipient, p.amount_in, p.min_out, path, payer_is_user}));
  } else {
    commands.push_back(kV3SwapExactIn);
    inputs.push_back(abi::encode("(address,uint256,uint256,bytes,bool)",
                         {recipient, p.amount_in, p.min_out, p.route.cl_path(), payer_is_user}));
  }
  uint256_t minimum = p.min_out;
  if (p.fee_portion) {
    commands.push_back(kPayPortion);
    inputs.push_back(abi::encode("(address,address,uint256)", {output, p.fee_portion->recipient, p.fee_portion->bips}));
    // The fee leaves before the last check, so the minimum shrinks with it: 10000 at 25 bips
    // becomes 9975. With the full min_out, a swap that only just met it would fail at the final
    // step.
    minimum = uniswap::apply_bps_down(p.min_out, p.fee_portion->bips);
  }
  // Native output is always unwrapped here, with or without a fee. A token without a fee needs no
  // last step, since the swap already sent it to the sender.
  if (!p.token_out) {
    commands.push_back(kUnwrapWeth);
    inputs.push_back(abi::encode("(address,uint256)", {uniswap::msg_sender(), minimum}));
  } else if (p.fee_portion) {
    commands.push_back(kSweep);
    inputs.push_back(abi::encode("(address,address,uint256)", {output, uniswap::msg_sender(), minimum}));
  }
  Execute out;
  out.calldata = abi::encode_call("execute(bytes,bytes[],uint256)", {commands, Value(std::move(inputs)), p.deadline});
  out.value = p.token_in ? uint256_t(0) : p.amount_in;
  return out;
}

}  // namespace zavro::web3::pharaoh
