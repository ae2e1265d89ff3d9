#pragma once
// Internal to the server: one connection's HTTP/1.1 session over one stream
// type. Only http_server_plain.cpp and http_server_tls.cpp include it; an
// upgrade goes on in the WebSocket units.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "platform/http_server_stream.hpp"

namespace zavro::platform::http_server::detail {

// --- HTTP session -----------------------------------------------------------

// A handler may ask for the connection to end with its own
// "Connection: close"; otherwise the request decides.
inline http::response<http::string_body> to_beast(Response response, unsigned version, bool keep_alive) {
  http::response<http::string_body> out;
  out.version(version);
  out.result(response.status);
  for (const auto& [name, value] : response.headers) out.insert(name, value);
  out.body() = std::move(response.body);
  out.keep_alive(keep_alive && out.keep_alive());
  out.prepare_payload();
  return out;
}

// The connection's read buffer, copying what the parser takes from it into
// `record`: the request line and header lines exactly as they came in.
// Beast drops the whitespace around field values; a check that must see a
// value as it was sent (a bearer token with nothing after it) reads the copy.
class RecordingBuffer {
 public:
  using const_buffers_type = beast::flat_buffer::const_buffers_type;
  using mutable_buffers_type = beast::flat_buffer::mutable_buffers_type;

  RecordingBuffer(beast::flat_buffer& inner, std::string& record) : inner_(inner), record_(record) {}
  std::size_t size() const { return inner_.size(); }
  std::size_t max_size() const { return inner_.max_size(); }
  std::size_t capacity() const { return inner_.capacity(); }
  const_buffers_type data() const { return inner_.data(); }
  mutable_buffers_type prepare(std::size_t n) { return inner_.prepare(n); }
  void commit(std::size_t n) { inner_.commit(n); }
  void consume(std::size_t n) {
    const auto bytes = inner_.data();
    record_.append(static_cast<const char*>(bytes.data()), std::min(n, bytes.size()));
    inner_.consume(n);
  }

 private:
  beast::flat_buffer& inner_;
  std::string& record_;
};

template <class Stream>
class HttpSession {
 public:
  HttpSession(std::shared_ptr<State> state, Conn& conn, Stream stream, std::string peer_address,
              std::uint16_t peer_port)
      : state_(std::move(state)),
        options_(state_->options),
        conn_(conn),
        stream_(std::move(stream)),
        peer_address_(std::move(peer_address)),
        peer_port_(peer_port) {}

  // Serves requests until the connection ends or turns into a WebSocket.
  Task<void> run() {
    conn_.close = [this] { close_stream(beast::get_lowest_layer(stream_)); };
    ForgetClose forget{conn_};
    for (bool first = true; !state_->stopped; first = false) {
      Parser parser;
      // A new connection waits from its accept on; one evicted before this
      // got to run ends here.
      if (!first) {
        start_waiting(*state_, conn_);
      } else if (conn_.waiting == 0) {
        co_return;
      }
      const bool read = co_await read_request(parser);
      // Evicted meanwhile: the place went to a newer connection.
      if (!stop_waiting(conn_) || !read || conn_.evicted) co_return;
      if (state_->stopped) co_return;
      auto message = parser.release();
      const bool upgrade = websocket::is_upgrade(message);
      // The body moves into the request: one copy of it per connection.
      auto request = to_request(message, true);
      auto found = co_await answer(state_->routes, request, upgrade, state_->stopped,
                                   options_.component);
      if (found.kind == Answer::Kind::drop) {
        close_stream(beast::get_lowest_layer(stream_));
        co_return;
      }
      if (found.kind == Answer::Kind::upgrade) {
        co_await serve_websocket(state_, conn_, std::move(stream_), std::move(message), std::move(request),
                                 *found.session);
        co_return;
      }
      auto after = co_await write(std::move(found.response), message.version(), message.keep_alive(),
                                  request.method == "HEAD");
      if (after == After::failed) co_return;
      if (after == After::close) {
        co_await graceful_close();
        co_return;
      }
    }
  }

 private:
  using Parser = http::request_parser<http::string_body>;
  using Message = http::request<http::string_body>;
  enum class After { failed, close, keep };

  auto& lowest() { return beast::get_lowest_layer(stream_); }

