#include "platform/http_server.hpp"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <deque>
#include <system_error>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace zavro::platform::http_server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t header_limit = 16 * 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t min = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto n = static_cast<unsigned char>(text[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (n & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// "/a/b" -> {"a", "b"}; "/" -> {}; "/a/" -> {"a", ""}.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path == "/") return out;
  if (path.front() == '/') path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

struct Route {
  std::string method;
  std::vector<std::string> segments;  // "{name}" marks a capture
  bool websocket = false;
  AsyncHandler handler;
  WsHandler session;
  WsGate gate;
};

bool is_capture(const std::string& segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Matches the encoded path segments against a route; fills the decoded
// captures. Throws HttpError 400 on a capture that is not UTF-8.
bool match(const Route& route, const std::vector<std::string_view>& path,
           std::map<std::string, std::string>* captures) {
  if (route.segments.size() != path.size()) return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto& want = route.segments[i];
    if (is_capture(want)) {
      if (path[i].empty()) return false;
    } else if (want != path[i]) {
      return false;
    }
  }
  if (captures) {
    for (std::size_t i = 0; i < path.size(); ++i) {
      const auto& want = route.segments[i];
      if (!is_capture(want)) continue;
      auto decoded = boost::urls::pct_string_view(path[i]).decode();
      if (!valid_utf8(decoded)) throw HttpError(400, "Invalid URL: path segment is not valid UTF-8");
      (*captures)[want.substr(1, want.size() - 2)] = std::move(decoded);
    }
  }
  return true;
}

// One open connection, so that stop() can close it from another thread.
// `close` is only touched on the connection's strand.
struct Conn {
  net::any_io_executor strand;
  std::function<void()> close;
};

void log_line(const std::string& component, const std::string& text) {
  std::fprintf(stderr, "[%s] %s\n", component.c_str(), text.c_str());
}

}  // namespace

struct State {
  Options options;
  std::vector<Route> routes;
  AsyncHandler fallback;
  WsHandler fallback_session;
  WsGate fallback_gate;
  std::unique_ptr<net::ssl::context> tls;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  std::atomic<std::size_t> open{0};
  std::atomic<std::size_t> accepted{0};
  std::atomic<bool> stopped{false};

  std::mutex mutex;
  std::uint64_t next_conn = 0;
  std::map<std::uint64_t, std::shared_ptr<Conn>> conns;

  std::pair<std::uint64_t, std::shared_ptr<Conn>> add_conn(net::any_io_executor strand) {
    auto conn = std::make_shared<Conn>();
    conn->strand = std::move(strand);
    std::lock_guard lock(mutex);
    auto id = next_conn++;
    conns.emplace(id, conn);
    return {id, conn};
  }
  void remove_conn(std::uint64_t id) {
    std::lock_guard lock(mutex);
    conns.erase(id);
  }
};

namespace {

// Holds one place under the connection cap for as long as it lives.
struct Slot {
  explicit Slot(std::shared_ptr<State> s) : state(std::move(s)) { ++state->open; }
  Slot(Slot&& other) noexcept : state(std::move(other.state)) {}
  Slot(const Slot&) = delete;
  ~Slot() {
    if (state) --state->open;
  }
  std::shared_ptr<State> state;
};

// Removes the connection from the registry and forgets its closer.
struct ConnGuard {
  std::shared_ptr<State> state;
  std::uint64_t id;
  std::shared_ptr<Conn> conn;
  ~ConnGuard() {
    conn->close = nullptr;
    state->remove_conn(id);
  }
};

void close_stream(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream.close();
}

template <class Stream>
net::awaitable<void> graceful_close(Stream& stream, std::chrono::milliseconds timeout) {
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  } else {
    beast::get_lowest_layer(stream).expires_after(timeout);
    // A peer that hangs up without its own close_notify is expected here.
    co_await stream.async_shutdown(use_tuple);
  }
  co_return;
}

// A handler may ask for the connection to end with its own
// "Connection: close"; otherwise the request decides.
http::response<http::string_body> to_beast(const Response& response, unsigned version,
                                           bool keep_alive) {
  http::response<http::string_body> out;
  out.version(version);
  out.result(response.status);
  for (const auto& [name, value] : response.headers) out.insert(name, value);
  out.body() = response.body;
  out.keep_alive(keep_alive && out.keep_alive());
  out.prepare_payload();
  return out;
}

