/*
 * Takes a suggestion through trimming, a length check, a local append and a webhook post, in that
 * order. The local line is written first, so a missing address or a failed post does not lose the
 * text; a failed append is merely logged and the post still goes out. webhook_message sets the
 * frame around the text and max_suggestion_chars measures that same frame, so the limit follows a
 * change of wording. Failures reach the user as exception messages, with the address's token
 * masked and the response body reduced to a sentence.
 */
#include "commands/suggestion.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "analysis/analysis.hpp"
#include "broker/rest.hpp"
#include "commands/suggestion_build_config.hpp"
#include "lib/command_table.hpp"
#include "platform/fs.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"

namespace zavro::commands::suggestion {

namespace http = platform::http;

namespace {

constexpr std::chrono::milliseconds kTimeout{10000};

// Guarded by g_test_mutex together with g_test_set, which tells an override in force from none; an
// override with an empty url still counts as set.
broker::rest::TestHosts<Webhook> g_test_webhook;
std::mutex g_test_mutex;
bool g_test_set = false;

std::int64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : ms;
}

// The webhook's token is the last segment of its path and lets anyone post:
// transport errors name the address, so the token is masked in them.
std::string without_token(std::string text, const std::string& url) {
  // Query and fragment are cut off first, so that a slash inside them is not taken for the last
  // one of the path.
  const auto path_end = url.find_first_of("?#");
  const auto base = url.substr(0, path_end);
  const auto slash = base.rfind('/');
  const auto token = slash == std::string::npos ? std::string() : base.substr(slash + 1);
  if (token.size() < 8 || base.find("://") + 3 > slash) return text;
  return analysis::mask_secret(std::move(text), token);
}

// The whole number of seconds to wait, at least 1, from Discord's
// "retry_after" (seconds, fractional) or else the Retry-After header.
std::optional<long long> retry_seconds(const http::Response& response, const nlohmann::json& body) {
  std::optional<double> after;
  if (body.is_object())
    if (auto it = body.find("retry_after"); it != body.end() && it->is_number()) after = it->get<double>();
  if (!after)
    if (auto header = response.header("retry-after")) {
      char* end = nullptr;
      const double value = std::strtod(header->c_str(), &end);
      // The whole header must be a number; the date form of Retry-After leaves no value.
      if (end != header->c_str() && *end == '\0') after = value;
    }
  // More than a day, negative or not finite counts as no wait given, and the caller then words its
  // answer without a number. Otherwise the wait is rounded up, 0.3 to 1 and 1.2 to 2, so the user
  // is not told to retry too early.
  if (!after || !std::isfinite(*after) || *after < 0 || *after > 86'400) return std::nullopt;
  return std::max(1LL, static_cast<long long>(std::ceil(*after)));
}

// A refused post as a sentence: the wait a rate limit names, else Discord's
// own "message"; the raw body is never shown.
std::string refusal(const http::Response& response) {
  // Parsed without exceptions: a body that is not JSON gives a discarded value, which is_object()
  // below rejects.
  const auto body = nlohmann::json::parse(response.body, nullptr, false);
  if (response.status == 429) {
    if (auto seconds = retry_seconds(response, body))
      return fmt::format("Discord is receiving too many suggestions right now. Try again in {} second{}.", *seconds,
                         *seconds == 1 ? "" : "s");
    return "Discord is receiving too many suggestions right now. Try again in a moment.";
  }
  std::string message;
  if (body.is_object())
    if (auto it = body.find("message"); it != body.end() && it->is_string())
      message = std::string(analysis::trim_unicode(it->get<std::string>()));
  if (message.empty()) return fmt::format("Discord webhook failed ({}).", response.status_text());
  if (message.back() != '.' && message.back() != '!' && message.back() != '?') message += '.';
  return fmt::format("Discord webhook failed ({}): {}", response.status_text(), message);
}

}  // namespace

std::size_t max_suggestion_chars() {
  const std::size_t frame = analysis::scalar_count(webhook_message(""));
  // The frame takes 62 characters, and 2000 - 62 = 1938; the comparison keeps the unsigned
  // subtraction from wrapping when the frame alone fills the message.
  return frame >= kMaxChars ? 0 : kMaxChars - frame;
}

std::optional<Webhook> webhook() {
  {
    std::lock_guard lock(g_test_mutex);
    if (g_test_set) {
      auto hook = g_test_webhook.get_or({});
      // An empty url means no address at all, so a test never falls through to the environment or
      // the build's webhook.
      if (hook.url.empty()) return std::nullopt;
      return hook;
    }
  }
  if (const char* env = std::getenv(kEnvWebhookUrl); env && *env) return Webhook{env};
  if (!build_config::kWebhookUrl.empty()) return Webhook{std::string(build_config::kWebhookUrl)};
  return std::nullopt;
}

void use_webhook_for_tests(std::optional<Webhook> hook) {
  std::lock_guard lock(g_test_mutex);
  g_test_set = hook.has_value();
  g_test_webhook.use(std::move(hook));
}

std::string webhook_message(const std::string& suggestion) {
  const auto message = fmt::format("\U0001F4EC **New exchange/provider suggestion**\n> {}\n_ZAVRO Helix v{}_", suggestion,
                                   build_config::kVersion);
  // The cut counts Unicode scalars, not bytes, as the length check does.
  return analysis::first_scalars(message, kMaxChars);
}

void append_local(const platform::AppHandle& app, const std::string& suggestion) {
  const auto dir = app.data_dir();
  std::filesystem::create_directories(dir);
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["suggestion"] = suggestion;
  line["ts"] = now_ms();
  line["version"] = build_config::kVersion;
  // dump() escapes line breaks inside the suggestion, so each record stays on one line.
  const auto text = line.dump() + "\n";
  const auto path = dir / "suggestions.jsonl";
  // Appended in one write so that concurrent submissions never interleave.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  const auto written = ::write(fd, text.data(), text.size());
  // Saved before close, which may overwrite errno.
  const int write_errno = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size()))
    throw std::runtime_error(fmt::format("{}: {}", path.string(), written < 0 ? std::strerror(write_errno) : "short write"));
}

