// The sign-in commands end to end. The test plays the browser: it reads the
// consent page from a recording opener, lets the loopback token service
// grant a code and sends the redirect to the listener over raw TCP. The
// stored token set then reaches a loopback Coinbase through the registry.
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/coinbase.hpp"
#include "commands/command_call.hpp"
#include "commands/oauth.hpp"
#include "exchange_oauth/listener.hpp"
#include "exchange_oauth/tokens.hpp"
#include "fakes/fake_coinbase.hpp"
#include "fakes/fake_oauth.hpp"
#include "fakes/test_app.hpp"
#include "helix/registry.hpp"
#include "helix/venue_table.hpp"
#include "sync/writer_flag.hpp"
#include "watcher/settings.hpp"

namespace zavro::commands::oauth {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace vault = zavro::vault::keychain_backend;
using platform::keychain::MemoryKeychain;

// The expiries expected below count from this instant in seconds: 1704067200 + 7200 = 1704074400
// for Coinbase, and 1704067200 + 3600 = 1704070800 for Gemini.
constexpr std::int64_t kNowMs = 1'704'067'200'000;  // 2024-01-01T00:00:00Z
constexpr const char* kClientId = "test-client-id";
constexpr const char* kIssued = "issued-access-token";

// One HTTPS server plays the consent page's host, the token endpoint and the sign-in service. A
// test runs connect() on its own thread, takes the opened page with consent(), answers it with
// agree(), and only then waits for the command's reply.
class SignIn : public ::testing::Test {
 protected:
  test::TestApp t;
  platform::runtime::FakeClock clock{kNowMs};
  fakes::FakeServer service{fakes::Scheme::https};
  // Built on `service`, so it has to stay declared after it: members are constructed in this order
  // and destroyed in reverse.
  fakes::FakeTokenService tokens{service, kClientId};
  fakes::RecordingOpener opener;

  // The dirty flag and the sign-in setup are process-wide, so both are put in a known state here
  // and again in TearDown.
  void SetUp() override {
    platform::runtime::start();
    sync::writer::DIRTY.store(false);
    TestSetup setup;
    // Starts from the real provider table and replaces only the client id and the two addresses.
    // The scopes the tests check are therefore the shipped ones.
    setup.providers = providers();
    for (auto& provider : setup.providers) {
      provider.client_id = kClientId;
      // The platform's name is part of the path, so a test can tell which provider's consent page
      // was opened.
      provider.auth_url = service.base_url() + "/consent/" + provider.platform;
      provider.token_url = service.base_url() + "/auth/token";
    }
    setup.env.clock = &clock;
    setup.env.open_browser = opener.opener();
    // The fake servers present certificates of the test CA; without it the exchange could not
    // verify them and would fail in the TLS handshake.
    setup.env.extra_ca_pem = fakes::TestCa::get().ca_pem();
    // The time-out case below really waits this long and expects the 1000 ms in its message.
    setup.env.exchange_timeout = 1s;
    use_for_tests(setup);
    // Written with spaces and extra slashes. The request target expected later is a clean
    // "/oauth/coinbase/exchange", so each sign-in through the service also shows that the address
    // is trimmed before the path is added.
    set_service_address("  " + service.base_url() + "/// ");
  }

  void TearDown() override {
    use_for_tests(std::nullopt);
    sync::writer::DIRTY.store(false);
  }

  // Loads, changes one field and saves, so the other settings keep their values. The address stays
  // in force until the next call.
  void set_service_address(const std::string& url) {
    auto s = watcher::settings::load(t.app);
    s.license_check_url = url;
    watcher::settings::save(t.app, s);
  }

  // The command answers only after the redirect has reached its listener, so it needs its own
  // thread while the test plays the browser. The future of std::async waits in its destructor,
  // which keeps the fixture alive for the captured `this` even when a test returns early.
  std::future<lib::CommandReply> connect(const std::string& platform) {
    return std::async(std::launch::async, [this, platform] {
      return test::call(t.app, "oauth_connect", {{"platform", platform}});
    });
  }

  // The user agrees on the consent page; the browser follows the redirect.
  std::future<std::string> agree(const fakes::ConsentRequest& consent) {
    // The code is granted on the calling thread, before the redirect starts, so the token service
    // knows it by the time the exchange asks. The page depends on how the exchange ends, hence a
    // second thread for the browser's request.
    auto code = tokens.grant(consent);
    return std::async(std::launch::async, [consent, code] {
      return fakes::browser_get(consent.port, "/?code=" + code + "&state=" + consent.state);
    });
  }