Response error_response(unsigned status, std::string text) {
  return Response::text(std::move(text), status);
}

// --- WebSocket session ------------------------------------------------------

template <class Stream>
class WsSessionImpl final : public WsSession,
                            public std::enable_shared_from_this<WsSessionImpl<Stream>> {
 public:
  WsSessionImpl(websocket::stream<Stream> ws, Request request)
      : ws_(std::move(ws)), request_(std::move(request)), strand_(ws_.get_executor()) {}

  const Request& request() const override { return request_; }

  Task<std::optional<std::string>> receive() override {
    for (;;) {
      if (!open_) co_return std::nullopt;
      buffer_.clear();
      auto [ec, n] = co_await ws_.async_read(buffer_, use_tuple);
      (void)n;
      if (ec) {  // closed by the peer, by us, or the connection failed
        open_ = false;
        co_return std::nullopt;
      }
      if (ws_.got_text()) co_return beast::buffers_to_string(buffer_.data());
    }
  }

  Task<void> send(std::string text) override {
    auto turn = co_await wait_turn();
    if (!open_) throw std::runtime_error("WebSocket send failed: connection closed");
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(net::buffer(text), use_tuple);
    (void)n;
    if (ec) {
      open_ = false;
      throw std::runtime_error(fmt::format("WebSocket send failed: {}", ec.message()));
    }
  }

  Task<void> close(std::uint16_t code, std::string reason) override {
    auto turn = co_await wait_turn();
    if (!open_ || closing_) co_return;
    closing_ = true;
    websocket::close_reason why(code);
    // The protocol allows 123 bytes of reason.
    why.reason.assign(reason.data(), std::min(reason.size(), why.reason.max_size()));
    auto [ec] = co_await ws_.async_close(why, use_tuple);
    (void)ec;  // the peer may already be gone; the close is best effort
    open_ = false;
  }

  void post(std::string text) override {
    auto self = this->shared_from_this();
    net::co_spawn(
        strand_,
        [self, text = std::move(text)]() mutable -> Task<void> {
          try {
            co_await self->send(std::move(text));
          } catch (const std::exception&) {
            // fire and forget: a gone peer is not an error here
          }
        },
        net::detached);
  }

  void post_close(std::uint16_t code, std::string reason) override {
    auto self = this->shared_from_this();
    net::co_spawn(
        strand_,
        [self, code, reason = std::move(reason)]() mutable -> Task<void> {
          co_await self->close(code, std::move(reason));
        },
        net::detached);
  }

  bool is_open() const override { return open_ && !closing_; }

  // Closes the socket at once; on the strand.
  void abort() {
    open_ = false;
    close_stream(beast::get_lowest_layer(ws_));
  }

 private:
  // Writes (frames and the close) go out one at a time, in the order they
  // were asked for: a ticket per writer, served in turn.
  struct Turn {
    WsSessionImpl* owner;
    Turn(WsSessionImpl* o) : owner(o) {}
    Turn(Turn&& other) noexcept : owner(std::exchange(other.owner, nullptr)) {}
    ~Turn() {
      if (owner) owner->next_turn();
    }
  };

  Task<Turn> wait_turn() {
    auto ticket = next_ticket_++;
    while (serving_ != ticket) {
      auto timer = std::make_shared<net::steady_timer>(strand_, net::steady_timer::time_point::max());
      waiters_.push_back(timer);
      co_await timer->async_wait(use_tuple);
    }
    co_return Turn{this};
  }

  void next_turn() {
    ++serving_;
    for (auto& timer : waiters_) timer->cancel();
    waiters_.clear();
  }

  websocket::stream<Stream> ws_;
  Request request_;
  net::any_io_executor strand_;
  beast::flat_buffer buffer_;
  std::atomic<bool> open_{true};
  std::atomic<bool> closing_{false};
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  std::vector<std::shared_ptr<net::steady_timer>> waiters_;
};

