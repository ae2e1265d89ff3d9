// The wallet valued by the registry's own Uniswap and SushiSwap venues, not
// a scripted one: their pool search, pool state and quoter all run against
// the local node, and so do the wallet's balance reads and route quotes.
// Both venues are switched off in the settings, as they are for a user who
// only connected a wallet: the wallet prices through them all the same.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/onchain_sources.hpp"
#include "commands/command_call.hpp"
#include "helix/registry.hpp"
#include "wallet_chain_fixture.hpp"
#include "web3/pools.hpp"

namespace zavro::commands::wallet_rebalance {
namespace {

using helix::platform::PlatformId;
using nlohmann::json;
using platform::runtime::block_on;
using web3::pow10;
namespace pools = web3::pools;
namespace uniswap = web3::uniswap;

class WalletPricedByVenues : public test::WalletOnLocalChain {
 protected:
  bool uniswap_pools = true;
  bool sushiswap_pools = true;
  pools::Network net;
  broker::onchain::Sources sources;

  WalletPricedByVenues() {
    // Commands run on the runtime, on several workers, as they do for the page.
    platform::runtime::start();
    helix::registry::register_venues(table);
    helix::registry::use_venues(table);
    // The venues search the node's pools, as chain 1 of their table.
    net.chains = [this] { return std::span<const web3::Chain>(&local, 1); };
    net.factories = [this](pools::Dex dex, std::uint64_t) {
      if (dex == pools::Dex::Uniswap) return pools::Factories{uniswap_pools ? std::optional(c.v3_factory) : std::nullopt, std::nullopt};
      return pools::Factories{std::nullopt, sushiswap_pools ? std::optional(c.v2_factory) : std::nullopt};
    };
    net.rpc = [this](const web3::Chain&) { return chain.rpc(); };
    net.now_s = [] { return std::int64_t{1'700'000'000}; };
    pools::use_network(&net);
    pools::clear_cache();
    sources.chains = net.chains;
    sources.rpc = net.rpc;
    sources.uniswap = [this](std::uint64_t id) {
      return id == local.id ? std::optional<uniswap::Deployment>(dep) : std::nullopt;
    };
    sources.clock = &clock;
    broker::onchain::use_sources_for_tests(&sources);
    settings([](auto& s) {
      s.exchanges_enabled["uniswap"] = false;
      s.exchanges_enabled["sushiswap"] = false;
    });

    hold(2 * pow10(18), {{c.weth, pow10(18) / 2}, {c.tka, 1000 * pow10(18)}, {c.usdc, 250 * pow10(6)}});
  }
  ~WalletPricedByVenues() override {
    broker::onchain::use_sources_for_tests(nullptr);
    pools::use_network(nullptr);
    pools::clear_cache();
  }

  // The listing as the page receives it, by symbol.
  std::map<std::string, json> listed(json* chain_entry = nullptr) {
    const auto reply = test::call(t.app, "wallet_portfolio");
    EXPECT_TRUE(reply.ok) << reply.value;
    const json list = json::parse(reply.value.dump());
    EXPECT_EQ(list.size(), 1u);
    if (chain_entry) *chain_entry = list.at(0);
    std::map<std::string, json> by_symbol;
    for (const auto& h : list.at(0).at("holdings")) by_symbol[h.at("symbol").get<std::string>()] = h;
    return by_symbol;
  }

  // What the 0.05 % pool's quoter gives per ether for a small sale and for a
  // 25-dollar purchase.
  std::pair<double, double> quoter_bid_ask() {
    const uniswap::Route sell{{c.weth, c.usdc}, {500}, uniswap::Version::V3};
    const uniswap::Route buy{{c.usdc, c.weth}, {500}, uniswap::Version::V3};
    const auto sold = block_on(uniswap::quote_amounts(rpc, dep, sell, {pow10(16)}));
    const auto bought = block_on(uniswap::quote_amounts(rpc, dep, buy, {25 * pow10(6)}));
    return {sold.at(0)->convert_to<double>() / 1e6 / 0.01, 25 / (bought.at(0)->convert_to<double>() / 1e18)};
  }
  // Dollars per ether in the 0.05 % pool's current state.
  double v3_spot() {
    const std::string state = chain.read(c.v3_weth_usdc_500, web3::abi::selector("slot0()"));
    const double root = web3::u256_from_be(std::string_view(state).substr(0, 32)).convert_to<double>() / std::ldexp(1.0, 96);
    const double usdc_per_weth_raw = c.weth.hex() < c.usdc.hex() ? root * root : 1 / (root * root);
    return usdc_per_weth_raw * 1e12;
  }
  double tka_route_usd() {
    return block_on(uniswap::best_route(rpc, dep, c.tka, c.usdc, pow10(18))).amount_out.convert_to<double>() / 1e6;
  }
};

TEST_F(WalletPricedByVenues, PortfolioIsPricedByTheRegistrysUniswapVenueAndTheQuoter) {
  ASSERT_FALSE(helix::registry::is_enabled(PlatformId::Uniswap, watcher::settings::load(t.app)));
  // One ether sold into the Uniswap pool moves it away from the SushiSwap
  // pair's 3000, so the price shows which venue answered.
  swap({{c.weth, c.usdc}, {500}, uniswap::Version::V3}, std::nullopt, c.usdc, pow10(18), 0);
  const double spot = v3_spot();
  ASSERT_LT(spot, 2990);
  json entry;
  const auto h = listed(&entry);
  EXPECT_EQ(entry.at("chain_id"), 1);
  EXPECT_EQ(entry.at("chain"), "Ethereum");
  EXPECT_FALSE(entry.contains("error"));
  ASSERT_EQ(h.size(), 4u);

  // Ether and wrapped ether share the Uniswap venue's price of the pool,
  // which the quoter brackets.
  const double eth = h.at("ETH").at("price_usd").get<double>();
  const auto [bid, ask] = quoter_bid_ask();
  EXPECT_NEAR(eth, spot, 1e-9 * spot);
  EXPECT_LT(bid, eth);
  EXPECT_GT(ask, eth);
  EXPECT_EQ(h.at("WETH").at("price_usd"), eth);
  EXPECT_EQ(h.at("WETH").at("amount"), 0.5);
  EXPECT_DOUBLE_EQ(h.at("ETH").at("amount").get<double>(), chain.native_balance(wallet()).convert_to<double>() / 1e18);
  // TKA has no venue: one whole unit routed to USDC.
  EXPECT_DOUBLE_EQ(h.at("TKA").at("price_usd").get<double>(), tka_route_usd());
  EXPECT_EQ(h.at("USDC").at("price_usd"), 1.0);
  EXPECT_GT(h.at("USDC").at("amount").get<double>(), 250 + 2900);

  double total = 0, previous = 1e300;
  for (const auto& holding : entry.at("holdings")) {
    const double value = holding.at("value_usd").get<double>();
    EXPECT_DOUBLE_EQ(value, holding.at("amount").get<double>() * holding.at("price_usd").get<double>());
    EXPECT_LE(value, previous) << "highest value first";
    previous = value;
    total += value;
  }
  EXPECT_DOUBLE_EQ(entry.at("total_usd").get<double>(), total);
}

TEST_F(WalletPricedByVenues, SushiSwapStandsInForUniswapAndWithoutEitherEtherIsUnpriced) {
  struct Case {
    const char* name;
    bool uniswap, sushiswap;
    std::optional<double> eth;
  };
  const Case cases[] = {
      {"SushiSwap pair only: its reserves of 100 WETH and 300,000 USDC", false, true, 3000},
      {"no pool in either family", false, false, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    uniswap_pools = k.uniswap;
    sushiswap_pools = k.sushiswap;
    pools::clear_cache();
    json entry;
    const auto h = listed(&entry);
    ASSERT_EQ(h.size(), 4u);
    for (const char* symbol : {"ETH", "WETH"}) {
      if (k.eth) {
        EXPECT_NEAR(h.at(symbol).at("price_usd").get<double>(), *k.eth, 1e-9) << symbol;
      } else {
        EXPECT_TRUE(h.at(symbol).at("price_usd").is_null()) << symbol;
        EXPECT_EQ(h.at(symbol).at("value_usd"), 0.0) << symbol;
      }
    }
    // Route quotes do not depend on the venues.
    EXPECT_DOUBLE_EQ(h.at("TKA").at("price_usd").get<double>(), tka_route_usd());
    double total = 0;
    for (const auto& holding : entry.at("holdings")) total += holding.at("value_usd").get<double>();
    EXPECT_DOUBLE_EQ(entry.at("total_usd").get<double>(), total);
  }
}

TEST_F(WalletPricedByVenues, PlanIsBuiltFromTheVenuePricedWallet) {
  saved_template({{"ETH", 50}, {"USDC", 30}, {"TKA", 20}});
  const auto h = listed();
  const double eth = h.at("ETH").at("price_usd").get<double>();
  double listed_total = 0;
  for (const auto& [symbol, holding] : h) listed_total += holding.at("value_usd").get<double>();

  const auto reply = test::call(t.app, "wallet_rebalance_plan",
                                {{"templateId", "tpl_1"}, {"chainId", 1}, {"gasReserve", 0.01}, {"minLegUsd", 5}});
  ASSERT_TRUE(reply.ok) << reply.value;
  const auto plan = read_plan(json::parse(reply.value.dump()));
  ASSERT_EQ(plan.plan.error, std::nullopt);
  EXPECT_EQ(plan.plan.platform, "wallet_ethereum");
  EXPECT_EQ(row(plan, "ETH").price, eth);
  EXPECT_DOUBLE_EQ(row(plan, "TKA").price, h.at("TKA").at("price_usd").get<double>());
  EXPECT_EQ(row(plan, "USDC").price, 1);
  // The listing less the ether held back for gas.
  EXPECT_DOUBLE_EQ(plan.reserve_held, 0.01);
  EXPECT_NEAR(plan.plan.portfolio_value_usd, listed_total - 0.01 * eth, 1e-6 * listed_total);
  ASSERT_FALSE(plan.legs.empty());
  for (const auto& leg : plan.legs) EXPECT_GE(leg.usd, 5) << leg.from_symbol << "->" << leg.to_symbol;

  const auto done = carry_out("tpl_1", plan);
  EXPECT_EQ(done.status, "complete");
  for (const auto& a : done.accounts.at(0).final_allocations)
    EXPECT_NEAR(a.actual_weight, a.target_weight, 3) << a.symbol;
}

}  // namespace
}  // namespace zavro::commands::wallet_rebalance
