/*
 * Serves the live stream to each connected phone. live_gate decides on the upgrade, then
 * live_session counts the connection and runs serve, which registers the session and starts two
 * halves: read_client takes subscribe messages in, forward sends market and trade frames out. The
 * halves share the subscriptions under a mutex and one receiver, and closing that receiver is how
 * either half ends the other. close_all reaches every registered session from outside when the
 * bridge is switched off.
 */
#include "bridge/stream.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <vector>


#include "bridge/mod.hpp"
#include "bridge/server.hpp"
#include "bridge/token.hpp"
#include "platform/json_write.hpp"
#include "platform/task_group.hpp"
#include "watcher/store.hpp"

namespace zavro::bridge::stream {

std::atomic<std::uint64_t> CLIENTS{0};

namespace {

// The sessions open now, so that switching the bridge off can close them
// without waiting for their next message.
struct OpenSessions {
  // Guards both the counter and the map.
  std::mutex mutex;
  // Counts up and is not reused, so a session that ends erases its own entry and no later one.
  std::uint64_t next = 0;
  // Weak, so that being listed does not keep a finished session alive.
  std::map<std::uint64_t, std::weak_ptr<platform::http_server::WsSession>> sessions;
};

OpenSessions& open_sessions() {
  // Never deleted on purpose of lifetime: a Registered destroyed late in process exit still finds
  // the mutex and the map.
  static auto* open = new OpenSessions;
  return *open;
}

// Keeps one session in open_sessions() for as long as it lives.
class Registered {
 public:
  explicit Registered(const std::shared_ptr<platform::http_server::WsSession>& ws) {
    auto& open = open_sessions();
    std::lock_guard lock(open.mutex);
    id_ = open.next++;
    open.sessions.emplace(id_, ws);
  }
  ~Registered() {
    auto& open = open_sessions();
    std::lock_guard lock(open.mutex);
    open.sessions.erase(id_);
  }
  // A copy would erase the same id when it died and take a session that is still open off the
  // list.
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;

