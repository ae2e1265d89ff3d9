#pragma once
// Price candles of on-chain pools from the public GeckoTerminal API. The
// service allows few requests, so every reply is kept, one rolling window of
// 8 requests a minute is shared by the process, and an older reply stands in
// when the window is full or the service fails; candles served that way are
// marked stale.
//
//   auto candles = co_await geckoterminal::shared().candles(std::nullopt, "1D", 8453, pool, token);
//   if (candles.stale) ...  // say so on the chart

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/runtime.hpp"
#include "web3/dex_service.hpp"
#include "web3/evm_address.hpp"

namespace zavro::web3::geckoterminal {

using platform::runtime::Task;

inline constexpr std::string_view kApiBase = "https://api.geckoterminal.com/api/v2";
inline constexpr std::size_t kWindowRequests = 8;
inline constexpr std::int64_t kWindowSeconds = 60;
// Replies kept for stale use; the oldest go first beyond this.
inline constexpr std::size_t kCacheCap = 512;

// time, open, high, low, close.
using Candle = std::array<double, 5>;

struct Candles {
  std::vector<Candle> rows;  // ascending by time
  // True when the rows come from an older reply because the service could
  // not be asked (window full, unreachable, HTTP error).
  bool stale = false;
};

// The candles of a reply, oldest first; rows that are not five numbers are
// skipped.
std::vector<Candle> parse_candles(const nlohmann::json& reply);

class Client {
 public:
  Client(dex_service::Endpoint endpoint, platform::runtime::Clock& clock = platform::runtime::system_clock());

  Task<Candles> candles(std::optional<std::int64_t> end_time, std::string timeframe, std::uint64_t chain_id,
                        Address pool, Address token);
  // True when a request may go out now (and counts it).
  bool take_slot();

 private:
  dex_service::Endpoint endpoint_;
  platform::runtime::Clock& clock_;
  std::shared_ptr<platform::http::HttpClient> http_;
  dex_service::TimedCache<nlohmann::json> cache_;
  std::mutex window_mutex_;
  std::deque<std::chrono::steady_clock::time_point> window_;
};

// The process's client against the production host, built on first use.
Client& shared();

}  // namespace zavro::web3::geckoterminal