  // Takes one opened address per call, so a test calls it once for each connect. It returns a
  // value, so it can't use ASSERT; if no page was opened it records the failure and parses an
  // empty address.
  fakes::ConsentRequest consent() {
    auto url = opener.next_url();
    EXPECT_TRUE(url) << "the consent page was never opened";
    return fakes::read_consent(url.value_or(""));
  }

  // Returns the raw keychain text, so the tests pin the exact JSON that is stored, member order
  // included.
  std::optional<std::string> stored(const std::string& item) { return vault::get_key(item); }
};

TEST_F(SignIn, ConnectsCoinbaseThroughTheServiceAndTheRegistryTradesWithTheToken) {
  auto reply = connect("coinbase");
  const auto c = consent();
  EXPECT_EQ(c.page, service.base_url() + "/consent/coinbase");
  EXPECT_EQ(c.client_id, kClientId);
  // The redirect goes to the loopback listener on the port it was given at run time, so the
  // expected address is built from the parsed port.
  EXPECT_EQ(c.redirect_uri, fmt::format("http://127.0.0.1:{}", c.port));
  EXPECT_EQ(c.scope, "wallet:accounts:read wallet:trades:read wallet:trades:create offline_access");
  EXPECT_EQ(c.code_challenge_method, "S256");
  // An S256 challenge is a SHA-256 hash of 32 bytes in unpadded base64url: 256 bits at 6 bits a
  // character need 43 characters.
  EXPECT_EQ(c.code_challenge.size(), 43u);
  auto page = agree(c);
  // Waits for the command first, so a refused exchange is reported with its own message before the
  // page is compared.
  const auto answer = reply.get();
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_EQ(page.get(), exchange_oauth::page_reply(true));
  EXPECT_TRUE(sync::writer::DIRTY.load());
  EXPECT_THAT(tokens.refusals(), ElementsAre());

  // Exactly the three members, in order, with no credential of the client.
  const auto seen = service.requests();
  // An ASSERT, because the checks below index the first request.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/oauth/coinbase/exchange");
  EXPECT_THAT(seen[0].body, ::testing::StartsWith(R"({"code":"auth-code-1","code_verifier":")"));
  // The doubled brace is a literal one in a format string. The match ends on it, so redirect_uri
  // has to be the last member of the body.
  EXPECT_THAT(seen[0].body, HasSubstr(fmt::format(R"(","redirect_uri":"http://127.0.0.1:{}"}})", c.port)));
  EXPECT_FALSE(seen[0].header("authorization"));
  EXPECT_THAT(seen[0].body, Not(HasSubstr(kClientId)));

  // Kept as text, with the expiry already turned from a lifetime into an absolute time. The scopes
  // lack offline_access, although it was asked for above.
  EXPECT_EQ(stored("coinbase_oauth"),
            R"({"access_token":"issued-access-token","refresh_token":"issued-refresh-token","expires_at":1704074400,)"
            R"("scopes":"wallet:accounts:read wallet:trades:read wallet:trades:create"})");
  EXPECT_EQ(test::call(t.app, "oauth_status", {{"platform", "coinbase"}}).value, true);

  // The registry builds Coinbase in bearer mode from the stored token.
  fakes::FakeServer venue{fakes::Scheme::https};
  // The token is the only credential that counts here: the request below must carry it as a bearer
  // token. The venue's time is the system clock's milliseconds divided by 1000.
  fakes::FakeCoinbase coinbase{venue, {"unused-key-name", "", "", kIssued},
                               [] { return platform::runtime::system_clock().now_ms() / 1000; }};
  coinbase.serve_examples("BTC-USD");
  helix::registry::VenueTable venues;
  helix::registry::register_venues(venues);
  // The venue table and the endpoint are process-wide. Both have to be in place before the command
  // runs, since it finds Coinbase through them.
  helix::registry::use_venues(std::move(venues));
  broker::coinbase::use_endpoint(broker::rest::Endpoint{venue.base_url(), fakes::TestCa::get().ca_pem()});
  const auto balances = test::call(t.app, "get_balances", {{"platform", "coinbase"}});
  // Undone before the first ASSERT on the result, because a failing ASSERT leaves the test at once
  // and would pass these overrides on to the next one.
  broker::coinbase::use_endpoint(std::nullopt);
  helix::registry::use_venues(helix::registry::VenueTable{});
  ASSERT_TRUE(balances.ok) << balances.value;
  EXPECT_EQ(balances.value.size(), 2u);
  ASSERT_EQ(venue.requests().size(), 1u);
  EXPECT_EQ(venue.requests()[0].header("authorization"), std::string("Bearer ") + kIssued);
  EXPECT_THAT(coinbase.refusals(), ElementsAre());

  // Disconnecting removes the sign-in.
  sync::writer::DIRTY.store(false);
  const auto gone = test::call(t.app, "oauth_disconnect", {{"platform", "coinbase"}});
  EXPECT_TRUE(gone.ok);
  EXPECT_EQ(gone.value, nullptr);
  // The flag was cleared just before the disconnect, so it can only have been set by the
  // disconnect and not by the earlier sign-in.
  EXPECT_TRUE(sync::writer::DIRTY.load());
  EXPECT_FALSE(stored("coinbase_oauth"));
  EXPECT_EQ(test::call(t.app, "oauth_status", {{"platform", "coinbase"}}).value, false);
}

// Unlike Coinbase, the code goes straight to the provider's token address as a form that includes
// the client id, and the sign-in service has no part in it.
TEST_F(SignIn, GeminiTradesTheCodeAtItsTokenEndpoint) {
  // Replaces the token service's default answer, so it must come before the redirect that starts
  // the exchange.
  tokens.issue({{"access_token", "gemini-token"}});
  auto reply = connect("gemini");
  const auto c = consent();
  EXPECT_EQ(c.scope, "balances:read orders:read orders:create history:read");
  auto page = agree(c);
  const auto answer = reply.get();
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(page.get(), exchange_oauth::page_reply(true));
  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/auth/token");
  EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded");
  // The verifier must be 64 characters of the set PKCE allows unescaped, while the redirect
  // address is percent-encoded: "://" becomes %3A%2F%2F.
  EXPECT_THAT(seen[0].body, ::testing::MatchesRegex(
                                "grant_type=authorization_code&code=auth-code-1&code_verifier=[-._~A-Za-z0-9]{64}"
                                "&client_id=test-client-id&redirect_uri=http%3A%2F%2F127.0.0.1%3A[0-9]+"));
  EXPECT_THAT(tokens.refusals(), ElementsAre());
  // No lifetime and no scope in the reply: an hour, and the scopes asked for.
  EXPECT_EQ(stored("gemini_oauth"), R"({"access_token":"gemini-token","refresh_token":null,"expires_at":1704070800,)"
                                    R"("scopes":"balances:read orders:read orders:create history:read"})");
}

TEST_F(SignIn, RefusedBeforeAnyListenerOrBrowser) {
  struct Case {
    std::string platform;
    std::string address;
    std::string message;
  };
  // An empty address leaves the current one in force, so the platform rows come first and run
  // against the fixture's valid address. Names are matched by exact case, which is why "Coinbase"
  // is refused.
  const Case cases[] = {
      {"kraken", "", "OAuth connect is not supported for 'kraken'"},
      {"Coinbase", "", "OAuth connect is not supported for 'Coinbase'"},
      {"", "", "OAuth connect is not supported for ''"},
      {"coinbase", "http://127.0.0.1:9", "The sign-in service address (license_check_url) must be an https:// address."},
      {"coinbase", "ftp://svc.example", "The sign-in service address (license_check_url) must be an https:// address."},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.platform + " " + row.address);
    if (!row.address.empty()) set_service_address(row.address);
    // Can wait at once without playing the browser, since a refusal comes before anything is
    // opened.
    const auto answer = connect(row.platform).get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, row.message);
  }
  EXPECT_EQ(opener.opened(), 0u);
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_FALSE(sync::writer::DIRTY.load());
  // A missing argument is a different failure from an empty platform: the message is about the
  // call's arguments, not about support for ''.
  EXPECT_EQ(test::call(t.app, "oauth_connect", nlohmann::json::object()).value,
            "invalid args `platform` for command `oauth_connect`: command oauth_connect missing required key platform");
}

