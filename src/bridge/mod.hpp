#pragma once
// The companion bridge's process-wide core: the quote cache that live
// tickers keep current, the broadcast bus that every live-stream connection
// reads with its own receiver, the one-shot start and the bridge's clock.
// The cache and the bus work whether or not the bridge was started: the
// feeds publish into them from the moment they run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/runtime.hpp"
#include "ws/envelope.hpp"

namespace zavro::platform {
class AppHandle;
}

namespace zavro::bridge {

// A side or last the feed gave no readable price for is absent: the cache
// keeps the sides as the feed sent them and never fills one from another.
struct Quote {
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> last;
  std::int64_t ts = 0;  // when the bridge stored it, Unix milliseconds

  bool operator==(const Quote&) const = default;
};

// Envelopes a receiver may fall behind by before it loses the oldest.
inline constexpr std::size_t kBusCapacity = 1024;

// Starts the market feed and the HTTP server once per process; later calls
// (with any port) do nothing.
void start(const platform::AppHandle& app, std::uint16_t port);
// True once start() ran.
bool running();
// The setting "mobile_enabled" as stored now. The server refuses every
// request while it is off and closes the live streams it finds open, so
// switching the bridge off locks the phone out at once; switching it on
// again serves again, on the port it first started with.
bool switched_on(const platform::AppHandle& app);

// Keeps the quote of a "ticker" envelope, then puts the envelope on the bus.
// Never fails, never waits.
void publish(std::shared_ptr<const ws::WsEnvelope> envelope);
void publish(ws::WsEnvelope envelope);
// Puts the envelope on the bus only.
void send(std::shared_ptr<const ws::WsEnvelope> envelope);
void send(ws::WsEnvelope envelope);

// The cached last price (or the mid when there is no last and both sides
// are there) of exactly that venue and pair.
std::optional<double> cached_price(std::string_view venue, std::string_view pair);
std::optional<Quote> cached_quote(std::string_view venue, std::string_view pair);
// Stores a quote as it stands, its time included (the tests' aged quotes).
void store_quote(std::string_view venue, std::string_view pair, Quote quote);
// A copy of the whole cache, in no defined order.
std::vector<std::tuple<std::string, std::string, Quote>> latest_quotes();

// Unix milliseconds; 0 before 1970.
std::int64_t now_ms();
// When the bridge started; set to now_ms() by the first caller when unset.
std::int64_t started_at();

// One subscriber of the bus: it sees what is sent after it subscribed, in
// order, each envelope shared with every other subscriber.
class Receiver {
 public:
  struct Item {
    enum class Kind { envelope, lagged, closed };
    Kind kind = Kind::closed;
    std::shared_ptr<const ws::WsEnvelope> envelope{};
    std::uint64_t missed = 0;  // for lagged: envelopes lost
  };

  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // The next item without waiting; nothing when none is there yet.
  std::optional<Item> try_recv();
  // The next item; waits on the caller's executor. One recv() at a time.
  platform::runtime::Task<Item> recv();
  // Ends a waiting or later recv() with `closed`; callable from any thread.
  void close();

  struct State;

 private:
  friend std::unique_ptr<Receiver> subscribe();
  explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A new receiver of the bus.
std::unique_ptr<Receiver> subscribe();
// Receivers now subscribed.
std::size_t subscribers();

}  // namespace zavro::bridge
