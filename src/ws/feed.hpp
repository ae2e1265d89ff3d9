#pragma once
// What every WebSocket venue feed shares: the subscription table (counts per
// pair key, the venue's lookups, the way to the connection task and whether
// that task runs), and the connection task that connects, subscribes every
// counted key, keeps the connection alive, hands frames to the venue's
// handler, reports its state and backs off (1, 2, 4, 8, 16, then 30 s, back
// to 1 s after a clean end).
//
// A venue feed is one FeedProtocol: its address, keys, messages, keep-alive
// and frame handler. The process keeps one Feed per venue; tests build their
// own against a loopback fake and a fake clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"
#include "ws/book.hpp"
#include "ws/envelope.hpp"

namespace zavro::ws {

struct FeedState;

// The books of one connection, by pair key; dropped with the connection.
using BookTable = std::unordered_map<std::string, Book>;

// A handler's request to be called again, on the same connection, after a
// wait (a venue's book asked for afresh later): `key` and `tag` come back to
// FeedProtocol::on_wake. Dropped with the connection.
struct Wake {
  std::string key;
  std::uint64_t tag = 0;
  std::chrono::milliseconds after{0};
};

// What a frame handler is given for one text frame.
struct FrameContext {
  BookTable& books;
  // Where envelopes go: ws::publish to the page and the bridge in the
  // program; benchmarks and the fuzzer count or check them instead.
  const std::function<void(WsEnvelope)>& publish;
  // Reports a venue state ("subscribed", an "error" with the venue's text).
  const std::function<void(std::string_view state, std::optional<std::string> message)>& status;

  // The key that the venue lookups hold under `name`, copied under the
  // table's lock.
  const std::function<std::optional<std::string>(const std::string& name)>& lookup;
  // Frames the handler answers with (a venue's heartbeat), sent on this
  // connection once the frame is handled; a failed send ends it cleanly.
  std::vector<std::string>* replies = nullptr;
  // Calls back asked for (none where nothing can wait, as in the fuzzer).
  std::vector<Wake>* wakes = nullptr;
};

// Venues that sign in decide before every attempt: connect and send
// `greeting` first, or report `held_state` instead of connecting and ask
// again after `retry` (a key that is not stored yet).
struct Admission {
  std::vector<std::string> greeting{};
  std::optional<std::string> held_state{};
  std::optional<std::string> held_message{};
  std::chrono::milliseconds retry{0};
};

struct FeedProtocol {
  std::string platform;  // the id text on envelopes and statuses
  std::string url;       // the venue's public address
  // The keys counted for the pairs a caller gives, in order.
  std::function<std::vector<std::string>(const std::vector<std::string>& pairs)> keys;
  // The text frames that (un)subscribe `keys`; method is "subscribe" or
  // "unsubscribe". Keys the venue cannot name give no message.
  std::function<std::vector<std::string>(std::string_view method, const std::vector<std::string>& keys)>
      messages;
  // The frames that subscribe every counted key on a new connection, when
  // they differ from messages("subscribe", keys).
  std::function<std::vector<std::string>(const std::vector<std::string>& keys)> opening;
  // Asked before every attempt (none: always connect).
  std::function<Admission()> admit;
  // Keep-alive text sent every `keepalive` (none when zero).
  std::chrono::milliseconds keepalive{0};
  std::string keepalive_text;
  // Venues that take no text keep-alive get an empty ping frame instead.
  bool keepalive_ping = false;
  // A connection that receives nothing for this long is failed and retried:
  // a peer that accepts the socket and goes silent must not hold the feed.
  std::chrono::milliseconds silence_limit{std::chrono::seconds(60)};
  // A venue without a keep-alive of either side sends nothing while
  // nothing is subscribed; silence only counts while a key is counted.
  bool quiet_without_keys = false;
  // Keeps the venue's lookups in step when a key's count leaves or
  // reaches 0; called under the table's lock.
  std::function<void(std::unordered_map<std::string, std::string>& lookups, const std::string& key)> on_added;
  std::function<void(std::unordered_map<std::string, std::string>& lookups, const std::string& key)> on_removed;
  // Runs on the subscriber's thread with the keys of every subscription,
  // before they are counted (a venue that prepares data for new keys).
  std::function<void(const std::vector<std::string>& keys)> before_subscribe;
  // Handles one text frame; must not throw (a throw skips the frame).
  std::function<void(const FrameContext& context, std::string_view text)> handle;
  // A Wake that has come due, on the connection that asked for it; may
  // reply and ask again like a frame.
  std::function<void(const FrameContext& context, const std::string& key, std::uint64_t tag)> on_wake;
};

// The pairs upper-cased, in order: the keys of venues that name a pair as
// the caller does, in capitals.
inline std::vector<std::string> upper_cased_keys(const std::vector<std::string>& pairs) {
  std::vector<std::string> keys;
  keys.reserve(pairs.size());
  for (const auto& pair : pairs) keys.push_back(platform::text::to_upper(pair));
  return keys;
}

// Where a test points a feed and the clock it runs on.
struct FeedOptions {
  std::optional<std::string> url{};  // replaces the venue's address
  std::string extra_ca_pem{};
  platform::runtime::Clock* clock = nullptr;  // default: the system clock
  // Replaces ws::publish (benchmarks, tests of the handler's output).
  std::function<void(const platform::AppHandle&, WsEnvelope)> publish{};
};

class Feed {
 public:
  explicit Feed(FeedProtocol protocol, FeedOptions options = {});
  // Closes the task's channel, so a test's task shuts down; the program's
  // feeds are never destroyed.
  ~Feed();
  // Closes the channel: the task sends a close frame and ends, clearing
  // `running`. Only tests end a feed.
  void shutdown();
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // Where the feed connects from its next connection on: tests point the
  // process's feeds at a loopback fake (the venue's address is a constant).
  void point_at(std::string url, std::string extra_ca_pem = {});

  void subscribe(const platform::AppHandle& app, const std::vector<std::string>& pairs);
  void unsubscribe(const platform::AppHandle& app, const std::vector<std::string>& pairs);

  const FeedProtocol& protocol() const;
  // The counts now (tests, the bridge's view of what is live).
  std::map<std::string, std::uint32_t> counts() const;
  bool running() const;

  using State = FeedState;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zavro::ws
