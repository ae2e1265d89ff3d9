#pragma once
// A pool-routing venue played on the scripted node: factories that find the
// pools a test adds (in either token order, as the real ones do), and
// quoters and a legacy router that price a path through them. Each pool
// trades at a fixed rate, out = in × num ÷ den (rounded down) from its
// first token to its second and the inverse the other way, so the expected
// outputs can be worked out by hand. A path through a pool that does not
// exist reverts, as the real quoters do.
//
//   fakes::FakeAmm amm(node);
//   amm.serve_pancake(pancake::FACTORY(), pancake::QUOTER());
//   auto pool = amm.add_pool(usdc, weth, fakes::FakeAmm::Family::Fee, 500, 1, 3000);

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_rpc.hpp"
#include "web3/evm_address.hpp"
#include "web3/evm_int.hpp"

namespace zavro::fakes {

class FakeAmm {
 public:
  // The pool families the factories tell apart; the parameter is the tick
  // spacing of a Cl pool and the fee tier of a Fee pool.
  enum class Family { Cl, Stable, Volatile, Fee };

  explicit FakeAmm(FakeRpcNode& node) : node_(node) {}

  web3::Address add_pool(const web3::Address& a, const web3::Address& b, Family family, std::int64_t param,
                         const web3::uint256_t& num, const web3::uint256_t& den);

  // Aero: tickSpacings() and getPool(a, b, spacing) on the concentrated-
  // liquidity factory, getPool(a, b) on the stable and volatile factories,
  // quoteExactInput(pools, token, amount) on the quoter.
  void serve_aero(const web3::Address& cl_factory, const web3::Address& stable_factory,
                  const web3::Address& volatile_factory, const web3::Address& quoter,
                  std::vector<std::int32_t> spacings);
  // Pharaoh: tickSpacingInitialFee(spacing) ("0x" for a spacing not
  // enabled) and getPool on the concentrated-liquidity factory,
  // getPair(a, b, stable) on the pair factory, quoteExactInput(path, amount)
  // on the quoter and getAmountsOut(amount, routes) on the legacy router.
  void serve_pharaoh(const web3::Address& cl_factory, const web3::Address& pair_factory,
                     const web3::Address& cl_quoter, const web3::Address& legacy_router,
                     std::vector<std::int32_t> enabled);
  // PancakeSwap: getPool(a, b, fee) on the factory and quoteExactInput(path,
  // amount) on the quoter, answering as its QuoterV2 does (amount, prices
  // after, ticks crossed, gas).
  void serve_pancake(const web3::Address& factory, const web3::Address& quoter);
  // Uniswap v3, for the Fee pools added before the call: getPool(a, b, fee)
  // on the factory, slot0() on each pool at its rate, balanceOf on `dollar`
  // answering `dollars_held` for every pool, and quoteExactInput(path,
  // amount) on the quoter, answered with the bare amount out.
  void serve_uniswap(const web3::Address& factory, const web3::Address& quoter, const web3::Address& dollar,
                     const web3::uint256_t& dollars_held);
  // From now on a quote of `in` through a pool from `from` reverts while
  // this answers true (every path quoter above).
  void fail_quotes(std::function<bool(const web3::Address& from, const web3::uint256_t& in)> fails);

 private:
  struct Pool {
    web3::Address address, a, b;
    Family family;
    std::int64_t param;
    web3::uint256_t num, den;
  };
  std::optional<Pool> find(const web3::Address& a, const web3::Address& b, Family family, std::int64_t param) const;
  std::optional<Pool> by_address(const web3::Address& address) const;
  // One leg from `from`; nothing when the pool does not hold that token.
  static std::optional<web3::uint256_t> leg(const Pool& pool, const web3::Address& from, const web3::uint256_t& in);
  // getPool(address,address,uint24) on `factory` and quoteExactInput(bytes,
  // uint256) on `quoter` over the fee-tier pools; `answer` encodes the quote
  // from the amount out and the number of legs.
  void serve_fee_tiers(const web3::Address& factory, const web3::Address& quoter,
                       std::function<RpcAnswer(const web3::uint256_t& out, std::size_t legs)> answer);
  // A packed path of tokens and 3-byte parameters priced leg by leg.
  std::optional<web3::uint256_t> packed_path(std::string_view path, Family family, bool signed_param,
                                             const web3::uint256_t& in) const;

  FakeRpcNode& node_;
  mutable std::mutex mutex_;
  std::vector<Pool> pools_;
  std::function<bool(const web3::Address&, const web3::uint256_t&)> fails_;
};

}  // namespace zavro::fakes
