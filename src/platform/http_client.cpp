// HttpClient: Beast HTTP/1.1 over TCP or TLS, one total deadline per
// request, idle connections kept per scheme, host and port.

#include "platform/http.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <fmt/format.h>

#include "platform/json.hpp"
#include "platform/net_detail.hpp"
#include "platform/text.hpp"

namespace zavro::platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using boost::system::error_code;
using net_detail::Deadline;
using net_detail::Failure;
using net_detail::Target;

// ---------------------------------------------------------------------------
// Errors and replies

HttpError::HttpError(ErrorKind kind, const std::string& message, std::string cause)
    : std::runtime_error(message), kind_(kind), cause_(std::move(cause)) {}

std::string reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

namespace {

using platform::text::iequals;

}  // namespace

std::string Response::status_text() const { return fmt::format("{} {}", status, reason); }

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

const Response& Response::check_status() const {
  if (!ok()) throw HttpError(ErrorKind::status, "HTTP status " + status_text());
  return *this;
}

nlohmann::json Response::json() const {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    throw HttpError(ErrorKind::body, fmt::format("error decoding response body: {}", e.what()), e.what());
  }
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += json::percent_encode(name);
    out += '=';
    out += json::percent_encode(value);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Connections and the idle pool

namespace {

constexpr std::size_t kMaxHeaderBytes = 256u << 10;
constexpr std::size_t kMaxIdlePerOrigin = 8;

struct Connection {
  Connection(const asio::any_io_executor& executor, ssl::context* tls_context)
      : strand(asio::make_strand(executor)) {
    if (tls_context)
      tls.emplace(strand, *tls_context);
    else
      plain.emplace(strand);
  }

  beast::tcp_stream& tcp() { return tls ? beast::get_lowest_layer(*tls) : *plain; }

  // An idle connection the peer has closed (or written to out of turn) must
  // not be used: a peek that would block means it is still quietly open.
  bool still_open() {
    auto& socket = tcp().socket();
    if (!socket.is_open()) return false;
    char byte;
    ssize_t got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  // Each connection keeps its own strand: Beast's timers and the I/O of one
  // stream must never run on two threads at once.
  asio::any_io_executor strand;
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
  beast::flat_buffer buffer;
};

// Idle connections live in a service of the io_context their sockets belong
// to, so they are reused only there and are closed before that context goes.
class IdlePool : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit IdlePool(asio::execution_context& context) : asio::execution_context::service(context) {}

  std::unique_ptr<Connection> take(const std::weak_ptr<const void>& owner, const std::string& origin) {
    for (;;) {
      std::unique_ptr<Connection> found;
      {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
          if (same_owner(it->owner, owner) && it->origin == origin) {
            found = std::move(it->connection);
            entries_.erase(std::next(it).base());
            break;
          }
        }
      }
      if (!found || found->still_open()) return found;
    }
  }

  void put(std::weak_ptr<const void> owner, std::string origin, std::unique_ptr<Connection> connection) {
    std::vector<Entry> dropped;
    {
      std::lock_guard lock(mutex_);
      std::size_t same = 0;
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->owner.expired()) {
          dropped.push_back(std::move(*it));
          it = entries_.erase(it);
        } else {
          if (same_owner(it->owner, owner) && it->origin == origin) ++same;
          ++it;
        }
      }
      if (same >= kMaxIdlePerOrigin) return;  // the connection closes as it goes out of scope
      entries_.push_back(Entry{std::move(owner), std::move(origin), std::move(connection)});
    }
  }

 private:
  struct Entry {
    std::weak_ptr<const void> owner;
    std::string origin;
    std::unique_ptr<Connection> connection;
  };

  static bool same_owner(const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
  }

  void shutdown() override {
    std::vector<Entry> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(entries_);
    }
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// ---------------------------------------------------------------------------
// One request on one connection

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

Outcome failure(Stage stage, ErrorKind kind, std::string detail, std::string cause = {}) {
  Outcome out;
  out.stage = stage;
  out.kind = kind;
  out.detail = std::move(detail);
  out.cause = std::move(cause);
  return out;
}

Outcome timed_out(Stage stage, std::string step) {
  Outcome out = failure(stage, ErrorKind::timeout, {});
  out.timed_out = true;
  out.timeout_step = std::move(step);
  return out;
}

bool closed_by_peer(const error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::error::connection_aborted || ec == ssl::error::stream_truncated;
}

using Request = bhttp::request<bhttp::string_body>;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

