#include "platform/http_server.hpp"

#include <future>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "fakes/fake_server.hpp"
#include "fakes/test_ca.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace hs = zavro::platform::http_server;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
using HttpReply = http::response<http::string_body>;

// Drives client coroutines on a private context; a hung step fails the test
// instead of hanging the suite.
class Loop {
 public:
  template <typename T>
  T run(net::awaitable<T> task, std::chrono::seconds limit = 10s) {
    auto result = net::co_spawn(io_, std::move(task), net::use_future);
    io_.restart();
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (result.wait_for(0s) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      io_.run_one_for(100ms);
    }
    if (result.wait_for(0s) != std::future_status::ready) throw std::runtime_error("client step hung");
    return result.get();
  }
  net::io_context& io() { return io_; }

 private:
  net::io_context io_;
};

tcp::endpoint local(std::uint16_t port) { return {net::ip::make_address("127.0.0.1"), port}; }

http::request<http::string_body> make_request(http::verb method, std::string target,
                                              std::string body = {},
                                              std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1");
  for (auto& [name, value] : headers) req.insert(name, value);
  req.body() = std::move(body);
  req.prepare_payload();
  return req;
}

net::awaitable<HttpReply> exchange(beast::tcp_stream& stream, http::request<http::string_body> req) {
  co_await http::async_write(stream, req, net::use_awaitable);
  beast::flat_buffer buffer;
  HttpReply reply;
  co_await http::async_read(stream, buffer, reply, net::use_awaitable);
  co_return reply;
}

net::awaitable<HttpReply> fetch(std::uint16_t port, http::request<http::string_body> req) {
  beast::tcp_stream stream(co_await net::this_coro::executor);
  co_await stream.async_connect(local(port), net::use_awaitable);
  co_return co_await exchange(stream, std::move(req));
}

// Sends raw bytes and reports whether the server then closed the connection
// (end of stream or reset) rather than answering.
net::awaitable<std::string> send_raw_and_read(std::uint16_t port, std::string bytes) {
  tcp::socket socket(co_await net::this_coro::executor);
  co_await socket.async_connect(local(port), net::use_awaitable);
  if (!bytes.empty()) co_await net::async_write(socket, net::buffer(bytes), net::use_awaitable);
  std::string seen;
  char chunk[4096];
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(net::buffer(chunk), use_tuple);
    seen.append(chunk, n);
    if (ec) co_return seen;
  }
}

// --- routing ------------------------------------------------------------

class RoutingTest : public ::testing::Test {
 protected:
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
    server.route("GET", "/boom", [](const hs::Request&) -> hs::Response {
      throw std::runtime_error("handler exploded");
    });
    server.route("GET", "/refuse", [](const hs::Request&) -> hs::Response {
      throw hs::HttpError(422, "not like that");
    });
    server.route("HEAD", "/file", [](const hs::Request&) { return hs::Response::text("12345"); });
    server.route("GET", "/last", [](const hs::Request&) {
      return hs::Response::text("bye").header("Connection", "close");
    });
    server.route("POST", "/json", [](const hs::Request& r) { return hs::Response::json(hs::json_body(r)); });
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

  hs::Server server{hs::Options{.address = "127.0.0.1", .port = 0}};
  Loop loop;
};

struct RouteCase {
  const char* name;
  http::verb method;
  const char* target;
  const char* content_type;
  const char* body;
  unsigned status;
  const char* reply;  // exact body, or prefix when it ends with "*"
};

