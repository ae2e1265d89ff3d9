/*
 * Fetches pool candles over HTTP and falls back on earlier replies. A request is turned into a URL
 * path, which is also the cache key; a young enough cached reply is answered at once, otherwise a
 * slot in the rolling window is needed before the network is asked. When no slot is free or the
 * request fails, the cached reply is served as stale, and only without one does the caller get an
 * error. The cache holds raw JSON, so parse_candles runs on each answer.
 */
#include "web3/geckoterminal.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace zavro::web3::geckoterminal {

namespace {

using Json = nlohmann::json;

struct Frame {
  std::string_view timeframe;
  int aggregate;
  std::int64_t lifetime_s;
};

// An open-ended "1m" chart is refreshed after 30 seconds, one with a fixed end after 120. An
// unknown code gets the same hourly candles as "1W".
Frame frame_of(std::string_view code, bool has_end) {
  if (code == "1m") return {"minute", 1, has_end ? 120 : 30};
  if (code == "1D") return {"minute", 15, 120};
  if (code == "1W") return {"hour", 1, 120};
  if (code == "1M") return {"hour", 4, 120};
  if (code == "3M") return {"day", 1, 120};
  return {"hour", 1, 120};
}

std::optional<std::string_view> network(std::uint64_t chain_id) {
  switch (chain_id) {
    case 1: return "eth";
    case 137: return "polygon_pos";
    case 8453: return "base";
    case 42161: return "arbitrum";
    case 43114: return "avax";
    default: return std::nullopt;
  }
}

}  // namespace

// Walks data, attributes, ohlcv_list and gives no rows when a level is missing or of another type.
// Values after the fifth in a row are ignored.
std::vector<Candle> parse_candles(const Json& reply) {
  std::vector<Candle> rows;
  const Json* list = &reply;
  for (const char* key : {"data", "attributes", "ohlcv_list"}) {
    if (!list->is_object() || !list->contains(key)) return rows;
    list = &(*list)[key];
  }
  if (!list->is_array()) return rows;
  for (const Json& row : *list) {
    if (!row.is_array() || row.size() < 5) continue;
    Candle candle{};
    bool ok = true;
    for (std::size_t i = 0; i < 5 && ok; ++i) {
      ok = row[i].is_number();
      if (ok) candle[i] = row[i].get<double>();
    }
    if (ok) rows.push_back(candle);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Candle& a, const Candle& b) {
    // The total order of doubles, so a stray NaN cannot break the sort.
    const auto key = [](double v) {
      // For a negative value the shift gives all ones, and halving that as unsigned leaves a mask
      // of the 63 lower bits; flipping them puts larger magnitudes first. For a positive value the
      // mask is 0, so -2.0, -1.0, 1.0 sort in that order.
      auto bits = std::bit_cast<std::int64_t>(v);
      return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    };
    return key(a[0]) < key(b[0]);
  });
  return rows;
}

Client::Client(dex_service::Endpoint endpoint, platform::runtime::Clock& clock)
    : endpoint_(std::move(endpoint)),
      clock_(clock),
      http_(dex_service::make_client(endpoint_)),
      cache_(std::chrono::seconds(0), kCacheCap) {}

Client& shared() {
  static Client client(dex_service::Endpoint{std::string(kApiBase)});
  return client;
}

// Drops entries that are 60 seconds old or more, then counts what is left: with 8 still inside the
// window the ninth caller is refused and not recorded. A slot stays used even if the request then
// fails.
bool Client::take_slot() {
  std::lock_guard lock(window_mutex_);
  const auto now = clock_.monotonic();
  while (!window_.empty() && dex_service::whole_seconds(window_.front(), now) >= kWindowSeconds) window_.pop_front();
  if (window_.size() >= kWindowRequests) return false;
  window_.push_back(now);
  return true;
}

Task<Candles> Client::candles(std::optional<std::int64_t> end_time, std::string timeframe, std::uint64_t chain_id,
                              Address pool, Address token) {
  const auto net = network(chain_id);
  if (!net) throw std::runtime_error("unsupported chain");
  const Frame frame = frame_of(timeframe, end_time.has_value());
  std::string path = fmt::format("/networks/{}/pools/{}/ohlcv/{}?aggregate={}&limit=300&currency=usd&token={}", *net,
                                 pool.hex(), frame.timeframe, frame.aggregate, token.hex());
  if (end_time) path += fmt::format("&before_timestamp={}", *end_time);

  const auto cached = cache_.find(path);
  if (cached && dex_service::whole_seconds(cached->stored, clock_.monotonic()) < frame.lifetime_s)
    co_return Candles{parse_candles(cached->value), false};
  if (!take_slot()) {
    if (cached) co_return Candles{parse_candles(cached->value), true};
    throw std::runtime_error("Chart data rate limit reached; retrying shortly");
  }

  platform::http::Headers headers{{"accept", "application/json"}};
  const std::string url = endpoint_.base_url + path;
  std::optional<platform::http::Response> reply;
  std::string transport_error;
  try {
    reply = co_await http_->get(url, std::move(headers));
  } catch (const platform::http::HttpError& e) {
    transport_error = e.what();
  }
  if (!reply) {
    if (cached) co_return Candles{parse_candles(cached->value), true};
    throw std::runtime_error(fmt::format("GeckoTerminal unreachable: {}", transport_error));
  }
  if (!reply->ok()) {
    if (cached) co_return Candles{parse_candles(cached->value), true};
    throw std::runtime_error(fmt::format("GeckoTerminal HTTP {}", reply->status_text()));
  }
  Json parsed = reply->json();
  // The rows are read before the JSON is moved into the cache.
  auto rows = parse_candles(parsed);
  cache_.put(path, clock_.monotonic(), std::move(parsed));
  co_return Candles{std::move(rows), false};
}

}  // namespace zavro::web3::geckoterminal