template <class Stream>
net::awaitable<void> serve_websocket(std::shared_ptr<State> state, std::shared_ptr<Conn> conn,
                                     Stream stream, http::request<http::string_body> upgrade,
                                     Request request, WsHandler handler) {
  websocket::stream<Stream> ws(std::move(stream));
  beast::get_lowest_layer(ws).expires_never();  // the WebSocket layer keeps its own timers
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = state->options.header_timeout;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  ws.read_message_max(state->options.ws_message_limit);

  auto [ec] = co_await ws.async_accept(upgrade, use_tuple);
  if (ec) co_return;

  auto session = std::make_shared<WsSessionImpl<Stream>>(std::move(ws), std::move(request));
  conn->close = [session] { session->abort(); };
  try {
    co_await handler(session);
  } catch (const std::exception& e) {
    log_line(state->options.component,
             fmt::format("WebSocket session on {} failed: {}", session->request().path, e.what()));
  }
  if (session->is_open()) co_await session->close(1000, {});
  // A stream still referenced by a stray post() must not keep the socket.
  session->abort();
}

// Finds what answers a request: a route, the fallback, or 404/405.
struct Dispatch {
  const Route* route = nullptr;
  bool path_known = false;
  bool plain_get_on_websocket = false;
};

Dispatch find_route(const State& state, Request& request, bool upgrade) {
  Dispatch out;
  auto segments = split_path(request.path);
  const Route* candidate = nullptr;
  for (const auto& route : state.routes) {
    if (!match(route, segments, nullptr)) continue;
    out.path_known = true;
    if (route.method != request.method) continue;
    if (route.websocket == upgrade) {
      out.route = &route;
      break;
    }
    if (!candidate) candidate = &route;
  }
  if (!out.route && candidate) {
    if (candidate->websocket) {
      out.plain_get_on_websocket = true;
      return out;
    }
    out.route = candidate;  // an upgrade request to a plain route is served as HTTP
  }
  if (out.route) match(*out.route, segments, &request.captures);
  return out;
}

