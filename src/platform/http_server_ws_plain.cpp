// WebSocket sessions over plain TCP.
#include "platform/http_server_websocket.hpp"

namespace zavro::platform::http_server::detail {

template Task<void> serve_websocket<beast::tcp_stream>(std::shared_ptr<State>, Conn&, beast::tcp_stream,
                                                       UpgradeRequest, Request, const WsHandler&);

}  // namespace zavro::platform::http_server::detail
