// The loopback clients of http_server_wire.hpp, built once for every test and benchmark that speaks to a server.
#include "platform/http_server_wire.hpp"

#include <cctype>
#include <future>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

namespace zavro::test::wire {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// With this token a failed step hands back its error code beside the result instead of throwing,
// for steps where the end of a connection or a refusal is an expected answer.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
using BeastReply = http::response<http::string_body>;
using BeastRequest = http::request<http::string_body>;
using WsStream = websocket::stream<beast::tcp_stream>;

// Drives client coroutines on a private context; a hung step fails the test
// instead of hanging the suite.
class Loop {
 public:
  // co_spawn only queues the coroutine; it runs on the calling thread, inside run_one_for below.
  // The future carries its result or its exception, so a failed connect or read is rethrown to the
  // caller by get().
  template <typename T>
  T run(net::awaitable<T> task, std::chrono::milliseconds limit = 10s) {
    auto result = net::co_spawn(io_, std::move(task), net::use_future);
    // An io_context that has run out of work stays stopped, as it does after an earlier run().
    // Without the restart, run_one_for would return at once and the new task would never move.
    io_.restart();
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (result.wait_for(0s) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      // Waiting in slices lets the deadline be checked even when nothing happens. A silent peer
      // with a limit of 250 ms is given up at about 300 ms, after the third slice.
      io_.run_one_for(100ms);
    }
    // Giving up does not cancel the coroutine: it stays suspended on io_, with its references to
    // the caller's stream or socket.
    if (result.wait_for(0s) != std::future_status::ready) throw std::runtime_error("client step hung");
    return result.get();
  }
  net::io_context& io() { return io_; }

 private:
  net::io_context io_;
};

tcp::endpoint local(std::uint16_t port) { return {net::ip::make_address("127.0.0.1"), port}; }

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char above 0x7F can be, hence the cast
  // to unsigned char first.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

BeastRequest to_beast(const HttpRequest& request) {
  BeastRequest req{http::string_to_verb(request.method), request.target, 11};
  // string_to_verb knows only the standard names in their exact case, so "get" or an invented
  // method gives unknown. The text is then stored as it is and goes out unchanged.
  if (req.method() == http::verb::unknown) req.method_string(request.method);
  req.set(http::field::host, "127.0.0.1");
  // insert adds a field even when the name is already there, so repeated headers all go out, and a
  // Host given here is sent beside the one set above.
  for (const auto& [name, value] : request.headers) req.insert(name, value);
  req.body() = request.body;
  // This works out Content-Length from the body, so the body has to be in place first. A
  // Content-Length among the request's headers does not survive it.
  req.prepare_payload();
  // Switching to chunked removes the Content-Length just set. In the other order prepare_payload
  // would undo the chunking.
  if (request.chunked) req.chunked(true);
  return req;
}

HttpReply from_beast(const BeastReply& reply) {
  HttpReply out;
  out.status = reply.result_int();
  // name_string also covers fields that Beast has no constant for. The multimap keeps each value
  // of a repeated field, and HttpReply::header relies on the names being lower-cased here.
  for (const auto& field : reply) out.headers.emplace(lower(field.name_string()), std::string(field.value()));
  out.body = reply.body();
  out.keep_alive = reply.keep_alive();
  return out;
}

template <class Stream>
net::awaitable<HttpReply> exchange_on(Stream& stream, BeastRequest req) {
  co_await http::async_write(stream, req, net::use_awaitable);
  beast::flat_buffer buffer;
  BeastReply reply;
  co_await http::async_read(stream, buffer, reply, net::use_awaitable);
  co_return from_beast(reply);
}

// The stream belongs to the coroutine, so the connection closes once the reply is read, even if
// the reply's keep_alive is true.
net::awaitable<HttpReply> fetch_plain(std::uint16_t port, BeastRequest req) {
  beast::tcp_stream stream(co_await net::this_coro::executor);
  co_await stream.async_connect(local(port), net::use_awaitable);
  co_return co_await exchange_on(stream, std::move(req));
}

net::awaitable<HttpReply> fetch_over_tls(std::uint16_t port, std::string ca_pem, BeastRequest req) {
  net::ssl::context tls(net::ssl::context::tls_client);
  // Only this authority is trusted, because the system's certificate store is never loaded into
  // the context.
  tls.add_certificate_authority(net::buffer(ca_pem));
  tls.set_verify_mode(net::ssl::verify_peer);
  net::ssl::stream<beast::tcp_stream> stream(co_await net::this_coro::executor, tls);
  // verify_peer alone checks the certificate chain; the callback adds the check of the name. Both
  // have to be set before the handshake, which is where they are applied.
  stream.set_verify_callback(net::ssl::host_name_verification("127.0.0.1"));
  co_await beast::get_lowest_layer(stream).async_connect(local(port), net::use_awaitable);
  co_await stream.async_handshake(net::ssl::stream_base::client, net::use_awaitable);
  co_return co_await exchange_on(stream, std::move(req));
}

net::awaitable<std::string> raw_exchange(std::uint16_t port, std::string bytes) {
  tcp::socket socket(co_await net::this_coro::executor);
  co_await socket.async_connect(local(port), net::use_awaitable);
  if (!bytes.empty()) co_await net::async_write(socket, net::buffer(bytes), net::use_awaitable);
  std::string seen;
  char chunk[4096];
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(net::buffer(chunk), use_tuple);
    // The bytes are appended before the error is looked at, so nothing that arrived is lost. A
    // reset ends the loop just as an end of stream does; a server that keeps the connection open
    // makes the surrounding run() throw instead.
    seen.append(chunk, n);
    if (ec) co_return seen;
  }
}

}  // namespace