Task<void> submit_suggestion(platform::AppHandle app, std::string text) {
  const auto suggestion = analysis::trim_unicode(text);
  if (suggestion.empty()) throw std::runtime_error("Please enter an exchange or provider name.");
  // One message holds the suggestion with its header and version lines; a
  // longer one is refused rather than cut.
  if (const auto limit = max_suggestion_chars(); analysis::scalar_count(suggestion) > limit)
    throw std::runtime_error(fmt::format("That suggestion is too long. Keep it to {} characters or fewer.", limit));
  try {
    append_local(app, suggestion);
  } catch (const std::exception& e) {
    platform::log::line("suggestion", fmt::format("local append failed: {}", e.what()));
  }
  const auto hook = webhook();
  // The line above keeps the text; there is nowhere to post it.
  if (!hook) throw std::runtime_error(kNoAddress);
  // No mention in the text ("@everyone", roles, users) pings anyone.
  const nlohmann::json body = {{"allowed_mentions", {{"parse", nlohmann::json::array()}}},
                               {"content", webhook_message(suggestion)}};
  http::Response response;
  try {
    http::HttpClient client({.timeout = kTimeout, .extra_ca_pem = hook->extra_ca_pem});
    response = co_await client.post_json(hook->url, body.dump());
  } catch (const http::HttpError& e) {
    throw std::runtime_error(fmt::format("Couldn't reach Discord: {}", without_token(e.what(), hook->url)));
  }
  if (response.ok()) {
    platform::log::line("suggestion", fmt::format("sent to Discord: {}", suggestion));
    co_return;
  }
  throw std::runtime_error(refusal(response));
}

void register_commands(lib::CommandTable& table) {
  table.async("submit_suggestion", &submit_suggestion, lib::app_handle, lib::arg<std::string>("text"));
}

}  // namespace zavro::commands::suggestion
