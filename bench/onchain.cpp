// One synthetic order book per on-chain venue against a loopback node that
// holds every reply 50 ms. A book asks the whole six-rung ladder in one
// batch per side, both sides at once, so its cost is a few round trips
// whatever the number of rungs: the counters give the round trips (elapsed
// time over 50 ms) and the HTTP requests of one book. Uniswap reads the
// pool price, then sends its probe and its ladder together (both are sized
// from that price alone): two round trips. The routed venues need three in
// a row: the buy probe, the sell probe of what it bought, then the ladder
// sized at the mid of those two.
// The pool search and the routed market search are done once before the
// timing and then come from their caches, as they do for a trader.

#include <benchmark/benchmark.h>

#include <chrono>

#include "broker/definitive.hpp"
#include "broker/dex.hpp"
#include "broker/okx_dex.hpp"
#include "broker/onchain_sources.hpp"
#include "broker/routed_dex.hpp"
#include "fakes/fake_amm.hpp"
#include "fakes/fake_dex_services.hpp"
#include "fakes/fake_rpc.hpp"
#include "platform/block_on.hpp"
#include "web3/aero.hpp"
#include "web3/definitive.hpp"
#include "web3/okx_dex.hpp"
#include "web3/pancake.hpp"
#include "web3/pharaoh.hpp"
#include "web3/pools.hpp"

namespace {

using namespace zavro;
using web3::Address;
using web3::uint256_t;
using Family = fakes::FakeAmm::Family;
namespace pools = web3::pools;

constexpr auto kRoundTrip = std::chrono::milliseconds(50);

Address token(std::uint64_t chain_id, std::string_view symbol) {
  for (const auto& t : web3::chain_by_id(chain_id)->tokens)
    if (t.symbol == symbol) return Address::parse(t.address);
  throw std::invalid_argument("not listed");
}

// The node, the venues' contracts played on it, and the sources pointed at
// it: a WETH/USDC pool at 3,000 dollars an ether on each venue's chain, the
// Ethereum one 0.05 % Uniswap's (and PancakeSwap's) with 5,000,000 USDC.
struct Chain {
  fakes::FakeRpcNode node{fakes::Scheme::http};
  fakes::FakeAmm amm{node};
  broker::onchain::Sources sources;
  pools::Network net;