TEST_F(RoutingTest, AnswersByMethodAndPath) {
  const RouteCase cases[] = {
      {"literal", http::verb::get, "/status", nullptr, "", 200, "status"},
      {"capture", http::verb::get, "/rules/abc", nullptr, "", 200, R"({"id":"abc"})"},
      {"capture decoded", http::verb::get, "/rules/a%20b%2Fc", nullptr, "", 200, R"({"id":"a b/c"})"},
      {"capture not utf-8", http::verb::get, "/rules/%FF", nullptr, "", 400, "Invalid URL: *"},
      {"capture mid-path", http::verb::post, "/rules/7/toggle", nullptr, "", 200, R"({"toggle":"7"})"},
      {"other method on capture route", http::verb::delete_, "/rules/7", nullptr, "", 204, ""},
      {"wrong method", http::verb::get, "/rules/7/toggle", nullptr, "", 405, ""},
      {"wrong method literal", http::verb::put, "/status", nullptr, "", 405, ""},
      {"empty capture", http::verb::get, "/rules/", nullptr, "", 404, ""},
      {"too many segments", http::verb::get, "/status/x", nullptr, "", 404, ""},
      {"unknown path", http::verb::get, "/nowhere", nullptr, "", 404, ""},
      {"query ignored for routing", http::verb::get, "/status?a=1", nullptr, "", 200, "status"},
      {"bad percent-encoding", http::verb::get, "/status?a=%ZZ", nullptr, "", 400, "Invalid URL: *"},
      {"coroutine handler", http::verb::get, "/async", nullptr, "", 200, "async GET"},
      {"handler exception", http::verb::get, "/boom", nullptr, "", 500, "Internal Server Error"},
      {"still serving after it", http::verb::get, "/status", nullptr, "", 200, "status"},
      {"handler refusal", http::verb::get, "/refuse", nullptr, "", 422, "not like that"},
      {"json body", http::verb::post, "/json", "application/json; charset=utf-8", R"({"a":[1,2]})", 200,
       R"({"a":[1,2]})"},
      {"json suffix type", http::verb::post, "/json", "application/vnd.api+json", "true", 200, "true"},
      {"not declared json", http::verb::post, "/json", "text/plain", "{}", 415,
       "Expected request with `Content-Type: application/json`"},
      {"no content type", http::verb::post, "/json", nullptr, "{}", 415,
       "Expected request with `Content-Type: application/json`"},
      {"bad json", http::verb::post, "/json", "application/json", "{\"a\":", 400,
       "Failed to parse the request body as JSON: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.content_type) headers.emplace_back("Content-Type", c.content_type);
    auto reply = loop.run(fetch(server.port(), make_request(c.method, c.target, c.body, headers)));
    EXPECT_EQ(reply.result_int(), c.status);
    std::string want = c.reply;
    if (!want.empty() && want.back() == '*') {
      want.pop_back();
      EXPECT_TRUE(reply.body().starts_with(want)) << reply.body();
    } else {
      EXPECT_EQ(reply.body(), want);
    }
  }
}

TEST_F(RoutingTest, RequestCarriesWhatWasSent) {
  auto reply = loop.run(fetch(server.port(),
                              make_request(http::verb::post, "/echo?a=1&b=x+y%21&b=last&flag", "payload",
                                           {{"X-Twice", "first"}, {"x-twice", "second"}})));
  ASSERT_EQ(reply.result_int(), 200u);
  auto seen = nlohmann::json::parse(reply.body());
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

TEST_F(RoutingTest, KeepsConnectionAliveAcrossRequests) {
  auto replies = loop.run([](std::uint16_t port) -> net::awaitable<std::vector<HttpReply>> {
    beast::tcp_stream stream(co_await net::this_coro::executor);
    co_await stream.async_connect(local(port), net::use_awaitable);
    std::vector<HttpReply> out;
    out.push_back(co_await exchange(stream, make_request(http::verb::get, "/nowhere")));
    out.push_back(co_await exchange(stream, make_request(http::verb::get, "/boom")));
    out.push_back(co_await exchange(stream, make_request(http::verb::get, "/status")));
    co_return out;
  }(server.port()));
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].result_int(), 404u);
  EXPECT_EQ(replies[1].result_int(), 500u);
  EXPECT_EQ(replies[2].body(), "status");
}

TEST_F(RoutingTest, HeadKeepsLengthButSendsNoBody) {
  auto [head, next] = loop.run([](std::uint16_t port) -> net::awaitable<std::pair<HttpReply, HttpReply>> {
    beast::tcp_stream stream(co_await net::this_coro::executor);
    co_await stream.async_connect(local(port), net::use_awaitable);
    auto req = make_request(http::verb::head, "/file");
    co_await http::async_write(stream, req, net::use_awaitable);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.skip(true);  // a reply to HEAD has no body, whatever its length says
    co_await http::async_read(stream, buffer, parser, net::use_awaitable);
    auto head = parser.release();
    // Anything sent after the header would now be read as the next reply.
    auto next = co_await exchange(stream, make_request(http::verb::get, "/status"));
    co_return std::pair{head, next};
  }(server.port()));
  EXPECT_EQ(head.result_int(), 200u);
  EXPECT_EQ(head[http::field::content_length], "5");
  EXPECT_EQ(head.body(), "");
  EXPECT_EQ(next.body(), "status");
}

