#pragma once
// Internal to the server: what the HTTP and the WebSocket session units
// share. Each session kind is one template over the stream type, compiled
// once per stream type: http_server_plain.cpp and http_server_tls.cpp for
// HTTP, http_server_ws_plain.cpp and http_server_ws_tls.cpp for WebSocket.

#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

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

using UpgradeRequest = http::request<http::string_body>;

// Hands an upgrade request over to the WebSocket layer and runs the
// session; defined in http_server_websocket.hpp, instantiated in the two
// ws units.
template <class Stream>
Task<void> serve_websocket(std::shared_ptr<State> state, Conn& conn, Stream stream, UpgradeRequest upgrade,
                           Request request, const WsHandler& handler);

// Resets a connection's closer when the object it points at goes away.
struct ForgetClose {
  Conn& conn;
  ~ForgetClose() { conn.close = nullptr; }
};

inline std::pair<std::string, std::uint16_t> peer_of(const tcp::socket& socket) {
  beast::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  if (ec) return {std::string(), 0};
  return {peer.address().to_string(), peer.port()};
}

}  // namespace zavro::platform::http_server::detail
