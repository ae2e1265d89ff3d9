// enabled_platforms reads the keychain item by item on every call. The
// Secret Service variant runs only inside a keyring session, for example:
//   dbus-run-session -- bash tests/vault/with_keyring.sh env HELIX_BENCH_SECRET_SERVICE=1 bench_shell_core
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "helix/registry.hpp"
#include "platform/keychain.hpp"
#include "vault/keychain_backend.hpp"

namespace {

namespace vault = zavro::vault::keychain_backend;
using zavro::watcher::settings::AppSettings;

// A typical set-up: three exchanges with keys, one switched off, a user order.
AppSettings configure() {
  for (const char* item : {"okx_api_key", "okx_secret_key", "okx_passphrase", "kraken_api_key",
                           "kraken_private_key", "binance_api_key", "binance_secret_key"}) {
    vault::save_key(item, "bench-value");
  }
  AppSettings settings;
  settings.exchanges_order = {"binance", "okx"};
  settings.exchanges_enabled = {{"kraken", false}, {"uniswap", true}};
  return settings;
}

void run(benchmark::State& state) {
  const auto settings = configure();
  for (auto _ : state) benchmark::DoNotOptimize(zavro::helix::registry::enabled_platforms(settings));
}

void BM_EnabledPlatformsMemoryVault(benchmark::State& state) {
  vault::use_keychain(std::make_shared<zavro::platform::keychain::MemoryKeychain>());
  run(state);
}
BENCHMARK(BM_EnabledPlatformsMemoryVault);

void BM_EnabledPlatformsSecretService(benchmark::State& state) {
  if (!std::getenv("HELIX_BENCH_SECRET_SERVICE")) {
    state.SkipWithError("set HELIX_BENCH_SECRET_SERVICE=1 inside a keyring session");
    return;
  }
  vault::use_keychain(zavro::platform::keychain::secret_service());
  run(state);
}
BENCHMARK(BM_EnabledPlatformsSecretService)->Unit(benchmark::kMillisecond);

}  // namespace
