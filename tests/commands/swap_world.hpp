/*
 * Gives swap tests one object that stands in for the chain, the DEX services, the wallet and the
 * clock. SwapWorld's constructor hooks its own members into process-wide state (clock, service
 * clients, session, settings) and its destructor unhooks them, so two worlds must not be alive at
 * once. A test sets balances, allowances and rates through the setters, then runs a quote or step
 * task through run(). The commands under test then call the fake node, whose handlers answer from
 * those same maps under one mutex.
 */
#pragma once
// A chain and its DEX services on loopback for the swap commands: the
// scripted node plays the listed tokens (balances, allowances, approve,
// deposit), Permit2's allowance, a Uniswap v3 quoter pricing every pool at a
// fixed rate, the pool venues of FakeAmm, the routers (calls succeed, gas is
// a fixed estimate) and receipts; SushiSwap and Definitive are their fakes.
// The wallet is connected, the settings point the chain at the node, and the
// swap module's clock is a fake one (tests drive the commands with drive()),
// or, for benchmarks, the real one (run() then blocks on the task).

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "commands/pause.hpp"
#include "commands/swap_quote.hpp"
#include "commands/swap_steps.hpp"
#include "fakes/fake_adapter_drive.hpp"
#include "fakes/fake_amm.hpp"
#include "fakes/fake_dex_services.hpp"
#include "fakes/fake_rpc.hpp"
#include "platform/block_on.hpp"
#include "fakes/test_app.hpp"
#include "platform/crypto.hpp"
#include "watcher/settings.hpp"
#include "web3/clock.hpp"
#include "web3/evm_abi.hpp"
#include "web3/rpc.hpp"
#include "web3/session.hpp"
#include "web3/tx.hpp"

namespace zavro::commands::swap::test_world {

using fakes::RpcAnswer;
using nlohmann::json;
namespace abi = web3::abi;

// Both the Definitive fake and the client's key callback take this constant, so the two sides
// agree.
inline constexpr const char* kDefinitiveKey = "zvro_00000000_0000_0000_0000_000000000000";
// The answer to every gas estimate. With the gas price of 1 gwei set in serve(), a transaction's
// estimated fee is 10^14 wei, or 0.0001 of the native coin.
inline constexpr std::uint64_t kGasEstimate = 100'000;

// Base's USDC and WETH, the pair most cases trade.
inline const Address kBaseUsdc = Address::parse("0x833589fcd6edb6e08f4c7c32d4f71b54bda02913");
inline const Address kBaseWeth = Address::parse("0x4200000000000000000000000000000000000006");
// A signature of the right length; the fakes never check its bytes.
inline const std::string kSignature = "0x" + std::string(130, 'a');

// Reads the kind from the step's JSON, so tests compare the same tag the page receives.
inline std::string kind_of(const SwapStep& s) { return nlohmann::ordered_json(s)["kind"].get<std::string>(); }
// Distinct, well-formed transaction hashes from small numbers: n is padded with zeros to 64 hex
// digits.
inline std::string hash_for(int n) { return ::fmt::format("0x{:064x}", n); }
// Contract results must be full 32-byte words, so the value is padded. Plain quantities such as a
// native balance go through web3::to_hex instead.
inline std::string word_hex(const uint256_t& v) { return "0x" + platform::crypto::hex_encode(web3::to_word(v)); }

// The node's handlers capture this, so a world has to stay where it was built; its mutex member
// already rules out copying and moving.
class SwapWorld {
 public:
  // The chain must have a Uniswap deployment and be in the chain table, because both lookups are
  // dereferenced without a check.
  explicit SwapWorld(std::uint64_t chain_id = 8453, bool real_time = false)
      : real_time(real_time),
        chain_id(chain_id),
        wallet(Address::parse("0x1111111111111111111111111111111111111111")),
        dep(*web3::uniswap::deployment(chain_id)) {
    web3::rpc::trust_extra_ca(fakes::TestCa::get().ca_pem());
    if (!real_time) web3::use_clock(&clock);
    // Quotes, the pause flag and the tracked transactions outlive a single test, so leftovers are
    // cleared before anything runs.
    quotes::clear();
    pause::PAUSED = false;
    web3::tx::txs::reset();
    // The swap module gets pointers to this object's members, so the destructor has to withdraw
    // them before those members are gone.
    use_service_clients(ServiceClients{&sushi_client, &definitive_client});
    // Loads, changes and saves, so the other settings keep their values. The override is keyed by
    // the decimal chain id, and dry run is off so that steps carry real transactions.
    auto s = watcher::settings::load(t.app);
    s.dry_run = false;
    s.web3_rpc_overrides[std::to_string(chain_id)] = node.url();
    watcher::settings::save(t.app, s);
    connect({chain_id});
    serve();
  }
  // This body runs before any member is destroyed, so the clients and the fake clock are detached
  // while they still exist.
  ~SwapWorld() {
    use_service_clients(std::nullopt);
    web3::use_clock(nullptr);
    web3::session::state::reset();
    quotes::clear();
    pause::PAUSED = false;
  }

