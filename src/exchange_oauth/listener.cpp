#include "exchange_oauth/listener.hpp"

#include <map>
#include <set>
#include <system_error>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "exchange_oauth/signin.hpp"
#include "platform/task_group.hpp"

namespace zavro::exchange_oauth {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Strand = net::strand<net::any_io_executor>;

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// A browser's request line fits easily; nothing more is read.
constexpr std::size_t kRequestLimit = 8192;
// How long a browser may take to read an answer and hang up.
constexpr std::chrono::seconds kDrainLimit{2};

constexpr std::string_view kTimedOut = "timed out waiting for the browser sign-in";
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

RedirectRequest read_redirect(std::string_view bytes) {
  const std::string text = utf8_lossy(bytes);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < line.size();) {
    while (at < line.size() && is_space(line[at])) ++at;
    const auto start = at;
    while (at < line.size() && !is_space(line[at])) ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  const std::string_view target = words.size() > 1 ? words[1] : std::string_view{};
  const auto mark = target.find('?');
  RedirectRequest out;
  out.path = std::string(target.substr(0, mark));
  if (mark == std::string_view::npos) return out;
  for (auto& [name, value] : parse_query(target.substr(mark + 1))) {
    if (name == "code") out.code = std::move(value);
    else if (name == "state") out.state = std::move(value);
    else if (name == "error") out.error = std::move(value);
  }
  return out;
}

std::string page_reply(bool success) {
  const std::string body = result_page(success);
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      success ? "200 OK" : "400 Bad Request", body.size(), body);
}

// Everything below runs on `strand`: the accept loop, one session per
// connection, the wait and finish().
struct RedirectListener::Impl {
  explicit Impl(const net::any_io_executor& executor) : strand(net::make_strand(executor)), acceptor(strand) {}

  Strand strand;
  tcp::acceptor acceptor;
  platform::runtime::Clock* clock = nullptr;
  std::string state;
  bool waiting = false;
  bool closed = false;
  // Set once the redirect with our state has come: its code, or why it failed.
  std::optional<std::string> code;
  std::optional<std::string> failure;
  // Why the last redirect without our state was refused.
  std::optional<std::string> refused;
  std::shared_ptr<tcp::socket> held;
  std::set<std::shared_ptr<tcp::socket>> open;
  ListenerLimits limits;
  // The connections still reading their request, and those answered and
  // not yet closed, oldest first.
  std::map<std::uint64_t, std::shared_ptr<tcp::socket>> reading, answered;
  std::uint64_t next_ticket = 0;

  // Room for one more connection when every place is taken: the oldest
  // answered connection gives way, else the oldest still reading; false
  // when neither is there.
  bool make_room() {
    if (open.size() < limits.max_connections) return true;
    auto& from = !answered.empty() ? answered : reading;
    if (from.empty()) return false;
    auto oldest = from.begin();
    boost::system::error_code ignored;
    oldest->second->close(ignored);
    open.erase(oldest->second);
    from.erase(oldest);
    return true;
  }

  bool settled() const { return code || failure; }

  // Nobody else gets in once the wait is over; only the held redirect
  // waits for its answer.
  void stop_listening() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    for (const auto& socket : open) socket->close(ignored);
    open.clear();
    reading.clear();
    answered.clear();
  }

  void close_all() {
    closed = true;
    stop_listening();
    boost::system::error_code ignored;
    if (held) held->close(ignored);
    held.reset();
  }
};