TEST_F(SignIn, TheShippedProvidersAwaitApproval) {
  // Drops the fixture's setup, so providers() is the shipped table again. Filling in a client id
  // there makes this test fail, and it has to change along with it.
  use_for_tests(std::nullopt);
  for (const char* platform : {"coinbase", "gemini"}) {
    const auto answer = connect(platform).get();
    EXPECT_EQ(answer.value, fmt::format("{} OAuth client_id not configured yet (pending app approval)", platform));
  }
  for (const auto& provider : providers()) {
    EXPECT_TRUE(provider.client_id.empty()) << provider.platform;
    EXPECT_THAT(provider.auth_url, ::testing::StartsWith("https://"));
    EXPECT_THAT(provider.token_url, ::testing::StartsWith("https://"));
  }
  EXPECT_FALSE(stored("coinbase_oauth"));
  EXPECT_FALSE(sync::writer::DIRTY.load());
}

// After the browser's consent: every failure of the exchange or of the
// keychain shows the failure page, stores nothing and leaves the flag alone.
TEST_F(SignIn, AFailedExchangeNeverTellsTheBrowserConnected) {
  // `before` runs just ahead of the connect and arranges a failure that a server reply cannot
  // express.
  struct Case {
    std::string name;
    std::optional<fakes::Reply> reply;  // none: the token service's own answer
    std::function<void()> before;
    std::string message;
  };
  // The rows' own servers do not exist yet when the table is built, so the messages name the
  // fixture's address and the loop swaps it later.
  const auto url = service.base_url() + "/oauth/coinbase/exchange";
  // A refusal reads as the error, a space and the description. Without a description the space
  // remains, hence "invalid_grant " in the first row. The row with the lifetime as text carries a
  // real access token, so it also shows that a rejected reply is not quoted in the message.
  const Case cases[] = {
      {"refused code", fakes::Reply::json({{"error", "invalid_grant"}}, 400), nullptr, "token endpoint error: invalid_grant "},
      {"refusal with description",
       fakes::Reply::json({{"error", "invalid_request"}, {"error_description", "redirect_uri mismatch"}}, 400), nullptr,
       "token endpoint error: invalid_request redirect_uri mismatch"},
      {"no token", fakes::Reply::json({{"token_type", "bearer"}}), nullptr, "no access_token in token response"},
      {"lifetime as text", fakes::Reply::json({{"access_token", "leaky-token"}, {"expires_in", "3600"}}), nullptr,
       "error decoding response body: `expires_in` is not an unsigned integer"},
      {"HTML", fakes::Reply::text("<html>bad gateway</html>", 502), nullptr,
       "error decoding response body: the reply to the code exchange is not JSON (HTTP 502 Bad Gateway)"},
      {"time-out", fakes::Reply{.never_answer = true}, nullptr,
       fmt::format("request to {} timed out after 1000 ms", url)},
      {"dropped", fakes::Reply{.drop = true}, nullptr,
       fmt::format("error reading response from {}: connection closed by 127.0.0.1 before the reply was complete", url)},
      {"keychain", std::nullopt, [this] { t.keychain->fail(MemoryKeychain::Op::Write, "coinbase_oauth"); },
       "keychain write failed for coinbase_oauth: injected failure"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // A new server for each row, so no reply set for one row can answer another.
    fakes::FakeServer failing{fakes::Scheme::https};
    if (row.reply) {
      failing.on("POST", "/oauth/coinbase/exchange", *row.reply);
      set_service_address(failing.base_url());
    } else {
      // Set in both branches, because the previous row left its own server's address in the
      // settings.
      set_service_address(service.base_url());
    }
    if (row.before) row.before();
    auto reply = connect("coinbase");
    auto page = agree(consent());
    const auto answer = reply.get();
    EXPECT_FALSE(answer.ok);
    std::string expected = row.message;
    // The search restarts from the beginning after each replacement. It ends because both servers
    // are alive and so listen on different ports: the new text never contains the old address.
    // Messages without the address stay as they are.
    for (auto at = expected.find(url); at != std::string::npos; at = expected.find(url))
      expected.replace(at, url.size(), failing.base_url() + "/oauth/coinbase/exchange");
    EXPECT_EQ(answer.value, expected);
    EXPECT_THAT(answer.value.dump(), Not(HasSubstr("leaky-token")));
    EXPECT_EQ(page.get(), exchange_oauth::page_reply(false));
    // Reads still work in the keychain row, where only the write was made to fail.
    EXPECT_FALSE(stored("coinbase_oauth"));
    EXPECT_FALSE(sync::writer::DIRTY.load());
    // Keeps an injected keychain failure from reaching a later row.
    t.keychain->clear_failures();
  }
}

// Both listeners wait at the same time, so each sign-in needs its own port and state for a
// redirect to find the right one.
TEST_F(SignIn, TwoConnectsAtOnceEachFinishAndTheLastOneStays) {
  auto first = connect("coinbase");
  const auto a = consent();
  auto second = connect("coinbase");
  const auto b = consent();
  EXPECT_NE(a.port, b.port);
  EXPECT_NE(a.state, b.state);
  // issue() sets the answer of the token service for the exchanges that follow, so each token is
  // set just before the agreement it belongs to.
  tokens.issue({{"access_token", "first-token"}, {"expires_in", 60}});
  auto page_a = agree(a);
  // The first sign-in must be finished before the next answer is set; otherwise its exchange could
  // receive "second-token" and the final check would prove nothing.
  EXPECT_TRUE(first.get().ok);
  tokens.issue({{"access_token", "second-token"}, {"expires_in", 60}});
  auto page_b = agree(b);
  EXPECT_TRUE(second.get().ok);
  EXPECT_EQ(page_a.get(), exchange_oauth::page_reply(true));
  EXPECT_EQ(page_b.get(), exchange_oauth::page_reply(true));
  EXPECT_THAT(tokens.refusals(), ElementsAre());
  EXPECT_EQ(exchange_oauth::load_tokens("coinbase")->access_token, "second-token");
}

TEST_F(SignIn, StatusAndDisconnectTouchOnlySignInItems) {
  // A platform's item is its name plus "_oauth", so these two are what a disconnect for "kraken"
  // or "okx_api_key" would remove if it took any name.
  vault::save_key("kraken_oauth", "kept");
  vault::save_key("okx_api_key_oauth", "kept");
  EXPECT_EQ(test::call(t.app, "oauth_status", {{"platform", "coinbase"}}).value, false);
  // Status asks only whether the item exists: "kept" is no token set, and kraken cannot be
  // connected, yet the answer is true.
  EXPECT_EQ(test::call(t.app, "oauth_status", {{"platform", "kraken"}}).value, true);
  for (const char* platform : {"kraken", "okx_api_key", "Coinbase", ""}) {
    const auto answer = test::call(t.app, "oauth_disconnect", {{"platform", platform}});
    EXPECT_FALSE(answer.ok) << platform;
    EXPECT_EQ(answer.value, fmt::format("OAuth disconnect is not supported for '{}'", platform));
  }
  EXPECT_EQ(stored("kraken_oauth"), "kept");
  EXPECT_EQ(stored("okx_api_key_oauth"), "kept");
  EXPECT_FALSE(sync::writer::DIRTY.load());

  // Never connected: still a success that marks the snapshot.
  EXPECT_TRUE(test::call(t.app, "oauth_disconnect", {{"platform", "gemini"}}).ok);
  EXPECT_TRUE(sync::writer::DIRTY.load());
  sync::writer::DIRTY.store(false);

  // A keychain that cannot delete: its message, the flag untouched, and a
  // keychain that cannot be read answers false.
  vault::save_key("coinbase_oauth", R"({"access_token":"a","expires_at":1})");
  t.keychain->fail(MemoryKeychain::Op::Remove, "coinbase_oauth");
  const auto refused = test::call(t.app, "oauth_disconnect", {{"platform", "coinbase"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_THAT(refused.value.get<std::string>(), ::testing::StartsWith("keychain delete failed for coinbase_oauth: "));
  EXPECT_FALSE(sync::writer::DIRTY.load());
  t.keychain->fail(MemoryKeychain::Op::Read, "coinbase_oauth");
  // The item was saved above and its removal refused, so the false comes from the failed read and
  // not from an absent item.
  EXPECT_EQ(test::call(t.app, "oauth_status", {{"platform", "coinbase"}}).value, false);
}

TEST(SignInService, AddressFromTheSetting) {
  test::TestApp t;
  const std::pair<const char*, std::string> cases[] = {
      {"", std::string(kDefaultWorkerBase)},
      {" \t/// ", std::string(kDefaultWorkerBase)},
      {"  https://svc.example/base/// ", "https://svc.example/base"},
      {"https://svc.example", "https://svc.example"},
  };
  for (const auto& [setting, base] : cases) {
    auto s = watcher::settings::load(t.app);
    s.license_check_url = setting;
    watcher::settings::save(t.app, s);
    EXPECT_EQ(worker_base(t.app), base) << setting;
  }
}

TEST(SignInTokens, ALongTokenSetSurvivesTheKeychainWhole) {
  test::TestApp t;
  // The two tokens alone are 4500 characters, and the set has to come back without truncation.
  // Fields are compared one by one, so a failure names the part that was lost.
  exchange_oauth::TokenSet tokens{std::string(3000, 'a'), std::string(1500, 'r'), 1893456000, "s t"};
  exchange_oauth::save_tokens("coinbase", tokens);
  const auto back = exchange_oauth::load_tokens("coinbase");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->access_token, tokens.access_token);
  EXPECT_EQ(back->refresh_token, tokens.refresh_token);
  EXPECT_EQ(back->expires_at, tokens.expires_at);
  EXPECT_EQ(back->scopes, tokens.scopes);
  // Each platform has its own item, so saving for Coinbase leaves Gemini without tokens.
  EXPECT_FALSE(exchange_oauth::load_tokens("gemini"));
}

}  // namespace
}  // namespace zavro::commands::oauth