template <class Stream>
asio::awaitable<Outcome> talk(Stream& stream, Connection& conn, const Target& target, const Request& req,
                              Deadline deadline, bool head) {
  auto expired = [&](const error_code& ec) {
    return ec == beast::error::timeout || std::chrono::steady_clock::now() >= deadline;
  };

  conn.tcp().expires_at(deadline);
  auto [write_ec, written] = co_await bhttp::async_write(stream, req, tuple_awaitable);
  if (write_ec) {
    if (expired(write_ec)) co_return timed_out(Stage::send, "sending the request");
    Outcome out = failure(Stage::send, ErrorKind::send, write_ec.message(), write_ec.message());
    out.nothing_received = true;
    co_return out;
  }

  for (;;) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(kMaxBodyBytes);
    parser.header_limit(kMaxHeaderBytes);
    if (head) parser.skip(true);
    const bool had_bytes = conn.buffer.size() > 0;
    auto [read_ec, read] = co_await bhttp::async_read(stream, conn.buffer, parser, tuple_awaitable);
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
    out.keep_alive = message.keep_alive() && !parser.need_eof() && conn.buffer.size() == 0 && status != 101;
    co_return out;
  }
}

// Runs on the connection's strand: connects when the connection is new, then
// sends the request and reads the reply.
asio::awaitable<Outcome> exchange(Connection& conn, const Target& target, const Request& req, Deadline deadline,
                                  bool fresh, bool head) {
  if (fresh) {
    try {
      co_await net_detail::connect_tcp(conn.tcp(), target, deadline);
      if (conn.tls) {
        net_detail::tls::expect_peer(conn.tls->native_handle(), target);
        conn.tcp().expires_at(deadline);
        auto [ec] = co_await conn.tls->async_handshake(ssl::stream_base::client, tuple_awaitable);
        if (ec) {
          if (ec == beast::error::timeout || std::chrono::steady_clock::now() >= deadline)
            co_return timed_out(Stage::connect, "in the TLS handshake with " + target.host);
          co_return failure(Stage::connect, ErrorKind::connect,
                            fmt::format("TLS handshake with {} failed: {}", target.host,
                                        net_detail::tls::handshake_failure(ec, conn.tls->native_handle())),
                            ec.message());
        }
      }
    } catch (const Failure& f) {
      if (f.step == Failure::Step::timeout) co_return timed_out(Stage::connect, f.what());
      co_return failure(Stage::connect, ErrorKind::connect, f.what(), f.cause);
    }
  }
  // Two statements, not ?: with co_await in both arms, which GCC 12 miscompiles.
  Outcome out;
  if (conn.tls)
    out = co_await talk(*conn.tls, conn, target, req, deadline, head);
  else
    out = co_await talk(*conn.plain, conn, target, req, deadline, head);
  conn.tcp().expires_never();
  co_return out;
}

// ---------------------------------------------------------------------------
// Request building

constexpr auto is_token = platform::text::is_http_token;

