/*
 * Runs a real HTTP or TLS server on loopback and answers it from a script that a test can change
 * while it runs. An HTTP request is recorded, looked up in the script and handed to the responder
 * found, whose reply decides whether to wait, drop the connection or answer. A WebSocket session
 * gets the greeting, is listed as open, then loops over received text until the client leaves.
 * What the test's threads and the server's handlers share sits in one State behind one mutex, with
 * a condition variable that wakes the waiting calls.
 */
#include "fakes/fake_server.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zavro::fakes {

namespace net = boost::asio;
namespace hs = platform::http_server;

// Held by shared_ptr and copied into each handler, so a handler still finishing never depends on
// the FakeServer object itself.
struct FakeServer::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Bare paths and whole targets share this map; assigning to an existing key replaces its
  // responder.
  std::map<std::pair<std::string, std::string>, Responder> script;  // (method, path or target)
  std::vector<Request> requests;

  std::vector<std::string> ws_greeting;
  WsResponder ws_responder;
  std::vector<std::string> ws_received;
  // Weak, so the list does not keep a finished session alive; users must lock() each entry and
  // skip the expired ones.
  std::vector<std::weak_ptr<hs::WsSession>> ws_open;
  // Only grows: after one drop and one reconnect, ws_open holds 1 session while this reads 2.
  std::size_t ws_total = 0;

  void record(const Request& request) {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    changed.notify_all();
  }

  // The exact target wins over the path alone.
  std::optional<Responder> find(const Request& request) const {
    // Returns a copy, so the caller runs the responder after the lock is released. Run under the
    // lock, a responder calling requests() or on() would deadlock.
    std::lock_guard lock(mutex);
    for (const auto* key : {&request.target, &request.path}) {
      // For "/n?x=1" the first pass looks up "/n?x=1" and the second "/n".
      auto it = script.find({request.method, *key});
      if (it != script.end()) return it->second;
    }
    return std::nullopt;
  }

  // `pred` runs with the mutex held, so it must read the fields directly and not through the
  // locking accessors. A condition that already holds returns at once; on time-out the result is
  // whatever `pred` says then.
  template <typename Pred>
  bool wait(std::chrono::milliseconds timeout, Pred pred) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, pred);
  }
};

namespace {

hs::Response to_response(Reply reply) {
  hs::Response out;
  out.status = reply.status;
  out.headers = std::move(reply.headers);
  out.body = std::move(reply.body);
  return out;
}

// Suspends the coroutine instead of blocking its thread, so other connections are still served.
// With as_tuple a cancelled wait returns normally rather than throwing.
hs::Task<void> hold(std::chrono::steady_clock::duration duration) {
  net::steady_timer timer(co_await net::this_coro::executor, duration);
  co_await timer.async_wait(net::as_tuple(net::use_awaitable));
}

}  // namespace

Reply Reply::json(const nlohmann::json& body, unsigned status) {
  Reply out;
  out.status = status;
  out.headers = {{"Content-Type", "application/json"}};
  out.body = body.dump();
  return out;
}

Reply Reply::text(std::string body, unsigned status) {
  Reply out;
  out.status = status;
  out.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  out.body = std::move(body);
  return out;
}

FakeServer::FakeServer(Scheme scheme)
    : FakeServer(scheme == Scheme::https ? std::optional<CertKey>(TestCa::get().server())
                                         : std::nullopt) {}

FakeServer::FakeServer(const CertKey& identity) : FakeServer(std::optional<CertKey>(identity)) {}