  // Reads one whole request; answers what cannot be served (413, 431, 400)
  // and says whether there is a request to serve.
  Task<bool> read_request(Parser& parser) {
    parser.header_limit(header_limit);
    parser.body_limit(options_.body_limit);
    lowest().expires_after(first_ ? std::min(options_.header_timeout, options_.first_request_timeout)
                                  : options_.header_timeout);
    first_ = false;
    head_.clear();
    trusted_.reset();
    RecordingBuffer recording(buffer_, head_);
    auto [hec, hn] = co_await http::async_read_header(stream_, recording, parser, use_tuple);
    (void)hn;
    if (hec) {
      co_await refuse_header(hec, parser.get().version());
      co_return false;
    }
    if (options_.trust) co_await judge(parser.get());
    if (!parser.is_done()) {
      const unsigned version = parser.get().version();
      if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, version};
        lowest().expires_after(options_.body_timeout);
        auto [cec, cn] = co_await http::async_write(stream_, go_on, use_tuple);
        (void)cn;
        if (cec) co_return false;
      }
      lowest().expires_after(options_.body_timeout);
      auto [bec, bn] = co_await http::async_read(stream_, buffer_, parser, use_tuple);
      (void)bn;
      if (bec) {
        co_await refuse_body(bec, version);
        co_return false;
      }
    }
    lowest().expires_never();
    co_return true;
  }

  // A malformed request gets an answer; a silent, slow or vanished client is
  // just cut off.
  static bool answerable(beast::error_code ec) {
    return ec.category() == http::make_error_code(http::error::bad_target).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
  }

  Task<void> refuse_header(beast::error_code ec, unsigned version) {
    if (ec == http::error::body_limit) {
      auto response = too_large();
      co_await reject(response, version);
    } else if (ec == http::error::header_limit) {
      auto response = Response::empty(431);
      co_await reject(response, 11);
    } else if (answerable(ec)) {
      auto response = Response::text("Bad Request", 400);
      co_await reject(response, 11);
    }
  }

  Task<void> refuse_body(beast::error_code ec, unsigned version) {
    if (ec == http::error::body_limit) {
      auto response = too_large();
      co_await reject(response, version);
    } else if (answerable(ec)) {
      auto response = Response::text("Failed to buffer the request body: " + ec.message(), 400);
      co_await reject(response, version);
    }
  }

  static Response too_large() {
    return Response::text("Failed to buffer the request body: length limit exceeded", 413);
  }

  // With `take_body`, the message's body moves into the request.
  Request to_request(Message& message, bool take_body) const {
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.peer_address = peer_address_;
    request.peer_port = peer_port_;
    for (const auto& field : message) {
      request.headers.emplace(platform::text::to_lower(field.name_string()), std::string(field.value()));
    }
    if (take_body) request.body = std::move(message.body());
    request.head = head_;
    request.trusted = trusted_;
    return request;
  }

  // Asks Options::trust about the request whose header is in; a check that
  // fails counts as no.
  Task<void> judge(Message& header) {
    auto probe = to_request(header, false);
    split_target(probe);
    bool trusted = false;
    try {
      trusted = co_await options_.trust(probe);
    } catch (...) {
      trusted = false;
    }
    trusted_ = trusted;
    set_trusted(*state_, conn_, trusted);
  }

  // Writes the answer and says whether the connection stays open for
  // another request. An answer to HEAD keeps its Content-Length but not its
  // body.
  Task<After> write(Response response, unsigned version, bool keep_alive, bool head_only = false) {
    auto out = to_beast(std::move(response), version, keep_alive);
    http::response_serializer<http::string_body> serializer(out);
    lowest().expires_after(options_.body_timeout);
    beast::error_code ec;
    if (head_only) {
      std::tie(ec, std::ignore) = co_await http::async_write_header(stream_, serializer, use_tuple);
    } else {
      std::tie(ec, std::ignore) = co_await http::async_write(stream_, serializer, use_tuple);
    }
    if (ec) co_return After::failed;
    co_return out.keep_alive() ? After::keep : After::close;
  }

  void shutdown_send() {
    if constexpr (is_plain<Stream>) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  // Answers a request we will not read to its end, then reads and discards
  // what the client is still sending for a moment: closing with unread data
  // would reset the connection and could destroy the answer in flight.
  Task<void> reject(const Response& response, unsigned version) {
    if (co_await write(response, version, false) != After::close) co_return;
    shutdown_send();
    lowest().expires_after(
        std::min<std::chrono::milliseconds>(options_.body_timeout, std::chrono::seconds(2)));
    std::size_t drained = buffer_.size();
    buffer_.clear();
    char sink[16 * 1024];
    while (drained < 64 * 1024 * 1024) {
      auto [ec, n] = co_await stream_.async_read_some(net::buffer(sink), use_tuple);
      if (ec) break;
      drained += n;
    }
  }

  Task<void> graceful_close() {
    if constexpr (is_plain<Stream>) {
      shutdown_send();
    } else {
      lowest().expires_after(options_.body_timeout);
      // A peer that hangs up without its own close_notify is expected here.
      co_await stream_.async_shutdown(use_tuple);
    }
    co_return;
  }

  std::shared_ptr<State> state_;
  const Options& options_;
  Conn& conn_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::string head_;  // the current request's header block as received
  std::optional<bool> trusted_;  // what Options::trust said of the current request
  bool first_ = true;  // no request read on this connection yet
  std::string peer_address_;
  std::uint16_t peer_port_;
};

}  // namespace zavro::platform::http_server::detail
