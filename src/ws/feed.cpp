/*
 * Runs a market-data feed: it counts what subscribers want and keeps one WebSocket connection
 * carrying it. The first subscribe starts a supervisor coroutine on a strand of its own, which
 * connects, serves the connection until it ends, waits out a back-off and tries again until
 * shutdown. Subscribers, the frame reader, the timers and delayed handler wakes all push events
 * into one inbox, which the supervisor's side takes one by one. The counts, guarded by the state's
 * mutex, are the truth a new connection subscribes from, so commands dropped between connections
 * lose nothing. Connections and back-off waits draw ids from one counter, which lets late events
 * of an ended connection be told apart and ignored.
 */
#include "ws/feed.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/ws.hpp"

namespace zavro::ws {

namespace asio = boost::asio;
using platform::AppHandle;
using platform::runtime::Clock;
using platform::runtime::Task;
using namespace std::chrono_literals;

namespace {

// The wait doubles from the first value up to the longest: 1, 2, 4, 8, 16, then 30 seconds.
constexpr auto kFirstBackoff = 1s;
constexpr auto kLongestBackoff = 30s;

struct Event {
  // wake: a back-off wait is over; due: a handler's Wake is.
  enum class Kind { subscribe, unsubscribe, frame, peer_closed, read_failed, keepalive, silent, wake, due };
  Kind kind;
  // Commands leave this at 0, and ids start at 1. A back-off `wake` carries the id of its wait
  // here, not in `tag`.
  std::uint64_t connection = 0;  // frames, reads and timers belong to one connection
  std::vector<std::string> keys{};
  std::string text{};
  std::uint64_t tag = 0;  // a Wake's
};

// The task's one queue: commands from subscribers on any thread, frames from
// the reader and ticks from the timer, taken in arrival order so no source
// starves another. Waiting happens on the task's strand.
class Inbox : public std::enable_shared_from_this<Inbox> {
 public:
  // The timer lives on the strand and serves as the signal that `next` sleeps on. The inbox must
  // be owned by a shared pointer, since `wake` calls `shared_from_this`.
  explicit Inbox(asio::any_io_executor strand) : strand_(strand), signal_(strand) {}

  void push(Event event) {
    {
      std::lock_guard lock(mutex_);
      // After closing, events are dropped, so readers and timers that outlive the feed may still
      // push.
      if (closed_) return;
      queue_.push_back(std::move(event));
    }
    wake();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake();
  }
  // On the strand: the next event, or none once closed.
  Task<std::optional<Event>> next() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        // Checked before the queue, so shutdown overtakes events that are still waiting; they are
        // discarded.
        if (closed_) co_return std::nullopt;
        if (!queue_.empty()) {
          Event event = std::move(queue_.front());
          queue_.pop_front();
          co_return event;
        }
      }
      // The timer never expires by itself; only a cancel ends the wait. No wake-up is lost between
      // the queue check and the wait: nothing suspends in between, and the cancel is posted to
      // this same strand, so it runs after the wait has begun.
      signal_.expires_at(asio::steady_timer::time_point::max());
      auto [ec] = co_await signal_.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)ec;  // cancelled by a push: look again
    }
  }
  const asio::any_io_executor& strand() const { return strand_; }

 private:
  void wake() {
    // Posted because pushes come from any thread while the timer may be touched only on its
    // strand. The captured pointer keeps the inbox alive until the cancel has run.
    asio::post(strand_, [self = shared_from_this()] { self->signal_.cancel(); });
  }
  asio::any_io_executor strand_;
  asio::steady_timer signal_;
  std::mutex mutex_;
  std::deque<Event> queue_;
  bool closed_ = false;
};

// How a connection ended decides what the supervisor does: a failure reports "error" with the text
// and lets the back-off grow, a clean end reports "disconnected" and restarts it, and a shutdown
// ends the task.
struct Outcome {
  enum class Kind { failure, clean, shutdown } kind;
  std::string text{};
};

// What the reader and the timer of one connection share with it.
struct Liveness {
  std::atomic<bool> done{false};
  std::atomic<std::int64_t> last_received{0};  // monotonic, in milliseconds
};

