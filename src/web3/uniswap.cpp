/*
 * Finds the Uniswap route that returns the most for a given input by asking on-chain quoters about
 * a fixed set of candidates. `best_route` builds the candidates for each protocol version,
 * `all_routes` quotes the three sets concurrently, and `choose_best` compares everything that came
 * back. Underneath, `quote_call` encodes one route as an `eth_call`, `quote_batch` sends many of
 * them in one exchange, and `decode_quote` turns each reply into an amount or nothing. Results are
 * matched to routes by position throughout, so the order of routes, calls and replies must stay
 * aligned. The functions share no mutable state.
 */
#include "web3/uniswap.hpp"

#include <algorithm>
#include <cctype>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/crypto.hpp"
#include "platform/task_group.hpp"
#include "web3/evm_abi.hpp"
#include "platform/text.hpp"

namespace zavro::web3::uniswap {

namespace {

using nlohmann::json;

// Addresses stay as text so that the table can be `constexpr`; `deployment` parses them. The rows
// below are filled by position, and as the fields share one type, a swapped pair would still
// compile.
struct Row {
  std::uint64_t chain_id;
  std::string_view universal_router, quoter_v3, quoter_v4, router_v2, wrapped_native, usdc;
};

constexpr Row kDeployments[] = {
    {1, "0x66a9893cc07d91d95644aedd05d03f95e1dba8af", "0xb27308f9f90d607463bb33ea1bebb41c27ce5ab6",
     "0x99bd42b2b22e531f283b7f8a86dff631eb16a9d1", "0x7a250d5630b4cf539739df2c5dacb4c659f2488d",
     "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2", "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48"},
    {137, "0x1095692a6237d83c6a72f3f5efedb9a670c49223", "0xb27308f9f90d607463bb33ea1bebb41c27ce5ab6",
     "0x31ab0dea31fc0ad5a54f03cd59c896ecd067447b", "0xedf6066a2b290c185783862c7f4776a2c8077ad1",
     "0x0d500b1d8e8ef31e21c99d1db9a6444d3adf1270", "0x3c499c542cef5e3811e1192ce70d8cc03d5c3359"},
    {8453, "0x6ff5693b99212da76ad316178a184ab56d299b43", "0x3d4e44eb1374240ce5f1b871ab261cd16335b76a",
     "0xe1a6c5803e3c44368b171bd680c7d32dfc92ca47", "0x4752ba5dbc23f44d87826276bf6fd6b1c372ad24",
     "0x4200000000000000000000000000000000000006", "0x833589fcd6edb6e08f4c7c32d4f71b54bda02913"},
    {42161, "0xa51afafe0263b40edaef0df8781ea9aa03e381a3", "0xb27308f9f90d607463bb33ea1bebb41c27ce5ab6",
     "0x8928074ca1b241d8ec02815881c1af11e8bc5219", "0x4752ba5dbc23f44d87826276bf6fd6b1c372ad24",
     "0x82af49447d8a07e3bd95bd0d56f35241523fbab1", "0xaf88d065e77c8cc2239327c5edb3a432268e5831"},
    {43114, "0x94b75331ae8d42c1b61065089b7d48fe14aa73b7", "0xbe0f5544ec67e9b3b2d979aaa43f18fd87e6257f",
     "0xf27e532878b622d6b916f524e8711880107d4ef0", "0x4752ba5dbc23f44d87826276bf6fd6b1c372ad24",
     "0xb31f66aa3c1e785363f0875a1b74e27b85fd66c7", "0xb97ef9ef8734c71904d8002f8b6bc66dd9c48a6e"},
};

// Fees are in hundredths of a basis point: 3000 is 30 basis points, or 0.3%.
constexpr std::uint32_t kFeeTiers[] = {100, 500, 3000, 10000};
constexpr std::pair<std::uint32_t, std::uint32_t> kTwoHopFees[] = {{500, 500}, {500, 3000}, {3000, 500}, {3000, 3000}};

// Gives four direct routes plus four for each intermediate that is not itself an end of the trade.
// With two intermediates that is 12 routes, or 8 when one of them is being bought or sold. The
// order is significant, because `choose_best` settles ties by position.
std::vector<Route> fee_tier_routes(Version version, const Address& a, const Address& b,
                                   std::initializer_list<Address> intermediates) {
  std::vector<Route> out;
  for (auto fee : kFeeTiers) out.push_back(Route{{a, b}, {fee}, version});
  for (const auto& m : intermediates) {
    if (m == a || m == b) continue;
    for (auto [f1, f2] : kTwoHopFees) out.push_back(Route{{a, m, b}, {f1, f2}, version});
  }
  return out;
}

// The order inside each tuple has to match `(address,uint24,int24,address,bytes)` in the signature
// used by `quote_call`.
abi::Value path_keys_value(const Route& route) {
  abi::Value::List keys;
  for (const auto& k : route.v4_path()) {
    keys.push_back(abi::Value::list({k.currency, k.fee, k.tick_spacing, k.hooks, k.hook_data}));
  }
  return abi::Value(std::move(keys));
}

bool mentions_revert(std::string_view message) {
  return platform::text::to_lower(message).find("revert") != std::string::npos;
}

}  // namespace

std::optional<Deployment> deployment(std::uint64_t chain_id) {
  for (const auto& row : kDeployments) {
    if (row.chain_id != chain_id) continue;
    return Deployment{Address::parse(row.universal_router), Address::parse(row.quoter_v3),
                      Address::parse(row.quoter_v4),        Address::parse(row.router_v2),
                      Address::parse(row.wrapped_native),   Address::parse(row.usdc)};
  }
  return std::nullopt;
}

const Address& permit2() {
  static const Address address = Address::parse("0x000000000022d473030f116ddee9f6b43ac78ba3");
  return address;
}

// Every fee not listed gets 200, the spacing that belongs to the 10000 tier; the other three tiers
// need their own case.
std::int32_t tick_spacing(std::uint32_t fee) {
  switch (fee) {
    case 100: return 1;
    case 500: return 10;
    case 3000: return 60;
    default: return 200;
  }
}

std::string Route::encode() const {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    out += path[i].bytes();
    if (i < fees.size()) {
      const auto fee = fees[i];
      // The fee goes out as three bytes, high byte first: 3000 is 0x0BB8 and becomes 00 0B B8. One
      // hop therefore packs into 20 + 3 + 20 = 43 bytes and two hops into 66.
      out.push_back(static_cast<char>((fee >> 16) & 0xff));
      out.push_back(static_cast<char>((fee >> 8) & 0xff));
      out.push_back(static_cast<char>(fee & 0xff));
    }
  }
  return out;
}

