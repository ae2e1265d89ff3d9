// The live feeds' hot path, per core:
// - Kraken book deltas end to end: decode the frame (simdjson On-Demand),
//   apply it to the pair's book, take the top 25 of each side and build the
//   envelope that goes to the page and the bridge;
// - one update plus the top-25 read on a 20,000-level book side pair, timed
//   one by one for the median and the 99th percentile, with updates near the
//   touch as venues send them and, for comparison, spread over the book.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "fakes/frame_harness.hpp"
#include "ws/kraken.hpp"

namespace {

using namespace zavro;

std::string level(double price, double qty) { return fmt::format(R"({{"price":{:.1f},"qty":{:.8f}}})", price, qty); }

// A level's digits as the venue's checksum reads them: the price as
// written ("{:.1f}") then the quantity ("{:.8f}"), without points.
ws::WireLevel wire_of(double price, double qty) {
  return ws::WireLevel{static_cast<std::uint64_t>(std::llround(price * 10)),
                       static_cast<std::uint64_t>(std::llround(qty * 1e8))};
}

// The venue's book, kept alongside so that every frame carries the checksum
// the venue would send: the handler checks each one and finds it right.
struct VenueBook {
  ws::Book book;
  void set(bool bid, double price, double qty) {
    auto& side = bid ? book.bids : book.asks;
    auto& texts = bid ? book.bid_texts : book.ask_texts;
    const ws::LevelChange change{*ws::price_key(price), price, qty};
    const ws::WireLevel wire = wire_of(price, qty);
    side.apply_all({&change, 1});
    texts.apply_all({&change, 1}, {&wire, 1});
    side.truncate(ws::kraken::kDepth);
    texts.truncate(ws::kraken::kDepth);
  }
  std::uint32_t checksum() const { return *ws::kraken::checksum(book); }
};

VenueBook& venue_book() {
  static VenueBook venue;
  return venue;
}

std::string kraken_snapshot() {
  auto& venue = venue_book();
  venue.book = ws::Book{};
  std::string snapshot = R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD","bids":[)";
  for (int i = 0; i < 25; ++i) {
    snapshot += (i ? "," : "") + level(65000.0 - i * 0.1, 1.0);
    venue.set(true, 65000.0 - i * 0.1, 1.0);
  }
  snapshot += R"(],"asks":[)";
  for (int i = 0; i < 25; ++i) {
    snapshot += (i ? "," : "") + level(65000.1 + i * 0.1, 1.0);
    venue.set(false, 65000.1 + i * 0.1, 1.0);
  }
  snapshot += fmt::format(R"(],"checksum":{}}}]}})", venue.checksum());
  return snapshot;
}

// Deltas that follow kraken_snapshot(); replayed from the start only after
// that snapshot again.
std::vector<std::string> kraken_deltas(std::size_t count) {
  std::mt19937 random(3);
  std::uniform_int_distribution<int> offset(0, 30);
  std::uniform_int_distribution<int> remove(0, 4);
  std::vector<std::string> frames;
  auto& venue = venue_book();
  for (std::size_t i = 0; i < count; ++i) {
    const double bid = 65000.0 - offset(random) * 0.1;
    const double ask = 65000.1 + offset(random) * 0.1;
    const double bid_qty = remove(random) == 0 ? 0.0 : 0.5 + static_cast<double>(i % 7);
    const double ask_qty = remove(random) == 0 ? 0.0 : 1.25;
    venue.set(true, bid, bid_qty);
    venue.set(false, ask, ask_qty);
    frames.push_back(fmt::format(
        R"({{"channel":"book","type":"update","data":[{{"symbol":"BTC/USD","bids":[{}],"asks":[{}],)"
        R"("checksum":{},"timestamp":"2024-01-01T00:00:00.{:06}Z"}}]}})",
        level(bid, bid_qty), level(ask, ask_qty), venue.checksum(), i % 1000000));
  }
  return frames;
}

// Every frame's checksum is computed and checked, as on a live connection.
void BM_KrakenBookDeltaEndToEnd(benchmark::State& state) {
  fakes::FrameHarness kraken(ws::kraken::protocol());
  kraken.count({"BTCUSD"});
  const std::string snapshot = kraken_snapshot();
  const auto frames = kraken_deltas(4096);
  kraken.frame(snapshot);
  std::size_t i = 0, bytes = 0;
  for (auto _ : state) {
    // The deltas follow on from the snapshot only: start them over with it.
    if ((i & 4095) == 0 && i != 0) {
      state.PauseTiming();
      kraken.frame(snapshot);
      kraken.published.clear();
      state.ResumeTiming();
    }
    const auto& frame = frames[i++ & 4095];
    bytes += frame.size();
    kraken.frame(frame);
    benchmark::DoNotOptimize(kraken.published.back().payload.as_book());
    kraken.published.clear();
  }
  if (!kraken.replies.empty()) state.SkipWithError("a checksum did not match");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_KrakenBookDeltaEndToEnd);

// Prices on a 0.01 grid; a 20,000-level side each way from the touch.
struct DeepBook {
  ws::Book book;
  double mid = 65000.0;
  static constexpr int kLevels = 20000;
  DeepBook() {
    for (int i = 0; i < kLevels; ++i) {
      const double bid = mid - 0.01 * (i + 1), ask = mid + 0.01 * i;
      book.bids.apply(*ws::price_key(bid), bid, 1.0);
      book.asks.apply(*ws::price_key(ask), ask, 1.0);
    }
  }
};

struct Update {
  bool bid;
  ws::PriceKey key;
  double price;
  double quantity;
};

std::vector<Update> updates(bool near_touch, std::size_t count) {
  std::mt19937 random(11);
  // Near the touch: most changes within the first levels, a long thin tail.
  std::geometric_distribution<int> near(0.05);
  std::uniform_int_distribution<int> anywhere(0, DeepBook::kLevels - 1);
  std::uniform_int_distribution<int> side(0, 1);
  std::vector<Update> out;
  for (std::size_t i = 0; i < count; ++i) {
    const int depth = std::min(near_touch ? near(random) : anywhere(random), DeepBook::kLevels - 1);
    const bool bid = side(random) == 0;
    const double price = bid ? 65000.0 - 0.01 * (depth + 1) : 65000.0 + 0.01 * depth;
    // Every other change of a level removes it, the next puts it back.
    out.push_back(Update{bid, *ws::price_key(price), price, (i / 2) % 2 ? 0.0 : 2.0});
  }
  return out;
}

void update_and_read(benchmark::State& state, bool near_touch) {
  DeepBook deep;
  const auto changes = updates(near_touch, 1 << 16);
  std::vector<double> samples;
  samples.reserve(1 << 20);
  // The clock's own cost, taken off each sample.
  std::vector<double> empty;
  for (int i = 0; i < 10000; ++i) {
    auto a = std::chrono::steady_clock::now();
    auto b = std::chrono::steady_clock::now();
    empty.push_back(std::chrono::duration<double, std::nano>(b - a).count());
  }
  std::nth_element(empty.begin(), empty.begin() + empty.size() / 2, empty.end());
  const double overhead = empty[empty.size() / 2];
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& u = changes[i++ & ((1 << 16) - 1)];
    const auto start = std::chrono::steady_clock::now();
    if (u.bid)
      deep.book.bids.apply(u.key, u.price, u.quantity);
    else
      deep.book.asks.apply(u.key, u.price, u.quantity);
    auto top = ws::BookPayload::top_of(deep.book);
    benchmark::DoNotOptimize(top);
    const auto end = std::chrono::steady_clock::now();
    if (samples.size() < samples.capacity())
      samples.push_back(std::chrono::duration<double, std::nano>(end - start).count() - overhead);
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["median_ns"] = samples[samples.size() / 2];
    state.counters["p99_ns"] = samples[samples.size() * 99 / 100];
  }
  state.counters["levels_per_side"] = static_cast<double>(deep.book.bids.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_Book20kUpdateAndTop25NearTouch(benchmark::State& state) { update_and_read(state, true); }
void BM_Book20kUpdateAndTop25Anywhere(benchmark::State& state) { update_and_read(state, false); }
BENCHMARK(BM_Book20kUpdateAndTop25NearTouch);
BENCHMARK(BM_Book20kUpdateAndTop25Anywhere);

}  // namespace

namespace {
// Decoding alone: the same deltas for a pair nobody counts.
void BM_KrakenBookDeltaDecodeOnly(benchmark::State& state) {
  zavro::fakes::FrameHarness kraken(zavro::ws::kraken::protocol());
  const auto frames = kraken_deltas(4096);
  std::size_t i = 0;
  for (auto _ : state) kraken.frame(frames[i++ & 4095]);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_KrakenBookDeltaDecodeOnly);
}  // namespace
