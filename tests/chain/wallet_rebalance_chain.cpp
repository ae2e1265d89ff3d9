// A wallet rebalanced on a local node running the real Uniswap contracts.
// The wallet is valued through the app's route quotes, planned into legs,
// and every leg is sent as a real swap by the test, which plays the user's
// wallet: it builds the swap from the leg exactly as the interface asks
// for it (the amount, or everything for a full-balance leg), sends the
// approval and the swap from a dev account, and reports the outcome.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/wallet_rebalance/wallet_rebalance.hpp"
#include "fakes/local_chain.hpp"
#include "platform/block_on.hpp"
#include "portfolio/portfolio_fixture.hpp"
#include "portfolio/store.hpp"
#include "web3/evm_abi.hpp"
#include "web3/evm_eip712.hpp"
#include "web3/evm_sign.hpp"
#include "web3/session.hpp"
#include "web3/uniswap_tx.hpp"

namespace zavro::commands::wallet_rebalance {
namespace {

using fakes::LocalChain;
using platform::runtime::block_on;
using web3::Address;
using web3::pow10;
using web3::uint256_t;
namespace uniswap = web3::uniswap;

// Raw units of a decimal text with `decimals` places ("0.25", 18).
uint256_t raw_units(const std::string& text, unsigned decimals) {
  const auto dot = text.find('.');
  std::string whole = text.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  fraction.resize(decimals, '0');
  return web3::u256_from_dec(whole + fraction);
}

class WalletChain : public test::PortfolioTest {
 protected:
  LocalChain chain;
  const fakes::ChainContracts& c = LocalChain::contracts();
  uniswap::Deployment dep = c.deployment();
  web3::rpc::Rpc rpc = chain.rpc();
  std::string usdc = c.usdc.checksum(), weth = c.weth.checksum(), tka = c.tka.checksum();
  web3::Token tokens[3] = {{"USDC", usdc, 6}, {"WETH", weth, 18}, {"TKA", tka, 18}};
  web3::Chain local{"ethereum", "Ethereum", "ETH", "", "", tokens, LocalChain::kChainId};
  std::shared_ptr<fakes::FakeVenue> dex = connect(helix::platform::PlatformId::Uniswap);
  double eth_usd = 0;

  WalletChain() {
    ChainAccess access;
    access.chain = [this](std::uint64_t id) { return id == local.id ? &local : nullptr; };
    access.deployment = [this](std::uint64_t id) {
      return id == local.id ? std::optional<uniswap::Deployment>(dep) : std::nullopt;
    };
    access.rpc = [this](const web3::Chain&, const watcher::settings::AppSettings&) {
      return web3::rpc::Rpc(chain.url());
    };
    use_chain_access(access);

    // The wallet starts with 2 ETH and nothing else.
    const Address sink = Address::parse("0x000000000000000000000000000000000000dEaD");
    for (const auto& token : {c.usdc, c.weth, c.tka}) {
      const auto held = chain.token_balance(token, wallet());
      if (held > 0) chain.send(wallet(), token, web3::abi::encode_call("transfer(address,uint256)", {sink, held}));
    }
    chain.send(wallet(), sink, "", chain.native_balance(wallet()) - 2 * pow10(18));

    // The DEX quote venue agrees with the pools on ether.
    const auto one = block_on(uniswap::best_route(rpc, dep, std::nullopt, c.usdc, pow10(18)));
    eth_usd = one.amount_out.convert_to<double>() / 1e6;
    broker::PriceData price{};
    price.last = eth_usd;
    dex->price_of("ETH-USD").returns(price);

    web3::session::WalletSession s;
    s.topic = std::string(64, 'b');
    s.address = wallet().checksum();
    s.chains = {LocalChain::kChainId};
    s.peer_name = "Local Wallet";
    s.expiry = 4102444800;
    web3::session::report(t.app, s, "test");
  }
  ~WalletChain() override {
    web3::session::state::reset();
    use_chain_access(std::nullopt);
  }

  const Address& wallet() const { return LocalChain::dev_account(); }

  // What the user's wallet does with one leg: the swap for the leg's amount
  // (everything it holds for a full-balance leg, less the gas reserve of the
  // native coin), with a permit for a token. Answers the amount received.
  double play(const Leg& leg, double gas_reserve) {
    std::optional<Address> in, out;
    if (leg.from_address) in = Address::parse(*leg.from_address);
    if (leg.to_address) out = Address::parse(*leg.to_address);
    uint256_t amount = raw_units(leg.amount_in, leg.from_decimals);
    if (leg.full_balance) {
      amount = in ? chain.token_balance(*in, wallet())
                  : chain.native_balance(wallet()) - raw_units(fmt::format("{}", gas_reserve), 18);
    }
    const auto best = block_on(uniswap::best_route(rpc, dep, in, out, amount));
    uniswap::BuildExecuteParams p;
    p.deployment = dep;
    p.route = best.route;
    p.amount_in = amount;
    p.min_out = uniswap::apply_bps_down(best.amount_out, 100);
    p.deadline = chain.timestamp() + 600;
    p.token_in = in;
    p.token_out = out;
    if (in) {
      chain.send(wallet(), *in, uniswap::erc20_approve_calldata(uniswap::permit2(), web3::max_uint(256)));
      const auto current = block_on(uniswap::approvals(rpc, wallet(), *in, dep.universal_router));
      const auto now = chain.timestamp();
      auto permit = uniswap::permit_single(dep.universal_router, *in, amount, current.nonce, now + 3600, now + 1800);
      const auto digest = web3::eip712::digest(uniswap::permit_typed_data(LocalChain::kChainId, permit));
      p.permit = {permit, web3::sign_digest(LocalChain::dev_key(), digest).bytes()};
    }
    const auto before = chain.balance(out, wallet());
    const auto e = uniswap::build_execute(p);
    chain.send(wallet(), dep.universal_router, e.calldata, e.value, 1'500'000);
    const auto after = chain.balance(out, wallet());
    const unsigned decimals = out ? (*out == c.usdc ? 6 : 18) : 18;
    return (after > before ? after - before : uint256_t(0)).convert_to<double>() / std::pow(10.0, decimals);
  }

