#pragma once
// The connected wallet on a local node running the real Uniswap contracts:
// the wallet features pointed at the node as chain 1 (its tokens USDC, WETH
// and TKA), a wallet session that approves it, and the test playing the
// user's wallet: it sends each leg as a real swap, built exactly as the
// interface asks for it (the amount, or everything for a full-balance leg),
// with the approval and the permit, from a dev account, and reports the
// outcome. The same swaps move a pool's price when a test needs that.

#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/wallet_rebalance/wallet_rebalance.hpp"
#include "fakes/local_chain.hpp"
#include "platform/block_on.hpp"
#include "portfolio/portfolio_fixture.hpp"
#include "web3/evm_abi.hpp"
#include "web3/evm_eip712.hpp"
#include "web3/evm_sign.hpp"
#include "web3/session.hpp"
#include "web3/uniswap_tx.hpp"

namespace zavro::test {

// Raw units of a decimal text with `decimals` places ("0.25", 18).
inline web3::uint256_t raw_units(const std::string& text, unsigned decimals) {
  const auto dot = text.find('.');
  std::string whole = text.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  fraction.resize(decimals, '0');
  return web3::u256_from_dec(whole + fraction);
}

class WalletOnLocalChain : public PortfolioTest {
 protected:
  using Address = web3::Address;
  using uint256_t = web3::uint256_t;
  using LocalChain = fakes::LocalChain;

  LocalChain chain;
  const fakes::ChainContracts& c = LocalChain::contracts();
  web3::uniswap::Deployment dep = c.deployment();
  web3::rpc::Rpc rpc = chain.rpc();
  std::string usdc = c.usdc.checksum(), weth = c.weth.checksum(), tka = c.tka.checksum();
  web3::Token tokens[3] = {{"USDC", usdc, 6}, {"WETH", weth, 18}, {"TKA", tka, 18}};
  web3::Chain local{"ethereum", "Ethereum", "ETH", "", "", tokens, LocalChain::kChainId};

  WalletOnLocalChain() {
    commands::wallet_rebalance::ChainAccess access;
    access.chain = [this](std::uint64_t id) { return id == local.id ? &local : nullptr; };
    access.deployment = [this](std::uint64_t id) {
      return id == local.id ? std::optional<web3::uniswap::Deployment>(dep) : std::nullopt;
    };
    access.rpc = [this](const web3::Chain&, const watcher::settings::AppSettings&) {
      return web3::rpc::Rpc(chain.url());
    };
    commands::wallet_rebalance::use_chain_access(access);

    web3::session::WalletSession s;
    s.topic = std::string(64, 'b');
    s.address = wallet().checksum();
    s.chains = {LocalChain::kChainId};
    s.peer_name = "Local Wallet";
    s.expiry = 4102444800;
    web3::session::report(t.app, s, "test");
  }
  ~WalletOnLocalChain() override {
    web3::session::state::reset();
    commands::wallet_rebalance::use_chain_access(std::nullopt);
  }

  const Address& wallet() const { return LocalChain::dev_account(); }

  // Leaves the wallet with exactly `ether` raw units of the native coin and
  // of each listed token the raw amount given (none of the others); the
  // rest goes to a burn address.
  void hold(const uint256_t& ether, const std::map<Address, uint256_t>& kept = {}) {
    const Address sink = Address::parse("0x000000000000000000000000000000000000dEaD");
    for (const auto& token : {c.usdc, c.weth, c.tka}) {
      const auto it = kept.find(token);
      const uint256_t keep = it == kept.end() ? uint256_t(0) : it->second;
      const auto held = chain.token_balance(token, wallet());
      if (held < keep) throw std::logic_error("the dev account holds too little to keep");
      if (held > keep)
        chain.send(wallet(), token, web3::abi::encode_call("transfer(address,uint256)", {sink, held - keep}));
    }
    chain.send(wallet(), sink, "", chain.native_balance(wallet()) - ether);
  }

  // Sends `amount` raw units of `in` (none: the native coin) along `route`
  // for `out` from the wallet, as the user's wallet would, with a permit
  // for a token; the raw amount received.
  uint256_t swap(const web3::uniswap::Route& route, std::optional<Address> in, std::optional<Address> out,
                 const uint256_t& amount, const uint256_t& min_out) {
    namespace uniswap = web3::uniswap;
    using platform::runtime::block_on;
    uniswap::BuildExecuteParams p;
    p.deployment = dep;
    p.route = route;
    p.amount_in = amount;
    p.min_out = min_out;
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
    return after > before ? after - before : uint256_t(0);
  }

  // What the user's wallet does with one leg: the best route for the leg's
  // amount (everything it holds for a full-balance leg, less the gas
  // reserve of the native coin) with 1 % slippage. Answers the amount
  // received in whole units.
  double play(const portfolio::wallet::Leg& leg, double gas_reserve) {
    std::optional<Address> in, out;
    if (leg.from_address) in = Address::parse(*leg.from_address);
    if (leg.to_address) out = Address::parse(*leg.to_address);
    uint256_t amount = raw_units(leg.amount_in, leg.from_decimals);
    if (leg.full_balance) {
      amount = in ? chain.token_balance(*in, wallet())
                  : chain.native_balance(wallet()) - raw_units(fmt::format("{}", gas_reserve), 18);
    }
    const auto best = platform::runtime::block_on(web3::uniswap::best_route(rpc, dep, in, out, amount));
    const auto received = swap(best.route, in, out, amount, web3::uniswap::apply_bps_down(best.amount_out, 100));
    const unsigned decimals = out ? (*out == c.usdc ? 6 : 18) : 18;
    return received.convert_to<double>() / std::pow(10.0, decimals);
  }

  // One whole run as the interface carries it out.
  portfolio::types::RebalanceSession carry_out(const std::string& tpl, const commands::wallet_rebalance::WalletPlan& plan) {
    namespace wr = commands::wallet_rebalance;
    const auto session = wr::wallet_rebalance_start(t.app, tpl, plan, clock);
    for (std::size_t i = 0; i < plan.legs.size(); ++i) {
      wr::wallet_rebalance_record(t.app, session.id, i,
                                  {"submitted", "Uniswap", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt},
                                  clock);
      const double received = play(plan.legs[i], plan.gas_reserve);
      EXPECT_GT(received, 0) << plan.legs[i].to_symbol;
      wr::wallet_rebalance_record(t.app, session.id, i,
                                  {"filled", "Uniswap", std::nullopt, std::nullopt, received, 0.01, std::nullopt},
                                  clock);
    }
    return platform::runtime::block_on(wr::wallet_rebalance_finish(t.app, session.id, false, clock));
  }

  static const portfolio::types::DriftRow& row(const commands::wallet_rebalance::WalletPlan& plan,
                                               std::string_view symbol) {
    for (const auto& r : plan.plan.rows)
      if (r.symbol == symbol) return r;
    throw std::logic_error("no row for " + std::string(symbol));
  }
};

}  // namespace zavro::test
