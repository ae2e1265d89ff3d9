// HttpClient: Beast HTTP/1.1 over TCP or TLS, one total deadline per
// request, idle connections kept per origin and trust set and shared by
// every client whose requests run on the same io_context. The two kinds of
// connection are in http_client_plain.cpp and http_client_tls.cpp.

#include "platform/http.hpp"
#include "platform/http_fields.hpp"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "platform/http_client_detail.hpp"
#include "platform/json.hpp"
#include "platform/net_detail.hpp"
#include "platform/text.hpp"

namespace zavro::platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using net_detail::Deadline;
using net_detail::Target;

// ---------------------------------------------------------------------------
// Errors and replies

namespace {

Delivery implied_delivery(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid_request:
    case ErrorKind::connect:
    case ErrorKind::send:
      return Delivery::not_sent;
    case ErrorKind::status:
    case ErrorKind::body:
      return Delivery::answered;
    case ErrorKind::timeout:
    case ErrorKind::receive:
      break;
  }
  return Delivery::unknown;
}

}  // namespace

HttpError::HttpError(ErrorKind kind, const std::string& message, std::string cause, std::optional<Delivery> delivery,
                     int status)
    : std::runtime_error(message),
      kind_(kind),
      cause_(std::move(cause)),
      delivery_(delivery.value_or(implied_delivery(kind))),
      status_(status) {}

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
  if (!ok()) throw HttpError(ErrorKind::status, "HTTP status " + status_text(), {}, Delivery::answered, status);
  return *this;
}