TEST_F(RoutingTest, HandlersConnectionCloseEndsTheConnection) {
  auto [reply, rest] = loop.run([](std::uint16_t port) -> net::awaitable<std::pair<HttpReply, beast::error_code>> {
    beast::tcp_stream stream(co_await net::this_coro::executor);
    co_await stream.async_connect(local(port), net::use_awaitable);
    auto reply = co_await exchange(stream, make_request(http::verb::get, "/last"));
    char byte;
    auto [ec, n] = co_await stream.async_read_some(net::buffer(&byte, 1), use_tuple);
    co_return std::pair{reply, ec};
  }(server.port()));
  EXPECT_EQ(reply.body(), "bye");
  EXPECT_FALSE(reply.keep_alive());
  EXPECT_EQ(rest, net::error::eof);
}

TEST(HttpServerBind, PortInUseFailsWithTheSystemsText) {
  hs::Server first;
  first.start();
  hs::Server second(hs::Options{.address = "127.0.0.1", .port = first.port()});
  try {
    second.start();
    FAIL() << "bound twice";
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::string(e.what()), std::error_code(EADDRINUSE, std::system_category()).message());
  }
}

// --- limits and time-outs -------------------------------------------------

TEST(HttpServerLimits, BodyOverTheLimitGets413) {
  hs::Server server(hs::Options{.body_limit = 1024});
  server.route("POST", "/in", [](const hs::Request& r) { return hs::Response::text(std::to_string(r.body.size())); });
  server.start();
  Loop loop;

  struct Case {
    const char* name;
    std::size_t size;
    bool chunked;
    unsigned status;
    const char* reply;
  };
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
    auto req = make_request(http::verb::post, "/in", std::string(c.size, 'x'));
    if (c.chunked) req.chunked(true);
    auto reply = loop.run(fetch(server.port(), std::move(req)));
    EXPECT_EQ(reply.result_int(), c.status);
    EXPECT_EQ(reply.body(), c.reply);
  }
}

