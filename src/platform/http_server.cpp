// The listener and the server's life cycle: binding, accepting, the
// connection cap and stopping. The sessions live in http_server_plain.cpp
// and http_server_tls.cpp.
#include "platform/http_server.hpp"

#include <system_error>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/http_server_core.hpp"
#include "platform/log.hpp"

namespace zavro::platform::http_server {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using detail::Conn;
using detail::State;

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// A connection that the stop cancels ends with operation_aborted; that is
// no failure worth a line.
auto report(std::shared_ptr<State> state, const char* what) {
  return [state = std::move(state), what](std::exception_ptr error) {
    if (!error || state->stopped) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      platform::log::line(state->options.component, fmt::format("{} failed: {}", what, e.what()));
    } catch (...) {
      platform::log::line(state->options.component, fmt::format("{} failed", what));
    }
  };
}

// Runs on the acceptor's strand; each connection gets a strand of its own
// on `context`.
net::awaitable<void> accept_loop(std::shared_ptr<State> state, net::any_io_executor context,
                                 detail::Work work) {
  (void)work;
  auto acceptor = state->acceptor;
  auto executor = acceptor->get_executor();
  for (;;) {
    tcp::socket socket(net::make_strand(context));
    auto [ec] = co_await acceptor->async_accept(socket, use_tuple);
    if (!ec) ++state->accepted;
    if (state->stopped || ec == net::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: pause instead of spinning.
      platform::log::line(state->options.component, fmt::format("accept failed: {}", ec.message()));
      net::steady_timer pause(executor, std::chrono::milliseconds(100));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    auto peer = detail::peer_address(socket);
    if (!detail::make_room(*state, peer)) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto conn = std::make_shared<Conn>();
    conn->strand = socket.get_executor();
    conn->peer = std::move(peer);
    detail::Lease lease(state, conn);
    auto slot = conn->cancel.slot();
    auto serve = state->tls ? detail::serve_tls(state, std::move(socket), std::move(lease))
                            : detail::serve_plain(state, std::move(socket), std::move(lease));
    net::co_spawn(conn->strand, std::move(serve),
                  net::bind_cancellation_slot(slot, report(state, "connection")));
  }
}

}  // namespace

namespace detail {

std::string peer_address(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  return ec ? std::string() : peer.address().to_string();
}

namespace {

// Gives the connection's place away and ends it on its strand; under
// State::mutex.
void evict(State& state, const std::shared_ptr<Conn>& conn) {
  conn->evicted = true;
  release_place(state, *conn);
  net::post(conn->strand, [conn] {
    conn->cancel.emit(net::cancellation_type::terminal);
    if (conn->close) conn->close();
  });
}

// The connection that has waited longest for a request, among those of
// `peer` (all when null), claimed for eviction; under State::mutex.
bool evict_one(State& state, const std::string* peer) {
  for (;;) {
    std::shared_ptr<Conn> oldest;
    std::uint64_t ticket = 0;
    for (const auto& [id, conn] : state.conns) {
      if (conn->evicted || (peer && conn->peer != *peer)) continue;
      const auto waiting = conn->waiting.load();
      if (waiting != 0 && (ticket == 0 || waiting < ticket)) {
        oldest = conn;
        ticket = waiting;
      }
    }
    if (!oldest) return false;
    // It may just have completed its request; then look again.
    if (!oldest->waiting.compare_exchange_strong(ticket, 0)) continue;
    evict(state, oldest);
    return true;
  }
}

// The oldest untrusted connection (of `peer`, when given), whatever it is
// doing: reading, being served or writing an answer nobody reads; under
// State::mutex.
bool evict_untrusted(State& state, const std::string* peer) {
  if (state.untrusted == 0) return false;
  for (const auto& [id, conn] : state.conns) {  // in the order they came
    if (conn->evicted || conn->trusted || (peer && conn->peer != *peer)) continue;
    conn->waiting = 0;
    evict(state, conn);
    return true;
  }
  return false;
}

}  // namespace

bool make_room(State& state, const std::string& peer) {
  std::lock_guard lock(state.mutex);
  const auto& options = state.options;
  if (options.max_connections_per_peer > 0) {
    auto it = state.per_peer.find(peer);
    if (it != state.per_peer.end() && it->second >= options.max_connections_per_peer &&
        !evict_untrusted(state, &peer) && !evict_one(state, &peer))
      return false;
  }
  // A new connection is untrusted until its first request says otherwise.
  if (options.trust) {
    const std::size_t reserve =
        std::min(options.trusted_reserve, options.max_connections > 0 ? options.max_connections - 1 : 0);
    if (state.untrusted >= options.max_connections - reserve && !evict_untrusted(state, nullptr)) return false;
  }
  if (state.occupied >= options.max_connections && !evict_untrusted(state, nullptr) && !evict_one(state, nullptr))
    return false;
  return true;
}

}  // namespace detail

