// The event rules' costs: one pass of the event loop over 1,000 active event
// rules of which none is due (half checked a moment ago, half waiting for a
// window that opens tomorrow), the CPU of every thread counted, since the
// rules file is read on the blocking pool.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fakes/test_app.hpp"
#include "platform/block_on.hpp"
#include "platform/json.hpp"
#include "watcher/event.hpp"
#include "watcher/store.hpp"

namespace {

using namespace zavro;
using watcher::types::Rule;

struct Bench {
  test::TestApp t;
  Bench() { watcher::store::init(t.app); }
  ~Bench() { watcher::store::reset_for_tests(); }
};

Rule event_rule(std::size_t i, const std::string& tomorrow) {
  Rule r;
  r.id = "event_" + std::to_string(i);
  r.name = "Event " + std::to_string(i);
  r.type = "event_trigger";
  r.active = true;
  r.one_shot = true;
  r.platform = "okx";
  r.event = watcher::types::EventTrigger{"CPI release", "above expectations", std::nullopt, std::nullopt};
  if (i % 2 == 1) {
    r.event->window_start = tomorrow;
    r.event->window_duration_minutes = 60;
  }
  watcher::types::Action a;
  a.type = "place_order";
  a.side = "buy";
  a.currency_pair = "btcusd";
  a.quantity = 0.01;
  r.action = a;
  return r;
}

void BM_EventPass1000RulesNoneDue(benchmark::State& state) {
  Bench b;
  auto& clock = platform::runtime::system_clock();
  const std::string tomorrow = platform::json::rfc3339_from_ms(clock.now_ms() + 86'400'000);
  std::vector<Rule> rules;
  watcher::event::WatchState watch;
  for (std::size_t i = 0; i < 1000; ++i) {
    rules.push_back(event_rule(i, tomorrow));
    if (i % 2 == 0) watch.checked[rules.back().id] = clock.monotonic();
  }
  watcher::store::save_all(rules);
  for (auto _ : state) platform::runtime::block_on(watcher::event::pass(b.t.app, watch, clock));
  if (watch.checked.size() != 500) state.SkipWithError("a rule was asked");
}

BENCHMARK(BM_EventPass1000RulesNoneDue)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
