#pragma once
// Internal to the bus: its state, shared by the sending half (mod.cpp) and
// the waiting half (bus_wait.cpp, the one coroutine of the bus).

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "bridge/mod.hpp"

namespace zavro::bridge {

namespace detail {
// A wake-up signal with room for one: a receiver waits on it, a sender
// posts to it only while that receiver is waiting.
using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

}  // namespace detail

struct Receiver::State {
  std::uint64_t next = 0;  // sequence number of the next envelope to read
  bool closed = false;
  bool waiting = false;
  std::shared_ptr<detail::Wake> wake;
};


namespace detail {

struct Bus {
  std::mutex mutex;
  std::uint64_t head = 0;  // sequence number the next envelope gets
  std::array<std::shared_ptr<const ws::WsEnvelope>, kBusCapacity> ring;
  std::vector<std::shared_ptr<Receiver::State>> receivers;
};

inline Bus& the_bus() {
  static auto* b = new Bus;
  return *b;
}

// Under the bus lock.
inline std::optional<Receiver::Item> take(const Bus& bus, Receiver::State& state) {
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

}  // namespace detail

}  // namespace zavro::bridge
