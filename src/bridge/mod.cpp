#include "bridge/mod.hpp"

#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zavro::bridge {

namespace asio = boost::asio;

namespace {

struct Quotes {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Quote, std::less<>> by_pair;
};

Quotes& quotes() {
  static auto* q = new Quotes;  // lives for the process; never destroyed under a late publisher
  return *q;
}

// A wake-up signal with room for one: a receiver waits on it, a sender
// posts to it only while that receiver is waiting.
using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

}  // namespace

struct Receiver::State {
  std::uint64_t next = 0;  // sequence number of the next envelope to read
  bool closed = false;
  bool waiting = false;
  std::shared_ptr<Wake> wake;
};

namespace {

struct Bus {
  std::mutex mutex;
  std::uint64_t head = 0;  // sequence number the next envelope gets
  std::array<std::shared_ptr<const ws::WsEnvelope>, kBusCapacity> ring;
  std::vector<std::shared_ptr<Receiver::State>> receivers;
};

Bus& the_bus() {
  static auto* b = new Bus;
  return *b;
}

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
    if (!(bid > 0)) bid = last;
    if (!(ask > 0)) ask = last;
  } else if (!(bid > 0) && !(ask > 0)) {
    return;
  }
  Quote quote{bid, ask, last, now_ms()};
  auto& q = quotes();
  std::lock_guard lock(q.mutex);
  q.by_pair.insert_or_assign(std::pair<std::string, std::string>(envelope.platform, envelope.pair), quote);
}

// Under the bus lock.
std::optional<Receiver::Item> take(const Bus& bus, Receiver::State& state) {
  using Kind = Receiver::Item::Kind;
  if (state.closed) return Receiver::Item{};
  if (bus.head - state.next > kBusCapacity) {
    const auto oldest = bus.head - kBusCapacity;
    Receiver::Item item{Kind::lagged, nullptr, oldest - state.next};
    state.next = oldest;
    return item;
  }
  if (state.next == bus.head) return std::nullopt;
  Receiver::Item item{Kind::envelope, bus.ring[state.next % kBusCapacity], 0};
  ++state.next;
  return item;
}

}  // namespace

void publish(std::shared_ptr<const ws::WsEnvelope> envelope) {
  if (!envelope) return;
  try {
    if (envelope->channel == "ticker") keep_quote(*envelope);
  } catch (...) {
    // A quote that cannot be kept still reaches the live clients.
  }
  send(std::move(envelope));
}

void publish(ws::WsEnvelope envelope) { publish(std::make_shared<const ws::WsEnvelope>(std::move(envelope))); }

void send(std::shared_ptr<const ws::WsEnvelope> envelope) {
  if (!envelope) return;
  thread_local std::vector<std::shared_ptr<Wake>> to_wake;
  std::shared_ptr<const ws::WsEnvelope> replaced;  // released outside the lock
  {
    auto& bus = the_bus();
    std::lock_guard lock(bus.mutex);
    if (bus.receivers.empty()) return;  // nobody listens: nothing is kept
    auto& slot = bus.ring[bus.head % kBusCapacity];
    replaced = std::move(slot);
    slot = std::move(envelope);
    ++bus.head;
    for (const auto& receiver : bus.receivers) {
      if (!receiver->waiting) continue;
      receiver->waiting = false;
      to_wake.push_back(receiver->wake);
    }
  }
  for (auto& wake : to_wake) wake->try_send(boost::system::error_code{});
  to_wake.clear();
}

void send(ws::WsEnvelope envelope) { send(std::make_shared<const ws::WsEnvelope>(std::move(envelope))); }

std::optional<Quote> cached_quote(std::string_view venue, std::string_view pair) {
  auto& q = quotes();
  std::lock_guard lock(q.mutex);
  auto it = q.by_pair.find(std::pair<std::string, std::string>(venue, pair));
  if (it == q.by_pair.end()) return std::nullopt;
  return it->second;
}

std::optional<double> cached_price(std::string_view venue, std::string_view pair) {
  auto quote = cached_quote(venue, pair);
  if (!quote) return std::nullopt;
  if (quote->last > 0) return quote->last;
  return (quote->bid + quote->ask) * 0.5;
}

std::vector<std::tuple<std::string, std::string, Quote>> latest_quotes() {
  std::vector<std::tuple<std::string, std::string, Quote>> out;
  auto& q = quotes();
  std::lock_guard lock(q.mutex);
  out.reserve(q.by_pair.size());
  for (const auto& [key, quote] : q.by_pair) out.emplace_back(key.first, key.second, quote);
  return out;
}

std::int64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::int64_t started_at() {
  static std::once_flag once;
  static std::int64_t at = 0;
  std::call_once(once, [] { at = now_ms(); });
  return at;
}

std::unique_ptr<Receiver> subscribe() {
  auto state = std::make_shared<Receiver::State>();
  auto& bus = the_bus();
  std::lock_guard lock(bus.mutex);
  state->next = bus.head;
  bus.receivers.push_back(state);
  return std::unique_ptr<Receiver>(new Receiver(std::move(state)));
}

std::size_t subscribers() {
  auto& bus = the_bus();
  std::lock_guard lock(bus.mutex);
  return bus.receivers.size();
}

Receiver::~Receiver() {
  std::array<std::shared_ptr<const ws::WsEnvelope>, kBusCapacity> released;
  auto& bus = the_bus();
  std::lock_guard lock(bus.mutex);
  std::erase(bus.receivers, state_);
  // With nobody left, the bus holds nothing for anyone.
  if (bus.receivers.empty()) released.swap(bus.ring);
}

std::optional<Receiver::Item> Receiver::try_recv() {
  auto& bus = the_bus();
  std::lock_guard lock(bus.mutex);
  return take(bus, *state_);
}

platform::runtime::Task<Receiver::Item> Receiver::recv() {
  auto& bus = the_bus();
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    std::shared_ptr<Wake> wake;
    {
      std::lock_guard lock(bus.mutex);
      if (auto item = take(bus, *state_)) co_return std::move(*item);
      if (!state_->wake) state_->wake = std::make_shared<Wake>(executor, 1);
      state_->waiting = true;
      wake = state_->wake;
    }
    co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
  }
}

void Receiver::close() {
  std::shared_ptr<Wake> wake;
  {
    auto& bus = the_bus();
    std::lock_guard lock(bus.mutex);
    state_->closed = true;
    if (state_->waiting) {
      state_->waiting = false;
      wake = state_->wake;
    }
  }
  if (wake) wake->try_send(boost::system::error_code{});
}

}  // namespace zavro::bridge
