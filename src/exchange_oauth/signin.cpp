/*
 * Carries a sign-in from the consent page to a token reply. authorize binds the listener first,
 * because its port is part of the redirect URI, then opens the page and waits for the code. The
 * code, the verifier and that same URI travel together in AuthCode to one of the two exchanges,
 * and TokenResponse turns the reply into a token set. After a successful authorize the browser's
 * connection stays open, so the caller still has to report the outcome through Consent::finish.
 */
#include "exchange_oauth/signin.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "exchange_oauth/listener.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/opener.hpp"

namespace zavro::exchange_oauth {

namespace {

// PKCE allows verifiers of 43 to 128 characters, so a new length has to stay in that range.
constexpr std::size_t kVerifierLength = 64;
constexpr std::size_t kStateLength = 32;
constexpr std::uint64_t kDefaultLifetime = 3600;

// The text in `why` ends up in the error message, so callers pass member names and the status, not
// values from the body.
[[noreturn]] void unreadable(std::string_view why) {
  throw SignInError(fmt::format("error decoding response body: {}", why));
}

// An absent member and a null one both leave `out` as it was, so later checks see them alike as
// missing. An empty string counts as present.
void read_text(const nlohmann::json& reply, const char* name, std::optional<std::string>& out) {
  auto it = reply.find(name);
  if (it == reply.end() || it->is_null()) return;
  if (!it->is_string()) unreadable(fmt::format("`{}` is not a string", name));
  out = it->get<std::string>();
}

// Only a non-negative JSON integer passes: 3600 is taken, while -1, 3600.5 and the string "3600"
// throw.
void read_seconds(const nlohmann::json& reply, const char* name, std::optional<std::uint64_t>& out) {
  auto it = reply.find(name);
  if (it == reply.end() || it->is_null()) return;
  if (!it->is_number_unsigned()) unreadable(fmt::format("`{}` is not an unsigned integer", name));
  out = it->get<std::uint64_t>();
}

platform::http::ClientOptions client_options(const SignInEnv& env) {
  platform::http::ClientOptions options;
  options.timeout = env.exchange_timeout;
  options.extra_ca_pem = env.extra_ca_pem;
  return options;
}

void open_browser(const SignInEnv& env, const std::string& url) {
  try {
    // An empty std::function throws std::bad_function_call, which is caught below like a failed
    // start of the browser.
    env.open_browser(url);
  } catch (const std::exception& e) {
    // The user can still paste the link; the wait goes on.
    platform::log::line("exchange_oauth",
                        fmt::format("could not open browser: {} — open manually:\n{}", e.what(), url));
  }
}

}  // namespace

TokenResponse TokenResponse::read(std::string_view body, std::string_view status_text) {
  nlohmann::json reply;
  try {
    reply = platform::json::parse_outside(body);
  } catch (const nlohmann::json::exception&) {
    // The parser's message quotes the text around the fault, which may be
    // a token.
    unreadable(fmt::format("the reply to the code exchange is not JSON (HTTP {})", status_text));
  }
  // find() on an array or a plain value just returns end(), so without this check such a reply
  // would look like an object with no members.
  if (!reply.is_object()) unreadable(fmt::format("the reply to the code exchange is not an object (HTTP {})", status_text));
  TokenResponse out;
  read_text(reply, "access_token", out.access_token);
  read_text(reply, "refresh_token", out.refresh_token);
  read_seconds(reply, "expires_in", out.expires_in);
  read_text(reply, "scope", out.scope);
  read_text(reply, "error", out.error);
  read_text(reply, "error_description", out.error_description);
  return out;
}

TokenSet TokenResponse::into_token_set(std::string_view requested_scopes, std::int64_t now_ms) const {
  // The error is looked at before the token, so a reply carrying both fails.
  if (error) throw SignInError(fmt::format("token endpoint error: {} {}", *error, error_description.value_or("")));
  if (!access_token) throw SignInError("no access_token in token response");
  const std::uint64_t lifetime = expires_in.value_or(kDefaultLifetime);
  const std::uint64_t now_s = now_ms < 0 ? 0 : static_cast<std::uint64_t>(now_ms / 1000);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  TokenSet tokens;
  tokens.access_token = *access_token;
  tokens.refresh_token = refresh_token;
  // Compares by subtraction because the unsigned sum would wrap round before it could be tested.
  // For example, now_ms 1700000000500 gives now_s 1700000000, and the default lifetime makes
  // expires_at 1700003600.
  tokens.expires_at = now_s > kMax - lifetime ? kMax : now_s + lifetime;
  tokens.scopes = scope ? *scope : std::string(requested_scopes);
  return tokens;
}

SignInEnv system_env() {
  SignInEnv env;
  env.open_browser = [](const std::string& url) { platform::opener::open_url(url); };
  return env;
}

// Without a listener, as in a default-constructed Consent, there is nothing to answer.
Task<void> Consent::finish(bool connected) {
  if (browser) co_await browser->finish(connected);
}

Task<Consent> authorize(const OAuthProvider& provider, const SignInEnv& env) {
  // Stays outside the try block: when binding throws there is no listener yet to finish.
  auto listener = co_await RedirectListener::bind();
  std::optional<Consent> consent;
  std::exception_ptr failure;
  try {
    const std::string redirect_uri = fmt::format("http://127.0.0.1:{}", listener->port());
    std::string verifier = random_string(kVerifierLength);
    std::string state = random_string(kStateLength);
    const std::string url = authorization_url(provider, redirect_uri, pkce_challenge(verifier), state);
    open_browser(env, url);
    // `state` is moved away here, so the URL that carries it has to be built before this line.
    auto wait = listener->wait_for_code(std::move(state), *env.clock, env.redirect_limit);
    std::string code = co_await std::move(wait);
    AuthCode granted;
    granted.code = std::move(code);
    granted.code_verifier = std::move(verifier);
    // The provider compares this URI with the one in the authorization request, so it must be the
    // same text, port included.
    granted.redirect_uri = redirect_uri;
    consent.emplace();
    consent->code = std::move(granted);
    // Shared ownership keeps the listener alive after this coroutine ends. Its destructor closes
    // every connection, including the one held for the result page.
    consent->browser = listener;
  } catch (...) {
    // co_await is not allowed inside a catch handler, so the exception is kept and the listener is
    // finished after the block.
    failure = std::current_exception();
  }
  if (failure) {
    co_await listener->finish(false);
    std::rethrow_exception(failure);
  }
  co_return std::move(*consent);
}

Task<TokenResponse> exchange_code_worker(const OAuthProvider& provider, const AuthCode& code, std::string base,
                                         const SignInEnv& env) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = fmt::format("{}/oauth/{}/exchange", base, provider.platform);
  require_https(url, "sign-in service address (license_check_url)");
  // The ordered variant writes the members in the order they are added; the plain json type would
  // sort them by name.
  nlohmann::ordered_json body;
  body["code"] = code.code;
  body["code_verifier"] = code.code_verifier;
  body["redirect_uri"] = code.redirect_uri;
  std::string text = body.dump();
  platform::http::HttpClient client(client_options(env));
  auto reply = co_await client.post_json(url, std::move(text));
  // The HTTP status decides nothing here; it only appears in the message for an unreadable body.
  co_return TokenResponse::read(reply.body, reply.status_text());
}

Task<TokenResponse> exchange_code_public(const OAuthProvider& provider, const AuthCode& code, const SignInEnv& env) {
  // Checked before the client exists, so a refused address is never contacted with the code or the
  // verifier.
  require_https(provider.token_url, "token endpoint address");
  std::vector<std::pair<std::string, std::string>> fields{{"grant_type", "authorization_code"},
                                                          {"code", code.code},
                                                          {"code_verifier", code.code_verifier},
                                                          {"client_id", provider.client_id},
                                                          {"redirect_uri", code.redirect_uri}};
  platform::http::HttpClient client(client_options(env));
  auto reply = co_await client.post_form(provider.token_url, std::move(fields));
  co_return TokenResponse::read(reply.body, reply.status_text());
}

}  // namespace zavro::exchange_oauth
