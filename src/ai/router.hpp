#pragma once
// One assistant turn: the system prompt of the turn's context, then the
// chosen provider's client with its tool loop.

#include <string>
#include <string_view>
#include <vector>

#include "ai/ai.hpp"
#include "platform/runtime.hpp"

namespace zavro::ai::router {

using platform::runtime::Task;

// Builds the system prompt and runs the provider client of context.provider;
// answers its reply or throws ai::Error (or the HTTP client's error) with the
// turn's failure text. The context must outlive the await.
Task<ChatResponse> chat(std::string message, std::vector<Message> history, const ToolContext& context);

// The system prompt of one turn. Never fails.
std::string build_system_prompt(const ToolContext& context);

// The venue's display name ("Crypto.com", "Kalshi Perps", "OKX DEX"); the
// id is matched exactly; "Unknown" for any other text.
std::string_view platform_label(std::string_view venue_id);

}  // namespace zavro::ai::router
