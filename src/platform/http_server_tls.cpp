// Sessions over TLS: the handshake, then the same session as plain TCP.
#include <boost/asio/ssl/stream.hpp>

#include "platform/http_server_session.hpp"

namespace zavro::platform::http_server::detail {

using TlsStream = net::ssl::stream<beast::tcp_stream>;

Task<void> serve_tls(std::shared_ptr<State> state, tcp::socket socket, Lease lease) {
  if (state->stopped) co_return;
  auto& conn = *lease.conn();
  auto [address, port] = peer_of(socket);
  TlsStream tls(beast::tcp_stream(std::move(socket)), *state->tls);
  {
    conn.close = [&tls] { close_stream(beast::get_lowest_layer(tls)); };
    ForgetClose forget{conn};
    beast::get_lowest_layer(tls).expires_after(state->options.header_timeout);
    auto [ec] = co_await tls.async_handshake(net::ssl::stream_base::server, use_tuple);
    if (ec || state->stopped) co_return;  // a client that refuses our certificate ends here
  }
  HttpSession<TlsStream> session(state, conn, std::move(tls), std::move(address), port);
  co_await session.run();
}

}  // namespace zavro::platform::http_server::detail
