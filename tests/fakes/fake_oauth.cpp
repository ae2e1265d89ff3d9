/*
 * Plays the browser, the consenting user and the token service in an OAuth sign-in with PKCE. A
 * recorded URL is parsed into a consent request, grant() turns that into a one-time code, a raw
 * socket client carries the code to the app's loopback listener, and the app then redeems it at
 * the token handlers. The opener and the token service each keep their state behind a mutex in a
 * shared object that their callbacks also own, so a callback may outlive the object that made it.
 */
#include "fakes/fake_oauth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>

#include "platform/crypto.hpp"

namespace zavro::fakes {

namespace {

// Names and values come out percent-decoded. A repeated name keeps its last value.
std::map<std::string, std::string> decoded_params(boost::urls::url_view url) {
  std::map<std::string, std::string> out;
  for (auto param : url.params()) out[param.key] = param.value;
  return out;
}

// An absent parameter and an empty one both read as empty text.
std::string param(const std::map<std::string, std::string>& params, const std::string& name) {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

// A connected TCP socket to a loopback address, or -1.
int connect_to(const std::string& address, std::uint16_t port) {
  // A colon occurs only in IPv6 literals, so it picks the family. The address must be numeric:
  // inet_pton does not resolve host names.
  const bool v6 = address.find(':') != std::string::npos;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  // Stays -1 when the address does not parse, so that case shares the cleanup below with a failed
  // connect and the descriptor is not leaked.
  int rc = -1;
  if (v6) {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    if (::inet_pton(AF_INET6, address.c_str(), &to.sin6_addr) == 1)
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  } else {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) == 1)
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// A URL that does not parse gives an empty request with port 0 rather than an error, so tests
// should check the fields they need.
ConsentRequest read_consent(const std::string& url) {
  ConsentRequest out;
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return out;
  out.page = fmt::format("{}://{}{}", std::string(parsed->scheme()), std::string(parsed->encoded_authority()),
                         std::string(parsed->encoded_path()));
  out.params = decoded_params(*parsed);
  out.client_id = param(out.params, "client_id");
  out.redirect_uri = param(out.params, "redirect_uri");
  out.response_type = param(out.params, "response_type");
  out.scope = param(out.params, "scope");
  out.code_challenge = param(out.params, "code_challenge");
  out.code_challenge_method = param(out.params, "code_challenge_method");
  out.state = param(out.params, "state");
  // The port is set only when redirect_uri names one explicitly; otherwise it stays 0, with no
  // default taken from the scheme.
  if (auto redirect = boost::urls::parse_uri(out.redirect_uri); redirect && redirect->has_port())
    out.port = redirect->port_number();
  return out;
}

std::function<void(const std::string&)> RecordingOpener::opener() {
  // Captures the shared state, not this, so the function stays valid after the recorder is gone.
  return [state = state_](const std::string& url) {
    bool fail = false;
    {
      std::lock_guard lock(state->mutex);
      state->urls.push_back(url);
      ++state->total;
      fail = state->fail;
    }
    state->changed.notify_all();
    // Thrown last, after the URL is stored and waiters are woken, so a test can still read the
    // address the app failed to open.
    if (fail) throw std::runtime_error("cannot start xdg-open: No such file or directory");
  };
}

std::optional<std::string> RecordingOpener::next_url(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // The condition is tested before waiting, so a URL opened earlier is returned at once. Each URL
  // is handed out once, oldest first.
  if (!state_->changed.wait_for(lock, limit, [&] { return !state_->urls.empty(); })) return std::nullopt;
  auto url = state_->urls.front();
  state_->urls.pop_front();
  return url;
}

// Counts every call to the opener, including failed ones and URLs that next_url() has already
// taken.
std::size_t RecordingOpener::opened() const {
  std::lock_guard lock(state_->mutex);
  return state_->total;
}

void RecordingOpener::fail_to_start(bool fail) {
  std::lock_guard lock(state_->mutex);
  state_->fail = fail;
}

std::string browser_send(std::uint16_t port, const std::string& request) {
  int fd = connect_to("127.0.0.1", port);
  if (fd < 0) return {};
  // The limit applies to each recv, not to the whole exchange: a listener that keeps sending
  // pieces can hold the call for longer than ten seconds.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  for (std::size_t sent = 0; sent < request.size();) {
    // May take only part of the request, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error return instead of a SIGPIPE that would end the test process.
    auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buffer[4096];
  for (;;) {
    auto n = ::recv(fd, buffer, sizeof buffer, 0);
    // A close, an error and the time limit all end the reading, and whatever had arrived by then
    // is returned.
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

// Does not ask for the connection to be closed, so a listener that keeps it open delays the return
// until the receive limit passes.
std::string browser_get(std::uint16_t port, const std::string& target) {
  return browser_send(port, fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUser-Agent: test-browser\r\n"
                                        "Accept: text/html\r\n\r\n",
                                        target, port));
}

// Makes a real connection and drops it at once, so the listener may see a client that sends
// nothing.
bool accepts(const std::string& address, std::uint16_t port) {
  int fd = connect_to(address, port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Does not throw when the connection fails; connected() is then false and each send returns false.
IdleClient::IdleClient(std::uint16_t port, std::string_view first) : fd_(connect_to("127.0.0.1", port)) {
  if (!first.empty()) send(first);
}

bool IdleClient::send(std::string_view bytes) {
  if (fd_ < 0) return false;
  // True means the kernel took all the bytes, not that the listener read them. A partial send
  // counts as failure and is not continued.
  return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

IdleClient::~IdleClient() {
  if (fd_ >= 0) ::close(fd_);
}

FakeTokenService::FakeTokenService(FakeServer& server, std::string client_id) {
  state_->client_id = std::move(client_id);
  state_->tokens = {{"access_token", "issued-access-token"},
                    {"refresh_token", "issued-refresh-token"},
                    {"expires_in", 7200},
                    {"scope", "wallet:accounts:read wallet:trades:read wallet:trades:create"},
                    {"token_type", "bearer"}};
  // The handlers share ownership of the state through this copy and need nothing from the service
  // object itself.
  auto state = state_;
  // The service: a JSON body of exactly three texts; it knows the client itself.
  auto service = [state](const Request& request) {
    nlohmann::json body;
    try {
      body = nlohmann::json::parse(request.body);
    } catch (const std::exception&) {
      // Null is not an object, so unparsable JSON falls into the same refusal as a wrong shape.
      body = nullptr;
    }
    // Exactly three members, so an extra one such as client_id is refused. The order matters: a
    // member is read only after contains() has found it.
    const bool shaped = body.is_object() && body.size() == 3 && body.contains("code") && body["code"].is_string() &&
                        body.contains("code_verifier") && body["code_verifier"].is_string() &&
                        body.contains("redirect_uri") && body["redirect_uri"].is_string();
    // The type need only begin with application/json, so a charset suffix is accepted.
    if (!shaped || !request.header("content-type") ||
        request.header("content-type")->rfind("application/json", 0) != 0) {
      // Released on return; exchange() takes the same mutex itself. A malformed request uses up no
      // code and is not counted in exchanges().
      std::lock_guard lock(state->mutex);
      state->refusals.push_back("malformed exchange request");
      return Reply::json({{"error", "invalid_request"}, {"error_description", "malformed"}}, 400);
    }
    return exchange(*state, body["code"], body["code_verifier"], body["redirect_uri"], std::nullopt);
  };
  server.on("POST", "/oauth/coinbase/exchange", service);
  server.on("POST", "/oauth/gemini/exchange", service);
  // A token endpoint: the standard form, with the client id.
  server.on("POST", "/auth/token", [state](const Request& request) {
    // The leading '?' makes the form body parse as a URL query, which also decodes it:
    // "code=a%2Fb" gives "a/b". A body that does not parse leaves no fields and is refused for its
    // grant_type.
    const std::string query = "?" + request.body;  // the view below points into it
    auto form = boost::urls::parse_uri_reference(query);
    auto fields = form ? decoded_params(*form) : std::map<std::string, std::string>{};
    if (param(fields, "grant_type") != "authorization_code") {
      std::lock_guard lock(state->mutex);
      state->refusals.push_back("grant_type");
      return Reply::json({{"error", "unsupported_grant_type"}}, 400);
    }
    // A form without client_id passes empty text rather than nullopt, so the client is still
    // compared.
    return exchange(*state, param(fields, "code"), param(fields, "code_verifier"), param(fields, "redirect_uri"),
                    param(fields, "client_id"));
  });
}

std::string FakeTokenService::grant(const ConsentRequest& consent) {
  std::lock_guard lock(state_->mutex);
  // Incremented before use, so the first code is "auth-code-1".
  auto code = fmt::format("auth-code-{}", ++state_->next);
  state_->grants[code] = Grant{consent.code_challenge, consent.redirect_uri, consent.client_id};
  return code;
}

// The tokens stay in force for every later good exchange until they are replaced again.
void FakeTokenService::issue(nlohmann::json tokens) {
  std::lock_guard lock(state_->mutex);
  state_->tokens = std::move(tokens);
}

std::vector<std::string> FakeTokenService::refusals() const {
  std::lock_guard lock(state_->mutex);
  return state_->refusals;
}

std::size_t FakeTokenService::exchanges() const {
  std::lock_guard lock(state_->mutex);
  return state_->exchanges;
}

Reply FakeTokenService::exchange(State& state, const std::string& code, const std::string& verifier,
                                 const std::string& redirect_uri, const std::optional<std::string>& client_id) {
  std::lock_guard lock(state.mutex);
  // Counted before any check, so refused codes are included.
  ++state.exchanges;
  auto refuse = [&](std::string why) {
    state.refusals.push_back(why);
    return Reply::json({{"error", "invalid_grant"}, {"error_description", why}}, 400);
  };
  auto it = state.grants.find(code);
  if (it == state.grants.end()) return refuse("unknown or used code");
  // Copied because the erase below destroys the stored grant. Erasing before the other checks
  // means a wrong verifier also spends the code: a second try with the right one gets "unknown or
  // used code".
  const Grant grant = it->second;
  state.grants.erase(it);  // good once
  if (platform::crypto::base64url_encode(platform::crypto::sha256(verifier)) != grant.challenge)
    return refuse("code_verifier does not match the challenge");
  if (redirect_uri != grant.redirect_uri) return refuse("redirect_uri differs from the authorization request");
  if (client_id && *client_id != state.client_id) return refuse("client_id differs");
  // Applies on both routes, including the JSON one, where no client id was sent to compare.
  if (grant.client_id != state.client_id) return refuse("the consent was for another client");
  return Reply::json(state.tokens);
}

}  // namespace zavro::fakes
