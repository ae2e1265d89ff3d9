#pragma once
// The one-shot listener of the sign-in: 127.0.0.1 on an ephemeral port,
// serving the browser's redirect to "/". Requests for anything else (the
// browser's favicon) and redirects that do not carry our state are
// answered and passed over, so that neither a stray request nor a page
// guessing the port can end or steer the sign-in. The redirect with our
// state is held open until the caller answers it with finish().
// Asio stays in listener.cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime.hpp"

namespace zavro::exchange_oauth {

using platform::runtime::Task;

// What the request line of one request says: the path of its target and
// the last "code", "state" and "error" of its query.
struct RedirectRequest {
  std::string path;
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

// Reads the request line of what a browser sent (decoded as UTF-8 with
// U+FFFD for invalid bytes): up to the first line feed, without a trailing
// carriage return; the target is its second word.
RedirectRequest read_redirect(std::string_view bytes);

// The whole HTTP answer carrying result_page(success): "200 OK" or
// "400 Bad Request", Content-Type, Content-Length and Connection: close.
std::string page_reply(bool success);

// Browsers open a spare connection or two. Beyond `max_connections` a new
// connection takes the place of the one that has waited longest without
// sending its request, so that a local process holding idle connections
// cannot make the browser's redirect fail; one that is still silent after
// `read_limit` (on the wait's clock) is let go.
struct ListenerLimits {
  std::size_t max_connections = 16;
  std::chrono::milliseconds read_limit{10'000};
};

class RedirectListener {
 public:
  // Binds 127.0.0.1:0 on the calling coroutine's executor. Throws
  // SignInError "could not bind loopback listener: {system error}".
  static Task<std::shared_ptr<RedirectListener>> bind(ListenerLimits limits = {});
  ~RedirectListener();
  RedirectListener(const RedirectListener&) = delete;
  RedirectListener& operator=(const RedirectListener&) = delete;

  std::uint16_t port() const;

  // Serves connections until a redirect to "/" carries `state`, and gives
  // its code; that connection stays open for finish(). With our state, an
  // "error" fails with "OAuth denied/error: {}" and a missing code with
  // "no authorization code in redirect". Past `limit` on `clock` it fails
  // with "timed out waiting for the browser sign-in", or, when redirects
  // were refused meanwhile, with why the last one was ("OAuth state
  // mismatch (possible CSRF) — connect aborted", ...). Once only.
  Task<std::string> wait_for_code(std::string state, platform::runtime::Clock& clock,
                                  std::chrono::milliseconds limit);

  // Answers the held redirect with the result page, then closes the
  // listener and every connection. Never throws; later calls do nothing.
  Task<void> finish(bool success);

  struct Impl;

 private:
  explicit RedirectListener(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace zavro::exchange_oauth
