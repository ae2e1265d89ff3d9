// The real window receiving "market-ws-message" events from the core at a
// paced 10,000 and then 20,000 a second, 3 s each, over 16 pairs with one
// event in ten a trade: the rate at which the page's view advanced, the
// messages delivered, the delivery delay, whether every trade and every
// pair's latest state arrived, the longest stall of the page's loop, and the
// delay once the interface has painted its first frame (the first run starts
// with the page, so its start-up work shows in the first figures). Each
// iteration starts the feed bench app afresh under Xvfb (see window.cpp).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "e2e/app_runner.hpp"

namespace {

void BM_WindowMarketEventRate(benchmark::State& state) {
  const std::string step = "feed_" + std::to_string(state.range(0));
  for (auto _ : state) {
    char pattern[] = "/tmp/helix-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
      state.SkipWithError("mkdtemp failed");
      break;
    }
    const std::filesystem::path root = pattern;
    const char* display = std::getenv("DISPLAY");
    // HELIX_FEED_APP runs another build of the feed app (a before/after pair)
    // under the same page script.
    const char* app = std::getenv("HELIX_FEED_APP");
    auto run = zavro::e2e::run_app({.app = app && *app ? app : HELIX_FEED_APP_PATH,
                                    .script = std::filesystem::path(HELIX_SOURCE_DIR) / "bench/window_feed_page.js",
                                    .root = root,
                                    .own_display = !(display && *display)});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    auto report = run.step(step);
    if (report.is_null()) {
      state.SkipWithError(("no report from the window:\n" + run.stderr_text).c_str());
      break;
    }
    state.SetIterationTime(3.0);
    state.counters["events_per_s"] = report["rate_per_s"].get<double>();
    state.counters["received"] = report["received"].get<double>();
    state.counters["sent"] = report["sent"].get<double>();
    state.counters["trades_sent"] = report["trades_sent"].get<double>();
    state.counters["trades_received"] = report["trades_received"].get<double>();
    state.counters["trades_in_order"] = report["trades_in_order"].get<bool>() ? 1.0 : 0.0;
    state.counters["latest_states_ok"] = report["latest_states_ok"].get<double>();
    state.counters["delay_p50_ms"] = report["delay_p50_ms"].get<double>();
    state.counters["delay_p99_ms"] = report["delay_p99_ms"].get<double>();
    state.counters["max_loop_gap_ms"] = report["max_loop_gap_ms"].get<double>();
    state.counters["interface_painted_ms"] = report["interface_painted_ms"].get<double>();
    state.counters["delay_p99_after_paint_ms"] = report["delay_p99_after_paint_ms"].get<double>();
  }
}
// The app runs both rates each start; each benchmark reports its own.
BENCHMARK(BM_WindowMarketEventRate)->Arg(10000)->Arg(20000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
