#pragma once
// Loopback clients for the server tests, behind plain types so that the
// test files need neither Beast nor a coroutine of their own. Compiled once,
// in http_server_wire_test.cpp (named so that the test target's file pattern
// picks it up; it holds no tests). Every call drives its own I/O and throws
// std::runtime_error("client step hung") when a step outlives its limit.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zavro::test::wire {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  std::string body{};
  Headers headers{};
  bool chunked = false;
};

struct HttpReply {
  unsigned status = 0;
  std::multimap<std::string, std::string> headers;  // lower-cased names
  std::string body;
  bool keep_alive = false;
  std::string header(std::string_view name) const;  // "" when absent
};

// One request on a connection of its own.
HttpReply fetch(std::uint16_t port, const HttpRequest& request);
// The same over TLS, trusting `ca_pem` and checking the name 127.0.0.1;
// throws boost::system::system_error when the handshake fails.
HttpReply fetch_tls(std::uint16_t port, const std::string& ca_pem, const HttpRequest& request);
// Sends raw bytes and returns everything the server sent until it closed.
std::string send_raw_and_read(std::uint16_t port, const std::string& bytes);

// `count` connections from the loopback address `from` ("127.0.0.2") that
// send nothing, as a host holding places on a server would; closed when
// this goes.
class IdleConnections {
 public:
  IdleConnections(std::uint16_t port, const std::string& from, std::size_t count);
  ~IdleConnections();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `count` connections from the loopback address `from` that send `bytes`
// (pipelined requests, say) as far as the server takes them and never read
// what it answers. Sending never waits: push() sends more of what is left.
class FloodConnections {
 public:
  FloodConnections(std::uint16_t port, const std::string& from, std::size_t count,
                   std::shared_ptr<const std::string> bytes);
  ~FloodConnections();
  // Sends what each connection still has, as far as it goes without waiting;
  // how many bytes went out.
  std::size_t push();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A kept-alive HTTP connection.
class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port);
  ~HttpConnection();
  HttpReply exchange(const HttpRequest& request);
  // For HEAD: reads the reply's header only, whatever its length says.
  HttpReply exchange_head(const HttpRequest& request);
  // Reads on; true when the server ended the connection (end of stream).
  bool ended_by_server();
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A WebSocket client.
class WsClient {
 public:
  WsClient(std::uint16_t port, const std::string& target, const Headers& headers = {});
  ~WsClient();
  // The status of the answer to an upgrade request to `target`.
  static unsigned handshake_status(std::uint16_t port, const std::string& target);
  void send(const std::string& text);
  // The next text frame; nothing once the connection ended (see close_code).
  std::optional<std::string> read();
  void close(std::uint16_t code = 1000);
  std::uint16_t close_code() const;
  std::string close_reason() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A raw TCP peer that upgrades to WebSocket and then reads only when asked:
// a client that does not keep up. Its receive buffer is kept small.
class SilentWsPeer {
 public:
  SilentWsPeer(std::uint16_t port, const std::string& target);
  ~SilentWsPeer();
  struct Drained {
    std::size_t bytes = 0;             // after the 101 answer
    std::size_t text_frames = 0;       // complete ones
    std::optional<std::uint16_t> close_code;  // of a close frame, if one came
    bool ended = false;                // end of stream or reset seen
  };
  // Reads until the server ends the connection, at most `limit`.
  Drained drain(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Raw TCP connections that send some bytes (maybe none) and never read: the
// load for the stop tests.
class RawConnections {
 public:
  RawConnections();
  ~RawConnections();
  void open(std::uint16_t port, const std::string& bytes, std::size_t count);
  std::size_t size() const;
  // How many have been ended by the server (end of stream or reset), after
  // waiting at most `limit` for each.
  std::size_t ended(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The raw text of an upgrade request to `target`.
std::string upgrade_request(const std::string& target);

}  // namespace zavro::test::wire
