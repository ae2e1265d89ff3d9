#pragma once
// The execute relay: a WebSocket channel held open to the cloud relay while
// signed in, on which the relay forwards market orders and rule writes. Each
// request is carried out once, through the same checks as the desktop's own
// order path, and its outcome is posted to "/execute/result".

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>

#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"

namespace zavro::cloud::exec_ws {

// "wss://host/rules/live?token=..." from the configured base URL; nothing
// when not signed in or when the base URL would carry the token in the clear.
std::optional<std::string> ws_url(const platform::AppHandle& app);

// The request ids already carried out, so a request the relay sends twice
// runs once. Bounded: the oldest ids are forgotten first.
class SeenRequests {
 public:
  explicit SeenRequests(std::size_t capacity = 4096) : capacity_(capacity) {}
  // False when `id` was seen before; an empty id is never remembered.
  bool first_time(const std::string& id);

 private:
  std::size_t capacity_;
  std::deque<std::string> order_;
  std::set<std::string, std::less<>> ids_;
};

// Handles one text frame completely, result post included. Frames that are
// not JSON or of another kind are logged and dropped.
platform::runtime::Task<void> handle_frame(platform::AppHandle app, std::string text, SeenRequests& seen);

struct RelayOptions {
  // A connection on which nothing (not even a pong) arrived for this long is
  // treated as ended, so a relay that went away without closing does not hold
  // the channel for ever.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
};

// The connection loop; never returns.
platform::runtime::Task<void> run(platform::AppHandle app,
                                  platform::runtime::Clock& clock = platform::runtime::system_clock(),
                                  RelayOptions options = RelayOptions());

}  // namespace zavro::cloud::exec_ws