  Chain() {
    const auto usdc = token(1, "USDC");
    const auto weth = token(1, "WETH");
    for (std::uint64_t id : {1u, 8453u, 42161u}) {
      amm.serve_aero(web3::aero::aero(id)->cl_factory, web3::aero::STABLE_FACTORY(), web3::aero::VOLATILE_FACTORY(),
                     web3::aero::QUOTER(), {1, 100});
    }
    amm.serve_pharaoh(web3::pharaoh::CL_FACTORY(), web3::pharaoh::PAIR_FACTORY(), web3::pharaoh::CL_QUOTER(),
                      web3::pharaoh::LEGACY_ROUTER(), {1, 50});
    amm.serve_pancake(web3::pancake::FACTORY(), web3::pancake::QUOTER());
    const uint256_t num = web3::pow10(12) * 1000, den = 3'000'000;
    amm.add_pool(token(8453, "USDC"), token(8453, "WETH"), Family::Cl, 100, num, den);
    amm.add_pool(token(43114, "USDC"), token(43114, "WETH.e"), Family::Cl, 50, num, den);
    amm.add_pool(token(42161, "USDC"), token(42161, "WETH"), Family::Fee, 500, num, den);

    amm.add_pool(usdc, weth, Family::Fee, 500, num, den);
    amm.serve_uniswap(*pools::factories(pools::Dex::Uniswap, 1).v3, web3::uniswap::deployment(1)->quoter_v3, usdc,
                      uint256_t(5'000'000) * web3::pow10(6));

    sources.chains = [] { return web3::chains(); };
    sources.rpc = [this](const web3::Chain&) { return web3::rpc::Rpc(node.url()); };
    sources.uniswap = [](std::uint64_t id) { return web3::uniswap::deployment(id); };
    sources.clock = &platform::runtime::system_clock();
    broker::onchain::use_sources_for_tests(&sources);
    net = pools::default_network();
    net.rpc = [this](const web3::Chain&) { return web3::rpc::Rpc(node.url()); };
    pools::use_network(&net);
  }
  ~Chain() {
    pools::use_network(nullptr);
    broker::onchain::use_sources_for_tests(nullptr);
  }
};

void book_at_50ms(benchmark::State& state, broker::AdapterPtr (*make)()) {
  Chain chain;
  auto adapter = make();
  auto warm = platform::runtime::block_on(adapter->get_orderbook("ETH-USD"));  // finds the pool or market
  benchmark::DoNotOptimize(warm);
  chain.node.latency(kRoundTrip);
  const auto before = chain.node.http_requests();
  const auto start = std::chrono::steady_clock::now();
  std::size_t levels = 0;
  for (auto _ : state) {
    auto book = platform::runtime::block_on(adapter->get_orderbook("ETH-USD"));
    levels = book.bids.size() + book.asks.size();
    benchmark::DoNotOptimize(book);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double books = static_cast<double>(state.iterations());
  state.counters["round_trips_per_book"] =
      std::chrono::duration<double>(elapsed).count() / books / std::chrono::duration<double>(kRoundTrip).count();
  state.counters["http_requests_per_book"] = static_cast<double>(chain.node.http_requests() - before) / books;
  state.counters["levels"] = static_cast<double>(levels);
}

void UniswapBookAt50msRoundTrip(benchmark::State& state) { book_at_50ms(state, broker::dex::DexAdapter::uniswap); }
void AeroBookAt50msRoundTrip(benchmark::State& state) {
  book_at_50ms(state, broker::routed_dex::RoutedDexAdapter::aero);
}
void PharaohBookAt50msRoundTrip(benchmark::State& state) {
  book_at_50ms(state, broker::routed_dex::RoutedDexAdapter::pharaoh);
}
void PancakeSwapBookAt50msRoundTrip(benchmark::State& state) {
  book_at_50ms(state, broker::routed_dex::RoutedDexAdapter::pancakeswap);
}
BENCHMARK(UniswapBookAt50msRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(AeroBookAt50msRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(PharaohBookAt50msRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(PancakeSwapBookAt50msRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(10);

// The aggregators' books against their services answering in 50 ms, with
// fresh clients so nothing comes from their quote caches: here the
// services' own request spacing (1.1 s for OKX DEX, 220 ms for Definitive)
// sets the time, as it does for a trader.
double okx_reply_tokens(const fakes::Request& r, bool& buying) {
  buying = Address::parse(r.query.at("fromTokenAddress")) == token(1, "USDC");
  const double in = web3::u256_from_dec(r.query.at("amount")).convert_to<double>();
  return buying ? in / 1e6 / 3000 * 1e18 : in / 1e18 * 2999 * 1e6;
}

void OkxDexBookAt50msRoundTrip(benchmark::State& state) {
  fakes::FakeOkxDex okx{fakes::FakeOkxDexAccount{}};
  okx.server.on("GET", std::string(web3::okx_dex::kQuotePath), [](const fakes::Request& r) {
    bool buying = false;
    const double out = okx_reply_tokens(r, buying);
    auto reply = fakes::Reply::json(fakes::FakeOkxDex::quote_reply(r.query.at("amount"), web3::to_dec(uint256_t(out)),
                                                                   buying ? "6" : "18", buying ? "18" : "6"));
    reply.delay = kRoundTrip;
    return reply;
  });
  const fakes::FakeOkxDexAccount account;
  web3::okx_dex::CredentialSource items{[account](std::string_view item) -> std::optional<std::string> {
                                          if (item == "okx_dex_api_key") return account.api_key;
                                          if (item == "okx_dex_secret_key") return account.secret;
                                          if (item == "okx_dex_passphrase") return account.passphrase;
                                          return account.project;
                                        },
                                        false};
  std::size_t requests = 0;
  for (auto _ : state) {
    web3::okx_dex::Client client(okx.endpoint(), items);
    broker::onchain::Sources sources;
    sources.okx_dex = [&client]() -> web3::okx_dex::Client& { return client; };
    broker::onchain::use_sources_for_tests(&sources);
    const auto before = okx.server.request_count();
    auto book = platform::runtime::block_on(broker::okx_dex::OkxDexAdapter::create()->get_orderbook("ETH-USD"));
    requests += okx.server.request_count() - before;
    benchmark::DoNotOptimize(book);
    broker::onchain::use_sources_for_tests(nullptr);
  }
  state.counters["http_requests_per_book"] = static_cast<double>(requests) / static_cast<double>(state.iterations());
}

void DefinitiveBookAt50msRoundTrip(benchmark::State& state) {
  static constexpr const char* kKey = "dfnt_00000000_0000_0000_0000_000000000002";  // a key's form
  fakes::FakeDefinitive definitive{platform::runtime::system_clock(), kKey};
  definitive.server.on("POST", "/quote", [](const fakes::Request& r) {
    const auto body = nlohmann::json::parse(r.body);
    const double qty = std::stod(body.at("qty").get<std::string>());
    const bool buying = body.at("side") == "buy";
    auto reply = fakes::Reply::json(fakes::FakeDefinitive::quote_reply(qty, buying ? qty / 3000 : qty * 2999));
    reply.delay = kRoundTrip;
    return reply;
  });
  std::size_t requests = 0;
  for (auto _ : state) {
    web3::definitive::Client client(definitive.endpoint(), [] { return std::optional<std::string>(kKey); });
    broker::onchain::Sources sources;
    sources.definitive = [&client]() -> web3::definitive::Client& { return client; };
    broker::onchain::use_sources_for_tests(&sources);
    const auto before = definitive.server.request_count();
    auto book = platform::runtime::block_on(broker::definitive::DefinitiveAdapter::create()->get_orderbook("ETH-USD"));
    requests += definitive.server.request_count() - before;
    benchmark::DoNotOptimize(book);
    broker::onchain::use_sources_for_tests(nullptr);
  }
  state.counters["http_requests_per_book"] = static_cast<double>(requests) / static_cast<double>(state.iterations());
}
BENCHMARK(OkxDexBookAt50msRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(DefinitiveBookAt50msRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
