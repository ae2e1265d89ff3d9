// The browser step against a test that plays the browser: the consent page
// is read from a recording opener and the redirect sent over raw TCP to the
// loopback listener. Time passes only when the test moves the fake clock.
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exchange_oauth/listener.hpp"
#include "exchange_oauth/signin.hpp"
#include "fakes/fake_oauth.hpp"
#include "platform/block_on.hpp"

namespace zavro::exchange_oauth {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kUnreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
const std::string kSuccess = "HTTP/1.1 200 OK\r\n";
const std::string kFailure = "HTTP/1.1 400 Bad Request\r\n";

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

struct Outcome {
  std::optional<AuthCode> code;
  std::string error;
};

// One authorize on a thread and context of its own. Once it has a code it
// waits for finish() to say how the sign-in ended.
class Flow {
 public:
  Flow(OAuthProvider provider, SignInEnv env) {
    auto release = release_.get_future().share();
    thread_ = std::thread([this, provider = std::move(provider), env = std::move(env), release] {
      platform::runtime::block_on(run(provider, env, release, authorized_));
    });
  }
  ~Flow() {
    if (!released_) finish(false);
  }

  Outcome outcome() { return authorized_future_.get(); }
  bool has_outcome() const { return authorized_future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  void finish(bool connected) {
    released_ = true;
    release_.set_value(connected);
    thread_.join();
  }

 private:
  static platform::runtime::Task<void> run(OAuthProvider provider, SignInEnv env, std::shared_future<bool> release,
                                           std::promise<Outcome>& authorized) {
    std::optional<Consent> consent;
    Outcome out;
    try {
      auto step = authorize(provider, env);
      consent.emplace(co_await std::move(step));
      out.code = consent->code;
    } catch (const std::exception& e) {
      out.error = e.what();
    }
    authorized.set_value(out);
    if (!consent) co_return;
    auto wait = [release] { return release.get(); };
    const bool connected = co_await platform::runtime::run_blocking(std::move(wait));
    co_await consent->finish(connected);
  }

  std::promise<Outcome> authorized_;
  std::future<Outcome> authorized_future_ = authorized_.get_future();
  std::promise<bool> release_;
  bool released_ = false;
  std::thread thread_;
};

class Authorize : public ::testing::Test {
 protected:
  platform::runtime::FakeClock clock;
  fakes::RecordingOpener opener;
  OAuthProvider provider{"coinbase", "https://login.example/oauth2/auth", "https://login.example/oauth2/token",
                         "wallet:accounts:read offline_access", "client-1", true};

  SignInEnv env() {
    SignInEnv e;
    e.clock = &clock;
    e.open_browser = opener.opener();
    return e;
  }

  std::unique_ptr<Flow> start() { return std::make_unique<Flow>(provider, env()); }

  fakes::ConsentRequest consent() {
    auto url = opener.next_url();
    EXPECT_TRUE(url) << "the consent page was never opened";
    return fakes::read_consent(url.value_or(""));
  }

  // The wait for the redirect is on the clock.
  void expire_wait() {
    ASSERT_TRUE(eventually([&] { return clock.sleepers() >= 1; }));
    clock.advance(300s);
  }
};

TEST_F(Authorize, TheConsentPageCarriesTheClientTheLoopbackRedirectAndAnS256Challenge) {
  auto flow = start();
  const auto c = consent();
  EXPECT_EQ(c.page, "https://login.example/oauth2/auth");
  EXPECT_EQ(c.client_id, "client-1");
  EXPECT_EQ(c.redirect_uri, fmt::format("http://127.0.0.1:{}", c.port));
  EXPECT_NE(c.port, 0);
  EXPECT_EQ(c.response_type, "code");
  EXPECT_EQ(c.scope, "wallet:accounts:read offline_access");
  EXPECT_EQ(c.code_challenge_method, "S256");
  EXPECT_EQ(c.state.size(), 32u);
  EXPECT_EQ(c.state.find_first_not_of(kUnreserved), std::string::npos);
  EXPECT_EQ(c.params.size(), 7u);
  // Only the IPv4 loopback address listens.
  EXPECT_TRUE(fakes::accepts("127.0.0.1", c.port));
  EXPECT_FALSE(fakes::accepts("::1", c.port));

  auto reply = std::async(std::launch::async, [&] { return fakes::browser_get(c.port, "/?code=abc&state=" + c.state); });
  const auto outcome = flow->outcome();
  ASSERT_TRUE(outcome.code) << outcome.error;
  EXPECT_EQ(outcome.code->code, "abc");
  EXPECT_EQ(outcome.code->redirect_uri, c.redirect_uri);
  EXPECT_EQ(outcome.code->code_verifier.size(), 64u);
  EXPECT_EQ(outcome.code->code_verifier.find_first_not_of(kUnreserved), std::string::npos);
  EXPECT_EQ(pkce_challenge(outcome.code->code_verifier), c.code_challenge);
  flow->finish(true);
  EXPECT_EQ(reply.get(), page_reply(true));
  EXPECT_FALSE(fakes::accepts("127.0.0.1", c.port));
}

TEST_F(Authorize, ThePageWaitsUntilTheSignInHasEnded) {
  auto flow = start();
  const auto c = consent();
  auto reply = std::async(std::launch::async, [&] { return fakes::browser_get(c.port, "/?code=abc&state=" + c.state); });
  ASSERT_TRUE(flow->outcome().code);
  // The code is in hand but the exchange has not ended: the browser has no answer yet.
  EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);
  // Nobody else gets in meanwhile.
  EXPECT_FALSE(fakes::accepts("127.0.0.1", c.port));
  EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);
  flow->finish(false);
  EXPECT_EQ(reply.get(), page_reply(false));
}