std::string HttpReply::header(std::string_view name) const {
  // For a repeated field this gives just one of its values; a test that needs them all has to look
  // in `headers`.
  auto it = headers.find(lower(name));
  return it == headers.end() ? std::string() : it->second;
}

HttpReply fetch(std::uint16_t port, const HttpRequest& request) {
  Loop loop;
  return loop.run(fetch_plain(port, to_beast(request)));
}

HttpReply fetch_tls(std::uint16_t port, const std::string& ca_pem, const HttpRequest& request) {
  Loop loop;
  return loop.run(fetch_over_tls(port, ca_pem, to_beast(request)));
}

std::string send_raw_and_read(std::uint16_t port, const std::string& bytes) {
  Loop loop;
  return loop.run(raw_exchange(port, bytes));
}

// The target is put into the request line as it is, without escaping, and the final blank line
// ends the head.
std::string upgrade_request(const std::string& target) {
  return "GET " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// --- IdleConnections ------------------------------------------------------

struct IdleConnections::Impl {
  // Declared before the sockets so that it is destroyed after them. It is never run, since these
  // connections use blocking calls only.
  net::io_context io;
  std::vector<tcp::socket> sockets;
};

IdleConnections::IdleConnections(std::uint16_t port, const std::string& from, std::size_t count)
    : impl_(std::make_unique<Impl>()) {
  for (std::size_t i = 0; i < count; ++i) {
    tcp::socket socket(impl_->io);
    socket.open(tcp::v4());
    // Binding before connecting is what makes the server see `from` as the peer address; port 0
    // lets the system choose a free port. A failure in any of these calls throws out of the
    // constructor.
    socket.bind(tcp::endpoint(net::ip::make_address(from), 0));
    socket.connect(local(port));
    impl_->sockets.push_back(std::move(socket));
  }
}

IdleConnections::~IdleConnections() = default;

// --- FloodConnections -----------------------------------------------------

struct FloodConnections::Impl {
  net::io_context io;
  // One text shared by all connections, each of which keeps only its own offset into it. It must
  // not be null, as the constructor already reads it through push().
  std::shared_ptr<const std::string> bytes;
  std::vector<std::pair<tcp::socket, std::size_t>> sockets;  // with what each has sent
};

FloodConnections::FloodConnections(std::uint16_t port, const std::string& from, std::size_t count,
                                   std::shared_ptr<const std::string> bytes)
    : impl_(std::make_unique<Impl>()) {
  impl_->bytes = std::move(bytes);
  for (std::size_t i = 0; i < count; ++i) {
    tcp::socket socket(impl_->io);
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(net::ip::make_address(from), 0));
    // Fixed buffers: what the kernel holds for these stays bounded.
    socket.set_option(net::socket_base::send_buffer_size(256 * 1024));
    // Nothing reads the answers, so once this buffer is full the server's own writes stop getting
    // through.
    socket.set_option(net::socket_base::receive_buffer_size(64 * 1024));
    boost::system::error_code ec;
    socket.connect(local(port), ec);
    // A refused connection is left out, so there can be fewer than `count` of them and the
    // constructor still succeeds.
    if (ec) continue;
    // Set only after connecting, so that the connect waits but the writes in push() do not.
    socket.non_blocking(true);
    impl_->sockets.emplace_back(std::move(socket), 0);
  }
  push();
}

