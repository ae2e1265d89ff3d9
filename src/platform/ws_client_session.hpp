#pragma once
// One WebSocket connection over Beast, for either stream type. Only the
// ws_client_plain/_tls/_tls_open units include this, each instantiating its
// share of one stream type, so the heavy templates compile once and in
// parallel.

#include <cstdint>
#include <string_view>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include "platform/net_detail.hpp"
#include "platform/ws_client_detail.hpp"

namespace zavro::platform::ws::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using boost::system::error_code;
using net_detail::Failure;
using net_detail::Target;

inline constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// The peer going away without a close frame still ends the stream cleanly
// for the caller: it reconnects either way.
inline bool stream_ended(const error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof || ec == ssl::error::stream_truncated ||
         ec == beast::http::error::end_of_stream;
}

// Cuts at a UTF-8 character boundary so the close reason stays valid text.
inline std::string cut_utf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// TCP connect, TLS and the upgrade, all under the settings' deadline.
// Defined in ws_client_open.hpp: the TLS unit of it compiles apart from the
// data path, the two being the largest halves of the TLS session.
template <class Next>
asio::awaitable<void> open_stream(websocket::stream<Next>& ws, const Target& target, const Headers& headers,
                                  const SessionSettings& settings);

template <class Next>
class Session final : public WsClient::Impl {
 public:
  static constexpr bool kTls = std::is_same_v<Next, TlsStream>;

  explicit Session(asio::any_io_executor strand_executor, std::shared_ptr<ssl::context> tls_context)
      : Impl(strand_executor), tls_context_(std::move(tls_context)), ws_(make_stream(strand_executor)) {}

  asio::awaitable<void> open(const Target& target, const Headers& headers, const SessionSettings& settings) override {
    host = target.host;
    co_await open_stream(ws_, target, headers, settings);
    // From here Beast's own WebSocket time-outs take over from the deadline.
    // Its idle timer pings after half the idle time without a received byte
    // and fails the stream (beast::error::timeout) after all of it.
    tcp().expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
    if (settings.idle_timeout) {
      idle_timeout_ = *settings.idle_timeout;
      timeouts.idle_timeout = *idle_timeout_;
      timeouts.keep_alive_pings = true;
    }
    ws_.set_option(timeouts);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) pongs.fetch_add(1, std::memory_order_relaxed);
    });
  }

  asio::awaitable<void> send_text(std::string text) override {
    co_await lock_writes();
    WriteLock lock{*this};
    if (went_silent_) throw silent_error();
    if (closed) throw closed_error();
    ws_.text(true);
    auto [ec, sent] = co_await ws_.async_write(asio::buffer(text), tuple_awaitable);
    if (ec) throw failure("send to", ec);
  }

  asio::awaitable<std::optional<Message>> read() override {
    if (went_silent_) throw silent_error();
    if (closed) co_return std::nullopt;
    buffer_.clear();
    auto [ec, size] = co_await ws_.async_read(buffer_, tuple_awaitable);
    if (went_silent_ || is_idle_timeout(ec)) throw failure("read from", ec);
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
    if (went_silent_) throw silent_error();
    if (closed) throw closed_error();
    auto [ec] = co_await ws_.async_ping(websocket::ping_data(payload.data(), payload.size()), tuple_awaitable);
    if (ec) throw failure("ping to", ec);
  }

  asio::awaitable<void> close(int code, std::string reason) override {
    if (closed || closing_ || went_silent_ || !ws_.is_open()) co_return;
    closing_ = true;
    reason = cut_utf8(std::move(reason), websocket::reason_string::static_capacity);
    websocket::close_reason why(static_cast<std::uint16_t>(code));
    why.reason.assign(reason.data(), reason.size());
    auto [ec] = co_await ws_.async_close(why, tuple_awaitable);
    closed = true;
    // With an idle time-out the timer armed for the last read can still end
    // the close handshake: the socket is then closed, which is what the
    // caller asked for.
    const bool idle_cut = idle_timeout_ && ec == beast::error::timeout;
    if (ec && !stream_ended(ec) && !idle_cut) throw failure("close of", ec);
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

  // Beast hands its idle time-out to whichever operation comes first; the
  // close handshake has a time-out of its own, which is not silence.
  bool is_idle_timeout(const error_code& ec) const {
    return idle_timeout_ && !closing_ && ec == beast::error::timeout;
  }

  WsError closed_error() const { return WsError(fmt::format("WebSocket connection to {} is closed", host)); }

  WsError silent_error() const {
    return WsError(fmt::format("WebSocket connection to {} timed out: the peer went silent, nothing received for {} ms",
                               host, idle_timeout_->count()));
  }

  // Once the idle time-out has struck, every later call says so.
  WsError failure(std::string_view what, const error_code& ec) {
    if (is_idle_timeout(ec)) went_silent_ = true;
    if (went_silent_) return silent_error();
    if (ec == websocket::error::closed) return closed_error();
    return WsError(fmt::format("WebSocket {} {} failed: {}", what, host, ec.message()));
  }

  std::shared_ptr<ssl::context> tls_context_;
  websocket::stream<Next> ws_;
  beast::flat_buffer buffer_;
  bool closing_ = false;
  std::optional<std::chrono::milliseconds> idle_timeout_;
  bool went_silent_ = false;  // the idle time-out has failed the connection
};

}  // namespace zavro::platform::ws::detail
