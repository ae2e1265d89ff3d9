/*
 * Runs real servers on loopback ports and checks from the client side what arrives: replies,
 * status codes, close codes and the moment a connection ends. Routes and WebSocket handlers are
 * registered before the server starts, either on threads of its own or on an io_context that the
 * test runs itself. State that changes on server threads, such as connection counts, is polled
 * with a deadline, and results cross from handlers to the test through atomics and promises. The
 * stop tests rely on nothing of a handler running once stop() has returned. The last group drives
 * the scripted fake server with the same wire clients.
 */
#include "platform/http_server.hpp"

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "fakes/fake_server.hpp"
#include "fakes/test_ca.hpp"
#include "platform/http_server_wire.hpp"

namespace {

namespace net = boost::asio;
namespace hs = zavro::platform::http_server;
namespace wire = zavro::test::wire;
using namespace std::chrono_literals;

// Waits, without sleeping blindly, until `done` holds; false after `limit`.
template <typename Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 10s) {
  // The deadline is fixed once, and `done` is tested before the clock, so a condition that already
  // holds returns true even with a zero limit. The predicate runs on the calling thread while
  // servers work on others, so it must read only state that is safe to share.
  for (auto deadline = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A timer wait inside a handler: what a stop has to cancel.
hs::Task<void> hold(std::chrono::milliseconds duration) {
  net::steady_timer timer(co_await net::this_coro::executor, duration);
  // as_tuple delivers a cancelled wait as a value instead of an exception. A handler that awaits
  // hold() therefore resumes normally when a stop cancels it, and the code after the co_await
  // still runs.
  co_await timer.async_wait(net::as_tuple(net::use_awaitable));
}

// Lets the other work of the strand run, like a handler between sends.
hs::Task<void> yield_once() {
  // Posting to the coroutine's own executor puts its continuation behind work already queued
  // there. A plain loop of sends that complete at once would never give that work a turn.
  co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
}

// A server on a context of the test's own, run by `threads` threads.
class Context {
 public:
  // The work guard exists before the first thread starts. Without it run() could find nothing to
  // do and return before a test has started its server on the context.
  explicit Context(unsigned threads = 2) : work_(net::make_work_guard(io_)) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // Safe after an explicit finish(): the guard is already released by then and the thread list is
  // empty, so there is nothing left to join.
  ~Context() { finish(); }
  net::io_context& io() { return io_; }
  // Lets the threads return once the context is out of work, and joins them.
  void finish() {
    // The guard has to go before the joins, because run() does not return while it is held. A
    // server still listening on the context would also keep the threads busy, so tests stop it
    // first.
    work_.reset();
    for (auto& thread : threads_) thread.join();
    // Joining a thread twice throws, so the list is emptied for the second call that the
    // destructor makes.
    threads_.clear();
  }

 private:
  net::io_context io_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// --- routing ------------------------------------------------------------

class RoutingTest : public ::testing::Test {
 protected:
  // Runs anew for each test, so each one has a fresh server and connection counts that start at
  // zero. All routes are in place before start() is called.
  void SetUp() override {
    server.route("GET", "/status", [](const hs::Request&) { return hs::Response::text("status"); });
    server.route("GET", "/rules/{id}", [](const hs::Request& r) {
      return hs::Response::json({{"id", r.capture("id")}});
    });
    server.route("POST", "/rules/{id}/toggle", [](const hs::Request& r) {
      return hs::Response::json({{"toggle", r.capture("id")}});
    });
    server.route("DELETE", "/rules/{id}", [](const hs::Request&) { return hs::Response::empty(204); });
    server.route("GET", "/async", [](const hs::Request& r) -> hs::Task<hs::Response> {
      co_return hs::Response::text("async " + r.method);
    });
    // The return type is spelled out because the body only throws; deduced, it would be void and
    // the lambda would not be a handler that yields a response.
    server.route("GET", "/boom", [](const hs::Request&) -> hs::Response {
      throw std::runtime_error("handler exploded");
    });
    server.route("GET", "/refuse", [](const hs::Request&) -> hs::Response {
      throw hs::HttpError(422, "not like that");
    });
    server.route("HEAD", "/file", [](const hs::Request&) { return hs::Response::text("12345"); });
    // The handler itself asks for the connection to end, although the client did not.
    server.route("GET", "/last", [](const hs::Request&) {
      return hs::Response::text("bye").header("Connection", "close");
    });
    server.route("POST", "/json", [](const hs::Request& r) { return hs::Response::json(hs::json_body(r)); });
    // Sends the parsed request back as JSON, so the test can compare each field with what it put
    // on the wire. An absent header is reported as a bool, which keeps it apart from a header with
    // an empty value.
    server.route("POST", "/echo", [](const hs::Request& r) {
      return hs::Response::json({
          {"method", r.method},
          {"target", r.target},
          {"path", r.path},
          {"query", r.query},
          {"x_first", r.header("X-Twice").value_or("")},
          {"has_absent", r.header("x-absent").has_value()},
          {"body", r.body},
          {"peer", r.peer_address},
          {"port", r.peer_port},
      });
    });
    server.start(2);
  }

  // Port 0 lets the system pick a free port, so tests can run side by side. The real number comes
  // from port() after start().
  hs::Server server{hs::Options{.address = "127.0.0.1", .port = 0}};
};

// One request and the answer expected for it. A null content_type means that no Content-Type
// header is sent at all, which is a different case from sending an empty one.
struct RouteCase {
  const char* name;
  const char* method;
  const char* target;
  const char* content_type;
  const char* body;
  unsigned status;
  const char* reply;  // exact body, or prefix when it ends with "*"
};

TEST_F(RoutingTest, AnswersByMethodAndPath) {
  // A path known only under other methods gives 405, an unknown path 404: /rules/7/toggle exists
  // for POST alone, while /rules/ has no segment to capture. Captures are decoded after the path
  // is split, so a%20b%2Fc stays one segment and becomes "a b/c"; decoded first, it would be two
  // segments and match no GET route.
  const RouteCase cases[] = {
      {"literal", "GET", "/status", nullptr, "", 200, "status"},
      {"capture", "GET", "/rules/abc", nullptr, "", 200, R"({"id":"abc"})"},
      {"capture decoded", "GET", "/rules/a%20b%2Fc", nullptr, "", 200, R"({"id":"a b/c"})"},
      {"capture not utf-8", "GET", "/rules/%FF", nullptr, "", 400, "Invalid URL: *"},
      {"capture mid-path", "POST", "/rules/7/toggle", nullptr, "", 200, R"({"toggle":"7"})"},
      {"other method on capture route", "DELETE", "/rules/7", nullptr, "", 204, ""},
      {"wrong method", "GET", "/rules/7/toggle", nullptr, "", 405, ""},
      {"wrong method literal", "PUT", "/status", nullptr, "", 405, ""},
      {"empty capture", "GET", "/rules/", nullptr, "", 404, ""},
      {"too many segments", "GET", "/status/x", nullptr, "", 404, ""},
      {"unknown path", "GET", "/nowhere", nullptr, "", 404, ""},
      {"query ignored for routing", "GET", "/status?a=1", nullptr, "", 200, "status"},
      {"bad percent-encoding", "GET", "/status?a=%ZZ", nullptr, "", 400, "Invalid URL: *"},
      {"coroutine handler", "GET", "/async", nullptr, "", 200, "async GET"},
      {"handler exception", "GET", "/boom", nullptr, "", 500, "Internal Server Error"},
      {"still serving after it", "GET", "/status", nullptr, "", 200, "status"},
      {"handler refusal", "GET", "/refuse", nullptr, "", 422, "not like that"},
      {"json body", "POST", "/json", "application/json; charset=utf-8", R"({"a":[1,2]})", 200,
       R"({"a":[1,2]})"},
      {"json suffix type", "POST", "/json", "application/vnd.api+json", "true", 200, "true"},
      {"not declared json", "POST", "/json", "text/plain", "{}", 415,
       "Expected request with `Content-Type: application/json`"},
      {"no content type", "POST", "/json", nullptr, "{}", 415,
       "Expected request with `Content-Type: application/json`"},
      {"bad json", "POST", "/json", "application/json", "{\"a\":", 400,
       "Failed to parse the request body as JSON: *"},
  };
  // The rows run in order against one server, which the row after "handler exception" depends on:
  // it shows that a throwing handler did not take the server down.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wire::Headers headers;
    if (c.content_type) headers.emplace_back("Content-Type", c.content_type);
    auto reply = wire::fetch(server.port(), {c.method, c.target, c.body, headers});
    EXPECT_EQ(reply.status, c.status);
    std::string want = c.reply;
    // "Invalid URL: *" loses its star and is compared as the prefix "Invalid URL: ", since the
    // rest of such a message is not pinned down. The emptiness check comes first because back() on
    // an empty string is undefined.
    if (!want.empty() && want.back() == '*') {
      want.pop_back();
      EXPECT_TRUE(reply.body.starts_with(want)) << reply.body;
    } else {
      EXPECT_EQ(reply.body, want);
    }
  }
}

TEST_F(RoutingTest, RequestCarriesWhatWasSent) {
  // Duplicates are settled in opposite ways: the last query value wins, so b is "last" and not "x
  // y!", while the first header wins, so X-Twice reads "first". A key without "=" such as flag is
  // kept with an empty value.
  auto reply = wire::fetch(server.port(), {"POST", "/echo?a=1&b=x+y%21&b=last&flag", "payload",
                                           {{"X-Twice", "first"}, {"x-twice", "second"}}});
  ASSERT_EQ(reply.status, 200u);
  auto seen = nlohmann::json::parse(reply.body);
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["target"], "/echo?a=1&b=x+y%21&b=last&flag");
  EXPECT_EQ(seen["path"], "/echo");
  EXPECT_EQ(seen["query"], (nlohmann::json{{"a", "1"}, {"b", "last"}, {"flag", ""}}));
  EXPECT_EQ(seen["x_first"], "first");
  EXPECT_EQ(seen["has_absent"], false);
  EXPECT_EQ(seen["body"], "payload");
  EXPECT_EQ(seen["peer"], "127.0.0.1");
  EXPECT_NE(seen["port"], 0);
}

// Neither a 404 nor a 500 may end the connection. The accepted count of 1 proves that all three
// exchanges shared it, as a reconnect would raise it to 2.
TEST_F(RoutingTest, KeepsConnectionAliveAcrossRequests) {
  wire::HttpConnection connection(server.port());
  EXPECT_EQ(connection.exchange({"GET", "/nowhere"}).status, 404u);
  EXPECT_EQ(connection.exchange({"GET", "/boom"}).status, 500u);
  EXPECT_EQ(connection.exchange({"GET", "/status"}).body, "status");
  EXPECT_EQ(server.accepted_connections(), 1u);
}

TEST_F(RoutingTest, HeadKeepsLengthButSendsNoBody) {
  wire::HttpConnection connection(server.port());
  // A HEAD reply announces the length of the body it leaves out, so a normal read would wait for 5
  // bytes that never come. The separate call reads the header alone.
  auto head = connection.exchange_head({"HEAD", "/file"});
  // Anything sent after the header would now be read as the next reply.
  auto next = connection.exchange({"GET", "/status"});
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("content-length"), "5");
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(next.body, "status");
}

