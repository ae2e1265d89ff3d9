#pragma once
// A small HTTP/1.1 and WebSocket server: explicit address and port, routes by
// method and path pattern ("/rules/{id}"), JSON bodies with a size limit,
// header and body time-outs, a cap on open connections and optional TLS.
// Beast and Asio stay in the .cpp files; only the light awaitable header is
// here. The routing half (http_server_routes.cpp) has no Beast at all; the
// sessions are compiled once per stream type (http_server_plain.cpp,
// http_server_tls.cpp, and the WebSocket ones in http_server_ws_*.cpp)
// from templates in internal headers.
//
//   http_server::Server server({.address = "127.0.0.1", .port = 0});
//   server.route("GET", "/rules/{id}", [](const Request& req) {
//     return Response::json({{"id", req.capture("id")}});
//   });
//   server.websocket("/live", [](std::shared_ptr<WsSession> ws) -> Task<void> {
//     while (auto text = co_await ws->receive()) co_await ws->send(*text);
//   });
//   server.start();            // own thread; or start(io_context&)
//   server.port();             // the bound port

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace boost::asio {
class io_context;
}

namespace zavro::platform::http_server {

template <typename T = void>
using Task = boost::asio::awaitable<T>;

struct Request {
  std::string method;  // "GET", as sent
  std::string target;  // as sent: "/a/b%20c?x=1"
  std::string path;    // the target without its query, still percent-encoded
  std::map<std::string, std::string> query;             // decoded; a repeated key keeps the last
  std::multimap<std::string, std::string> headers;      // lower-cased names, arrival order kept
  std::string body;
  std::map<std::string, std::string> captures;          // decoded "{name}" path segments
  std::string peer_address;                             // "127.0.0.1"
  std::uint16_t peer_port = 0;
  // The request line and header lines as received, up to the blank line;
  // empty for a request that was not read off a connection.
  std::string head;
  // What Options::trust said of this request; nothing when the server has
  // no such check or the request was not read off a connection.
  std::optional<bool> trusted;

  // First header of that name (any case), or nothing. Its value is the
  // parsed one: without the whitespace around it, folded lines joined.
  std::optional<std::string> header(std::string_view name) const;
  // The same header as its line came in: only the whitespace after the
  // colon is dropped, anything at the end of the line is kept, and a value
  // folded over several lines keeps its line breaks. A request without
  // `head` answers the parsed header.
  std::optional<std::string> header_as_sent(std::string_view name) const;
  // The same with nothing dropped: every byte after the colon.
  std::optional<std::string> header_verbatim(std::string_view name) const;
  // A captured segment, or "" when the route has no such name.
  std::string capture(std::string_view name) const;
};

struct Response {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};

  // 200 (or `status`) with the compact JSON text and "application/json".
  static Response json(const nlohmann::json& value, unsigned status = 200);
  // Plain text with "text/plain; charset=utf-8".
  static Response text(std::string body, unsigned status = 200);
  // No body at all.
  static Response empty(unsigned status);
  Response& header(std::string name, std::string value);
};

// Thrown by a handler (or a helper below) to answer `status` with `what()`
// as a plain-text body.
struct HttpError : std::runtime_error {
  HttpError(unsigned status, const std::string& message)
      : std::runtime_error(message), status(status) {}
  unsigned status;
};

// Thrown by a handler to close the connection without any answer (test fakes
// use it to imitate a dropped connection).
struct DropConnection {};

// The request body as JSON. Throws HttpError 415 "Expected request with
// `Content-Type: application/json`" unless the content type is
// application/json (parameters allowed) or an application/...+json type, and
// 400 "Failed to parse the request body as JSON: {reason}" on bad JSON.
nlohmann::json json_body(const Request& request);

// One upgraded WebSocket connection. Outgoing frames go through one bounded
// queue that a single writer drains in order; receive() may wait meanwhile.
// send(), post() and the closes may be called from any thread while the
// server is running.
//
// A peer that does not read what it is sent fills the queue. Once the queue
// would hold more than Options::ws_queue_bytes or ws_queue_messages (one
// frame alone may be larger, when nothing else waits), what is queued is
// dropped and the session is closed with 1008 (policy violation): 1013 (try
// again later) would invite the same client to reconnect and do the same.
// The close frame follows the frame being written. A write, the close
// included, that the peer does not take within Options::body_timeout cuts
// the connection off.
class WsSession {
 public:
  static constexpr std::uint16_t overflow_close_code = 1008;

  virtual ~WsSession() = default;
  // The upgrade request (headers, query, captures).
  virtual const Request& request() const = 0;
  // Next text frame; nothing once the peer closed or the connection failed.
  // Binary frames are skipped; pings are answered on the way. One receive()
  // at a time.
  virtual Task<std::optional<std::string>> receive() = 0;
  // Queues one text frame and returns; throws when the session is closed or
  // closing, or when this frame overflows the queue (which closes it).
  virtual Task<void> send(std::string text) = 0;
  // Queues a close frame with `code` and `reason` after what is queued and
  // waits until the writer is done (the close is out, the peer is gone or
  // the write time-out cut it off); never throws.
  virtual Task<void> close(std::uint16_t code = 1000, std::string reason = {}) = 0;
  // Fire and forget, from any thread; failures and overflow are not
  // reported (an overflow still closes the session).
  virtual void post(std::string text) = 0;
  virtual void post_close(std::uint16_t code = 1000, std::string reason = {}) = 0;
  // Open and not closing.
  virtual bool is_open() const = 0;
};

