// The real window fed with "market-ws-message" events at a paced rate, for
// bench_window_feed. The page script (bench/window_feed_page.js) asks for a
// run with the command "feed_bench_start" {rate, seconds}; a thread of the
// core then publishes that many envelopes through ws::publish, exactly as a
// feed does, and ends with a "market-ws-status" of state "done" carrying the
// counts sent (events, trades, and each pair's latest ticker sequence). The
// events go round 16 pairs, one in ten a "trade_executed"; each payload holds
// the time it was sent and its sequence, so the page can tell whether
// delivery keeps up and whether every pair's latest state and every trade
// arrived.

#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/window/shell.hpp"
#include "ws/envelope.hpp"

namespace {

using namespace zavro;
namespace window = platform::window;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr const char* kPairs[] = {"BTCUSD", "ETHUSD", "SOLUSD", "XRPUSD", "ADAUSD", "DOGEUSD", "DOTUSD", "LTCUSD",
                                  "LINKUSD", "AVAXUSD", "ATOMUSD", "XLMUSD", "UNIUSD", "BCHUSD", "ETCUSD", "FILUSD"};
constexpr std::size_t kPairCount = std::size(kPairs);
// One event in this many is a trade; the rest are tickers.
constexpr std::int64_t kTradeEvery = 10;

void produce(platform::AppHandle app, double rate, double seconds) {
  const auto total = static_cast<std::int64_t>(rate * seconds);
  const auto start = std::chrono::steady_clock::now();
  std::int64_t trades = 0;
  nlohmann::json last = nlohmann::json::object();  // pair -> sequence of its latest ticker
  for (std::int64_t i = 0; i < total; ++i) {
    const auto due = start + std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * static_cast<double>(i) / rate));
    std::this_thread::sleep_until(due);
    const char* pair = kPairs[static_cast<std::size_t>(i) % kPairCount];
    if (i % kTradeEvery == kTradeEvery - 1) {
      ++trades;
      nlohmann::ordered_json trade{{"seq", i}, {"sent_ms", now_ms()}, {"price", 65000.0}, {"quantity", 0.01}};
      ws::publish(app, ws::WsEnvelope{"kraken", "trade_executed", pair, ws::Payload::json(std::move(trade))});
      continue;
    }
    ws::TickerPayload ticker;
    ticker.bid = 65000.0 + static_cast<double>(i % 100);
    ticker.ask = *ticker.bid + 0.5;
    ticker.last = static_cast<double>(now_ms());  // the send time, read back by the page
    ticker.volume = static_cast<double>(i);       // the sequence, read back by the page
    last[pair] = i;
    ws::publish(app, ws::WsEnvelope{"kraken", "ticker", pair, ws::Payload::ticker(ticker)});
  }
  nlohmann::json done{{"sent", total}, {"trades", trades}, {"last", std::move(last)}};
  ws::emit_status(app, "kraken", "done", done.dump());
}

}  // namespace

int main() {
  window::Builder shell;
  shell.plugin(window::settings_store_plugin())
      .setup([](const platform::AppHandle&) {})
      .invoke_handler([](const platform::AppHandle& app, window::Command command) {
        if (command.name != "feed_bench_start") return false;
        const double rate = command.args.value("rate", 10000.0);
        const double seconds = command.args.value("seconds", 3.0);
        std::thread(produce, app, rate, seconds).detach();
        command.resolve(window::Reply{true, nullptr});
        return true;
      });
  try {
    shell.run(window::build_app_context());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[bench] %s\n", e.what());
    return 1;
  }
  return 0;
}
