// get_prices against a venue that answers each ticker after 50 ms (three in
// flight: about ten latencies for thirty pairs), and the candle store's
// merge and cold load of a full series.
#include <atomic>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "candle_store/candle_store.hpp"
#include "commands/broker.hpp"
#include "fakes/fake_adapter.hpp"
#include "fakes/test_app.hpp"
#include "helix/registry.hpp"
#include "platform/block_on.hpp"
#include "platform/fs.hpp"
#include "vault/keychain_backend.hpp"

namespace {

using namespace zavro;
using namespace std::chrono_literals;

void BM_GetPrices30PairsAt50ms(benchmark::State& state) {
  test::TestApp t;
  auto venue = fakes::FakeVenue::make();
  venue->price.returns(fakes::price_data("X", 1)).after(50ms);
  for (const char* item : {"okx_api_key", "okx_secret_key", "okx_passphrase"})
    vault::keychain_backend::save_key(item, "secret");
  helix::registry::VenueTable table;
  // The factory lambda holds its own copy of the venue handle, so every adapter it hands out leads
  // to the one venue whose price answer and in-flight count are used here.
  table.add(helix::platform::PlatformId::Okx, {[venue] { return venue->adapter(); }, nullptr});
  helix::registry::use_venues(table);
  std::vector<std::string> pairs;
  for (int i = 0; i < 30; ++i) pairs.push_back("PAIR-" + std::to_string(i));
  for (auto _ : state) {
    auto prices = platform::runtime::block_on(commands::broker::get_prices(t.app, std::nullopt, "okx", pairs));
    // Compares counts only: a pair left out of the result fails the run, a wrong price would not.
    if (prices.size() != pairs.size()) state.SkipWithError("pairs missing");
  }
  // Read after the loop, so this is the highest overlap over all rounds, not an average.
  state.counters["peak_in_flight"] = venue->peak_in_flight();
  // The venue table outlives this function, so an empty one replaces it before the next benchmark
  // runs.
  helix::registry::use_venues({});
}
// Wall time, because the 50 ms waits use next to no CPU.
BENCHMARK(BM_GetPrices30PairsAt50ms)->Unit(benchmark::kMillisecond)->UseRealTime();

// Candles 60 apart whose prices repeat every 97 steps. With from = 60, i = 1 gives time 120 and
// prices 100.25, 101.75, 99 and 100.375; i = 96 peaks at a close of 124 and i = 97 is back at 100.
std::vector<candle_store::Candle> series(double from, std::size_t count) {
  std::vector<candle_store::Candle> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    double close = 100 + static_cast<double>(i % 97) * 0.25;
    out.push_back({from + static_cast<double>(i) * 60, close, close + 1.5, close - 1.25, close + 0.125});
  }
  return out;
}

void BM_CandleRecord300Into10000(benchmark::State& state) {
  test::TempDir dir;
  platform::AppHandle app{std::make_shared<platform::RecordingEventSink>(),
                          platform::SettingsStore::open_unshared(dir / "settings.json"), dir.path()};
  platform::runtime::FakeClock clock;  // holds writes back, so the merge is what is measured
  candle_store::record(app, "1m", "okx", "BTC-USDT", series(60, 10000), clock);
  // The first 10,000 candles end at 600,000, so the next free time is 600,060.
  double next = 60 + 10000 * 60.0;
  for (auto _ : state) {
    // Building the 300 candles is inside the timed loop and counts towards the result.
    candle_store::record(app, "1m", "okx", "BTC-USDT", series(next, 300), clock);
    // Moves on 18,000, so batches never overlap: the first covers 600,060 to 618,000 and the
    // second starts at 618,060.
    next += 300 * 60;
  }
}
BENCHMARK(BM_CandleRecord300Into10000)->Unit(benchmark::kMicrosecond);

void BM_CandleLoadColdFromDisk(benchmark::State& state) {
  test::TempDir source;
  platform::AppHandle writer{std::make_shared<platform::RecordingEventSink>(),
                             platform::SettingsStore::open_unshared(source / "settings.json"), source.path()};
  candle_store::record(writer, "1m", "okx", "BTC-USDT", series(60, 10000));
  const auto file = source / "candles" / candle_store::file_name("1m", "okx", "BTC-USDT");
  // Read once, then reused for each round's copy and for the byte count.
  const auto contents = platform::fs::read_file(file);
  int round = 0;
  for (auto _ : state) {
    // Copying the file and opening the settings stay out of the measured time.
    state.PauseTiming();
    // A new data folder per round: the cache only loads a series once.
    auto folder = source / ("copy" + std::to_string(round++));
    // Keeps the original file name, which was derived from the same interval, venue and pair that
    // the load asks for.
    platform::fs::write_file_atomic(folder / "candles" / file.filename(), contents);
    platform::AppHandle reader{std::make_shared<platform::RecordingEventSink>(),
                               platform::SettingsStore::open_unshared(folder / "settings.json"), folder};
    state.ResumeTiming();
    auto loaded = candle_store::latest(reader, "1m", "okx", "BTC-USDT", 300);
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * contents.size()));
}
BENCHMARK(BM_CandleLoadColdFromDisk)->Unit(benchmark::kMillisecond);

}  // namespace