TEST(HttpServerLimits, SilentOrSlowClientsAreCutOff) {
  hs::Server server(hs::Options{.header_timeout = 100ms, .body_timeout = 100ms});
  server.route("POST", "/in", [](const hs::Request&) { return hs::Response::text("late"); });
  server.start();
  Loop loop;

  const std::pair<const char*, const char*> cases[] = {
      {"says nothing", ""},
      {"stops inside the header", "POST /in HTTP/1.1\r\nHost: x\r\n"},
      {"stops inside the body", "POST /in HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly-some"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(loop.run(send_raw_and_read(server.port(), bytes)), "");
  }
}

TEST(HttpServerLimits, MalformedRequestGets400) {
  hs::Server server;
  server.start();
  Loop loop;
  auto seen = loop.run(send_raw_and_read(server.port(), "NOT HTTP AT ALL\r\n\r\n"));
  EXPECT_TRUE(seen.starts_with("HTTP/1.1 400")) << seen;
}

TEST(HttpServerLimits, ConnectionsBeyondTheCapAreClosed) {
  net::io_context server_io;
  auto work = net::make_work_guard(server_io);
  std::thread runner([&] { server_io.run(); });

  hs::Server server(hs::Options{.max_connections = 2});
  server.route("GET", "/ping", [](const hs::Request&) { return hs::Response::text("pong"); });
  server.start(server_io);
  Loop loop;
  auto port = server.port();

  auto open = [&] {
    auto stream = std::make_unique<beast::tcp_stream>(loop.io());
    loop.run([](beast::tcp_stream& s, std::uint16_t p) -> net::awaitable<bool> {
      co_await s.async_connect(local(p), net::use_awaitable);
      auto reply = co_await exchange(s, make_request(http::verb::get, "/ping"));
      co_return reply.body() == "pong";
    }(*stream, port));
    return stream;
  };
  auto first = open();
  auto second = open();
  EXPECT_EQ(server.open_connections(), 2u);

  // A third connection is accepted by the kernel, then closed unanswered.
  EXPECT_EQ(loop.run(send_raw_and_read(port, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n")), "");

  first->close();
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       server.open_connections() > 1 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::yield();
  }
  auto reply = loop.run(fetch(port, make_request(http::verb::get, "/ping")));
  EXPECT_EQ(reply.body(), "pong");

  server.stop();
  work.reset();
  runner.join();
}

// --- WebSocket ----------------------------------------------------------

class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.websocket("/echo", [](std::shared_ptr<hs::WsSession> ws) -> hs::Task<void> {
      while (auto text = co_await ws->receive()) co_await ws->send("echo:" + *text);
    });
    server.websocket("/rooms/{room}", [](std::shared_ptr<hs::WsSession> ws) -> hs::Task<void> {
      co_await ws->send("room " + ws->request().capture("room"));
      co_await ws->close(4000, "done");
    });
    server.websocket(
        "/guarded",
        [](std::shared_ptr<hs::WsSession> ws) -> hs::Task<void> { co_await ws->send("welcome"); },
        [](const hs::Request& r) -> std::optional<hs::Response> {
          if (r.query.count("token") && r.query.at("token") == "ok") return std::nullopt;
          return hs::Response::empty(401);
        });
    server.websocket("/pushed", [this](std::shared_ptr<hs::WsSession> ws) -> hs::Task<void> {
      pushed_session.set_value(ws);
      while (co_await ws->receive()) {
      }
    });
    server.start();
  }

  net::awaitable<std::unique_ptr<websocket::stream<beast::tcp_stream>>> connect(std::string target) {
    auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(co_await net::this_coro::executor);
    co_await beast::get_lowest_layer(*ws).async_connect(local(server.port()), net::use_awaitable);
    co_await ws->async_handshake("127.0.0.1", target, net::use_awaitable);
    co_return ws;
  }

  hs::Server server;
  std::promise<std::shared_ptr<hs::WsSession>> pushed_session;
  Loop loop;
};

net::awaitable<std::string> read_text(websocket::stream<beast::tcp_stream>& ws) {
  beast::flat_buffer buffer;
  co_await ws.async_read(buffer, net::use_awaitable);
  co_return beast::buffers_to_string(buffer.data());
}

TEST_F(WebSocketTest, EchoesTextFrames) {
  auto replies = loop.run([this]() -> net::awaitable<std::vector<std::string>> {
    auto ws = co_await connect("/echo");
    std::vector<std::string> out;
    for (const char* text : {"hello", "", "second"}) {
      co_await ws->async_write(net::buffer(std::string(text)), net::use_awaitable);
      out.push_back(co_await read_text(*ws));
    }
    co_await ws->async_close(websocket::close_code::normal, net::use_awaitable);
    co_return out;
  }());
  EXPECT_EQ(replies, (std::vector<std::string>{"echo:hello", "echo:", "echo:second"}));
}

TEST_F(WebSocketTest, ServerClosesWithReason) {
  auto [text, code, reason] = loop.run([this]() -> net::awaitable<std::tuple<std::string, int, std::string>> {
    auto ws = co_await connect("/rooms/blue%20one");
    auto text = co_await read_text(*ws);
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws->async_read(buffer, use_tuple);
    EXPECT_EQ(ec, websocket::error::closed);
    co_return std::tuple{text, int(ws->reason().code), std::string(ws->reason().reason.c_str())};
  }());
  EXPECT_EQ(text, "room blue one");
  EXPECT_EQ(code, 4000);
  EXPECT_EQ(reason, "done");
}

TEST_F(WebSocketTest, GateDecidesTheUpgrade) {
  auto status = [this](std::string target) {
    return loop.run([](std::uint16_t port, std::string target) -> net::awaitable<unsigned> {
      websocket::stream<beast::tcp_stream> ws(co_await net::this_coro::executor);
      co_await beast::get_lowest_layer(ws).async_connect(local(port), net::use_awaitable);
      websocket::response_type response;
      // A refused handshake is an error here; the status is what counts.
      co_await ws.async_handshake(response, "127.0.0.1", target, use_tuple);
      co_return response.result_int();
    }(server.port(), std::move(target)));
  };
  EXPECT_EQ(status("/guarded?token=ok"), 101u);
  EXPECT_EQ(status("/guarded?token=OK"), 401u);
  EXPECT_EQ(status("/guarded"), 401u);
  EXPECT_EQ(status("/nowhere"), 404u);

  auto plain = loop.run(fetch(server.port(), make_request(http::verb::get, "/echo")));
  EXPECT_EQ(plain.result_int(), 400u);
}

TEST_F(WebSocketTest, PostSendsFromAnotherThreadInOrder) {
  auto future = pushed_session.get_future();
  auto ws = loop.run(connect("/pushed"));
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto session = future.get();
  for (int i = 0; i < 20; ++i) session->post(std::to_string(i));
  session->post_close(1001, "going away");

  auto seen = loop.run([](websocket::stream<beast::tcp_stream>& ws) -> net::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
      if (ec) break;
      out.push_back(beast::buffers_to_string(buffer.data()));
    }
    co_return out;
  }(*ws));
  std::vector<std::string> want;
  for (int i = 0; i < 20; ++i) want.push_back(std::to_string(i));
  EXPECT_EQ(seen, want);
  EXPECT_EQ(ws->reason().code, 1001);
}

