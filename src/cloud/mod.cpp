/*
 * Carries the HTTP calls of the cloud link. execute_result and post_notification build a JSON body
 * and pass it to post_when_signed_in, which does nothing without a token and logs a failure; it
 * calls send, which checks the address, attaches the token and throws on a bad reply. The link is
 * read again for each call, while one HTTP client is shared and sits with the test switches in a
 * single Transport object.
 */
#include "cloud/mod.hpp"

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"

namespace zavro::cloud {

namespace {

struct Transport {
  // Guards the other three members, which use_test_relay can change while requests are under way.
  std::mutex mutex;
  std::shared_ptr<platform::http::HttpClient> client;
  std::string extra_ca_pem;
  bool loopback_http = false;
};

Transport& transport() {
  static Transport t;
  return t;
}

// The one client of the link, made on first use: a 15 s bound on every
// request and no default headers.
std::shared_ptr<platform::http::HttpClient> client() {
  auto& t = transport();
  std::lock_guard lock(t.mutex);
  if (!t.client) {
    platform::http::ClientOptions options;
    options.timeout = std::chrono::seconds(15);
    options.extra_ca_pem = t.extra_ca_pem;
    try {
      t.client = std::make_shared<platform::http::HttpClient>(std::move(options));
    } catch (const std::exception&) {
      platform::log::raw_line("cloud http client");
      std::abort();
    }
  }
  // Handed out as a shared pointer, so a request under way keeps its client alive when
  // use_test_relay drops this one.
  return t.client;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// `rest` is what follows the scheme. The ":" or "/" after "localhost" keeps out names that merely
// begin with it: "localhost:8080" matches, "localhosting" does not.
bool loopback_authority(std::string_view rest) {
  for (std::string_view host : {"127.", "[::1]", "localhost:", "localhost/"})
    if (rest.substr(0, host.size()) == host) return true;
  return rest == "localhost";
}

}  // namespace

bool secure_base(std::string_view base_url) {
  constexpr std::string_view kHttps = "https://";
  constexpr std::string_view kHttp = "http://";
  if (starts_with_nocase(base_url, kHttps)) return base_url.size() > kHttps.size() && base_url[kHttps.size()] != '/';
  auto& t = transport();
  std::lock_guard lock(t.mutex);
  return t.loopback_http && starts_with_nocase(base_url, kHttp) && loopback_authority(base_url.substr(kHttp.size()));
}

std::string extra_ca_pem() {
  auto& t = transport();
  std::lock_guard lock(t.mutex);
  return t.extra_ca_pem;
}

platform::runtime::Task<std::optional<CloudConfig>> config_async(platform::AppHandle app) {
  // The settings and keychain reads can block, so they are kept off the shared workers.
  auto read = [app] { return config(app); };
  co_return co_await platform::runtime::run_blocking(std::move(read));
}

platform::runtime::Task<nlohmann::json> send(platform::AppHandle app, std::string method, std::string path,
                                             nlohmann::json body) {
  auto link = co_await config_async(app);
  if (!link) throw CloudError("cloud not configured");
  // The token is attached below, so the address is checked first.
  if (!secure_base(link->base_url)) throw CloudError(std::string(kInsecureServer));
  const std::string url = link->base_url + path;
  platform::http::Headers headers;
  headers.emplace_back("content-type", "application/json");
  // Without a token the request still goes out, just without this header; a call that needs a
  // sign-in goes through post_when_signed_in.
  if (link->token) headers.emplace_back("authorization", "Bearer " + *link->token);
  std::string text = body.dump();
  auto http = client();
  auto reply = co_await http->request(method, url, std::move(headers), std::move(text));
  if (!reply.ok()) throw CloudError(fmt::format("cloud HTTP {}: {}", reply.status_text(), reply.body));
  auto value = platform::json::parse_outside_or_discarded(reply.body);
  // A body that does not parse is no failure, since the status was already good; the caller gets
  // null.
  if (value.is_discarded()) co_return nlohmann::json(nullptr);
  co_return value;
}

namespace {

// An absent value becomes an explicit null, so its key is still present in the posted body.
template <typename T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

platform::runtime::Task<void> post_when_signed_in(platform::AppHandle app, std::string path, nlohmann::json body,
                                             std::string what) {
  auto link = co_await config_async(app);
  // Not being signed in is an ordinary state, so it leaves no log line.
  if (!link || !link->token) co_return;
  std::string failure;
  try {
    std::string method = "POST";
    co_await send(app, std::move(method), std::move(path), std::move(body));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) platform::log::line("cloud", fmt::format("{} failed: {}", what, failure));
}



platform::runtime::Task<void> execute_result(platform::AppHandle app, std::string request_id, std::string status,
                                             std::optional<double> fill_price, std::optional<double> fill_size,
                                             std::optional<std::string> error) {
  nlohmann::json body = nlohmann::json::object();
  body["request_id"] = std::move(request_id);
  body["status"] = std::move(status);
  body["fill_price"] = or_null(fill_price);
  body["fill_size"] = or_null(fill_size);
  body["error"] = or_null(error);
  std::string path = "/execute/result";
  std::string what = "execute_result";
  co_await post_when_signed_in(std::move(app), std::move(path), std::move(body), std::move(what));
}

platform::runtime::Task<void> post_notification(platform::AppHandle app, std::string event_type) {
  nlohmann::json body = nlohmann::json::object();
  body["event_type"] = std::move(event_type);
  for (const char* key : {"rule_id", "lp", "pair", "amount"}) body[key] = nullptr;
  std::string path = "/notify";
  std::string what = "notify";
  co_await post_when_signed_in(std::move(app), std::move(path), std::move(body), std::move(what));
}

namespace testing {

void use_test_relay(std::string extra_ca_pem, bool allow_loopback_http) {
  auto& t = transport();
  std::lock_guard lock(t.mutex);
  t.extra_ca_pem = std::move(extra_ca_pem);
  t.loopback_http = allow_loopback_http;
  // The client took its certificates when it was built, so it has to go; the next call of client()
  // makes one with the new text.
  t.client.reset();
}

void reset() { use_test_relay({}, false); }

}  // namespace testing

}  // namespace zavro::cloud
