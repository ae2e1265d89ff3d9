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
#include "broker/okx_contracts.hpp"
#include "vault/keychain_backend.hpp"
#include "ws/coinbase.hpp"
#include "ws/cryptocom.hpp"
#include "ws/kraken.hpp"
#include "ws/okx.hpp"
#include "ws/sfox.hpp"

namespace {

using namespace zavro;

struct Handler {
  ws::FeedProtocol (*protocol)();
  std::vector<std::string> pairs;
  std::size_t max_depth;  // levels a side may hold after any frame
};

const Handler kHandlers[] = {
    {ws::kraken::protocol, {"BTCUSD", "eth/usd", "XBTUSDT", "DOGE"}, ws::kraken::kDepth},
    // sFOX and Crypto.com pass book sides on without keeping a book.
    {+[] { return ws::sfox::protocol("production"); }, {"btcusd", "ETHUSD"}, 0},
    {ws::cryptocom::protocol, {"BTC_USDT", "eth_usd"}, 0},
    // Coinbase keeps the venue's whole book; OKX keeps none.
    {ws::coinbase::protocol, {"BTC-USD", "eth-usd"}, SIZE_MAX},
    {ws::okx::protocol, {"BTC-USDT", "BTC-USDT-SWAP"}, 0},
};

// A whole book that a long run has grown this far starts again, so that
// inputs stay quick to apply.
constexpr std::size_t kRestartBeyond = 20000;

struct Live {
  const Handler* handler;
  std::unique_ptr<fakes::FrameHarness> harness;
};

std::vector<Live>& live() {
  static std::vector<Live> all = [] {
    {
      // Swaps the OKX handler converts; any other swap is dropped.
      std::lock_guard lock(broker::okx_contracts::CACHE.mutex);
      broker::okx_contracts::CACHE.entries["BTC-USDT-SWAP"] = {0.01, false};
      broker::okx_contracts::CACHE.entries["BTC-USD-SWAP"] = {100, true};
    }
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

// Handlers never connect, so the sFOX key is never read; this stands in for
// the vault, which the fuzzer is built without.
std::optional<std::string> zavro::vault::keychain_backend::get_key(std::string_view) { return std::nullopt; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto& [handler, harness] : live()) {
    harness->published.clear();
    harness->statuses.clear();
    harness->replies.clear();
    try {
      harness->frame(text);
    } catch (...) {
      std::abort();  // handlers skip what they cannot read; they never throw
    }
    for (const auto& [key, book] : harness->books) {
      if (book.bids.size() > handler->max_depth || book.asks.size() > handler->max_depth) std::abort();
    }
    for (auto it = harness->books.begin(); it != harness->books.end();) {
      const bool large = it->second.bids.size() + it->second.asks.size() > kRestartBeyond;
      it = large ? harness->books.erase(it) : std::next(it);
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