// Each key names the currency a hop ends in, so the input currency does not appear here and
// `quote_call` passes it separately. Path {A, M, B} gives keys for M and B. Hooks stay zero, which
// selects pools without a hook contract.
std::vector<PathKey> Route::v4_path() const {
  std::vector<PathKey> out;
  for (std::size_t i = 0; i < fees.size() && i + 1 < path.size(); ++i) {
    out.push_back(PathKey{path[i + 1], fees[i], tick_spacing(fees[i]), Address{}, {}});
  }
  return out;
}

std::vector<Route> candidate_routes(const Deployment& d, const Address& a, const Address& b) {
  return fee_tier_routes(Version::V3, a, b, {d.wrapped_native, d.usdc});
}

std::vector<Route> candidate_routes_v4(const Deployment& d, const Address& a, const Address& b) {
  // Here the native coin is the zero address, where the V3 and V2 candidates go through the
  // wrapped token instead.
  return fee_tier_routes(Version::V4, a, b, {Address{}, d.usdc});
}

// At most three routes. The 3000 describes V2's fixed 0.3% fee and keeps one fee per hop;
// `quote_call` does not send it for this version.
std::vector<Route> candidate_routes_v2(const Deployment& d, const Address& a, const Address& b) {
  std::vector<Route> out{Route{{a, b}, {3000}, Version::V2}};
  for (const auto& m : {d.wrapped_native, d.usdc}) {
    if (m == a || m == b) continue;
    out.push_back(Route{{a, m, b}, {3000, 3000}, Version::V2});
  }
  return out;
}

