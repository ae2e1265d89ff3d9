// The assistant's rule tools saving into a rules file of 1,000 rules: each
// save reads the file for a free identifier, then the store rewrites it
// whole (temporary file, fsync, rename). The rule is removed again outside
// the timing, so every save meets 1,000 rules.
// The context is built with only the application it needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ai/rule_tools_ops.hpp"
#include "fakes/test_app.hpp"
#include "platform/block_on.hpp"
#include "watcher/store.hpp"

namespace {

using namespace zavro;
using nlohmann::json;
using watcher::types::Rule;

struct Bench {
  test::TestApp t;
  Bench() {
    watcher::store::init(t.app);
    std::vector<Rule> rules;
    for (std::size_t i = 0; i < 1000; ++i) {
      Rule r;
      r.id = "rule_" + std::to_string(i);
      r.name = "Rule " + std::to_string(i);
      r.type = "price_trigger";
      r.active = true;
      r.platform = "okx";
      r.trigger = watcher::types::PriceTrigger{"btcusd", "price_above", 100000.0 + static_cast<double>(i)};
      r.action = watcher::types::Action{.type = "notify"};
      rules.push_back(std::move(r));
    }
    watcher::store::save_all(rules);
  }
  ~Bench() { watcher::store::reset_for_tests(); }
};

void BM_SaveEventRuleInto1000(benchmark::State& state) {
  Bench b;
  auto& clock = platform::runtime::system_clock();
  const json input = {{"name", "cpi"}, {"event_name", "CPI release"}, {"event_condition_value", "hot"},
                      {"action_side", "sell"}, {"action_currency_pair", "btcusd"}, {"action_quantity", 0.01}};
  for (auto _ : state) {
    const json reply = ai::tools::save_event_rule(input, std::string("okx"), clock);
    state.PauseTiming();
    if (!reply.contains("rule_id")) state.SkipWithError(reply.dump().c_str());
    watcher::store::remove(reply.value("rule_id", ""));
    state.ResumeTiming();
  }
}

void BM_ArmRuleIn1000(benchmark::State& state) {
  Bench b;
  const ai::ToolContext context{.app = b.t.app};
  for (auto _ : state) {
    const json reply = ai::tools::arm_rule_tool({{"rule_id", "rule_500"}}, context);
    if (!reply.contains("armed")) state.SkipWithError(reply.dump().c_str());
  }
}

void BM_ListRules1000(benchmark::State& state) {
  Bench b;
  for (auto _ : state) benchmark::DoNotOptimize(ai::tools::list_rules_tool());
}

BENCHMARK(BM_SaveEventRuleInto1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArmRuleIn1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListRules1000)->Unit(benchmark::kMicrosecond);

}  // namespace
