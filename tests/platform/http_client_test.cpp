// HttpClient against the loopback fake: the exact request a venue would see,
// status lines, keep-alive, time-outs, transport failures and TLS trust.

#include "platform/http.hpp"

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_server.hpp"
#include "fakes/test_ca.hpp"
#include "platform/block_on.hpp"
#include "platform/raw_peer.hpp"

namespace zavro::platform::http {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using runtime::block_on;

ClientOptions trusting_test_ca(std::chrono::milliseconds timeout = std::chrono::milliseconds(15000)) {
  ClientOptions options;
  options.timeout = timeout;
  options.extra_ca_pem = fakes::TestCa::get().ca_pem();
  return options;
}

// Runs `call` and hands back the HttpError it must throw.
HttpError failure_of(const std::function<Task<Response>()>& call) {
  try {
    block_on(call());
  } catch (const HttpError& e) {
    return e;
  }
  ADD_FAILURE() << "the request did not fail";
  return HttpError(ErrorKind::invalid_request, "no failure");
}

std::uint16_t closed_port() {
  boost::asio::io_context io;
  test::tcp::acceptor acceptor(io, test::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();  // nothing listens once it goes
}

// --- request shape ----------------------------------------------------------

struct ShapeCase {
  std::string name;
  std::function<Task<Response>(HttpClient&, const std::string& base)> send;
  std::string method;
  std::string target;
  std::optional<std::string> content_type;
  std::string body;
};

class RequestShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(RequestShape, FakeSeesExactRequest) {
  const ShapeCase& c = GetParam();
  fakes::FakeServer venue;
  venue.on(c.method, c.target.substr(0, c.target.find('?')), fakes::Reply::json({{"code", "0"}}));
  HttpClient client;

  Response reply = block_on(c.send(client, venue.base_url()));

  EXPECT_EQ(reply.status, 200);
  ASSERT_EQ(venue.request_count(), 1u);
  const auto seen = venue.requests().front();
  EXPECT_EQ(seen.method, c.method);
  EXPECT_EQ(seen.target, c.target);
  EXPECT_EQ(seen.body, c.body);
  EXPECT_EQ(seen.header("Content-Type"), c.content_type);
  EXPECT_EQ(seen.header("Host"), fmt::format("127.0.0.1:{}", venue.port()));
  EXPECT_EQ(seen.header("OK-ACCESS-KEY"), "key-1");
  // Nothing configured means no user agent of the client's own.
  EXPECT_EQ(seen.header("User-Agent"), std::nullopt);
  if (!c.body.empty()) {
    EXPECT_EQ(seen.header("Content-Length"), std::to_string(c.body.size()));
  }
}

const Headers kKey{{"OK-ACCESS-KEY", "key-1"}};

INSTANTIATE_TEST_SUITE_P(
    Methods, RequestShape,
    ::testing::Values(
        ShapeCase{"get_with_query",
                  [](HttpClient& c, const std::string& base) {
                    return c.get(base + "/api/v5/account/balance?ccy=BTC,ETH&limit=5", kKey);
                  },
                  "GET", "/api/v5/account/balance?ccy=BTC,ETH&limit=5", std::nullopt, ""},
        ShapeCase{"post_json",
                  [](HttpClient& c, const std::string& base) {
                    return c.post_json(base + "/api/v5/trade/order", R"({"instId":"BTC-USDT","sz":"0.5"})", kKey);
                  },
                  "POST", "/api/v5/trade/order", "application/json", R"({"instId":"BTC-USDT","sz":"0.5"})"},
        ShapeCase{"put_json",
                  [](HttpClient& c, const std::string& base) {
                    return c.put_json(base + "/orders/42", R"({"price":1.5})", kKey);
                  },
                  "PUT", "/orders/42", "application/json", R"({"price":1.5})"},
        ShapeCase{"delete_with_query",
                  [](HttpClient& c, const std::string& base) { return c.del(base + "/orders/42?symbol=BTCUSDT", kKey); },
                  "DELETE", "/orders/42?symbol=BTCUSDT", std::nullopt, ""},
        ShapeCase{"post_form_percent_encoded",
                  [](HttpClient& c, const std::string& base) {
                    return c.post_form(base + "/0/private/AddOrder",
                                       {{"nonce", "1700000000000"}, {"pair", "XBT/USD"}, {"note", "a b&c=d~é"}}, kKey);
                  },
                  "POST", "/0/private/AddOrder", "application/x-www-form-urlencoded",
                  "nonce=1700000000000&pair=XBT%2FUSD&note=a%20b%26c%3Dd~%C3%A9"},
        ShapeCase{"request_with_own_content_type",
                  [](HttpClient& c, const std::string& base) {
                    Headers h = kKey;
                    h.emplace_back("Content-Type", "text/plain");
                    return c.request("PATCH", base + "/notes", h, "hello");
                  },
                  "PATCH", "/notes", "text/plain", "hello"}),
    [](const auto& info) { return info.param.name; });

TEST(HttpClientOptions, DefaultHeadersAndUserAgentGoOutUnlessTheRequestSetsThem) {
  fakes::FakeServer venue;
  ClientOptions options;
  options.user_agent = "helix-test/1";
  options.default_headers = {{"Authorization", "Bearer default"}, {"Content-Type", "application/json"}};
  HttpClient client(options);

  block_on(client.get(venue.base_url() + "/a"));
  block_on(client.get(venue.base_url() + "/b", {{"authorization", "Bearer mine"}}));

  const auto seen = venue.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer default");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), "helix-test/1");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer mine");
  EXPECT_EQ(seen[1].headers.count("authorization"), 1u);
}

TEST(FormEncode, KeepsUnreservedAndEncodesEverythingElse) {
  EXPECT_EQ(form_encode({}), "");
  EXPECT_EQ(form_encode({{"a", "A-z_0.9~"}, {"b c", "+/?#"}}), "a=A-z_0.9~&b%20c=%2B%2F%3F%23");
}

// --- replies ----------------------------------------------------------------

struct StatusCase {
  int status;
  std::string status_text;
  bool ok;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.status; }

class StatusLine : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusLine, ReasonPhraseIsTheStandardOne) {
  const StatusCase& c = GetParam();
  fakes::FakeServer venue;
  venue.on("GET", "/s", fakes::Reply{.status = static_cast<unsigned>(c.status),
                                     .headers = {{"X-RateLimit-Remaining", "17"}},
                                     .body = R"({"msg":"x"})"});
  HttpClient client;

