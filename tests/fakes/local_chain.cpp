/*
 * Starts a local anvil node as a child process and gives tests a chain that already holds tokens,
 * Uniswap v2, v3 and v4 pools, and PancakeSwap v3 pools. The first use in a process starts an
 * extra empty node, lets Seeder deploy and fund everything on it, and keeps the dumped state with
 * the resulting addresses; later nodes load that dump instead of repeating the work. A
 * thread-local flag tells the constructor that it is building the seeding node, which must stay
 * empty and must not ask for the seeded state again. After the start, each operation is a blocking
 * JSON-RPC request to the node's URL, and transactions are sent from accounts the node itself
 * signs for.
 */
#include "fakes/local_chain.hpp"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

#include <boost/multiprecision/cpp_int.hpp>
#include <fmt/format.h>

#include "platform/block_on.hpp"
#include "platform/crypto.hpp"
#include "web3/evm_abi.hpp"
#include "web3/evm_sign.hpp"

extern char** environ;

namespace zavro::fakes {

namespace {

using nlohmann::json;
using web3::Address;
using web3::uint256_t;
namespace abi = web3::abi;
namespace crypto = platform::crypto;
using BigInt = boost::multiprecision::cpp_int;

// Build-time directory under which the artifacts and the anvil binary are looked up. It is filled
// during static initialization, so no LocalChain may be built from another file's static
// initializer.
const std::string kPackages = HELIX_CHAIN_PACKAGES;

std::string anvil_path() { return kPackages + "/@foundry-rs/anvil-linux-amd64/bin/anvil"; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error(fmt::format("{} is missing: run scripts/setup to install tests/chain's packages", path));
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The creation code of a build artifact as hex without "0x" (every format
// the packages ship: a plain string, or {"object": ...}).
std::string artifact_hex(const std::string& relative) {
  const json j = json::parse(read_file(kPackages + "/" + relative));
  const json& b = j.at("bytecode");
  std::string code = b.is_string() ? b.get<std::string>() : b.at("object").get<std::string>();
  // deploy() and deploy_at() put their own "0x" in front, so a prefix left here would end up
  // inside the hex.
  if (code.starts_with("0x")) code.erase(0, 2);
  return code;
}

// A contract compiled by scripts/setup from tests/chain/contracts: its
// creation code as hex without "0x".
std::string compiled_hex(const std::string& name) {
  // Parsed once per process. If reading or parsing throws, the static stays uninitialized and the
  // next call tries again.
  static const json all = json::parse(read_file(kPackages + "/../build/contracts.json")).at("contracts");
  if (!all.contains(name)) throw std::runtime_error(name + " is not in tests/chain/build: run scripts/setup");
  return all.at(name).at("bytecode").get<std::string>();
}

// Cuts the first hex literal out of a Solidity source. The four characters of the opening marker
// are skipped: with the marker at 10, the digits start at 14 and a closing quote at 50 gives 50 -
// 10 - 4 = 36 of them.
std::string permit2_runtime() {
  const std::string source = read_file(kPackages + "/@uniswap/v4-periphery/lib/permit2/test/utils/DeployPermit2.sol");
  const auto start = source.find("hex\"");
  if (start == std::string::npos) throw std::runtime_error("Permit2 code not found");
  const auto end = source.find('"', start + 4);
  return source.substr(start + 4, end - start - 4);
}

using web3::pow10;

// sqrt(amount1 / amount0) in Q64.96.
uint256_t sqrt_price_x96(const uint256_t& amount0, const uint256_t& amount1) {
  // Shifting by 192 bits before the root leaves 96 fractional bits after it: amounts 1 and 4 give
  // sqrt(4 * 2^192) = 2 * 2^96. The wide integer is needed because an amount of 2^64 or more, such
  // as 100 tokens of 18 decimals, would overflow 256 bits when shifted. amount0 must not be zero.
  const BigInt ratio = (BigInt(amount1) << 192) / BigInt(amount0);
  return uint256_t(boost::multiprecision::sqrt(ratio));
}

// The product of two 256-bit values can need 512 bits, so it is formed in BigInt; its root fits in
// 256 bits again.
uint256_t isqrt_product(const uint256_t& a, const uint256_t& b) {
  return uint256_t(boost::multiprecision::sqrt(BigInt(a) * BigInt(b)));
}

// Ticks must be multiples of the pool's spacing. Integer division drops the remainder, so the
// result stays inside the limit of 887272: spacing 60 gives 14787 * 60 = 887220, and here its
// negative.
std::int32_t min_tick(std::int32_t spacing) { return -(887272 / spacing) * spacing; }
std::int32_t max_tick(std::int32_t spacing) { return (887272 / spacing) * spacing; }

// Serves as an allowance that does not run out while seeding and as a deadline that never passes.
const uint256_t kMax = web3::max_uint(256);

// Sends the seeding transactions from the dev account, each mined before the next is sent. A
// receipt without status 0x1 throws, so seeding stops at the first failed step instead of leaving
// later steps to fail obscurely. It holds a reference, so the chain must outlive it.
class Seeder {
 public:
  explicit Seeder(const LocalChain& chain) : c_(chain) {}

  // Constructor arguments are ABI-encoded bytes appended to the creation code, which is where a
  // Solidity constructor reads them.
  Address deploy(const std::string& code_hex, const std::string& args = {}) {
    json tx = json::object();
    tx["from"] = dev().hex();
    tx["data"] = "0x" + code_hex + crypto::hex_encode(args);
    tx["gas"] = "0xf00000";
    const auto hash = c_.call("eth_sendTransaction", json::array({tx}));
    const auto receipt = c_.receipt(hash.get<std::string>());
    // A receipt with no status at all counts as failed too, through the empty default.
    if (receipt.value("status", "") != "0x1") throw std::runtime_error("deployment failed: " + receipt.dump());
    return Address::parse(receipt.at("contractAddress").get<std::string>());
  }
  // An account whose code is `bytes` (never run, only copied from).
  Address deploy_data(const std::string& bytes) {
    // The size is pushed as two bytes, so 0xffff is the largest it can state: 300 bytes become
    // 0x01 0x2c.
    if (bytes.size() > 0xffff) throw std::runtime_error("data contract too large");
    // PUSH2 size, DUP1, PUSH1 12, PUSH1 0, CODECOPY, PUSH1 0, RETURN: returns
    // the 12-byte prefix's tail as the account's code.
    const std::string prefix = {'\x61', static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size() & 0xff),
                                '\x80', '\x60', '\x0c', '\x60', '\x00', '\x39', '\x60', '\x00', '\xf3'};
    return deploy(crypto::hex_encode(prefix + bytes));
  }
  // Runs the creation code as the code of `at` (its constructor writing the
  // storage of `at`), then installs the runtime code it returns there: a
  // contract deployed at an address of the tests' choosing.
  void deploy_at(const Address& at, const std::string& code_hex, const std::string& args = {}) {
    // The arguments go into the installed code as well, since the constructor copies them from the
    // end of the code it is running as.
    c_.call("anvil_setCode", json::array({at.hex(), "0x" + code_hex + crypto::hex_encode(args)}));
    json tx = json::object();
    tx["from"] = dev().hex();
    tx["to"] = at.hex();
    tx["gas"] = "0xf00000";
    // The dry run must come before the real one: it returns the runtime code without changing
    // storage, and a receipt would not carry that return value. Both runs therefore start from the
    // same storage.
    const json runtime = c_.call("eth_call", json::array({tx, "latest"}));
    // The same constructor now runs as a transaction, so its storage writes stay. Only then may
    // the creation code be replaced.
    send(at, std::string());
    c_.call("anvil_setCode", json::array({at.hex(), runtime}));
  }
  void send(const Address& to, const std::string& data, const uint256_t& value = 0) {
    const auto receipt = c_.send(dev(), to, data, value, 0xf00000);
    if (receipt.value("status", "") != "0x1") throw std::runtime_error("seeding transaction reverted: " + receipt.dump());
  }
  Address read_address(const Address& to, const std::string& data) {
    return abi::decode("(address)", c_.read(to, data))[0].as_address();
  }
  const Address& dev() const { return LocalChain::dev_account(); }
  const LocalChain& chain() const { return c_; }

 private:
  const LocalChain& c_;
};

// The pair is paid by plain transfers first, then mint() credits the dev account with what exceeds
// the recorded reserves. Minting before both transfers would revert. No sorting or allowance is
// needed, and the two amounts set the price.
void seed_v2_pair(Seeder& s, const Address& factory, const Address& a, const uint256_t& amount_a, const Address& b,
                  const uint256_t& amount_b, Address& pair) {
  s.send(factory, abi::encode_call("createPair(address,address)", {a, b}));
  pair = s.read_address(factory, abi::encode_call("getPair(address,address)", {a, b}));
  s.send(a, abi::encode_call("transfer(address,uint256)", {pair, amount_a}));
  s.send(b, abi::encode_call("transfer(address,uint256)", {pair, amount_b}));
  s.send(pair, abi::encode_call("mint(address)", {s.dev()}));
}

// A pool's two tokens and amounts, the lower address first as the pool keeps them.
std::tuple<Address, uint256_t, Address, uint256_t> sorted_pair(const Address& a, const uint256_t& amount_a,
                                                               const Address& b, const uint256_t& amount_b) {
  // Each amount moves with its token, so the price stays the same whichever order the caller used.
  if (a < b) return {a, amount_a, b, amount_b};
  return {b, amount_b, a, amount_a};
}

// Creates the pool at the price the two amounts imply, then mints one full-range position to the
// dev account. The position manager pulls both tokens, so its allowances must be in place
// beforehand.
void seed_v3_pool(Seeder& s, const ChainContracts& c, const Address& a, const uint256_t& amount_a, const Address& b,
                  const uint256_t& amount_b, std::uint32_t fee, Address& pool) {
  const auto [t0, amount0, t1, amount1] = sorted_pair(a, amount_a, b, amount_b);
  s.send(c.position_manager, abi::encode_call("createAndInitializePoolIfNecessary(address,address,uint24,uint160)",
                                              {t0, t1, fee, sqrt_price_x96(amount0, amount1)}));
  pool = s.read_address(c.v3_factory, abi::encode_call("getPool(address,address,uint24)", {t0, t1, fee}));
  // The spacing must be the one the factory ties to the fee, or the ticks are rejected. Fees other
  // than 500 and 3000 get 200, the spacing of the 10000 tier.
  const std::int32_t spacing = fee == 500 ? 10 : fee == 3000 ? 60 : 200;
  // The two zeros after the amounts are the minimum amounts, so rounding cannot fail the mint, and
  // kMax is the deadline.
  s.send(c.position_manager,
         abi::encode_call("mint((address,address,uint24,int24,int24,uint256,uint256,uint256,uint256,address,uint256))",
                          {abi::Value::list({t0, t1, fee, min_tick(spacing), max_tick(spacing), amount0, amount1, 0, 0,
                                             s.dev(), kMax})}));
}

// A full-range PancakeSwap v3 pool, created through the factory and
// priced at amount_b per amount_a.
void seed_pancake_pool(Seeder& s, const ChainContracts& c, const Address& a, const uint256_t& amount_a, const Address& b,
                       const uint256_t& amount_b, std::uint32_t fee, Address& pool) {
  const auto [t0, amount0, t1, amount1] = sorted_pair(a, amount_a, b, amount_b);
  // PancakeSwap's tiers differ from Uniswap's: 2500 with spacing 50 stands where Uniswap has 3000
  // with 60. Fees not named here get 200, as the 10000 tier uses.
  const std::int32_t spacing = fee == 100 ? 1 : fee == 500 ? 10 : fee == 2500 ? 50 : 200;
  s.send(c.pancake_liquidity,
         abi::encode_call("createAndMint(address,address,uint24,uint160,int24,int24,uint256,uint256)",
                          {t0, t1, fee, sqrt_price_x96(amount0, amount1), min_tick(spacing), max_tick(spacing), amount0,
                           amount1}));
  pool = s.read_address(web3::pancake::FACTORY(), abi::encode_call("getPool(address,address,uint24)", {t0, t1, fee}));
}

// Deployer and factory each need the other's address. That works because the factory's address is
// fixed in advance: the deployer is given it first, and the factory is then installed there with
// the deployer as its argument. The quoter also goes to its fixed address, while router and
// liquidity helper get ordinary ones that are recorded in `c`.
void seed_pancake(Seeder& s, ChainContracts& c) {
  const Address& factory = web3::pancake::FACTORY();
  // The pool's creation code is stored as an account's code, and the deployer receives only that
  // account's address.
  const Address pool_code =
      s.deploy_data(crypto::hex_decode(artifact_hex("@pancakeswap/v3-core/artifacts/contracts/PancakeV3Pool.sol/PancakeV3Pool.json")));
  // Encodes a list of addresses as constructor arguments, one 32-byte word each, so three
  // addresses give 96 bytes.
  const auto address_arg = [](std::initializer_list<Address> as) {
    std::vector<abi::Type> types(as.size(), abi::Type::address());
    abi::Value::List values(as.begin(), as.end());
    return abi::encode(types, values);
  };
  c.pancake_deployer = s.deploy(compiled_hex("PancakeLocalPoolDeployer"), address_arg({factory, pool_code}));
  s.deploy_at(factory, artifact_hex("@pancakeswap/v3-core/artifacts/contracts/PancakeV3Factory.sol/PancakeV3Factory.json"),
              address_arg({c.pancake_deployer}));
  const std::string periphery_args = address_arg({c.pancake_deployer, factory, c.weth});
  s.deploy_at(web3::pancake::QUOTER(), compiled_hex("PancakeLocalQuoter"), periphery_args);
  c.pancake_liquidity = s.deploy(compiled_hex("PancakeLocalLiquidity"), periphery_args);
  c.pancake_router = s.deploy(compiled_hex("PancakeLocalRouter"), periphery_args);

  // The liquidity helper takes the tokens from the dev account, so these approvals must precede
  // the pools below.
  for (const auto& token : {c.weth, c.usdc, c.tka}) {
    s.send(token, abi::encode_call("approve(address,uint256)", {c.pancake_liquidity, kMax}));
  }
  // 1 WETH = 3000 USDC = 1000 TKA, except the one direct TKA/USDC pool,
  // which prices TKA below its value through WETH.
  const uint256_t eth = pow10(18), usd = pow10(6);
  seed_pancake_pool(s, c, c.weth, 300 * eth, c.usdc, 900000 * usd, 500, c.pancake_weth_usdc_500);
  seed_pancake_pool(s, c, c.weth, 40 * eth, c.usdc, 120000 * usd, 2500, c.pancake_weth_usdc_2500);
  seed_pancake_pool(s, c, c.tka, 20000 * eth, c.weth, 20 * eth, 500, c.pancake_tka_weth_500);
  seed_pancake_pool(s, c, c.tka, 200000 * eth, c.weth, 200 * eth, 2500, c.pancake_tka_weth_2500);
  // 50000 USDC for 20000 TKA is 2.5 each, against 3000 / 1000 = 3 by way of WETH.
  seed_pancake_pool(s, c, c.tka, 20000 * eth, c.usdc, 50000 * usd, 10000, c.pancake_tka_usdc_10000);
}

// A full-range v4 pool of the native coin and `token`, with no hooks.
void seed_v4_pool(Seeder& s, const ChainContracts& c, const Address& token, const uint256_t& native_amount,
                  const uint256_t& token_amount) {
  const std::int32_t spacing = 60;
  // The native coin is the zero address, which sorts below any token, so it comes first without a
  // comparison. The rest is fee 3000, its spacing, and the zero address for no hooks.
  const abi::Value key = abi::Value::list({Address{}, token, 3000, spacing, Address{}});
  s.send(c.pool_manager, abi::encode_call("initialize((address,address,uint24,int24,address),uint160)",
                                          {key, sqrt_price_x96(native_amount, token_amount)}));
  // v4 takes a liquidity figure rather than two amounts. Over the full range, sqrt(amount0 *
  // amount1) uses nearly all of both at the starting price.
  const uint256_t liquidity = isqrt_product(native_amount, token_amount);
  const abi::Value params =
      abi::Value::list({min_tick(spacing), max_tick(spacing), web3::int256_t(liquidity), std::string(32, '\0')});
  // Sends 2% more native coin than computed, so 150 becomes 153 and rounding up cannot leave the
  // payment short.
  s.send(c.v4_liquidity_router,
         abi::encode_call("modifyLiquidity((address,address,uint24,int24,address),(int24,int24,int256,bytes32),bytes)",
                          {key, params, std::string()}),
         native_amount + native_amount / 50);
}

// The order follows the constructors: tokens, then factories and managers, then the contracts that
// take their addresses, and liquidity last. The caller must keep the returned addresses together
// with the state of this same node.
ChainContracts seed(const LocalChain& chain) {
  Seeder s(chain);
  ChainContracts c;
  const Address dev = s.dev();

  // Tokens.
  c.weth = s.deploy(artifact_hex("@uniswap/v2-periphery/build/WETH9.json"));
  const std::string erc20 = artifact_hex("@uniswap/v4-periphery/foundry-out/MockERC20.sol/MockERC20.json");
  c.usdc = s.deploy(erc20, abi::encode({abi::Type::string(), abi::Type::string(), abi::Type::uint(8)},
                                       {"USD Coin", "USDC", 6}));
  c.tka = s.deploy(erc20, abi::encode({abi::Type::string(), abi::Type::string(), abi::Type::uint(8)},
                                      {"Token A", "TKA", 18}));
  // Amounts are in smallest units: 10^16 at 6 decimals is 10^10 USDC, and 10^30 at 18 decimals is
  // 10^12 TKA.
  s.send(c.usdc, abi::encode_call("mint(address,uint256)", {dev, pow10(16)}));
  s.send(c.tka, abi::encode_call("mint(address,uint256)", {dev, pow10(30)}));
  // The seeded pools take at most 1310 of these 2000 WETH: 200 in v2, 550 in v3 and 560 in
  // PancakeSwap. The rest is what pools added later can draw on.
  s.send(c.weth, web3::abi::selector("deposit()"), uint256_t(2000) * pow10(18));

  // v2.
  const std::string pair_code = artifact_hex("@uniswap/v2-core/build/UniswapV2Pair.json");
  // Pair addresses are derived with CREATE2 from the hash of the creation code, so the router must
  // be given the hash of exactly the code the factory deploys.
  const std::string pair_hash = crypto::hex_encode(crypto::keccak256(crypto::hex_decode(pair_code)));
  c.v2_factory = s.deploy(artifact_hex("@uniswap/v2-core/build/UniswapV2Factory.json"), abi::encode({abi::Type::address()}, {dev}));
  c.v2_router = s.deploy(artifact_hex("@uniswap/v2-periphery/build/UniswapV2Router02.json"), abi::encode({abi::Type::address(), abi::Type::address()}, {c.v2_factory, c.weth}));

  // v3.
  const std::string pool_code = artifact_hex("@uniswap/v3-core/artifacts/contracts/UniswapV3Pool.sol/UniswapV3Pool.json");
  const std::string pool_hash = crypto::hex_encode(crypto::keccak256(crypto::hex_decode(pool_code)));
  c.v3_factory = s.deploy(artifact_hex("@uniswap/v3-core/artifacts/contracts/UniswapV3Factory.sol/UniswapV3Factory.json"));
  // The periphery finds pools by the init code hash it was built with; the
  // packaged pool builds hash to that same value, which the router is told.
  auto periphery = [&](const std::string& path, const std::string& args) { return s.deploy(artifact_hex(path), args); };
  const std::string factory_weth = abi::encode({abi::Type::address(), abi::Type::address()}, {c.v3_factory, c.weth});
  c.quoter = periphery("@uniswap/v3-periphery/artifacts/contracts/lens/Quoter.sol/Quoter.json", factory_weth);
  c.quoter_v2 = periphery("@uniswap/v3-periphery/artifacts/contracts/lens/QuoterV2.sol/QuoterV2.json", factory_weth);
  // No token descriptor: position NFTs' metadata is never read here.
  c.position_manager =
      periphery("@uniswap/v3-periphery/artifacts/contracts/NonfungiblePositionManager.sol/NonfungiblePositionManager.json",
                abi::encode({abi::Type::address(), abi::Type::address(), abi::Type::address()}, {c.v3_factory, c.weth, Address{}}));

  // v4.
  const std::string manager_arg = abi::encode({abi::Type::address()}, {dev});
  c.pool_manager = s.deploy(artifact_hex("@uniswap/v4-core/out/PoolManager.sol/PoolManager.json"), manager_arg);
  const std::string pm = abi::encode({abi::Type::address()}, {c.pool_manager});
  c.v4_quoter = s.deploy(artifact_hex("@uniswap/v4-periphery/foundry-out/V4Quoter.sol/V4Quoter.json"), pm);
  c.state_view = s.deploy(artifact_hex("@uniswap/v4-periphery/foundry-out/StateView.sol/StateView.json"), pm);
  c.v4_liquidity_router = s.deploy(artifact_hex("@uniswap/v4-core/out/PoolModifyLiquidityTest.sol/PoolModifyLiquidityTest.json"), pm);

  // Permit2 at its one address, and the router.
  chain.call("anvil_setCode", json::array({web3::uniswap::permit2().hex(), "0x" + permit2_runtime()}));
  // The order must match the tuple type passed to the encoder below. The two hashes are decoded to
  // 32 raw bytes because they fill its bytes32 members.
  const abi::Value params = abi::Value::list({web3::uniswap::permit2(), c.weth, c.v2_factory, c.v3_factory,
                                              crypto::hex_decode(pair_hash), crypto::hex_decode(pool_hash),
                                              c.pool_manager, c.position_manager, Address{}});
  c.universal_router = s.deploy(artifact_hex("@uniswap/universal-router/out/UniversalRouter.sol/UniversalRouter.json"),
                                abi::encode({abi::Type::parse("(address,address,address,address,bytes32,bytes32,address,address,address)")}, {params}));

  // Liquidity. 1 WETH = 3000 USDC = 1000 TKA everywhere.
  for (const auto& spender : {c.position_manager, c.v4_liquidity_router}) {
    for (const auto& token : {c.weth, c.usdc, c.tka}) s.send(token, abi::encode_call("approve(address,uint256)", {spender, kMax}));
  }
  // WETH and TKA have 18 decimals and USDC has 6, so 300000 * usd against 100 * eth is 3000 USDC
  // per WETH.
  const uint256_t eth = pow10(18), usd = pow10(6);
  seed_v2_pair(s, c.v2_factory, c.weth, 100 * eth, c.usdc, 300000 * usd, c.v2_weth_usdc);
  seed_v2_pair(s, c.v2_factory, c.tka, 100000 * eth, c.weth, 100 * eth, c.v2_tka_weth);
  seed_v3_pool(s, c, c.weth, 300 * eth, c.usdc, 900000 * usd, 500, c.v3_weth_usdc_500);
  seed_v3_pool(s, c, c.weth, 50 * eth, c.usdc, 150000 * usd, 3000, c.v3_weth_usdc_3000);
  seed_v3_pool(s, c, c.tka, 200000 * eth, c.weth, 200 * eth, 3000, c.v3_tka_weth_3000);
  seed_v4_pool(s, c, c.usdc, 150 * eth, 450000 * usd);
  seed_v4_pool(s, c, c.tka, 100 * eth, 100000 * eth);
  seed_pancake(s, c);

  // A v2 pair writes its price accumulators for the first time on the first
  // update in a later second; do it now, as on a pair that has traded, so
  // gas estimates in tests see a pair in its usual state.
  chain.call("evm_increaseTime", json::array({1}));
  s.send(c.v2_weth_usdc, abi::selector("sync()"));
  s.send(c.v2_tka_weth, abi::selector("sync()"));
  return c;
}

// The addresses are only meaningful on a node that has loaded this state, so the two are kept as
// one value.
struct Seeded {
  ChainContracts contracts;
  std::string state;  // anvil_dumpState
};

// Seeds once per process; other threads wait on the static's initialization, and a failure lets
// the next call try again. The caller must have set t_seeding, because the LocalChain built inside
// would otherwise re-enter this same initialization.
const Seeded& seeded() {
  static const Seeded s = [] {
    // This node stops when the lambda ends; only its addresses and its dump live on.
    LocalChain node{};  // an empty one: seeded below
    Seeded out;
    out.contracts = seed(node);
    out.state = node.call("anvil_dumpState", json::array()).get<std::string>();
    return out;
  }();
  return s;
}

// Kept per thread so that a node built on another thread during the seeding still waits for the
// state and loads it, instead of being taken for the empty seeding node.
thread_local bool t_seeding = false;

// One more full-range pool after the start: the dev account lets `manager`
// take both tokens, then `seed` makes the pool.
using SeedFeePool = void (*)(Seeder&, const ChainContracts&, const Address&, const uint256_t&, const Address&,
                             const uint256_t&, std::uint32_t, Address&);
Address add_fee_pool(const LocalChain& chain, const Address& manager, SeedFeePool seed, const Address& a,
                     const uint256_t& amount_a, const Address& b, const uint256_t& amount_b, std::uint32_t fee) {
  Seeder s(chain);
  // Approves on each call, since `a` or `b` may be a token that seeding never approved. The dev
  // account must hold both amounts.
  for (const auto& token : {a, b}) s.send(token, abi::encode_call("approve(address,uint256)", {manager, kMax}));
  Address pool;
  seed(s, chain.contracts(), a, amount_a, b, amount_b, fee, pool);
  return pool;
}

}  // namespace

web3::uniswap::Deployment ChainContracts::deployment() const {
  return web3::uniswap::Deployment{universal_router, quoter, v4_quoter, v2_router, weth, usdc};
}

web3::pancake::Contracts ChainContracts::pancake() const { return web3::pancake::Contracts{pancake_router, weth, usdc}; }

// The first of anvil's default accounts. The node holds its key, so transactions from it need no
// signature from the caller.
const Address& LocalChain::dev_account() {
  static const Address a = Address::parse("0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266");
  return a;
}

// The private key of dev_account() as 32 raw bytes, not hex. It is the publicly documented default
// of the development node.
std::string LocalChain::dev_key() {
  return crypto::hex_decode("ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80");
}

// Because this delegates, the object counts as constructed once the node is running: if seeding or
// loading then throws, the destructor still runs and stops the node.
LocalChain::LocalChain() : LocalChain(true) {
  if (t_seeding) return;  // the seeding node itself
  // The flag is cleared on both paths. Left set after a failure, it would make every later
  // LocalChain on this thread come up empty.
  const auto& s = [&]() -> const Seeded& {
    t_seeding = true;
    try {
      const auto& r = seeded();
      t_seeding = false;
      return r;
    } catch (...) {
      t_seeding = false;
      throw;
    }
  }();
  call("anvil_loadState", json::array({s.state}));
}

LocalChain::LocalChain(bool) { start(); }

LocalChain::~LocalChain() {
  // The check matters because kill() with -1 would signal every process the user may signal.
  // Waiting afterwards reaps the child, so no zombie remains.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (!log_path_.empty()) std::remove(log_path_.c_str());
}

// Can be called before any node exists, in which case it does the seeding itself. The reference
// stays valid until the process's statics are destroyed. The check turns a call from within
// seeding into an exception rather than a re-entered static initialization.
const ChainContracts& LocalChain::contracts() {
  if (t_seeding) throw std::logic_error("contracts() while seeding");
  t_seeding = true;
  try {
    const auto& s = seeded();
    t_seeding = false;
    return s.contracts;
  } catch (...) {
    t_seeding = false;
    throw;
  }
}

// Launches anvil with its output going to a temporary log, then polls that log until the address
// appears, which is the only way to learn the port.
void LocalChain::start() {
  const std::string binary = anvil_path();
  if (::access(binary.c_str(), X_OK) != 0) {
    throw std::runtime_error(fmt::format("{} is missing: run scripts/setup to install tests/chain's packages", binary));
  }
  // mkstemp() writes the chosen name into this array, so it has to be writable.
  char log_template[] = "/tmp/helix-anvil-XXXXXX";
  const int fd = ::mkstemp(log_template);
  if (fd < 0) throw std::runtime_error("cannot create the node's log file");
  ::close(fd);
  log_path_ = log_template;

  const std::string chain_id = std::to_string(kChainId);
  // Port 0 lets the system pick a free port, so several nodes can run side by side. The code size
  // limit is lifted because test contracts and stored pool code may exceed what a normal chain
  // accepts.
  std::vector<std::string> args{binary,       "--host",     "127.0.0.1", "--port", "0", "--chain-id", chain_id,
                                "--accounts", "3",          "--balance", "1000000", "--disable-code-size-limit"};
  // Built before the fork because the child may not allocate. The pointers refer into `args`,
  // which must not change from here on.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Close-on-exec drops these two descriptors in the node, while the dup2() copies on 0, 1 and 2
  // do not inherit the flag and stay open.
  const int log_fd = ::open(log_path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (log_fd < 0 || null_fd < 0) throw std::runtime_error("cannot open the node's log file");
  const pid_t parent = ::getpid();
  // The death signal set in the child follows the thread that forks, not just the process, so a
  // LocalChain should be created on a thread that outlives it.
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec. The node goes with the test
    // process, even when that one dies without running its destructors.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl() took effect, no signal would ever arrive; a changed parent
    // pid reveals that.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(null_fd, 0);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    ::execve(binary.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  ::close(log_fd);
  ::close(null_fd);
  if (pid_ < 0) {
    pid_ = -1;
    throw std::runtime_error(fmt::format("cannot start anvil: {}", std::strerror(errno)));
  }

  // The node prints "Listening on 127.0.0.1:PORT" once it accepts requests.
  const std::string marker = "Listening on 127.0.0.1:";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    const std::string log = read_file(log_path_);
    if (const auto at = log.find(marker); at != std::string::npos) {
      // A non-digit must follow the port, since the log can be read in the middle of a write: "41"
      // at the end of the text may be the start of "41234". Without one, the next round reads
      // again.
      const auto end = log.find_first_not_of("0123456789", at + marker.size());
      if (end != std::string::npos) {
        url_ = "http://127.0.0.1:" + log.substr(at + marker.size(), end - at - marker.size());
        return;
      }
    }
    int status = 0;
    // WNOHANG returns 0 while the node runs. A match means it has exited, a failed exec included,
    // and is already reaped, so its pid must not be used again.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("anvil stopped at start: " + log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("anvil did not start listening: " + read_file(log_path_));
}

web3::rpc::Rpc LocalChain::rpc() const { return web3::rpc::Rpc(url_); }

json LocalChain::call(const std::string& method, json params) const {
  auto r = rpc();
  return platform::runtime::block_on(r.request(method, std::move(params)));
}

// Returns the receipt even when the transaction reverted, so callers must check its status. `from`
// must be an account the node can sign for, and without `gas` the node chooses the limit.
json LocalChain::send(const Address& from, const Address& to, const std::string& data, const uint256_t& value,
                      std::optional<std::uint64_t> gas) const {
  json tx = json::object();
  tx["from"] = from.hex();
  tx["to"] = to.hex();
  tx["data"] = "0x" + crypto::hex_encode(data);
  tx["value"] = web3::to_hex(value);
  if (gas) tx["gas"] = web3::to_hex(uint256_t(*gas));
  const auto hash = call("eth_sendTransaction", json::array({tx}));
  return receipt(hash.get<std::string>());
}

json LocalChain::receipt(const std::string& hash) const {
  // Mining follows the send at once, but the receipt can trail the reply.
  for (int i = 0; i < 5000; ++i) {
    auto r = call("eth_getTransactionReceipt", json::array({hash}));
    if (!r.is_null()) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  throw std::runtime_error("no receipt for " + hash);
}

// An eth_call runs against the current state and leaves nothing behind, so this can be used
// between transactions without moving the chain.
std::string LocalChain::read(const Address& to, const std::string& data) const {
  return web3::rpc::parse_bytes(call("eth_call", web3::rpc::eth_call_params(to, data)));
}

uint256_t LocalChain::token_balance(const Address& token, const Address& owner) const {
  return web3::u256_from_be(read(token, abi::encode_call("balanceOf(address)", {owner})));
}

uint256_t LocalChain::native_balance(const Address& owner) const {
  return web3::rpc::parse_u256(call("eth_getBalance", json::array({owner.hex(), "latest"})));
}

// No token means the native coin.
uint256_t LocalChain::balance(const std::optional<Address>& token, const Address& owner) const {
  return token ? token_balance(*token, owner) : native_balance(owner);
}

// The fee in wei, charged for reverted transactions too: 21000 gas at 2 gwei is 42000 gwei. A
// sender's native balance falls by this on top of the value sent.
uint256_t LocalChain::gas_paid(const json& receipt) {
  return web3::rpc::parse_u256(receipt.at("gasUsed")) * web3::rpc::parse_u256(receipt.at("effectiveGasPrice"));
}

// The chain's own clock, taken from the latest block, which can differ from the system's once time
// has been moved.
std::uint64_t LocalChain::timestamp() const {
  const auto block = call("eth_getBlockByNumber", json::array({"latest", false}));
  return web3::rpc::parse_u256(block.at("timestamp")).convert_to<std::uint64_t>();
}

// Affects the next mined block, and the time must lie after that of the latest one.
void LocalChain::set_next_timestamp(std::uint64_t seconds) const {
  call("evm_setNextBlockTimestamp", json::array({seconds}));
}

// Fees 500, 3000 and 10000 match the spacings seed_v3_pool() knows. If the pool already exists,
// its price is kept and this only adds liquidity.
Address LocalChain::add_v3_pool(const Address& a, const uint256_t& amount_a, const Address& b,
                                const uint256_t& amount_b, std::uint32_t fee) const {
  return add_fee_pool(*this, contracts().position_manager, seed_v3_pool, a, amount_a, b, amount_b, fee);
}

Address LocalChain::add_pancake_pool(const Address& a, const uint256_t& amount_a, const Address& b,
                                     const uint256_t& amount_b, std::uint32_t fee) const {
  return add_fee_pool(*this, contracts().pancake_liquidity, seed_pancake_pool, a, amount_a, b, amount_b, fee);
}

// Copies code only: `to` keeps its own storage and balance, while immutables come along because
// they are part of the code. A `from` without code leaves `to` without any.
void LocalChain::copy_code(const Address& from, const Address& to) const {
  const auto code = call("eth_getCode", json::array({from.hex(), "latest"}));
  call("anvil_setCode", json::array({to.hex(), code}));
}

}  // namespace zavro::fakes