// --- the loopback fakes ---------------------------------------------------

net::awaitable<HttpReply> fetch_tls(std::uint16_t port, std::string ca_pem, http::request<http::string_body> req) {
  net::ssl::context tls(net::ssl::context::tls_client);
  tls.add_certificate_authority(net::buffer(ca_pem));
  tls.set_verify_mode(net::ssl::verify_peer);
  net::ssl::stream<beast::tcp_stream> stream(co_await net::this_coro::executor, tls);
  stream.set_verify_callback(net::ssl::host_name_verification("127.0.0.1"));
  co_await beast::get_lowest_layer(stream).async_connect(local(port), net::use_awaitable);
  co_await stream.async_handshake(net::ssl::stream_base::client, net::use_awaitable);
  co_await http::async_write(stream, req, net::use_awaitable);
  beast::flat_buffer buffer;
  HttpReply reply;
  co_await http::async_read(stream, buffer, reply, net::use_awaitable);
  co_return reply;
}

TEST(FakeServerTls, AnswersAClientThatTrustsTheTestCa) {
  zavro::fakes::FakeServer venue{zavro::fakes::Scheme::https};
  venue.on("GET", "/api/v5/x", zavro::fakes::Reply::json({{"code", "0"}}));
  EXPECT_TRUE(venue.base_url().starts_with("https://127.0.0.1:"));
  Loop loop;
  auto reply = loop.run(fetch_tls(venue.port(), zavro::fakes::TestCa::get().ca_pem(),
                                  make_request(http::verb::get, "/api/v5/x?instId=BTC-USDT", "",
                                               {{"OK-ACCESS-KEY", "key"}})));
  EXPECT_EQ(reply.result_int(), 200u);
  EXPECT_EQ(reply.body(), R"({"code":"0"})");
  ASSERT_EQ(venue.requests().size(), 1u);
  auto seen = venue.requests().at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/api/v5/x?instId=BTC-USDT");
  EXPECT_EQ(seen.path, "/api/v5/x");
  EXPECT_EQ(seen.query.at("instId"), "BTC-USDT");
  EXPECT_EQ(seen.header("ok-access-key"), "key");
}

TEST(FakeServerTls, RefusalCertificatesAreRefused) {
  const auto& ca = zavro::fakes::TestCa::get();
  const std::pair<const char*, const zavro::fakes::CertKey*> cases[] = {
      {"wrong host", &ca.wrong_host()},
      {"untrusted issuer", &ca.untrusted_server()},
  };
  for (const auto& [name, identity] : cases) {
    SCOPED_TRACE(name);
    zavro::fakes::FakeServer venue{*identity};
    Loop loop;
    EXPECT_THROW(loop.run(fetch_tls(venue.port(), ca.ca_pem(), make_request(http::verb::get, "/"))),
                 boost::system::system_error);
  }
}

