#pragma once
// What the DEX service clients (Definitive, SushiSwap, OKX DEX,
// GeckoTerminal) share: where a client sends its requests, its one HTTPS
// client with a bounded time-out, the lenient readers of their replies, the
// request spacing some services ask for, and a bounded time-keyed cache.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/http.hpp"
#include "platform/runtime.hpp"
#include "web3/evm_int.hpp"

namespace zavro::web3::dex_service {

using Json = nlohmann::json;
using platform::runtime::Clock;
using platform::runtime::Task;

// Production passes the service's base URL (scheme, host and path prefix);
// tests pass a loopback fake, its CA and a short time-out.
struct Endpoint {
  std::string base_url;
  std::string extra_ca_pem{};
  std::chrono::milliseconds timeout{15000};
};

// The client of one service. Should a client with these options not build,
// a default one is used, so a quote still goes out (bounded by the HTTP
// client's own default time-out).
std::shared_ptr<platform::http::HttpClient> make_client(const Endpoint& endpoint);

// A reply body as JSON whatever the status; a body that is not JSON is null.
Json body_json(std::string_view body);

// A JSON number, or a text that reads whole as a decimal number; anything
// else is 0.
double lenient_number(const Json& value);

// An unsigned integer of up to 256 bits: decimal, or base 16, 8 or 2 after
// "0x", "0o" or "0b" (either letter case). Nothing for anything else.
std::optional<uint256_t> parse_uint_text(std::string_view text);
// A non-negative JSON integer or a text parse_uint_text reads.
std::optional<uint256_t> u256_field(const Json& value);

// Whole seconds from `earlier` to `later` (0 when the clock went back).
std::int64_t whole_seconds(std::chrono::steady_clock::time_point earlier,
                           std::chrono::steady_clock::time_point later);

// Spaces requests at least `gap` apart, in the order callers arrive. Each
// caller reserves its start under a short lock and then sleeps outside it, so
// waiting callers pass one at a time and no lock is held across a sleep.
class Pacer {
 public:
  Pacer(Clock& clock, std::chrono::nanoseconds gap) : clock_(clock), gap_(gap) {}
  Task<void> wait();

 private:
  Clock& clock_;
  std::chrono::nanoseconds gap_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// Values by key with the instant they were stored. Entries older than the
// lifetime are swept on every insert and the map never holds more than
// `cap` entries (the oldest go first), so keys made of amounts or times
// cannot grow it without end.
template <typename V>
class TimedCache {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  struct Entry {
    Instant stored;
    V value;
  };

  // A lifetime of zero keeps entries until the cap pushes them out.
  TimedCache(std::chrono::seconds lifetime, std::size_t cap) : lifetime_(lifetime), cap_(cap) {}

  std::optional<Entry> find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

  void put(const std::string& key, Instant now, V value) {
    std::lock_guard lock(mutex_);
    if (lifetime_.count() > 0) {
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (whole_seconds(it->second.stored, now) >= lifetime_.count())
          it = entries_.erase(it);
        else
          ++it;
      }
    }
    entries_.insert_or_assign(key, Entry{now, std::move(value)});
    while (entries_.size() > cap_) {
      auto oldest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->second.stored < oldest->second.stored) oldest = it;
      entries_.erase(oldest);
    }
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  std::chrono::seconds lifetime_;
  std::size_t cap_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace zavro::web3::dex_service