struct Server::Impl {
  std::shared_ptr<State> state = std::make_shared<State>();
  std::unique_ptr<net::io_context> own;
  net::io_context* context = nullptr;
  std::vector<std::thread> threads;
  bool started = false;

  void bind(net::io_context& on) {
    if (started) throw std::logic_error("http_server: already started");
    auto& options = state->options;
    try {
      if (options.tls) {
        auto tls = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
        tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                         net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                         net::ssl::context::no_tlsv1_1);
        tls->use_certificate_chain(net::buffer(options.tls->certificate_chain_pem));
        tls->use_private_key(net::buffer(options.tls->private_key_pem), net::ssl::context::pem);
        state->tls = std::move(tls);
      }
      auto address = net::ip::make_address(options.address);
      tcp::endpoint endpoint(address, options.port);
      auto acceptor = std::make_shared<tcp::acceptor>(net::make_strand(on));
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
    context = &on;
    net::co_spawn(state->acceptor->get_executor(),
                  accept_loop(state, on.get_executor(), detail::Work(state)), report(state, "listener"));
  }

  // Closes the listener and every connection, and cancels what their
  // coroutines wait for; each on its own strand.
  void shut() {
    net::post(state->acceptor->get_executor(), [acceptor = state->acceptor] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    });
    std::vector<std::shared_ptr<Conn>> open;
    {
      std::lock_guard lock(state->mutex);
      for (auto& [id, conn] : state->conns) open.push_back(conn);
    }
    for (auto& conn : open) {
      net::post(conn->strand, [conn] {
        conn->cancel.emit(net::cancellation_type::terminal);
        if (conn->close) conn->close();
      });
    }
  }

  // Waits until no coroutine of the server runs, at most `limit`.
  bool wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(state->mutex);
    return state->idle.wait_for(lock, limit, [&] { return state->running == 0; });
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
  impl_->state->routes.add(std::move(method), pattern, std::move(handler));
}

void Server::websocket(std::string pattern, WsHandler session, WsGate gate) {
  impl_->state->routes.add_websocket(pattern, std::move(session), std::move(gate));
}

void Server::websocket(std::string pattern, WsHandler session, AsyncWsGate gate) {
  impl_->state->routes.add_websocket(pattern, std::move(session), std::move(gate));
}

void Server::fallback(AsyncHandler handler) { impl_->state->routes.fallback = std::move(handler); }

void Server::fallback_websocket(WsHandler session, WsGate gate) {
  impl_->state->routes.fallback_session = std::move(session);
  impl_->state->routes.fallback_gate = detail::waiting_gate(std::move(gate));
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
  impl_->shut();
  if (impl_->own) {
    // Our own threads: everything ends on them. A handler that ignores the
    // cancellation cannot hold the stop for ever, since stopping the context
    // and joining its threads ends everything all the same.
    impl_->wait_idle(std::chrono::seconds(10));
    impl_->own->stop();
    for (auto& thread : impl_->threads) thread.join();
    impl_->threads.clear();
    state->acceptor.reset();  // before the context it belongs to
    impl_->own.reset();
    return;
  }
  // A thread of the caller's context cannot wait for work that needs it.
  if (impl_->context->get_executor().running_in_this_thread()) return;
  // A context that its caller stopped runs nothing more, so nothing more
  // would end there either.
  while (!impl_->wait_idle(std::chrono::milliseconds(100))) {
    if (impl_->context->stopped()) return;
  }
  state->acceptor.reset();
}

std::uint16_t Server::port() const { return impl_->state->port; }
const std::string& Server::address() const { return impl_->state->options.address; }
std::size_t Server::open_connections() const { return impl_->state->open; }
std::size_t Server::accepted_connections() const { return impl_->state->accepted; }

}  // namespace zavro::platform::http_server
