/*
 * Polls market data over an adapter's price and order-book calls and publishes the results as the
 * same envelopes the WebSocket feeds use. Subscriptions are counted per platform and pair in one
 * shared table; the first one spawns a task, and later ones only raise the count. Each cycle the
 * task checks that its entry still stands, fetches, publishes and sleeps. Nothing cancels a task:
 * releasing the last subscription erases the entry, and the task ends at its next check.
 */
#include "ws/poll.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "helix/registry.hpp"

namespace zavro::ws::poll {

using platform::AppHandle;
using platform::runtime::Task;

namespace {

struct Entry {
  std::uint64_t count = 0;
  // Tells the task that serves this entry from an older one for the same pair that is still
  // asleep.
  std::uint64_t generation = 0;
};

struct Table {
  std::mutex mutex;
  std::map<std::pair<PlatformId, std::string>, Entry> refcounts;
  std::atomic<std::uint64_t> next_generation{0};
  std::atomic<std::size_t> alive{0};

  std::mutex environment_mutex;
  Environment environment;
};

Table& table() {
  static auto* t = new Table;  // outlives every task
  return *t;
}

// Returns a copy with the gaps filled by defaults. A task takes its copy once at its start, so a
// later use_environment reaches only tasks started after it.
Environment environment() {
  auto& t = table();
  std::lock_guard lock(t.environment_mutex);
  Environment env = t.environment;
  if (!env.build_adapter) env.build_adapter = [](PlatformId id) { return helix::registry::build_market_data_adapter(id); };
  if (!env.clock) env.clock = &platform::runtime::system_clock();
  return env;
}

}  // namespace

// The pause between cycles. It is slept after both requests, so the real period is this plus the
// time they take.
std::chrono::seconds interval(PlatformId id) {
  switch (id) {
    case PlatformId::Binance:
    case PlatformId::Bitget:
    case PlatformId::Bitfinex:
    case PlatformId::Bitstamp:
    case PlatformId::KalshiPerps:
    case PlatformId::Hyperliquid:
      return std::chrono::seconds(3);
    case PlatformId::Uniswap:
      return std::chrono::seconds(6);
    case PlatformId::OkxDex:
      return std::chrono::seconds(15);
    default:
      return std::chrono::seconds(10);
  }
}

void use_environment(Environment env) {
  auto& t = table();
  std::lock_guard lock(t.environment_mutex);
  t.environment = std::move(env);
}

void subscribe(const AppHandle& app, PlatformId id, const std::vector<std::string>& pairs) {
  auto& t = table();
  for (const auto& pair : pairs) {
    std::optional<std::uint64_t> start;
    {
      std::lock_guard lock(t.mutex);
      auto& entry = t.refcounts[{id, pair}];
      // A new entry starts at 0, so only the first subscriber gets a generation and a task. A pair
      // listed twice counts twice and needs two releases.
      if (entry.count++ == 0) {
        entry.generation = t.next_generation.fetch_add(1);
        start = entry.generation;
      }
    }
    if (start) {
      platform::runtime::start();
      platform::runtime::spawn("poll", run(app, id, pair, *start));
    }
  }
}

void unsubscribe(const AppHandle&, PlatformId id, const std::vector<std::string>& pairs) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  for (const auto& pair : pairs) {
    auto it = t.refcounts.find({id, pair});
    if (it == t.refcounts.end()) continue;
    if (it->second.count <= 1)
      t.refcounts.erase(it);
    else
      --it->second.count;
  }
}

// Comparing generations keeps one task per pair: if a pair is released and subscribed again while
// task 4 sleeps, the new entry holds, say, 5, so task 4 stops and task 5 carries on.
bool active(PlatformId id, const std::string& pair, std::uint64_t generation) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.refcounts.find({id, pair});
  return it != t.refcounts.end() && it->second.count != 0 && it->second.generation == generation;
}

Payload ticker_payload(const broker::PriceData& price) {
  TickerPayload t;
  t.ask = price.ask;
  t.bid = price.bid;
  t.last = price.last;
  t.high = price.high;
  t.low = price.low;
  t.volume = price.volume;
  return Payload::ticker(t);
}

Payload book_payload(const broker::Orderbook& book) {
  // The adapter's own order, cut to the first 25 of each side.
  BookPayload out;
  for (const auto& level : book.bids) {
    if (out.bid_count == kPayloadDepth) break;
    out.bids[out.bid_count++] = PriceLevel{level.price, level.quantity};
  }
  for (const auto& level : book.asks) {
    if (out.ask_count == kPayloadDepth) break;
    out.asks[out.ask_count++] = PriceLevel{level.price, level.quantity};
  }
  return Payload::book(out);
}

void emit(const AppHandle& app, PlatformId id, const std::string& pair, const std::string& channel,
          Payload payload) {
  publish(app, WsEnvelope{std::string(helix::platform::as_str(id)), channel, pair, std::move(payload)});
}

// A task whose pair was released still counts until it wakes and ends.
std::size_t tasks() { return table().alive.load(); }

// The arguments are taken by value, as the coroutine outlives the subscribe call that made it.
Task<void> run(AppHandle app, PlatformId id, std::string pair, std::uint64_t generation) {
  struct Alive {
    Alive() { ++table().alive; }
    ~Alive() { --table().alive; }
  } alive;
  const auto env = environment();
  const std::chrono::milliseconds wait = interval(id);
  while (active(id, pair, generation)) {
    broker::AdapterPtr adapter;
    try {
      adapter = env.build_adapter(id);
    } catch (...) {
      // No adapter (no keys for a venue without a keyless form): try again
      // next cycle, silently.
    }
    if (adapter) {
      // Price and book are tried apart, so a failure of one still lets the other be published.
      try {
        auto price = co_await adapter->get_price(pair);
        emit(app, id, pair, "ticker", ticker_payload(price));
      } catch (...) {
      }
      try {
        auto book = co_await adapter->get_orderbook(pair);
        emit(app, id, pair, "orderbook", book_payload(book));
      } catch (...) {
      }
      adapter.reset();
    }
    // Reached after failures too, so a failing venue is not asked again without a pause.
    co_await env.clock->sleep(wait);
  }
}

}  // namespace zavro::ws::poll