TEST_F(RoutingTest, HandlersConnectionCloseEndsTheConnection) {
  wire::HttpConnection connection(server.port());
  auto reply = connection.exchange({"GET", "/last"});
  EXPECT_EQ(reply.body, "bye");
  EXPECT_FALSE(reply.keep_alive);
  // Checked on the socket as well as in the header: announcing the close is not enough, the server
  // has to carry it out.
  EXPECT_TRUE(connection.ended_by_server());
}

TEST(HttpServerBind, PortInUseFailsWithTheSystemsText) {
  hs::Server first;
  first.start();
  // `first` is still in scope and listening, so its port is certain to be taken when the second
  // server tries to bind it.
  hs::Server second(hs::Options{.address = "127.0.0.1", .port = first.port()});
  try {
    second.start();
    FAIL() << "bound twice";
  } catch (const std::system_error& e) {
    // The whole text is compared, so a prefix added to the system's own message would fail here
    // too.
    EXPECT_EQ(std::string(e.what()), std::error_code(EADDRINUSE, std::system_category()).message());
  }
}

// --- limits and time-outs -------------------------------------------------

TEST(HttpServerLimits, BodyOverTheLimitGets413) {
  hs::Server server(hs::Options{.body_limit = 1024});
  server.route("POST", "/in", [](const hs::Request& r) { return hs::Response::text(std::to_string(r.body.size())); });
  server.start();

  struct Case {
    const char* name;
    std::size_t size;
    bool chunked;
    unsigned status;
    const char* reply;
  };
  // The limit is inclusive: 1024 bytes pass and 1025 do not. A chunked request declares no total
  // length, so its size shows only as chunks arrive, and both forms must end in the same 413.
  const Case cases[] = {
      {"at the limit", 1024, false, 200, "1024"},
      {"one byte over", 1025, false, 413, "Failed to buffer the request body: length limit exceeded"},
      {"chunked at the limit", 1024, true, 200, "1024"},
      {"far over, answered all the same", 1 << 20, false, 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"chunked over", 4096, true, 413, "Failed to buffer the request body: length limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = wire::fetch(server.port(), {"POST", "/in", std::string(c.size, 'x'), {}, c.chunked});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }
}

TEST(HttpServerLimits, SilentOrSlowClientsAreCutOff) {
  hs::Server server(hs::Options{.header_timeout = 100ms, .body_timeout = 100ms});
  server.route("POST", "/in", [](const hs::Request&) { return hs::Response::text("late"); });
  server.start();

  // The first two cases never complete a header. The third does, but delivers 9 of its 100
  // declared body bytes, so it is the body time-out that applies. In all three the connection ends
  // without a reply.
  const std::pair<const char*, const char*> cases[] = {
      {"says nothing", ""},
      {"stops inside the header", "POST /in HTTP/1.1\r\nHost: x\r\n"},
      {"stops inside the body", "POST /in HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly-some"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(wire::send_raw_and_read(server.port(), bytes), "");
  }
}

TEST(HttpServerLimits, MalformedRequestGets400) {
  hs::Server server;
  server.start();
  auto seen = wire::send_raw_and_read(server.port(), "NOT HTTP AT ALL\r\n\r\n");
  EXPECT_TRUE(seen.starts_with("HTTP/1.1 400")) << seen;
}

TEST(HttpServerLimits, ConnectionsBeyondTheCapAreClosed) {
  Context context(1);
  hs::Server server(hs::Options{.max_connections = 2});
  server.route("GET", "/ping", [](const hs::Request&) { return hs::Response::text("pong"); });
  // Busy connections: an idle one would give its place to the newcomer.
  server.websocket("/hold", [](std::shared_ptr<hs::WsSession> ws) -> hs::Task<void> {
    // receive() yields nothing once the session has ended, which ends the loop and the handler.
    // Until then the handler keeps its place among the connections taken.
    while (co_await ws->receive()) {
    }
  });
  server.start(context.io());
  auto port = server.port();

  // Held by pointer so that this client alone can be dropped later, while the second keeps its
  // place.
  auto first = std::make_unique<wire::WsClient>(port, "/hold");
  wire::WsClient second(port, "/hold");
  EXPECT_TRUE(eventually([&] { return server.open_connections() == 2u; }));

  // A third connection is accepted by the kernel, then closed unanswered;
  // it still counts as accepted.
  EXPECT_EQ(wire::send_raw_and_read(port, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n"), "");
  EXPECT_EQ(server.accepted_connections(), 3u);

  first.reset();
  // The server learns of the client's departure on its own thread. Fetching before the count has
  // fallen could still meet a full house and be closed unanswered.
  EXPECT_TRUE(eventually([&] { return server.open_connections() <= 1; }));
  EXPECT_EQ(wire::fetch(port, {"GET", "/ping"}).body, "pong");
  // Two sessions, the connection turned away and the ping make four.
  EXPECT_EQ(server.accepted_connections(), 4u);
  server.stop();
}

TEST(HttpServerLimits, IdleConnectionsGiveWayAndOnePeerCannotTakeEveryPlace) {
  Context context(1);
  hs::Server server(hs::Options{.max_connections = 4, .max_connections_per_peer = 2});
  server.route("GET", "/ping", [](const hs::Request&) { return hs::Response::text("pong"); });
  server.start(context.io());
  const auto port = server.port();

  // One host connects six times and says nothing: it keeps two places.
  wire::IdleConnections one(port, "127.0.0.2", 6);
  // Both conditions are needed: two open connections would also be seen after only two of the six
  // had arrived. With all 6 accepted and 2 open, the other 4 have been let go.
  EXPECT_TRUE(eventually([&] { return server.accepted_connections() == 6u && server.open_connections() == 2u; }));
  // Two more such hosts fill every place between them...
  wire::IdleConnections two(port, "127.0.0.3", 6);
  wire::IdleConnections three(port, "127.0.0.4", 6);
  // Three hosts with 6 connections each make 18 accepted. At 2 places a host they could claim 6,
  // more than the 4 there are, so the overall cap has to hold as well.
  EXPECT_TRUE(eventually([&] { return server.accepted_connections() == 18u && server.open_connections() <= 4u; }));
  // ...and still every client that asks for something is served.
  int served = 0;
  // Each fetch opens a new connection. One that is closed unanswered may throw, so the exception
  // is caught and the attempt counts as not served, which the total of 20 then shows.
  for (int i = 0; i < 20; ++i) {
    try {
      served += wire::fetch(port, {"GET", "/ping"}).body == "pong" ? 1 : 0;
    } catch (const std::exception&) {
    }
  }
  EXPECT_EQ(served, 20);
  EXPECT_LE(server.open_connections(), 4u);
  server.stop();
}

TEST(HttpServerLimits, ANewConnectionThatSaysNothingIsLetGoEarly) {
  // The keep-alive time is long; the first request's is not.
  hs::Server server(hs::Options{.header_timeout = std::chrono::hours(1), .first_request_timeout = 1ms});
  server.route("GET", "/ping", [](const hs::Request&) { return hs::Response::text("pong"); });
  server.start();
  // The read returns only when the server closes. If the one-hour limit governed the first
  // request, the test would hang here.
  EXPECT_EQ(wire::send_raw_and_read(server.port(), ""), "");
}

TEST(HttpServerRequest, AHeaderCanBeReadAsItWasSent) {
  hs::Server server;
  server.route("GET", "/as-sent", [](const hs::Request& r) {
    return hs::Response::text(r.header_as_sent("x-probe").value_or("(none)") + "|" + r.header("x-probe").value_or(""));
  });
  server.start();
  // The form as sent loses the blanks before the value but keeps those after it, while header()
  // trims both ends. So "X-Probe: value \t" reads as "value \t" in one and "value" in the other.
  const std::pair<std::string, std::string> cases[] = {
      {"X-Probe: value \t", "value \t|value"},
      {"x-probe:value", "value|value"},
      {"X-PROBE:   two words  ", "two words  |two words"},
      {"X-Other: a", "(none)|"},
  };
  for (const auto& [line, seen] : cases) {
    // Every request carries a further X-Probe after the line under test, so the first three cases
    // also show that both lookups take the first match. Connection: close makes the server end the
    // connection, and with it the read.
    auto reply = wire::send_raw_and_read(server.port(), "GET /as-sent HTTP/1.1\r\nHost: x\r\n" + line +
                                                            "\r\nX-Probe: second\r\nConnection: close\r\n\r\n");
    // Here the appended header is the only X-Probe, so both lookups find "second".
    if (line.starts_with("X-Other")) {
      EXPECT_TRUE(reply.ends_with("second|second")) << reply;
    } else {
      EXPECT_TRUE(reply.ends_with(seen)) << line << "\n" << reply;
    }
  }
}

// --- WebSocket ----------------------------------------------------------

class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loop ends on a missing message, not on an empty one: an empty frame is still a value and
    // is answered with "echo:".
    server.websocket("/echo", [](std::shared_ptr<hs::WsSession> ws) -> hs::Task<void> {
      while (auto text = co_await ws->receive()) co_await ws->send("echo:" + *text);
    });
    server.websocket("/rooms/{room}", [](std::shared_ptr<hs::WsSession> ws) -> hs::Task<void> {
      co_await ws->send("room " + ws->request().capture("room"));
      co_await ws->close(4000, "done");
    });
    // The gate sees the request before the upgrade. No value lets the handshake go on; a response
    // is sent in its place and the session handler does not run.
    server.websocket(
        "/guarded",
        [](std::shared_ptr<hs::WsSession> ws) -> hs::Task<void> { co_await ws->send("welcome"); },
        [](const hs::Request& r) -> std::optional<hs::Response> {
          if (r.query.count("token") && r.query.at("token") == "ok") return std::nullopt;
          return hs::Response::empty(401);
        });
    // Hands the session to the test thread and then keeps it open by receiving. The promise can be
    // fulfilled only once, so a test may connect here a single time.
    server.websocket("/pushed", [this](std::shared_ptr<hs::WsSession> ws) -> hs::Task<void> {
      pushed_session.set_value(ws);
      while (co_await ws->receive()) {
      }
    });
    server.start();
  }

  hs::Server server;
  std::promise<std::shared_ptr<hs::WsSession>> pushed_session;
};

TEST_F(WebSocketTest, EchoesTextFrames) {
  wire::WsClient ws(server.port(), "/echo");
  std::vector<std::string> replies;
  for (const char* text : {"hello", "", "second"}) {
    ws.send(text);
    // A session that ended early leaves a visible marker in the list, so the comparison below
    // shows which frame went unanswered.
    replies.push_back(ws.read().value_or("(ended)"));
  }
  ws.close();
  EXPECT_EQ(replies, (std::vector<std::string>{"echo:hello", "echo:", "echo:second"}));
}

TEST_F(WebSocketTest, ServerClosesWithReason) {
  wire::WsClient ws(server.port(), "/rooms/blue%20one");
  EXPECT_EQ(ws.read(), "room blue one");
  // The missing message marks the end of the session; the close code and reason are looked at only
  // after it.
  EXPECT_EQ(ws.read(), std::nullopt);
  EXPECT_EQ(ws.close_code(), 4000);
  EXPECT_EQ(ws.close_reason(), "done");
}

// The token is compared exactly, so "OK" is refused like a missing one. A refusal is an ordinary
// HTTP status, and a plain GET to a WebSocket path gets 400, not the 404 of an unknown path.
TEST_F(WebSocketTest, GateDecidesTheUpgrade) {
  EXPECT_EQ(wire::WsClient::handshake_status(server.port(), "/guarded?token=ok"), 101u);
  EXPECT_EQ(wire::WsClient::handshake_status(server.port(), "/guarded?token=OK"), 401u);
  EXPECT_EQ(wire::WsClient::handshake_status(server.port(), "/guarded"), 401u);
  EXPECT_EQ(wire::WsClient::handshake_status(server.port(), "/nowhere"), 404u);
  EXPECT_EQ(wire::fetch(server.port(), {"GET", "/echo"}).status, 400u);
}

TEST_F(WebSocketTest, PostSendsFromAnotherThreadInOrder) {
  auto future = pushed_session.get_future();
  wire::WsClient ws(server.port(), "/pushed");
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto session = future.get();
  // post() is called from the test's thread, outside the session's coroutine. The close is queued
  // like a message, so the client must see all 20 numbers in order before code 1001.
  for (int i = 0; i < 20; ++i) session->post(std::to_string(i));
  session->post_close(1001, "going away");

  std::vector<std::string> seen;
  while (auto text = ws.read()) seen.push_back(*text);
  std::vector<std::string> want;
  for (int i = 0; i < 20; ++i) want.push_back(std::to_string(i));
  EXPECT_EQ(seen, want);
  EXPECT_EQ(ws.close_code(), 1001);
  EXPECT_FALSE(session->is_open());
  // A closed session takes nothing more.
  session->post("late");
}

// A peer that never reads fills the outgoing queue; the session is closed
// with 1008 instead of growing, and other sessions go on meanwhile.
class SlowReaderTest : public ::testing::Test {
 protected:
  struct Flood {
    std::size_t accepted = 0;  // frames that send() took
    bool overflowed = false;
  };

  // Call it before connecting a client. `frame` and `yield` are captured by value because the
  // flood handler runs long after this call has returned.
  void serve(hs::Options options, std::size_t frame, bool yield) {
    options.body_timeout = 300ms;  // how long a close may wait for the peer
    server = std::make_unique<hs::Server>(std::move(options));
    server->websocket("/echo", [](std::shared_ptr<hs::WsSession> ws) -> hs::Task<void> {
      while (auto text = co_await ws->receive()) co_await ws->send("echo:" + *text);
    });
    server->websocket("/flood", [this, frame, yield](std::shared_ptr<hs::WsSession> ws) -> hs::Task<void> {
      Flood flood;
      // Bounded: 64 MiB of frames at most, should the bound not hold.
      for (std::size_t sent = 0; sent < 64 * 1024 * 1024; sent += frame) {
        try {
          co_await ws->send(std::string(frame, 'x'));
        } catch (const std::exception&) {
          // A full queue shows itself as an exception from send(). The refused frame is not
          // counted, so `accepted` is exactly what the queue took.
          flood.overflowed = true;
          break;
        }
        ++flood.accepted;
        // With the pause the writer can move frames to the socket between sends; without it the
        // loop fills the queue before anything is written, which makes the accepted count exact.
        if (yield) co_await yield_once();
      }
      flood_result.set_value(flood);
    });
    server->start(2);
  }

  std::unique_ptr<hs::Server> server;
  std::promise<Flood> flood_result;
};

TEST_F(SlowReaderTest, QueueBoundHoldsAndTheSessionEndsWith1008) {
  struct Case {
    const char* name;
    std::size_t queue_bytes;
    std::size_t queue_messages;
    std::size_t frame;
    std::size_t accepted;  // the queue fills before the writer runs
  };
  // 64 KiB is 65536 bytes: 65 frames of 1000 make 65000 and fit, a 66th would make 66000. In the
  // second case 16 frames of 10 bytes come nowhere near the byte bound, so the message bound stops
  // them.
  const Case cases[] = {
      {"byte bound", 64 * 1024, 4096, 1000, 65},
      {"message bound", 4 * 1024 * 1024, 16, 10, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A promise holds one result, so every case needs a new one. The previous server was stopped
    // at the end of the last round, so no handler still uses the old one.
    flood_result = {};
    serve(hs::Options{.ws_queue_bytes = c.queue_bytes, .ws_queue_messages = c.queue_messages}, c.frame,
          false);
    wire::SilentWsPeer peer(server->port(), "/flood");
    auto future = flood_result.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto flood = future.get();
    EXPECT_TRUE(flood.overflowed);
    EXPECT_EQ(flood.accepted, c.accepted);

    // What was queued is dropped and the close goes out; the peer never
    // answers it, so the session ends after the close time-out.
    EXPECT_TRUE(eventually([&] { return server->open_connections() == 0; }));
    // The peer reads only now, after the session has ended. Reading earlier would make room and
    // defeat the test.
    auto seen = peer.drain();
    EXPECT_TRUE(seen.ended);
    EXPECT_EQ(seen.text_frames, 0u);
    EXPECT_EQ(seen.close_code, hs::WsSession::overflow_close_code);
    server->stop();
  }
}

TEST_F(SlowReaderTest, PeerThatNeverReadsIsCutOffWhileOthersKeepWorking) {
  // Sends pause here, so frames do reach the socket until the peer's unread data blocks the
  // writer. Only then does the queue grow to its 256 KiB, which is 16 frames of 16 KiB.
  serve(hs::Options{.ws_queue_bytes = 256 * 1024, .ws_queue_messages = 4096}, 16 * 1024, true);
  wire::SilentWsPeer peer(server->port(), "/flood");
  wire::WsClient other(server->port(), "/echo");

  auto future = flood_result.get_future();
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  auto flood = future.get();
  EXPECT_TRUE(flood.overflowed);
  // What the kernel buffers plus the queue, far below the 64 MiB offered.
  EXPECT_LT(flood.accepted * 16 * 1024, 16u * 1024 * 1024);

  other.send("still here");
  EXPECT_EQ(other.read(), "echo:still here");
  // The stuck session is cut off after the close time-out; the other stays.
  EXPECT_TRUE(eventually([&] { return server->open_connections() == 1; }));
  auto seen = peer.drain();
  EXPECT_TRUE(seen.ended);
  // Accepted means queued, not delivered: frames still waiting when the queue overflows may never
  // reach the peer, so it can see fewer but not more.
  EXPECT_LE(seen.text_frames, flood.accepted);
  other.send("and now");
  EXPECT_EQ(other.read(), "echo:and now");
  other.close();
}

// --- stop -------------------------------------------------------------------

// Handlers that report whether they are running, and whether any ran on
// after stop() returned.
struct Watch {
  std::atomic<int> requests{0};
  std::atomic<int> sessions{0};
  std::atomic<bool> stopped{false};
  std::atomic<bool> ran_after_stop{false};

  // Counts a handler as running for as long as its coroutine frame lives. The destructor also runs
  // when a suspended frame is destroyed without being resumed, so both ways of ending a handler
  // are covered.
  struct Running {
    Watch& watch;
    std::atomic<int>& count;
    Running(Watch& w, std::atomic<int>& c) : watch(w), count(c) { ++count; }
    ~Running() {
      // The flag is set before the count drops, so whoever sees the count at zero also sees a late
      // ending.
      if (watch.stopped) watch.ran_after_stop = true;
      --count;
    }
  };

  // The handlers keep a pointer to this object, so it has to outlive the server; the tests declare
  // it first.
  void install(hs::Server& server) {
    server.route("GET", "/hold", [this](const hs::Request&) -> hs::Task<hs::Response> {
      Running running(*this, requests);
      co_await hold(60s);
      // A cancelled hold() comes back here without an exception, so a handler resumed too late is
      // caught at this point as well as in Running's destructor.
      if (stopped) ran_after_stop = true;
      co_return hs::Response::text("late");
    });
    server.websocket("/live", [this](std::shared_ptr<hs::WsSession> ws) -> hs::Task<void> {
      Running running(*this, sessions);
      while (co_await ws->receive()) {
      }
      if (stopped) ran_after_stop = true;
    });
  }
};

TEST(HttpServerStop, EndsEveryConnectionAndHandlerBeforeReturning) {
  constexpr std::size_t n = 16;
  Context context(2);
  Watch watch;
  hs::Server server(hs::Options{.max_connections = 1024});
  watch.install(server);
  server.start(context.io());
  hs::Server tls(hs::Options{.tls = hs::TlsIdentity{zavro::fakes::TestCa::get().server().cert_pem,
                                                    zavro::fakes::TestCa::get().server().key_pem}});
  tls.start(context.io());

  wire::RawConnections load;
  load.open(server.port(), "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n", n);       // handlers waiting
  load.open(server.port(), "GET /hold HTTP/1.1\r\nHost: x\r\n", n);           // mid-request
  load.open(server.port(), wire::upgrade_request("/live"), n);                // sessions open
  load.open(tls.port(), "", n);                                              // mid TLS handshake
  // Only the complete requests and the open sessions reach a handler, hence n of each. The
  // connections that stopped inside their header add to neither count.
  ASSERT_TRUE(eventually([&] { return watch.requests == int(n) && watch.sessions == int(n); }));
  ASSERT_TRUE(eventually([&] { return tls.open_connections() == n; }));
  // Upgrades still in their handshake when the stop comes.
  load.open(server.port(), wire::upgrade_request("/live"), n);

  server.stop();
  tls.stop();
  // Set only once both stops have returned, so whatever handler code sees it true has outlived the
  // stop.
  watch.stopped = true;
  // Read at once and not polled: stop() itself must have waited for the handlers, and a short
  // delay would hide it if it had not.
  EXPECT_EQ(watch.requests, 0);
  EXPECT_EQ(watch.sessions, 0);
  EXPECT_EQ(server.open_connections(), 0u);
  EXPECT_EQ(tls.open_connections(), 0u);
  EXPECT_EQ(load.ended(5s), load.size());

  // Whatever was still queued on the context runs out now.
  context.finish();
  // finish() has joined the threads, so no handler can set the flag after this check.
  EXPECT_FALSE(watch.ran_after_stop);
  // The last upgrades may still have been in the listen queue.
  EXPECT_GE(server.accepted_connections(), 3 * n);
  // Three groups of 16 make at least 48; each of the 16 late upgrades may or may not have been
  // accepted before the stop, which allows up to 64.
  EXPECT_LE(server.accepted_connections(), 4 * n);
  EXPECT_EQ(tls.accepted_connections(), n);
}

TEST(HttpServerStop, OwnThreadsEndEveryHandlerToo) {
  Watch watch;
  hs::Server server;
  watch.install(server);
  server.start(2);
  wire::RawConnections load;
  load.open(server.port(), "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n", 4);
  load.open(server.port(), wire::upgrade_request("/live"), 4);
  ASSERT_TRUE(eventually([&] { return watch.requests == 4 && watch.sessions == 4; }));
  // The handlers run on the server's own threads here, so stop() has to see them end without any
  // help from a context of the caller.
  server.stop();
  watch.stopped = true;
  EXPECT_EQ(watch.requests, 0);
  EXPECT_EQ(watch.sessions, 0);
  EXPECT_EQ(load.ended(5s), load.size());
  EXPECT_FALSE(watch.ran_after_stop);
}

TEST(HttpServerStop, FromAHandlerOnTheCallersContextDoesNotWait) {
  net::io_context io;
  hs::Server server;
  std::atomic<bool> returned{false};
  // stop() is called from inside a handler whose own end it would normally wait for. Waiting would
  // block the only thread that could finish that handler.
  server.route("GET", "/stop", [&](const hs::Request&) {
    server.stop();  // on the only thread of the context
    returned = true;
    return hs::Response::text("stopping");
  });
  // The listener has to be on the context before run() is called, since there is no work guard
  // here and run() would otherwise return at once.
  server.start(io);
  auto port = server.port();
  // The context runs out of work once the server is gone.
  auto ran = std::async(std::launch::async, [&] { io.run(); });
  auto seen = wire::send_raw_and_read(port, "GET /stop HTTP/1.1\r\nHost: x\r\n\r\n");
  // run() returns only when no work is left, so this shows that the listener and the connection
  // have both let go of the context.
  ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(returned);
  EXPECT_EQ(server.open_connections(), 0u);
  // The stop races with the handler's own reply, so either no answer or a 200 is accepted, but
  // nothing else.
  EXPECT_TRUE(seen.empty() || seen.starts_with("HTTP/1.1 200")) << seen;
  server.stop();  // idempotent
}

TEST(HttpServerStop, OnAContextItsCallerStoppedReturns) {
  net::io_context io;
  hs::Server server;
  server.start(io);
  // poll() runs what is ready and returns without blocking, which takes the listener up to its
  // pending accept with no extra thread.
  io.poll();  // the listener is waiting for a connection now
  io.stop();
  server.stop();  // nothing runs there any more, so nothing is waited for
  // The context is still stopped, so the server did not restart it to finish its own work.
  EXPECT_TRUE(io.stopped());
}

// --- the loopback fakes ---------------------------------------------------

TEST(FakeServerTls, AnswersAClientThatTrustsTheTestCa) {
  zavro::fakes::FakeServer venue{zavro::fakes::Scheme::https};
  venue.on("GET", "/api/v5/x", zavro::fakes::Reply::json({{"code", "0"}}));
  EXPECT_TRUE(venue.base_url().starts_with("https://127.0.0.1:"));
  auto reply = wire::fetch_tls(venue.port(), zavro::fakes::TestCa::get().ca_pem(),
                               {"GET", "/api/v5/x?instId=BTC-USDT", "", {{"OK-ACCESS-KEY", "key"}}});
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"code":"0"})");
  // Checked with ASSERT because the next line takes the first element.
  ASSERT_EQ(venue.requests().size(), 1u);
  auto seen = venue.requests().at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/api/v5/x?instId=BTC-USDT");
  EXPECT_EQ(seen.path, "/api/v5/x");
  EXPECT_EQ(seen.query.at("instId"), "BTC-USDT");
  // The header was sent in capitals and is looked up in lower case: names are matched without
  // regard to case, as HTTP requires.
  EXPECT_EQ(seen.header("ok-access-key"), "key");
  EXPECT_EQ(venue.connections_accepted(), 1u);
}

TEST(FakeServerTls, RefusalCertificatesAreRefused) {
  const auto& ca = zavro::fakes::TestCa::get();
  const std::pair<const char*, const zavro::fakes::CertKey*> cases[] = {
      {"wrong host", &ca.wrong_host()},
      {"untrusted issuer", &ca.untrusted_server()},
  };
  for (const auto& [name, identity] : cases) {
    SCOPED_TRACE(name);
    // A new server for each certificate, so the accepted count starts from zero and must be
    // exactly 1 after the failed handshake.
    zavro::fakes::FakeServer venue{*identity};
    EXPECT_THROW(wire::fetch_tls(venue.port(), ca.ca_pem(), {"GET", "/"}), boost::system::system_error);
    // Refused handshakes are connections all the same.
    EXPECT_EQ(venue.connections_accepted(), 1u);
  }
}

TEST(FakeServer, ScriptsRecordsAndDrops) {
  zavro::fakes::FakeServer venue;
  int calls = 0;
  venue.on("POST", "/order", [&](const zavro::fakes::Request& r) {
    ++calls;
    return zavro::fakes::Reply{201, {{"X-Seen", r.body}}, "made"};
  });
  // A script can name a full target or just a path. The full target wins for depth=5, and any
  // other query, such as depth=1, falls back to the path.
  venue.on("GET", "/book?depth=5", zavro::fakes::Reply::text("exact target"));
  venue.on("GET", "/book", zavro::fakes::Reply::text("any book"));
  venue.on("GET", "/gone", zavro::fakes::Reply{.drop = true});

  auto made = wire::fetch(venue.port(), {"POST", "/order", "qty=1"});
  EXPECT_EQ(made.status, 201u);
  EXPECT_EQ(made.header("x-seen"), "qty=1");
  EXPECT_EQ(made.body, "made");
  EXPECT_EQ(wire::fetch(venue.port(), {"GET", "/book?depth=5"}).body, "exact target");
  EXPECT_EQ(wire::fetch(venue.port(), {"GET", "/book?depth=1"}).body, "any book");
  EXPECT_EQ(wire::fetch(venue.port(), {"GET", "/unscripted"}).status, 404u);
  EXPECT_EQ(wire::send_raw_and_read(venue.port(), "GET /gone HTTP/1.1\r\nHost: x\r\n\r\n"), "");

  EXPECT_EQ(calls, 1);
  auto seen = venue.requests();
  // The order, two books, the unscripted path and the dropped one make five: a request is recorded
  // whether it is answered, unknown or dropped.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].body, "qty=1");
  EXPECT_EQ(seen[3].path, "/unscripted");
  EXPECT_EQ(seen[4].path, "/gone");
  EXPECT_EQ(venue.connections_accepted(), 5u);
}

TEST(FakeServer, WebSocketScript) {
  zavro::fakes::FakeServer venue;
  venue.ws_on_connect({"hello"});
  venue.ws_reply([](const std::string& in) { return std::vector<std::string>{"re:" + in}; });
  venue.on("GET", "/refused", zavro::fakes::Reply{.status = 403});

  // No script names this path, yet the upgrade is accepted; only a scripted reply, like the one
  // for /refused, turns an upgrade down.
  wire::WsClient ws(venue.port(), "/ws/v5/public", {{"X-Api-Key", "k"}});
  EXPECT_EQ(ws.read(), "hello");
  ASSERT_TRUE(venue.wait_ws_connections(1));

  ws.send("sub");
  EXPECT_EQ(ws.read(), "re:sub");
  // The fake records on its own side of the connection, so the test waits for the record before
  // reading it.
  ASSERT_TRUE(venue.wait_ws_received(1));
  EXPECT_EQ(venue.ws_received(), std::vector<std::string>{"sub"});

  venue.ws_push("tick");
  EXPECT_EQ(ws.read(), "tick");
  venue.ws_close(4001, "maintenance");
  EXPECT_EQ(ws.read(), std::nullopt);
  EXPECT_EQ(ws.close_code(), 4001);
  EXPECT_EQ(ws.close_reason(), "maintenance");

  // Taken before the refused handshake below, so it holds only the one upgrade request.
  auto upgrades = venue.requests();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].path, "/ws/v5/public");
  EXPECT_EQ(upgrades[0].header("x-api-key"), "k");

  EXPECT_EQ(wire::WsClient::handshake_status(venue.port(), "/refused"), 403u);
  // The refused handshake never became a session, so the total stays at 1.
  EXPECT_EQ(venue.ws_connections_total(), 1u);
}

}  // namespace