  Response reply = block_on(client.get(venue.base_url() + "/s"));

  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(reply.status_text(), c.status_text);
  EXPECT_EQ(reply.ok(), c.ok);
  EXPECT_EQ(reply.body, R"({"msg":"x"})");
  EXPECT_EQ(reply.header("x-ratelimit-remaining"), "17");
  EXPECT_EQ(reply.header("X-Missing"), std::nullopt);
  if (c.ok) {
    EXPECT_NO_THROW(reply.check_status());
  } else {
    try {
      reply.check_status();
      ADD_FAILURE() << "check_status passed a failure";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.what(), "HTTP status " + c.status_text);
      EXPECT_EQ(e.kind(), ErrorKind::status);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses, StatusLine,
                         ::testing::Values(StatusCase{200, "200 OK", true}, StatusCase{201, "201 Created", true},
                                           StatusCase{299, "299 <unknown status code>", true},
                                           StatusCase{400, "400 Bad Request", false},
                                           StatusCase{401, "401 Unauthorized", false},
                                           StatusCase{429, "429 Too Many Requests", false},
                                           StatusCase{503, "503 Service Unavailable", false},
                                           StatusCase{599, "599 <unknown status code>", false}));

TEST(ResponseStatus, ARefusalCarriesItsStatus) {
  Response refused{404, "Not Found", {}, ""};
  try {
    refused.check_status();
    ADD_FAILURE() << "a 404 passed";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::status);
    EXPECT_EQ(e.delivery(), Delivery::answered);
    EXPECT_EQ(e.status(), 404);
  }
}

