// The rule loops' costs: one price pass over 1,000 active rules against a
// venue that answers at once, loading and patching a rules file of 10,000
// rules (warm, and the first load of a changed file followed by a patch), and the passes every loop makes while there is no rule at all (the
// idle load, reported as a share of one core at each loop's own period).
#include <benchmark/benchmark.h>

#include <chrono>

#include "fakes/fake_adapter.hpp"
#include "fakes/test_app.hpp"
#include "helix/registry.hpp"
#include "platform/block_on.hpp"
#include "platform/fs.hpp"
#include "vault/keychain_backend.hpp"
#include "watcher/indicator.hpp"
#include "watcher/pnl.hpp"
#include "watcher/price.hpp"
#include "watcher/schedule.hpp"
#include "watcher/settings.hpp"
#include "watcher/spread.hpp"
#include "watcher/store.hpp"

namespace {

using namespace zavro;
using watcher::types::Rule;

struct Bench {
  test::TestApp t;
  std::shared_ptr<fakes::FakeVenue> venue = fakes::FakeVenue::make();

  Bench() {
    for (const char* item : {"okx_api_key", "okx_secret_key", "okx_passphrase"})
      vault::keychain_backend::save_key(item, "secret");
    helix::registry::VenueTable table;
    table.add(helix::platform::PlatformId::Okx, {[v = venue] { return v->adapter(); }, nullptr});
    helix::registry::use_venues(table);
    watcher::store::init(t.app);
  }
  ~Bench() {
    helix::registry::use_venues({});
    watcher::store::reset_for_tests();
  }
};

Rule price_rule(std::size_t i, std::size_t assets) {
  Rule r;
  r.id = "rule-" + std::to_string(i);
  r.name = "Rule " + std::to_string(i);
  r.type = "price_trigger";
  r.active = true;
  r.platform = "okx";
  r.trigger = watcher::types::PriceTrigger{"PAIR-" + std::to_string(i % assets), "price_above", 1e9};
  r.action = watcher::types::Action{.type = "notify"};
  return r;
}

// Nothing fires (the level is out of reach): the cost of reading the rules,
// grouping them, asking for 50 distinct prices and evaluating 1,000 rules.
void BM_PricePass1000Rules(benchmark::State& state) {
  Bench b;
  b.venue->price.returns(fakes::price_data("X", 100));
  std::vector<Rule> rules;
  for (std::size_t i = 0; i < 1000; ++i) rules.push_back(price_rule(i, 50));
  watcher::store::save_all(rules);
  const auto settings = watcher::settings::load(b.t.app);
  watcher::price::WatchState watch;
  for (auto _ : state) platform::runtime::block_on(watcher::price::pass(b.t.app, watch, settings, platform::runtime::system_clock()));
  state.counters["price_calls_per_pass"] =
      benchmark::Counter(static_cast<double>(b.venue->calls(fakes::Op::GetPrice)) / static_cast<double>(state.iterations()));
}

void BM_LoadRules10000(benchmark::State& state) {
  Bench b;
  std::vector<Rule> rules;
  for (std::size_t i = 0; i < 10000; ++i) rules.push_back(price_rule(i, 50));
  watcher::store::save_all(rules);
  for (auto _ : state) benchmark::DoNotOptimize(watcher::store::load());
}

// A file that changed since the last read is parsed again in full.
void BM_LoadRules10000Changed(benchmark::State& state) {
  Bench b;
  std::vector<Rule> rules;
  for (std::size_t i = 0; i < 10000; ++i) rules.push_back(price_rule(i, 50));
  watcher::store::save_all(rules);
  const auto text = platform::fs::read_file(watcher::store::path());
  for (auto _ : state) {
    state.PauseTiming();
    platform::fs::write_file_atomic(watcher::store::path(), text);
    state.ResumeTiming();
    benchmark::DoNotOptimize(watcher::store::load());
  }
}

// One patch is a whole read-modify-write of the file, fsync included.
void BM_PatchRules10000(benchmark::State& state) {
  Bench b;
  std::vector<Rule> rules;
  for (std::size_t i = 0; i < 10000; ++i) rules.push_back(price_rule(i, 50));
  watcher::store::save_all(rules);
  std::int64_t ms = 1'700'000'000'000;
  for (auto _ : state) watcher::store::patch("rule-9999", {{"triggeredAt", ++ms}, {"lastTriggerPrice", 1.5}});
}

// The first load of a file that changed on disk, then one patch: the file
// is parsed, the patched list serialised and written whole (temporary file,
// fsync, rename). The shares of the three steps are measured apart on the
// same rules, for where the time goes.
void BM_ColdLoadAndPatchRules10000(benchmark::State& state) {
  Bench b;
  std::vector<Rule> rules;
  for (std::size_t i = 0; i < 10000; ++i) rules.push_back(price_rule(i, 50));
  watcher::store::save_all(rules);
  const auto file = watcher::store::path();
  const auto text = platform::fs::read_file(file);
  std::int64_t ms = 1'700'000'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    platform::fs::write_file_atomic(file, text);  // a new file: nothing of it is known yet
    state.ResumeTiming();
    benchmark::DoNotOptimize(watcher::store::load());
    watcher::store::patch("rule-9999", {{"triggeredAt", ++ms}, {"lastTriggerPrice", 1.5}});
  }
  using clock = std::chrono::steady_clock;
  auto ms_of = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  constexpr int kRounds = 5;
  clock::duration parse{}, serialise{}, write{};
  for (int i = 0; i < kRounds; ++i) {
    const auto t0 = clock::now();
    auto read = watcher::types::read_text<std::vector<Rule>>(text);
    const auto t1 = clock::now();
    const auto out = watcher::types::write_pretty(read);
    const auto t2 = clock::now();
    platform::fs::write_file_atomic(file, out);
    const auto t3 = clock::now();
    parse += t1 - t0;
    serialise += t2 - t1;
    write += t3 - t2;
  }
  state.counters["parse_ms"] = ms_of(parse) / kRounds;
  state.counters["serialise_ms"] = ms_of(serialise) / kRounds;
  state.counters["write_fsync_ms"] = ms_of(write) / kRounds;
  state.counters["file_bytes"] = static_cast<double>(text.size());
}

