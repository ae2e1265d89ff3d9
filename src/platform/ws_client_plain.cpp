// The WebSocket session over plain TCP, for loopback peers.

#include "platform/ws_client_open.hpp"

namespace zavro::platform::ws::detail {

std::shared_ptr<WsClient::Impl> make_plain_session(asio::any_io_executor strand) {
  return std::make_shared<Session<PlainStream>>(std::move(strand), nullptr);
}

}  // namespace zavro::platform::ws::detail
