#pragma once
// Internal to the server: the WebSocket session over one stream type. Only
// http_server_ws_plain.cpp and http_server_ws_tls.cpp include it.

#include <deque>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "platform/http_server_stream.hpp"
#include "platform/log.hpp"

namespace zavro::platform::http_server::detail {

// --- WebSocket session ------------------------------------------------------

template <class Stream>
class WsSessionImpl final : public WsSession,
                            public std::enable_shared_from_this<WsSessionImpl<Stream>> {
 public:
  WsSessionImpl(websocket::stream<Stream> ws, Request request, const Options& options)
      : ws_(std::move(ws)),
        request_(std::move(request)),
        strand_(ws_.get_executor()),
        wake_(strand_, net::steady_timer::time_point::max()),
        done_(strand_, net::steady_timer::time_point::max()),
        deadline_(strand_),
        limit_bytes_(options.ws_queue_bytes),
        limit_messages_(options.ws_queue_messages),
        write_timeout_(options.body_timeout) {}

  const Request& request() const override { return request_; }

  Task<std::optional<std::string>> receive() override {
    for (;;) {
      if (!reading_) co_return std::nullopt;
      buffer_.clear();
      auto [ec, n] = co_await ws_.async_read(buffer_, use_tuple);
      (void)n;
      if (ec) {  // closed by the peer, by us, or the connection failed
        reading_ = false;
        co_return std::nullopt;
      }
      if (ws_.got_text()) co_return beast::buffers_to_string(buffer_.data());
    }
  }

  Task<void> send(std::string text) override {
    auto queued = enqueue(std::move(text));
    if (queued == Queued::closed) throw std::runtime_error("WebSocket send failed: connection closed");
    if (queued == Queued::overflow) {
      throw std::runtime_error("WebSocket send failed: the peer does not read what it is sent");
    }
    co_return;
  }

  Task<void> close(std::uint16_t code, std::string reason) override {
    request_close(code, std::move(reason));
    co_await wait_done();
  }

  void post(std::string text) override { enqueue(std::move(text)); }

  void post_close(std::uint16_t code, std::string reason) override {
    request_close(code, std::move(reason));
  }

  bool is_open() const override { return phase_ == Phase::open; }

  // Starts the one writer of this session; on the strand, once.
  void start(Work work) {
    auto writer = [](std::shared_ptr<WsSessionImpl> self, Work work) -> Task<void> {
      (void)work;
      co_await self->drain();
      self->finish();
    };
    net::co_spawn(strand_, writer(this->shared_from_this(), std::move(work)), net::detached);
  }

  // Waits until the writer is done; on the strand.
  Task<void> wait_done() {
    while (!done_flag_) co_await done_.async_wait(use_tuple);
  }

  // Closes the socket at once; on the strand.
  void abort() {
    {
      std::lock_guard lock(mutex_);
      phase_ = Phase::closed;
      queue_.clear();
      queued_bytes_ = 0;
    }
    reading_ = false;
    close_stream(beast::get_lowest_layer(ws_));
    wake_.cancel();
    deadline_.cancel();
  }

 private:
  enum class Phase { open, closing, closed };
  enum class Queued { ok, closed, overflow };
  struct Item {
    std::string text;
    bool close = false;
    std::uint16_t code = 1000;
  };

  Queued enqueue(std::string text) {
    {
      std::lock_guard lock(mutex_);
      if (phase_ != Phase::open) return Queued::closed;
      // One frame alone may exceed the byte bound; a queue may not.
      const bool full = !queue_.empty() && (queue_.size() + 1 > limit_messages_ ||
                                            queued_bytes_ + text.size() > limit_bytes_);
      if (full) {
        queue_.clear();
        queued_bytes_ = 0;
        begin_close(overflow_close_code, "outgoing queue full");
      } else {
        queued_bytes_ += text.size();
        queue_.push_back(Item{std::move(text)});
      }
      if (full) {
        wake();
        return Queued::overflow;
      }
    }
    wake();
    return Queued::ok;
  }

  void request_close(std::uint16_t code, std::string reason) {
    {
      std::lock_guard lock(mutex_);
      if (phase_ != Phase::open) return;
      begin_close(code, std::move(reason));
    }
    wake();
  }

  // Under the lock: the close goes after what is queued.
  void begin_close(std::uint16_t code, std::string reason) {
    phase_ = Phase::closing;
    queue_.push_back(Item{std::move(reason), true, code});
  }

  // Every write, the close included, gets body_timeout: a peer that takes
  // nothing for that long is cut off, whatever is queued.
  void arm_deadline() {
    deadline_.expires_after(write_timeout_);
    deadline_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec && !self->done_flag_) self->abort();
    });
  }

  // From any thread: has the writer look at the queue, with at most one
  // wake-up in flight.
  void wake() {
    if (wake_posted_.exchange(true)) return;
    net::post(strand_, [self = this->shared_from_this()] {
      self->wake_posted_ = false;
      self->wake_.cancel();
    });
  }

  std::optional<Item> next() {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::closed || queue_.empty()) return std::nullopt;
    auto item = std::move(queue_.front());
    queue_.pop_front();
    if (!item.close) queued_bytes_ -= item.text.size();
    return item;
  }

  Task<void> drain() {
    for (;;) {
      auto item = next();
      if (!item) {
        if (phase_ == Phase::closed) co_return;
        co_await wake_.async_wait(use_tuple);
        continue;
      }
      if (item->close) {
        websocket::close_reason why(item->code);
        // The protocol allows 123 bytes of reason.
        why.reason.assign(item->text.data(), std::min(item->text.size(), why.reason.max_size()));
        arm_deadline();
        auto [ec] = co_await ws_.async_close(why, use_tuple);
        (void)ec;  // the peer may already be gone; the close is best effort
        co_return;
      }
      ws_.text(true);
      arm_deadline();
      auto [ec, n] = co_await ws_.async_write(net::buffer(item->text), use_tuple);
      (void)n;
      deadline_.cancel();
      if (ec) co_return;
    }
  }

  void finish() {
    {
      std::lock_guard lock(mutex_);
      phase_ = Phase::closed;
      queue_.clear();
      queued_bytes_ = 0;
    }
    done_flag_ = true;
    deadline_.cancel();
    done_.cancel();
  }

  websocket::stream<Stream> ws_;
  Request request_;
  net::any_io_executor strand_;
  beast::flat_buffer buffer_;
  bool reading_ = true;  // strand only

  // The outgoing queue, shared with other threads.
  std::mutex mutex_;
  std::deque<Item> queue_;
  std::size_t queued_bytes_ = 0;
  std::atomic<Phase> phase_{Phase::open};
  std::atomic<bool> wake_posted_{false};

  // Strand only.
  net::steady_timer wake_;      // the writer waits on it for work
  net::steady_timer done_;      // close() waits on it for the writer's end
  net::steady_timer deadline_;  // cuts off a write the peer does not take
  bool done_flag_ = false;
  std::size_t limit_bytes_;
  std::size_t limit_messages_;
  std::chrono::milliseconds write_timeout_;
};

