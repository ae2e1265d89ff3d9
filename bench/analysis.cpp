// The analysis: the consensus over 40 bookmakers, and one cache lookup, of a
// cached contract and of one never cached, in a folder of 2,000 cached
// analyses (200 contracts, ten snapshots each).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "analysis/analysis.hpp"
#include "analysis/cache.hpp"
#include "analysis/quant.hpp"
#include "platform/app_handle.hpp"
#include "platform/settings_store.hpp"
#include "platform/temp_dir.hpp"

namespace {

namespace analysis = zavro::analysis;

void BM_QuantCompute40Books(benchmark::State& state) {
  analysis::quant::QuantInput input{{}, 0.52};
  const char* keys[] = {"pinnacle", "lowvig", "draftkings", "fanduel", "betmgm"};
  for (int i = 0; i < 40; ++i) {
    const std::string key = keys[i % 5];
    input.books.push_back({key, 1.75 + 0.005 * i, 2.15 - 0.005 * i, analysis::quant::book_class(key)});
  }
  // The input is built once, so only the computation is timed.
  for (auto _ : state) benchmark::DoNotOptimize(analysis::quant::compute(input));
}
BENCHMARK(BM_QuantCompute40Books);

// Fills a new folder and then times lookups of one contract. The folder is declared first and so
// outlives the application handle that works in it.
void cache_lookup(benchmark::State& state, const char* contract) {
  zavro::test::TempDir dir;
  zavro::platform::AppHandle app(std::make_shared<zavro::platform::RecordingEventSink>(),
                                 zavro::platform::SettingsStore::open_unshared(dir / "settings.json"), dir.path());
  const nlohmann::json result = {
      {"confidence_level", "medium"},
      {"contract_summary", "Resolves on the winner of the game."},
      {"data_limitations", {"Odds only; no statistical model."}},
      {"disclaimer", "This is an automated informational analysis, not financial or betting advice."},
      {"key_factors", {{{"detail", "Books agree."}, {"factor", "Agreement"}, {"source_field", "quant_analysis.consensus_std_dev"}}}},
      {"probability_comparison", {{"edge", 0.0189}, {"kalshi_implied_probability", 0.52}, {"model_consensus_probability", 0.5389}}},
      {"synthesis_unavailable", false}};
  // Entries are a minute apart and contracts repeat every 200. Contract 0042, for example, is
  // written at i = 42, 242 and so on up to 1842: ten snapshots, 200 minutes apart.
  for (int i = 0; i < 2000; ++i) {
    const auto as_of = zavro::analysis::rfc3339_utc(1'797'000'000'000 + i * 60'000LL);
    analysis::cache::put(app, {fmt::format("KXNBAGAME-26DEC17-{:04}", i % 200), as_of, as_of,
                               "2026-12-18T00:30:00+00:00", result});
  }
  // The first lookup after the writes, measured on its own: the first write
  // indexed the folder, so it opens one pointer like every other.
  const auto first = std::chrono::steady_clock::now();
  // The time of the lookup is a constant, not the clock, so what counts as fresh is the same on
  // every run.
  benchmark::DoNotOptimize(analysis::cache::get_fresh_by_contract(app, contract, 1'797'000'000'000));
  state.counters["first_lookup_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first).count();
  for (auto _ : state)
    benchmark::DoNotOptimize(analysis::cache::get_fresh_by_contract(app, contract, 1'797'000'000'000));
}

void BM_CacheLookup2000Entries(benchmark::State& state) { cache_lookup(state, "KXNBAGAME-26DEC17-0042"); }
BENCHMARK(BM_CacheLookup2000Entries)->Unit(benchmark::kMillisecond);

// The stored names end in four digits, 0000 to 0199, so "NONE" matches none of them and each
// lookup takes the path of an absent contract.
void BM_CacheMiss2000Entries(benchmark::State& state) { cache_lookup(state, "KXNBAGAME-26DEC17-NONE"); }
BENCHMARK(BM_CacheMiss2000Entries)->Unit(benchmark::kMillisecond);

}  // namespace