  // Replaces the current session; passing other chains or another account is how a test simulates
  // an unsuitable wallet. The expiry is seven days ahead on the world's own clock, so moving the
  // fake clock further than that would outlast it.
  void connect(std::vector<std::uint64_t> chains, std::optional<Address> account = std::nullopt) {
    web3::session::report(t.app,
                          web3::session::WalletSession{"t", account.value_or(wallet).checksum(), std::move(chains), "W",
                                                       "", std::nullopt, now() + 7 * 86400},
                          "connected");
  }
  // The clock counts milliseconds while session times are in seconds.
  std::int64_t now() const { return service_clock->now_ms() / 1000; }
  void set_dry_run(bool on) {
    auto s = watcher::settings::load(t.app);
    s.dry_run = on;
    watcher::settings::save(t.app, s);
  }
  void set_max_order_usd(double cap) {
    auto s = watcher::settings::load(t.app);
    s.max_order_usd = cap;
    watcher::settings::save(t.app, s);
  }

  // --- the chain's state, as the fake contracts answer it
  void set_balance(const std::optional<Address>& token, const uint256_t& amount) {
    std::lock_guard lock(mutex);
    // No token means the native coin, stored under "native". Balances are kept per token and not
    // per owner, so every account asking sees the same amount.
    balances[token ? token->hex() : "native"] = amount;
  }
  void set_allowance(const Address& token, const Address& spender, const uint256_t& amount) {
    std::lock_guard lock(mutex);
    // Keyed by token and spender; the owner in the request plays no part in the answer.
    allowances[{token.hex(), spender.hex()}] = amount;
  }
  // One row per token: the node ignores the owner and spender of the Permit2 lookup.
  void set_permit2(const Address& token, const uint256_t& amount, std::uint64_t expiration, std::uint64_t nonce) {
    std::lock_guard lock(mutex);
    permit2[token.hex()] = {amount, expiration, nonce};
  }
  // Output per input unit of the v3 pool of this fee tier between two
  // tokens (either way round); other tiers have no pool.
  void uniswap_rate(const Address& a, const Address& b, const uint256_t& num, const uint256_t& den,
                    std::uint32_t fee = 500) {
    std::lock_guard lock(mutex);
    // The fee tier is joined to the input token's key. Rates are in raw units: for WETH to USDC at
    // 3000, num is 3000000000 and den 10^18. The way back is the same fraction turned over, and a
    // second call for the same pair and tier overwrites both.
    rates[{a.hex() + std::to_string(fee), b.hex()}] = {num, den};
    rates[{b.hex() + std::to_string(fee), a.hex()}] = {den, num};
  }

