#pragma once
// A local EVM node (anvil, from tests/chain's npm packages) with the real
// Uniswap contracts deployed from their published build artifacts: v2
// factory, pairs and Router02, v3 factory, pools, Quoter, QuoterV2 and the
// position manager, the v4 PoolManager with V4Quoter and StateView,
// Permit2 at its canonical address and the Universal Router; PancakeSwap v3
// from its packaged factory and pool builds with the deployer, liquidity
// helper, quoter and router of tests/chain/contracts (compiled by
// scripts/setup), the factory and quoter at the app's fixed addresses. Pools are
// seeded with liquidity once per test process; every LocalChain is a fresh
// node loaded from that saved state, on 127.0.0.1 with a port of its own,
// stopped when the object goes.
//
//   fakes::LocalChain chain;
//   auto rpc = chain.rpc();
//   const auto& c = fakes::LocalChain::contracts();
//   chain.send(fakes::LocalChain::dev_account(), c.usdc, calldata);
//   auto ranked = co_await web3::pancake::ranked_routes(rpc, c.pancake(), c.tka, c.usdc, amount);

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "web3/evm_address.hpp"
#include "web3/evm_int.hpp"
#include "web3/pancake.hpp"
#include "web3/rpc.hpp"
#include "web3/uniswap.hpp"

namespace zavro::fakes {

struct ChainContracts {
  // Tokens: wrapped ether, a 6-decimal dollar token and an 18-decimal token
  // that trades only against ether.
  web3::Address weth, usdc, tka;
  web3::Address v2_factory, v2_router, v3_factory, quoter, quoter_v2, position_manager;
  web3::Address pool_manager, v4_quoter, state_view, v4_liquidity_router, universal_router;
  // Seeded pools: v2 pairs, v3 pools (by fee).
  web3::Address v2_weth_usdc, v2_tka_weth;
  web3::Address v3_weth_usdc_500, v3_weth_usdc_3000, v3_tka_weth_3000;

  // PancakeSwap v3, on the same tokens. The factory is at
  // web3::pancake::FACTORY() and the quoter at web3::pancake::QUOTER().
  web3::Address pancake_deployer, pancake_liquidity, pancake_router;
  web3::Address pancake_weth_usdc_500, pancake_weth_usdc_2500, pancake_tka_weth_500, pancake_tka_weth_2500,
      pancake_tka_usdc_10000;

  // The Uniswap deployment the app's code is pointed at in tests.
  web3::uniswap::Deployment deployment() const;
  // The PancakeSwap record the app's code is given in tests (this router,
  // these hub tokens).
  web3::pancake::Contracts pancake() const;
};

class LocalChain {
 public:
  // The node runs as chain 1 so Permit2's domain matches the typed data the
  // app builds for Ethereum.
  static constexpr std::uint64_t kChainId = 1;
  // anvil's first dev account and its well-known key.
  static const web3::Address& dev_account();
  static std::string dev_key();

  LocalChain();
  ~LocalChain();
  LocalChain(const LocalChain&) = delete;
  LocalChain& operator=(const LocalChain&) = delete;

  // The seeded contracts (deployed on first use in this process).
  static const ChainContracts& contracts();

  const std::string& url() const { return url_; }
  web3::rpc::Rpc rpc() const;

  // One JSON-RPC call, blocking.
  nlohmann::json call(const std::string& method, nlohmann::json params) const;
  // eth_sendTransaction from an unlocked dev account, mined at once; the
  // receipt. Throws when the node refuses the transaction.
  nlohmann::json send(const web3::Address& from, const web3::Address& to, const std::string& data,
                      const web3::uint256_t& value = 0, std::optional<std::uint64_t> gas = std::nullopt) const;
  // The receipt of a sent transaction, once it is there.
  nlohmann::json receipt(const std::string& hash) const;
  // eth_call against "latest": the returned bytes.
  std::string read(const web3::Address& to, const std::string& data) const;
  web3::uint256_t token_balance(const web3::Address& token, const web3::Address& owner) const;
  web3::uint256_t native_balance(const web3::Address& owner) const;
  // The token's balance, or the native one when there is no token.
  web3::uint256_t balance(const std::optional<web3::Address>& token, const web3::Address& owner) const;
  // What a mined transaction cost its sender in gas.
  static web3::uint256_t gas_paid(const nlohmann::json& receipt);
  std::uint64_t timestamp() const;
  // The next block lands at exactly this time.
  void set_next_timestamp(std::uint64_t seconds) const;
  // A full-range v3 pool of two tokens the dev account holds, priced by the
  // amounts, created and funded through the seeded position manager.
  web3::Address add_v3_pool(const web3::Address& a, const web3::uint256_t& amount_a, const web3::Address& b,
                            const web3::uint256_t& amount_b, std::uint32_t fee) const;
  // The same, a PancakeSwap v3 pool through the seeded liquidity helper.
  web3::Address add_pancake_pool(const web3::Address& a, const web3::uint256_t& amount_a, const web3::Address& b,
                                 const web3::uint256_t& amount_b, std::uint32_t fee) const;
  // Puts the code deployed at `from` at `to` as well (immutables included).
  void copy_code(const web3::Address& from, const web3::Address& to) const;

 private:
  explicit LocalChain(bool empty);
  void start();
  pid_t pid_ = -1;
  std::string log_path_;
  std::string url_;
};

}  // namespace zavro::fakes
