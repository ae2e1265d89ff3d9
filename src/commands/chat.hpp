#pragma once
// The command "chat": one user turn of the assistant. It refuses the turn
// while trading is paused (before anything is read), reads the provider's
// key from the keychain, builds the turn's context from the settings and
// hands the turn to the provider router. `confirm` is the id of the reply
// whose proposal the user confirmed with YES: only then may the turn carry
// out what that reply proposed. Each reply carries a new id.

#include <optional>
#include <string>
#include <vector>

#include "ai/ai.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"

namespace zavro::lib {
class CommandTable;
}

namespace zavro::commands::chat {

platform::runtime::Task<ai::ChatResponse> chat(platform::AppHandle app, std::string provider, std::string message,
                                               std::vector<ai::Message> history, std::string environment,
                                               std::optional<std::string> focus_platform,
                                               std::optional<ai::ViewContext> view_context,
                                               std::optional<std::string> confirm = std::nullopt);

void register_commands(lib::CommandTable& table);

}  // namespace zavro::commands::chat
