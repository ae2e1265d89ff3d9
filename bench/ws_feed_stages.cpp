// The Kraken book-delta path taken apart, one stage per benchmark, on the
// frames of the end-to-end benchmark: what each step of decoding, book
// upkeep and publishing costs on its own, so a change to one shows there.

#include <benchmark/benchmark.h>

#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <simdjson.h>

#include "ws/envelope.hpp"
#include "ws/feed.hpp"
#include "ws/frame_reader.hpp"
#include "ws/kraken.hpp"

namespace {

using namespace zavro;
using simdjson::ondemand::value;

std::vector<std::string> stage_frames() {
  std::mt19937 random(3);
  std::uniform_int_distribution<int> offset(0, 30);
  std::vector<std::string> out;
  for (int i = 0; i < 4096; ++i)
    out.push_back(fmt::format(
        R"({{"channel":"book","type":"update","data":[{{"symbol":"BTC/USD","bids":[{{"price":{:.1f},"qty":{:.8f}}}],)"
        R"("asks":[{{"price":{:.1f},"qty":1.25000000}}],"checksum":{},"timestamp":"2024-01-01T00:00:00.{:06}Z"}}]}})",
        65000.0 - offset(random) * 0.1, 0.5 + i % 7, 65000.1 + offset(random) * 0.1, 3000000000u + i, i));
  return out;
}

const std::vector<std::string>& frames() {
  static const auto all = stage_frames();
  return all;
}

// The frame copied to a padded buffer and the document started.
void BM_StageFrameDocument(benchmark::State& state) {
  simdjson::ondemand::parser parser;
  std::size_t i = 0;
  for (auto _ : state) {
    ws::FrameDocument doc(parser, frames()[i++ & 4095]);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_StageFrameDocument);

// Every member of the root, the item and the levels visited by name, no
// value read.
void BM_StageKeyScan(benchmark::State& state) {
  simdjson::ondemand::parser parser;
  std::size_t i = 0, names = 0;
  for (auto _ : state) {
    ws::FrameDocument doc(parser, frames()[i++ & 4095]);
    auto root = doc.root();
    ws::for_each_member(root, [&](std::string_view key, value& v) {
      names += key.size();
      if (key != "data") return;
      auto data = ws::as_array(v);
      ws::for_each_element(*data, [&](value& item) {
        auto object = ws::as_object(item);
        ws::for_each_member(*object, [&](std::string_view name, value& side) {
          names += name.size();
          if (name != "bids" && name != "asks") return;
          auto levels = ws::as_array(side);
          ws::for_each_element(*levels, [&](value& level) {
            auto fields = ws::as_object(level);
            ws::for_each_member(*fields, [&](std::string_view part, value&) { names += part.size(); });
          });
        });
      });
    });
    doc.finish();
  }
  benchmark::DoNotOptimize(names);
}
BENCHMARK(BM_StageKeyScan);

// The same walk reading the four numbers as the feed reads them.
void BM_StageKeyScanAndNumbers(benchmark::State& state) {
  simdjson::ondemand::parser parser;
  std::size_t i = 0;
  double sum = 0;
  for (auto _ : state) {
    ws::FrameDocument doc(parser, frames()[i++ & 4095]);
    auto root = doc.root();
    ws::for_each_member(root, [&](std::string_view key, value& v) {
      if (key != "data") return;
      auto data = ws::as_array(v);
      ws::for_each_element(*data, [&](value& item) {
        auto object = ws::as_object(item);
        ws::for_each_member(*object, [&](std::string_view name, value& side) {
          if (name != "bids" && name != "asks") return;
          auto levels = ws::as_array(side);
          ws::for_each_element(*levels, [&](value& level) {
            auto fields = ws::as_object(level);
            ws::for_each_member(*fields, [&](std::string_view, value& n) { sum += ws::as_number(n).value_or(0); });
          });
        });
      });
    });
    doc.finish();
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_StageKeyScanAndNumbers);

// Keying one level: price_key and key_price.
void BM_StagePriceKey(benchmark::State& state) {
  std::vector<double> prices;
  for (int i = 0; i < 4096; ++i) prices.push_back(65000.0 - (i % 61) * 0.1);
  std::size_t i = 0;
  for (auto _ : state) {
    auto key = ws::price_key(prices[i++ & 4095]);
    benchmark::DoNotOptimize(ws::key_price(*key));
  }
}
BENCHMARK(BM_StagePriceKey);

// The venue symbol to the subscriber's key and that key's book, as the
// handler finds them through its context.
void BM_StageCanonicalAndLookup(benchmark::State& state) {
  std::unordered_map<std::string, std::string> lookups{{"BTCUSD", "BTCUSD"}};
  std::function<std::optional<std::string>(const std::string&)> lookup =
      [&](const std::string& name) -> std::optional<std::string> {
    auto it = lookups.find(name);
    if (it == lookups.end()) return std::nullopt;
    return it->second;
  };
  ws::BookTable books;
  for (auto _ : state) {
    auto key = lookup(ws::kraken::canonical("BTC/USD"));
    benchmark::DoNotOptimize(&books[*key]);
  }
}
BENCHMARK(BM_StageCanonicalAndLookup);

ws::Book book_of_25() {
  ws::Book book;
  for (int i = 0; i < 25; ++i) {
    const double bid = 65000.0 - i * 0.1, ask = 65000.1 + i * 0.1;
    book.bids.apply(*ws::price_key(bid), bid, 1.0);
    book.asks.apply(*ws::price_key(ask), ask, 1.0);
    // As written: "65000.0" and "1.00000000".
    for (auto [texts, key, digits] : {std::tuple{&book.bid_texts, *ws::price_key(bid), 650000 - i},
                                      std::tuple{&book.ask_texts, *ws::price_key(ask), 650001 + i}}) {
      const ws::LevelChange change{key, 0.0, 1.0};
      const ws::WireLevel wire{static_cast<std::uint64_t>(digits), 100000000};
      texts->apply_all({&change, 1}, {&wire, 1});
    }
  }
  return book;
}

// One change a side applied and the sides cut back to the venue's depth.
void BM_StageApplyAndTruncate(benchmark::State& state) {
  ws::Book book = book_of_25();
  std::mt19937 random(3);
  std::uniform_int_distribution<int> offset(0, 30), remove(0, 4);
  std::vector<std::pair<ws::LevelChange, ws::LevelChange>> changes;
  for (int i = 0; i < 4096; ++i) {
    const double bid = 65000.0 - offset(random) * 0.1, ask = 65000.1 + offset(random) * 0.1;
    changes.emplace_back(ws::LevelChange{*ws::price_key(bid), bid, remove(random) == 0 ? 0.0 : 1.5},
                         ws::LevelChange{*ws::price_key(ask), ask, remove(random) == 0 ? 0.0 : 1.25});
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [b, a] = changes[i++ & 4095];
    book.bids.apply_all(std::span(&b, 1));
    book.bids.truncate(ws::kraken::kDepth);
    book.asks.apply_all(std::span(&a, 1));
    book.asks.truncate(ws::kraken::kDepth);
  }
  benchmark::DoNotOptimize(book.bids.size());
}
BENCHMARK(BM_StageApplyAndTruncate);

// The best 25 of each side into a payload on the stack.
void BM_StageTop25(benchmark::State& state) {
  const ws::Book book = book_of_25();
  for (auto _ : state) {
    auto top = ws::BookPayload::top_of(book);
    benchmark::DoNotOptimize(top);
  }
}
BENCHMARK(BM_StageTop25);

// The venue's checksum of a book none of whose ten best levels changed
// since the last: the two sides' kept pieces joined.
void BM_StageChecksum(benchmark::State& state) {
  const ws::Book book = book_of_25();
  for (auto _ : state) benchmark::DoNotOptimize(ws::kraken::checksum(book));
}
BENCHMARK(BM_StageChecksum);

// The checksum after a new quantity at one of the ten best bids, with that
// change applied to the side and its texts: the level's text written and
// taken, and the side's ten pieces joined again.
void BM_StageChecksumAfterABestLevelChanged(benchmark::State& state) {
  ws::Book book = book_of_25();
  std::size_t i = 0;
  for (auto _ : state) {
    const int place = static_cast<int>(i % 10);
    const double bid = 65000.0 - place * 0.1;
    const ws::LevelChange change{*ws::price_key(bid), bid, 1.0 + static_cast<double>(i & 7)};
    const ws::WireLevel wire{static_cast<std::uint64_t>(650000 - place), 100000000 * (1 + (i & 7))};
    book.bid_texts.apply_all(book.bids, {&change, 1}, {&wire, 1});
    benchmark::DoNotOptimize(ws::kraken::checksum(book));
    ++i;
  }
}
BENCHMARK(BM_StageChecksumAfterABestLevelChanged);

// The same levels as the shared payload an envelope carries.
void BM_StageBookOf(benchmark::State& state) {
  const ws::Book book = book_of_25();
  for (auto _ : state) {
    auto payload = ws::Payload::book_of(book);
    benchmark::DoNotOptimize(payload.as_book());
  }
}
BENCHMARK(BM_StageBookOf);

// An envelope built and handed through the context's publish function to a
// recording list, as the end-to-end benchmark's harness does.
void BM_StageEnvelopePublish(benchmark::State& state) {
  std::vector<ws::WsEnvelope> published;
  std::function<void(ws::WsEnvelope)> publish = [&](ws::WsEnvelope e) { published.push_back(std::move(e)); };
  const ws::Payload payload = ws::Payload::book_of(book_of_25());
  const std::string key = "BTCUSD";
  for (auto _ : state) {
    publish(ws::WsEnvelope{"kraken", "orderbook", key, payload});
    benchmark::DoNotOptimize(published.back().payload.as_book());
    published.clear();
  }
}
BENCHMARK(BM_StageEnvelopePublish);

}  // namespace
