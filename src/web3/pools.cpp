/*
 * Finds the pool where a base asset trades against a dollar stablecoin, and reads a price from a
 * pool. best_pool answers from a process-wide cache while the entry is fresh; otherwise it runs
 * chain_pools for the listed chains together, gathers what they found and lets rank choose.
 * chain_pools needs two batches in order: factory lookups give the addresses, then stablecoin
 * balances give the depth. spot_price stands apart and makes a single call on the pool itself.
 * Chains, factories, endpoints and the clock come from the current Network; its pointer and the
 * cache each have their own mutex.
 */
#include "web3/pools.hpp"

#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/task_group.hpp"
#include "web3/clock.hpp"
#include "web3/evm_abi.hpp"

namespace zavro::web3::pools {

namespace {

using nlohmann::json;

constexpr std::uint32_t kFeeTiers[] = {100, 500, 3000, 10000};
// chain_pools counts a balance of these tokens as dollars one for one, so a token without a dollar
// peg would distort both the depth and the ranking.
constexpr std::string_view kQuoteSymbols[] = {"USDC", "USDT", "DAI"};
constexpr double kMinLiquidityUsd = 50000.0;
// V2 candidates carry fee 0, which would beat each V3 tier in rank; this value puts them level
// with the 3000 tier instead.
constexpr std::uint32_t kV2EffectiveFee = 3000;

constexpr std::array<std::string_view, 2> kEth{"WETH", "WETH.e"};
constexpr std::array<std::string_view, 3> kBtc{"WBTC", "cbBTC", "BTC.b"};
constexpr std::array<std::string_view, 1> kArb{"ARB"};
constexpr std::array<std::string_view, 1> kPol{"WPOL"};
constexpr std::array<std::string_view, 1> kAvax{"WAVAX"};

bool is_quote_symbol(std::string_view s) {
  for (auto q : kQuoteSymbols)
    if (q == s) return true;
  return false;
}

// Text that does not parse gives nothing, and chain_pools then skips the pairs of that token
// instead of failing the whole chain.
std::optional<Address> parse_listed(std::string_view text) {
  if (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X") text.remove_prefix(2);
  return Address::try_parse(text);
}

Network make_default_network() {
  Network n;
  n.chains = [] { return web3::chains(); };
  n.factories = [](Dex dex, std::uint64_t id) { return factories(dex, id); };
  n.rpc = [](const Chain& chain) { return rpc::Rpc::for_chain(chain, {}); };
  n.now_s = [] { return now_seconds(); };
  return n;
}

std::mutex g_network_mutex;
const Network* g_network = nullptr;

// The lock covers only the read of the pointer. The reference is used after it is released, across
// suspensions too, so a swapped-in network has to stay alive until running searches end.
const Network& network() {
  std::lock_guard lock(g_network_mutex);
  return g_network ? *g_network : default_network();
}

struct CacheEntry {
  std::int64_t stored = 0;
  std::int64_t ttl = 0;
  // Empty means a search ended without a pool worth choosing; that answer is cached and reused
  // like a found pool.
  std::optional<Pool> pool;
};

struct Cache {
  std::mutex mutex;
  std::map<std::pair<Dex, std::string>, CacheEntry> entries;
};

Cache& cache() {
  static Cache c;
  return c;
}

struct ChainOutcome {
  std::vector<Pool> pools;
};

// The chain is held by pointer and must outlive the task, while the symbols are taken by value so
// that the coroutine frame owns them.
Task<ChainOutcome> search_chain(const Chain* chain, std::vector<std::string> symbols, Dex dex) {
  auto found = co_await chain_pools(*chain, std::move(symbols), dex);
  co_return ChainOutcome{std::move(found)};
}

// A double holds 53 significant bits, so large words are rounded; that suits depths and prices,
// not exact token amounts.
double word_to_f64(std::string_view word) { return u256_from_be(word).convert_to<double>(); }

}  // namespace

std::string_view display_name(Dex dex) { return dex == Dex::Uniswap ? "Uniswap" : "SushiSwap"; }

// Uniswap entries have no V2 factory, so chain_pools asks only for V3 pools there, and ids without
// a case of their own share the last address. For SushiSwap an unknown id gives neither factory,
// which leaves chain_pools without candidates and without a request to send.
Factories factories(Dex dex, std::uint64_t chain_id) {
  auto a = [](std::string_view t) { return Address::parse(t); };
  if (dex == Dex::Uniswap) {
    if (chain_id == 8453) return {a("0x33128a8fc17869897dce68ed026d694621f6fdfd"), std::nullopt};
    if (chain_id == 43114) return {a("0x740b1c1de25031c31ff4fc9a62f554a55cdc1bad"), std::nullopt};
    return {a("0x1f98431c8ad98523631ae4a59f267346ea31f984"), std::nullopt};
  }
  switch (chain_id) {
    case 1: return {a("0xbaceb8ec6b9355dfc0269c18bac9d6e2bdc29c4f"), a("0xc0aee478e3658e2610c5f7a4a2e1777ce9e4f2ac")};
    case 137: return {a("0x917933899c6a5f8e37f31e19f92cdbff7e8ff0e2"), a("0xc35dadb65012ec5796536bd9864ed8773abc74c4")};
    case 8453: return {a("0xc35dadb65012ec5796536bd9864ed8773abc74c4"), a("0x71524b4f93c58fcbf659783284e38825f0622859")};
    case 42161: return {a("0x1af415a1eba07a4986a52b6f2e7de7003d82231e"), a("0xc35dadb65012ec5796536bd9864ed8773abc74c4")};
    case 43114: return {a("0x3e603c14af37ebdad31709c4f848fc6ad5bec715"), a("0xc35dadb65012ec5796536bd9864ed8773abc74c4")};
    default: return {};
  }
}

const Network& current_network() { return network(); }

const Network& default_network() {
  static const Network n = make_default_network();
  return n;
}

void use_network(const Network* n) {
  std::lock_guard lock(g_network_mutex);
  g_network = n;
}

// The spans view constants with static storage, so they stay valid after the call. An unknown base
// gives an empty span, which best_pool takes as nothing to search.
std::span<const std::string_view> base_symbols(std::string_view base) {
  if (base == "ETH") return kEth;
  if (base == "BTC") return kBtc;
  if (base == "ARB") return kArb;
  if (base == "POL") return kPol;
  if (base == "AVAX") return kAvax;
  return {};
}

// An address sits right-aligned in its 32-byte word, so 12 bytes of padding are skipped and the
// next 20 are taken. Factories answer with the zero address when no pool exists, hence the check.
std::optional<Address> word_address(const json& answer) {
  if (!answer.is_string()) return std::nullopt;
  try {
    const std::string bytes = rpc::parse_bytes(answer);
    if (bytes.size() < 32) return std::nullopt;
    const Address a = Address::from_bytes(std::string_view(bytes).substr(12, 20));
    if (a.is_zero()) return std::nullopt;
    return a;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Pairs each matching base token with each stablecoin of the chain. With both factories present a
// pair costs five lookups: four V3 fee tiers and one V2 pair. A failed batch throws to the caller,
// while a single failed entry costs only its own candidate.
Task<std::vector<Pool>> chain_pools(const Chain& chain, std::vector<std::string> symbols, Dex dex) {
  const Network& net = network();
  std::vector<const Token*> bases, quotes;
  for (const auto& t : chain.tokens) {
    for (const auto& s : symbols)
      if (t.symbol == s) {
        bases.push_back(&t);
        break;
      }
    if (is_quote_symbol(t.symbol)) quotes.push_back(&t);
  }
  const Factories f = net.factories(dex, chain.id);
  // Candidates and lookups are filled in lockstep: the reply at index i belongs to the candidate
  // at index i, so a push to one needs a push to the other.
  std::vector<Candidate> candidates;
  std::vector<rpc::RpcCall> lookups;
  for (const Token* b : bases) {
    for (const Token* q : quotes) {
      const auto base = parse_listed(b->address);
      const auto quote = parse_listed(q->address);
      if (!base || !quote) continue;
      if (f.v3) {
        for (auto fee : kFeeTiers) {
          candidates.push_back({PoolVersion::V3, fee, *base, *quote, b->decimals, q->decimals});
          lookups.emplace_back("eth_call", rpc::eth_call_params(*f.v3, abi::encode_call("getPool(address,address,uint24)",
                                                                            {*base, *quote, fee})));
        }
      }
      if (f.v2) {
        candidates.push_back({PoolVersion::V2, 0, *base, *quote, b->decimals, q->decimals});
        lookups.emplace_back("eth_call", rpc::eth_call_params(*f.v2, abi::encode_call("getPair(address,address)", {*base, *quote})));
      }
    }
  }
  if (candidates.empty()) co_return std::vector<Pool>{};

  auto rpc = net.rpc(chain);
  const auto found = co_await rpc.batch(std::move(lookups));
  std::vector<Pool> kept;
  for (std::size_t i = 0; i < candidates.size() && i < found.size(); ++i) {
    const auto* answer = std::get_if<json>(&found[i]);
    if (!answer) continue;
    const auto address = word_address(*answer);
    if (!address) continue;
    const auto& c = candidates[i];
    kept.push_back(Pool{c.version, c.fee, chain.id, 0.0, *address, c.base, c.quote, c.base_decimals, c.quote_decimals});
  }
  if (kept.empty()) co_return kept;

  std::vector<rpc::RpcCall> balances;
  // Depth is the pool's balance of the stablecoin alone; the base side is not valued, which spares
  // a price lookup.
  for (const auto& p : kept) {
    balances.emplace_back("eth_call", rpc::eth_call_params(p.quote, abi::encode_call("balanceOf(address)", {p.address})));
  }
  const auto answers = co_await rpc.batch(std::move(balances));
  std::vector<Pool> out;
  for (std::size_t i = 0; i < kept.size() && i < answers.size(); ++i) {
    const auto* answer = std::get_if<json>(&answers[i]);
    if (!answer || !answer->is_string()) continue;
    std::string bytes;
    try {
      bytes = rpc::parse_bytes(*answer);
    } catch (const std::exception&) {
      continue;
    }
    if (bytes.size() < 32) continue;
    Pool p = kept[i];
    // The raw balance is scaled by the token's decimals: 250000000000 with 6 decimals becomes
    // 250,000 dollars.
    p.liquidity_usd = word_to_f64(std::string_view(bytes).substr(0, 32)) / std::pow(10.0, p.quote_decimals);
    out.push_back(std::move(p));
  }
  co_return out;
}

// Two passes are needed because the threshold depends on the deepest pool. With 1,000,000 at fee
// 3000, 300,000 at fee 500 and 200,000 at fee 100, the threshold is 250,000: the last pool drops
// out and the 300,000 one wins on its fee.
std::optional<Pool> rank(const std::vector<Pool>& pools) {
  std::vector<const Pool*> kept;
  double top = 0;
  for (const auto& p : pools) {
    // Must come before top is updated: an infinite depth would lift the threshold above every real
    // pool.
    if (!std::isfinite(p.liquidity_usd) || !(p.liquidity_usd >= kMinLiquidityUsd)) continue;
    kept.push_back(&p);
    top = std::max(top, p.liquidity_usd);
  }
  if (kept.empty()) return std::nullopt;
  const double threshold = 0.25 * top;
  auto effective_fee = [](const Pool& p) { return p.version == PoolVersion::V3 ? p.fee : kV2EffectiveFee; };
  const Pool* best = nullptr;
  for (const Pool* p : kept) {
    if (p->liquidity_usd < threshold) continue;
    if (!best || effective_fee(*p) < effective_fee(*best) ||
        (effective_fee(*p) == effective_fee(*best) && p->liquidity_usd > best->liquidity_usd)) {
      best = p;
    }
  }
  // Never null here: kept is not empty, and the deepest pool in it always passes a threshold of a
  // quarter of its own depth.
  return *best;
}

// The cache lock is released before the search suspends, so two callers that miss together both
// search, and the later one to finish overwrites the entry.
Task<std::optional<Pool>> best_pool(Dex dex, std::string base) {
  const Network& net = network();
  auto key = std::make_pair(dex, base);
  {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    if (auto it = c.entries.find(key); it != c.entries.end() && net.now_s() - it->second.stored < it->second.ttl) {
      co_return it->second.pool;
    }
  }
  const auto symbol_list = base_symbols(base);
  // An unknown base returns before the cache is written, so it leaves no entry behind.
  if (symbol_list.empty()) co_return std::nullopt;
  std::vector<std::string> symbols(symbol_list.begin(), symbol_list.end());

  // Ethereum, Arbitrum, Base, Polygon, Avalanche: the table's order.
  std::vector<Task<ChainOutcome>> searches;
  // The searches point at the chains behind this span, so that storage must last until all of them
  // have settled.
  const auto table = net.chains();
  for (const auto& chain : table) searches.push_back(search_chain(&chain, symbols, dex));
  auto settled = co_await platform::runtime::settle_all(std::move(searches));
  auto& order = settled.order;
  auto& errors = settled.errors;
  auto& results = settled.results;
  std::vector<Pool> all;
  std::size_t failures = 0;
  // This order decides full ties: rank replaces its choice only for a lower fee or a greater
  // depth, so of two equal pools the one gathered first stays.
  for (auto index : order) {  // completion order
    if (errors[index]) {
      ++failures;
      continue;
    }
    for (auto& p : results[index].pools) all.push_back(std::move(p));
  }
  auto chosen = rank(all);
  // Nothing found because every chain failed is an outage, not an answer. Throwing here also skips
  // the cache, so the next call searches again.
  if (!chosen && failures == table.size() && !table.empty()) {
    throw std::runtime_error(fmt::format("Couldn't reach any network to find {} pools", base));
  }
  {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    // Stamped after the search, so slow lookups do not shorten the entry's life. If four of five
    // chains answered it lasts 60 seconds instead of 21600.
    c.entries[key] = CacheEntry{net.now_s(), failures == 0 ? kCacheSeconds : kPartialCacheSeconds, chosen};
  }
  co_return chosen;
}

// Works out token1 per token0 from the pool's state, then turns it into quote per base. Throws for
// an unknown chain, a short reply or a price that is zero or not finite.
Task<double> spot_price(Pool pool) {
  const Network& net = network();
  const Chain* chain = nullptr;
  for (const auto& c : net.chains())
    if (c.id == pool.chain_id) chain = &c;
  if (!chain) throw std::runtime_error("unknown chain");
  auto rpc = net.rpc(*chain);
  // Pools order their two tokens by address, and reserves and prices follow that order, not base
  // and quote.
  const bool base_first = pool.base < pool.quote;  // byte order = big-endian number order
  const int dec0 = base_first ? pool.base_decimals : pool.quote_decimals;
  const int dec1 = base_first ? pool.quote_decimals : pool.base_decimals;
  const std::string data = pool.version == PoolVersion::V2 ? abi::selector("getReserves()") : abi::selector("slot0()");
  json params = rpc::eth_call_params(pool.address, data);
  const json answer = co_await rpc.request("eth_call", std::move(params));
  const std::string bytes = rpc::parse_bytes(answer);
  if (bytes.size() < 64) throw std::runtime_error("bad pool state");
  const std::string_view view(bytes);
  double p = 0;
  if (pool.version == PoolVersion::V2) {
    const double r0 = word_to_f64(view.substr(0, 32));
    const double r1 = word_to_f64(view.substr(32, 32));
    if (r0 == 0) throw std::runtime_error("empty pool");
    p = r1 / r0;
  } else {
    // The first word of slot0 is the square root of the raw price times 2^96, so it is scaled down
    // and then squared.
    const double s = word_to_f64(view.substr(0, 32)) * std::ldexp(1.0, -96);
    p = s * s;
  }
  // Raw units become whole tokens. With an 18-decimal base first and a 6-decimal quote, a raw 3e-9
  // times 10^12 is 3000.
  p *= std::pow(10.0, dec0 - dec1);
  // Also catches a V2 pool whose second reserve is zero, and keeps the inversion below from
  // dividing by zero.
  if (!(p > 0) || !std::isfinite(p)) throw std::runtime_error("empty pool");
  co_return base_first ? p : 1.0 / p;
}

void clear_cache() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.entries.clear();
}

}  // namespace zavro::web3::pools