 private:
  std::uint64_t id_ = 0;
};

using nlohmann::json;
using nlohmann::ordered_json;
using platform::http_server::WsSession;
using platform::runtime::Task;

constexpr auto kReloadEvery = std::chrono::seconds(15);

// Lowers the count but never below zero, since an unsigned 0 minus 1 would wrap to a huge number
// and read as connected clients. A failed exchange reloads the current value, and the loop tests
// it again.
void uncount() {
  auto current = CLIENTS.load();
  while (current > 0 && !CLIENTS.compare_exchange_weak(current, current - 1)) {
  }
}

// A store failure gives no rules, so the stream goes on with tickers and merely sends no rule
// updates.
std::vector<watcher::types::Rule> load_rules() {
  try {
    return watcher::store::load();
  } catch (...) {
    return {};
  }
}

// Keeps the key in the frame with null when the venue sent no such number.
ordered_json number_or_null(const ws::Payload& payload, std::string_view key) {
  auto value = payload.number(key);
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The ordered form writes the keys in the order they are set here. "ts" is the time the frame is
// built, not a time from the venue.
std::string ticker_frame(const ws::WsEnvelope& envelope) {
  ordered_json frame = ordered_json::object();
  frame["ask"] = number_or_null(envelope.payload, "ask");
  frame["bid"] = number_or_null(envelope.payload, "bid");
  frame["last"] = number_or_null(envelope.payload, "last");
  frame["lp"] = envelope.platform;
  frame["pair"] = envelope.pair;
  frame["ts"] = now_ms();
  frame["type"] = "ticker";
  return frame.dump();
}

std::string trade_frame(const ws::WsEnvelope& envelope) {
  ordered_json frame = ordered_json::object();
  frame["lp"] = envelope.platform;
  frame["pair"] = envelope.pair;
  frame["payload"] = envelope.payload.to_json();
  frame["type"] = "trade_executed";
  return frame.dump();
}

// What one connection shares between its reading and its writing half.
struct Connection {
  // Held just for the replacement in read_client and the lookup in forward.
  std::mutex mutex;
  Subscriptions subscriptions;
};

Task<void> read_client(std::shared_ptr<WsSession> ws, std::shared_ptr<Connection> connection,
                       std::shared_ptr<Receiver> receiver) {
  // Pings are answered by the session while it reads.
  while (auto text = co_await ws->receive()) {
    if (auto parsed = parse_subscribe(*text)) {
      std::lock_guard lock(connection->mutex);
      // A valid message replaces the whole subscription: after one for venue A and then one for
      // venue B, only B is left. An ignored message leaves the old one in force.
      connection->subscriptions = std::move(*parsed);
    }
  }
  // The phone is gone; closing the receiver gives forward its closed item, so it does not wait for
  // market data that nobody reads.
  receiver->close();
}

Task<void> forward(std::shared_ptr<WsSession> ws, std::shared_ptr<Connection> connection,
                   std::shared_ptr<Receiver> receiver, platform::AppHandle app, platform::runtime::Clock& clock) {
  auto rules = load_rules();
  auto next_reload = clock.monotonic() + kReloadEvery;
  for (;;) {
    auto item = co_await receiver->recv();
    if (item.kind == Receiver::Item::Kind::closed) break;
    if (!switched_on(app)) break;  // switched off since: nothing more goes out
    if (item.kind == Receiver::Item::Kind::lagged) continue;  // what was missed is gone
    const auto& envelope = *item.envelope;
    // Trades go out without a look at the subscriptions, unlike tickers.
    if (envelope.channel == "trade_executed") {
      try {
        co_await ws->send(trade_frame(envelope));
      } catch (...) {
        break;
      }
      continue;
    }
    if (envelope.channel != "ticker") continue;
    bool wanted = false;
    {
      // The lock ends with this block, before the send below. Held across a suspension, it could
      // block read_client or be released on another thread.
      std::lock_guard lock(connection->mutex);
      wanted = subscribed(connection->subscriptions, envelope.platform, envelope.pair);
    }
    if (!wanted) continue;
    try {
      co_await ws->send(ticker_frame(envelope));
    } catch (...) {
      break;
    }
    auto last = envelope.payload.number("last");
    if (!last) continue;
    // Reloads are driven by tickers, not by a timer. With rules loaded at 0 s, a ticker at 14 s
    // still uses them and one at 16 s reloads, which puts the next reload at 31 s or later.
    if (clock.monotonic() >= next_reload) {
      rules = load_rules();
      next_reload = clock.monotonic() + kReloadEvery;
    }
    for (const auto& frame : rule_updates(rules, envelope.pair, *last)) {
      try {
        co_await ws->send(frame.dump());
      } catch (...) {
        break;  // only the rest of this ticker's updates are lost
      }
    }
  }
  receiver->close();
  // Ends the receive that read_client is waiting in, so that serve can finish both halves.
  if (ws->is_open()) ws->post_close();
}

Task<void> serve(std::shared_ptr<WsSession> ws, platform::AppHandle app, platform::runtime::Clock& clock) {
  // Must come before the switch is read. If the setting is turned off before close_all() runs, the
  // session is either found in the list or sees the switch off itself.
  Registered registered(ws);
  // Switched off between the gate and here: close_all() may have missed it.
  if (!switched_on(app)) {
    co_await ws->close();
    co_return;
  }
  std::shared_ptr<Receiver> receiver = subscribe();
  auto connection = std::make_shared<Connection>();
  auto reading = read_client(ws, connection, receiver);
  auto writing = forward(ws, connection, receiver, std::move(app), clock);
  auto both = platform::runtime::both(std::move(reading), std::move(writing));
  co_await std::move(both);
}

}  // namespace

// Either form is enough: a wrong or missing header still lets the query parameter decide.
bool token_passes(const platform::http_server::Request& request) {
  if (server::check_bearer(request)) return true;
  auto given = request.query.find("token");
  if (given == request.query.end()) return false;
  return token::matches(given->second);
}

void close_all() {
  // Sessions are collected under the lock and closed after it. Closing under the lock could
  // deadlock if it ran a Registered destructor, which takes the same mutex; the strong pointers
  // keep the sessions alive meanwhile.
  std::vector<std::shared_ptr<WsSession>> open;
  {
    auto& all = open_sessions();
    std::lock_guard lock(all.mutex);
    for (const auto& [id, session] : all.sessions)
      if (auto ws = session.lock()) open.push_back(std::move(ws));
  }
  for (const auto& ws : open) ws->post_close();
}

platform::http_server::AsyncWsGate live_gate(platform::AppHandle app) {
  using platform::http_server::Response;
  // An empty optional lets the upgrade go on. The captured app lives in the lambda, not in the
  // coroutine's frame, so the gate object must outlive each running call.
  return [app](const platform::http_server::Request& request) -> Task<std::optional<Response>> {
    if (!switched_on(app)) co_return Response::empty(401);
    if (token_passes(request)) co_return std::nullopt;
    co_return Response::empty(401);
  };
}

platform::http_server::WsHandler live_session(platform::AppHandle app, platform::runtime::Clock& clock) {
  // The clock is held by reference and must outlive every session. Each connection is counted once
  // on entry, even one that serve closes at once, and uncounted once on either way out.
  return [app, &clock](std::shared_ptr<WsSession> ws) -> Task<void> {
    CLIENTS.fetch_add(1);
    try {
      co_await serve(std::move(ws), app, clock);
    } catch (...) {
      uncount();
      throw;
    }
    uncount();
  };
}

}  // namespace zavro::bridge::stream
