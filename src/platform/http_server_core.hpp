#pragma once
// Internal to the server: what the listener and the sessions share. Asio's
// socket types but no Beast; included by http_server.cpp and the two session
// units.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/http_server.hpp"
#include "platform/http_server_routes.hpp"

namespace boost::asio::ssl {
class context;
}

namespace zavro::platform::http_server::detail {

// One open connection, so that stop() can end it from another thread.
// `cancel` and `close` are only touched on the connection's strand.
struct Conn {
  boost::asio::any_io_executor strand;
  boost::asio::cancellation_signal cancel;  // bound to the connection's coroutine
  std::function<void()> close;              // closes whatever socket it has now
  std::string peer;                         // the peer's address, for the cap per peer
  // While the connection waits for (the rest of) a request: when it began
  // to, as a ticket from State::next_ticket; 0 while a request is served or
  // a WebSocket session runs. The session takes it back to 0 when its
  // request is complete, and a new connection that needs the place takes
  // it to 0 first to evict it; whoever swaps it wins.
  std::atomic<std::uint64_t> waiting{0};
  std::atomic<bool> evicted{false};  // set under State::mutex
  // Whether its last request passed Options::trust (under State::mutex);
  // a connection starts untrusted when the server has such a check.
  bool trusted = true;
};

struct State {
  Options options;
  RouteTable routes;
  std::shared_ptr<boost::asio::ssl::context> tls;
  std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  std::atomic<std::size_t> open{0};
  std::atomic<std::size_t> accepted{0};
  std::atomic<bool> stopped{false};

  // Connections by id, and how many coroutines of the server still run
  // (the listener, every connection, every WebSocket writer).
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
  std::uint64_t next_conn = 0;
  std::map<std::uint64_t, std::shared_ptr<Conn>> conns;
  // Places taken under the caps: open connections that were not evicted.
  std::size_t occupied = 0;
  std::size_t untrusted = 0;  // of those, the untrusted ones
  std::map<std::string, std::size_t> per_peer;
  std::atomic<std::uint64_t> next_ticket{1};
};

// "127.0.0.1"; "" when the socket has no peer any more.
std::string peer_address(const boost::asio::ip::tcp::socket& socket);

// Makes room for a connection from `peer` under the caps, evicting when a
// cap is reached the oldest untrusted connection, whatever it is doing, or
// else the connection that has waited longest for a request; false when
// there is no room. Takes State::mutex.
bool make_room(State& state, const std::string& peer);

// Marks `conn` as waiting for a request from now on.
inline void start_waiting(State& state, Conn& conn) { conn.waiting = state.next_ticket++; }
// The connection's request is complete: true when it may be served, false
// when it was evicted meanwhile.
inline bool stop_waiting(Conn& conn) {
  auto ticket = conn.waiting.load();
  return ticket != 0 && conn.waiting.compare_exchange_strong(ticket, 0);
}

// Gives back a connection's places under the caps; under State::mutex.
inline void release_place(State& state, const Conn& conn) {
  --state.occupied;
  if (!conn.trusted) --state.untrusted;
  auto it = state.per_peer.find(conn.peer);
  if (it != state.per_peer.end() && --it->second == 0) state.per_peer.erase(it);
}

// Records whether the connection's latest request passed Options::trust.
inline void set_trusted(State& state, Conn& conn, bool trusted) {
  std::lock_guard lock(state.mutex);
  if (conn.evicted || conn.trusted == trusted) return;
  conn.trusted = trusted;
  if (trusted)
    --state.untrusted;
  else
    ++state.untrusted;
}

// Counts one running coroutine of the server for as long as it lives.
class Work {
 public:
  explicit Work(std::shared_ptr<State> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->running;
  }
  Work(Work&& other) noexcept = default;
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  Work& operator=(Work&&) = delete;
  ~Work() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->running == 0) state_->idle.notify_all();
  }

 private:
  std::shared_ptr<State> state_;
};

// One connection's place: in the registry, under the connection cap and in
// the running count, for as long as its coroutine lives.
class Lease {
 public:
  Lease(std::shared_ptr<State> state, std::shared_ptr<Conn> conn)
      : state_(state), conn_(std::move(conn)), work_(state) {
    ++state_->open;
    start_waiting(*state_, *conn_);
    std::lock_guard lock(state_->mutex);
    id_ = state_->next_conn++;
    state_->conns.emplace(id_, conn_);
    conn_->trusted = !state_->options.trust;
    if (!conn_->trusted) ++state_->untrusted;
    ++state_->occupied;
    ++state_->per_peer[conn_->peer];
  }
  Lease(Lease&& other) noexcept
      : state_(std::move(other.state_)), conn_(std::move(other.conn_)), work_(std::move(other.work_)),
        id_(other.id_) {}
  Lease(const Lease&) = delete;
  ~Lease() {
    if (!state_) return;
    conn_->close = nullptr;
    {
      std::lock_guard lock(state_->mutex);
      state_->conns.erase(id_);
      if (!conn_->evicted) release_place(*state_, *conn_);
    }
    --state_->open;
  }
  const std::shared_ptr<Conn>& conn() const { return conn_; }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<Conn> conn_;
  Work work_;  // released after the body of ~Lease: the count drops last
  std::uint64_t id_ = 0;
};

// The sessions, one per stream type (http_server_plain.cpp and
// http_server_tls.cpp). Run on the socket's strand.
Task<void> serve_plain(std::shared_ptr<State> state, boost::asio::ip::tcp::socket socket, Lease lease);
Task<void> serve_tls(std::shared_ptr<State> state, boost::asio::ip::tcp::socket socket, Lease lease);

}  // namespace zavro::platform::http_server::detail