  // One whole run as the interface carries it out.
  types::RebalanceSession carry_out(const std::string& tpl, const WalletPlan& plan) {
    const auto session = wallet_rebalance_start(t.app, tpl, plan, clock);
    for (std::size_t i = 0; i < plan.legs.size(); ++i) {
      wallet_rebalance_record(t.app, session.id, i,
                              {"submitted", "Uniswap", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt},
                              clock);
      const double received = play(plan.legs[i], plan.gas_reserve);
      EXPECT_GT(received, 0) << plan.legs[i].to_symbol;
      wallet_rebalance_record(t.app, session.id, i,
                              {"filled", "Uniswap", std::nullopt, std::nullopt, received, 0.01, std::nullopt}, clock);
    }
    return block_on(wallet_rebalance_finish(t.app, session.id, false, clock));
  }

  const types::DriftRow& row(const WalletPlan& plan, std::string_view symbol) {
    for (const auto& r : plan.plan.rows)
      if (r.symbol == symbol) return r;
    throw std::logic_error("no row");
  }
};

TEST_F(WalletChain, ValuesPlansAndRebalancesThroughRealSwaps) {
  saved_template({{"ETH", 40}, {"USDC", 30}, {"TKA", 30}});
  saved_template({{"ETH", 100}}, "tpl_eth");

  // Valued: ether from the quote venue, TKA through a route to USDC.
  const auto first = block_on(wallet_rebalance_plan(t.app, "tpl_1", local.id, 0.01, 5, clock));
  ASSERT_EQ(first.plan.error, std::nullopt);
  EXPECT_NEAR(first.plan.portfolio_value_usd, 1.99 * eth_usd, 0.01 * eth_usd);
  EXPECT_GT(row(first, "TKA").price, 0);
  EXPECT_EQ(row(first, "USDC").price, 1);
  ASSERT_EQ(first.legs.size(), 2u);
  for (const auto& leg : first.legs) {
    EXPECT_EQ(leg.from_symbol, "ETH");
    EXPECT_EQ(leg.from_address, std::nullopt);
    EXPECT_FALSE(leg.full_balance);
  }

  const auto done = carry_out("tpl_1", first);
  EXPECT_EQ(done.status, "complete");
  EXPECT_EQ(done.accounts[0].status, "complete");
  EXPECT_DOUBLE_EQ(done.accounts[0].total_fees_usd, 0.02);
  ASSERT_EQ(done.accounts[0].final_allocations.size(), 3u);
  // Swaps pay pool fees and move the price a little: close to the target.
  EXPECT_LT(done.accounts[0].max_residual_drift, 3);
  for (const auto& a : done.accounts[0].final_allocations) EXPECT_NEAR(a.actual_weight, a.target_weight, 3) << a.symbol;

  // The wallet as the portfolio screen lists it.
  const auto listed = block_on(wallet_portfolio(t.app));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].chain, "Ethereum");
  ASSERT_EQ(listed[0].holdings.size(), 3u);
  for (const auto& h : listed[0].holdings) EXPECT_TRUE(h.price_usd) << h.symbol;
  EXPECT_NEAR(listed[0].total_usd, first.plan.portfolio_value_usd + 0.01 * eth_usd, 0.03 * eth_usd);

  // Back to ether only: both tokens are sold through permits. The larger
  // sale is whole; the buy of ether is cut to its quantity step, so the
  // last sale funds it to the cent and may leave dust behind.
  const auto back = block_on(wallet_rebalance_plan(t.app, "tpl_eth", local.id, 0.01, 5, clock));
  ASSERT_EQ(back.legs.size(), 2u);
  for (const auto& leg : back.legs) EXPECT_EQ(leg.to_symbol, "ETH");
  EXPECT_TRUE(back.legs[0].full_balance) << back.legs[0].from_symbol;
  const auto again = carry_out("tpl_eth", back);
  EXPECT_EQ(again.status, "complete");
  const uint256_t left = back.legs[0].from_symbol == "USDC" ? chain.token_balance(c.usdc, wallet())
                                                            : chain.token_balance(c.tka, wallet());
  EXPECT_EQ(left, 0);
  ASSERT_FALSE(again.accounts[0].final_allocations.empty());
  EXPECT_EQ(again.accounts[0].final_allocations[0].symbol, "ETH");
  EXPECT_NEAR(again.accounts[0].final_allocations[0].actual_weight, 100, 0.01);
  EXPECT_EQ(portfolio::store::load_sessions(t.app).size(), 2u);
}

}  // namespace
}  // namespace zavro::commands::wallet_rebalance
