// The signing work on every authenticated request.

#include "platform/crypto.hpp"

#include <benchmark/benchmark.h>

namespace crypto = zavro::platform::crypto;

namespace {

// A typical signed-request prehash: timestamp, method, path and a JSON body.
std::string prehash_200() {
  // These 36 characters and the 82 of the body below make 118, so the loop appends 82 spaces to
  // reach exactly 200.
  std::string s = "1700000000000POST/api/v5/trade/order";
  s += R"({"instId":"BTC-USDT","tdMode":"cash","side":"buy","ordType":"limit","px":"42000.1")";
  while (s.size() < 200) s += ' ';
  return s;
}

void BM_HmacSha256Prehash(benchmark::State& state) {
  // Key and message are made once, before the loop, so the timing covers the HMAC alone.
  const std::string key = crypto::random_bytes(32);
  const std::string message = prehash_200();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::hmac_sha256(key, message));
}
BENCHMARK(BM_HmacSha256Prehash);

void BM_Es256Sign(benchmark::State& state) {
  // The 64 hex digits decode to a 32-byte private scalar, again outside the timing.
  const std::string scalar =
      crypto::hex_decode("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
  const std::string message = prehash_200();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::es256_sign_raw(scalar, message));
}
BENCHMARK(BM_Es256Sign);

void BM_Secp256k1Sign(benchmark::State& state) {
  const std::string key(32, '\x46');
  // The signer takes a finished digest, so Keccak is computed ahead and its cost stays out of the
  // result.
  const std::string digest = crypto::keccak256(prehash_200());
  for (auto _ : state) benchmark::DoNotOptimize(crypto::secp256k1_sign(key, digest));
}
BENCHMARK(BM_Secp256k1Sign);

}  // namespace
