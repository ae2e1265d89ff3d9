// HttpClient's plain-TCP connection (http://).

#include <optional>

#include "platform/http_client_detail.hpp"

namespace zavro::platform::http::detail {

namespace {

using net_detail::Failure;

// Runs one HTTP exchange at a time over a bare TCP stream. A fresh connection is first opened by
// connect_tcp, whose thrown Failure becomes an Outcome of the connect stage; a reused one goes
// straight to talk(), which gets the same stream twice because no layer sits above TCP.
class PlainConnection final : public Connection {
 public:
  explicit PlainConnection(const asio::any_io_executor& executor) : Connection(executor), stream_(strand_) {}

  asio::awaitable<Outcome> exchange(const Target& target, const Request& req, Deadline deadline, bool fresh,
                                    bool head) override {
    if (fresh) {
      std::optional<Outcome> failed;
      try {
        co_await net_detail::connect_tcp(stream_, target, deadline);
      } catch (const Failure& f) {
        if (f.step == Failure::Step::timeout)
          failed = timed_out(Stage::connect, f.what());
        else
          failed = failure(Stage::connect, ErrorKind::connect, f.what(), f.cause);
      }
      if (failed) co_return std::move(*failed);
    }
    Outcome out = co_await talk(stream_, stream_, buffer_, target, req, deadline, head);
    // Clears the expiry talk() set, so this exchange's deadline does not stay on the stream while
    // it is idle.
    stream_.expires_never();
    co_return out;
  }

 protected:
  beast::tcp_stream& tcp() override { return stream_; }

 private:
  beast::tcp_stream stream_;
};

}  // namespace

std::unique_ptr<Connection> plain_connection(const asio::any_io_executor& executor) {
  return std::make_unique<PlainConnection>(executor);
}

}  // namespace zavro::platform::http::detail
