// WebSocket sessions over TLS.
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/http_server_websocket.hpp"

namespace zavro::platform::http_server::detail {

using TlsStream = net::ssl::stream<beast::tcp_stream>;

// The instantiation needs the Beast SSL header above, which supplies the teardown overloads a
// WebSocket stream uses to close over a TLS layer.
template Task<void> serve_websocket<TlsStream>(std::shared_ptr<State>, Conn&, TlsStream, UpgradeRequest,
                                               Request, const WsHandler&);

}  // namespace zavro::platform::http_server::detail
