#pragma once
// The cloud relay client: one shared HTTP client, the request function every
// cloud caller goes through, and the two posts other parts raise (request
// results and notifications). The session token only ever travels to an
// https relay and never appears in a message.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/config.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"

namespace zavro::cloud {

struct CloudError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The sentence given for a relay address that would carry the token in the clear.
inline constexpr std::string_view kInsecureServer =
    "The cloud server address must start with https:// so that your session token is sent encrypted.";

// True when `base_url` may receive the session token: https, or http to a
// loopback address while the test relay is allowed.
bool secure_base(std::string_view base_url);

// Sends `method` `path` with `body` as JSON and the bearer token when one is
// stored. Throws CloudError ("cloud not configured", "cloud HTTP 401
// Unauthorized: ...", kInsecureServer) or the HTTP client's error. Answers
// the reply as JSON, null when it is empty or not JSON.
platform::runtime::Task<nlohmann::json> send(platform::AppHandle app, std::string method, std::string path,
                                             nlohmann::json body);

// POST `path` with `body` only while signed in; a failure becomes the line
// "[cloud] <what> failed: <message>" on standard error.
platform::runtime::Task<void> post_when_signed_in(platform::AppHandle app, std::string path, nlohmann::json body,
                                                  std::string what);

// Reports the outcome of a relay request; does nothing unless signed in, and
// writes its own failure to standard error.
platform::runtime::Task<void> execute_result(platform::AppHandle app, std::string request_id, std::string status,
                                             std::optional<double> fill_price, std::optional<double> fill_size,
                                             std::optional<std::string> error);

// Posts a notification's event type to "/notify" when signed in; a failure
// is one line on standard error.
platform::runtime::Task<void> post_notification(platform::AppHandle app, std::string event_type);

// The configuration read off the shared workers (the keychain may wait on an
// unlock prompt).
platform::runtime::Task<std::optional<CloudConfig>> config_async(platform::AppHandle app);

namespace testing {
// The tests' relay: trust an extra CA for https and wss, and let http and ws
// reach loopback addresses. Replaces the shared client.
void use_test_relay(std::string extra_ca_pem, bool allow_loopback_http);
// Back to the real relay settings.
void reset();
}  // namespace testing

// Extra CA of the test relay, empty otherwise (the WebSocket channel uses it too).
std::string extra_ca_pem();

}  // namespace zavro::cloud
