// Opening the WebSocket session over TLS, with the peer's certificate
// verified. Apart from ws_client_tls.cpp so the two halves build in parallel.

#include <boost/beast/websocket/ssl.hpp>

#include "platform/ws_client_open.hpp"

namespace zavro::platform::ws::detail {

template asio::awaitable<void> open_stream<TlsStream>(websocket::stream<TlsStream>& ws, const Target& target,
                                                      const Headers& headers, const SessionSettings& settings);

}  // namespace zavro::platform::ws::detail