using Handler = std::function<Response(const Request&)>;
using AsyncHandler = std::function<Task<Response>(const Request&)>;
using WsHandler = std::function<Task<void>(std::shared_ptr<WsSession>)>;
// Decides on an upgrade before it happens: nothing accepts it, a Response
// refuses it with that answer (for example 401).
using WsGate = std::function<std::optional<Response>(const Request&)>;
// The same decision for a gate that has to wait (on the blocking pool, say).
using AsyncWsGate = std::function<Task<std::optional<Response>>(const Request&)>;

struct TlsIdentity {
  std::string certificate_chain_pem;
  std::string private_key_pem;
};

struct Options {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: an ephemeral port, see Server::port()
  std::size_t body_limit = 2 * 1024 * 1024;
  std::chrono::milliseconds header_timeout{30'000};  // also the keep-alive idle time
  // How long a new connection may take to send its first request header:
  // one that connects and says nothing is let go early.
  std::chrono::milliseconds first_request_timeout{10'000};
  std::chrono::milliseconds body_timeout{60'000};    // reading the body, writing the answer or a frame
  // Open connections, in all and from one peer address (0: no cap per
  // peer). A new connection beyond either cap takes the place of an
  // untrusted connection (see trust), or else of the connection that has
  // waited longest without sending a complete request (from that peer, for
  // the peer cap): idle connections cannot lock anyone out. When every
  // connection is busy and trusted, the new one is closed at once.
  std::size_t max_connections = 256;
  std::size_t max_connections_per_peer = 0;
  // Tells requests that carry what this server trusts (the bridge: its
  // pairing token) from the others; asked once per request when its header
  // is in, before its body is read. A connection whose latest request was
  // not trusted, or that has sent none yet, is untrusted: under either cap
  // the oldest untrusted connection gives its place first, whatever it is
  // doing (reading, being served, writing an answer nobody reads), and
  // untrusted connections hold at most max_connections - trusted_reserve
  // places between them, so that any number of peer addresses cannot take
  // the places of trusted ones. Without it every connection is trusted.
  std::function<Task<bool>(const Request&)> trust{};
  std::size_t trusted_reserve = 0;
  std::size_t ws_message_limit = 1024 * 1024;       // largest frame received
  // Outgoing WebSocket frames waiting for a slow reader, per session; see
  // WsSession for what happens beyond them.
  std::size_t ws_queue_bytes = 4 * 1024 * 1024;
  std::size_t ws_queue_messages = 4096;
  std::optional<TlsIdentity> tls{};
  std::string component = "http_server";  // diagnostics prefix "[component] "
};

class Server {
 public:
  explicit Server(Options options = {});
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Routes are registered before start(). A pattern is a path whose segments
  // are literals or "{name}" captures of exactly one non-empty segment.
  void route(std::string method, std::string pattern, Handler handler);
  void route(std::string method, std::string pattern, AsyncHandler handler);
  // A GET route that upgrades to WebSocket; a plain GET there gets 400.
  void websocket(std::string pattern, WsHandler session, WsGate gate = {});
  void websocket(std::string pattern, WsHandler session, AsyncWsGate gate);
  // What requests that match no route get instead of 404/405, and upgrade
  // requests that match no WebSocket route (test fakes answer anything).
  void fallback(AsyncHandler handler);
  void fallback_websocket(WsHandler session, WsGate gate = {});

  // Binds and listens; throws std::system_error with the system's text when
  // the address cannot be bound or the TLS identity cannot be loaded.
  // Runs on `threads` threads of its own ...
  void start(unsigned threads = 1);
  // ... or on a context the caller runs.
  void start(boost::asio::io_context& context);
  // Stops listening, closes every open connection (also those in a TLS or
  // WebSocket handshake), cancels what their handlers wait for, and returns
  // once no connection, session or handler of this server remains: after it
  // no handler starts or runs. Idempotent; the destructor calls it.
  //
  // Called from a thread that is running the caller's context (from a
  // handler, say), stop() cannot wait, since what it would wait for needs
  // that thread: it starts the same shutdown and returns at once, and the
  // remaining connections end as soon as that thread gets back to the
  // context; no new request or session starts after the call. On a context
  // that its caller has stopped, stop() waits for nothing either; otherwise
  // someone must be running the context for stop() to return. Do not call it
  // from a handler of a server started with start(threads).
  void stop();

  std::uint16_t port() const;
  const std::string& address() const;
  std::size_t open_connections() const;
  // TCP connections accepted since start, including those closed at once
  // for the connection cap.
  std::size_t accepted_connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zavro::platform::http_server
