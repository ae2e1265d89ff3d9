// WsClient: Beast's WebSocket stream over TLS or (loopback only) plain TCP.
// Every operation on one connection runs on that connection's strand.

#include "platform/ws.hpp"

#include <mutex>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include "platform/http.hpp"
#include "platform/net_detail.hpp"
#include "platform/text.hpp"

namespace zavro::platform::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using boost::system::error_code;
using net_detail::Deadline;
using net_detail::Failure;
using net_detail::Target;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr auto is_token = platform::text::is_http_token;

// The peer going away without a close frame still ends the stream cleanly
// for the caller: it reconnects either way.
bool stream_ended(const error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof || ec == ssl::error::stream_truncated ||
         ec == beast::http::error::end_of_stream;
}

// Cuts at a UTF-8 character boundary so the close reason stays valid text.
std::string cut_utf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

struct WsClient::Impl {
  explicit Impl(asio::any_io_executor strand_executor) : strand(std::move(strand_executor)), write_wake(strand) {
    write_wake.expires_at(asio::steady_timer::time_point::max());
  }
  virtual ~Impl() = default;

  virtual asio::awaitable<void> open(const Target& target, const Headers& headers, Deadline deadline,
                                     std::chrono::milliseconds timeout) = 0;
  virtual asio::awaitable<void> send_text(std::string text) = 0;
  virtual asio::awaitable<std::optional<Message>> read() = 0;
  virtual asio::awaitable<void> ping(std::string payload) = 0;
  virtual asio::awaitable<void> close(int code, std::string reason) = 0;
  virtual void abort() = 0;

  // Beast allows one write at a time; sends and pings from several tasks
  // queue here. Only touched on the strand, so a flag and a timer suffice.
  asio::awaitable<void> lock_writes() {
    while (writing) co_await write_wake.async_wait(tuple_awaitable);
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

  asio::any_io_executor strand;
  std::string host;
  bool writing = false;
  asio::steady_timer write_wake;
  bool closed = false;  // strand only
  mutable std::mutex mutex;
  std::optional<CloseReason> peer_close_reason;
};

namespace {

template <class Next>
class Session final : public WsClient::Impl {
 public:
  static constexpr bool kTls = std::is_same_v<Next, TlsStream>;

  explicit Session(asio::any_io_executor strand_executor, std::shared_ptr<ssl::context> tls_context)
      : Impl(strand_executor), tls_context_(std::move(tls_context)), ws_(make_stream(strand_executor)) {}

  asio::awaitable<void> open(const Target& target, const Headers& headers, Deadline deadline,
                             std::chrono::milliseconds timeout) override {
    host = target.host;
    auto timed_out = [&] {
      return WsError(fmt::format("WebSocket connection to {} timed out after {} ms", target.shown, timeout.count()));
    };
    auto failed = [&](const std::string& what) {
      return WsError(fmt::format("WebSocket connection to {} failed: {}", target.shown, what));
    };
    auto expired = [&](const error_code& ec) {
      return ec == beast::error::timeout || std::chrono::steady_clock::now() >= deadline;
    };

    try {
      co_await net_detail::connect_tcp(tcp(), target, deadline, !kTls);
      if constexpr (kTls) net_detail::tls::expect_peer(ws_.next_layer().native_handle(), target);
    } catch (const Failure& f) {
      if (f.step == Failure::Step::timeout) throw timed_out();
      throw failed(f.what());
    }
    if constexpr (kTls) {
      tcp().expires_at(deadline);
      auto [ec] = co_await ws_.next_layer().async_handshake(ssl::stream_base::client, tuple_awaitable);
      if (ec) {
        if (expired(ec)) throw timed_out();
        throw failed(fmt::format("TLS handshake with {} failed: {}", target.host,
                                 net_detail::tls::handshake_failure(ec, ws_.next_layer().native_handle())));
      }
    }

    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    ws_.read_message_max(kMaxMessageBytes);
    tcp().expires_at(deadline);
    websocket::response_type reply;
    auto [ec] = co_await ws_.async_handshake(reply, target.host_header, target.target, tuple_awaitable);
    if (ec) {
      if (expired(ec)) throw timed_out();
      if (ec == websocket::error::upgrade_declined) {
        const int status = static_cast<int>(reply.result_int());
        throw failed(fmt::format("handshake refused with HTTP {} {}", status, http::reason_phrase(status)));
      }
      throw failed(ec.message());
    }
    // From here Beast's own WebSocket time-outs take over from the deadline.
    tcp().expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  }

  asio::awaitable<void> send_text(std::string text) override {
    co_await lock_writes();
    WriteLock lock{*this};
    if (closed) throw closed_error();
    ws_.text(true);
    auto [ec, sent] = co_await ws_.async_write(asio::buffer(text), tuple_awaitable);
    if (ec) throw failure("send to", ec);
  }

  asio::awaitable<std::optional<Message>> read() override {
    if (closed) co_return std::nullopt;
    buffer_.clear();
    auto [ec, size] = co_await ws_.async_read(buffer_, tuple_awaitable);
    if (stream_ended(ec) || (ec && closed)) {
      closed = true;
      if (ec == websocket::error::closed) {
        std::lock_guard lock(mutex);
        peer_close_reason = CloseReason{ws_.reason().code, std::string(ws_.reason().reason.data(), ws_.reason().reason.size())};
      }
      co_return std::nullopt;
    }
    if (ec) throw failure("read from", ec);
    Message message;
    message.binary = !ws_.got_text();
    message.data = beast::buffers_to_string(buffer_.data());
    buffer_.clear();
    co_return message;
  }