// The upgrade: the handshake, then the handler with its session. The
// stream moves into the WebSocket layer, so the connection's closer moves
// with it.
template <class Stream>
Task<void> run_ws_handler(std::shared_ptr<State> state, std::shared_ptr<WsSessionImpl<Stream>> session,
                          const WsHandler& handler) {
  try {
    co_await handler(session);
  } catch (const std::exception& e) {
    if (!state->stopped) {
      platform::log::line(state->options.component,
                          fmt::format("WebSocket session on {} failed: {}", session->request().path, e.what()));
    }
  }
}

template <class Stream>
Task<void> serve_websocket(std::shared_ptr<State> state, Conn& conn, Stream stream, UpgradeRequest upgrade,
                           Request request, const WsHandler& handler) {
  const auto& options = state->options;
  websocket::stream<Stream> ws(std::move(stream));
  conn.close = [&ws] { close_stream(beast::get_lowest_layer(ws)); };
  ForgetClose forget{conn};
  beast::get_lowest_layer(ws).expires_never();  // the WebSocket layer keeps its own timers
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = options.header_timeout;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  ws.read_message_max(options.ws_message_limit);

  auto [ec] = co_await ws.async_accept(upgrade, use_tuple);
  if (ec || state->stopped) co_return;

  auto session = std::make_shared<WsSessionImpl<Stream>>(std::move(ws), std::move(request), options);
  conn.close = [session] { session->abort(); };
  session->start(Work(state));
  co_await run_ws_handler(state, session, handler);
  if (session->is_open()) co_await session->close(1000, {});
  co_await session->wait_done();
  // A session still referenced by a stray post() must not keep the socket.
  session->abort();
}

}  // namespace zavro::platform::http_server::detail