  // On the fake clock the task is driven by fakes::drive, so waits need no real time; with
  // real_time the calling thread blocks until it is done.
  template <typename T>
  T run(platform::runtime::Task<T> task) {
    if (real_time) return platform::runtime::block_on(std::move(task));
    return fakes::drive(clock, std::move(task));
  }
  // Returns the exception's message for comparing. A task that succeeds gives "no failure", so a
  // test expecting an error fails with readable text.
  template <typename T>
  std::string failure(platform::runtime::Task<T> task) {
    try {
      run(std::move(task));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }

  platform::runtime::Task<QuoteView> quote(std::optional<Address> in, std::optional<Address> out, std::string amount,
                                           std::optional<std::string> venue = std::nullopt,
                                           std::uint32_t slippage = 50) {
    // An absent token stays absent and stands for the native coin; the others are passed as
    // address text, as the page would send them.
    std::optional<std::string> a, b;
    if (in) a = in->hex();
    if (out) b = out->hex();
    return swap_quote(t.app, chain_id, a, b, std::move(amount), slippage, std::move(venue), std::nullopt,
                      std::nullopt, std::nullopt);
  }
  platform::runtime::Task<SwapStep> next(const std::string& id, bool unlimited = false,
                                         std::optional<std::string> permit_sig = std::nullopt,
                                         std::optional<std::string> order_sig = std::nullopt) {
    return swap_next_step(t.app, id, unlimited, std::move(permit_sig), std::move(order_sig));
  }

  // `calls` "swap_next_step" calls on one quote at once, as a double click sends them.
  std::vector<SwapStep> next_racing(const std::string& id, std::size_t calls) {
    // Sized up front and never resized, since each task holds a reference to its own element.
    std::vector<SwapStep> steps(calls);
    // run_all drops a task's exception: each call keeps its own failure, so a
    // call that failed is reported with its message, not as an unset step.
    std::vector<std::string> failures(calls);
    std::vector<platform::runtime::Task<void>> tasks;
    // The world, id and result slots are passed as parameters, not captured: the lambda object is
    // gone after this statement, while the coroutine still runs and keeps its parameters.
    for (std::size_t i = 0; i < calls; ++i)
      tasks.push_back([](SwapWorld& world, std::string quote, SwapStep& out,
                         std::string& failed) -> platform::runtime::Task<void> {
        try {
          out = co_await world.next(quote);
        } catch (const std::exception& e) {
          failed = e.what();
        }
      }(*this, id, steps[i], failures[i]));
    run(platform::runtime::run_all(std::move(tasks)));
    // Failures are raised only after all calls have finished, lowest index first.
    for (std::size_t i = 0; i < calls; ++i)
      if (!failures[i].empty()) throw std::runtime_error("racing call " + std::to_string(i) + ": " + failures[i]);
    return steps;
  }

  // Counts recorded calls to one address; without a signature, all of them.
  std::size_t calls_to(const Address& to, std::string_view selector_sig = {}) const {
    std::size_t n = 0;
    const std::string sel = selector_sig.empty() ? "" : platform::crypto::hex_encode(abi::selector(selector_sig));
    for (const auto& c : node.calls()) {
      if (c.to != to.hex()) continue;
      // The selector is searched for anywhere in the data, so a call wrapped inside another call's
      // payload counts too.
      if (!sel.empty() && c.data.find(sel) == std::string::npos) continue;
      ++n;
    }
    return n;
  }

  bool real_time;
  test::TestApp t;
  platform::runtime::FakeClock clock{1'704'067'200'000};
  // Members are built in the order declared: real_time and clock have to come before this line,
  // and the Definitive fake and client that use it after.
  platform::runtime::Clock* service_clock = real_time ? &platform::runtime::system_clock() : &clock;
  std::uint64_t chain_id;
  Address wallet;
  web3::uniswap::Deployment dep;
  fakes::FakeRpcNode node;
  fakes::FakeAmm amm{node};
  fakes::FakeSushi sushi;
  fakes::FakeDefinitive definitive{*service_clock, kDefinitiveKey};
  web3::sushi::Client sushi_client{sushi.endpoint("/swap/v7")};
  web3::definitive::Client definitive_client{definitive.endpoint(),
                                             [] { return std::optional<std::string>(kDefinitiveKey); }, *service_clock};

 private:
  // The zero defaults are the answer for a token no test has set: no allowance, already expired,
  // nonce 0.
  struct Permit2Row {
    uint256_t amount;
    std::uint64_t expiration = 0, nonce = 0;
  };

  void serve() {
    node.on("eth_gasPrice", RpcAnswer::ok("0x3b9aca00"));  // 1 gwei
    node.on("eth_estimateGas", RpcAnswer::ok(web3::to_hex(uint256_t(kGasEstimate))));
    node.on_call("eth_getBalance", "", [this](const fakes::RpcCall&) {
      std::lock_guard lock(mutex);
      return RpcAnswer::ok(web3::to_hex(balances["native"]));
    });
    // Every transaction counts as mined and successful: the receipt repeats the hash asked for,
    // with status 1.
    node.on_call("eth_getTransactionReceipt", "", [](const fakes::RpcCall& c) {
      return RpcAnswer::ok(json{{"transactionHash", c.params[0]}, {"status", "0x1"}, {"blockNumber", "0x10"}});
    });
    const auto* chain = web3::chain_by_id(chain_id);
    for (const auto& token : chain->tokens) {
      const Address address = Address::parse(token.address);
      // The address is captured by value because the loop variable is gone by the time the node
      // calls the handler.
      node.on_call("eth_call", address.hex(), [this, address](const fakes::RpcCall& c) { return token_call(address, c); });
    }
    node.on_call("eth_call", web3::uniswap::permit2().hex(), [this](const fakes::RpcCall& c) {
      // The first four bytes are the selector and are skipped. The arguments are owner, token and
      // spender, so args[1] is the token.
      const auto args = abi::decode("(address,address,address)", platform::crypto::hex_decode(c.data).substr(4));
      std::lock_guard lock(mutex);
      const auto row = permit2[args[1].as_address().hex()];
      return RpcAnswer::ok("0x" + platform::crypto::hex_encode(abi::encode(
                                      "(uint160,uint48,uint48)", {row.amount, uint256_t(row.expiration), uint256_t(row.nonce)})));
    });
    node.on_call("eth_call", dep.quoter_v3.hex(), [this](const fakes::RpcCall& c) { return v3_quote(c); });
    // With the v2 router and the v4 quoter reverting, a Uniswap price can only come from the v3
    // quoter above.
    node.on("eth_call", dep.router_v2.hex(), RpcAnswer::fail("execution reverted"));
    node.on("eth_call", dep.quoter_v4.hex(), RpcAnswer::fail("execution reverted"));
    // Routers: the simulated call goes through.
    for (std::string router : {dep.universal_router.hex(), std::string(web3::sushi::kRouter),
                               std::string("0x0fef9e88a7b76bcdbf451780c6774fe32965ee98"), web3::pharaoh::ROUTER().hex()})
      node.on("eth_call", router, RpcAnswer::ok("0x"));
    // Registered only where the lookup finds PancakeSwap contracts for the chain.
    if (auto p = web3::pancake::contracts(chain_id)) node.on("eth_call", p->router.hex(), RpcAnswer::ok("0x"));
  }

  // Answers by selector, the first four bytes of the call data. Tokens or spenders never set read
  // as zero, because the map lookup creates an empty entry.
  RpcAnswer token_call(const Address& token, const fakes::RpcCall& c) {
    const std::string data = platform::crypto::hex_decode(c.data);
    const std::string sel = data.substr(0, 4);
    std::lock_guard lock(mutex);
    if (sel == abi::selector("balanceOf(address)")) return RpcAnswer::ok(word_hex(balances[token.hex()]));
    if (sel == abi::selector("allowance(address,address)")) {
      const auto args = abi::decode("(address,address)", data.substr(4));
      return RpcAnswer::ok(word_hex(allowances[{token.hex(), args[1].as_address().hex()}]));
    }
    // Approve and deposit succeed but change nothing in the maps. A test that wants the approval
    // to have landed must call set_allowance itself.
    if (sel == abi::selector("approve(address,uint256)")) return RpcAnswer::ok(word_hex(1));
    if (sel == abi::selector("deposit()")) return RpcAnswer::ok("0x");
    return RpcAnswer::fail("execution reverted");
  }

  // Walks a packed v3 path of token (20 bytes), fee (3) and token (20), feeding each hop's output
  // into the next.
  RpcAnswer v3_quote(const fakes::RpcCall& c) {
    const auto args = abi::decode("(bytes,uint256)", platform::crypto::hex_decode(c.data).substr(4));
    const std::string path = args[0].as_bytes();
    uint256_t amount = args[1].as_uint();
    std::lock_guard lock(mutex);
    // Steps by 23 so that one hop's output token is the next one's input. A two-hop path has 66
    // bytes: hops start at 0 and 23, and at 46 too little is left.
    for (std::size_t i = 0; i + 23 + 20 <= path.size(); i += 23) {
      const Address a = Address::from_bytes(path.substr(i, 20));
      const Address b = Address::from_bytes(path.substr(i + 23, 20));
      const auto fee = web3::u256_from_be(path.substr(i + 20, 3)).convert_to<std::uint32_t>();
      const auto it = rates.find({a.hex() + std::to_string(fee), b.hex()});
      // One unknown pair or fee tier reverts the whole quote, as a missing pool would.
      if (it == rates.end()) return RpcAnswer::fail("execution reverted");
      // Multiplies before dividing, as integer division first would lose the rate: 5*10^17 *
      // 3000000000 / 10^18 gives 1500000000, while dividing first gives 0.
      amount = amount * it->second.first / it->second.second;
    }
    return RpcAnswer::ok(word_hex(amount));
  }

  // Guards the maps below, which the test writes through the setters and the node's handlers read.
  mutable std::mutex mutex;
  std::map<std::string, uint256_t> balances;
  std::map<std::pair<std::string, std::string>, uint256_t> allowances;
  std::map<std::string, Permit2Row> permit2;
  std::map<std::pair<std::string, std::string>, std::pair<uint256_t, uint256_t>> rates;
};

}  // namespace zavro::commands::swap::test_world