// Each version has its own contract, signature and path form: packed bytes for V3, a plain address
// list for V2, and an input currency with path keys for V4.
rpc::RpcCall quote_call(const Deployment& d, const Route& route, const uint256_t& amount_in) {
  Address to;
  std::string data;
  switch (route.version) {
    case Version::V3:
      to = d.quoter_v3;
      data = abi::encode_call("quoteExactInput(bytes,uint256)", {route.encode(), amount_in});
      break;
    case Version::V2: {
      to = d.router_v2;
      abi::Value::List path(route.path.begin(), route.path.end());
      data = abi::encode_call("getAmountsOut(uint256,address[])", {amount_in, abi::Value(std::move(path))});
      break;
    }
    case Version::V4: {
      to = d.quoter_v4;
      const Address currency = route.path.empty() ? Address{} : route.path.front();
      data = abi::encode_call("quoteExactInput((address,(address,uint24,int24,address,bytes)[],uint128))",
                              {abi::Value::list({currency, path_keys_value(route), clamp_u128(amount_in)})});
      break;
    }
  }
  return {"eth_call", rpc::eth_call_params(to, data)};
}

std::optional<uint256_t> decode_quote(Version version, std::string_view reply) {
  std::optional<uint256_t> out;
  if (version == Version::V2) {
    try {
      const auto values = abi::decode("(uint256[])", reply);
      const auto& amounts = values.at(0).as_list();
      // `getAmountsOut` returns the amount at every step of the path, starting with the input, so
      // the last element is the output.
      if (!amounts.empty()) out = amounts.back().as_uint();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  } else {
    if (reply.size() < 32) return std::nullopt;
    // For V3 and V4 the output amount is the first 32-byte word; whatever follows it in the reply
    // is ignored.
    out = u256_from_be(reply.substr(0, 32));
  }
  if (out && *out == 0) return std::nullopt;
  return out;
}

// A route that cannot be quoted becomes an empty entry and not an error, so the result always has
// one entry per pair and callers can index both alike.
Task<Quotes> quote_batch(rpc::Rpc& rpc, const Deployment& d, std::vector<std::pair<Route, uint256_t>> pairs) {
  if (pairs.empty()) co_return Quotes{};
  std::vector<rpc::RpcCall> calls;
  calls.reserve(pairs.size());
  for (const auto& [route, amount] : pairs) calls.push_back(quote_call(d, route, amount));
  const auto results = co_await rpc.batch(std::move(calls));

  const bool all_failed = std::all_of(results.begin(), results.end(),
                                      [](const rpc::BatchEntry& e) { return std::holds_alternative<rpc::RpcError>(e); });
  // A single refused call proves little, as the pool may simply not exist, so it stays an empty
  // quote. When two or more are all refused and the first error neither mentions a revert nor
  // carries data, the node itself is taken to be the trouble, and its message is thrown.
  if (all_failed && pairs.size() >= 2) {
    const auto& first = std::get<rpc::RpcError>(results.front());
    if (!mentions_revert(first.what()) && !first.data()) throw std::runtime_error(first.what());
  }

  Quotes out;
  out.reserve(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // A reply list shorter than the request leaves the remaining pairs without a quote.
    const auto* value = i < results.size() ? std::get_if<json>(&results[i]) : nullptr;
    if (!value || !value->is_string()) {
      out.emplace_back();
      continue;
    }
    try {
      out.push_back(decode_quote(pairs[i].first.version, rpc::parse_bytes(*value)));
    } catch (const std::exception&) {
      out.emplace_back();
    }
  }
  co_return out;
}

Task<Quotes> quote_routes(rpc::Rpc& rpc, const Deployment& d, std::vector<Route> routes, uint256_t amount_in) {
  std::vector<std::pair<Route, uint256_t>> pairs;
  pairs.reserve(routes.size());
  for (auto& r : routes) pairs.emplace_back(std::move(r), amount_in);
  co_return co_await quote_batch(rpc, d, std::move(pairs));
}

// The counterpart of `quote_routes`: one route at several input sizes, with the quotes in the
// order of `amounts`.
Task<Quotes> quote_amounts(rpc::Rpc& rpc, const Deployment& d, Route route, std::vector<uint256_t> amounts) {
  std::vector<std::pair<Route, uint256_t>> pairs;
  pairs.reserve(amounts.size());
  for (auto& a : amounts) pairs.emplace_back(route, std::move(a));
  co_return co_await quote_batch(rpc, d, std::move(pairs));
}

Task<std::vector<VersionQuotes>> all_routes(rpc::Rpc& rpc, const Deployment& d, std::vector<Route> v3,
                                            std::vector<Route> v2, std::vector<Route> v4, uint256_t amount_in) {
  std::vector<VersionQuotes> outcomes(3);
  outcomes[0].routes = std::move(v3);
  outcomes[1].routes = std::move(v2);
  outcomes[2].routes = std::move(v4);
  std::vector<Task<Quotes>> quotes;
  // The routes are copied into each task, since `outcomes` must still hold them when `choose_best`
  // pairs them with their quotes.
  for (const auto& o : outcomes) quotes.push_back(quote_routes(rpc, d, o.routes, amount_in));
  auto settled = co_await platform::runtime::settle_all(std::move(quotes));
  auto& errors = settled.errors;
  auto& results = settled.results;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    // A version that fails keeps its message in its own outcome and leaves `quotes` unset, so the
    // other two can still supply a route.
    if (!errors[i]) {
      outcomes[i].quotes = std::move(results[i]);
      continue;
    }
    try {
      std::rethrow_exception(errors[i]);
    } catch (const std::exception& e) {
      outcomes[i].error = e.what();
    } catch (...) {
      outcomes[i].error = "quote failed";
    }
  }
  co_return outcomes;
}