namespace {

using Impl = RedirectListener::Impl;

// Reads and drops what the peer still sends, until it stops or has sent
// as much as a request may hold.
Task<void> drain(std::shared_ptr<tcp::socket> socket) {
  char sink[1024];
  for (std::size_t drained = 0; drained < kRequestLimit;) {
    auto [ec, got] = co_await socket->async_read_some(net::buffer(sink), use_tuple);
    if (ec) co_return;
    drained += got;
  }
}

// Answers, then lets the browser read to the end before the socket goes:
// closing with its request still unread would reset the connection and
// could destroy the answer on its way. The drain has one deadline in all,
// so a peer that keeps sending a byte now and then cannot hold its place;
// while answered, the connection is the first to give its place away.
Task<void> reply_and_close(std::shared_ptr<Impl> impl, std::shared_ptr<tcp::socket> socket, std::string reply) {
  const auto ticket = impl->next_ticket++;
  impl->answered.emplace(ticket, socket);
  auto [ec, n] = co_await net::async_write(*socket, net::buffer(reply), use_tuple);
  (void)n;
  boost::system::error_code ignored;
  if (!ec && socket->is_open()) {
    socket->shutdown(tcp::socket::shutdown_send, ignored);
    auto rest = drain(socket);
    auto limit = impl->clock->sleep(kDrainLimit);
    co_await platform::runtime::race(std::move(rest), std::move(limit));
  }
  socket->close(ignored);
  impl->answered.erase(ticket);
  impl->open.erase(socket);
}

bool head_complete(std::string_view bytes) {
  return bytes.find("\r\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos;
}

// The request head, or its first 8192 bytes, or what came before the peer
// stopped sending.
Task<std::optional<std::string>> read_head(std::shared_ptr<Impl> impl, std::shared_ptr<tcp::socket> socket) {
  std::string bytes(kRequestLimit, '\0');
  std::size_t have = 0;
  while (have < kRequestLimit && !head_complete(std::string_view(bytes.data(), have))) {
    auto read = socket->async_read_some(net::buffer(bytes.data() + have, kRequestLimit - have), use_tuple);
    auto limit = impl->clock->sleep(impl->limits.read_limit);
    auto either = platform::runtime::race(std::move(read), std::move(limit));
    auto outcome = co_await std::move(either);
    if (outcome.index() == 1) co_return std::nullopt;
    auto [ec, n] = std::get<0>(outcome);
    have += n;
    if (ec) break;
  }
  if (have == 0) co_return std::nullopt;
  bytes.resize(have);
  co_return bytes;
}

// Why a redirect fails, in the order the checks are made.
std::optional<std::string> failure_of(const RedirectRequest& redirect, std::string_view state) {
  if (redirect.error) return fmt::format("OAuth denied/error: {}", *redirect.error);
  if (!redirect.code) return std::string("no authorization code in redirect");
  if (!redirect.state) return std::string("no state in redirect");
  if (*redirect.state != state) return std::string("OAuth state mismatch (possible CSRF) — connect aborted");
  return std::nullopt;
}

Task<void> serve(std::shared_ptr<Impl> impl, std::shared_ptr<tcp::socket> socket) {
  const auto ticket = impl->next_ticket++;
  impl->reading.emplace(ticket, socket);
  auto head = co_await read_head(impl, socket);
  // Gone from the list: it gave its place to a newer connection.
  if (impl->reading.erase(ticket) == 0) co_return;
  if (impl->closed) co_return;
  if (!head) {
    boost::system::error_code ignored;
    socket->close(ignored);
    impl->open.erase(socket);
    co_return;
  }
  const auto redirect = read_redirect(*head);
  if (redirect.path != "/") {
    co_await reply_and_close(impl, socket, std::string(kNotFound));
    co_return;
  }
  auto failure = failure_of(redirect, impl->state);
  const bool ours = !impl->settled() && redirect.state && *redirect.state == impl->state;
  boost::system::error_code ignored;
  if (ours && !failure) {
    // The answer waits until the account is connected or the attempt failed.
    impl->code = *redirect.code;
    impl->held = socket;
    impl->open.erase(socket);
    impl->acceptor.cancel(ignored);
    co_return;
  }
  if (!ours && !impl->settled()) impl->refused = failure;
  co_await reply_and_close(impl, socket, page_reply(false));
  // Settled only now, so that the end of the wait does not cut this answer off.
  if (ours && !impl->settled() && !impl->closed) {
    impl->failure = std::move(failure);
    impl->acceptor.cancel(ignored);
  }
}

// Accepts until a redirect with our state has come.
Task<void> accept_until_settled(std::shared_ptr<Impl> impl) {
  for (;;) {
    tcp::socket socket(impl->strand);
    auto [ec] = co_await impl->acceptor.async_accept(socket, use_tuple);
    if (impl->settled()) co_return;
    if (ec) throw std::system_error(ec.value(), std::system_category());
    if (!impl->make_room()) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto connection = std::make_shared<tcp::socket>(std::move(socket));
    impl->open.insert(connection);
    net::co_spawn(impl->strand, serve(impl, connection), net::detached);
  }
}

Task<std::string> wait_on_strand(std::shared_ptr<Impl> impl, std::chrono::milliseconds limit) {
  auto accept = accept_until_settled(impl);
  auto expiry = impl->clock->sleep(limit);
  // A failed accept ends the wait at once rather than at the time limit.
  auto either = platform::runtime::race(std::move(accept), std::move(expiry));
  std::variant<std::monostate, std::monostate> winner;
  try {
    winner = co_await std::move(either);
  } catch (const std::system_error& e) {
    // accept failed: the system's own text
    impl->stop_listening();
    throw SignInError(e.code().message());
  }
  impl->stop_listening();
  if (winner.index() == 1) throw SignInError(impl->refused.value_or(std::string(kTimedOut)));
  if (impl->failure) throw SignInError(*impl->failure);
  co_return *impl->code;
}

Task<void> finish_on_strand(std::shared_ptr<Impl> impl, bool success) {
  if (impl->closed) co_return;
  impl->stop_listening();
  if (auto held = std::exchange(impl->held, nullptr)) co_await reply_and_close(impl, held, page_reply(success));
  impl->close_all();
}

}  // namespace

RedirectListener::RedirectListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

RedirectListener::~RedirectListener() {
  net::post(impl_->strand, [impl = impl_] { impl->close_all(); });
}

Task<std::shared_ptr<RedirectListener>> RedirectListener::bind(ListenerLimits limits) {
  auto executor = co_await net::this_coro::executor;
  auto impl = std::make_shared<Impl>(executor);
  impl->limits = limits;
  try {
    const tcp::endpoint loopback(net::ip::make_address_v4("127.0.0.1"), 0);
    impl->acceptor.open(loopback.protocol());
    impl->acceptor.bind(loopback);
    impl->acceptor.listen(net::socket_base::max_listen_connections);
  } catch (const boost::system::system_error& e) {
    throw SignInError(fmt::format("could not bind loopback listener: {}", e.code().message()));
  }
  co_return std::shared_ptr<RedirectListener>(new RedirectListener(std::move(impl)));
}

std::uint16_t RedirectListener::port() const {
  try {
    return impl_->acceptor.local_endpoint().port();
  } catch (const boost::system::system_error& e) {
    throw SignInError(e.code().message());
  }
}

Task<std::string> RedirectListener::wait_for_code(std::string state, platform::runtime::Clock& clock,
                                                  std::chrono::milliseconds limit) {
  if (impl_->waiting) throw std::logic_error("RedirectListener: one wait only");
  impl_->waiting = true;
  impl_->state = std::move(state);
  impl_->clock = &clock;
  auto wait = wait_on_strand(impl_, limit);
  co_return co_await platform::runtime::await_on_strand<std::string>(impl_->strand, std::move(wait));
}

Task<void> RedirectListener::finish(bool success) {
  auto finish = finish_on_strand(impl_, success);
  co_await platform::runtime::await_on_strand<void>(impl_->strand, std::move(finish));
}

}  // namespace zavro::exchange_oauth