TEST(ResponseJson, ParsesOrFailsWithTheDecodingError) {
  Response good{200, "OK", {}, R"({"a":[1,2]})"};
  EXPECT_EQ(good.json()["a"][1], 2);
  Response bad{200, "OK", {}, "<html>"};
  try {
    bad.json();
    ADD_FAILURE() << "HTML parsed as JSON";
  } catch (const HttpError& e) {
    EXPECT_THAT(e.what(), HasSubstr("error decoding response body"));
    EXPECT_EQ(e.kind(), ErrorKind::body);
  }
}

TEST(HttpClientReply, EmptyBodyAndHeadAnswerWithoutWaiting) {
  fakes::FakeServer venue;
  venue.on("DELETE", "/orders/1", fakes::Reply{.status = 204});
  venue.on("HEAD", "/ping", fakes::Reply{.status = 200, .body = "ignored for HEAD"});
  HttpClient client(ClientOptions{.timeout = std::chrono::milliseconds(5000)});

  Response deleted = block_on(client.del(venue.base_url() + "/orders/1"));
  Response head = block_on(client.request("HEAD", venue.base_url() + "/ping"));

  EXPECT_EQ(deleted.status_text(), "204 No Content");
  EXPECT_EQ(deleted.body, "");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

// --- keep-alive ---------------------------------------------------------------

class KeepAlive : public ::testing::TestWithParam<fakes::Scheme> {};

TEST_P(KeepAlive, SecondRequestReusesTheConnection) {
  fakes::FakeServer venue(GetParam());
  venue.on("GET", "/t", fakes::Reply::text("ok"));
  HttpClient client(trusting_test_ca());
  HttpClient other(trusting_test_ca());

  block_on([&]() -> Task<void> {
    co_await client.get(venue.base_url() + "/t");
    co_await client.post_json(venue.base_url() + "/t", "{}");
    co_await client.get(venue.base_url() + "/t");
    co_await other.get(venue.base_url() + "/t");
  }());

  const auto seen = venue.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].peer_port, seen[0].peer_port);
  EXPECT_EQ(seen[2].peer_port, seen[0].peer_port);
  // Clients with the same trust set share idle connections.
  EXPECT_EQ(seen[3].peer_port, seen[0].peer_port);
}

INSTANTIATE_TEST_SUITE_P(Schemes, KeepAlive, ::testing::Values(fakes::Scheme::http, fakes::Scheme::https));

// Replies around and past the size of one read, each followed by another
// request on the same connection: every byte of each body arrives, and
// nothing of one reply is left over for the next.
TEST_P(KeepAlive, LongRepliesArriveWholeOnTheKeptConnection) {
  fakes::FakeServer venue(GetParam());
  const std::size_t sizes[] = {0, 1, 511, 512, 513, (64u << 10) - 1, 64u << 10, (64u << 10) + 1, 1u << 20};
  std::vector<std::string> bodies;
  for (std::size_t size : sizes) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + size) % 26);
    venue.on("GET", "/b" + std::to_string(size), fakes::Reply::text(body));
    bodies.push_back(std::move(body));
  }
  venue.on("GET", "/t", fakes::Reply::text("ok"));
  HttpClient client(trusting_test_ca());

  std::vector<Response> replies;
  block_on([&]() -> Task<void> {
    for (std::size_t size : sizes) {
      replies.push_back(co_await client.get(venue.base_url() + "/b" + std::to_string(size)));
      replies.push_back(co_await client.get(venue.base_url() + "/t"));
    }
  }());

  ASSERT_EQ(replies.size(), 2 * bodies.size());
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(replies[2 * i].body, bodies[i]) << sizes[i];
    EXPECT_EQ(replies[2 * i + 1].body, "ok") << sizes[i];
  }
  EXPECT_EQ(venue.connections_accepted(), 1u);
}

