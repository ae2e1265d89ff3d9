#pragma once
// Loopback fake for venue, chain, provider and relay tests. It listens on
// 127.0.0.1 on an ephemeral port, answers scripted replies, and records every
// request so a test can assert exactly what a venue would have received.
//
//   fakes::FakeServer venue;                          // plain HTTP
//   fakes::FakeServer venue{fakes::Scheme::https};    // TLS, certificate from TestCa
//   venue.on("GET", "/api/v5/account/balance", {200, {}, R"({"code":"0"})"});
//   venue.on("POST", "/order", fakes::Reply{.status = 500, .drop = true});
//   venue.on("GET", "/slow", fakes::Reply{.never_answer = true});   // time-out tests
//   venue.on("GET", "/n", [](const fakes::Request& r) { return fakes::Reply::json(...); });
//   Client client{venue.base_url()};   // trust fakes::TestCa::get().ca_pem() for https
//   ... run the client ...
//   auto seen = venue.requests();      // method, target, path, query, headers, body
//   EXPECT_EQ(seen[0].header("ok-access-key"), "key");
//
// Unscripted requests get 404 with an empty body. A scripted path holding
// "?" is matched against the whole target, otherwise against the path alone.
//
// WebSocket: any upgrade request (to any path) is accepted unless a reply is
// scripted for its "GET" path, which then refuses the handshake with it.
//   venue.ws_on_connect({R"({"event":"hello"})"});
//   venue.ws_reply([](const std::string& in) { return std::vector<std::string>{"pong:" + in}; });
//   venue.wait_ws_connections(1);  venue.ws_push("{...}");  venue.ws_close(1001, "bye");
//   venue.wait_ws_received(1);     venue.ws_received();
//
// The fake runs on a thread of its own; every method is thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/test_ca.hpp"
#include "platform/http_server.hpp"

namespace zavro::fakes {

using Request = platform::http_server::Request;

struct Reply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  std::chrono::milliseconds delay{0};  // held this long before answering
  bool drop = false;                   // close the connection without an answer (after delay)
  bool never_answer = false;           // keep the connection open and silent

  static Reply json(const nlohmann::json& body, unsigned status = 200);
  static Reply text(std::string body, unsigned status = 200);
};

using Responder = std::function<Reply(const Request&)>;
using WsResponder = std::function<std::vector<std::string>(const std::string& received)>;

enum class Scheme { http, https };

class FakeServer {
 public:
  explicit FakeServer(Scheme scheme = Scheme::http);
  // HTTPS with a chosen certificate, e.g. TestCa::get().wrong_host().
  explicit FakeServer(const CertKey& identity);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
  std::string ws_url() const;    // "ws://127.0.0.1:PORT" or "wss://127.0.0.1:PORT"

  // Scripts the answer to `method` and `path`; a later call replaces it.
  void on(std::string method, std::string path, Reply reply);
  void on(std::string method, std::string path, Responder responder);

  // Every request received so far, in arrival order (WebSocket upgrades too).
  std::vector<Request> requests() const;
  std::size_t request_count() const;
  // Waits until at least `count` requests have arrived; false on time-out.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clear_requests();

  // WebSocket script.
  void ws_on_connect(std::vector<std::string> frames);
  // Replies to one received text frame; the default answers nothing.
  void ws_reply(WsResponder responder);
  // Sends a frame to every open WebSocket connection.
  void ws_push(std::string frame);
  // Closes every open WebSocket connection with `code` and `reason`.
  void ws_close(std::uint16_t code = 1000, std::string reason = {});
  std::vector<std::string> ws_received() const;
  bool wait_ws_received(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Open WebSocket connections now.
  std::size_t ws_connections() const;
  bool wait_ws_connections(std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // WebSocket connections accepted since start (a reconnect raises it).
  std::size_t ws_connections_total() const;
  // TCP connections accepted since start, HTTP and WebSocket, including
  // those whose TLS handshake failed: one per TLS handshake a client began.
  std::size_t connections_accepted() const;

 private:
  explicit FakeServer(std::optional<CertKey> identity);
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<platform::http_server::Server> server_;
  bool tls_ = false;
};

}  // namespace zavro::fakes