std::int64_t ms_of(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

void spawn_detached(const asio::any_io_executor& strand, Task<void> task) {
  asio::co_spawn(strand, std::move(task), [](std::exception_ptr) {
    // The feed's coroutines catch their own failures; nothing reaches here.
  });
}

}  // namespace

// Held by the feed and by its coroutines, so it outlives a destroyed `Feed` until the task has
// ended. The mutex guards the counts, the lookups, `cmd_tx`, `running` and the address options;
// the protocol is set in the constructor and then read without it.
struct FeedState {
  FeedProtocol protocol;
  FeedOptions options;
  Clock* clock;

  mutable std::mutex mutex;
  std::map<std::string, std::uint32_t> refcounts;
  std::unordered_map<std::string, std::string> lookups;
  std::shared_ptr<Inbox> cmd_tx;
  bool running = false;

  void status(const AppHandle& app, std::string_view state, std::optional<std::string> message = std::nullopt) {
    emit_status(app, protocol.platform, state, std::move(message));
  }
};

namespace {

using State = FeedState;

// Touches neither the clock nor the feed: it may outlive both by one read.
Task<void> read_frames(std::weak_ptr<platform::ws::WsClient> client, std::shared_ptr<Liveness> live,
                       std::shared_ptr<Inbox> inbox, std::uint64_t connection) {
  for (;;) {
    Task<std::optional<platform::ws::Message>> read;
    {
      // The strong reference lasts only long enough to start the read. Held across the await, it
      // would keep the client alive after the connection had ended.
      auto open = client.lock();
      if (!open || live->done) co_return;
      read = open->read();
    }
    try {
      auto message = co_await std::move(read);
      if (!message) {
        inbox->push(Event{Event::Kind::peer_closed, connection});
        co_return;
      }
      // Binary frames carry nothing any venue sends as text.
      if (message->binary) continue;
      Event event{Event::Kind::frame, connection};
      event.text = std::move(message->data);
      inbox->push(std::move(event));
    } catch (const std::exception& e) {
      Event event{Event::Kind::read_failed, connection};
      event.text = e.what();
      inbox->push(std::move(event));
      co_return;
    }
  }
}

// Keep-alive ticks, and the silence check: nothing received for the
// protocol's limit fails the connection, unless the venue is not expected
// to send anything now (then the check starts over). A pong counts as
// received: venues kept alive with pings may send nothing else for a while.
Task<void> tick(std::shared_ptr<Liveness> live, std::shared_ptr<Inbox> inbox, Clock* clock,
                std::chrono::milliseconds period, std::chrono::milliseconds limit, std::uint64_t connection,
                std::weak_ptr<platform::ws::WsClient> client, std::function<bool()> expects_traffic) {
  try {
    // Deadlines are plain millisecond counts on the monotonic clock. A period of 0 turns
    // keep-alives off and leaves only the silence check.
    auto next_keepalive = ms_of(clock->monotonic()) + period.count();
    std::uint64_t pongs = 0;
    for (;;) {
      if (live->done) co_return;
      const auto now = ms_of(clock->monotonic());
      auto silent_at = live->last_received.load() + limit.count();
      // Pongs are looked at only when the limit seems reached. With a limit of 60 s, nothing
      // received since 0 and a pong at 20 s, the check at 60 s sees the count change from 0 to 1
      // and moves the deadline to 120 s; without another pong or frame it fails then.
      if (now >= silent_at) {
        auto open = client.lock();
        const std::uint64_t seen = open ? open->pongs_received() : pongs;
        if (seen != pongs) {
          pongs = seen;
          live->last_received = now;
          silent_at = now + limit.count();
        }
      }
      if (now >= silent_at) {
        if (expects_traffic && !expects_traffic()) {
          live->last_received = now;
          continue;
        }
        inbox->push(Event{Event::Kind::silent, connection});
        co_return;
      }
      if (period.count() > 0 && now >= next_keepalive) {
        inbox->push(Event{Event::Kind::keepalive, connection});
        // Counted from the planned time, not from now, so a late tick doesn't shift the later
        // ones.
        next_keepalive += period.count();
        continue;
      }
      // Sleeps until the nearer deadline; both are still ahead at this point. At 6 s, with silence
      // due at 35 s and a keep-alive at 20 s, it sleeps 14 s. A frame arriving meanwhile moves
      // `last_received`, which the next round reads.
      auto until = silent_at;
      if (period.count() > 0) until = std::min(until, next_keepalive);
      const std::chrono::milliseconds wait(until - now);
      co_await clock->sleep(wait);
    }
  } catch (...) {
    // A cancelled sleep: the connection is gone.
  }
}

Task<void> wake_after(std::shared_ptr<Inbox> inbox, Clock* clock, std::chrono::milliseconds wait,
                      std::uint64_t tag) {
  try {
    co_await clock->sleep(wait);
    // The tag lands in the event's `connection` field, where `wait_for_or_shutdown` compares it.
    inbox->push(Event{Event::Kind::wake, tag});
  } catch (...) {
  }
}

// A handler's Wake, back on its connection's queue once its wait is over.
Task<void> wake_handler_after(std::shared_ptr<Inbox> inbox, Clock* clock, Wake wake, std::uint64_t connection) {
  try {
    co_await clock->sleep(wake.after);
    Event event{Event::Kind::due, connection};
    event.keys.push_back(std::move(wake.key));
    event.tag = wake.tag;
    inbox->push(std::move(event));
  } catch (...) {
  }
}

std::optional<std::string> lookup_in(const State& st, const std::string& name);

// Copies the keys out under the lock, in the map's sorted order, so that building and sending the
// requests happens without it.
std::vector<std::string> counted_keys(State& st) {
  std::lock_guard lock(st.mutex);
  std::vector<std::string> keys;
  keys.reserve(st.refcounts.size());
  for (const auto& [key, count] : st.refcounts) keys.push_back(key);
  return keys;
}

// Sends every message; the first failure's text, or none.
Task<std::optional<std::string>> send_all(platform::ws::WsClient& client, std::vector<std::string> messages) {
  for (auto& message : messages) {
    try {
      co_await client.send_text(std::move(message));
    } catch (const std::exception& e) {
      co_return std::string(e.what());
    }
  }
  co_return std::nullopt;
}

// Serves one connection from connect to end. Failures up to the first subscription count as
// failures, so an unreachable venue is retried ever more slowly; a send that fails later ends the
// connection as clean.
Task<Outcome> run_connection(std::shared_ptr<State> st, AppHandle app, std::shared_ptr<Inbox> inbox,
                             std::uint64_t connection, std::vector<std::string> greeting) {
  std::string url, extra_ca_pem;
  {
    // Copied under the lock because `point_at` may change them at any time; a change takes effect
    // at the next connect.
    std::lock_guard lock(st->mutex);
    url = st->options.url.value_or(st->protocol.url);
    extra_ca_pem = st->options.extra_ca_pem;
  }
  std::shared_ptr<platform::ws::WsClient> client;
  try {
    platform::ws::ConnectOptions options(std::chrono::milliseconds(15000), extra_ca_pem);
    platform::ws::Headers headers;
    auto opened = co_await platform::ws::WsClient::connect(url, headers, options);
    client = std::make_shared<platform::ws::WsClient>(std::move(opened));
  } catch (const std::exception& e) {
    co_return Outcome{Outcome::Kind::failure, e.what()};
  }

  BookTable books;
  auto live = std::make_shared<Liveness>();
  live->last_received = ms_of(st->clock->monotonic());
  // Sets `done` on every way out, including exceptions. Being declared after `client`, it runs
  // before the client is released, and the reader and timer stop when they next look.
  struct Finish {
    std::shared_ptr<Liveness> live;
    ~Finish() { live->done = true; }
  } finish{live};

  auto failed = co_await send_all(*client, std::move(greeting));
  if (failed) co_return Outcome{Outcome::Kind::failure, *failed};
  // Read only after the handshake and the greeting, so keys added while connecting or backing off
  // are included.
  const auto keys = counted_keys(*st);
  auto subscribe_all = st->protocol.opening ? st->protocol.opening(keys) : st->protocol.messages("subscribe", keys);
  failed = co_await send_all(*client, std::move(subscribe_all));
  if (failed) co_return Outcome{Outcome::Kind::failure, *failed};
  st->status(app, "connected");

  spawn_detached(inbox->strand(), read_frames(client, live, inbox, connection));
  std::function<bool()> expects_traffic;
  // For a venue that sends nothing without subscriptions, silence counts against the connection
  // only while some key is counted.
  if (st->protocol.quiet_without_keys)
    expects_traffic = [st] {
      std::lock_guard lock(st->mutex);
      return !st->refcounts.empty();
    };
  spawn_detached(inbox->strand(), tick(live, inbox, st->clock, st->protocol.keepalive,
                                       st->protocol.silence_limit, connection, client, std::move(expects_traffic)));

  // The callbacks hold the state and a copy of the app handle. A `publish` given in the options
  // replaces the normal route to the page and the bridge.
  const std::function<void(WsEnvelope)> publish = [st, app](WsEnvelope envelope) {
    if (st->options.publish)
      st->options.publish(app, std::move(envelope));
    else
      ws::publish(app, std::move(envelope));
  };
  const std::function<void(std::string_view, std::optional<std::string>)> status =
      [st, app](std::string_view state, std::optional<std::string> message) {
        st->status(app, state, std::move(message));
      };
  const std::function<std::optional<std::string>(const std::string&)> lookup = [st](const std::string& name) {
    return lookup_in(*st, name);
  };

  std::vector<std::string> replies;
  std::vector<Wake> wakes;
  for (;;) {
    auto event = co_await inbox->next();
    if (!event) {
      try {
        co_await client->close();
      } catch (...) {
      }
      co_return Outcome{Outcome::Kind::shutdown};
    }
    // Events left over from an earlier connection carry its id and are skipped below. Commands
    // have no connection and are carried out by whichever one is running.
    const bool ours = event->connection == connection;
    switch (event->kind) {
      case Event::Kind::subscribe:
      case Event::Kind::unsubscribe: {
        const bool adding = event->kind == Event::Kind::subscribe;
        if (!adding) {
          // Forgets the kept books of removed keys, so a later subscription doesn't build on old
          // levels.
          for (const auto& key : event->keys) books.erase(key);
        }
        auto messages = st->protocol.messages(adding ? "subscribe" : "unsubscribe", event->keys);
        auto send_failed = co_await send_all(*client, std::move(messages));
        if (send_failed) co_return Outcome{Outcome::Kind::clean};
        break;
      }
      case Event::Kind::frame:
      case Event::Kind::due:
        if (!ours) break;
        // The buffers are reused between events. Clearing also brings `replies` back to a known
        // state after the move into `send_all`.
        replies.clear();
        wakes.clear();
        try {
          // The context refers to locals of this coroutine and is valid only during the call.
          // Handlers don't send or wait; they leave replies and wakes to be carried out after they
          // return.
          const FrameContext context{books, publish, status, lookup, &replies, &wakes};
          if (event->kind == Event::Kind::frame) {
            // Set before the handler runs, so a frame whose handler throws still counts as
            // received.
            live->last_received = ms_of(st->clock->monotonic());
            st->protocol.handle(context, event->text);
          } else if (st->protocol.on_wake) {
            st->protocol.on_wake(context, event->keys.front(), event->tag);
          }
        } catch (...) {
          // A handler that throws loses only its frame.
        }
        // Also reached after a throw, so wakes and replies queued before it still go out. Each
        // wake waits in a coroutine of its own and returns as a `due` event, ignored if this
        // connection has ended by then.
        for (auto& wake : wakes)
          spawn_detached(inbox->strand(), wake_handler_after(inbox, st->clock, std::move(wake), connection));
        if (!replies.empty()) {
          auto send_failed = co_await send_all(*client, std::move(replies));
          if (send_failed) co_return Outcome{Outcome::Kind::clean};
        }
        break;
      case Event::Kind::peer_closed:
        if (ours) co_return Outcome{Outcome::Kind::clean};
        break;
      case Event::Kind::read_failed:
        if (ours) co_return Outcome{Outcome::Kind::failure, event->text};
        break;
      case Event::Kind::keepalive:
        // A ping takes precedence over a keep-alive text. With neither set the tick does nothing.
        if (ours && st->protocol.keepalive_ping) {
          bool sent = true;
          try {
            co_await client->ping();
          } catch (const std::exception&) {
            sent = false;
          }
          if (!sent) co_return Outcome{Outcome::Kind::clean};
        } else if (ours && !st->protocol.keepalive_text.empty()) {
          std::vector<std::string> keepalive{st->protocol.keepalive_text};
          auto send_failed = co_await send_all(*client, std::move(keepalive));
          if (send_failed) co_return Outcome{Outcome::Kind::clean};
        }
        break;
      case Event::Kind::silent:
        if (ours)
          co_return Outcome{Outcome::Kind::failure,
                            fmt::format("no data from {} for {} s", st->protocol.platform,
                                        st->protocol.silence_limit.count() / 1000)};
        break;
      case Event::Kind::wake:
        break;
    }
  }
}


// Drops commands until the back-off has passed: the counts already hold
// their effect and the next connection reads the counts. True when the
// channel closed meanwhile.
Task<bool> wait_for_or_shutdown(std::shared_ptr<State> st, std::shared_ptr<Inbox> inbox,
                                std::chrono::milliseconds wait, std::uint64_t tag) {
  // The wait is an event like the others, so closing the inbox can end it early; a plain sleep
  // would delay the shutdown by up to the full back-off.
  spawn_detached(inbox->strand(), wake_after(inbox, st->clock, wait, tag));
  for (;;) {
    auto event = co_await inbox->next();
    if (!event) co_return true;
    // Frames and ticks of the ended connection are discarded here too. Only the wake carrying this
    // wait's own tag ends the loop.
    if (event->kind == Event::Kind::wake && event->connection == tag) co_return false;
  }
}

// The feed's task. It notices a closed inbox only when it next takes an event, so a sign-in or
// connect already under way finishes first.
Task<void> connection_supervisor(std::shared_ptr<State> st, AppHandle app, std::shared_ptr<Inbox> inbox) {
  std::chrono::milliseconds backoff = kFirstBackoff;
  std::uint64_t tag = 0;
  for (;;) {
    std::vector<std::string> greeting;
    if (st->protocol.admit) {
      // A sign-in key comes from the keychain, which may wait on an unlock
      // prompt: never on the workers that every feed shares.
      Admission admission;
      try {
        // Named first: a capturing temporary inside co_await is miscompiled
        // by GCC 12 (docs/coroutines.md).
        std::function<Admission()> admit = st->protocol.admit;
        auto read = platform::runtime::run_blocking(std::move(admit));
        admission = co_await std::move(read);
      } catch (...) {
        // A throwing sign-in becomes a held state and is tried again after a second, so it can't
        // end the task.
        admission = Admission{};
        admission.held_state = "error";
        admission.held_message = "sign-in could not be prepared";
        admission.retry = kFirstBackoff;
      }
      if (admission.held_state) {
        // Neither an attempt nor a failure: the back-off stays as it is.
        st->status(app, *admission.held_state, std::move(admission.held_message));
        if (co_await wait_for_or_shutdown(st, inbox, admission.retry, ++tag)) break;
        continue;
      }
      greeting = std::move(admission.greeting);
    }
    st->status(app, "connecting");
    // Raising the tag for connections and waits alike keeps ids unique: connection 1, wait 2,
    // connection 3.
    Outcome outcome = co_await run_connection(st, app, inbox, ++tag, std::move(greeting));
    if (outcome.kind == Outcome::Kind::shutdown) break;
    if (outcome.kind == Outcome::Kind::failure) {
      st->status(app, "error", outcome.text);
    } else {
      st->status(app, "disconnected", std::string("connection closed"));
      // Only a clean end restarts the back-off. It then waits 1 s, and since doubling follows the
      // wait, a failure right after waits 2 s.
      backoff = kFirstBackoff;
    }
    const bool closed = co_await wait_for_or_shutdown(st, inbox, backoff, ++tag);
    if (closed) break;
    backoff = std::min<std::chrono::milliseconds>(backoff * 2, kLongestBackoff);
  }
  // A task clears only what is its own: a later task may already have
  // replaced the sender.
  std::lock_guard lock(st->mutex);
  // The counts stay, so a subscribe after this point starts a new task that subscribes everything
  // still counted.
  if (st->cmd_tx == inbox) {
    st->cmd_tx.reset();
    st->running = false;
  }
}

void send(const std::shared_ptr<Inbox>& to, Event::Kind kind, std::vector<std::string> keys) {
  if (!to || keys.empty()) return;
  Event event{kind};
  event.keys = std::move(keys);
  to->push(std::move(event));
}

std::optional<std::string> lookup_in(const State& st, const std::string& name) {
  std::lock_guard lock(st.mutex);
  auto it = st.lookups.find(name);
  if (it == st.lookups.end()) return std::nullopt;
  return it->second;
}

}  // namespace

