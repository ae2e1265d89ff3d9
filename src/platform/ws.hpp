#pragma once
// WebSocket client for the live feeds and the cloud channel: TLS (wss://),
// or plain TCP (ws://) to loopback peers only. Reconnecting is the caller's
// business. The header stays free of Asio, Beast and OpenSSL.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime.hpp"

namespace zavro::platform::ws {

using runtime::Task;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Any WebSocket failure; the message says what happened and names the host.
struct WsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A constructor rather than an aggregate: GCC 12 corrupts aggregate
// temporaries holding strings inside a co_await expression, which is where
// connect() options are usually written.
struct ConnectOptions {
  explicit ConnectOptions(std::chrono::milliseconds connect_timeout = std::chrono::milliseconds(15000),
                          std::string extra_ca_pem = {})
      : connect_timeout(connect_timeout), extra_ca_pem(std::move(extra_ca_pem)) {}

  // Turns on the liveness check that feeds want: after half of `idle` with
  // nothing received a ping goes out, and after all of it the connection is
  // failed, so a half-open peer cannot hold a read forever. The clock runs
  // from the start of each read(), so a reader must come back within `idle`.
  ConnectOptions& with_idle_timeout(std::chrono::milliseconds idle) {
    idle_timeout = idle;
    return *this;
  }

  // Bounds resolve, TCP connect, TLS and the WebSocket handshake together.
  std::chrono::milliseconds connect_timeout;
  // Extra trusted CA certificates (PEM), added to the system store.
  std::string extra_ca_pem;
  // Off by default: without it a silent peer is waited for indefinitely.
  std::optional<std::chrono::milliseconds> idle_timeout;
};

struct Message {
  bool binary = false;
  std::string data;
};

struct CloseReason {
  int code = 0;
  std::string reason;
};

// Upper limit of one received message.
inline constexpr std::size_t kMaxMessageBytes = 16u << 20;

// One open connection. One read and one send (or ping) may be in flight at
// the same time, from different tasks, so a reader and a writer can share
// it. Dropping the last handle closes the socket without a close handshake.
class WsClient {
 public:
  // Opens a connection; throws WsError. `headers` go on the upgrade request.
  static Task<WsClient> connect(std::string url, Headers headers = {}, ConnectOptions options = ConnectOptions());

  WsClient(WsClient&&) noexcept;
  WsClient& operator=(WsClient&&) noexcept;
  ~WsClient();

  Task<void> send_text(std::string text);
  // The next text or binary message; none once the peer has closed the
  // connection (a close frame or the end of the stream). Pings that arrive
  // while reading are answered with a pong carrying the same data. With an
  // idle time-out, a peer that went silent makes this throw WsError.
  Task<std::optional<Message>> read();
  // At most 125 bytes of payload.
  Task<void> ping(std::string payload = {});
  // Close handshake with a code and a reason (cut to 123 bytes). Closing a
  // connection that is already closed does nothing.
  Task<void> close(int code = 1000, std::string reason = {});
  // Pong frames received so far (they arrive while a read is waiting).
  std::uint64_t pongs_received() const;
  // What the peer sent in its close frame, once it has.
  std::optional<CloseReason> peer_close_reason() const;

  struct Impl;

 private:
  explicit WsClient(std::shared_ptr<Impl> impl);
  static Task<WsClient> open(std::string url, Headers headers, ConnectOptions options);
  std::shared_ptr<Impl> impl_;
};

}  // namespace zavro::platform::ws
