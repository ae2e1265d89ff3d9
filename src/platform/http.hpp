#pragma once
// The HTTPS client every venue adapter owns. The header stays free of Asio,
// Beast and OpenSSL: dozens of adapters include it.

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/runtime.hpp"

namespace zavro::platform::http {

using runtime::Task;
using Headers = std::vector<std::pair<std::string, std::string>>;

// What went wrong, for callers that word transport failures by class.
enum class ErrorKind {
  invalid_request,  // malformed URL, method or header
  connect,          // name resolution, TCP connect, TLS handshake
  timeout,          // the request's total time-out expired
  send,             // writing the request
  receive,          // reading the reply: connection dropped, malformed reply
  body,             // reply body over the size limit, or not decodable
  status,           // check_status() on a reply outside 200..299
};

// Whether the server can have acted on a failed request: what a caller that
// must never send an order twice decides by.
enum class Delivery {
  not_sent,  // failed before the whole request was written (a bad request, no
             // connection, a write that broke off): there is nothing to act on
  unknown,   // written whole, then no complete reply (a time-out while
             // waiting, a dropped connection, an oversized reply)
  answered,  // a complete reply came; status() holds its code
};

// A failed request. The message says what happened and names the host; URLs
// in it never carry their query (it may hold a signature or a token).
struct HttpError : std::runtime_error {
  // `delivery` unset: the one its kind implies (connect, send and
  // invalid_request not sent; status and body answered; the rest unknown).
  HttpError(ErrorKind kind, const std::string& message, std::string cause = {},
            std::optional<Delivery> delivery = std::nullopt, int status = 0);
  ErrorKind kind() const noexcept { return kind_; }
  // The underlying system or library error text, empty when there is none.
  const std::string& cause() const noexcept { return cause_; }
  Delivery delivery() const noexcept { return delivery_; }
  // The reply's status code when one came, else 0.
  int status() const noexcept { return status_; }

 private:
  ErrorKind kind_;
  std::string cause_;
  Delivery delivery_;
  int status_;
};

struct Response {
  int status = 0;
  // The standard phrase of `status`, "<unknown status code>" when it has none.
  std::string reason;
  Headers headers;
  std::string body;

  // "401 Unauthorized".
  std::string status_text() const;
  // First header of that name, compared ignoring letter case.
  std::optional<std::string> header(std::string_view name) const;
  bool ok() const noexcept { return status >= 200 && status <= 299; }
  // Throws HttpError (status) "HTTP status 401 Unauthorized" unless ok().
  const Response& check_status() const;
  // The body as JSON; throws HttpError (body) "error decoding response body: ...".
  nlohmann::json json() const;
};

// The standard reason phrase of a status code, "<unknown status code>" when
// it has none.
std::string reason_phrase(int status);

struct ClientOptions {
  // One bound on the whole request: resolve, connect, TLS, write and read.
  std::chrono::milliseconds timeout{15000};
  // Extra trusted CA certificates (PEM), added to the system store.
  std::string extra_ca_pem{};
  // Sent as User-Agent when not empty.
  std::string user_agent{};
  // Sent with every request unless the request sets a header of that name.
  Headers default_headers{};
};

// Upper limit of a reply body.
inline constexpr std::size_t kMaxBodyBytes = 64u << 20;

// Safe to share between tasks; a request runs on the awaiting coroutine's
// executor. TLS peer verification is always on.
//
// Idle connections are kept per scheme, host, port and trust set (the system
// store plus extra_ca_pem) and shared by every client whose requests run on
// the same io_context: a client built after another one, to the same venue,
// starts on the warm connection instead of paying TCP and TLS again. A
// connection carries nothing of the client that used it before: headers,
// credentials and the time-out go with each request. A request that meets a
// kept connection the server has closed is sent once more on a new one when
// it cannot have been acted on or is safe to repeat (GET, PUT, DELETE and the
// like; never POST or PATCH).
class HttpClient {
 public:
  // Throws HttpError (invalid_request) when extra_ca_pem does not parse.
  explicit HttpClient(ClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // Sends one request; any status comes back as a Response. Transport
  // failures throw HttpError.
  Task<Response> request(std::string_view method, std::string_view url, Headers headers = {},
                         std::string body = {});

  Task<Response> get(std::string_view url, Headers headers = {});
  Task<Response> del(std::string_view url, Headers headers = {});
  // Content-Type: application/json.
  Task<Response> post_json(std::string_view url, std::string json_text, Headers headers = {});
  Task<Response> put_json(std::string_view url, std::string json_text, Headers headers = {});
  // Content-Type: application/x-www-form-urlencoded, names and values
  // percent-encoded (RFC 3986).
  Task<Response> post_form(std::string_view url, std::vector<std::pair<std::string, std::string>> fields,
                           Headers headers = {});

  const ClientOptions& options() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// How long a connection may stay idle and still be reused, for every client
// of the process (30 s unless changed; at most 8 are kept per origin and
// trust set). Older ones are closed when a request next uses their pool, or
// when their io_context goes. Tests shorten it; 0 turns reuse off.
void set_idle_timeout(std::chrono::milliseconds bound);
std::chrono::milliseconds idle_timeout();

// "a=1&b=x%20y": the form body post_form sends.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace zavro::platform::http