// The other constructors end here; no identity means plain HTTP and leaves tls_ false, which also
// picks the scheme in the URLs.
FakeServer::FakeServer(std::optional<CertKey> identity) : state_(std::make_shared<State>()) {
  hs::Options options;
  options.address = "127.0.0.1";
  // Port 0 lets the system choose a free port, so fakes can run side by side; port() reports the
  // one chosen.
  options.port = 0;
  options.body_limit = 16 * 1024 * 1024;
  options.max_connections = 1024;
  options.component = "fake";
  if (identity) {
    options.tls = hs::TlsIdentity{identity->cert_pem, identity->key_pem};
    tls_ = true;
  }
  server_ = std::make_unique<hs::Server>(std::move(options));

  auto state = state_;
  server_->fallback([state](const Request& request) -> hs::Task<hs::Response> {
    state->record(request);
    auto responder = state->find(request);
    if (!responder) co_return hs::Response::empty(404);
    Reply reply = (*responder)(request);
    // Half the maximum duration, because the timer adds it to the current time and the full
    // maximum would overflow.
    if (reply.never_answer) {
      // Ended only when the fake stops.
      co_await hold(std::chrono::steady_clock::duration::max() / 2);
    }
    // The delay comes first, so a reply with a 50 ms delay and drop set stays silent for 50 ms and
    // then closes.
    if (reply.delay.count() > 0) co_await hold(reply.delay);
    if (reply.drop) throw hs::DropConnection{};
    co_return to_response(std::move(reply));
  });

  server_->fallback_websocket(
      [state](std::shared_ptr<hs::WsSession> ws) -> hs::Task<void> {
        // Copied out under the lock because the mutex must not be held across a co_await: the
        // suspended coroutine would keep test threads waiting on it.
        std::vector<std::string> greeting;
        {
          std::lock_guard lock(state->mutex);
          greeting = state->ws_greeting;
        }
        // A client that leaves during the greeting is counted neither as open nor in the total.
        try {
          for (auto& frame : greeting) co_await ws->send(frame);
        } catch (const std::exception&) {
          co_return;
        }
        // Counted as open only once the greeting is out, so a test's push
        // never overtakes it.
        {
          std::lock_guard lock(state->mutex);
          state->ws_open.push_back(ws);
          ++state->ws_total;
          state->changed.notify_all();
        }
        try {
          while (auto text = co_await ws->receive()) {
            // Fetched anew for each frame, so a ws_reply() made mid-connection applies from the
            // next frame on. The frame is recorded before its reply is sent, so wait_ws_received()
            // can return before the client has the answer.
            WsResponder responder;
            {
              std::lock_guard lock(state->mutex);
              state->ws_received.push_back(*text);
              responder = state->ws_responder;
              state->changed.notify_all();
            }
            if (!responder) continue;
            for (auto& frame : responder(*text)) co_await ws->send(std::move(frame));
          }
        } catch (const std::exception&) {
          // the client went away mid-reply
        }
        std::lock_guard lock(state->mutex);
        // Removes this session and sweeps out expired entries in the same pass.
        std::erase_if(state->ws_open, [&](const auto& weak) {
          auto open = weak.lock();
          return !open || open == ws;
        });
        state->changed.notify_all();
      },
      [state](const Request& request) -> std::optional<hs::Response> {
        // Runs before the handshake is accepted: nullopt lets it proceed, a response refuses it.
        // The upgrade is recorded either way.
        state->record(request);
        auto responder = state->find(request);
        if (!responder) return std::nullopt;
        return to_response((*responder)(request));
      });

  // Started last, once the handlers are in place, so no early connection can miss them.
  server_->start(1);
}

FakeServer::~FakeServer() { server_->stop(); }

std::uint16_t FakeServer::port() const { return server_->port(); }

std::string FakeServer::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", port());
}

std::string FakeServer::ws_url() const {
  return fmt::format("{}://127.0.0.1:{}", tls_ ? "wss" : "ws", port());
}

void FakeServer::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), Responder([reply](const Request&) { return reply; }));
}

void FakeServer::on(std::string method, std::string path, Responder responder) {
  std::lock_guard lock(state_->mutex);
  state_->script[{std::move(method), std::move(path)}] = std::move(responder);
}

std::vector<Request> FakeServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t FakeServer::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

bool FakeServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  return state_->wait(timeout, [&] { return state_->requests.size() >= count; });
}

// Waits count from zero again afterwards: after clearing 3 requests, wait_for_requests(1) needs a
// new one.
void FakeServer::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

void FakeServer::ws_on_connect(std::vector<std::string> frames) {
  std::lock_guard lock(state_->mutex);
  state_->ws_greeting = std::move(frames);
}

void FakeServer::ws_reply(WsResponder responder) {
  std::lock_guard lock(state_->mutex);
  state_->ws_responder = std::move(responder);
}

// Reaches only the sessions listed at this moment; a frame pushed before a client is listed is not
// kept for it, so wait for the connection first.
void FakeServer::ws_push(std::string frame) {
  std::lock_guard lock(state_->mutex);
  for (auto& weak : state_->ws_open) {
    if (auto ws = weak.lock()) ws->post(frame);
  }
}

void FakeServer::ws_close(std::uint16_t code, std::string reason) {
  std::lock_guard lock(state_->mutex);
  for (auto& weak : state_->ws_open) {
    if (auto ws = weak.lock()) ws->post_close(code, reason);
  }
}

std::vector<std::string> FakeServer::ws_received() const {
  std::lock_guard lock(state_->mutex);
  return state_->ws_received;
}

bool FakeServer::wait_ws_received(std::size_t count, std::chrono::milliseconds timeout) const {
  return state_->wait(timeout, [&] { return state_->ws_received.size() >= count; });
}

std::size_t FakeServer::ws_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->ws_open.size();
}

// Waits for at least `count` open sessions, so it cannot be used to wait for a disconnect.
bool FakeServer::wait_ws_connections(std::size_t count, std::chrono::milliseconds timeout) const {
  return state_->wait(timeout, [&] { return state_->ws_open.size() >= count; });
}

std::size_t FakeServer::ws_connections_total() const {
  std::lock_guard lock(state_->mutex);
  return state_->ws_total;
}

std::size_t FakeServer::connections_accepted() const { return server_->accepted_connections(); }

}  // namespace zavro::fakes