Feed::Feed(FeedProtocol protocol, FeedOptions options) : state_(std::make_shared<State>()) {
  state_->protocol = std::move(protocol);
  state_->options = std::move(options);
  // The clock is held by plain pointer and isn't owned, so one given in the options must outlive
  // the feed's use of it.
  state_->clock = state_->options.clock ? state_->options.clock : &platform::runtime::system_clock();
}

Feed::~Feed() { shutdown(); }

// Asks the task to stop and returns without waiting for it. `running` stays true until the
// supervisor has finished.
void Feed::shutdown() {
  std::shared_ptr<Inbox> inbox;
  {
    std::lock_guard lock(state_->mutex);
    inbox = state_->cmd_tx;
  }
  if (inbox) inbox->close();
}

void Feed::point_at(std::string url, std::string extra_ca_pem) {
  std::lock_guard lock(state_->mutex);
  state_->options.url = std::move(url);
  state_->options.extra_ca_pem = std::move(extra_ca_pem);
}

void Feed::subscribe(const AppHandle& app, const std::vector<std::string>& pairs) {
  auto keys = state_->protocol.keys(pairs);
  if (keys.empty()) return;
  // Called before the lock is taken, unlike `on_added`, which runs under it and so must not call
  // back into the feed's locking methods.
  if (state_->protocol.before_subscribe) state_->protocol.before_subscribe(keys);
  std::vector<std::string> added;
  std::shared_ptr<Inbox> sender;
  std::shared_ptr<Inbox> started;
  {
    // Checking and setting `running` in one critical section: two first
    // subscribers at once start exactly one task.
    std::lock_guard lock(state_->mutex);
    for (const auto& key : keys) {
      auto& count = state_->refcounts[key];
      // Only a key's first subscriber causes a request. With A at 1, subscribing A and B leaves A
      // at 2 and B at 1, and only B is sent.
      if (count++ == 0) {
        added.push_back(key);
        if (state_->protocol.on_added) state_->protocol.on_added(state_->lookups, key);
      }
    }
    if (!state_->running) {
      started = std::make_shared<Inbox>(asio::make_strand(platform::runtime::io()));
      state_->cmd_tx = started;
      state_->running = true;
    } else {
      sender = state_->cmd_tx;
    }
  }
  if (started) {
    // The new task subscribes every counted key when it connects.
    platform::runtime::start();
    spawn_detached(started->strand(), connection_supervisor(state_, app, started));
    // Sending `added` as well would subscribe those keys twice.
    return;
  }
  send(sender, Event::Kind::subscribe, std::move(added));
}

