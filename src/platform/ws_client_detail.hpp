#pragma once
// Inside the WebSocket client: the connection interface that the public
// calls drive, and the two factories behind it. The Beast sessions live in
// ws_client_plain.cpp and ws_client_tls*.cpp, each compiling one stream
// type, so this header stays free of Beast's WebSocket templates.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/net_detail.hpp"
#include "platform/ws.hpp"

namespace zavro::platform::ws {

// What open() needs beyond the address; plain values, so they can be
// passed into the session's coroutine by reference.
struct SessionSettings {
  net_detail::Deadline deadline;
  std::chrono::milliseconds connect_timeout;
  std::optional<std::chrono::milliseconds> idle_timeout;
};

// Every call runs on `strand`.
struct WsClient::Impl {
  explicit Impl(boost::asio::any_io_executor strand_executor)
      : strand(std::move(strand_executor)), write_wake(strand) {
    write_wake.expires_at(boost::asio::steady_timer::time_point::max());
  }
  virtual ~Impl() = default;

  virtual boost::asio::awaitable<void> open(const net_detail::Target& target, const Headers& headers,
                                            const SessionSettings& settings) = 0;
  virtual boost::asio::awaitable<void> send_text(std::string text) = 0;
  virtual boost::asio::awaitable<std::optional<Message>> read() = 0;
  virtual boost::asio::awaitable<void> ping(std::string payload) = 0;
  virtual boost::asio::awaitable<void> close(int code, std::string reason) = 0;
  virtual void abort() = 0;

  // Beast allows one write at a time; sends and pings from several tasks
  // queue here. Only touched on the strand, so a flag and a timer suffice.
  boost::asio::awaitable<void> lock_writes() {
    while (writing) co_await write_wake.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    writing = true;
  }
  void unlock_writes() {
    writing = false;
    write_wake.cancel();
  }
  struct WriteLock {
    Impl& impl;
    ~WriteLock() { impl.unlock_writes(); }
  };

  std::optional<CloseReason> peer_close() const {
    std::lock_guard lock(mutex);
    return peer_close_reason;
  }

  boost::asio::any_io_executor strand;
  std::string host;
  bool writing = false;
  boost::asio::steady_timer write_wake;
  bool closed = false;  // strand only
  mutable std::mutex mutex;
  std::optional<CloseReason> peer_close_reason;
  // Pongs seen by reads so far; a feed that keeps alive with pings reads
  // the peer's liveness from it.
  std::atomic<std::uint64_t> pongs{0};
};

namespace detail {

// ws_client_plain.cpp: plain TCP (the caller has checked for loopback).
std::shared_ptr<WsClient::Impl> make_plain_session(boost::asio::any_io_executor strand);

// ws_client_tls.cpp: TLS verified against the system store plus
// `extra_ca_pem`. Throws WsError for unusable PEM.
std::shared_ptr<WsClient::Impl> make_tls_session(boost::asio::any_io_executor strand,
                                                 const std::string& extra_ca_pem);

}  // namespace detail

}  // namespace zavro::platform::ws
