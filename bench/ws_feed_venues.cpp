// The Coinbase and OKX feeds' hot path, per core, end to end: decode the
// frame (simdjson On-Demand), apply it to the product's book where the
// venue sends changes, take the top 25 of each side and build the envelope
// that goes to the page and the bridge.
// - Coinbase l2update messages of one or two changes near the touch, on a
//   book of 15,000 levels a side loaded from a snapshot;
// - OKX books5 pushes (five levels a side, converted level by level), for a
//   spot instrument and for a swap whose contract sizes are converted.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "broker/okx_contracts.hpp"
#include "fakes/frame_harness.hpp"
#include "ws/coinbase.hpp"
#include "ws/okx.hpp"

namespace {

using namespace zavro;

constexpr int kLevels = 15000;
constexpr double kMid = 65000.00;

std::string coinbase_snapshot() {
  std::string out = R"({"type":"snapshot","product_id":"BTC-USD","bids":[)";
  for (int i = 0; i < kLevels; ++i) out += fmt::format(R"({}["{:.2f}","{:.8f}"])", i ? "," : "", kMid - 0.01 * (i + 1), 0.5 + i % 9);
  out += R"(],"asks":[)";
  for (int i = 0; i < kLevels; ++i) out += fmt::format(R"({}["{:.2f}","{:.8f}"])", i ? "," : "", kMid + 0.01 * i, 0.25 + i % 5);
  out += "]}";
  return out;
}

std::vector<std::string> coinbase_updates(std::size_t count) {
  std::mt19937 random(5);
  std::geometric_distribution<int> depth(0.08);
  std::uniform_int_distribution<int> coin(0, 3);
  std::vector<std::string> frames;
  for (std::size_t i = 0; i < count; ++i) {
    auto change = [&] {
      const bool buy = coin(random) < 2;
      const int d = std::min(depth(random), kLevels - 1);
      const double price = buy ? kMid - 0.01 * (d + 1) : kMid + 0.01 * d;
      // A quarter of the changes remove their level; the next change of it
      // usually brings it back.
      const double size = coin(random) == 0 ? 0.0 : 0.001 * (1 + i % 997);
      return fmt::format(R"(["{}","{:.2f}","{:.8f}"])", buy ? "buy" : "sell", price, size);
    };
    std::string changes = change();
    if (coin(random) == 0) changes += "," + change();
    frames.push_back(fmt::format(R"({{"type":"l2update","product_id":"BTC-USD","changes":[{}],)"
                                 R"("time":"2024-01-01T00:00:00.{:06}Z"}})",
                                 changes, i % 1000000));
  }
  return frames;
}

void BM_CoinbaseL2UpdateEndToEnd(benchmark::State& state) {
  fakes::FrameHarness coinbase(ws::coinbase::protocol());
  coinbase.frame(coinbase_snapshot());
  coinbase.published.clear();
  const auto frames = coinbase_updates(4096);
  std::size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const auto& frame = frames[i++ & 4095];
    bytes += frame.size();
    coinbase.frame(frame);
    benchmark::DoNotOptimize(coinbase.published.back().payload.as_book());
    coinbase.published.clear();
  }
  const auto& book = coinbase.books["BTC-USD"];
  state.counters["levels_per_side"] = static_cast<double>(book.bids.size() + book.asks.size()) / 2;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_CoinbaseL2UpdateEndToEnd);

std::vector<std::string> okx_books5(const std::string& inst, std::size_t count) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> tick(0, 40);
  std::vector<std::string> frames;
  for (std::size_t i = 0; i < count; ++i) {
    const double bid = 65000.0 - 0.1 * tick(random);
    std::string asks, bids;
    for (int l = 0; l < 5; ++l) {
      asks += fmt::format(R"({}["{:.1f}","{}","0","{}"])", l ? "," : "", bid + 0.1 * (l + 1), 1 + (i + l) % 400, 1 + l);
      bids += fmt::format(R"({}["{:.1f}","{}","0","{}"])", l ? "," : "", bid - 0.1 * l, 2 + (i * 3 + l) % 300, 2 + l);
    }
    frames.push_back(fmt::format(R"({{"arg":{{"channel":"books5","instId":"{}"}},"data":[{{"asks":[{}],"bids":[{}],)"
                                 R"("instId":"{}","ts":"{}","seqId":{}}}]}})",
                                 inst, asks, bids, inst, 1597026383085 + i, 123456 + i));
  }
  return frames;
}

void okx_end_to_end(benchmark::State& state, const std::string& inst) {
  {
    std::lock_guard lock(broker::okx_contracts::CACHE.mutex);
    broker::okx_contracts::CACHE.entries["BTC-USDT-SWAP"] = broker::okx_contracts::Contract{0.01, false};
  }
  fakes::FrameHarness okx(ws::okx::protocol());
  const auto frames = okx_books5(inst, 4096);
  std::size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const auto& frame = frames[i++ & 4095];
    bytes += frame.size();
    okx.frame(frame);
    benchmark::DoNotOptimize(okx.published.back().payload.as_book());
    okx.published.clear();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_OkxBooks5SpotEndToEnd(benchmark::State& state) { okx_end_to_end(state, "BTC-USDT"); }
void BM_OkxBooks5SwapEndToEnd(benchmark::State& state) { okx_end_to_end(state, "BTC-USDT-SWAP"); }
BENCHMARK(BM_OkxBooks5SpotEndToEnd);
BENCHMARK(BM_OkxBooks5SwapEndToEnd);

}  // namespace