// Each loop's pass with an empty rules file, and the share of one core the
// loops take together at their periods (price 10 s, spread 5 s when idle,
// PnL 5 s, indicator 30 s, schedule 60 s).
void BM_IdlePassesAllLoops(benchmark::State& state) {
  Bench b;
  watcher::store::save_all({});
  auto& clock = platform::runtime::system_clock();
  const auto settings = watcher::settings::load(b.t.app);
  watcher::price::WatchState price;
  watcher::indicator::WatchState indicator;
  watcher::schedule::WatchState schedule{clock.now_ms()};
  watcher::spread::WatchState spread;
  watcher::pnl::WatchState pnl;
  double per_second = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    platform::runtime::block_on(watcher::price::pass(b.t.app, price, settings, clock));
    const auto t1 = std::chrono::steady_clock::now();
    platform::runtime::block_on(watcher::indicator::pass(b.t.app, indicator, clock));
    const auto t2 = std::chrono::steady_clock::now();
    platform::runtime::block_on(watcher::schedule::pass(b.t.app, schedule, clock));
    const auto t3 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(platform::runtime::block_on(watcher::spread::pass(b.t.app, spread, clock)));
    const auto t4 = std::chrono::steady_clock::now();
    platform::runtime::block_on(watcher::pnl::pass(b.t.app, pnl, clock));
    const auto t5 = std::chrono::steady_clock::now();
    auto s = [](auto a, auto z) { return std::chrono::duration<double>(z - a).count(); };
    per_second += s(start, t1) / 10 + s(t1, t2) / 30 + s(t2, t3) / 60 + s(t3, t4) / 5 + s(t4, t5) / 5;
  }
  state.counters["idle_core_share_pct"] = per_second / static_cast<double>(state.iterations()) * 100;
}

BENCHMARK(BM_PricePass1000Rules)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadRules10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRules10000Changed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatchRules10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColdLoadAndPatchRules10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdlePassesAllLoops)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
