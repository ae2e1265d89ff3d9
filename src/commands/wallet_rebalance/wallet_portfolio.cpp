// Reading the connected wallet and pricing what it holds.

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "broker/mod.hpp"
#include "broker/order_value.hpp"
#include "commands/wallet_rebalance/wallet_rebalance.hpp"
#include "helix/registry.hpp"
#include "platform/text.hpp"
#include "web3/balances.hpp"
#include "web3/rpc.hpp"
#include "web3/session.hpp"
#include "web3/uniswap.hpp"

namespace zavro::commands::wallet_rebalance {

namespace text = platform::text;
namespace pw = zavro::portfolio::wallet;
using helix::platform::PlatformId;
using web3::rpc::Rpc;

// ----------------------------------------------------------- chain access

namespace {

// Guards installed_access, the replacement for the standard chain lookups; empty means the
// standard ones apply.
std::mutex access_mutex;
std::optional<ChainAccess> installed_access;

// The standard lookups: the built-in chain table, the Uniswap deployments, and a client that
// honours the user's RPC overrides.
ChainAccess default_access() {
  ChainAccess a;
  a.chain = [](std::uint64_t id) { return web3::chain_by_id(id); };
  a.deployment = [](std::uint64_t id) { return web3::uniswap::deployment(id); };
  a.rpc = [](const web3::Chain& chain, const watcher::settings::AppSettings& settings) {
    return Rpc::for_chain(chain, settings.web3_rpc_overrides);
  };
  return a;
}

}  // namespace

// The standard access is a static built on the first call, so it outlives every use; the lock
// covers only the look at the installed one.
const ChainAccess& chain_access() {
  static const ChainAccess standard = default_access();
  std::lock_guard lock(access_mutex);
  return installed_access ? *installed_access : standard;
}

// Puts other lookups in place for the whole process; std::nullopt restores the standard ones.
void use_chain_access(std::optional<ChainAccess> access) {
  std::lock_guard lock(access_mutex);
  installed_access = std::move(access);
}

// ------------------------------------------------------------ JSON forms

void to_json(nlohmann::ordered_json& out, const WalletHolding& h) {
  out = nlohmann::ordered_json::object();
  out["symbol"] = h.symbol;
  out["token"] = h.token;
  out["amount"] = h.amount;
  // An unknown price is written as null, so the interface can tell it from a price of zero; the
  // value beside it is then 0.
  out["price_usd"] = h.price_usd ? nlohmann::ordered_json(*h.price_usd) : nlohmann::ordered_json(nullptr);
  out["value_usd"] = h.value_usd;
}

void to_json(nlohmann::ordered_json& out, const WalletChainPortfolio& c) {
  out = nlohmann::ordered_json::object();
  out["chain_id"] = c.chain_id;
  out["chain"] = c.chain;
  auto holdings = nlohmann::ordered_json::array();
  for (const auto& h : c.holdings) holdings.push_back(h);
  out["holdings"] = std::move(holdings);
  out["total_usd"] = c.total_usd;
  // The key is left out entirely when the chain was read without trouble.
  if (c.error) out["error"] = *c.error;
}

// ------------------------------------------------------------ the address

std::string wallet_address(std::uint64_t chain_id) {
  // Answers the connected address only if the session has approved this chain, with a separate
  // message for no wallet and for a chain that is not approved.
  const auto status = web3::session::status();
  if (!status.session) throw std::runtime_error("Connect your wallet first (Settings → DEX Trading).");
  const auto& chains = status.session->chains;
  if (std::find(chains.begin(), chains.end(), chain_id) == chains.end())
    throw std::runtime_error("Your wallet hasn't approved this network. Reconnect it with this network enabled.");
  return status.session->address;
}

// ---------------------------------------------------------------- pricing

namespace {

// Base first, Ethereum last; unknown chains after all of them.
int display_rank(std::uint64_t id) {
  constexpr std::uint64_t order[] = {8453, 42161, 137, 43114, 1};
  for (int i = 0; i < 5; ++i)
    if (order[i] == id) return i;
  return 5;
}

// Fiat and stablecoins are taken at one dollar each and never quoted.
bool priced_at_par(std::string_view symbol) {
  const std::string kind = types::classify(symbol);
  return kind == "fiat" || kind == "stablecoin";
}

// The match of a balance in the chain's asset list: by address ignoring
// case, or the native coin for a balance without one.
const WalletAsset* match_asset(const std::vector<WalletAsset>& assets, const web3::rpc::AssetBalance& balance) {
  for (const auto& a : assets) {
    // The two cases never mix: a balance with an address matches only an asset with one, so a
    // token can't be taken for the native coin.
    if (balance.address) {
      if (a.address && text::iequals(*a.address, *balance.address)) return &a;
    } else if (!a.address) {
      return &a;
    }
  }
  return nullptr;
}

// Collects the coins that need a market price. The set removes duplicates, so several tokens with
// the same pricing base lead to one quote.
std::set<std::string> base_coins(const std::vector<WalletAsset>& assets) {
  std::set<std::string> bases;
  for (const auto& a : assets) {
    if (priced_at_par(a.symbol)) continue;
    if (auto base = pw::pricing_base(a.token)) bases.insert(*base);
  }
  return bases;
}

// Prefers the last price, then the middle of ask and bid: 10.2 and 10.0 give 10.1. One side alone
// is not enough. The average goes through present as well, so it meets the same test as a quoted
// price.
std::optional<double> quote_price(const broker::PriceData& q) {
  using broker::order_value::present;
  if (auto last = present(q.last)) return last;
  const auto ask = present(q.ask), bid = present(q.bid);
  if (ask && bid) return present((*ask + *bid) / 2);
  return std::nullopt;
}

// Builds the adapter on the blocking pool, so its construction doesn't hold up the other
// coroutines.
Task<broker::AdapterPtr> open_dex(PlatformId id) {
  auto build = [id] { return helix::registry::build_adapter(id); };
  co_return co_await platform::runtime::run_blocking(std::move(build));
}

// One base coin from the first DEX quote venue that prices it.
Task<void> price_base(std::string coin, std::shared_ptr<std::mutex> mutex, std::shared_ptr<PriceMap> out) {
  // Tried in this order; the second venue is asked only when the first throws or gives no usable
  // price.
  static constexpr PlatformId kVenues[] = {PlatformId::Uniswap, PlatformId::Sushiswap};
  for (PlatformId venue : kVenues) {
    std::optional<double> price;
    try {
      auto adapter = co_await open_dex(venue);
      const std::string pair = fmt::format("{}-USD", coin);
      const auto quote = co_await adapter->get_price(pair);
      price = quote_price(quote);
    } catch (const std::exception&) {
      // A venue that cannot price the coin hands over to the next one.
    }
    if (price) {
      std::lock_guard lock(*mutex);
      // The lock is taken only for the insert, after the awaits, so jobs never wait for each
      // other's network calls. If no venue has a price, the coin is simply missing from the map.
      out->emplace(coin, *price);
      co_return;
    }
  }
}

// The route output of `amount_in` raw units of `token` in whole USDC, or
// nothing when no route exists.
Task<std::optional<double>> usdc_out(Rpc& rpc, const web3::uniswap::Deployment& dep, web3::Address token,
                                     web3::uint256_t amount_in, int usdc_decimals) {
  std::optional<double> out;
  // Any standard exception from the route search counts as no price, which keeps one token's
  // failure from ending the pricing of the rest. An output of 2,500,000 with 6 decimals gives 2.5.
  try {
    auto best = co_await web3::uniswap::best_route(rpc, dep, token, dep.usdc, amount_in);
    out = best.amount_out.convert_to<double>() / std::pow(10.0, usdc_decimals);
  } catch (const std::exception&) {
  }
  co_return out;
}

}  // namespace

// Starts one job per coin and waits for all of them. The map and its mutex are shared pointers
// that each job holds by value, so they live as long as the last job needs them.
Task<PriceMap> dex_prices(std::set<std::string> bases) {
  auto mutex = std::make_shared<std::mutex>();
  auto prices = std::make_shared<PriceMap>();
  std::vector<Task<void>> jobs;
  for (const auto& coin : bases) jobs.push_back(price_base(coin, mutex, prices));
  co_await platform::runtime::run_all(std::move(jobs));
  std::lock_guard lock(*mutex);
  co_return *prices;
}

// Prices each asset from the first source that applies: one dollar for fiat and stablecoins, the
// given base prices for a token with a pricing base, or a route to USDC for other tokens. A base
// coin missing from the map does not fall back to a route. An asset without a price gets no entry,
// so callers must look it up with find.
Task<PriceMap> price_assets(Rpc& rpc, const web3::Chain& chain, std::vector<WalletAsset> assets, PriceMap bases) {
  PriceMap prices;
  const auto dep = chain_access().deployment(chain.id);
  for (const auto& asset : assets) {
    std::optional<double> price;
    if (priced_at_par(asset.symbol)) {
      price = 1.0;
    } else if (auto base = pw::pricing_base(asset.token)) {
      if (auto it = bases.find(*base); it != bases.end()) price = it->second;
    } else if (dep && asset.address) {
      const auto token = web3::Address::try_parse(*asset.address);
      if (token) {
        // Used when the chain's token table doesn't list the deployment's USDC address.
        int usdc_decimals = 6;
        for (const auto& t : chain.tokens)
          if (auto a = web3::Address::try_parse(t.address); a && *a == dep->usdc) {
            usdc_decimals = t.decimals;
            break;
          }
        // One whole unit first; a token worth less than a cent is quoted
        // for a million units.
        static constexpr unsigned kShifts[] = {0, 6};
        // A token worth 0.00002 dollars gives less than a cent for one unit, so a million units
        // are quoted: 20 dollars, divided by 10^6, is 0.00002 again. If even that yields under a
        // cent, the token stays without a price.
        for (unsigned k : kShifts) {
          const web3::uint256_t amount = web3::pow10(asset.decimals + k);
          const auto out = co_await usdc_out(rpc, *dep, *token, amount, usdc_decimals);
          // No route for one unit ends the attempt; the larger amount is tried only after an
          // answer that was too small.
          if (!out) break;
          if (*out >= 0.01) {
            price = *out / std::pow(10.0, k);
            break;
          }
        }
      }
    }
    if (price) prices[asset.symbol] = *price;
  }
  co_return prices;
}

// Reads one chain's balances and prices them together with the template's targets. Returns the
// snapshot and the amount of native coin actually kept back for gas. Most parameters are taken by
// value because they must survive the awaits; chain and clock are references the caller has to
// keep alive.
Task<std::pair<AccountSnapshot, double>> wallet_snapshot(platform::AppHandle app, const web3::Chain& chain,
                                                         types::AllocationTemplate tmpl, std::string address,
                                                         std::vector<WalletAsset> assets, double gas_reserve,
                                                         Clock& clock) {
  const auto settings = watcher::settings::load(app);
  Rpc rpc = chain_access().rpc(chain, settings);
  const auto read = co_await web3::rpc::chain_balances(rpc, chain, address);
  // A plan needs the full balances, so a read error ends it here, whereas wallet_portfolio shows
  // the error beside the chain.
  if (read.error) throw std::runtime_error(fmt::format("Couldn't read your {} balances: {}", chain.name, *read.error));
  // Balances that match nothing in the chain's asset list are dropped here and appear in neither
  // the holdings nor the plan.
  std::vector<std::pair<std::string, double>> pairs;
  for (const auto& balance : read.assets)
    if (const WalletAsset* a = match_asset(assets, balance)) pairs.emplace_back(a->symbol, balance.amount);
  AccountSnapshot snap;
  snap.platform = fmt::format("wallet_{}", chain.key);
  snap.holdings = pw::holdings_after_reserve(pairs, chain.native_symbol, gas_reserve);
  double native = 0;
  for (const auto& [symbol, amount] : pairs)
    if (symbol == chain.native_symbol) {
      native = amount;
      break;
    }
  // A wallet can't keep back more than it has: with a reserve of 0.002, a balance of 0.05 holds
  // back 0.002 and one of 0.001 holds back 0.001.
  const double held_back = std::min(native, std::max(gas_reserve, 0.0));

  // Prices are needed for what is held and for what the template wants to buy. The native coin is
  // added even if the reserve used up its whole holding, because the plan shows the reserve in
  // dollars.
  std::set<std::string> wanted;
  for (const auto& h : snap.holdings) wanted.insert(h.symbol);
  for (const auto& a : tmpl.assets) wanted.insert(a.symbol);
  wanted.insert(std::string(chain.native_symbol));
  std::vector<WalletAsset> to_price;
  for (const auto& a : assets)
    if (wanted.count(a.symbol)) to_price.push_back(a);
  auto bases = co_await dex_prices(base_coins(to_price));
  auto prices = co_await price_assets(rpc, chain, to_price, std::move(bases));
  // A wanted fiat or stablecoin symbol that is not among the chain's assets was never passed to
  // price_assets, so it gets its one dollar here.
  for (const auto& symbol : wanted)
    if (priced_at_par(symbol) && !prices.count(symbol)) prices[symbol] = 1.0;
  snap.prices = std::move(prices);
  // Stamped after the reads and quotes, so the time marks when the snapshot was complete.
  snap.snapshot_at = types::utc_text(clock.now_ms());
  co_return std::pair<AccountSnapshot, double>(std::move(snap), held_back);
}

namespace {

// The result slot of one chain, shared by its job and the list in wallet_portfolio. A null chain
// means that the job never began.
struct ChainRead {
  const web3::Chain* chain = nullptr;
  web3::rpc::ChainBalances balances;
};

// Owns the chain's client for as long as its read runs.
Task<void> read_chain_into(Rpc rpc, const web3::Chain* chain, std::string address, std::shared_ptr<ChainRead> out) {
  // Set before the await, so a slot whose read has begun can be told from one that never ran.
  out->chain = chain;
  out->balances = co_await web3::rpc::chain_balances(rpc, *chain, std::move(address));
}

}  // namespace

// Reads the chains at the same time, keeps the approved ones in display order, prices the base
// coins once for all of them and then builds each chain's list. A chain whose balances can't be
// read still appears, with its error.
Task<std::vector<WalletChainPortfolio>> wallet_portfolio(platform::AppHandle app) {
  const auto status = web3::session::status();
  if (!status.session) throw std::runtime_error("No wallet connected");
  const auto settings = watcher::settings::load(app);
  const auto& access = chain_access();

  // Every chain is read, at once; only the approved ones are shown.
  std::vector<std::shared_ptr<ChainRead>> reads;
  std::vector<Task<void>> jobs;
  for (const auto& entry : web3::chains()) {
    const web3::Chain* chain = access.chain(entry.id);
    if (!chain) continue;
    auto slot = std::make_shared<ChainRead>();
    // The slot goes into the list and the job as a shared pointer, so it stays valid whichever of
    // the two ends first.
    reads.push_back(slot);
    jobs.push_back(read_chain_into(access.rpc(*chain, settings), chain, status.session->address, slot));
  }
  co_await platform::runtime::run_all(std::move(jobs));
  const auto& approved = status.session->chains;
  // The null test must come before the approval test, which reads the chain's id.
  std::erase_if(reads, [&](const std::shared_ptr<ChainRead>& r) {
    return !r->chain || std::find(approved.begin(), approved.end(), r->chain->id) == approved.end();
  });
  // Stable, so chains that share the last rank keep the order of the chain table.
  std::stable_sort(reads.begin(), reads.end(), [](const auto& a, const auto& b) {
    return display_rank(a->chain->id) < display_rank(b->chain->id);
  });

  // A matched balance tagged with its chain's index in reads. The list must not be sorted or
  // trimmed after this point, or the indexes would name the wrong chain.
  struct Found {
    std::size_t chain;
    WalletAsset asset;
    double amount;
  };
  std::vector<Found> found;
  std::vector<WalletAsset> all;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const auto assets = pw::chain_assets(*reads[i]->chain);
    for (const auto& balance : reads[i]->balances.assets)
      if (const WalletAsset* a = match_asset(assets, balance)) {
        // The asset is copied, since the pointer leads into a list that ends with this pass of the
        // loop.
        found.push_back({i, *a, balance.amount});
        all.push_back(*a);
      }
  }
  // Asked once for all chains, so a coin held on several of them costs one quote and has the same
  // price everywhere.
  const PriceMap bases = co_await dex_prices(base_coins(all));

