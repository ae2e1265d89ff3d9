#pragma once
// The real zavro-helix window with its wallet on the local node: chain 1's
// listed USDC and WETH and the Uniswap contracts put at the app's own
// addresses (the code of the seeded contracts), a USDC/WETH pool at 3000,
// the core's chain clients pointed at the node, and the wallet stand-in of
// the page answered here: its "eth_sendTransaction" and
// "eth_signTypedData_v4" go to the node's development account unchanged,
// and each is recorded.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/app_runner.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/local_chain.hpp"
#include "lib/test_venue_hosts.hpp"
#include "platform/block_on.hpp"
#include "platform/crypto.hpp"
#include "web3/evm_abi.hpp"
#include "web3/uniswap.hpp"

namespace zavro::e2e {

// Raw units of an amount text with `decimals` places ("0.25", 18).
inline web3::uint256_t raw_units(std::string text, unsigned decimals) {
  const auto dot = text.find('.');
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  text = text.substr(0, dot);
  fraction.resize(decimals, '0');
  return web3::u256_from_dec(text + fraction);
}

class WalletWindow : public ::testing::Test {
 protected:
  using Address = web3::Address;
  using uint256_t = web3::uint256_t;

  WalletWindow() : dep(*web3::uniswap::deployment(fakes::LocalChain::kChainId)) {
    const auto& c = fakes::LocalChain::contracts();
    chain.copy_code(c.weth, dep.wrapped_native);
    chain.copy_code(c.usdc, dep.usdc);
    // The router wraps the native coin into the WETH it was built with:
    // that is the app's WETH here.
    copy_code_naming(c.universal_router, dep.universal_router, c.weth, dep.wrapped_native);
    chain.copy_code(c.quoter, dep.quoter_v3);
    chain.send(dev(), dep.wrapped_native, web3::abi::selector("deposit()"), uint256_t(800) * web3::pow10(18));
    chain.send(dev(), dep.usdc,
               web3::abi::encode_call("mint(address,uint256)", {dev(), uint256_t(2'000'000) * web3::pow10(6)}));
    const Address pool = chain.add_v3_pool(dep.wrapped_native, uint256_t(300) * web3::pow10(18), dep.usdc,
                                           uint256_t(900'000) * web3::pow10(6), 500);
    list_pool(c.v3_factory, pool, 500);

    wallet.on("POST", "/wallet", [this](const fakes::Request& r) {
      const auto body = nlohmann::json::parse(r.body);
      const std::string method = body.value("method", "");
      {
        std::lock_guard lock(mutex);
        received.push_back(body);
      }
      if (method != "eth_sendTransaction" && method != "eth_signTypedData_v4")
        return fakes::Reply::json({{"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"code", 4200}, {"message", "unsupported"}}}});
      auto rpc = chain.rpc();
      return fakes::Reply::json(platform::runtime::block_on(rpc.post(body)));
    });

    char pattern[] = "/tmp/helix-wallet-e2e-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    const auto data = root / "data" / "com.zavro.helix";
    std::filesystem::create_directories(data);
    std::ofstream(data / "settings.json") << R"({"onboarding_done": true, "dry_run": false})";
    artefacts = std::filesystem::current_path() / "artefacts";
    std::filesystem::create_directories(artefacts);
  }
  ~WalletWindow() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  static const Address& dev() { return fakes::LocalChain::dev_account(); }

  // Puts the code at `from` at `to` with every mention of the address `was`
  // (an immutable) changed to `now`.
  void copy_code_naming(const Address& from, const Address& to, const Address& was, const Address& now) {
    std::string code = chain.call("eth_getCode", nlohmann::json::array({from.hex(), "latest"})).get<std::string>();
    const std::string old_hex = was.hex().substr(2), new_hex = now.hex().substr(2);
    std::size_t replaced = 0;
    for (auto at = code.find(old_hex); at != std::string::npos; at = code.find(old_hex, at + new_hex.size()), ++replaced)
      code.replace(at, old_hex.size(), new_hex);
    if (replaced == 0) throw std::logic_error("the code does not name the address");
    chain.call("anvil_setCode", nlohmann::json::array({to.hex(), code}));
  }

  // The app finds ETH's pool through chain 1's own v3 factory address: the
  // seeded factory's code goes there with the pool's entries of getPool
  // (mapping slot 5, both token orders), read back from the seeded one.
  void list_pool(const Address& seeded, const Address& pool, std::uint32_t fee) {
    const Address app_factory = Address::parse("0x1f98431c8ad98523631ae4a59f267346ea31f984");
    chain.copy_code(seeded, app_factory);
    const auto word = [](const std::string& bytes) { return std::string(32 - bytes.size(), '\0') + bytes; };
    std::string fee_word(32, '\0');
    for (int i = 0; i < 4; ++i) fee_word[31 - i] = static_cast<char>((fee >> (8 * i)) & 0xff);
    for (const auto& [a, b] : {std::pair{dep.wrapped_native, dep.usdc}, std::pair{dep.usdc, dep.wrapped_native}}) {
      const std::string outer = platform::crypto::keccak256(word(a.bytes()) + word(std::string(1, '\5')));
      const std::string inner = platform::crypto::keccak256(word(b.bytes()) + outer);
      const std::string slot = "0x" + platform::crypto::hex_encode(platform::crypto::keccak256(fee_word + inner));
      const auto stored = chain.call("eth_getStorageAt", nlohmann::json::array({seeded.hex(), slot, "latest"}));
      if (Address::from_bytes(web3::rpc::parse_bytes(stored).substr(12)) != pool)
        throw std::logic_error("the seeded factory keeps its pools elsewhere");
      chain.call("anvil_setStorageAt", nlohmann::json::array({app_factory.hex(), slot, stored}));
    }
  }

  // Leaves the wallet with about `ether` raw units of the native coin (less
  // the gas of the transfers) and exactly the listed amounts of the app's
  // WETH and USDC; the rest goes to a burn address.
  void hold(const uint256_t& ether, const uint256_t& weth_kept, const uint256_t& usdc_kept) {
    const Address sink = Address::parse("0x000000000000000000000000000000000000dEaD");
    for (const auto& [token, keep] : {std::pair{dep.wrapped_native, weth_kept}, std::pair{dep.usdc, usdc_kept}}) {
      const auto held = chain.token_balance(token, dev());
      if (held < keep) throw std::logic_error("the dev account holds too little to keep");
      chain.send(dev(), token, web3::abi::encode_call("transfer(address,uint256)", {sink, held - keep}));
    }
    chain.send(dev(), sink, "", chain.native_balance(dev()) - ether);
  }
  uint256_t usdc() const { return chain.token_balance(dep.usdc, dev()); }
  uint256_t weth() const { return chain.token_balance(dep.wrapped_native, dev()); }

  // The window with `script` after the page steps and the wallet stand-in;
  // the window's picture goes to artefacts/`picture`.
  AppRun run_window(const std::string& script, const std::string& picture) {
    const std::filesystem::path dir = std::filesystem::path(HELIX_SOURCE_DIR) / "tests/e2e";
    const auto prelude = root / "prelude.js";
    {
      std::ofstream out(prelude);
      for (const char* part : {"page_steps.js", "wallet_stand_in.js"}) {
        std::ifstream in(dir / part);
        out << in.rdbuf() << '\n';
      }
    }
    return run_app({.app = HELIX_APP_PATH,
                    .script = dir / script,
                    .prelude = prelude,
                    .root = root,
                    .watchdog_seconds = 240,
                    .extra_env = {std::string(lib::kTestChainIdEnv) + "=" + std::to_string(fakes::LocalChain::kChainId),
                                  std::string(lib::kTestChainRpcEnv) + "=" + chain.url(),
                                  std::string(lib::kTestWalletEnv) + "=" + wallet.base_url(),
                                  std::string(lib::kTestSushiEnv) + "=" + sushi.base_url(),
                                  "HELIX_E2E_SNAPSHOT=" + (artefacts / picture).string()}});
  }

  // What the stand-in handed on, in order.
  std::vector<nlohmann::json> wallet_requests() {
    std::lock_guard lock(mutex);
    return received;
  }

  fakes::LocalChain chain;
  web3::uniswap::Deployment dep;
  fakes::FakeServer wallet{fakes::Scheme::http};
  // SushiSwap's quote service: it knows no route, so that venue never quotes.
  fakes::FakeServer sushi{fakes::Scheme::http};
  std::mutex mutex;
  std::vector<nlohmann::json> received;
  std::filesystem::path root, artefacts;
};

}  // namespace zavro::e2e
