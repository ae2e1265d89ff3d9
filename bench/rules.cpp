// Reading and writing whole rule lists, as the rule store does with
// "rules.json" and the rule list reply does with the compact form.

#include <benchmark/benchmark.h>

#include "watcher/rule_samples.hpp"
#include "watcher/types.hpp"

namespace {

using namespace zavro::watcher::types;

// Builds a list of any length by cycling through the sample rules, so the kinds stay evenly mixed.
// The samples must not be empty, as their count is the divisor.
std::vector<Rule> rule_list(std::size_t count) {
  const std::vector<Rule> kinds = samples::all();
  std::vector<Rule> rules;
  rules.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Rule r = kinds[i % kinds.size()];
    // Copies of one sample share its id, so each gets its own from the index: with 5 samples, rule
    // 7 is a copy of sample 2 named "rule-7".
    r.id = "rule-" + std::to_string(i);
    rules.push_back(std::move(r));
  }
  return rules;
}

void BM_ReadPretty(benchmark::State& state) {
  const std::string text = write_pretty(rule_list(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(read_text<std::vector<Rule>>(text));
  // Total bytes are passes times text length, from which the library derives a throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_WritePretty(benchmark::State& state) {
  const auto rules = rule_list(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(write_pretty(rules));
}

void BM_WriteCompact(benchmark::State& state) {
  const auto rules = rule_list(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(write_compact(rules));
}

// The JSON tree is built beforehand, so this times only the conversion from tree to rules, without
// any text parsing.
void BM_ReadGenericValue(benchmark::State& state) {
  const nlohmann::json value = write_value(rule_list(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(read_value<std::vector<Rule>>(value));
}

// Each Arg is the list length that the benchmark reads through state.range(0).
BENCHMARK(BM_ReadPretty)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePretty)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCompact)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGenericValue)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
