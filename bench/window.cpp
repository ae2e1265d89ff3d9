// The real window: median page -> core -> page round trip of a synchronous
// command, and the time from process start to the page's first script.
// Each iteration starts zavro-helix afresh. Run under `xvfb-run -a` (or any
// display) so that starting the X server is not counted; without $DISPLAY
// every start goes through xvfb-run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "e2e/app_runner.hpp"

namespace {

using zavro::e2e::AppRun;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One start of the app with the benchmark page script; null when it failed.
nlohmann::json start_app(benchmark::State& state, std::int64_t& started_ms) {
  char pattern[] = "/tmp/helix-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    state.SkipWithError("mkdtemp failed");
    return nullptr;
  }
  const std::filesystem::path root = pattern;
  const char* display = std::getenv("DISPLAY");
  started_ms = now_ms();
  AppRun run = zavro::e2e::run_app({.app = HELIX_APP_PATH,
                                    .script = std::filesystem::path(HELIX_SOURCE_DIR) / "bench/window_page.js",
                                    .root = root,
                                    .own_display = !(display && *display)});
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  nlohmann::json report = run.step("bench");
  if (report.is_null()) state.SkipWithError(("no report from the window:\n" + run.stderr_text).c_str());
  return report;
}

void BM_WindowSyncCommandRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    std::int64_t started = 0;
    auto report = start_app(state, started);
    if (report.is_null()) break;
    state.SetIterationTime(report["median_ms"].get<double>() / 1000.0);
    state.counters["p90_ms"] = report["p90_ms"].get<double>();
  }
}
BENCHMARK(BM_WindowSyncCommandRoundTrip)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

void BM_ProcessStartToFirstPageScript(benchmark::State& state) {
  for (auto _ : state) {
    std::int64_t started = 0;
    auto report = start_app(state, started);
    if (report.is_null()) break;
    const auto first = report["first_script_ms"].get<std::int64_t>();
    state.SetIterationTime(static_cast<double>(first - started) / 1000.0);
  }
}
BENCHMARK(BM_ProcessStartToFirstPageScript)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
