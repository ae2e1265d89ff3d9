#pragma once
// The suggestion box: a user's wish for a new exchange or data provider,
// appended to "suggestions.jsonl" of the data folder and posted to the chat
// webhook of the deployment.

#include <optional>
#include <string>

#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"

namespace zavro::lib {
class CommandTable;
}

namespace zavro::commands::suggestion {

using platform::runtime::Task;

inline constexpr std::size_t kMaxChars = 2000;
inline constexpr const char* kEnvWebhookUrl = "HELIX_SUGGESTION_WEBHOOK_URL";
inline constexpr const char* kNoAddress =
    "Your suggestion was saved on this computer, but this build has no address to send suggestions to.";

struct Webhook {
  std::string url;
  std::string extra_ca_pem{};
};
// The environment's HELIX_SUGGESTION_WEBHOOK_URL when set, else the build's
// configured address; nothing when neither has one.
std::optional<Webhook> webhook();
// Replaces the address (a loopback fake, or none with an empty url); nullopt
// goes back to the configured one. Only tests call it.
void use_webhook_for_tests(std::optional<Webhook> hook);

// The longest suggestion one message holds with its header and version
// lines (1938 characters).
std::size_t max_suggestion_chars();
// The chat message: a header line, the quoted suggestion and the version
// line, cut to 2000 characters.
std::string webhook_message(const std::string& suggestion);
// Appends one line {"suggestion","ts","version"}; throws the file-system
// error's message.
void append_local(const platform::AppHandle& app, const std::string& suggestion);
// Throws the message for the user.
Task<void> submit_suggestion(platform::AppHandle app, std::string text);

void register_commands(lib::CommandTable& table);

}  // namespace zavro::commands::suggestion
