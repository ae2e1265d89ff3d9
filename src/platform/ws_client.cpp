// WsClient: checks the URL, headers and options, picks the session for the
// scheme and runs every call on the connection's strand. The Beast sessions
// are compiled apart (ws_client_plain.cpp, ws_client_tls.cpp).

#include "platform/ws.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "platform/net_detail.hpp"
#include "platform/text.hpp"
#include "platform/ws_client_detail.hpp"

namespace zavro::platform::ws {

namespace asio = boost::asio;
using net_detail::Target;

namespace {

constexpr auto is_token = platform::text::is_http_token;

// Aborting touches the socket, so it is posted to the strand rather than run on whichever thread
// lets go of the handle. The posted function owns the session and keeps it alive until abort() has
// run. A moved-from handle arrives here as null and has nothing to close.
void drop(std::shared_ptr<WsClient::Impl> impl) {
  if (!impl) return;
  // Copied out first: the order in which arguments are evaluated is unspecified, so impl could
  // already be moved from when impl->strand was read.
  auto strand = impl->strand;
  asio::post(strand, [impl = std::move(impl)] { impl->abort(); });
}

// The public calls hop onto the connection's strand and keep it alive
// while they run.
template <class Start>
asio::awaitable<void> on_strand(std::shared_ptr<WsClient::Impl> impl, Start start) {
  // Calling start only creates the coroutine; its body runs on the strand. The impl parameter
  // lives in this frame and so holds the session until the call finishes.
  co_await asio::co_spawn(impl->strand, start(*impl), asio::use_awaitable);
}

}  // namespace

WsClient::WsClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsClient::WsClient(WsClient&&) noexcept = default;

WsClient& WsClient::operator=(WsClient&& other) noexcept {
  // Without this test, self-assignment would abort the handle's own connection.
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
  // Decided on the host as written in the URL, before any network traffic.
  if (!target.tls && !net_detail::is_loopback_host(target.host))
    throw WsError(fmt::format("refusing unencrypted ws:// to {}: plain WebSocket is allowed only to loopback "
                              "hosts; use wss://",
                              target.host));
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) throw WsError(fmt::format("invalid header name \"{}\"", name));
    // A line break would end the header early: "a\r\nB: c" would put a second header on the
    // request. The explicit length 3 is needed because the literal would otherwise stop at its
    // NUL.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      throw WsError(fmt::format("invalid value for header \"{}\"", name));
  }
  if (options.idle_timeout && options.idle_timeout->count() <= 0)
    throw WsError(fmt::format("WebSocket idle time-out must be positive, not {} ms", options.idle_timeout->count()));

  auto executor = co_await asio::this_coro::executor;
  asio::any_io_executor strand = asio::make_strand(executor);
  std::shared_ptr<Impl> impl =
      target.tls ? detail::make_tls_session(strand, options.extra_ca_pem) : detail::make_plain_session(strand);
  // The time-out becomes one fixed point in time, shared by all steps: with 15000 ms, a TCP
  // connect that takes 4000 leaves 11000 for TLS and the upgrade. Building the session above is
  // not counted.
  const SessionSettings settings{std::chrono::steady_clock::now() + options.connect_timeout, options.connect_timeout,
                                 options.idle_timeout};
  // The session takes target, headers and settings by reference; they stay valid because this
  // frame is suspended until open() ends.
  co_await asio::co_spawn(strand, impl->open(target, headers, settings), asio::use_awaitable);
  co_return WsClient(std::move(impl));
}

Task<void> WsClient::send_text(std::string text) {
  return on_strand(impl_, [text = std::move(text)](Impl& impl) mutable { return impl.send_text(std::move(text)); });
}

Task<std::optional<Message>> WsClient::read() {
  auto impl = impl_;
  // The session is a parameter, not a capture: parameters are kept in the coroutine's frame, while
  // captures would die with the temporary lambda before the task first runs.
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

std::uint64_t WsClient::pongs_received() const {
  // The counter is atomic, so this needs no hop to the strand and may run while a read is waiting.
  // A moved-from handle reports 0.
  return impl_ ? impl_->pongs.load(std::memory_order_relaxed) : 0;
}

std::optional<CloseReason> WsClient::peer_close_reason() const { return impl_ ? impl_->peer_close() : std::nullopt; }

}  // namespace zavro::platform::ws