template <class Stream>
net::awaitable<void> serve_http(std::shared_ptr<State> state, std::shared_ptr<Conn> conn,
                                Stream stream, std::string peer_address, std::uint16_t peer_port) {
  const auto& options = state->options;
  conn->close = [&stream] { close_stream(beast::get_lowest_layer(stream)); };
  beast::flat_buffer buffer;

  // Writes the answer and says whether the connection stays open for
  // another request. An answer to HEAD keeps its Content-Length but not its
  // body.
  enum class After { failed, close, keep };
  auto write = [&](const Response& response, unsigned version, bool keep_alive,
                   bool head_only = false) -> Task<After> {
    auto out = to_beast(response, version, keep_alive);
    http::response_serializer<http::string_body> serializer(out);
    beast::get_lowest_layer(stream).expires_after(options.body_timeout);
    beast::error_code ec;
    if (head_only) {
      std::tie(ec, std::ignore) = co_await http::async_write_header(stream, serializer, use_tuple);
    } else {
      std::tie(ec, std::ignore) = co_await http::async_write(stream, serializer, use_tuple);
    }
    if (ec) co_return After::failed;
    co_return out.keep_alive() ? After::keep : After::close;
  };

  // Answers a request we will not read to its end, then reads and discards
  // what the client is still sending for a moment: closing with unread data
  // would reset the connection and could destroy the answer in flight.
  auto reject = [&](const Response& response, unsigned version) -> Task<void> {
    if (co_await write(response, version, false) == After::close) {
      if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      }
      beast::get_lowest_layer(stream).expires_after(
          std::min<std::chrono::milliseconds>(options.body_timeout, std::chrono::seconds(2)));
      std::size_t drained = buffer.size();
      buffer.clear();
      char sink[16 * 1024];
      while (drained < 64 * 1024 * 1024) {
        auto [ec, n] = co_await stream.async_read_some(net::buffer(sink), use_tuple);
        if (ec) break;
        drained += n;
      }
    }
  };

  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(header_limit);
    parser.body_limit(options.body_limit);

    beast::get_lowest_layer(stream).expires_after(options.header_timeout);
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    (void)hn;
    if (hec == http::error::body_limit) {
      co_await reject(error_response(413, "Failed to buffer the request body: length limit exceeded"),
                      parser.get().version());
      co_return;
    }
    if (hec == http::error::header_limit) {
      co_await reject(Response::empty(431), 11);
      co_return;
    }
    if (hec) {
      // A malformed request gets an answer; a silent, slow or vanished
      // client is just cut off.
      if (hec.category() == http::make_error_code(http::error::bad_target).category() &&
          hec != http::error::end_of_stream && hec != http::error::partial_message) {
        co_await reject(error_response(400, "Bad Request"), 11);
      }
      co_return;
    }

    auto& head = parser.get();
    const bool upgrade = websocket::is_upgrade(head);
    if (!parser.is_done()) {
      auto expect = head[http::field::expect];
      if (beast::iequals(expect, "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, head.version()};
        beast::get_lowest_layer(stream).expires_after(options.body_timeout);
        auto [cec, cn] = co_await http::async_write(stream, go_on, use_tuple);
        (void)cn;
        if (cec) co_return;
      }
      beast::get_lowest_layer(stream).expires_after(options.body_timeout);
      auto [bec, bn] = co_await http::async_read(stream, buffer, parser, use_tuple);
      (void)bn;
      if (bec == http::error::body_limit) {
        co_await reject(error_response(413, "Failed to buffer the request body: length limit exceeded"),
                        head.version());
        co_return;
      }
      if (bec) {
        if (bec.category() == http::make_error_code(http::error::bad_target).category() &&
            bec != http::error::partial_message) {
          co_await reject(error_response(400, "Failed to buffer the request body: " + bec.message()),
                          head.version());
        }
        co_return;
      }
    }
    beast::get_lowest_layer(stream).expires_never();

    auto message = parser.release();
    const unsigned version = message.version();
    const bool keep_alive = message.keep_alive();

    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.peer_address = peer_address;
    request.peer_port = peer_port;
    for (const auto& field : message) {
      request.headers.emplace(lower(field.name_string()), std::string(field.value()));
    }
    request.body = message.body();

    Response response;
    bool drop = false;
    bool answered = false;
    try {
      auto url = boost::urls::parse_origin_form(request.target);
      if (!url) throw HttpError(400, "Invalid URL: " + url.error().message());
      request.path = std::string(url->encoded_path());
      for (auto param : url->params()) request.query[param.key] = param.value;

      auto found = find_route(*state, request, upgrade);
      const AsyncHandler* handler = nullptr;
      const WsHandler* session = nullptr;
      const WsGate* gate = nullptr;
      if (found.plain_get_on_websocket) {
        throw HttpError(400, "WebSocket upgrade expected");
      } else if (found.route && found.route->websocket) {
        session = &found.route->session;
        gate = &found.route->gate;
      } else if (found.route) {
        handler = &found.route->handler;
      } else if (upgrade && state->fallback_session) {
        session = &state->fallback_session;
        gate = &state->fallback_gate;
      } else if (state->fallback) {
        handler = &state->fallback;
      } else {
        response = Response::empty(found.path_known ? 405 : 404);
        answered = true;
      }

      if (session) {
        std::optional<Response> refusal;
        if (*gate) refusal = (*gate)(request);
        if (!refusal) {
          co_await serve_websocket(state, conn, std::move(stream), std::move(message),
                                   std::move(request), *session);
          co_return;
        }
        response = std::move(*refusal);
        answered = true;
      } else if (handler) {
        response = co_await (*handler)(request);
        answered = true;
      }
    } catch (const HttpError& e) {
      response = error_response(e.status, e.what());
      answered = true;
    } catch (const DropConnection&) {
      drop = true;
    } catch (const std::exception& e) {
      log_line(options.component,
               fmt::format("handler for {} {} failed: {}", request.method, request.path, e.what()));
    } catch (...) {
      log_line(options.component,
               fmt::format("handler for {} {} failed", request.method, request.path));
    }
    if (drop) {
      close_stream(beast::get_lowest_layer(stream));
      co_return;
    }
    if (!answered) response = error_response(500, "Internal Server Error");

    auto after = co_await write(response, version, keep_alive, request.method == "HEAD");
    if (after == After::failed) co_return;
    if (after == After::close) {
      co_await graceful_close(stream, options.body_timeout);
      co_return;
    }
  }
}

