// The sign-in's texts: PKCE against RFC 7636, the encodings, the redirect's
// request line, the result page and the token reply.
#include <limits>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exchange_oauth/listener.hpp"
#include "exchange_oauth/signin.hpp"

namespace zavro::exchange_oauth {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::ElementsAre;

// Returns the text of the std::exception that the callable throws. A run that throws nothing
// yields "no failure", so comparing the result with an expected message also fails when the error
// never came. An exception of another type passes through to the test framework.
std::string failure_text(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

TEST(Pkce, ChallengeMatchesTheRfc7636Example) {
  // RFC 7636, Appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// The sample is 200 texts of 64 characters, 12,800 draws over the 66 characters of the alphabet.
// With even draws each one turns up about 194 times, so a missing character means a broken
// generator and not bad luck.
TEST(Pkce, RandomTextsUseEveryUnreservedCharacterAndNothingElse) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  EXPECT_EQ(random_string(64).size(), 64u);
  EXPECT_EQ(random_string(32).size(), 32u);
  EXPECT_NE(random_string(32), random_string(32));
  std::set<char> seen;
  for (int i = 0; i < 200; ++i)
    for (char c : random_string(64)) seen.insert(c);
  // A std::set iterates in char order, so the alphabet is sorted the same way before comparing.
  // Equality catches both a character that never appears and one that doesn't belong.
  EXPECT_EQ(std::string(seen.begin(), seen.end()), [&] {
    std::string sorted = alphabet;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }());
}

TEST(SignInText, Encodings) {
  EXPECT_EQ(urlencode("http://127.0.0.1:5123"), "http%3A%2F%2F127.0.0.1%3A5123");
  // A space must become %20 here, not the plus sign that form encoding uses.
  EXPECT_EQ(urlencode("wallet:accounts:read offline_access"), "wallet%3Aaccounts%3Aread%20offline_access");
  // Unreserved characters pass unchanged, while the two UTF-8 bytes of one accented letter are
  // escaped one by one in uppercase hex.
  EXPECT_EQ(urlencode("a-b.c_d~\xC3\xA9"), "a-b.c_d~%C3%A9");
  // A bare plus decodes to a space and %2B to a real plus. Malformed or cut-off escapes (%zz, %4,
  // a lone %) stay as written, hex digits work in either case, and a byte that isn't valid UTF-8
  // turns into U+FFFD, the bytes EF BF BD.
  const std::pair<const char*, const char*> decoded[] = {
      {"a%2Bb+c%zz", "a+b c%zz"},
      {"%e2%82%AC", "\xE2\x82\xAC"},
      {"%ff!", "\xEF\xBF\xBD!"},  // not UTF-8
      {"100%", "100%"},
      {"%4", "%4"},
      {"", ""},
  };
  for (const auto& [text, expected] : decoded) EXPECT_EQ(urldecode(text), expected) << text;
  // Duplicates are kept in their order. A piece without an equals sign ("flag") and the empty
  // piece after the last ampersand are dropped, yet "=x" survives with an empty name.
  EXPECT_THAT(parse_query("code=1&code=2&flag&=x&state=a%20b&"),
              ElementsAre(Pair("code", "1"), Pair("code", "2"), Pair("", "x"), Pair("state", "a b")));
}

TEST(SignInText, RedirectRequestLines) {
  // An absent parameter must read as nullopt, which differs from one present with an empty value.
  struct Case {
    std::string bytes;
    std::string path;
    std::optional<std::string> code, state, error;
  };
  // With a repeated parameter the last one wins, so code=1&code=2 gives "2". The rows also cover a
  // bare \n line end, extra blanks before the target, a line without a target and empty input; the
  // last two give an empty path instead of an error.
  const Case cases[] = {
      {"GET /?code=abc&state=s1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "/", "abc", "s1", std::nullopt},
      {"GET /any/path?code=a%2Bb+c%zz&state=x HTTP/1.1\r\n", "/any/path", "a+b c%zz", "x", std::nullopt},
      {"GET /?code=1&code=2&flag&state=s HTTP/1.1\n", "/", "2", "s", std::nullopt},
      {"GET /?error=access_denied&error_description=no&state=s HTTP/1.1\r\n", "/", std::nullopt, "s",
       "access_denied"},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", "/favicon.ico", std::nullopt, std::nullopt, std::nullopt},
      {"GET\r\n", "", std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt, std::nullopt},
      {"GET  \t/?code=\xFF HTTP/1.1\r\n", "/", "\xEF\xBF\xBD", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto redirect = read_redirect(c.bytes);
    EXPECT_EQ(redirect.path, c.path) << c.bytes;
    EXPECT_EQ(redirect.code, c.code) << c.bytes;
    EXPECT_EQ(redirect.state, c.state) << c.bytes;
    EXPECT_EQ(redirect.error, c.error) << c.bytes;
  }
}

TEST(SignInText, ResultPagesAndTheirReply) {
  const auto good = result_page(true);
  const auto bad = result_page(false);
  EXPECT_THAT(good, HasSubstr("<title>ZAVRO Helix</title>"));
  for (const char* part : {"#22C55E", "&#10003;", "Account connected", "You can close this window and return to ZAVRO Helix.",
                           "This window is safe to close."})
    EXPECT_THAT(good, HasSubstr(part));
  for (const char* part : {"#EF4444", "&#33;", "Connection didn't complete", "Close this window and try again from the app."})
    EXPECT_THAT(bad, HasSubstr(part));
  EXPECT_THAT(good, Not(HasSubstr("__")));
  EXPECT_THAT(bad, Not(HasSubstr("Account connected")));

  // The whole reply is compared byte for byte. Content-Length must count bytes, which is what
  // size() returns even if the page holds multi-byte characters.
  EXPECT_EQ(page_reply(true), "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                  std::to_string(good.size()) + "\r\nConnection: close\r\n\r\n" + good);
  EXPECT_EQ(page_reply(false), "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                   std::to_string(bad.size()) + "\r\nConnection: close\r\n\r\n" + bad);
}

TEST(SignInText, AuthorizationUrl) {
  // The spaces in the client id and the scope show that both are escaped. The comparison is exact,
  // so changing the parameter order breaks this test.
  OAuthProvider provider{"coinbase", "https://login.example/oauth2/auth", "", "a:read b:write", "client id", true};
  EXPECT_EQ(authorization_url(provider, "http://127.0.0.1:4000", "CHALLENGE", "STATE"),
            "https://login.example/oauth2/auth?client_id=client%20id&redirect_uri=http%3A%2F%2F127.0.0.1%3A4000"
            "&response_type=code&scope=a%3Aread%20b%3Awrite&code_challenge=CHALLENGE&code_challenge_method=S256"
            "&state=STATE");
}

TEST(SignInText, OnlyHttpsAddressesCarryTheCode) {
  // The scheme is matched without regard to case, and a loopback address gets no exemption from
  // https.
  for (const char* url : {"https://svc.example", "HTTPS://svc.example/x", "https://127.0.0.1:9"})
    EXPECT_NO_THROW(require_https(url, "service address")) << url;
  for (const char* url : {"http://svc.example", "ftp://svc.example", "svc.example", "https://", "", "file:///etc"})
    EXPECT_EQ(failure_text([&] { require_https(url, "service address"); }),
              "The service address must be an https:// address.")
        << url;
}

// The extra 500 ms show that expiry is counted in whole seconds, rounded down: 1,700,000,000,500
// ms becomes 1,700,000,000 s, and a 3600 s lifetime ends at 1,700,003,600.
constexpr std::int64_t kNowMs = 1'700'000'000'500;
constexpr std::uint64_t kNowS = 1'700'000'000;

TEST(TokenReply, BecomesATokenSet) {
  struct Case {
    const char* body;
    std::int64_t now_ms;
    TokenSet expected;
  };
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // A missing lifetime counts as 3600 s, and a missing or null scope falls back to the requested
  // one. The largest expires_in must saturate at kMax, as a plain sum would wrap round to kNowS -
  // 1. A clock before the epoch counts as 0, so -5000 ms plus 10 s expires at 10.
  const Case cases[] = {
      {R"({"access_token":"a"})", kNowMs, {"a", std::nullopt, kNowS + 3600, "req:scope"}},
      {R"({"access_token":"a","refresh_token":"r","expires_in":60,"scope":"s t","token_type":"bearer","x":[1]})",
       kNowMs, {"a", "r", kNowS + 60, "s t"}},
      {R"({"access_token":"a","refresh_token":null,"scope":null})", kNowMs, {"a", std::nullopt, kNowS + 3600, "req:scope"}},
      {R"({"access_token":"a","expires_in":18446744073709551615})", kNowMs, {"a", std::nullopt, kMax, "req:scope"}},
      {R"({"access_token":"a","expires_in":10})", -5000, {"a", std::nullopt, 10, "req:scope"}},
  };
  for (const auto& c : cases) {
    const auto tokens = TokenResponse::read(c.body, "200 OK").into_token_set("req:scope", c.now_ms);
    EXPECT_EQ(tokens.access_token, c.expected.access_token) << c.body;
    EXPECT_EQ(tokens.refresh_token, c.expected.refresh_token) << c.body;
    EXPECT_EQ(tokens.expires_at, c.expected.expires_at) << c.body;
    EXPECT_EQ(tokens.scopes, c.expected.scopes) << c.body;
  }
}

TEST(TokenReply, Failures) {
  // An error field wins even when an access token is present, and without a description the
  // message keeps its trailing space. A null token counts as missing, while a wrong type is a
  // decoding error. The HTTP status shows up only when the body isn't a JSON object.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"error":"invalid_grant"})", "token endpoint error: invalid_grant "},
      {R"({"error":"invalid_grant","error_description":"code expired","access_token":"a"})",
       "token endpoint error: invalid_grant code expired"},
      {R"({"token_type":"bearer"})", "no access_token in token response"},
      {R"({"access_token":null})", "no access_token in token response"},
      {R"({"access_token":"secret-token-1","expires_in":"3600"})",
       "error decoding response body: `expires_in` is not an unsigned integer"},
      {R"({"access_token":"a","expires_in":-1})", "error decoding response body: `expires_in` is not an unsigned integer"},
      {R"({"access_token":"a","expires_in":1.5})", "error decoding response body: `expires_in` is not an unsigned integer"},
      {R"({"access_token":123456})", "error decoding response body: `access_token` is not a string"},
      {R"({"access_token":"secret-token-1" "x"})",
       "error decoding response body: the reply to the code exchange is not JSON (HTTP 502 Bad Gateway)"},
      {R"(["secret-token-1"])",
       "error decoding response body: the reply to the code exchange is not an object (HTTP 502 Bad Gateway)"},
      {"", "error decoding response body: the reply to the code exchange is not JSON (HTTP 502 Bad Gateway)"},
  };
  for (const auto& [body, message] : cases) {
    // Both steps run inside the callable, so the test holds whether reading or converting throws.
    const auto text = failure_text([&] { TokenResponse::read(body, "502 Bad Gateway").into_token_set("s", kNowMs); });
    EXPECT_EQ(text, message) << body;
    // Several bodies carry this marker in a token, so an error message that quoted the reply would
    // fail here.
    EXPECT_THAT(text, Not(HasSubstr("secret-token")));
  }
}

}  // namespace
}  // namespace zavro::exchange_oauth
