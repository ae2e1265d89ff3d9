// HttpClient's TLS connection (https://): TCP connect, then the handshake
// with peer verification (always on), then HTTP/1.1 over it.

#include <optional>

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "platform/http_client_detail.hpp"

namespace zavro::platform::http::detail {

namespace {

using net_detail::Failure;

// Carries HTTP exchanges over a TLS stream layered on TCP. For a fresh connection open() connects,
// sets the expected peer and shakes hands, and any failure ends the exchange before a byte of the
// request is sent. Timeouts belong to the TCP layer, so talk() gets both the TLS stream for data
// and tcp() for the deadline.
class TlsConnection final : public Connection {
 public:
  TlsConnection(const asio::any_io_executor& executor, ssl::context& context)
      : Connection(executor), stream_(strand_, context) {}

  asio::awaitable<Outcome> exchange(const Target& target, const Request& req, Deadline deadline, bool fresh,
                                    bool head) override {
    if (fresh) {
      std::optional<Outcome> failed = co_await open(target, deadline);
      if (failed) co_return std::move(*failed);
    }
    Outcome out = co_await talk(stream_, tcp(), buffer_, target, req, deadline, head);
    tcp().expires_never();
    co_return out;
  }

 protected:
  beast::tcp_stream& tcp() override { return beast::get_lowest_layer(stream_); }

 private:
  // Nothing when the connection is up and verified, else what went wrong.
  asio::awaitable<std::optional<Outcome>> open(const Target& target, Deadline deadline) {
    try {
      co_await net_detail::connect_tcp(tcp(), target, deadline);
      // Has to come before the handshake, which runs on this same native handle.
      net_detail::tls::expect_peer(stream_.native_handle(), target);
    } catch (const Failure& f) {
      if (f.step == Failure::Step::timeout) co_return timed_out(Stage::connect, f.what());
      co_return failure(Stage::connect, ErrorKind::connect, f.what(), f.cause);
    }
    // The handshake reads and writes through the TCP layer, so the expiry set there bounds it too.
    tcp().expires_at(deadline);
    auto [ec] = co_await stream_.async_handshake(ssl::stream_base::client, tuple_awaitable);
    if (!ec) co_return std::nullopt;
    // The clock is checked as well, so a handshake that fails with another code once the deadline
    // has passed still counts as a timeout.
    if (ec == beast::error::timeout || std::chrono::steady_clock::now() >= deadline)
      co_return timed_out(Stage::connect, "in the TLS handshake with " + target.host);
    co_return failure(Stage::connect, ErrorKind::connect,
                      fmt::format("TLS handshake with {} failed: {}", target.host,
                                  net_detail::tls::handshake_failure(ec, stream_.native_handle())),
                      ec.message());
  }

  beast::ssl_stream<beast::tcp_stream> stream_;
};

}  // namespace

std::unique_ptr<Connection> tls_connection(const asio::any_io_executor& executor, ssl::context& context) {
  return std::make_unique<TlsConnection>(executor, context);
}

}  // namespace zavro::platform::http::detail
