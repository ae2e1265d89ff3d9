/*
 * Prices assets in dollars from the on-chain routers of three venues and refuses to trade.
 * find_market searches the chains a venue serves for the route where a fixed USDC amount buys the
 * most, and keeps the result in a cache shared by every adapter in the process. Price and book
 * requests first get that market, then probe it for a bid and an ask; the book adds a ladder of
 * larger sizes. Candles use the market only for its direct pool, and the instrument list comes
 * from the token tables without any quote.
 */
#include "broker/routed_dex.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "broker/onchain.hpp"
#include "broker/onchain_sources.hpp"
#include "web3/aero.hpp"
#include "web3/geckoterminal.hpp"
#include "web3/pancake.hpp"
#include "web3/pharaoh.hpp"
#include "web3/pools.hpp"

namespace zavro::broker::routed_dex {

namespace {

namespace aero = web3::aero;
namespace pharaoh = web3::pharaoh;
namespace pancake = web3::pancake;
using web3::Address;
using onchain::from_raw;
using onchain::to_raw;
using web3::uint256_t;

// Markets are chosen at this size but the bid and ask are probed at 25 dollars, so the chosen
// route need not be the best one for a very small trade.
constexpr double kRoutedSearchUsd = 10000;
constexpr double kRoutedProbeUsd = 25;

using AnyRoute = std::variant<aero::Route, pharaoh::Route, pancake::Route>;

// The two routes are ranked separately and may pass through different pools. Addresses and
// decimals belong to the tokens on chain_id, so the fields are only meaningful together.
struct RoutedMarket {
  AnyRoute buy;
  AnyRoute sell;
  std::uint64_t chain_id = 0;
  Address base_token;
  // The pool of the best-ranked one-hop buy route, which may differ from the route in buy. Empty
  // when each ranked route takes more hops.
  std::optional<Address> direct_pool;
  std::uint8_t base_decimals = 0;
  std::uint8_t usdc_decimals = 0;
};

// Each entry holds the monotonic time it was stored. An expired entry stays until a new search
// replaces it or the cache is cleared.
struct MarketCache {
  std::mutex mutex;
  std::map<std::pair<Venue, std::string>, std::pair<std::chrono::steady_clock::time_point, RoutedMarket>> entries;
};

// Built on first use and shared by all adapters, so entries may be touched only while holding its
// mutex.
MarketCache& market_cache() {
  static MarketCache c;
  return c;
}

platform::runtime::Clock& market_clock() {
  auto* clock = onchain::sources().clock;
  return clock ? *clock : platform::runtime::system_clock();
}

// Aero asks its own table of chains, while the other two compare ids written here, so a new chain
// for those has to be added in this switch too.
bool serves(Venue venue, std::uint64_t chain_id) {
  switch (venue) {
    case Venue::Aero: return aero::aero(chain_id).has_value();
    case Venue::Pharaoh: return chain_id == 43114;
    case Venue::PancakeSwap: return chain_id == 1 || chain_id == 8453 || chain_id == 42161;
  }
  return false;
}

// The pool of a one-hop route, when the route names it.
std::optional<Address> one_hop_pool(const AnyRoute& route) {
  // The lambda is compiled for each route type, so a new alternative in AnyRoute needs tokens and
  // pools members as well.
  return std::visit(
      [](const auto& r) -> std::optional<Address> {
        if (r.tokens.size() == 2 && r.pools.size() == 1) return r.pools.front();
        return std::nullopt;
      },
      route);
}

using RankedRoutes = std::vector<std::pair<AnyRoute, uint256_t>>;

// Keeps the order the venue's ranking gave, because find_market takes the front entry as the best.
template <class Ranked>
RankedRoutes wrap(Ranked ranked) {
  RankedRoutes out;
  out.reserve(ranked.size());
  for (auto& [route, amount] : ranked) out.emplace_back(AnyRoute(std::move(route)), std::move(amount));
  return out;
}

// Throws when the venue has no contracts on the chain; find_market catches that and drops only the
// token it was trying. The chain is held by reference and must outlive the task.
Task<RankedRoutes> ranked(Venue venue, const web3::Chain& chain, Address token_in, Address token_out,
                          uint256_t amount) {
  auto rpc = onchain::sources().rpc(chain);
  switch (venue) {
    case Venue::Aero: {
      const auto context = aero::aero(chain.id);
      if (!context) throw Error(fmt::format("Aero isn't on {}", chain.name));
      auto found = co_await aero::ranked_routes(rpc, *context, chain.id, token_in, token_out, amount);
      co_return wrap(std::move(found));
    }
    case Venue::Pharaoh: {
      const auto hubs = pharaoh::contracts(chain.id);
      if (!hubs) throw Error(fmt::format("Pharaoh isn't on {}", chain.name));
      auto found = co_await pharaoh::ranked_routes(rpc, *hubs, token_in, token_out, amount);
      co_return wrap(std::move(found));
    }
    case Venue::PancakeSwap: {
      const auto& from = onchain::sources().pancake;
      std::optional<pancake::Contracts> context;
      // A replacement contract source is asked only for chains that serves accepts; on others the
      // context stays empty and the error below is raised.
      if (serves(venue, chain.id)) context = from ? from(chain.id) : pancake::contracts(chain.id);
      if (!context) throw Error(fmt::format("PancakeSwap isn't on {}", chain.name));
      auto found = co_await pancake::ranked_routes(rpc, *context, token_in, token_out, amount);
      co_return wrap(std::move(found));
    }
  }
  co_return RankedRoutes{};
}

// The route is a by-value parameter, so the pointers get_if takes into it stay valid across the
// awaits.
Task<onchain::Quotes> quote_amounts(const web3::Chain& chain, AnyRoute route, std::vector<uint256_t> amounts) {
  if (amounts.empty()) co_return onchain::Quotes{};  // nothing asked, nothing sent
  auto rpc = onchain::sources().rpc(chain);
  if (auto* r = std::get_if<aero::Route>(&route)) {
    auto jobs = web3::routing::jobs_for(*r, std::move(amounts));
    co_return co_await aero::quote_jobs(rpc, std::move(jobs));
  }
  if (auto* r = std::get_if<pharaoh::Route>(&route)) {
    auto jobs = web3::routing::jobs_for(*r, std::move(amounts));
    co_return co_await pharaoh::quote_jobs(rpc, std::move(jobs));
  }
  // Only the Pancake alternative is left here; a fourth route type would make this std::get throw
  // until it has a branch of its own.
  auto& r = std::get<pancake::Route>(route);
  auto jobs = web3::routing::jobs_for(r, std::move(amounts));
  co_return co_await pancake::quote_jobs(rpc, std::move(jobs));
}

using Outputs = std::vector<std::optional<double>>;

// Sell amounts in base units bring dollars; buy amounts in dollars bring
// base units. An empty list asks nothing.
Task<std::pair<Outputs, Outputs>> both_sides(const RoutedMarket& market, std::vector<double> sell_amounts,
                                             std::vector<double> buy_amounts) {
  // Each side is scaled by the token it spends: with 6 decimals, 25 dollars are 25,000,000 raw
  // units.
  std::vector<uint256_t> sell_raw, buy_raw;
  for (double x : sell_amounts) sell_raw.push_back(to_raw(x, market.base_decimals));
  for (double x : buy_amounts) buy_raw.push_back(to_raw(x, market.usdc_decimals));
  const web3::Chain* chain = onchain::chain_of(market.chain_id);
  if (!chain) throw Error("unknown chain");
  auto sells = quote_amounts(*chain, market.sell, std::move(sell_raw));
  auto buys = quote_amounts(*chain, market.buy, std::move(buy_raw));
  auto [sold, bought] = co_await onchain::both_batches(std::move(sells), std::move(buys));
  Outputs dollars, base;
  // The decimals swap on the way back, since sells pay out USDC and buys pay out the base. A
  // failed quote keeps its empty slot, so results still line up with the amounts asked.
  for (const auto& q : sold) dollars.push_back(q ? std::optional(from_raw(*q, market.usdc_decimals)) : std::nullopt);
  for (const auto& q : bought) base.push_back(q ? std::optional(from_raw(*q, market.base_decimals)) : std::nullopt);
  co_return std::pair(std::move(dollars), std::move(base));
}

// Buy with 25 dollars, then sell back exactly what that bought.
Task<std::pair<double, double>> bid_ask(const RoutedMarket& market) {
  // The steps run in sequence because the sell size is the buy result. If 25 dollars buy 0.01, the
  // ask is 2,500; if selling 0.01 brings 24.90, the bid is 2,490.
  std::vector<double> buy_probe{kRoutedProbeUsd};
  auto first = co_await both_sides(market, {}, std::move(buy_probe));
  if (first.second.empty() || !first.second[0]) throw Error("buy quote failed");
  const double got = *first.second[0];
  const double ask = onchain::probe_ratio(kRoutedProbeUsd, got, "buy quote failed");
  std::vector<double> sell_probe{got};
  auto second = co_await both_sides(market, std::move(sell_probe), {});
  if (second.first.empty() || !second.first[0]) throw Error("sell quote failed");
  const double bid = onchain::probe_ratio(*second.first[0], got, "sell quote failed");
  co_return std::pair(bid, ask);
}

// The lock is released during the search, so no await happens under it. Callers that miss together
// each search, and the last one to finish sets the entry.
Task<RoutedMarket> find_market(Venue venue, std::string pair) {
  const std::string base = onchain::base_of(pair);
  const auto key = std::make_pair(venue, base);
  auto& clock = market_clock();
  {
    auto& c = market_cache();
    std::lock_guard lock(c.mutex);
    // An entry aged 299 seconds is reused; at exactly 300 it is searched again.
    if (auto it = c.entries.find(key); it != c.entries.end() &&
                                       clock.monotonic() - it->second.first < std::chrono::seconds(kMarketSeconds))
      co_return it->second.second;
  }
  const auto symbols = web3::pools::base_symbols(base);
  std::optional<std::pair<double, RoutedMarket>> best;
  for (const auto& chain : onchain::sources().chains()) {
    if (!serves(venue, chain.id)) continue;
    // Both routes are priced against USDC, so a chain without a USDC row cannot give a market.
    const auto usdc_row = std::find_if(chain.tokens.begin(), chain.tokens.end(),
                                       [](const web3::Token& t) { return t.symbol == "USDC"; });
    if (usdc_row == chain.tokens.end()) continue;
    const Address usdc = Address::parse(usdc_row->address);
    for (const auto& token : chain.tokens) {
      if (std::find(symbols.begin(), symbols.end(), token.symbol) == symbols.end()) continue;
      const Address token_address = Address::parse(token.address);
      const uint256_t amount = to_raw(kRoutedSearchUsd, usdc_row->decimals);
      RankedRoutes buys;
      // If every candidate fails this way, the caller gets the "No ... pool" error below, not the
      // cause.
      try {
        buys = co_await ranked(venue, chain, usdc, token_address, amount);
      } catch (const std::exception&) {
        continue;  // this token only
      }
      if (buys.empty()) continue;
      // Compared in whole base units, as token decimals may differ between chains.
      const double out = from_raw(buys.front().second, token.decimals);
      // Tested before the sell search, so a candidate that cannot win costs no second ranking.
      if (best && best->first >= out) continue;  // the earlier candidate wins ties
      RankedRoutes sells;
      try {
        // Ranks the way back for the raw amount the best buy returned, so both routes suit the
        // same trade size.
        sells = co_await ranked(venue, chain, token_address, usdc, buys.front().second);
      } catch (const std::exception&) {
        continue;
      }
      // A base that can be bought but not sold back never replaces the best so far.
      if (sells.empty()) continue;
      std::optional<Address> direct;
      for (const auto& entry : buys) {
        if ((direct = one_hop_pool(entry.first))) break;
      }
      best.emplace(out, RoutedMarket{buys.front().first, sells.front().first, chain.id, token_address, direct,
                                     token.decimals, usdc_row->decimals});
    }
  }
  // A failed search is not cached, so the next call searches again.
  if (!best) throw Error(fmt::format("No {} pool for {} on its networks", display_name(venue), base));
  {
    auto& c = market_cache();
    std::lock_guard lock(c.mutex);
    // Stamped after the search, so its duration does not count towards the entry's age.
    c.entries.insert_or_assign(key, std::make_pair(clock.monotonic(), best->second));
  }
  co_return best->second;
}

}  // namespace

std::string_view display_name(Venue venue) {
  switch (venue) {
    case Venue::Aero: return "Aero";
    case Venue::Pharaoh: return "Pharaoh";
    case Venue::PancakeSwap: return "PancakeSwap";
  }
  return "";
}

void clear_market_cache() {
  auto& c = market_cache();
  std::lock_guard lock(c.mutex);
  c.entries.clear();
}

AdapterPtr RoutedDexAdapter::aero() { return std::make_unique<RoutedDexAdapter>(Venue::Aero); }
AdapterPtr RoutedDexAdapter::pharaoh() { return std::make_unique<RoutedDexAdapter>(Venue::Pharaoh); }
AdapterPtr RoutedDexAdapter::pancakeswap() { return std::make_unique<RoutedDexAdapter>(Venue::PancakeSwap); }

Task<std::vector<Balance>> RoutedDexAdapter::get_balances() { co_return std::vector<Balance>{}; }
Task<std::vector<Order>> RoutedDexAdapter::get_orders(std::string) { co_return std::vector<Order>{}; }

// The unreachable co_return makes this a coroutine, so the refusal arrives through the task.
// not_sent tells the caller that no order left.
Task<Json> RoutedDexAdapter::place_order(OrderParams, SendKey) {
  throw Error(onchain::trade_via_wallet(display_name(venue_)), FailureKind::not_sent);
  co_return Json{};
}

Task<void> RoutedDexAdapter::cancel_order(std::string) {
  throw Error(onchain::trade_via_wallet(display_name(venue_)));
  co_return;
}

Task<PriceData> RoutedDexAdapter::get_price(std::string pair) {
  const auto market = co_await find_market(venue_, pair);
  const auto [bid, ask] = co_await bid_ask(market);
  co_return PriceData{std::move(pair), ask, bid, (bid + ask) / 2, std::nullopt, std::nullopt, std::nullopt};
}

// Bids need base sizes and asks need dollar sizes, so the ladder is divided by the mid for one
// side: at a mid of 2,500, a 5,000 dollar rung sells 2 units.
Task<Orderbook> RoutedDexAdapter::get_orderbook(std::string pair) {
  const auto market = co_await find_market(venue_, pair);
  const auto [bid, ask] = co_await bid_ask(market);
  const double mid = (bid + ask) / 2;
  std::vector<double> base_sizes;
  for (double usd : onchain::kLadderUsd) base_sizes.push_back(usd / mid);
  std::vector<double> usd_sizes(onchain::kLadderUsd.begin(), onchain::kLadderUsd.end());
  // The sizes are copied in, because marginal_levels needs them again beside the results.
  auto [sold, bought] = co_await both_sides(market, base_sizes, usd_sizes);
  auto bids = onchain::marginal_levels(base_sizes, sold, true);
  auto asks = onchain::marginal_levels(usd_sizes, bought, false);
  co_return onchain::quote_book(std::move(pair), bid, ask, std::move(bids), std::move(asks));
}

Task<std::vector<Candle>> RoutedDexAdapter::get_ohlcv(std::string pair, std::string timeframe) {
  co_return co_await get_ohlcv_before(std::move(pair), std::move(timeframe), std::numeric_limits<std::int64_t>::max());
}

Task<std::vector<Candle>> RoutedDexAdapter::get_ohlcv_before(std::string pair, std::string timeframe,
                                                             std::int64_t before) {
  std::optional<std::int64_t> end;
  // The largest integer is get_ohlcv's mark for "no end" and becomes an empty optional here.
  if (before != std::numeric_limits<std::int64_t>::max()) end = before;
  const auto market = co_await find_market(venue_, pair);
  const std::string base = onchain::base_of(pair);
  // Such a market can still be priced; only charting needs a single pool.
  if (!market.direct_pool)
    throw Error(fmt::format("{} has no direct {}/USDC pool to chart", display_name(venue_), base));
  auto& candles = onchain::sources().candles();
  auto answer =
      co_await candles.candles(end, std::move(timeframe), market.chain_id, *market.direct_pool, market.base_token);
  co_return std::move(answer.rows);
}

// A base is listed on a matching token symbol alone, so get_price may still find no route for it.
Task<std::vector<Instrument>> RoutedDexAdapter::get_instruments() {
  std::vector<std::string_view> kept;
  for (auto base : onchain::kBases) {
    const auto symbols = web3::pools::base_symbols(base);
    // One flag over all chains, so a base present on several is listed once.
    bool listed = false;
    for (const auto& chain : web3::chains()) {
      if (!serves(venue_, chain.id)) continue;
      for (const auto& token : chain.tokens)
        if (std::find(symbols.begin(), symbols.end(), token.symbol) != symbols.end()) listed = true;
    }
    if (listed) kept.push_back(base);
  }
  co_return onchain::usd_instruments(kept);
}

}  // namespace zavro::broker::routed_dex
