#pragma once
// Internal to the server: one connection's HTTP/1.1 session and its
// WebSocket upgrade, as one template over the stream type. Only
// http_server_plain.cpp and http_server_tls.cpp include this header, so the
// Beast machinery is compiled once per stream type and nowhere else.

#include <deque>
#include <mutex>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "platform/http_server_core.hpp"

namespace zavro::platform::http_server::detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

inline constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
inline constexpr std::size_t header_limit = 16 * 1024;

inline void close_stream(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream.close();
}

template <class Stream>
inline constexpr bool is_plain = std::is_same_v<Stream, beast::tcp_stream>;

// Resets a connection's closer when the object it points at goes away.
struct ForgetClose {
  Conn& conn;
  ~ForgetClose() { conn.close = nullptr; }
};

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

  // Under the lock: the close goes after what is queued, and the time-out
  // starts now, since the frame being written may never finish.
  void begin_close(std::uint16_t code, std::string reason) {
    phase_ = Phase::closing;
    queue_.push_back(Item{std::move(reason), true, code});
    net::post(strand_, [self = this->shared_from_this()] { self->arm_deadline(); });
  }

  void arm_deadline() {
    if (done_flag_) return;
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
        auto [ec] = co_await ws_.async_close(why, use_tuple);
        (void)ec;  // the peer may already be gone; the close is best effort
        co_return;
      }
      ws_.text(true);
      auto [ec, n] = co_await ws_.async_write(net::buffer(item->text), use_tuple);
      (void)n;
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
  net::steady_timer deadline_;  // cuts off a close the peer does not take
  bool done_flag_ = false;
  std::size_t limit_bytes_;
  std::size_t limit_messages_;
  std::chrono::milliseconds write_timeout_;
};

// --- HTTP session -----------------------------------------------------------

// A handler may ask for the connection to end with its own
// "Connection: close"; otherwise the request decides.
inline http::response<http::string_body> to_beast(const Response& response, unsigned version,
                                                  bool keep_alive) {
  http::response<http::string_body> out;
  out.version(version);
  out.result(response.status);
  for (const auto& [name, value] : response.headers) out.insert(name, value);
  out.body() = response.body;
  out.keep_alive(keep_alive && out.keep_alive());
  out.prepare_payload();
  return out;
}

template <class Stream>
class HttpSession {
 public:
  HttpSession(std::shared_ptr<State> state, Conn& conn, Stream stream, std::string peer_address,
              std::uint16_t peer_port)
      : state_(std::move(state)),
        options_(state_->options),
        conn_(conn),
        stream_(std::move(stream)),
        peer_address_(std::move(peer_address)),
        peer_port_(peer_port) {}

  // Serves requests until the connection ends or turns into a WebSocket.
  Task<void> run() {
    conn_.close = [this] { close_stream(beast::get_lowest_layer(stream_)); };
    ForgetClose forget{conn_};
    while (!state_->stopped) {
      Parser parser;
      if (!co_await read_request(parser)) co_return;
      if (state_->stopped) co_return;
      auto message = parser.release();
      const bool upgrade = websocket::is_upgrade(message);
      auto request = to_request(message);
      auto found = co_await answer(state_->routes, request, upgrade, state_->stopped,
                                   options_.component);
      if (found.kind == Answer::Kind::drop) {
        close_stream(beast::get_lowest_layer(stream_));
        co_return;
      }
      if (found.kind == Answer::Kind::upgrade) {
        co_await serve_websocket(std::move(message), std::move(request), *found.session);
        co_return;
      }
      auto after = co_await write(found.response, message.version(), message.keep_alive(),
                                  request.method == "HEAD");
      if (after == After::failed) co_return;
      if (after == After::close) {
        co_await graceful_close();
        co_return;
      }
    }
  }

 private:
  using Parser = http::request_parser<http::string_body>;
  using Message = http::request<http::string_body>;
  enum class After { failed, close, keep };

  auto& lowest() { return beast::get_lowest_layer(stream_); }