bool is_field_value(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool replay_safe(std::string_view method) {
  for (std::string_view m : {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"})
    if (method == m) return true;
  return false;
}

}  // namespace

struct HttpClient::Impl {
  ClientOptions options;
  std::shared_ptr<ssl::context> tls;
};

namespace {

Request build_request(const HttpClient::Impl& impl, const std::string& method, const Target& target,
                      const Headers& headers, std::string body) {
  if (!is_token(method)) throw HttpError(ErrorKind::invalid_request, fmt::format("invalid HTTP method \"{}\"", method));
  Request req;
  req.version(11);
  if (auto verb = bhttp::string_to_verb(method); verb != bhttp::verb::unknown)
    req.method(verb);
  else
    req.method_string(method);
  req.target(target.target);

  auto add = [&](const std::string& name, const std::string& value) {
    if (!is_token(name)) throw HttpError(ErrorKind::invalid_request, fmt::format("invalid header name \"{}\"", name));
    // The value is not shown: it may be a key or a signature.
    if (!is_field_value(value))
      throw HttpError(ErrorKind::invalid_request, fmt::format("invalid value for header \"{}\"", name));
    req.insert(name, value);
  };
  auto named = [&](std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
  };
  for (const auto& [name, value] : impl.options.default_headers)
    if (!named(name)) add(name, value);
  for (const auto& [name, value] : headers) add(name, value);
  if (req.find(bhttp::field::host) == req.end()) req.set(bhttp::field::host, target.host_header);
  if (!impl.options.user_agent.empty() && req.find(bhttp::field::user_agent) == req.end())
    req.set(bhttp::field::user_agent, impl.options.user_agent);
  req.body() = std::move(body);
  req.prepare_payload();
  return req;
}

HttpError to_error(const Outcome& out, const Target& target, std::chrono::milliseconds timeout) {
  if (out.timed_out)
    return HttpError(ErrorKind::timeout,
                     fmt::format("request to {} timed out after {} ms", target.shown, timeout.count()),
                     out.timeout_step);
  if (out.stage == Stage::receive)
    return HttpError(out.kind, fmt::format("error reading response from {}: {}", target.shown, out.detail),
                     out.cause);
  return HttpError(out.kind, fmt::format("error sending request to {}: {}", target.shown, out.detail), out.cause);
}

asio::awaitable<Response> perform(std::shared_ptr<HttpClient::Impl> impl, std::string method, std::string url,
                                  Headers headers, std::string body) {
  Target target;
  try {
    target = net_detail::parse_target(url, "http", "https");
  } catch (const std::invalid_argument& e) {
    throw HttpError(ErrorKind::invalid_request,
                    fmt::format("invalid URL: \"{}\" ({})", net_detail::shown_url(url), e.what()));
  }
  const Request req = build_request(*impl, method, target, headers, std::move(body));
  const Deadline deadline = std::chrono::steady_clock::now() + impl->options.timeout;
  const bool head = method == "HEAD";

  auto executor = co_await asio::this_coro::executor;
  auto& context = asio::query(executor, asio::execution::context);
  const std::weak_ptr<const void> owner = impl;

  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Connection> conn;
    if (attempt == 0 && asio::has_service<IdlePool>(context))
      conn = asio::use_service<IdlePool>(context).take(owner, target.origin);
    const bool reused = conn != nullptr;
    if (!conn) conn = std::make_unique<Connection>(executor, target.tls ? impl->tls.get() : nullptr);

    Outcome out = co_await asio::co_spawn(conn->strand, exchange(*conn, target, req, deadline, !reused, head),
                                          asio::use_awaitable);
    if (out.ok) {
      if (out.keep_alive) asio::use_service<IdlePool>(context).put(owner, target.origin, std::move(conn));
      co_return std::move(out.response);
    }
    // A kept-alive connection the peer closed meanwhile is not the caller's
    // problem: once more on a new one, when the request cannot have been
    // acted on or may safely be repeated.
    const bool stale = reused && !out.timed_out && out.nothing_received;
    if (stale && (out.stage == Stage::send || replay_safe(method))) continue;
    throw to_error(out, target, impl->options.timeout);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// HttpClient

HttpClient::HttpClient(ClientOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  try {
    impl_->tls = net_detail::tls::client_context(impl_->options.extra_ca_pem);
  } catch (const std::exception& e) {
    throw HttpError(ErrorKind::invalid_request, e.what());
  }
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

const ClientOptions& HttpClient::options() const { return impl_->options; }

Task<Response> HttpClient::request(std::string_view method, std::string_view url, Headers headers,
                                   std::string body) {
  // Not a coroutine itself: the task owns copies, so the caller's views may
  // go before it is awaited.
  return perform(impl_, std::string(method), std::string(url), std::move(headers), std::move(body));
}

Task<Response> HttpClient::get(std::string_view url, Headers headers) {
  return request("GET", url, std::move(headers));
}

Task<Response> HttpClient::del(std::string_view url, Headers headers) {
  return request("DELETE", url, std::move(headers));
}

namespace {

Headers with_content_type(Headers headers, std::string_view type) {
  bool has = std::any_of(headers.begin(), headers.end(),
                         [](const auto& h) { return iequals(h.first, "Content-Type"); });
  if (!has) headers.emplace_back("Content-Type", std::string(type));
  return headers;
}

}  // namespace

Task<Response> HttpClient::post_json(std::string_view url, std::string json_text, Headers headers) {
  return request("POST", url, with_content_type(std::move(headers), "application/json"), std::move(json_text));
}

Task<Response> HttpClient::put_json(std::string_view url, std::string json_text, Headers headers) {
  return request("PUT", url, with_content_type(std::move(headers), "application/json"), std::move(json_text));
}

Task<Response> HttpClient::post_form(std::string_view url, std::vector<std::pair<std::string, std::string>> fields,
                                     Headers headers) {
  return request("POST", url, with_content_type(std::move(headers), "application/x-www-form-urlencoded"),
                 form_encode(fields));
}

}  // namespace zavro::platform::http