FloodConnections::~FloodConnections() = default;

std::size_t FloodConnections::push() {
  std::size_t total = 0;
  const std::string& bytes = *impl_->bytes;
  // The binding is a reference, so `sent` is remembered between calls: if 300,000 of 1,000,000
  // bytes went out, the next push() starts at offset 300,000. A result of 0 means that nothing
  // moved, because each connection is finished, full or closed.
  for (auto& [socket, sent] : impl_->sockets) {
    while (sent < bytes.size()) {
      boost::system::error_code ec;
      const auto n = socket.write_some(net::buffer(bytes.data() + sent, bytes.size() - sent), ec);
      if (ec) break;  // full for now, or closed by the server
      sent += n;
      total += n;
    }
  }
  return total;
}

// --- HttpConnection -------------------------------------------------------

struct HttpConnection::Impl {
  // The loop comes before the stream because the stream uses its context and has to be destroyed
  // first. The other types here that hold a Loop keep the same order.
  Loop loop;
  beast::tcp_stream stream{loop.io()};
};

HttpConnection::HttpConnection(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  // The lambda captures nothing and gets all it needs as parameters. Those are kept in the
  // coroutine frame, while captures would live in the temporary lambda, which a coroutine that
  // timed out can outlive.
  impl_->loop.run([](beast::tcp_stream& s, std::uint16_t p) -> net::awaitable<bool> {
    co_await s.async_connect(local(p), net::use_awaitable);
    co_return true;
  }(impl_->stream, port));
}

HttpConnection::~HttpConnection() = default;

HttpReply HttpConnection::exchange(const HttpRequest& request) {
  return impl_->loop.run(exchange_on(impl_->stream, to_beast(request)));
}

HttpReply HttpConnection::exchange_head(const HttpRequest& request) {
  return impl_->loop.run([](beast::tcp_stream& stream, BeastRequest req) -> net::awaitable<HttpReply> {
    co_await http::async_write(stream, req, net::use_awaitable);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Otherwise a header saying Content-Length: 500 would make the read below wait for 500 bytes
    // that never come, until the loop gives up.
    parser.skip(true);  // a reply to HEAD has no body, whatever its length says
    co_await http::async_read(stream, buffer, parser, net::use_awaitable);
    co_return from_beast(parser.get());
  }(impl_->stream, to_beast(request)));
}

bool HttpConnection::ended_by_server() {
  // A byte that does arrive is consumed and gives false, so replies have to be read before asking.
  // If the server neither sends nor closes, run() throws after its default limit.
  auto ec = impl_->loop.run([](beast::tcp_stream& stream) -> net::awaitable<beast::error_code> {
    char byte;
    auto [ec, n] = co_await stream.async_read_some(net::buffer(&byte, 1), use_tuple);
    co_return ec;
  }(impl_->stream));
  // Only an orderly end counts: a reset has another error code and gives false, unlike in
  // RawConnections::ended.
  return ec == net::error::eof;
}

void HttpConnection::close() { impl_->stream.close(); }

// --- WsClient ---------------------------------------------------------------

struct WsClient::Impl {
  Loop loop;
  WsStream ws{loop.io()};
};