net::awaitable<void> serve_connection(std::shared_ptr<State> state, tcp::socket socket, Slot slot) {
  (void)slot;
  auto [id, conn] = state->add_conn(socket.get_executor());
  ConnGuard guard{state, id, conn};
  if (state->stopped) co_return;

  beast::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  std::string peer_address = ec ? std::string() : peer.address().to_string();
  std::uint16_t peer_port = ec ? 0 : peer.port();

  beast::tcp_stream tcp_stream(std::move(socket));
  if (!state->tls) {
    co_await serve_http(state, conn, std::move(tcp_stream), std::move(peer_address), peer_port);
    co_return;
  }
  net::ssl::stream<beast::tcp_stream> tls_stream(std::move(tcp_stream), *state->tls);
  conn->close = [&tls_stream] { close_stream(beast::get_lowest_layer(tls_stream)); };
  beast::get_lowest_layer(tls_stream).expires_after(state->options.header_timeout);
  auto [hec] = co_await tls_stream.async_handshake(net::ssl::stream_base::server, use_tuple);
  if (hec) co_return;  // a client that refuses our certificate ends here
  co_await serve_http(state, conn, std::move(tls_stream), std::move(peer_address), peer_port);
}

// Runs on the acceptor's strand; each connection gets a strand of its own
// on `context`.
net::awaitable<void> accept_loop(std::shared_ptr<State> state, net::any_io_executor context) {
  auto& acceptor = *state->acceptor;
  auto executor = acceptor.get_executor();
  for (;;) {
    tcp::socket socket(net::make_strand(context));
    auto [ec] = co_await acceptor.async_accept(socket, use_tuple);
    if (state->stopped || ec == net::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: pause instead of spinning.
      log_line(state->options.component, fmt::format("accept failed: {}", ec.message()));
      net::steady_timer pause(executor, std::chrono::milliseconds(100));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    ++state->accepted;
    if (state->open >= state->options.max_connections) {
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto strand = socket.get_executor();
    net::co_spawn(strand, serve_connection(state, std::move(socket), Slot(state)),
                  [component = state->options.component](std::exception_ptr error) {
                    if (!error) return;
                    try {
                      std::rethrow_exception(error);
                    } catch (const std::exception& e) {
                      log_line(component, fmt::format("connection failed: {}", e.what()));
                    } catch (...) {
                      log_line(component, "connection failed");
                    }
                  });
  }
}

std::vector<std::string> split_pattern(const std::string& pattern) {
  std::vector<std::string> out;
  for (auto segment : split_path(pattern)) out.emplace_back(segment);
  return out;
}

}  // namespace

// --- Request, Response, helpers -----------------------------------------

std::optional<std::string> Request::header(std::string_view name) const {
  auto it = headers.lower_bound(lower(name));
  if (it == headers.end() || it->first != lower(name)) return std::nullopt;
  return it->second;
}

std::string Request::capture(std::string_view name) const {
  auto it = captures.find(std::string(name));
  return it == captures.end() ? std::string() : it->second;
}

Response Response::json(const nlohmann::json& value, unsigned status) {
  Response out;
  out.status = status;
  out.headers.emplace_back("Content-Type", "application/json");
  out.body = value.dump();
  return out;
}

Response Response::text(std::string body, unsigned status) {
  Response out;
  out.status = status;
  out.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  out.body = std::move(body);
  return out;
}

Response Response::empty(unsigned status) {
  Response out;
  out.status = status;
  return out;
}

Response& Response::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

nlohmann::json json_body(const Request& request) {
  auto type = lower(request.header("content-type").value_or(""));
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  const bool is_json =
      type == "application/json" ||
      (type.starts_with("application/") && type.ends_with("+json") && type.size() > 17);
  if (!is_json) throw HttpError(415, "Expected request with `Content-Type: application/json`");
  try {
    return nlohmann::json::parse(request.body);
  } catch (const nlohmann::json::parse_error& e) {
    throw HttpError(400, std::string("Failed to parse the request body as JSON: ") + e.what());
  }
}

// --- Server -----------------------------------------------------------------

struct Server::Impl {
  std::shared_ptr<State> state = std::make_shared<State>();
  std::unique_ptr<net::io_context> own;
  std::vector<std::thread> threads;
  bool started = false;

  void bind(net::io_context& context) {
    if (started) throw std::logic_error("http_server: already started");
    auto& options = state->options;
    try {
      if (options.tls) {
        auto tls = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
        tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                         net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                         net::ssl::context::no_tlsv1_1);
        tls->use_certificate_chain(net::buffer(options.tls->certificate_chain_pem));
        tls->use_private_key(net::buffer(options.tls->private_key_pem), net::ssl::context::pem);
        state->tls = std::move(tls);
      }
      auto address = net::ip::make_address(options.address);
      tcp::endpoint endpoint(address, options.port);
      auto acceptor = std::make_unique<tcp::acceptor>(net::make_strand(context));
      acceptor->open(endpoint.protocol());
      acceptor->set_option(net::socket_base::reuse_address(true));
      acceptor->bind(endpoint);
      acceptor->listen(net::socket_base::max_listen_connections);
      state->port = acceptor->local_endpoint().port();
      state->acceptor = std::move(acceptor);
    } catch (const boost::system::system_error& e) {
      throw std::system_error(e.code());
    }
    started = true;
    net::co_spawn(state->acceptor->get_executor(), accept_loop(state, context.get_executor()),
                  [component = state->options.component](std::exception_ptr error) {
      if (!error) return;
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        log_line(component, fmt::format("listener failed: {}", e.what()));
      }
    });
  }
};

Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->state->options = std::move(options);
}

