/*
 * Takes a WebSocket stream from unconnected to upgraded against one absolute deadline. TCP comes
 * first, then the TLS handshake if the stream type has one, then the HTTP upgrade carrying the
 * caller's headers. A step that fails ends the sequence with a WsError, worded either as a
 * time-out or as the failure itself. On success the TCP timer is still armed, and Session::open
 * turns it off.
 */
#pragma once
// Opening a WebSocket session: TCP, TLS when the stream has it, and the
// upgrade. Included by ws_client_plain.cpp and ws_client_tls_open.cpp only.

#include "platform/http.hpp"
#include "platform/ws_client_session.hpp"

namespace zavro::platform::ws::detail {

template <class Next>
asio::awaitable<void> open_stream(websocket::stream<Next>& ws, const Target& target, const Headers& headers,
                                  const SessionSettings& settings) {
  constexpr bool kTls = std::is_same_v<Next, TlsStream>;
  const auto deadline = settings.deadline;
  beast::tcp_stream& tcp = beast::get_lowest_layer(ws);
  auto timed_out = [&] {
    return WsError(fmt::format("WebSocket connection to {} timed out after {} ms", target.shown,
                               settings.connect_timeout.count()));
  };
  auto failed = [&](const std::string& what) {
    return WsError(fmt::format("WebSocket connection to {} failed: {}", target.shown, what));
  };
  auto expired = [&](const error_code& ec) {
    // The clock is checked too, so an error with another code that surfaces once the deadline has
    // passed is also reported as a time-out.
    return ec == beast::error::timeout || std::chrono::steady_clock::now() >= deadline;
  };

  try {
    co_await net_detail::connect_tcp(tcp, target, deadline, !kTls);
    if constexpr (kTls) net_detail::tls::expect_peer(ws.next_layer().native_handle(), target);
  } catch (const Failure& f) {
    if (f.step == Failure::Step::timeout) throw timed_out();
    throw failed(f.what());
  }
  if constexpr (kTls) {
    tcp.expires_at(deadline);
    auto [ec] = co_await ws.next_layer().async_handshake(ssl::stream_base::client, tuple_awaitable);
    if (ec) {
      if (expired(ec)) throw timed_out();
      throw failed(fmt::format("TLS handshake with {} failed: {}", target.host,
                               net_detail::tls::handshake_failure(ec, ws.next_layer().native_handle())));
    }
  }

  // The stream stores this function, so it captures its own copy of the headers. Because set()
  // replaces, a name listed twice keeps only its last value.
  ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  ws.read_message_max(kMaxMessageBytes);
  tcp.expires_at(deadline);
  websocket::response_type reply;
  auto [ec] = co_await ws.async_handshake(reply, target.host_header, target.target, tuple_awaitable);
  if (ec) {
    if (expired(ec)) throw timed_out();
    // The server answered but did not switch protocols, so reply holds its status; a 401, for
    // instance, is reported as "handshake refused with HTTP 401" plus the reason phrase.
    if (ec == websocket::error::upgrade_declined) {
      const int status = static_cast<int>(reply.result_int());
      throw failed(fmt::format("handshake refused with HTTP {} {}", status, http::reason_phrase(status)));
    }
    throw failed(ec.message());
  }
}

}  // namespace zavro::platform::ws::detail
