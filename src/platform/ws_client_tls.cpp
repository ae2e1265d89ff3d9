// The WebSocket session over TLS once open (ws_client_tls_open.cpp opens it).

#include <boost/beast/websocket/ssl.hpp>

#include "platform/ws_client_session.hpp"

namespace zavro::platform::ws::detail {

std::shared_ptr<WsClient::Impl> make_tls_session(asio::any_io_executor strand, const std::string& extra_ca_pem) {
  std::shared_ptr<ssl::context> context;
  try {
    context = net_detail::tls::client_context(extra_ca_pem);
  } catch (const std::exception& e) {
    throw WsError(e.what());
  }
  return std::make_shared<Session<TlsStream>>(std::move(strand), std::move(context));
}

}  // namespace zavro::platform::ws::detail
