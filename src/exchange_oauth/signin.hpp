#pragma once
// Connecting an exchange account through the browser: the OAuth 2.0
// authorisation-code grant with PKCE (RFC 6749, RFC 7636). The consent page
// opens in the user's browser, its redirect comes back to a one-shot
// listener on 127.0.0.1, and the code is traded for tokens either through
// the code-exchange service or at the provider's token endpoint.
//
// The browser's connection is held open until the caller knows whether the
// account got connected, so the page never says "connected" for a sign-in
// that failed afterwards.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange_oauth/tokens.hpp"
#include "platform/runtime.hpp"

namespace zavro::exchange_oauth {

using platform::runtime::Task;

// A failure of the sign-in; what() is the whole message for the page.
struct SignInError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One provider, all fixed texts.
struct OAuthProvider {
  std::string platform;   // "coinbase"
  std::string auth_url;   // the consent page
  std::string token_url;  // the token endpoint, for a direct exchange
  std::string scopes;     // space separated
  std::string client_id;  // empty while the application awaits approval
  bool use_worker = false;  // trade the code through the code-exchange service
};

// The outcome of the browser step.
struct AuthCode {
  std::string code;
  std::string code_verifier;
  std::string redirect_uri;
};

// The token endpoint's (or the service's) reply; every member optional.
struct TokenResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;  // seconds
  std::optional<std::string> scope;
  std::optional<std::string> error;
  std::optional<std::string> error_description;

  // Reads the body whatever the status, so that an OAuth error reply reaches
  // into_token_set. A body that is not such an object throws SignInError
  // "error decoding response body: ..." naming the member at fault but never
  // quoting the body, which may hold a token.
  static TokenResponse read(std::string_view body, std::string_view status_text);

  // The token set, expiring `expires_in` (3600 when absent) seconds after
  // `now_ms`, held at the largest value instead of overflowing; a clock
  // before 1970 counts from 0. Without a `scope` the requested scopes are
  // kept. Throws SignInError "token endpoint error: {error} {description}"
  // or "no access_token in token response".
  TokenSet into_token_set(std::string_view requested_scopes, std::int64_t now_ms) const;
};

// What the sign-in needs of the world. Production uses the real clock and
// the desktop's opener; tests put a fake clock, a recording opener and the
// test CA here.
struct SignInEnv {
  platform::runtime::Clock* clock = &platform::runtime::system_clock();
  // Shows the consent page; throws when the browser cannot be started.
  std::function<void(const std::string& url)> open_browser;
  std::string extra_ca_pem{};  // trusted beside the system store
  std::chrono::milliseconds redirect_limit{std::chrono::minutes(5)};
  // The exchange has no time-out of its own in the protocol; a browser that
  // waits on it should not wait for ever.
  std::chrono::milliseconds exchange_timeout{std::chrono::seconds(30)};
};

// The production environment: real clock, the desktop's opener.
SignInEnv system_env();

// ------------------------------------------------------------ utilities

// RFC 3986: every byte but letters, digits and "-._~" as "%XX" (upper case).
std::string urlencode(std::string_view text);
// "+" is a space, "%XX" (either case) a byte, a "%" without two hex digits
// stays; the bytes are then read as UTF-8, invalid sequences as U+FFFD.
std::string urldecode(std::string_view text);
// Invalid UTF-8 sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The query split at "&"; a field with "=" gives a decoded name and value,
// fields without "=" are dropped.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);
// The page the browser shows at the end.
std::string result_page(bool success);
// `length` characters drawn uniformly from the 66 unreserved characters of
// RFC 3986, from the secure random source.
std::string random_string(std::size_t length);
// The S256 challenge of a verifier: base64url of its SHA-256, no padding.
std::string pkce_challenge(std::string_view verifier);
// "{auth_url}?client_id=..&redirect_uri=..&response_type=code&scope=..
// &code_challenge=..&code_challenge_method=S256&state=..".
std::string authorization_url(const OAuthProvider& provider, std::string_view redirect_uri,
                              std::string_view challenge, std::string_view state);
// The code, verifier and redirect URI travel only over TLS. Throws
// SignInError with a sentence naming `what` otherwise.
void require_https(std::string_view url, std::string_view what);

// ------------------------------------------------------------ the flow

class RedirectListener;

// The browser step done: the code, and the browser waiting for its answer.
struct Consent {
  AuthCode code;
  std::shared_ptr<RedirectListener> browser;
  // Shows the success page when `connected`, else the failure page, and
  // closes the listener. Never throws.
  Task<void> finish(bool connected);
};

// Binds the listener, opens the consent page and waits for the redirect
// whose state is ours (at most env.redirect_limit, on env.clock). Every
// failure closes the listener before it is thrown.
Task<Consent> authorize(const OAuthProvider& provider, const SignInEnv& env);

// POST "{base}/oauth/{platform}/exchange" with {"code","code_verifier",
// "redirect_uri"}; no client id, no authentication.
Task<TokenResponse> exchange_code_worker(const OAuthProvider& provider, const AuthCode& code, std::string base,
                                         const SignInEnv& env);
// POST token_url, form: grant_type, code, code_verifier, client_id, redirect_uri.
Task<TokenResponse> exchange_code_public(const OAuthProvider& provider, const AuthCode& code, const SignInEnv& env);

}  // namespace zavro::exchange_oauth
