// Sessions over plain TCP.
#include "platform/http_server_session.hpp"

namespace zavro::platform::http_server::detail {

Task<void> serve_plain(std::shared_ptr<State> state, tcp::socket socket, Lease lease) {
  if (state->stopped) co_return;
  auto [address, port] = peer_of(socket);
  // The peer is read before the socket moves into the stream, and `lease` keeps the Conn this
  // session refers to alive until the coroutine ends.
  HttpSession<beast::tcp_stream> session(state, *lease.conn(), beast::tcp_stream(std::move(socket)),
                                         std::move(address), port);
  co_await session.run();
}

}  // namespace zavro::platform::http_server::detail
