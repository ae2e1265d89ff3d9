#pragma once
// The other side of a browser sign-in, for tests that play the browser.
//
//   fakes::RecordingOpener opener;                  // env.open_browser = opener.opener()
//   auto url = opener.next_url();                   // the consent page the app opened
//   auto consent = fakes::read_consent(*url);       // its query, decoded independently
//   std::string code = service.grant(consent);      // the user agrees
//   auto page = fakes::browser_get(consent.port, "/?code=" + code + "&state=" + consent.state);
//
// FakeTokenService answers the code-exchange service's path
// (POST /oauth/{platform}/exchange, JSON) and a token endpoint
// (POST /auth/token, form). A code is good once, for the challenge, redirect
// URI and client it was granted to; the verifier must hash to the challenge
// (S256, recomputed here). Anything else gets the OAuth error reply
// {"error":"invalid_grant",...} with 400.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace zavro::fakes {

// The consent page's address, read as a provider reads it.
struct ConsentRequest {
  std::string page;  // scheme, host and path, without the query
  std::map<std::string, std::string> params;
  std::string client_id, redirect_uri, response_type, scope, code_challenge, code_challenge_method, state;
  std::uint16_t port = 0;  // of redirect_uri
};
ConsentRequest read_consent(const std::string& url);

// Hands every URL the sign-in opens to the test; optionally fails as an
// opener that cannot start would (after recording).
class RecordingOpener {
 public:
  std::function<void(const std::string&)> opener();
  // The next URL opened, waiting for it at most `limit`.
  std::optional<std::string> next_url(std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::size_t opened() const;
  void fail_to_start(bool fail);

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> urls;
    std::size_t total = 0;
    bool fail = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Sends `request` as it is to 127.0.0.1:port and gives everything the
// listener answered until it closed ("" when the connection was refused
// or nothing came within 10 s).
std::string browser_send(std::uint16_t port, const std::string& request);
// A browser's GET of `target`.
std::string browser_get(std::uint16_t port, const std::string& target);
// Whether something accepts connections on `address`:port.
bool accepts(const std::string& address, std::uint16_t port);

// A connection that sends nothing, as a browser's spare connection does,
// or only `first` (a request it never reads the answer of) and what the
// test sends later.
class IdleClient {
 public:
  explicit IdleClient(std::uint16_t port, std::string_view first = {});
  ~IdleClient();
  IdleClient(const IdleClient&) = delete;
  IdleClient& operator=(const IdleClient&) = delete;
  bool connected() const { return fd_ >= 0; }
  // False once the listener has closed the connection (a send then fails).
  bool send(std::string_view bytes);

 private:
  int fd_ = -1;
};

class FakeTokenService {
 public:
  FakeTokenService(FakeServer& server, std::string client_id);

  // The code the consent page gives for this request.
  std::string grant(const ConsentRequest& consent);
  // The reply to the next good exchange (default: an access token, a
  // refresh token, expires_in 7200 and a scope).
  void issue(nlohmann::json tokens);
  // Why exchanges were refused, in order.
  std::vector<std::string> refusals() const;
  std::size_t exchanges() const;

 private:
  struct Grant {
    std::string challenge, redirect_uri, client_id;
  };
  struct State {
    mutable std::mutex mutex;
    std::string client_id;
    std::map<std::string, Grant> grants;
    nlohmann::json tokens;
    std::vector<std::string> refusals;
    std::size_t exchanges = 0;
    std::size_t next = 0;
  };
  static Reply exchange(State& state, const std::string& code, const std::string& verifier,
                        const std::string& redirect_uri, const std::optional<std::string>& client_id);
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zavro::fakes
