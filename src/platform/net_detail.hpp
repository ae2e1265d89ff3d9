#pragma once
// Shared by the HTTP and WebSocket clients: address parsing, name
// resolution and TCP connect under one deadline, and the TLS client set-up.
// Only the clients' own .cpp files include this; it pulls in Asio, Beast and
// OpenSSL.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>

typedef struct ssl_st SSL;

namespace zavro::platform::net_detail {

using Deadline = std::chrono::steady_clock::time_point;

// What a caller asked for, split into the parts a connection needs.
struct Target {
  std::string scheme;      // "http", "https", "ws", "wss"
  bool tls = false;
  std::string host;        // without brackets, lower case for names
  bool host_is_ip = false;
  std::uint16_t port = 0;
  std::string host_header; // "host" or "host:port", IPv6 in brackets
  std::string target;      // path and query as sent, at least "/"
  std::string shown;       // scheme://host[:port]/path, query left out
  std::string origin;      // scheme://host:port, the keep-alive key
};

// Parses an absolute URL whose scheme is `plain_scheme` or `tls_scheme`.
// Throws std::invalid_argument with the reason.
Target parse_target(std::string_view url, std::string_view plain_scheme,
                    std::string_view tls_scheme);

// 127.0.0.0/8, ::1 or "localhost" (any letter case).
bool is_loopback_host(std::string_view host);

// The URL as it may appear in a message: the query (signatures, tokens) cut.
std::string shown_url(std::string_view url);

// A transport step that failed, before each client words it its own way.
struct Failure : std::runtime_error {
  enum class Step { resolve, connect, tls, timeout };
  Failure(Step step, std::string detail, std::string cause)
      : std::runtime_error(std::move(detail)), step(step), cause(std::move(cause)) {}
  Step step;
  std::string cause;  // the system's own error text
};

// Resolves the target's host and connects `stream` to the first address that
// answers, all before `deadline`. With `loopback_only`, addresses outside
// the loopback ranges are skipped. Throws Failure.
boost::asio::awaitable<void> connect_tcp(boost::beast::tcp_stream& stream, const Target& target,
                                         Deadline deadline, bool loopback_only = false);

namespace tls {

// A client context with peer verification on against the system's CA store,
// plus the given PEM certificates. Contexts are shared between clients with
// the same extra certificates. Throws std::invalid_argument for bad PEM.
std::shared_ptr<boost::asio::ssl::context> client_context(std::string_view extra_ca_pem);

// Sets SNI and the name (or address) the peer's certificate must carry.
void expect_peer(SSL* ssl, const Target& target);

// Words a failed handshake: the verification result when there is one.
std::string handshake_failure(const boost::system::error_code& ec, SSL* ssl);

}  // namespace tls

}  // namespace zavro::platform::net_detail