TEST(KeepAlive, ConcurrentTasksOnSeveralThreadsShareThePool) {
  fakes::FakeServer venue(fakes::Scheme::https);
  venue.on("GET", "/t", fakes::Reply::text("ok"));
  const std::string url = venue.base_url() + "/t";
  HttpClient client(trusting_test_ca());
  boost::asio::io_context ctx;
  constexpr int kTasks = 12;
  constexpr int kEach = 4;
  std::atomic<int> answered{0};
  std::atomic<int> failed{0};

  for (int i = 0; i < kTasks; ++i) {
    boost::asio::co_spawn(
        ctx,
        [&]() -> Task<void> {
          for (int j = 0; j < kEach; ++j)
            if ((co_await client.get(url)).body == "ok") ++answered;
        },
        [&](std::exception_ptr e) {
          if (e) ++failed;
        });
  }
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&] { ctx.run(); });
  for (auto& worker : workers) worker.join();

  EXPECT_EQ(failed, 0);
  EXPECT_EQ(answered, kTasks * kEach);
  std::set<std::uint16_t> connections;
  for (const auto& seen : venue.requests()) connections.insert(seen.peer_port);
  // Never more connections than requests in flight at once.
  EXPECT_LE(connections.size(), static_cast<std::size_t>(kTasks));
}

