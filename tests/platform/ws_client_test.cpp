// WsClient against the loopback fake (frames both ways, close reasons, TLS
// trust) and a bare Beast peer for ping and pong.

#include "platform/ws.hpp"

#include <functional>
#include <future>

#include <poll.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_server.hpp"
#include "fakes/test_ca.hpp"
#include "platform/block_on.hpp"
#include "platform/raw_peer.hpp"

namespace zavro::platform::ws {
namespace {

namespace websocket = boost::beast::websocket;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using runtime::block_on;
using std::chrono::milliseconds;

// Passing the test CA lets the client accept the fake server's certificate in the TLS runs; the
// time-out applies to connecting.
ConnectOptions trusting_test_ca(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
  return ConnectOptions(timeout, fakes::TestCa::get().ca_pem());
}

// Gives the text of the WsError that connect throws. A connect that succeeds is recorded as a
// failure and gives an empty string; any other exception type passes through to the test.
std::string connect_failure(std::string url, ConnectOptions options = trusting_test_ca(), Headers headers = {}) {
  try {
    // The closure is a temporary that lives until the end of this full expression, so its captures
    // stay valid while block_on runs the coroutine. Starting the task in an earlier statement
    // would leave it with a dangling closure.
    block_on([&]() -> Task<void> { co_await WsClient::connect(url, headers, options); }());
  } catch (const WsError& e) {
    return e.what();
  }
  ADD_FAILURE() << "connect to " << url << " did not fail";
  return {};
}

// The scenario's own quiet spell, not a wait for something to happen.
Task<void> pause(milliseconds duration) {
  // The timer uses the caller's own executor, so only this coroutine is suspended and a read
  // running beside it goes on.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

class WsExchange : public ::testing::TestWithParam<fakes::Scheme> {};

// One round trip in each direction: the greeting is pushed by the server unasked, the echo answers
// the client's frame, and the upgrade request must carry the path, query and header unchanged.
TEST_P(WsExchange, GreetingEchoAndHeaders) {
  fakes::FakeServer venue(GetParam());
  // The greeting and reply rules are set before the client connects, since the greeting goes out
  // on connection.
  venue.ws_on_connect({R"({"event":"hello"})"});
  venue.ws_reply([](const std::string& in) { return std::vector<std::string>{"ack:" + in}; });

  std::vector<std::string> got;
  block_on([&]() -> Task<void> {
    // Built outside the co_await: GCC 12 miscompiles braced pairs inside one.
    Headers headers{{"X-Api-Key", "key-1"}};
    auto ws = co_await WsClient::connect(venue.ws_url() + "/ws/v5/public?brokerId=9", headers, trusting_test_ca());
    got.push_back((co_await ws.read())->data);
    co_await ws.send_text(R"({"op":"subscribe"})");
    auto reply = co_await ws.read();
    EXPECT_FALSE(reply->binary);
    got.push_back(reply->data);
    co_await ws.close();
  }());

  EXPECT_THAT(got, ElementsAre(std::string(R"({"event":"hello"})"), std::string(R"(ack:{"op":"subscribe"})")));
  ASSERT_GE(venue.request_count(), 1u);
  // The upgrade is an ordinary HTTP request, so the fake records it first; the check above keeps
  // front() from being called on an empty list.
  const auto upgrade = venue.requests().front();
  EXPECT_EQ(upgrade.target, "/ws/v5/public?brokerId=9");
  EXPECT_EQ(upgrade.header("X-Api-Key"), "key-1");
  EXPECT_THAT(venue.ws_received(), ElementsAre(std::string(R"({"op":"subscribe"})")));
}

// The fake answers pings, so the keep-alive carries a read through several
// idle periods without a single message, over TLS as over TCP.
TEST_P(WsExchange, KeepAlivePingsHoldAQuietFeedOpen) {
  using namespace boost::asio::experimental::awaitable_operators;
  fakes::FakeServer venue(GetParam());

  std::string got;
  block_on([&]() -> Task<void> {
    auto options = trusting_test_ca();
    // The pause of 1600 ms below spans four of these periods, so without keep-alive traffic the
    // read would time out before the push.
    options.with_idle_timeout(milliseconds(400));
    auto ws = co_await WsClient::connect(venue.ws_url() + "/feed", {}, options);
    // Both lambdas are named so that their closures outlive the co_await below; the coroutines
    // reach their captures through them.
    auto reader = [&]() -> Task<void> { got = (co_await ws.read())->data; };
    auto pusher = [&]() -> Task<void> {
      co_await pause(milliseconds(1600));
      venue.ws_push("still-here");
    };
    // The && operator finishes when both tasks have finished; if one throws, the other is
    // cancelled and the error reaches the test.
    co_await (reader() && pusher());
    co_await ws.close();
  }());

  EXPECT_EQ(got, "still-here");
}

INSTANTIATE_TEST_SUITE_P(Schemes, WsExchange, ::testing::Values(fakes::Scheme::http, fakes::Scheme::https));

// A read is in flight while frames are sent, so the connection must allow one reader and one
// writer at once. The echoes must come back in sending order, without loss or mixing.
TEST(WsClient, ReaderAndWriterShareOneConnection) {
  using namespace boost::asio::experimental::awaitable_operators;
  fakes::FakeServer venue;
  venue.ws_reply([](const std::string& in) { return std::vector<std::string>{"echo:" + in}; });

  std::vector<std::string> got;
  block_on([&]() -> Task<void> {
    auto ws = co_await WsClient::connect(venue.ws_url() + "/feed");
    auto reader = [&]() -> Task<void> {
      for (int i = 0; i < 3; ++i) got.push_back((co_await ws.read())->data);
    };
    auto writer = [&]() -> Task<void> {
      for (const char* text : {"a", "b", "c"}) co_await ws.send_text(text);
    };
    co_await (reader() && writer());
  }());

  EXPECT_THAT(got, ElementsAre("echo:a", "echo:b", "echo:c"));
}

TEST(WsClient, PeerCloseEndsReadsWithItsReason) {
  fakes::FakeServer venue;
  venue.ws_on_connect({"only"});

  std::optional<CloseReason> reason;
  std::string send_error;
  block_on([&]() -> Task<void> {
    auto ws = co_await WsClient::connect(venue.ws_url() + "/feed");
    EXPECT_EQ((co_await ws.read())->data, "only");
    // The fake must have registered the connection before it is told to close it.
    EXPECT_TRUE(venue.wait_ws_connections(1));
    venue.ws_close(4001, "maintenance");
    // An orderly close by the peer is the end of the stream, an empty optional, and not an
    // exception.
    EXPECT_EQ(co_await ws.read(), std::nullopt);
    EXPECT_EQ(co_await ws.read(), std::nullopt);  // stays ended
    // The reason is asked for after a read has returned the end, because the close frame arrives
    // through reading.
    reason = ws.peer_close_reason();
    try {
      // Sending, unlike reading, fails with an exception once the peer has closed.
      co_await ws.send_text("late");
    } catch (const WsError& e) {
      send_error = e.what();
    }
    co_await ws.close();  // nothing left to close
  }());

  ASSERT_TRUE(reason.has_value());
  EXPECT_EQ(reason->code, 4001);
  EXPECT_EQ(reason->reason, "maintenance");
  EXPECT_EQ(send_error, "WebSocket connection to 127.0.0.1 is closed");
}

// A Beast peer on the raw listener: the script sees every control frame.
struct Peer {
  using Script = std::function<void(websocket::stream<test::tcp::socket>& ws, std::vector<std::string>& log)>;

  // The handler keeps a pointer to this object, so a Peer must stay where it was built and not be
  // copied or moved.
  explicit Peer(Script script)
      : raw([this, script](test::tcp::socket& socket, std::size_t) {
          websocket::stream<test::tcp::socket> ws(std::move(socket));
          // Beast runs this callback only inside a read, so the log grows while the script is in
          // read_text. Pings are answered by Beast itself; the callback merely records them.
          ws.control_callback([this](websocket::frame_type kind, boost::beast::string_view payload) {
            const char* name = kind == websocket::frame_type::ping   ? "ping"
                               : kind == websocket::frame_type::pong ? "pong"
                                                                     : "close";
            // An entry is the kind and the payload, as in "ping:are-you-there"; an empty payload
            // leaves "ping:".
            log.push_back(fmt::format("{}:{}", name, std::string(payload)));
          });
          ws.accept();
          script(ws, log);
        }) {}

  std::string url() const { return fmt::format("ws://127.0.0.1:{}/peer", raw.port()); }

  std::vector<std::string> log;  // written only by the peer's thread while the client runs
  // Declared after log, so it is built later and destroyed first; the handler never finds the log
  // gone before the listener.
  test::RawPeer raw;
};

// Blocks for one whole message and handles control frames on the way. It throws once the client
// has closed, which is how a script leaves its last read.
std::string read_text(websocket::stream<test::tcp::socket>& ws) {
  boost::beast::flat_buffer buffer;
  ws.read(buffer);
  return boost::beast::buffers_to_string(buffer.data());
}

TEST(WsClient, ServerPingIsAnsweredWithItsData) {
  Peer peer([](auto& ws, std::vector<std::string>& log) {
    // The ping goes out ahead of the message, so the client meets it during its first read and its
    // pong precedes "ack" on the wire.
    ws.ping("hb-7");
    ws.write(boost::asio::buffer(std::string("after-ping")));
    read_text(ws);  // the client's "ack"; its pong came first
    ws.write(boost::asio::buffer("log " + fmt::format("{}", fmt::join(log, ","))));
    read_text(ws);  // until the client closes
  });

  std::vector<std::string> got;
  block_on([&]() -> Task<void> {
    auto ws = co_await WsClient::connect(peer.url());
    got.push_back((co_await ws.read())->data);
    co_await ws.send_text("ack");
    // The peer's second message carries its log, so the client's own read shows what the peer saw,
    // with no access to the log across threads.
    got.push_back((co_await ws.read())->data);
    co_await ws.close();
  }());

  EXPECT_THAT(got, ElementsAre(std::string("after-ping"), std::string("log pong:hb-7")));
}

// Sending a ping does not raise the count; a pong does, when a read meets it. The peer answers
// both pings before it writes "done", so that one read takes the count from 0 to 2.
TEST(WsClient, PongsAreCountedByTheRead) {
  Peer peer([](auto& ws, std::vector<std::string>&) {
    read_text(ws);  // "x": the pings before it are answered while reading
    ws.write(boost::asio::buffer(std::string("done")));
    read_text(ws);
  });
  std::vector<std::uint64_t> counts;
  block_on([&]() -> Task<void> {
    auto ws = co_await WsClient::connect(peer.url());
    counts.push_back(ws.pongs_received());
    co_await ws.ping();
    co_await ws.ping("2");
    co_await ws.send_text("x");
    (void)co_await ws.read();  // "done", after both pongs
    counts.push_back(ws.pongs_received());
    co_await ws.close();
  }());
  EXPECT_THAT(counts, ElementsAre(0u, 2u));
}

TEST(WsClient, ClientPingAndCloseReasonReachThePeer) {
  // Declared before the peer, whose script holds a reference to it, so it is destroyed after the
  // peer.
  std::promise<std::string> close_seen;
  Peer peer([&close_seen](auto& ws, std::vector<std::string>& log) {
    read_text(ws);  // "x", after the ping
    ws.write(boost::asio::buffer("log " + fmt::format("{}", fmt::join(log, ","))));
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    // The overload with an error code reports the close instead of throwing, so the script can go
    // on to read the close reason.
    ws.read(buffer, ec);
    close_seen.set_value(fmt::format("{} {} {}", ec == websocket::error::closed, ws.reason().code,
                                     std::string(ws.reason().reason.data(), ws.reason().reason.size())));
  });

  std::vector<std::string> got;
  block_on([&]() -> Task<void> {
    auto ws = co_await WsClient::connect(peer.url());
    co_await ws.ping("are-you-there");
    co_await ws.send_text("x");
    got.push_back((co_await ws.read())->data);
    co_await ws.close(4000, "client done");
  }());

  EXPECT_THAT(got, ElementsAre("log ping:are-you-there"));
  auto seen = close_seen.get_future();
  // The bounded wait makes a close that never arrives fail the test; get() alone would block for
  // good.
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(seen.get(), "true 4000 client done");
}

// A quiet spell of four idle periods with a read in flight: with the option
// the client pings and the answering peer keeps it alive; without it the
// client sends nothing of its own and simply waits.
TEST(WsClient, IdleTimeOutPingsOnlyWhenAskedFor) {
  using namespace boost::asio::experimental::awaitable_operators;
  struct Case {
    std::optional<milliseconds> idle;
    bool pings;
  };
  // Each case gets a peer and a log of its own, so pings from one cannot be counted in the other.
  for (const Case& c : {Case{std::nullopt, false}, Case{milliseconds(400), true}}) {
    Peer peer([](auto& ws, std::vector<std::string>& log) {
      read_text(ws);  // "report", after the quiet spell
      ws.write(boost::asio::buffer("log " + fmt::format("{}", fmt::join(log, ","))));
      read_text(ws);  // until the client closes
    });

    std::string report;
    block_on([&]() -> Task<void> {
      ConnectOptions options;
      if (c.idle) options.with_idle_timeout(*c.idle);
      auto ws = co_await WsClient::connect(peer.url(), {}, options);
      auto reader = [&]() -> Task<void> { report = (co_await ws.read())->data; };
      auto writer = [&]() -> Task<void> {
        // Four periods of 400 ms pass with nothing but the pending read, then "report" makes the
        // peer send its log.
        co_await pause(milliseconds(1600));
        co_await ws.send_text("report");
      };
      co_await (reader() && writer());
      co_await ws.close();
    }());

    ASSERT_THAT(report, ::testing::StartsWith("log ")) << c.pings;
    std::size_t pings = 0;
    // Counts the entries in the report: "log ping:,ping:,ping:" gives 3. Pongs do not match the
    // search text.
    for (auto at = report.find("ping:"); at != std::string::npos; at = report.find("ping:", at + 1)) ++pings;
    // The number of pings depends on timing, so only a lower bound is checked. Without the option
    // the log must be empty, which leaves just the "log " prefix.
    if (c.pings)
      EXPECT_GE(pings, 3u) << report;
    else
      EXPECT_EQ(report, "log ");
  }
}

// A peer that accepts the upgrade, says one thing and then reads on without
// ever answering: half-open as far as the client can tell.
TEST(WsClient, SilentPeerFailsTheReadAfterTheIdleTimeOut) {
  test::RawPeer silent([](test::tcp::socket& socket, std::size_t) {
    websocket::stream<test::tcp::socket> ws(std::move(socket));
    ws.accept();
    ws.write(boost::asio::buffer(std::string("hello")));
    // Drops the client's pings unanswered. The bound ends the test should the
    // client never give up: closing the socket ends its read.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The script polls and reads the TCP socket beneath the WebSocket stream, because reading
    // through the stream would answer the pings.
    pollfd wait{ws.next_layer().native_handle(), POLLIN, 0};
    for (;;) {
      // The remaining time is worked out anew on each round, so arriving pings cannot push the
      // ten-second bound back.
      const auto left = std::chrono::duration_cast<milliseconds>(give_up - std::chrono::steady_clock::now());
      // A poll result of 0 is a time-out and a negative one an error; either way the return closes
      // the socket.
      if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) return;
      char sink[256];
      boost::system::error_code ec;
      ws.next_layer().read_some(boost::asio::buffer(sink), ec);
      if (ec) return;
    }
  });

  std::string first;
  std::string read_error;
  std::string send_error;
  block_on([&]() -> Task<void> {
    ConnectOptions options;
    options.with_idle_timeout(milliseconds(400));
    auto ws = co_await WsClient::connect(fmt::format("ws://127.0.0.1:{}/feed", silent.port()), {}, options);
    // The greeting proves that the connection worked, so the failure that follows comes from
    // silence and not from a bad handshake.
    first = (co_await ws.read())->data;
    try {
      auto late = co_await ws.read();
      ADD_FAILURE() << "read returned " << (late ? late->data : "the end of the stream");
    } catch (const WsError& e) {
      read_error = e.what();
    }
    try {
      co_await ws.send_text("anyone?");
    } catch (const WsError& e) {
      send_error = e.what();
    }
    // Closing after the failure must not throw, since an exception here would escape block_on and
    // fail the test.
    co_await ws.close();  // the connection is gone already
  }());

  EXPECT_EQ(first, "hello");
  EXPECT_EQ(read_error,
            "WebSocket connection to 127.0.0.1 timed out: the peer went silent, nothing received for 400 ms");
  // The cause is kept: a later send reports the same time-out and not a general "closed" message.
  EXPECT_EQ(send_error, read_error);
}

TEST(WsClient, PingPayloadOverTheLimitIsRefused) {
  fakes::FakeServer venue;
  std::string error;
  block_on([&]() -> Task<void> {
    auto ws = co_await WsClient::connect(venue.ws_url() + "/feed");
    try {
      // A WebSocket control frame carries at most 125 bytes of payload, so 126 is the smallest
      // size to refuse. If nothing is thrown, the error stays empty and the check below fails.
      co_await ws.ping(std::string(126, 'p'));
    } catch (const WsError& e) {
      error = e.what();
    }
  }());
  EXPECT_THAT(error, HasSubstr("at most 125"));
}

// --- refusals -----------------------------------------------------------------

TEST(WsConnect, PlainWsOnlyToLoopback) {
  for (const char* url : {"ws://example.com/feed", "ws://10.0.0.1:8080/", "ws://[2001:db8::1]/",
                          "ws://localhost.example.com/", "ws://128.0.0.1/"}) {
    EXPECT_THAT(connect_failure(url), HasSubstr("plain WebSocket is allowed only to loopback hosts")) << url;
  }
}

TEST(WsConnect, FailuresSayWhatHappened) {
  fakes::FakeServer venue;
  venue.on("GET", "/private", fakes::Reply{.status = 401, .body = "no key"});
  fakes::FakeServer untrusted(fakes::TestCa::get().untrusted_server());
  // Accepts the TCP connection but never answers the upgrade, so the client hangs in the handshake
  // until its time-out.
  test::RawPeer silent([](test::tcp::socket& socket, std::size_t) { test::wait_for_close(socket); });
  // Binding to port 0 lets the system pick a free port; the acceptor is closed when the lambda
  // returns, so nothing listens there and a connect is refused.
  std::uint16_t closed_port = [] {
    boost::asio::io_context io;
    test::tcp::acceptor a(io, test::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
  }();

  // The expected text ends the URL at /private: the query with its token must not appear in the
  // error message.
  EXPECT_EQ(connect_failure(venue.ws_url() + "/private?token=SECRET"),
            fmt::format("WebSocket connection to {}/private failed: handshake refused with HTTP 401 Unauthorized",
                        venue.ws_url()));
  EXPECT_THAT(connect_failure(untrusted.ws_url() + "/feed"),
              HasSubstr("TLS handshake with 127.0.0.1 failed: certificate verification failed"));
  EXPECT_THAT(connect_failure(fmt::format("ws://127.0.0.1:{}/feed", closed_port)),
              HasSubstr(fmt::format("connection refused by 127.0.0.1:{}", closed_port)));
  // The limit of 300 ms covers the whole connect, including the wait for the upgrade answer, and
  // not only the TCP connection.
  EXPECT_EQ(connect_failure(fmt::format("ws://127.0.0.1:{}/feed", silent.port()),
                            ConnectOptions(std::chrono::milliseconds(300))),
            fmt::format("WebSocket connection to ws://127.0.0.1:{}/feed timed out after 300 ms", silent.port()));
  EXPECT_THAT(connect_failure("https://127.0.0.1/feed"), HasSubstr("invalid WebSocket URL"));
  // A line break in a value could start a header of its own. The message names the header and not
  // its value, and no server is needed because the value is refused first.
  EXPECT_THAT(connect_failure("ws://127.0.0.1/", trusting_test_ca(), {{"X-Key", "a\r\nb"}}),
              HasSubstr("invalid value for header \"X-Key\""));
  // Zero is refused with a message of its own; it is not read as "no idle time-out", which is what
  // leaving the option out means.
  EXPECT_EQ(connect_failure("ws://127.0.0.1/", ConnectOptions().with_idle_timeout(milliseconds(0))),
            "WebSocket idle time-out must be positive, not 0 ms");
}

}  // namespace
}  // namespace zavro::platform::ws