Server::~Server() { stop(); }

void Server::route(std::string method, std::string pattern, Handler handler) {
  route(std::move(method), std::move(pattern),
        AsyncHandler([handler = std::move(handler)](const Request& request) -> Task<Response> {
          co_return handler(request);
        }));
}

void Server::route(std::string method, std::string pattern, AsyncHandler handler) {
  Route route;
  route.method = std::move(method);
  route.segments = split_pattern(pattern);
  route.handler = std::move(handler);
  impl_->state->routes.push_back(std::move(route));
}

void Server::websocket(std::string pattern, WsHandler session, WsGate gate) {
  Route route;
  route.method = "GET";
  route.segments = split_pattern(pattern);
  route.websocket = true;
  route.session = std::move(session);
  route.gate = std::move(gate);
  impl_->state->routes.push_back(std::move(route));
}

void Server::fallback(AsyncHandler handler) { impl_->state->fallback = std::move(handler); }

void Server::fallback_websocket(WsHandler session, WsGate gate) {
  impl_->state->fallback_session = std::move(session);
  impl_->state->fallback_gate = std::move(gate);
}

void Server::start(unsigned threads) {
  impl_->own = std::make_unique<net::io_context>();
  impl_->bind(*impl_->own);
  for (unsigned i = 0; i < std::max(1u, threads); ++i) {
    impl_->threads.emplace_back([context = impl_->own.get()] { context->run(); });
  }
}

void Server::start(net::io_context& context) { impl_->bind(context); }

void Server::stop() {
  auto& state = impl_->state;
  if (!impl_->started || state->stopped.exchange(true)) return;
  if (impl_->own) {
    // Our own context: stopping it and destroying it ends every session.
    impl_->own->stop();
    for (auto& thread : impl_->threads) thread.join();
    impl_->threads.clear();
    state->acceptor.reset();
    impl_->own.reset();
    return;
  }
  auto* acceptor = state->acceptor.get();
  net::post(acceptor->get_executor(), [state] {
    beast::error_code ignored;
    state->acceptor->close(ignored);
  });
  std::vector<std::shared_ptr<Conn>> open;
  {
    std::lock_guard lock(state->mutex);
    for (auto& [id, conn] : state->conns) open.push_back(conn);
  }
  for (auto& conn : open) {
    net::post(conn->strand, [conn] {
      if (conn->close) conn->close();
    });
  }
}

std::uint16_t Server::port() const { return impl_->state->port; }
const std::string& Server::address() const { return impl_->state->options.address; }
std::size_t Server::open_connections() const { return impl_->state->open; }
std::size_t Server::accepted_connections() const { return impl_->state->accepted; }

}  // namespace zavro::platform::http_server