TEST_F(Authorize, StrayRequestsAndForeignRedirectsArePassedOver) {
  auto flow = start();
  const auto c = consent();
  fakes::IdleClient spare(c.port);  // a browser's spare connection, silent
  ASSERT_TRUE(spare.connected());
  EXPECT_THAT(fakes::browser_get(c.port, "/favicon.ico"), StartsWith("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_THAT(fakes::browser_get(c.port, "/callback?code=abc&state=" + c.state), StartsWith("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_EQ(fakes::browser_get(c.port, "/?code=forged&state=guess"), page_reply(false));
  EXPECT_EQ(fakes::browser_get(c.port, "/?code=forged"), page_reply(false));
  EXPECT_EQ(fakes::browser_get(c.port, "/?error=access_denied"), page_reply(false));
  const std::string not_found = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(fakes::browser_send(c.port, "\xFF\xFE garbage\r\n\r\n"), not_found);

  auto reply = std::async(std::launch::async, [&] { return fakes::browser_get(c.port, "/?state=" + c.state + "&code=real"); });
  const auto outcome = flow->outcome();
  ASSERT_TRUE(outcome.code) << outcome.error;
  EXPECT_EQ(outcome.code->code, "real");
  flow->finish(true);
  EXPECT_EQ(reply.get(), page_reply(true));
}

TEST_F(Authorize, IdleConnectionsOfALocalProcessCannotCrowdOutTheBrowser) {
  auto flow = start();
  const auto c = consent();
  // More silent connections than the listener has places, all before the
  // browser's: the oldest give way to newer ones.
  std::vector<std::unique_ptr<fakes::IdleClient>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<fakes::IdleClient>(c.port));
    ASSERT_TRUE(idle.back()->connected());
  }
  auto reply = std::async(std::launch::async, [&] { return fakes::browser_get(c.port, "/?code=abc&state=" + c.state); });
  // A refused redirect answers at once; a served one waits for the end.
  ASSERT_TRUE(eventually([&] { return flow->has_outcome() || reply.wait_for(0s) == std::future_status::ready; }));
  if (!flow->has_outcome()) {
    ADD_FAILURE() << "the browser's redirect was refused: \"" << reply.get() << "\"";
    expire_wait();
    return;
  }
  const auto outcome = flow->outcome();
  ASSERT_TRUE(outcome.code) << outcome.error;
  EXPECT_EQ(outcome.code->code, "abc");
  flow->finish(true);
  EXPECT_EQ(reply.get(), page_reply(true));
}

// Connections of a local process that send a whole request and then hang
// on, never reading the answer: they hold their place only until a newer
// connection needs it, and the drain after the answer has one deadline in
// all, however often they send a byte.
class AnsweredClients : public Authorize {
 protected:
  void hold_every_place(std::uint16_t port) {
    const std::string request = "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < 16; ++i) {
      answered.push_back(std::make_unique<fakes::IdleClient>(port, request));
      ASSERT_TRUE(answered.back()->connected());
    }
    // Every one answered and draining: the wait's sleep and one per drain.
    ASSERT_TRUE(eventually([&] { return clock.sleepers() >= 17; }));
  }
  // The browser's redirect is served and the sign-in ends.
  void browser_is_served(std::unique_ptr<Flow>& flow, const fakes::ConsentRequest& c) {
    auto reply =
        std::async(std::launch::async, [&] { return fakes::browser_get(c.port, "/?code=abc&state=" + c.state); });
    ASSERT_TRUE(eventually([&] { return flow->has_outcome() || reply.wait_for(0s) == std::future_status::ready; }));
    if (!flow->has_outcome()) {
      ADD_FAILURE() << "the browser's redirect was refused: \"" << reply.get() << "\"";
      expire_wait();
      return;
    }
    const auto outcome = flow->outcome();
    ASSERT_TRUE(outcome.code) << outcome.error;
    flow->finish(true);
    EXPECT_EQ(reply.get(), page_reply(true));
  }
  std::vector<std::unique_ptr<fakes::IdleClient>> answered;
};