nlohmann::json Response::json() const {
  try {
    return json::parse_outside(body);
  } catch (const nlohmann::json::parse_error& e) {
    throw HttpError(ErrorKind::body, fmt::format("error decoding response body: {}", e.what()), e.what(),
                    Delivery::answered, status);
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

namespace detail {

Connection::Connection(const asio::any_io_executor& executor) : strand_(asio::make_strand(executor)) {}

bool Connection::still_open() {
  auto& socket = tcp().socket();
  if (!socket.is_open()) return false;
  char byte;
  ssize_t got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace detail

namespace {

using detail::Connection;
using detail::Outcome;
using detail::Request;
using detail::Stage;

constexpr std::size_t kMaxIdlePerOrigin = 8;

std::atomic<std::int64_t> idle_timeout_ms{30'000};

// Which idle connections a request may take: the same origin, verified
// against the same trust set. TLS contexts live as long as the process, one
// per set of extra CA certificates, so the context's address names the set;
// a client with other certificates never gets a connection verified under
// them. Plain connections have none.
struct PoolKey {
  std::string origin;
  const ssl::context* trust = nullptr;
  bool operator==(const PoolKey&) const = default;
};

// Idle connections live in a service of the io_context their sockets belong
// to and are reused only by requests running there, so a socket never waits
// on a context that nobody runs any more, and all are closed before their
// context goes. In the program every request runs on the shared runtime, so
// this is one pool for the process: the next client to the same origin, such
// as the adapter rebuilt for the next command, finds the connection warm.
//
// There is no timer: a pending one would keep a private context's run()
// from returning. Connections idle past the bound are closed at the next
// take or put of the pool, never reused, and closed when the context goes.
class IdlePool : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit IdlePool(asio::execution_context& context) : asio::execution_context::service(context) {}

  std::unique_ptr<Connection> take(const PoolKey& key) {
    for (;;) {
      std::unique_ptr<Connection> found;
      std::vector<Entry> expired;
      {
        std::lock_guard lock(mutex_);
        expired = sweep();
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
          if (it->key == key) {
            found = std::move(it->connection);
            entries_.erase(std::next(it).base());
            break;
          }
        }
      }
      if (!found || found->still_open()) return found;
    }
  }

  void put(PoolKey key, std::unique_ptr<Connection> connection) {
    std::vector<Entry> expired;
    std::lock_guard lock(mutex_);
    expired = sweep();
    auto same = std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    // Over the cap the connection closes as it goes out of scope.
    if (static_cast<std::size_t>(same) >= kMaxIdlePerOrigin) return;
    entries_.push_back(Entry{std::move(key), std::move(connection), std::chrono::steady_clock::now()});
  }

 private:
  struct Entry {
    PoolKey key;
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point idle_since;
  };

  // Takes out the entries idle for the bound or longer; the caller closes
  // them once the lock is released.
  std::vector<Entry> sweep() {
    const auto bound = std::chrono::milliseconds(idle_timeout_ms.load(std::memory_order_relaxed));
    const auto now = std::chrono::steady_clock::now();
    std::vector<Entry> expired;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (now - it->idle_since >= bound) {
        expired.push_back(std::move(*it));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    return expired;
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

// Until the request is written whole the server has nothing it could act on
// (the same rule the stale-connection resend below stands on); once it is,
// only a complete reply says what became of it.
HttpError to_error(const Outcome& out, const Target& target, std::chrono::milliseconds timeout) {
  const Delivery delivery = out.stage == Stage::receive ? Delivery::unknown : Delivery::not_sent;
  if (out.timed_out)
    return HttpError(ErrorKind::timeout,
                     fmt::format("request to {} timed out after {} ms", target.shown, timeout.count()),
                     out.timeout_step, delivery);
  if (out.stage == Stage::receive)
    return HttpError(out.kind, fmt::format("error reading response from {}: {}", target.shown, out.detail),
                     out.cause, delivery);
  return HttpError(out.kind, fmt::format("error sending request to {}: {}", target.shown, out.detail), out.cause,
                   delivery);
}

// Runs the exchange on its connection's strand and carries the caller's
// cancellation over to it. The caller may be cancelled from any thread (a
// time limit or a race won by another request), while the exchange's pending
// operations may be touched only on the strand. Handing the caller's slot to
// co_spawn directly is not safe here: for an awaiting coroutine, Asio forwards
// a cancellation by dispatching a bare pointer to a signal that lives in the
// caller's slot, and when the exchange ends first the caller resumes, clears
// its slot and frees that signal before the dispatched emit runs on the
// strand. Here the signal is shared by everyone who may still emit it, and it
// is only ever emitted on the strand.
asio::awaitable<Outcome> exchange_on_strand(Connection& conn, const Target& target, const Request& req,
                                            Deadline deadline, bool fresh, bool head) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot caller = state.slot();
  if (caller.is_connected()) {
    caller.assign([signal, strand = conn.strand()](asio::cancellation_type type) {
      if (type == asio::cancellation_type::none) return;
      asio::post(strand, [signal, type] { signal->emit(type); });
    });
  }
  auto on_strand = asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable);
  Outcome out = co_await asio::co_spawn(conn.strand(), conn.exchange(target, req, deadline, fresh, head), on_strand);
  if (caller.is_connected()) caller.clear();
  co_return out;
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
  const PoolKey key{target.origin, target.tls ? impl->tls.get() : nullptr};

  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Connection> conn;
    if (attempt == 0 && asio::has_service<IdlePool>(context)) conn = asio::use_service<IdlePool>(context).take(key);
    const bool reused = conn != nullptr;
    if (!conn) conn = target.tls ? detail::tls_connection(executor, *impl->tls) : detail::plain_connection(executor);

    Outcome out = co_await exchange_on_strand(*conn, target, req, deadline, !reused, head);
    if (out.ok) {
      if (out.keep_alive) asio::use_service<IdlePool>(context).put(key, std::move(conn));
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

void check_header_value(std::string_view name, std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      throw HttpError(ErrorKind::invalid_request, fmt::format("invalid value for header \"{}\"", name));
}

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

void set_idle_timeout(std::chrono::milliseconds bound) {
  idle_timeout_ms.store(std::max<std::int64_t>(bound.count(), 0), std::memory_order_relaxed);
}

std::chrono::milliseconds idle_timeout() {
  return std::chrono::milliseconds(idle_timeout_ms.load(std::memory_order_relaxed));
}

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