TEST(FakeServer, ScriptsRecordsAndDrops) {
  zavro::fakes::FakeServer venue;
  int calls = 0;
  venue.on("POST", "/order", [&](const zavro::fakes::Request& r) {
    ++calls;
    return zavro::fakes::Reply{201, {{"X-Seen", r.body}}, "made"};
  });
  venue.on("GET", "/book?depth=5", zavro::fakes::Reply::text("exact target"));
  venue.on("GET", "/book", zavro::fakes::Reply::text("any book"));
  venue.on("GET", "/gone", zavro::fakes::Reply{.drop = true});
  Loop loop;

  auto made = loop.run(fetch(venue.port(), make_request(http::verb::post, "/order", "qty=1")));
  EXPECT_EQ(made.result_int(), 201u);
  EXPECT_EQ(made["x-seen"], "qty=1");
  EXPECT_EQ(made.body(), "made");
  EXPECT_EQ(loop.run(fetch(venue.port(), make_request(http::verb::get, "/book?depth=5"))).body(), "exact target");
  EXPECT_EQ(loop.run(fetch(venue.port(), make_request(http::verb::get, "/book?depth=1"))).body(), "any book");
  EXPECT_EQ(loop.run(fetch(venue.port(), make_request(http::verb::get, "/unscripted"))).result_int(), 404u);
  EXPECT_EQ(loop.run(send_raw_and_read(venue.port(), "GET /gone HTTP/1.1\r\nHost: x\r\n\r\n")), "");

  EXPECT_EQ(calls, 1);
  auto seen = venue.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].body, "qty=1");
  EXPECT_EQ(seen[3].path, "/unscripted");
  EXPECT_EQ(seen[4].path, "/gone");
}

TEST(FakeServer, WebSocketScript) {
  zavro::fakes::FakeServer venue;
  venue.ws_on_connect({"hello"});
  venue.ws_reply([](const std::string& in) { return std::vector<std::string>{"re:" + in}; });
  venue.on("GET", "/refused", zavro::fakes::Reply{.status = 403});
  Loop loop;

  auto ws = loop.run([](std::uint16_t port) -> net::awaitable<std::unique_ptr<websocket::stream<beast::tcp_stream>>> {
    auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(co_await net::this_coro::executor);
    co_await beast::get_lowest_layer(*ws).async_connect(local(port), net::use_awaitable);
    ws->set_option(websocket::stream_base::decorator(
        [](websocket::request_type& r) { r.set("X-Api-Key", "k"); }));
    co_await ws->async_handshake("127.0.0.1", "/ws/v5/public", net::use_awaitable);
    co_return ws;
  }(venue.port()));
  EXPECT_EQ(loop.run(read_text(*ws)), "hello");
  ASSERT_TRUE(venue.wait_ws_connections(1));

  loop.run([](websocket::stream<beast::tcp_stream>& ws) -> net::awaitable<void> {
    co_await ws.async_write(net::buffer(std::string("sub")), net::use_awaitable);
  }(*ws));
  EXPECT_EQ(loop.run(read_text(*ws)), "re:sub");
  ASSERT_TRUE(venue.wait_ws_received(1));
  EXPECT_EQ(venue.ws_received(), std::vector<std::string>{"sub"});

  venue.ws_push("tick");
  EXPECT_EQ(loop.run(read_text(*ws)), "tick");
  venue.ws_close(4001, "maintenance");
  auto ended = loop.run([](websocket::stream<beast::tcp_stream>& ws) -> net::awaitable<beast::error_code> {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
    co_return ec;
  }(*ws));
  EXPECT_EQ(ended, websocket::error::closed);
  EXPECT_EQ(ws->reason().code, 4001);
  EXPECT_EQ(std::string(ws->reason().reason.c_str()), "maintenance");

  auto upgrades = venue.requests();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].path, "/ws/v5/public");
  EXPECT_EQ(upgrades[0].header("x-api-key"), "k");

  auto refused = loop.run([](std::uint16_t port) -> net::awaitable<unsigned> {
    websocket::stream<beast::tcp_stream> ws(co_await net::this_coro::executor);
    co_await beast::get_lowest_layer(ws).async_connect(local(port), net::use_awaitable);
    websocket::response_type response;
    co_await ws.async_handshake(response, "127.0.0.1", "/refused", use_tuple);
    co_return response.result_int();
  }(venue.port()));
  EXPECT_EQ(refused, 403u);
  EXPECT_EQ(venue.ws_connections_total(), 1u);
}

}  // namespace
