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
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/app_runner.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/local_chain.hpp"
#include "lib/test_venue_hosts.hpp"
#include "platform/block_on.hpp"
#include "web3/evm_abi.hpp"
#include "web3/uniswap.hpp"

namespace zavro::e2e {

class WalletWindow : public ::testing::Test {
 protected:
  using Address = web3::Address;
  using uint256_t = web3::uint256_t;

  WalletWindow() : dep(*web3::uniswap::deployment(fakes::LocalChain::kChainId)) {
    const auto& c = fakes::LocalChain::contracts();
    chain.copy_code(c.weth, dep.wrapped_native);
    chain.copy_code(c.usdc, dep.usdc);
    chain.copy_code(c.universal_router, dep.universal_router);
    chain.copy_code(c.quoter, dep.quoter_v3);
    chain.send(dev(), dep.wrapped_native, web3::abi::selector("deposit()"), uint256_t(800) * web3::pow10(18));
    chain.send(dev(), dep.usdc,
               web3::abi::encode_call("mint(address,uint256)", {dev(), uint256_t(2'000'000) * web3::pow10(6)}));
    chain.add_v3_pool(dep.wrapped_native, uint256_t(300) * web3::pow10(18), dep.usdc,
                      uint256_t(900'000) * web3::pow10(6), 500);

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
  std::mutex mutex;
  std::vector<nlohmann::json> received;
  std::filesystem::path root, artefacts;
};

}  // namespace zavro::e2e