  // Reads one whole request; answers what cannot be served (413, 431, 400)
  // and says whether there is a request to serve.
  Task<bool> read_request(Parser& parser) {
    parser.header_limit(header_limit);
    parser.body_limit(options_.body_limit);
    lowest().expires_after(options_.header_timeout);
    auto [hec, hn] = co_await http::async_read_header(stream_, buffer_, parser, use_tuple);
    (void)hn;
    if (hec) {
      co_await refuse_header(hec, parser.get().version());
      co_return false;
    }
    if (!parser.is_done()) {
      const unsigned version = parser.get().version();
      if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, version};
        lowest().expires_after(options_.body_timeout);
        auto [cec, cn] = co_await http::async_write(stream_, go_on, use_tuple);
        (void)cn;
        if (cec) co_return false;
      }
      lowest().expires_after(options_.body_timeout);
      auto [bec, bn] = co_await http::async_read(stream_, buffer_, parser, use_tuple);
      (void)bn;
      if (bec) {
        co_await refuse_body(bec, version);
        co_return false;
      }
    }
    lowest().expires_never();
    co_return true;
  }

  // A malformed request gets an answer; a silent, slow or vanished client is
  // just cut off.
  static bool answerable(beast::error_code ec) {
    return ec.category() == http::make_error_code(http::error::bad_target).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
  }

  Task<void> refuse_header(beast::error_code ec, unsigned version) {
    if (ec == http::error::body_limit) {
      auto response = too_large();
      co_await reject(response, version);
    } else if (ec == http::error::header_limit) {
      auto response = Response::empty(431);
      co_await reject(response, 11);
    } else if (answerable(ec)) {
      auto response = Response::text("Bad Request", 400);
      co_await reject(response, 11);
    }
  }

  Task<void> refuse_body(beast::error_code ec, unsigned version) {
    if (ec == http::error::body_limit) {
      auto response = too_large();
      co_await reject(response, version);
    } else if (answerable(ec)) {
      auto response = Response::text("Failed to buffer the request body: " + ec.message(), 400);
      co_await reject(response, version);
    }
  }

  static Response too_large() {
    return Response::text("Failed to buffer the request body: length limit exceeded", 413);
  }

  Request to_request(const Message& message) const {
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.peer_address = peer_address_;
    request.peer_port = peer_port_;
    for (const auto& field : message) {
      request.headers.emplace(lower(field.name_string()), std::string(field.value()));
    }
    request.body = message.body();
    return request;
  }

  // Writes the answer and says whether the connection stays open for
  // another request. An answer to HEAD keeps its Content-Length but not its
  // body.
  Task<After> write(const Response& response, unsigned version, bool keep_alive,
                    bool head_only = false) {
    auto out = to_beast(response, version, keep_alive);
    http::response_serializer<http::string_body> serializer(out);
    lowest().expires_after(options_.body_timeout);
    beast::error_code ec;
    if (head_only) {
      std::tie(ec, std::ignore) = co_await http::async_write_header(stream_, serializer, use_tuple);
    } else {
      std::tie(ec, std::ignore) = co_await http::async_write(stream_, serializer, use_tuple);
    }
    if (ec) co_return After::failed;
    co_return out.keep_alive() ? After::keep : After::close;
  }

  void shutdown_send() {
    if constexpr (is_plain<Stream>) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  // Answers a request we will not read to its end, then reads and discards
  // what the client is still sending for a moment: closing with unread data
  // would reset the connection and could destroy the answer in flight.
  Task<void> reject(const Response& response, unsigned version) {
    if (co_await write(response, version, false) != After::close) co_return;
    shutdown_send();
    lowest().expires_after(
        std::min<std::chrono::milliseconds>(options_.body_timeout, std::chrono::seconds(2)));
    std::size_t drained = buffer_.size();
    buffer_.clear();
    char sink[16 * 1024];
    while (drained < 64 * 1024 * 1024) {
      auto [ec, n] = co_await stream_.async_read_some(net::buffer(sink), use_tuple);
      if (ec) break;
      drained += n;
    }
  }

  Task<void> graceful_close() {
    if constexpr (is_plain<Stream>) {
      shutdown_send();
    } else {
      lowest().expires_after(options_.body_timeout);
      // A peer that hangs up without its own close_notify is expected here.
      co_await stream_.async_shutdown(use_tuple);
    }
    co_return;
  }

  // The upgrade: the handshake, then the handler with its session. The
  // stream moves into the WebSocket layer, so the connection's closer moves
  // with it.
  Task<void> serve_websocket(Message upgrade, Request request, const WsHandler& handler) {
    websocket::stream<Stream> ws(std::move(stream_));
    conn_.close = [&ws] { close_stream(beast::get_lowest_layer(ws)); };
    ForgetClose forget{conn_};
    beast::get_lowest_layer(ws).expires_never();  // the WebSocket layer keeps its own timers
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = options_.header_timeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    ws.read_message_max(options_.ws_message_limit);

    auto [ec] = co_await ws.async_accept(upgrade, use_tuple);
    if (ec || state_->stopped) co_return;

    auto session = std::make_shared<WsSessionImpl<Stream>>(std::move(ws), std::move(request), options_);
    conn_.close = [session] { session->abort(); };
    session->start(Work(state_));
    co_await run_handler(session, handler);
    if (session->is_open()) co_await session->close(1000, {});
    co_await session->wait_done();
    // A session still referenced by a stray post() must not keep the socket.
    session->abort();
  }

  Task<void> run_handler(std::shared_ptr<WsSessionImpl<Stream>> session, const WsHandler& handler) {
    try {
      co_await handler(session);
    } catch (const std::exception& e) {
      if (!state_->stopped) {
        log_line(options_.component,
                 fmt::format("WebSocket session on {} failed: {}", session->request().path, e.what()));
      }
    }
  }

  std::shared_ptr<State> state_;
  const Options& options_;
  Conn& conn_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::string peer_address_;
  std::uint16_t peer_port_;
};

inline std::pair<std::string, std::uint16_t> peer_of(const tcp::socket& socket) {
  beast::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  if (ec) return {std::string(), 0};
  return {peer.address().to_string(), peer.port()};
}

}  // namespace zavro::platform::http_server::detail
