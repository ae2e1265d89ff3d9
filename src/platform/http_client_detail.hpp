#pragma once
// Inside HttpClient: one connection and what one exchange on it yields. The
// plain and the TLS connection are compiled in units of their own
// (http_client_plain.cpp, http_client_tls.cpp): each instantiates Beast's
// coroutine read and write for its one stream type only, which keeps every
// unit of the client short to build. Only the client's .cpp files include
// this.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "platform/http.hpp"
#include "platform/net_detail.hpp"

namespace zavro::platform::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using boost::system::error_code;
using net_detail::Deadline;
using net_detail::Target;

using Request = bhttp::request<bhttp::string_body>;

inline constexpr std::size_t kMaxHeaderBytes = 256u << 10;
// Room the read buffer is given for a reply. Beast reads no more than the
// buffer's free capacity at a time, at least 512 bytes: an empty buffer
// would take a 75 KB reply in some 150 reads, each with its own timer and
// strand hop. Beast never reads more than 64 KiB at once anyway.
inline constexpr std::size_t kReadChunkBytes = 64u << 10;

enum class Stage { connect, send, receive };

struct Outcome {
  bool ok = false;
  Response response;
  bool keep_alive = false;
  // Failure: where, whether the deadline caused it, whether the peer had
  // closed before sending anything (a stale keep-alive connection), words.
  Stage stage = Stage::connect;
  bool timed_out = false;
  bool nothing_received = false;
  ErrorKind kind = ErrorKind::connect;
  std::string detail;
  std::string cause;
  std::string timeout_step;
};

inline Outcome failure(Stage stage, ErrorKind kind, std::string detail, std::string cause = {}) {
  Outcome out;
  out.stage = stage;
  out.kind = kind;
  out.detail = std::move(detail);
  out.cause = std::move(cause);
  return out;
}

inline Outcome timed_out(Stage stage, std::string step) {
  Outcome out = failure(stage, ErrorKind::timeout, {});
  out.timed_out = true;
  out.timeout_step = std::move(step);
  return out;
}

// One HTTP/1.1 connection to one origin. It carries no state of any request
// or client between exchanges: headers, credentials and the deadline come
// with each exchange, and it is only kept when the reply left no byte
// unread. So an idle connection may serve the next client of the same
// origin and trust set.
class Connection {
 public:
  virtual ~Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Each connection keeps its own strand: Beast's timers and the I/O of one
  // stream must never run on two threads at once. exchange() runs on it.
  const asio::any_io_executor& strand() const { return strand_; }

  // Connects first when `fresh`, then sends the request and reads the reply.
  virtual asio::awaitable<Outcome> exchange(const Target& target, const Request& req, Deadline deadline, bool fresh,
                                            bool head) = 0;

  // An idle connection the peer has closed (or written to out of turn) must
  // not be used: a peek that would block means it is still quietly open.
  bool still_open();

 protected:
  explicit Connection(const asio::any_io_executor& executor);
  virtual beast::tcp_stream& tcp() = 0;

  asio::any_io_executor strand_;
  beast::flat_buffer buffer_;
};

// Both are opened on `executor`'s execution context and used only there.
std::unique_ptr<Connection> plain_connection(const asio::any_io_executor& executor);
std::unique_ptr<Connection> tls_connection(const asio::any_io_executor& executor, ssl::context& context);

inline bool closed_by_peer(const error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::error::connection_aborted || ec == ssl::error::stream_truncated;
}

inline constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Sends the request on `stream` (whose lowest layer is `tcp`) and reads the
// reply, all before `deadline`.
template <class Stream>
asio::awaitable<Outcome> talk(Stream& stream, beast::tcp_stream& tcp, beast::flat_buffer& buffer, const Target& target,
                              const Request& req, Deadline deadline, bool head) {
  auto expired = [&](const error_code& ec) {
    return ec == beast::error::timeout || std::chrono::steady_clock::now() >= deadline;
  };

  tcp.expires_at(deadline);
  auto [write_ec, written] = co_await bhttp::async_write(stream, req, tuple_awaitable);
  if (write_ec) {
    if (expired(write_ec)) co_return timed_out(Stage::send, "sending the request");
    Outcome out = failure(Stage::send, ErrorKind::send, write_ec.message(), write_ec.message());
    out.nothing_received = true;
    co_return out;
  }

  buffer.reserve(kReadChunkBytes);
  for (;;) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(kMaxBodyBytes);
    parser.header_limit(kMaxHeaderBytes);
    if (head) parser.skip(true);
    const bool had_bytes = buffer.size() > 0;
    auto [read_ec, read] = co_await bhttp::async_read(stream, buffer, parser, tuple_awaitable);
    // Without Content-Length the body runs to the end of the stream; a TLS
    // peer that then skips close_notify has still sent the whole body.
    if (read_ec == ssl::error::stream_truncated && parser.is_header_done() && parser.need_eof()) {
      error_code eof_ec;
      parser.put_eof(eof_ec);
      read_ec = eof_ec;
    }
    if (read_ec) {
      if (expired(read_ec)) co_return timed_out(Stage::receive, "waiting for the reply");
      if (read_ec == bhttp::error::body_limit)
        co_return failure(Stage::receive, ErrorKind::body,
                          fmt::format("response body is larger than the limit of {} MiB", kMaxBodyBytes >> 20));
      if (read_ec == bhttp::error::header_limit)
        co_return failure(Stage::receive, ErrorKind::receive, "response headers are too large");
      if (closed_by_peer(read_ec)) {
        Outcome out = failure(Stage::receive, ErrorKind::receive,
                              fmt::format("connection closed by {} before the reply was complete", target.host),
                              read_ec.message());
        out.nothing_received = !had_bytes && !parser.got_some();
        co_return out;
      }
      co_return failure(Stage::receive, ErrorKind::receive, read_ec.message(), read_ec.message());
    }

    auto message = parser.release();
    const int status = static_cast<int>(message.result_int());
    // An interim reply (100 Continue, 103 Early Hints) precedes the real one.
    if (status >= 100 && status < 200 && status != 101) continue;

    Outcome out;
    out.ok = true;
    out.response.status = status;
    out.response.reason = reason_phrase(status);
    for (const auto& field : message)
      out.response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    out.response.body = std::move(message.body());
    // Kept only with nothing left over: no byte of this reply may reach the
    // next request, which may be another client's.
    out.keep_alive = message.keep_alive() && !parser.need_eof() && buffer.size() == 0 && status != 101;
    // An idle connection holds no read room; the next exchange asks again.
    if (buffer.size() == 0) buffer.shrink_to_fit();
    co_return out;
  }
}

}  // namespace zavro::platform::http::detail
