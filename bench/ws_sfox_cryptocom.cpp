// The sFOX and Crypto.com feeds' hot path, per core: decode a venue frame
// (simdjson On-Demand), build the envelope's payload (book sides whole in the
// venue's order, or the ticker) and hand the envelope on, as the page and the
// bridge get it.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "fakes/frame_harness.hpp"
#include "ws/cryptocom.hpp"
#include "ws/sfox.hpp"

namespace {

using namespace zavro;

// Size of the frame pool each benchmark builds before timing starts. run() indexes its input
// modulo this number, so the vector it is given must hold at least this many frames.
constexpr std::size_t kFrames = 1024;

// Calls make(random, i) for i from 0 upward with one generator shared by the calls. The fixed seed
// gives the same pool on each run with the same standard library, so timings stay comparable.
template <typename Make>
std::vector<std::string> frames(Make make) {
  std::mt19937 random(5);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kFrames; ++i) out.push_back(make(random, i));
  return out;
}

// Feeds the pool to the harness one frame per iteration. The pool is built by the caller, so
// formatting the JSON is not part of the measured time.
void run(benchmark::State& state, fakes::FrameHarness& harness, const std::vector<std::string>& input) {
  std::size_t i = 0, bytes = 0;
  for (auto _ : state) {
    // After frame 1023 the index wraps to 0, so the sequence numbers inside the frames start again
    // from 0 as well.
    const auto& frame = input[i++ % kFrames];
    bytes += frame.size();
    harness.frame(frame);
    // back() is undefined on an empty vector, so each input frame must be one for which the
    // protocol publishes at least one envelope.
    benchmark::DoNotOptimize(harness.published.back().payload);
    // Emptied on each pass so that the results don't pile up in memory and back() refers to the
    // frame just fed.
    harness.published.clear();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  // Frames differ in length, so the sizes are summed as they are fed instead of multiplying one
  // size by the iterations.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// sFOX sends the whole aggregated book each time: `levels` a side, numbers,
// each level naming the exchange it came from.
std::string sfox_book(std::mt19937& random, std::size_t i, int levels) {
  std::uniform_int_distribution<int> jitter(0, 9);
  std::string bids, asks;
  for (int l = 0; l < levels; ++l) {
    // The jitter is at most 0.09, below the 0.5 step, so bids strictly fall: level 1 is at least
    // 64999.41 and level 2 at most 64999.00. The asks rise in the same way. The comma goes before
    // each level but the first.
    bids += fmt::format(R"({}[{:.2f},{:.8f},"coinbase"])", l ? "," : "", 65000.0 - l * 0.5 - jitter(random) * 0.01,
                        0.01 * (1 + jitter(random)));
    asks += fmt::format(R"({}[{:.2f},{:.8f},"kraken"])", l ? "," : "", 65000.5 + l * 0.5 + jitter(random) * 0.01,
                        0.01 * (1 + jitter(random)));
  }
  return fmt::format(
      R"({{"sequence":{},"recipient":"orderbook.sfox.btcusd","timestamp":{},"payload":{{"bids":[{}],"asks":[{}],)"
      R"("market_making":{{"bids":[],"asks":[]}},"timestamps":{{}},"lastupdated":{},"pair":"btcusd","currency":"usd",)"
      R"("lastpublished":{}}}}})",
      i, 1702000000000000000ull + i, bids, asks, 1702000000000ull + i, 1702000000000ull + i);
}

void BM_SfoxBookEndToEnd(benchmark::State& state) {
  fakes::FrameHarness sfox(ws::sfox::protocol("production"));
  const int levels = static_cast<int>(state.range(0));
  const auto input = frames([&](std::mt19937& r, std::size_t i) { return sfox_book(r, i, levels); });
  run(state, sfox, input);
}
// Each Arg is the number of levels a side, read back through state.range(0).
BENCHMARK(BM_SfoxBookEndToEnd)->Arg(10)->Arg(25);

void BM_SfoxTickerEndToEnd(benchmark::State& state) {
  fakes::FrameHarness sfox(ws::sfox::protocol("production"));
  const auto input = frames([](std::mt19937& random, std::size_t i) {
    // Padded to three digits, so 7 becomes "65000.007" and the price text keeps its length.
    std::uniform_int_distribution<int> cents(0, 999);
    return fmt::format(
        R"({{"sequence":{},"recipient":"ticker.sfox.btcusd","timestamp":{},"payload":{{"amount":"0.5",)"
        R"("exchange":"sfox","high":"66000","last":"65000.{:03}","low":"64000","open":"64500","pair":"btcusd",)"
        R"("route":"Smart","source":"ticker-info","timestamp":"2024-01-01T00:00:00.000Z","volume":"1234.5",)"
        R"("vwap":"64900.2"}}}})",
        i, 1702000000000000000ull + i, cents(random));
  });
  run(state, sfox, input);
}
BENCHMARK(BM_SfoxTickerEndToEnd);

// Crypto.com's 10-level book channel: decimal texts with an order count.
void BM_CryptoComBookEndToEnd(benchmark::State& state) {
  fakes::FrameHarness cdc(ws::cryptocom::protocol());
  const auto input = frames([](std::mt19937& random, std::size_t i) {
    // A jitter of at most 0.09 stays under the 0.1 step, so the levels keep their order: bid level
    // 0 is at least 30079.11 and level 1 at most 30079.10.
    std::uniform_int_distribution<int> jitter(0, 9);
    std::string bids, asks;
    for (int l = 0; l < 10; ++l) {
      bids += fmt::format(R"({}["{:.2f}","{:.6f}","{}"])", l ? "," : "", 30079.2 - l * 0.1 - jitter(random) * 0.01,
                          0.1 * (1 + jitter(random)), 1 + jitter(random));
      asks += fmt::format(R"({}["{:.2f}","{:.6f}","{}"])", l ? "," : "", 30082.5 + l * 0.1 + jitter(random) * 0.01,
                          0.1 * (1 + jitter(random)), 1 + jitter(random));
    }
    // This venue's frame lists asks before bids, so the arguments must follow that order; swapped,
    // the sides would form a crossed book.
    return fmt::format(
        R"({{"id":-1,"method":"subscribe","code":0,"result":{{"instrument_name":"BTC_USDT","subscription":)"
        R"("book.BTC_USDT.10","channel":"book","depth":10,"data":[{{"asks":[{}],"bids":[{}],"t":{},"u":{}}}]}}}})",
        asks, bids, 1654780033786ull + i, 542048017824ull + i);
  });
  run(state, cdc, input);
}
BENCHMARK(BM_CryptoComBookEndToEnd);

void BM_CryptoComTickerEndToEnd(benchmark::State& state) {
  fakes::FrameHarness cdc(ws::cryptocom::protocol());
  const auto input = frames([](std::mt19937& random, std::size_t i) {
    // Two padded digits, so 5 gives "51174.05"; this field and `t` are what vary between the
    // ticker frames.
    std::uniform_int_distribution<int> cents(0, 99);
    return fmt::format(
        R"({{"id":-1,"method":"subscribe","code":0,"result":{{"instrument_name":"BTC_USDT","subscription":)"
        R"("ticker.BTC_USDT","channel":"ticker","data":[{{"h":"51790.00","l":"47895.50","a":"51174.{:02}",)"
        R"("i":"BTC_USDT","v":"879.82","vv":"45000000.0","oi":"0","c":"0.0337","b":"51170.000000",)"
        R"("k":"51174.600000","t":{}}}]}}}})",
        cents(random), 1613580710768ull + i);
  });
  run(state, cdc, input);
}
BENCHMARK(BM_CryptoComTickerEndToEnd);

}  // namespace
