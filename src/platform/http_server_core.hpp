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
};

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
    std::lock_guard lock(state_->mutex);
    id_ = state_->next_conn++;
    state_->conns.emplace(id_, conn_);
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