WsClient::WsClient(std::uint16_t port, const std::string& target, const Headers& headers)
    : impl_(std::make_unique<Impl>()) {
  impl_->loop.run([](WsStream& ws, std::uint16_t p, std::string t, Headers h) -> net::awaitable<bool> {
    co_await beast::get_lowest_layer(ws).async_connect(local(p), net::use_awaitable);
    // The decorator edits the upgrade request while the handshake builds it, so it has to be set
    // beforehand. It holds its own copy of the headers because the stream keeps it. As `set`
    // replaces, the last value of a repeated name wins here.
    ws.set_option(websocket::stream_base::decorator([h](websocket::request_type& r) {
      for (const auto& [name, value] : h) r.set(name, value);
    }));
    co_await ws.async_handshake("127.0.0.1", t, net::use_awaitable);
    co_return true;
  }(impl_->ws, port, target, headers));
}

WsClient::~WsClient() = default;

unsigned WsClient::handshake_status(std::uint16_t port, const std::string& target) {
  Loop loop;
  return loop.run([](std::uint16_t p, std::string t) -> net::awaitable<unsigned> {
    WsStream ws(co_await net::this_coro::executor);
    co_await beast::get_lowest_layer(ws).async_connect(local(p), net::use_awaitable);
    websocket::response_type response;
    // A refused handshake is an error here; the status is what counts.
    co_await ws.async_handshake(response, "127.0.0.1", t, use_tuple);
    co_return response.result_int();
  }(port, target));
}

void WsClient::send(const std::string& text) {
  impl_->loop.run([](WsStream& ws, std::string t) -> net::awaitable<bool> {
    co_await ws.async_write(net::buffer(t), net::use_awaitable);
    co_return true;
  }(impl_->ws, text));
}

std::optional<std::string> WsClient::read() {
  return impl_->loop.run([](WsStream& ws) -> net::awaitable<std::optional<std::string>> {
    beast::flat_buffer buffer;
    // One call gathers a whole message, joining its fragments, and handles pings and close frames
    // on the way. Any error gives nullopt, while silence until the limit throws.
    auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
    if (ec) co_return std::nullopt;
    co_return beast::buffers_to_string(buffer.data());
  }(impl_->ws));
}

void WsClient::close(std::uint16_t code) {
  impl_->loop.run([](WsStream& ws, std::uint16_t c) -> net::awaitable<bool> {
    // Sends the close frame and then waits for the server's own, dropping messages that arrive in
    // between.
    co_await ws.async_close(websocket::close_reason(c), net::use_awaitable);
    co_return true;
  }(impl_->ws, code));
}

// Filled in when the server's close frame is received; until then the code is 0.
std::uint16_t WsClient::close_code() const { return impl_->ws.reason().code; }
std::string WsClient::close_reason() const { return std::string(impl_->ws.reason().reason.c_str()); }

// --- SilentWsPeer -------------------------------------------------------------

struct SilentWsPeer::Impl {
  Loop loop;
  tcp::socket socket{loop.io()};
  std::string pending;  // read past the 101 answer
};

SilentWsPeer::SilentWsPeer(std::uint16_t port, const std::string& target) : impl_(std::make_unique<Impl>()) {
  impl_->socket.open(tcp::v4());
  // Set before connecting so that the small window holds from the start, and a server that keeps
  // sending is soon held up.
  impl_->socket.set_option(net::socket_base::receive_buffer_size(4096));
  impl_->pending = impl_->loop.run([](tcp::socket& s, std::uint16_t p, std::string t) -> net::awaitable<std::string> {
    co_await s.async_connect(local(p), net::use_awaitable);
    auto request = upgrade_request(t);
    co_await net::async_write(s, net::buffer(request), net::use_awaitable);
    std::string head;
    // The read may go past the blank line; n counts only up to its end. If 140 bytes came and the
    // head takes 129, the last 11 are already frames and are kept for drain().
    auto n = co_await net::async_read_until(s, net::dynamic_buffer(head), "\r\n\r\n", net::use_awaitable);
    if (!head.starts_with("HTTP/1.1 101")) throw std::runtime_error("upgrade refused: " + head.substr(0, n));
    co_return head.substr(n);
  }(impl_->socket, port, target));
}

SilentWsPeer::~SilentWsPeer() = default;