TEST_F(AnsweredClients, GiveTheirPlaceToTheBrowser) {
  auto flow = start();
  const auto c = consent();
  hold_every_place(c.port);
  browser_is_served(flow, c);
}

TEST_F(AnsweredClients, AreLetGoTwoSecondsAfterTheAnswerWhateverTheySend) {
  auto flow = start();
  const auto c = consent();
  hold_every_place(c.port);
  // A byte every half second; the bytes after the deadline find the
  // connection closed.
  bool closed = false;
  for (int step = 0; step < 12 && !closed; ++step) {
    closed = !answered.front()->send("x");
    std::this_thread::sleep_for(20ms);  // lets the listener read the byte before time moves on
    clock.advance(500ms);
  }
  EXPECT_TRUE(closed) << "every byte started the drain's time limit again";
  browser_is_served(flow, c);
}

TEST_F(Authorize, ARedirectWithOurStateThatCarriesNoCodeEndsTheSignIn) {
  struct Case {
    std::string query;
    std::string message;
  };
  const Case cases[] = {
      {"error=access_denied&error_description=The+user+denied&state={}", "OAuth denied/error: access_denied"},
      {"code=abc&error=server_error&state={}", "OAuth denied/error: server_error"},
      {"state={}", "no authorization code in redirect"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.query);
    auto flow = start();
    const auto c = consent();
    const auto query = fmt::format(fmt::runtime(row.query), c.state);
    EXPECT_EQ(fakes::browser_get(c.port, "/?" + query), page_reply(false));
    const auto outcome = flow->outcome();
    EXPECT_FALSE(outcome.code);
    EXPECT_EQ(outcome.error, row.message);
    flow->finish(false);
    EXPECT_FALSE(fakes::accepts("127.0.0.1", c.port));
  }
}

TEST_F(Authorize, WithoutOurRedirectTheWaitEndsAtTheTimeLimit) {
  struct Case {
    std::string stray;  // sent before the limit, "" for none
    std::string message;
  };
  const Case cases[] = {
      {"", "timed out waiting for the browser sign-in"},
      {"/?code=abc&state=wrong", "OAuth state mismatch (possible CSRF) — connect aborted"},
      {"/?code=abc", "no state in redirect"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.stray);
    auto flow = start();
    const auto c = consent();
    if (!row.stray.empty()) {
      EXPECT_EQ(fakes::browser_get(c.port, row.stray), page_reply(false));
    }
    expire_wait();
    EXPECT_EQ(flow->outcome().error, row.message);
    flow->finish(false);
    EXPECT_FALSE(fakes::accepts("127.0.0.1", c.port));
  }
}

TEST_F(Authorize, ABrowserThatCannotStartLeavesTheLinkOnStandardError) {
  opener.fail_to_start(true);
  ::testing::internal::CaptureStderr();
  auto flow = start();
  auto url = opener.next_url();
  ASSERT_TRUE(url);
  const auto c = fakes::read_consent(*url);
  auto reply = std::async(std::launch::async, [&] { return fakes::browser_get(c.port, "/?code=abc&state=" + c.state); });
  const auto outcome = flow->outcome();
  const auto diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome.code) << outcome.error;
  EXPECT_THAT(diagnostics, HasSubstr("[exchange_oauth] could not open browser: cannot start xdg-open: No such file or "
                                     "directory — open manually:\n" +
                                     *url + "\n"));
  flow->finish(true);
  EXPECT_EQ(reply.get(), page_reply(true));
}

TEST_F(Authorize, TwoSignInsAtOnceKeepTheirOwnListenerAndState) {
  auto first = start();
  const auto a = consent();
  auto second = start();
  const auto b = consent();
  EXPECT_NE(a.port, b.port);
  EXPECT_NE(a.state, b.state);
  EXPECT_NE(a.code_challenge, b.code_challenge);
  // One's state means nothing to the other.
  EXPECT_EQ(fakes::browser_get(b.port, "/?code=crossed&state=" + a.state), page_reply(false));
  auto reply_b = std::async(std::launch::async, [&] { return fakes::browser_get(b.port, "/?code=b&state=" + b.state); });
  auto reply_a = std::async(std::launch::async, [&] { return fakes::browser_get(a.port, "/?code=a&state=" + a.state); });
  EXPECT_EQ(second->outcome().code->code, "b");
  EXPECT_EQ(first->outcome().code->code, "a");
  first->finish(true);
  second->finish(false);
  EXPECT_EQ(reply_a.get(), page_reply(true));
  EXPECT_EQ(reply_b.get(), page_reply(false));
}

}  // namespace
}  // namespace zavro::exchange_oauth
