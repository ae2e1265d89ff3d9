// Idle connections shared between clients: the registry builds a new
// adapter, and with it a new HttpClient, for every command, so a command
// only starts warm when the pool outlives the client that filled it.

#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "fakes/fake_server.hpp"
#include "fakes/test_ca.hpp"
#include "platform/http.hpp"
#include "platform/raw_peer.hpp"

namespace zavro::platform::http {
namespace {

ClientOptions trusting_test_ca() {
  ClientOptions options;
  options.timeout = std::chrono::milliseconds(5000);
  options.extra_ca_pem = fakes::TestCa::get().ca_pem();
  return options;
}

// One command as the registry runs it: a client built for it alone and gone
// after it. `runtime` stands for the shared runtime all commands run on.
Response command(boost::asio::io_context& runtime, const ClientOptions& options, const std::string& method,
                 const std::string& url) {
  HttpClient client(options);
  std::optional<Response> reply;
  std::exception_ptr error;
  boost::asio::co_spawn(runtime, client.request(method, url), [&](std::exception_ptr e, Response r) {
    error = e;
    if (!e) reply = std::move(r);
  });
  runtime.restart();
  runtime.run();
  if (error) std::rethrow_exception(error);
  return std::move(*reply);
}

Response command(boost::asio::io_context& runtime, const ClientOptions& options, const std::string& url) {
  return command(runtime, options, "GET", url);
}

// Sets the process-wide idle bound for one test.
class IdleBound {
 public:
  explicit IdleBound(std::chrono::milliseconds bound) : saved_(idle_timeout()) { set_idle_timeout(bound); }
  ~IdleBound() { set_idle_timeout(saved_); }

 private:
  std::chrono::milliseconds saved_;
};

TEST(ConnectionPool, NextCommandStartsOnTheWarmConnectionWithNothingOfThePreviousClient) {
  fakes::FakeServer venue(fakes::Scheme::https);
  venue.on("GET", "/balance", fakes::Reply::text("ok"));
  boost::asio::io_context runtime;
  ClientOptions first_options = trusting_test_ca();
  first_options.user_agent = "first-adapter/1";
  first_options.default_headers = {{"Authorization", "Bearer FIRST-TOKEN"}, {"X-Api-Key", "FIRST-KEY"}};

  EXPECT_EQ(command(runtime, first_options, venue.base_url() + "/balance").body, "ok");
  EXPECT_EQ(command(runtime, trusting_test_ca(), venue.base_url() + "/balance").body, "ok");

  // One TCP connection, so one TLS handshake, for both commands.
  EXPECT_EQ(venue.connections_accepted(), 1u);
  const auto seen = venue.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].peer_port, seen[0].peer_port);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer FIRST-TOKEN");
  // The second client configured none of these; the connection kept none.
  EXPECT_EQ(seen[1].header("Authorization"), std::nullopt);
  EXPECT_EQ(seen[1].header("X-Api-Key"), std::nullopt);
  EXPECT_EQ(seen[1].header("User-Agent"), std::nullopt);
}

// What the second command must not share with the first.
struct ReuseCase {
  std::string name;
  bool other_ca;                        // the second client trusts one more CA
  bool other_runtime;                   // the second command runs on another io_context
  std::chrono::milliseconds idle_bound;
  std::size_t connections;
};

void PrintTo(const ReuseCase& c, std::ostream* os) { *os << c.name; }

class Reuse : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(Reuse, OnlyTheSameTrustSetOnTheSameContextWithinTheIdleBound) {
  const ReuseCase& c = GetParam();
  IdleBound bound(c.idle_bound);
  fakes::FakeServer venue(fakes::Scheme::https);
  venue.on("GET", "/t", fakes::Reply::text("ok"));
  boost::asio::io_context runtime;
  boost::asio::io_context other_runtime;  // alive throughout: its pool must not lend to `runtime`
  ClientOptions second = trusting_test_ca();
  if (c.other_ca) second.extra_ca_pem += fakes::TestCa::get().untrusted_ca_pem();

  EXPECT_EQ(command(runtime, trusting_test_ca(), venue.base_url() + "/t").body, "ok");
  EXPECT_EQ(command(c.other_runtime ? other_runtime : runtime, second, venue.base_url() + "/t").body, "ok");

  EXPECT_EQ(venue.connections_accepted(), c.connections);
  EXPECT_EQ(venue.request_count(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reuse,
    ::testing::Values(ReuseCase{"same_trust_set", false, false, std::chrono::hours(1), 1},
                      ReuseCase{"other_extra_ca", true, false, std::chrono::hours(1), 2},
                      ReuseCase{"other_io_context", false, true, std::chrono::hours(1), 2},
                      ReuseCase{"idle_bound_passed", false, false, std::chrono::milliseconds(0), 2}),
    [](const auto& info) { return info.param.name; });

// The venue drops the kept connection on reading the next command's request
// (as a server that timed it out meanwhile does): that command still gets
// its answer, on one new connection.
TEST(ConnectionPool, KeptConnectionTheServerDroppedIsRetriedOnceOnANewOne) {
  fakes::FakeServer venue(fakes::Scheme::https);
  std::atomic<int> calls{0};
  venue.on("GET", "/t", [&](const fakes::Request&) {
    return ++calls == 2 ? fakes::Reply{.drop = true} : fakes::Reply::text("answer " + std::to_string(calls.load()));
  });
  boost::asio::io_context runtime;

  EXPECT_EQ(command(runtime, trusting_test_ca(), venue.base_url() + "/t").body, "answer 1");
  EXPECT_EQ(command(runtime, trusting_test_ca(), venue.base_url() + "/t").body, "answer 3");

  EXPECT_EQ(venue.connections_accepted(), 2u);
  EXPECT_EQ(venue.request_count(), 3u);
}

// The peer closes every connection once it has answered: the next command
// finds the kept one closed (or has its request met by the close) and
// answers on a new connection either way.
TEST(ConnectionPool, KeptConnectionThePeerClosedAfterAnsweringIsReplaced) {
  test::RawPeer peer([](test::tcp::socket& socket, std::size_t index) {
    test::read_request(socket);
    test::write_all(socket, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n{}", index));
  });
  const std::string url = fmt::format("http://127.0.0.1:{}/t", peer.port());
  boost::asio::io_context runtime;
  const ClientOptions options{.timeout = std::chrono::milliseconds(5000)};

  EXPECT_EQ(command(runtime, options, url).body, "0");
  EXPECT_EQ(command(runtime, options, url).body, "1");

  EXPECT_EQ(peer.accepted(), 2u);
}

// An order that may have reached the venue is never sent twice, whichever
// client kept the connection it went out on.
TEST(ConnectionPool, PostOnADroppedKeptConnectionIsNotReplayed) {
  fakes::FakeServer venue(fakes::Scheme::https);
  venue.on("GET", "/t", fakes::Reply::text("ok"));
  venue.on("POST", "/order", fakes::Reply{.drop = true});
  boost::asio::io_context runtime;

  command(runtime, trusting_test_ca(), venue.base_url() + "/t");
  try {
    command(runtime, trusting_test_ca(), "POST", venue.base_url() + "/order");
    ADD_FAILURE() << "the dropped order came back as an answer";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::receive);
  }

  EXPECT_EQ(venue.request_count(), 2u);
  EXPECT_EQ(venue.connections_accepted(), 1u);
}

}  // namespace
}  // namespace zavro::platform::http
