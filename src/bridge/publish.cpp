/*
 * Remembers the latest quote per platform and pair, and hands published envelopes to the
 * registered listeners directly on the publishing thread. publish() stores a ticker's prices
 * first, then copies the listener list and calls each entry of the copy in turn. Quotes and
 * listeners have separate mutexes, and neither is held during a callback, so a listener may itself
 * call listen(), unlisten() or cached_quote().
 */
#include "bridge/publish.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zavro::bridge {

namespace {

struct Quotes {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Quote, std::less<>> by_pair;
};

Quotes& quotes() {
  static auto* q = new Quotes;  // lives for the process; never destroyed under a late publisher
  return *q;
}

struct Bus {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const Listener>>> listeners;
};

Bus& bus() {
  static auto* b = new Bus;
  return *b;
}

// Takes the first key that yields a number without checking that it is positive; 0 stands for none
// found.
double first_number(const ws::Payload& payload, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (auto value = payload.number(key)) return *value;
  }
  return 0;
}

void keep_quote(const ws::WsEnvelope& envelope) {
  const double last = first_number(envelope.payload, {"last", "price", "lastPrice"});
  double bid = first_number(envelope.payload, {"bid", "best_bid", "bidPx"});
  double ask = first_number(envelope.payload, {"ask", "best_ask", "askPx"});
  if (last > 0) {
    // Last 100 with bid 99 and no ask is stored as bid 99, ask 100. The negated comparison makes
    // NaN count as missing too.
    if (!(bid > 0)) bid = last;
    if (!(ask > 0)) ask = last;
  } else if (!(bid > 0) && !(ask > 0)) {
    return;
  }
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  auto& q = quotes();
  std::lock_guard lock(q.mutex);
  q.by_pair[{envelope.platform, envelope.pair}] = Quote{bid, ask, last, now};
}

}  // namespace

void publish(std::shared_ptr<const ws::WsEnvelope> envelope) {
  if (!envelope) return;
  try {
    if (envelope->channel == "ticker") keep_quote(*envelope);
    std::vector<std::shared_ptr<const Listener>> live;
    {
      auto& b = bus();
      std::lock_guard lock(b.mutex);
      live.reserve(b.listeners.size());
      // The shared pointer keeps a listener alive through its call even if unlisten() removes it
      // meanwhile.
      for (const auto& [id, listener] : b.listeners) live.push_back(listener);
    }
    for (const auto& listener : live) {
      try {
        (*listener)(envelope);
      } catch (...) {
        // One failing client never keeps the others from their data.
      }
    }
  } catch (...) {
  }
}

std::optional<Quote> cached_quote(std::string_view platform, std::string_view pair) {
  auto& q = quotes();
  std::lock_guard lock(q.mutex);
  auto it = q.by_pair.find(std::pair<std::string, std::string>(platform, pair));
  if (it == q.by_pair.end()) return std::nullopt;
  return it->second;
}

std::uint64_t listen(Listener listener) {
  auto& b = bus();
  std::lock_guard lock(b.mutex);
  // Ids count up from 1 and are not reused after unlisten(), so an old id cannot remove a newer
  // listener.
  const auto id = b.next_id++;
  b.listeners.emplace_back(id, std::make_shared<const Listener>(std::move(listener)));
  return id;
}

// Does not wait for a publish() under way, which may still call the listener after this returns.
// An unknown id removes nothing.
void unlisten(std::uint64_t id) {
  auto& b = bus();
  std::lock_guard lock(b.mutex);
  std::erase_if(b.listeners, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace zavro::bridge
