/*
 * Keeps the latest quote per venue and pair, and fans live envelopes out to receivers through one
 * fixed ring. publish() stores a ticker's prices and then passes the envelope to send(), which
 * writes it at the head and wakes the receivers that are waiting. Each receiver has its own read
 * position, which starts at the head when it subscribes. The quote map and the bus have separate
 * mutexes, and no function here holds both at once.
 */
#include "bridge/mod.hpp"

#include "bridge/bus_detail.hpp"
#include "broker/order_value.hpp"

#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>


namespace zavro::bridge {

using detail::Bus;
using detail::Wake;
using detail::take;
using detail::the_bus;

namespace {

struct Quotes {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Quote, std::less<>> by_pair;
};

Quotes& quotes() {
  static auto* q = new Quotes;  // lives for the process; never destroyed under a late publisher
  return *q;
}

// The first of the members that is a usable price; absent when none is.
std::optional<double> first_price(const ws::Payload& payload, std::initializer_list<std::string_view> keys) {
  // A key without a usable price is skipped rather than ending the search: with "last" unusable
  // and "price" at 101, the result is 101.
  for (auto key : keys) {
    if (auto value = broker::order_value::present(payload.number(key))) return value;
  }
  return std::nullopt;
}

void keep_quote(const ws::WsEnvelope& envelope) {
  const auto last = first_price(envelope.payload, {"last", "price", "lastPrice"});
  const auto bid = first_price(envelope.payload, {"bid", "best_bid", "bidPx"});
  const auto ask = first_price(envelope.payload, {"ask", "best_ask", "askPx"});
  // The sides are kept as the feed sent them: a missing side stays missing,
  // never filled in with the last trade, which may be far from the book.
  if (!last && !bid && !ask) return;
  Quote quote{bid, ask, last, now_ms()};
  auto& q = quotes();
  std::lock_guard lock(q.mutex);
  // Replaces the whole earlier quote instead of merging into it: a ticker with only a bid of 100
  // leaves ask and last absent, even if the previous quote had them.
  q.by_pair.insert_or_assign(std::pair<std::string, std::string>(envelope.platform, envelope.pair), quote);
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
  // Scratch list kept per thread so its capacity is reused; it is cleared at the end so it does
  // not keep the wake channels of departed receivers alive.
  thread_local std::vector<std::shared_ptr<Wake>> to_wake;
  std::shared_ptr<const ws::WsEnvelope> replaced;  // released outside the lock
  {
    auto& bus = the_bus();
    std::lock_guard lock(bus.mutex);
    if (bus.receivers.empty()) return;  // nobody listens: nothing is kept
    // The head keeps counting up and only the slot index wraps: at head 1025 the envelope goes
    // into slot 1, over whatever head 1 left there.
    auto& slot = bus.ring[bus.head % kBusCapacity];
    replaced = std::move(slot);
    slot = std::move(envelope);
    ++bus.head;
    for (const auto& receiver : bus.receivers) {
      if (!receiver->waiting) continue;
      // Cleared under the lock, so one wait gets one signal however many envelopes follow before
      // the receiver waits again.
      receiver->waiting = false;
      to_wake.push_back(receiver->wake);
    }
  }
  // Signalled after the lock is released, so a woken receiver does not run into a mutex still held
  // here.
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

void store_quote(std::string_view venue, std::string_view pair, Quote quote) {
  auto& q = quotes();
  std::lock_guard lock(q.mutex);
  q.by_pair.insert_or_assign(std::pair<std::string, std::string>(venue, pair), quote);
}

std::optional<double> cached_price(std::string_view venue, std::string_view pair) {
  auto quote = cached_quote(venue, pair);
  if (!quote) return std::nullopt;
  if (quote->last) return quote->last;
  // With no last, a bid of 100 and an ask of 102 give 101; one side alone gives no price.
  if (quote->bid && quote->ask) return (*quote->bid + *quote->ask) * 0.5;
  return std::nullopt;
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
  // Threads that make the first call together all wait for one initialisation and get the same
  // time.
  std::call_once(once, [] { at = now_ms(); });
  return at;
}

std::unique_ptr<Receiver> subscribe() {
  auto state = std::make_shared<Receiver::State>();
  auto& bus = the_bus();
  std::lock_guard lock(bus.mutex);
  // Reading the head and joining the list happen under one lock, so no send can fall between them
  // and be missed.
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
  // Declared before the lock so that it is destroyed after the unlock: freeing up to 1024
  // envelopes then does not hold up senders.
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

void Receiver::close() {
  std::shared_ptr<Wake> wake;
  {
    auto& bus = the_bus();
    std::lock_guard lock(bus.mutex);
    state_->closed = true;
    if (state_->waiting) {
      // Clearing the flag here keeps a concurrent send() from signalling the same wait a second
      // time.
      state_->waiting = false;
      wake = state_->wake;
    }
  }
  if (wake) wake->try_send(boost::system::error_code{});
}

}  // namespace zavro::bridge
