// What simdjson On-Demand itself costs on the Kraken book deltas of the
// end-to-end benchmark, on this machine, as a bound for the feed's own
// decoder:
// - the library used the usual way, reading what the feed needs (the
//   channel, type, symbol and every level's price and quantity);
// - the least any On-Demand reading costs: starting the document and
//   stepping over the root's members.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

namespace {

std::vector<simdjson::padded_string> frames() {
  std::vector<simdjson::padded_string> out;
  for (int i = 0; i < 4096; ++i)
    out.emplace_back(fmt::format(
        R"({{"channel":"book","type":"update","data":[{{"symbol":"BTC/USD","bids":[{{"price":{:.1f},"qty":{:.8f}}}],)"
        R"("asks":[{{"price":{:.1f},"qty":1.25000000}}],"checksum":{},"timestamp":"2024-01-01T00:00:00.{:06}Z"}}]}})",
        65000.0 - (i % 30) * 0.1, 0.5 + i % 7, 65000.1 + (i % 29) * 0.1, 3000000000u + i, i));
  return out;
}

void BM_KrakenDeltaPlainOnDemand(benchmark::State& state) {
  const auto input = frames();
  simdjson::ondemand::parser parser;
  std::size_t i = 0;
  double sink = 0;
  for (auto _ : state) {
    simdjson::ondemand::document doc = parser.iterate(input[i++ & 4095]);
    for (auto field : doc.get_object()) {
      const std::string_view key = field.unescaped_key();
      if (key == "channel" || key == "type") {
        sink += std::string_view(field.value()).size();
      } else if (key == "data") {
        for (auto item : field.value().get_array()) {
          for (auto member : item.get_object()) {
            const std::string_view name = member.unescaped_key();
            if (name == "symbol") {
              sink += std::string_view(member.value()).size();
            } else if (name == "bids" || name == "asks") {
              for (auto level : member.value().get_array())
                for (auto part : level.get_object()) sink += double(part.value());
            }
          }
        }
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_KrakenDeltaPlainOnDemand);

void BM_KrakenDeltaOnDemandFloor(benchmark::State& state) {
  const auto input = frames();
  simdjson::ondemand::parser parser;
  std::size_t i = 0;
  for (auto _ : state) {
    simdjson::ondemand::document doc = parser.iterate(input[i++ & 4095]);
    simdjson::ondemand::object root = doc.get_object();
    benchmark::DoNotOptimize(root.count_fields().value());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_KrakenDeltaOnDemandFloor);

}  // namespace