// Counts down and sends only the keys whose last subscriber left. The connection stays open even
// when no key remains.
void Feed::unsubscribe(const AppHandle&, const std::vector<std::string>& pairs) {
  auto keys = state_->protocol.keys(pairs);
  if (keys.empty()) return;
  std::vector<std::string> removed;
  std::shared_ptr<Inbox> sender;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& key : keys) {
      auto it = state_->refcounts.find(key);
      // Unknown keys are ignored. The zero check matters when a key is repeated in one call, since
      // entries are erased only after the loop: without it the unsigned count would wrap from 0 to
      // 4294967295.
      if (it == state_->refcounts.end() || it->second == 0) continue;
      if (--it->second == 0) {
        removed.push_back(key);
        if (state_->protocol.on_removed) state_->protocol.on_removed(state_->lookups, key);
      }
    }
    std::erase_if(state_->refcounts, [](const auto& entry) { return entry.second == 0; });
    sender = state_->cmd_tx;
  }
  send(sender, Event::Kind::unsubscribe, std::move(removed));
}

const FeedProtocol& Feed::protocol() const { return state_->protocol; }

// Returns a copy taken under the lock, so later changes don't show in it.
std::map<std::string, std::uint32_t> Feed::counts() const {
  std::lock_guard lock(state_->mutex);
  return state_->refcounts;
}

bool Feed::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

}  // namespace zavro::ws
