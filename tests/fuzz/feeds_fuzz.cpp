// libFuzzer target for the venue feeds' frame handlers. Every input goes to
// every venue's handler, each with its pairs counted and a book table that
// lives across inputs, as on a long connection. No input may crash, hang,
// throw out of a handler, grow a book past its depth or produce an envelope
// that cannot be written as JSON.
//
// A venue feed adds one row to kHandlers (and its seed frames to the
// corpus in scripts/test.d/fuzz_feeds.sh).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "fakes/frame_harness.hpp"
#include "ws/kraken.hpp"

namespace {

using namespace zavro;

struct Handler {
  ws::FeedProtocol (*protocol)();
  std::vector<std::string> pairs;
  std::size_t max_depth;  // levels a side may hold after any frame
};

const Handler kHandlers[] = {
    {ws::kraken::protocol, {"BTCUSD", "eth/usd", "XBTUSDT", "DOGE"}, ws::kraken::kDepth},
};

struct Live {
  const Handler* handler;
  std::unique_ptr<fakes::FrameHarness> harness;
};

std::vector<Live>& live() {
  static std::vector<Live> all = [] {
    std::vector<Live> out;
    for (const auto& h : kHandlers) {
      auto harness = std::make_unique<fakes::FrameHarness>(h.protocol());
      harness->count(h.pairs);
      out.push_back(Live{&h, std::move(harness)});
    }
    return out;
  }();
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto& [handler, harness] : live()) {
    harness->published.clear();
    harness->statuses.clear();
    try {
      harness->frame(text);
    } catch (...) {
      std::abort();  // handlers skip what they cannot read; they never throw
    }
    for (const auto& [key, book] : harness->books) {
      if (book.bids.size() > handler->max_depth || book.asks.size() > handler->max_depth) std::abort();
    }
    try {
      for (const auto& envelope : harness->published) (void)nlohmann::ordered_json(envelope).dump();
      for (const auto& [state, message] : harness->statuses) (void)nlohmann::ordered_json(message.value_or("")).dump();
    } catch (...) {
      std::abort();
    }
  }
  return 0;
}