  asio::awaitable<void> ping(std::string payload) override {
    if (payload.size() > websocket::ping_data::static_capacity)
      throw WsError(fmt::format("WebSocket ping payload is {} bytes; at most 125 are allowed", payload.size()));
    co_await lock_writes();
    WriteLock lock{*this};
    if (closed) throw closed_error();
    auto [ec] = co_await ws_.async_ping(websocket::ping_data(payload.data(), payload.size()), tuple_awaitable);
    if (ec) throw failure("ping to", ec);
  }

  asio::awaitable<void> close(int code, std::string reason) override {
    if (closed || closing_ || !ws_.is_open()) co_return;
    closing_ = true;
    reason = cut_utf8(std::move(reason), websocket::reason_string::static_capacity);
    websocket::close_reason why(static_cast<std::uint16_t>(code));
    why.reason.assign(reason.data(), reason.size());
    auto [ec] = co_await ws_.async_close(why, tuple_awaitable);
    closed = true;
    if (ec && !stream_ended(ec)) throw failure("close of", ec);
  }

  void abort() override {
    closed = true;
    error_code ignored;
    tcp().socket().close(ignored);
  }

 private:
  websocket::stream<Next> make_stream(asio::any_io_executor executor) {
    if constexpr (kTls)
      return websocket::stream<Next>(executor, *tls_context_);
    else
      return websocket::stream<Next>(executor);
  }

  beast::tcp_stream& tcp() { return beast::get_lowest_layer(ws_); }

  WsError closed_error() const { return WsError(fmt::format("WebSocket connection to {} is closed", host)); }

  WsError failure(std::string_view what, const error_code& ec) const {
    if (ec == websocket::error::closed) return closed_error();
    return WsError(fmt::format("WebSocket {} {} failed: {}", what, host, ec.message()));
  }

  std::shared_ptr<ssl::context> tls_context_;
  websocket::stream<Next> ws_;
  beast::flat_buffer buffer_;
  bool closing_ = false;
};

}  // namespace

WsClient::WsClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsClient::WsClient(WsClient&&) noexcept = default;
namespace {

void drop(std::shared_ptr<WsClient::Impl> impl) {
  if (!impl) return;
  auto strand = impl->strand;
  asio::post(strand, [impl = std::move(impl)] { impl->abort(); });
}

}  // namespace

WsClient& WsClient::operator=(WsClient&& other) noexcept {
  if (this != &other) {
    drop(std::move(impl_));
    impl_ = std::move(other.impl_);
  }
  return *this;
}

WsClient::~WsClient() { drop(std::move(impl_)); }

Task<WsClient> WsClient::connect(std::string url, Headers headers, ConnectOptions options) {
  // Not a coroutine, so the task owns its arguments from the start.
  return open(std::move(url), std::move(headers), std::move(options));
}

Task<WsClient> WsClient::open(std::string url, Headers headers, ConnectOptions options) {
  Target target;
  try {
    target = net_detail::parse_target(url, "ws", "wss");
  } catch (const std::invalid_argument& e) {
    throw WsError(fmt::format("invalid WebSocket URL: \"{}\" ({})", net_detail::shown_url(url), e.what()));
  }
  if (!target.tls && !net_detail::is_loopback_host(target.host))
    throw WsError(fmt::format("refusing unencrypted ws:// to {}: plain WebSocket is allowed only to loopback "
                              "hosts; use wss://",
                              target.host));
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) throw WsError(fmt::format("invalid header name \"{}\"", name));
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      throw WsError(fmt::format("invalid value for header \"{}\"", name));
  }

  std::shared_ptr<ssl::context> tls_context;
  if (target.tls) {
    try {
      tls_context = net_detail::tls::client_context(options.extra_ca_pem);
    } catch (const std::exception& e) {
      throw WsError(e.what());
    }
  }

  auto executor = co_await asio::this_coro::executor;
  asio::any_io_executor strand = asio::make_strand(executor);
  std::shared_ptr<Impl> impl;
  if (target.tls)
    impl = std::make_shared<Session<TlsStream>>(strand, tls_context);
  else
    impl = std::make_shared<Session<beast::tcp_stream>>(strand, nullptr);
  const Deadline deadline = std::chrono::steady_clock::now() + options.connect_timeout;
  co_await asio::co_spawn(strand, impl->open(target, headers, deadline, options.connect_timeout),
                          asio::use_awaitable);
  co_return WsClient(std::move(impl));
}

namespace {

// The public calls hop onto the connection's strand and keep it alive
// while they run.
template <class Start>
asio::awaitable<void> on_strand(std::shared_ptr<WsClient::Impl> impl, Start start) {
  co_await asio::co_spawn(impl->strand, start(*impl), asio::use_awaitable);
}

}  // namespace

Task<void> WsClient::send_text(std::string text) {
  return on_strand(impl_, [text = std::move(text)](Impl& impl) mutable { return impl.send_text(std::move(text)); });
}

Task<std::optional<Message>> WsClient::read() {
  auto impl = impl_;
  return [](std::shared_ptr<Impl> self) -> asio::awaitable<std::optional<Message>> {
    co_return co_await asio::co_spawn(self->strand, self->read(), asio::use_awaitable);
  }(std::move(impl));
}

Task<void> WsClient::ping(std::string payload) {
  return on_strand(impl_, [payload = std::move(payload)](Impl& impl) mutable { return impl.ping(std::move(payload)); });
}

Task<void> WsClient::close(int code, std::string reason) {
  return on_strand(impl_, [code, reason = std::move(reason)](Impl& impl) mutable {
    return impl.close(code, std::move(reason));
  });
}

std::optional<CloseReason> WsClient::peer_close_reason() const { return impl_ ? impl_->peer_close() : std::nullopt; }

}  // namespace zavro::platform::ws
