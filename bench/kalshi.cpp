// Kalshi and Polymarket US: the cost of the signature every private request
// makes afresh. Kalshi signs with an RSA key read once at construction; the
// PEM-per-signature row shows what reading it again each time would add.

#include <benchmark/benchmark.h>

#include "broker/kalshi.hpp"
#include "broker/kalshi_keys.hpp"
#include "broker/polymarket_us.hpp"
#include "platform/crypto.hpp"

namespace {

namespace kalshi = zavro::broker::kalshi;
namespace polymarket_us = zavro::broker::polymarket_us;
namespace crypto = zavro::platform::crypto;

void BM_KalshiSignKeyReadOnce(benchmark::State& state) {
  kalshi::KalshiAdapter adapter("key", crypto::RsaPssKey::from_pem(kKalshiPkcs8), true,
                                zavro::broker::rest::Endpoint{"https://127.0.0.1:1"});
  for (auto _ : state) benchmark::DoNotOptimize(adapter.sign(1'704'067'200'000, "GET", "/portfolio/orders"));
}
BENCHMARK(BM_KalshiSignKeyReadOnce);

void BM_KalshiSignPemEachTime(benchmark::State& state) {
  const std::string text = kalshi::signing_text(1'704'067'200'000, "GET", "/portfolio/orders");
  for (auto _ : state) benchmark::DoNotOptimize(crypto::rsa_pss_sha256_sign(kKalshiPkcs8, text));
}
BENCHMARK(BM_KalshiSignPemEachTime);

void BM_PolymarketAuthHeaders(benchmark::State& state) {
  const std::string seed(32, '\x07');
  for (auto _ : state)
    benchmark::DoNotOptimize(polymarket_us::auth_headers("key", seed, 1'704'067'200'000, "GET", "/v1/orders/open"));
}
BENCHMARK(BM_PolymarketAuthHeaders);

}  // namespace