TEST(KeepAlive, ConnectionCloseReplyIsNotReused) {
  // The peer says "close" but leaves the socket open: a client that reused
  // it would wait for an answer that never comes.
  test::RawPeer peer([](test::tcp::socket& socket, std::size_t) {
    test::read_request(socket);
    test::write_all(socket, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\nbye");
    test::wait_for_close(socket);
  });
  const std::string url = fmt::format("http://127.0.0.1:{}/t", peer.port());
  HttpClient client(ClientOptions{.timeout = std::chrono::milliseconds(5000)});

  block_on([&]() -> Task<void> {
    EXPECT_EQ((co_await client.get(url)).body, "bye");
    EXPECT_EQ((co_await client.get(url)).body, "bye");
  }());

  EXPECT_EQ(peer.accepted(), 2u);
}

// The peer answers the first request, keeps the connection, then closes it
// on reading the second one: the stale case a keep-alive pool meets when a
// server drops idle connections.
TEST(KeepAlive, StaleConnectionIsRetriedOnceForSafeMethods) {
  test::RawPeer peer([](test::tcp::socket& socket, std::size_t index) {
    test::read_request(socket);
    if (index == 0) {
      test::write_all(socket, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst");
      test::read_request(socket);
      return;  // closes without answering
    }
    test::write_all(socket, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond");
    test::wait_for_close(socket);
  });
  const std::string url = fmt::format("http://127.0.0.1:{}/t", peer.port());
  HttpClient client;

  auto [first, second] = block_on([&]() -> Task<std::pair<std::string, std::string>> {
    auto a = co_await client.get(url);
    auto b = co_await client.get(url);
    co_return std::pair{a.body, b.body};
  }());

  EXPECT_EQ(first, "first");
  EXPECT_EQ(second, "second");
  EXPECT_EQ(peer.accepted(), 2u);
}

TEST(KeepAlive, StaleConnectionIsNotReplayedForPost) {
  test::RawPeer peer([](test::tcp::socket& socket, std::size_t index) {
    test::read_request(socket);
    if (index == 0) {
      test::write_all(socket, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst");
      test::read_request(socket);
      return;
    }
    test::write_all(socket, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond");
    test::wait_for_close(socket);
  });
  const std::string url = fmt::format("http://127.0.0.1:{}/order", peer.port());
  HttpClient client;

  std::string error;
  block_on([&]() -> Task<void> {
    co_await client.get(url);
    try {
      co_await client.post_json(url, R"({"side":"buy"})");
    } catch (const HttpError& e) {
      error = e.what();
    }
  }());

  // An order that may have reached the venue is never sent twice.
  EXPECT_THAT(error, HasSubstr("connection closed by 127.0.0.1 before the reply was complete"));
  EXPECT_EQ(peer.accepted(), 1u);
}

// --- failures -----------------------------------------------------------------

struct TimeoutCase {
  std::string name;
  std::function<std::string(fakes::FakeServer& plain, fakes::FakeServer& tls, test::RawPeer& silent)> url;
  // Whether the server can have acted on it: a request written whole may have been.
  Delivery delivery;
};

class TimeOut : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(TimeOut, SilentPeerFailsWithinTheTimeOut) {
  fakes::FakeServer plain;
  fakes::FakeServer tls(fakes::Scheme::https);
  plain.on("GET", "/slow", fakes::Reply{.never_answer = true});
  tls.on("GET", "/slow", fakes::Reply{.never_answer = true});
  test::RawPeer silent([](test::tcp::socket& socket, std::size_t) { test::wait_for_close(socket); });
  const std::string url = GetParam().url(plain, tls, silent);
  HttpClient client(trusting_test_ca(std::chrono::milliseconds(300)));

  HttpError e = failure_of([&] { return client.get(url + "?signature=SECRET"); });

  EXPECT_EQ(e.kind(), ErrorKind::timeout);
  EXPECT_EQ(e.delivery(), GetParam().delivery);
  EXPECT_EQ(std::string(e.what()), fmt::format("request to {} timed out after 300 ms", url));
  EXPECT_THAT(e.what(), Not(HasSubstr("SECRET")));
}

INSTANTIATE_TEST_SUITE_P(
    Phases, TimeOut,
    ::testing::Values(
        TimeoutCase{"plain_reply", [](auto& plain, auto&, auto&) { return plain.base_url() + "/slow"; },
                    Delivery::unknown},
        TimeoutCase{"tls_reply", [](auto&, auto& tls, auto&) { return tls.base_url() + "/slow"; }, Delivery::unknown},
        TimeoutCase{"tls_handshake",
                    [](auto&, auto&, test::RawPeer& silent) {
                      return fmt::format("https://127.0.0.1:{}/slow", silent.port());
                    },
                    Delivery::not_sent}),
    [](const auto& info) { return info.param.name; });

TEST(HttpClientFailure, DroppedConnectionSaysSo) {
  fakes::FakeServer venue;
  venue.on("GET", "/drop", fakes::Reply{.drop = true});
  HttpClient client;

  HttpError e = failure_of([&] { return client.get(venue.base_url() + "/drop"); });

  EXPECT_EQ(e.kind(), ErrorKind::receive);
  EXPECT_EQ(e.delivery(), Delivery::unknown) << "the request went out whole: the server may have acted on it";
  EXPECT_EQ(std::string(e.what()),
            fmt::format("error reading response from {}/drop: connection closed by 127.0.0.1 before the reply "
                        "was complete",
                        venue.base_url()));
}

TEST(HttpClientFailure, RefusedConnectionNamesHostAndPort) {
  const std::uint16_t port = closed_port();
  HttpClient client;

  HttpError e = failure_of([&] { return client.get(fmt::format("http://127.0.0.1:{}/x", port)); });

  EXPECT_EQ(e.kind(), ErrorKind::connect);
  EXPECT_EQ(e.delivery(), Delivery::not_sent);
  EXPECT_EQ(std::string(e.what()), fmt::format("error sending request to http://127.0.0.1:{0}/x: connection "
                                               "refused by 127.0.0.1:{0}",
                                               port));
}

TEST(HttpClientFailure, OversizedBodyIsRefused) {
  test::RawPeer peer([](test::tcp::socket& socket, std::size_t) {
    test::read_request(socket);
    test::write_all(socket, "HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n{");
    test::wait_for_close(socket);
  });
  HttpClient client;

  HttpError e = failure_of([&] { return client.get(fmt::format("http://127.0.0.1:{}/big", peer.port())); });

  EXPECT_EQ(e.kind(), ErrorKind::body);
  EXPECT_THAT(e.what(), HasSubstr("larger than the limit of 64 MiB"));
}

struct BadRequestCase {
  std::string method;
  std::string url;
  Headers headers;
  std::string expected;
};

void PrintTo(const BadRequestCase& c, std::ostream* os) { *os << c.method << " " << c.url; }

class BadRequest : public ::testing::TestWithParam<BadRequestCase> {};

TEST_P(BadRequest, FailsBeforeAnythingIsSent) {
  const BadRequestCase& c = GetParam();
  HttpClient client;

  HttpError e = failure_of([&] { return client.request(c.method, c.url, c.headers); });

  EXPECT_EQ(e.kind(), ErrorKind::invalid_request);
  EXPECT_EQ(e.delivery(), Delivery::not_sent);
  EXPECT_THAT(e.what(), HasSubstr(c.expected));
  EXPECT_THAT(e.what(), Not(HasSubstr("SECRET")));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadRequest,
    ::testing::Values(BadRequestCase{"GET", "", {}, "invalid URL"},
                      BadRequestCase{"GET", "not a url", {}, "invalid URL: \"not a url\""},
                      BadRequestCase{"GET", "/relative/path", {}, "invalid URL"},
                      BadRequestCase{"GET", "ftp://127.0.0.1/file", {}, "unsupported scheme \"ftp\""},
                      BadRequestCase{"GET", "http:///nohost", {}, "invalid URL"},
                      BadRequestCase{"GET", "http://127.0.0.1:99999/", {}, "bad port"},
                      BadRequestCase{"GET", "http://127.0.0.1:0/", {}, "bad port"},
                      BadRequestCase{"GET", "https://user:SECRET@127.0.0.1/", {}, "invalid URL: \"https://127.0.0.1/\" (credentials"},
                      BadRequestCase{"GET", "http://exa mple.com/?sig=SECRET", {}, "invalid URL: \"http://exa mple.com/\""},
                      BadRequestCase{"GET", "http://127.0.0.1/\r\nX: y", {}, "invalid URL"},
                      BadRequestCase{"GE T", "http://127.0.0.1/", {}, "invalid HTTP method"},
                      BadRequestCase{"GET", "http://127.0.0.1/", {{"X-Key", "SECRET\r\nX-Evil: 1"}},
                                     "invalid value for header \"X-Key\""},
                      BadRequestCase{"GET", "http://127.0.0.1/", {{"Bad Name", "v"}}, "invalid header name"}));

// --- TLS trust --------------------------------------------------------------

struct TrustCase {
  std::string name;
  std::function<fakes::CertKey()> identity;
  std::string host;
  bool trust_test_ca;
  std::string refusal;  // empty: must succeed
};

class TlsTrust : public ::testing::TestWithParam<TrustCase> {};

TEST_P(TlsTrust, OnlyAVerifiedPeerIsAccepted) {
  const TrustCase& c = GetParam();
  fakes::FakeServer venue(c.identity());
  venue.on("GET", "/secure", fakes::Reply::text("secret balance"));
  HttpClient client(c.trust_test_ca ? trusting_test_ca() : ClientOptions{});
  const std::string url = fmt::format("https://{}:{}/secure", c.host, venue.port());

  if (c.refusal.empty()) {
    EXPECT_EQ(block_on(client.get(url)).body, "secret balance");
    return;
  }
  HttpError e = failure_of([&] { return client.get(url); });
  EXPECT_EQ(e.kind(), ErrorKind::connect);
  EXPECT_THAT(e.what(), HasSubstr(fmt::format("TLS handshake with {} failed: certificate verification failed",
                                              c.host)));
  EXPECT_THAT(e.what(), HasSubstr(c.refusal));
  // Refused before any request went out.
  EXPECT_EQ(venue.request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsTrust,
    ::testing::Values(
        TrustCase{"trusted_ip", [] { return fakes::TestCa::get().server(); }, "127.0.0.1", true, ""},
        TrustCase{"trusted_name", [] { return fakes::TestCa::get().server(); }, "localhost", true, ""},
        TrustCase{"ca_not_added", [] { return fakes::TestCa::get().server(); }, "127.0.0.1", false, "issuer"},
        TrustCase{"untrusted_ca", [] { return fakes::TestCa::get().untrusted_server(); }, "127.0.0.1", true,
                  "issuer"},
        TrustCase{"wrong_host_ip", [] { return fakes::TestCa::get().wrong_host(); }, "127.0.0.1", true,
                  "mismatch"},
        TrustCase{"wrong_host_name", [] { return fakes::TestCa::get().wrong_host(); }, "localhost", true,
                  "mismatch"}),
    [](const auto& info) { return info.param.name; });

TEST(TlsTrust, InvalidExtraCaFailsTheClientBuild) {
  ClientOptions options;
  options.extra_ca_pem = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
  try {
    HttpClient client(options);
    ADD_FAILURE() << "a broken CA was accepted";
  } catch (const HttpError& e) {
    EXPECT_THAT(e.what(), HasSubstr("invalid extra CA certificate"));
  }
}

}  // namespace
}  // namespace zavro::platform::http
