#pragma once
// A bare loopback TCP listener whose connections follow a script, for the
// few transport cases the fake server cannot produce (a peer that closes a
// kept-alive connection, a listener that never speaks, a lying header).
// Connections are handled one after another on the listener's own thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace zavro::test {

using boost::asio::ip::tcp;

class RawPeer {
 public:
  // `script` gets each accepted socket and its number, counted from 0.
  using Script = std::function<void(tcp::socket& socket, std::size_t index)>;

  explicit RawPeer(Script script)
      : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
        script_(std::move(script)),
        thread_([this] { serve(); }) {}

  ~RawPeer() {
    stopping_ = true;
    // Wakes the blocking accept.
    boost::system::error_code ignored;
    tcp::socket poke(io_);
    poke.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port()), ignored);
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::size_t accepted() const { return accepted_; }

 private:
  void serve() {
    for (std::size_t index = 0;; ++index) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      ++accepted_;
      try {
        script_(socket, index);
      } catch (const std::exception&) {
        // the client went away; the next connection gets its turn
      }
    }
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  Script script_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::thread thread_;
};

// Reads one request head and its Content-Length body; "" at end of stream.
inline std::string read_request(tcp::socket& socket) {
  boost::asio::streambuf buffer;
  boost::system::error_code ec;
  std::size_t head = boost::asio::read_until(socket, buffer, "\r\n\r\n", ec);
  if (ec) return {};
  std::string text(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_end(buffer.data()));
  std::size_t length = 0;
  if (auto at = text.find("Content-Length: "); at != std::string::npos && at < head)
    length = std::stoul(text.substr(at + 16));
  if (text.size() < head + length)
    boost::asio::read(socket, buffer, boost::asio::transfer_exactly(head + length - text.size()), ec);
  return std::string(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_end(buffer.data()));
}

inline void write_all(tcp::socket& socket, std::string_view text) {
  boost::asio::write(socket, boost::asio::buffer(text.data(), text.size()));
}

// Blocks until the client closes its end.
inline void wait_for_close(tcp::socket& socket) {
  char sink[256];
  boost::system::error_code ec;
  while (!ec) socket.read_some(boost::asio::buffer(sink), ec);
}

}  // namespace zavro::test