BestRoute choose_best(const std::vector<VersionQuotes>& outcomes) {
  std::optional<std::string> error;
  std::vector<std::pair<const Route*, const std::optional<uint256_t>*>> listed;
  for (const auto& o : outcomes) {
    if (!o.quotes) {
      if (!error) error = o.error;
      continue;
    }
    for (std::size_t i = 0; i < o.routes.size() && i < o.quotes->size(); ++i) {
      listed.emplace_back(&o.routes[i], &(*o.quotes)[i]);
    }
  }
  // An error surfaces just when nothing at all was listed. If one version failed while another
  // answered without a usable quote, the caller gets the liquidity message below.
  if (error && listed.empty()) throw std::runtime_error(*error);
  const std::pair<const Route*, const std::optional<uint256_t>*>* best = nullptr;
  for (const auto& entry : listed) {
    if (!*entry.second || **entry.second == 0) continue;
    // ">=": on equal output the later candidate wins.
    if (!best || **entry.second >= **best->second) best = &entry;
  }
  if (!best) throw std::runtime_error("No Uniswap liquidity for this pair on this network.");
  return BestRoute{*best->first, **best->second};
}

Task<BestRoute> best_route(rpc::Rpc& rpc, const Deployment& d, std::optional<Address> token_in,
                           std::optional<Address> token_out, uint256_t amount_in) {
  const Address a = token_in.value_or(d.wrapped_native);
  const Address b = token_out.value_or(d.wrapped_native);
  // Compared after the native coin was replaced by its wrapped token, so native against wrapped is
  // refused here as well as a token against itself.
  if (a == b) throw std::runtime_error("Wrapping and unwrapping isn't a swap — use your wallet for that.");
  auto v3 = candidate_routes(d, a, b);
  auto v2 = candidate_routes_v2(d, a, b);
  // V4 gets the tokens as the caller gave them, with zero for native, because it can trade the
  // native coin without wrapping.
  auto v4 = candidate_routes_v4(d, token_in.value_or(Address{}), token_out.value_or(Address{}));
  const auto outcomes = co_await all_routes(rpc, d, std::move(v3), std::move(v2), std::move(v4), amount_in);
  co_return choose_best(outcomes);
}

double price_impact(const uint256_t& amount_in, const uint256_t& amount_out, const uint256_t& probe_in,
                    const uint256_t& probe_out) {
  // These three would each end up as a divisor below.
  if (probe_in == 0 || probe_out == 0 || amount_in == 0) return 0.0;
  const double rate = amount_out.convert_to<double>() / amount_in.convert_to<double>();
  const double probe_rate = probe_out.convert_to<double>() / probe_in.convert_to<double>();
  // Selling 1000 for 1900 is a rate of 1.9; a probe of 10 for 20 has 2.0, so the impact is 1 - 1.9
  // / 2.0 = 0.05.
  const double impact = 1.0 - rate / probe_rate;
  return impact > 0 ? impact : 0.0;  // NaN never gets through either
}

uint256_t clamp_u128(const uint256_t& v) { return std::min(v, max_uint(128)); }

uint256_t apply_bps_down(const uint256_t& amount, std::uint32_t bps) {
  // The cap keeps the unsigned subtraction from wrapping for a bps above 10000. At 50 bps `keep`
  // is 9950, so 1000000 gives 995000 and 999 gives 994.
  const uint256_t keep = 10000 - std::min<std::uint32_t>(bps, 10000);
  return amount * keep / 10000;
}

}  // namespace zavro::web3::uniswap