  std::vector<WalletChainPortfolio> out;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const web3::Chain& chain = *reads[i]->chain;
    std::vector<WalletAsset> assets;
    for (const auto& f : found)
      if (f.chain == i) assets.push_back(f.asset);
    // A new client, because the earlier one was moved into the read job.
    Rpc rpc = access.rpc(chain, settings);
    const PriceMap prices = co_await price_assets(rpc, chain, std::move(assets), bases);
    WalletChainPortfolio entry;
    entry.chain_id = chain.id;
    entry.chain = std::string(chain.name);
    entry.error = reads[i]->balances.error;
    for (const auto& f : found) {
      if (f.chain != i) continue;
      // Starts without a price and with a value of 0, so an unpriced holding is still listed but
      // adds nothing to the total.
      WalletHolding h{f.asset.symbol, f.asset.token, f.amount, std::nullopt, 0};
      if (auto it = prices.find(f.asset.symbol); it != prices.end()) {
        h.price_usd = it->second;
        h.value_usd = f.amount * it->second;
      }
      entry.total_usd += h.value_usd;
      entry.holdings.push_back(std::move(h));
    }
    // Largest value first. Holdings without a price sink to the end, and equal values keep the
    // order in which the balances were read.
    std::stable_sort(entry.holdings.begin(), entry.holdings.end(),
                     [](const WalletHolding& a, const WalletHolding& b) { return a.value_usd > b.value_usd; });
    out.push_back(std::move(entry));
  }
  co_return out;
}

}  // namespace zavro::commands::wallet_rebalance
