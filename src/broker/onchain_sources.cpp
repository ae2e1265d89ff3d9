/*
 * Gives the quote venues one place to get their chains, contracts, clients and clock, and converts
 * between decimal amounts and raw token units. Lookups go through one accessor, which returns the
 * production set unless a test has put its own in place. A mutex guards that pointer but not the
 * set behind it, so a test set must stay alive and unchanged while in use.
 */
#include "broker/onchain_sources.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/task_group.hpp"
#include "web3/definitive.hpp"
#include "web3/geckoterminal.hpp"
#include "web3/okx_dex.hpp"

namespace zavro::broker::onchain {

namespace {

Sources make_production() {
  Sources s;
  // The entries are functions, so a shared client is fetched when a venue asks for it and not
  // while this set is built.
  s.chains = [] { return web3::chains(); };
  s.rpc = [](const web3::Chain& chain) { return web3::rpc::Rpc::for_chain(chain, {}); };
  s.uniswap = [](std::uint64_t id) { return web3::uniswap::deployment(id); };
  s.pancake = [](std::uint64_t id) { return web3::pancake::contracts(id); };
  s.okx_dex = []() -> web3::okx_dex::Client& { return web3::okx_dex::shared(); };
  s.definitive = []() -> web3::definitive::Client& { return web3::definitive::shared(); };
  s.candles = []() -> web3::geckoterminal::Client& { return web3::geckoterminal::shared(); };
  s.clock = &platform::runtime::system_clock();
  return s;
}

std::mutex g_sources_mutex;
const Sources* g_sources = nullptr;

}  // namespace

const Sources& sources() {
  static const Sources production = make_production();
  std::lock_guard lock(g_sources_mutex);
  return g_sources ? *g_sources : production;
}

void use_sources_for_tests(const Sources* s) {
  std::lock_guard lock(g_sources_mutex);
  g_sources = s;
}

// The pointer leads into the sources' own table, so it is good only as long as that table is.
const web3::Chain* chain_of(std::uint64_t id) {
  for (const auto& chain : sources().chains())
    if (chain.id == id) return &chain;
  return nullptr;
}

uint256_t to_raw(double amount, unsigned decimals) {
  // With 6 decimals, 1.5 becomes 1,500,000, while 0.0000001 truncates to 0 and is raised to 1
  // below.
  double raw = std::trunc(amount * std::pow(10.0, decimals));
  if (!(raw >= 1)) raw = 1;  // NaN too
  static const uint256_t cap = web3::max_uint(128);
  // Compared as a double before converting, so infinity gives the cap instead of reaching the
  // integer conversion.
  if (raw >= std::ldexp(1.0, 128)) return cap;
  return uint256_t(raw);
}

// A double holds 53 significant bits, so large raw amounts lose their low digits; the result suits
// prices, not exact transfers.
double from_raw(const uint256_t& raw, unsigned decimals) {
  return raw.convert_to<double>() / std::pow(10.0, decimals);
}

platform::runtime::Task<std::pair<Quotes, Quotes>> both_batches(platform::runtime::Task<Quotes> first,
                                                                 platform::runtime::Task<Quotes> second) {
  std::vector<platform::runtime::Task<Quotes>> batches;
  batches.push_back(std::move(first));
  batches.push_back(std::move(second));
  auto settled = co_await platform::runtime::settle_all(std::move(batches));
  // Errors are looked at before either result is read. If both batches failed, the second error is
  // dropped.
  if (settled.errors[0]) std::rethrow_exception(settled.errors[0]);
  if (settled.errors[1]) std::rethrow_exception(settled.errors[1]);
  auto& a = settled.results[0];
  auto& b = settled.results[1];
  co_return std::pair<Quotes, Quotes>(std::move(a), std::move(b));
}

}  // namespace zavro::broker::onchain