SilentWsPeer::Drained SilentWsPeer::drain(std::chrono::milliseconds limit) {
  // Starts from the bytes left over from the upgrade, so frames sent right behind the 101 answer
  // are counted. The coroutine returns only when the connection has ended; a limit that runs out
  // reaches the caller as an exception.
  auto data = impl_->loop.run([](tcp::socket& s, std::string seen) -> net::awaitable<std::pair<std::string, bool>> {
    char chunk[64 * 1024];
    for (;;) {
      auto [ec, n] = co_await s.async_read_some(net::buffer(chunk), use_tuple);
      seen.append(chunk, n);
      if (ec) co_return std::pair{std::move(seen), true};
    }
  }(impl_->socket, std::move(impl_->pending)), limit);
  Drained out;
  out.bytes = data.first.size();
  out.ended = data.second;
  // Server frames are unmasked: opcode, length (7, 16 or 64 bits), payload.
  const auto& bytes = data.first;
  std::size_t at = 0;
  while (at + 2 <= bytes.size()) {
    auto opcode = static_cast<unsigned char>(bytes[at]) & 0x0F;
    std::uint64_t length = static_cast<unsigned char>(bytes[at + 1]) & 0x7F;
    std::size_t head = 2;
    // Length values 126 and 127 are markers saying that the real length follows in 2 or 8 bytes;
    // anything lower is the length itself.
    std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (at + head + extra > bytes.size()) break;
    if (extra) {
      length = 0;
      // The length is big-endian: after a marker of 126, the bytes 0x01 0x2C give 1 and then 1 *
      // 256 + 44 = 300, and the payload starts 4 bytes into the frame.
      for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[at + 2 + i]);
      head += extra;
    }
    if (at + head + length > bytes.size()) break;  // cut off mid-frame
    // Continuation frames have opcode 0, so a text message sent in fragments counts once.
    if (opcode == 0x1) ++out.text_frames;
    // A close frame may be empty, and close_code then stays unset. Otherwise its first two bytes
    // are the code, high byte first: 0x03 0xE8 is 1000.
    if (opcode == 0x8 && length >= 2) {
      out.close_code = static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at + head]) << 8) |
                                                  static_cast<unsigned char>(bytes[at + head + 1]));
    }
    at += head + length;
  }
  return out;
}

// --- RawConnections -------------------------------------------------------

struct RawConnections::Impl {
  Loop loop;
  // Held by pointer so that each socket keeps its address when the vector grows: a read that timed
  // out in ended() still refers to it.
  std::vector<std::unique_ptr<tcp::socket>> sockets;
};

RawConnections::RawConnections() : impl_(std::make_unique<Impl>()) {}
RawConnections::~RawConnections() = default;

// Connects one at a time and adds to the connections already held, so repeated calls build up the
// load.
void RawConnections::open(std::uint16_t port, const std::string& bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    auto socket = std::make_unique<tcp::socket>(impl_->loop.io());
    impl_->loop.run([](tcp::socket& s, std::uint16_t p, std::string b) -> net::awaitable<bool> {
      co_await s.async_connect(local(p), net::use_awaitable);
      if (!b.empty()) co_await net::async_write(s, net::buffer(b), net::use_awaitable);
      co_return true;
    }(*socket, port, bytes));
    impl_->sockets.push_back(std::move(socket));
  }
}

std::size_t RawConnections::size() const { return impl_->sockets.size(); }

// The connections are waited for in turn, each with the full limit: 50 that stay open at 200 ms
// each take about 10 s. What the server sent is read and thrown away, since the end of the stream
// only shows after it.
std::size_t RawConnections::ended(std::chrono::milliseconds limit) {
  std::size_t count = 0;
  for (auto& socket : impl_->sockets) {
    try {
      bool ended = impl_->loop.run([](tcp::socket& s) -> net::awaitable<bool> {
        char chunk[4096];
        for (;;) {
          auto [ec, n] = co_await s.async_read_some(net::buffer(chunk), use_tuple);
          if (ec) co_return true;
        }
      }(*socket), limit);
      if (ended) ++count;
    } catch (const std::runtime_error&) {
      // still open after `limit`
    }
  }
  return count;
}

}  // namespace zavro::test::wire
