#pragma once
// The on-chain quote venues behind the real registry and market commands,
// with every request going to loopback fakes: one scripted JSON-RPC node
// that plays the Aero, Pharaoh and PancakeSwap contracts on every chain, and
// the Definitive, OKX DEX and GeckoTerminal services. Time is the market
// test's fake clock, so quote pacing passes in fake time when a test drives
// a command itself (price(), book()); send() goes through the dispatcher as
// the page does, in real time.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "broker/onchain_sources.hpp"
#include "broker/routed_dex.hpp"
#include "commands/broker.hpp"
#include "commands/registry_venue_fixture.hpp"
#include "fakes/fake_amm.hpp"
#include "fakes/fake_dex_services.hpp"
#include "fakes/fake_rpc.hpp"
#include "web3/aero.hpp"
#include "web3/chains.hpp"
#include "web3/definitive.hpp"
#include "web3/geckoterminal.hpp"
#include "web3/okx_dex.hpp"
#include "web3/pancake.hpp"
#include "web3/pharaoh.hpp"
#include "web3/pools.hpp"

namespace zavro::test {

inline web3::Address listed_token(std::uint64_t chain_id, std::string_view symbol) {
  for (const auto& t : web3::chain_by_id(chain_id)->tokens)
    if (t.symbol == symbol) return web3::Address::parse(t.address);
  throw std::invalid_argument(std::string(symbol) + " not listed");
}

class OnChainVenues : public RegistryVenueTest {
 protected:
  // In the form Definitive issues keys in; the client refuses any other.
  static constexpr const char* kDefinitiveKey = "dfnt_00000000_0000_0000_0000_000000000001";

  void SetUp() override {
    RegistryVenueTest::SetUp();
    for (std::uint64_t id : {1u, 8453u, 42161u}) {
      const auto c = web3::aero::aero(id);
      amm.serve_aero(c->cl_factory, web3::aero::STABLE_FACTORY(), web3::aero::VOLATILE_FACTORY(),
                     web3::aero::QUOTER(), {1, 100});
    }
    amm.serve_pharaoh(web3::pharaoh::CL_FACTORY(), web3::pharaoh::PAIR_FACTORY(), web3::pharaoh::CL_QUOTER(),
                      web3::pharaoh::LEGACY_ROUTER(), {1, 50});
    amm.serve_pancake(web3::pancake::FACTORY(), web3::pancake::QUOTER());

    okx_client = std::make_unique<web3::okx_dex::Client>(
        okx.endpoint(),
        web3::okx_dex::CredentialSource{[](std::string_view item) -> std::optional<std::string> {
                                          const fakes::FakeOkxDexAccount account;
                                          if (item == "okx_dex_api_key") return account.api_key;
                                          if (item == "okx_dex_secret_key") return account.secret;
                                          if (item == "okx_dex_passphrase") return account.passphrase;
                                          if (item == "okx_dex_project_id") return account.project;
                                          return std::nullopt;
                                        },
                                        false},
        clock);
    definitive_client = std::make_unique<web3::definitive::Client>(
        definitive.endpoint(), [] { return std::optional<std::string>(kDefinitiveKey); }, clock);
    candle_client = std::make_unique<web3::geckoterminal::Client>(gecko.endpoint(), clock);

    sources.chains = [] { return web3::chains(); };
    sources.rpc = [this](const web3::Chain&) { return web3::rpc::Rpc(node.url()); };
    sources.uniswap = [](std::uint64_t id) { return web3::uniswap::deployment(id); };
    sources.okx_dex = [this]() -> web3::okx_dex::Client& { return *okx_client; };
    sources.definitive = [this]() -> web3::definitive::Client& { return *definitive_client; };
    sources.candles = [this]() -> web3::geckoterminal::Client& { return *candle_client; };
    sources.clock = &clock;
    broker::onchain::use_sources_for_tests(&sources);
    broker::routed_dex::clear_market_cache();
    web3::pools::clear_cache();
    trade_live();
  }

  void TearDown() override {
    broker::onchain::use_sources_for_tests(nullptr);
    broker::routed_dex::clear_market_cache();
    web3::pools::clear_cache();
    RegistryVenueTest::TearDown();
  }

  // The market commands, as the page calls them.
  broker::PriceData price(const std::string& venue, const std::string& pair) {
    return run(commands::broker::get_price(t.app, std::nullopt, venue, pair));
  }
  broker::Orderbook book(const std::string& venue, const std::string& pair) {
    return run(commands::broker::get_orderbook(t.app, std::nullopt, venue, pair));
  }
  std::string price_failure(const std::string& venue, const std::string& pair) {
    return failure(commands::broker::get_price(t.app, std::nullopt, venue, pair));
  }
  std::string book_failure(const std::string& venue, const std::string& pair) {
    return failure(commands::broker::get_orderbook(t.app, std::nullopt, venue, pair));
  }
  // Candles through the cross-venue command, for the venues switched on.
  std::map<std::string, std::vector<broker::Candle>> candles(std::map<std::string, std::string> pairs,
                                                             const std::string& timeframe) {
    settings([&](auto& s) {
      for (const auto& [venue, pair] : pairs) s.exchanges_enabled[venue] = true;
    });
    return run(commands::broker::aggregated_ohlcv(t.app, std::move(pairs), timeframe));
  }
  std::string candle_failure(helix::platform::PlatformId id, const std::string& pair) {
    auto adapter = helix::registry::build_adapter(id);
    return failure(adapter->get_ohlcv(pair, "1W"));
  }

  fakes::FakeRpcNode node{fakes::Scheme::http};
  fakes::FakeAmm amm{node};
  fakes::FakeOkxDex okx{fakes::FakeOkxDexAccount{}};
  fakes::FakeDefinitive definitive{clock, kDefinitiveKey};
  fakes::FakeGeckoTerminal gecko;
  std::unique_ptr<web3::okx_dex::Client> okx_client;
  std::unique_ptr<web3::definitive::Client> definitive_client;
  std::unique_ptr<web3::geckoterminal::Client> candle_client;
  broker::onchain::Sources sources;
};

}  // namespace zavro::test
