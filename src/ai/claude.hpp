#pragma once
// The Anthropic Messages client of the assistant: the only client that
// reports progress to the page ("chat-progress") and logs its rounds.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "ai/loop.hpp"
#include "ai/tools.hpp"

namespace zavro::ai::claude {

using nlohmann::json;
using platform::runtime::Task;

inline constexpr std::string_view kPath = "/v1/messages";
inline constexpr std::string_view kModel = "claude-opus-4-8";
inline constexpr std::string_view kApiVersion = "2023-06-01";
inline constexpr int kMaxTokens = 4096;

// The progress label of a tool call ("Checking prices…"; "Working…" for
// names without one of their own).
std::string_view tool_label(std::string_view name);
// [{"type": "text", "text": prompt, "cache_control": {"type": "ephemeral"}}].
json system_block_with_cache(std::string_view prompt);
// One {"name", "description", "input_schema"} per tool, the last marked for
// caching.
json tool_blocks_with_cache(const std::vector<tools::ToolDef>& defs);
// The history, then the new message, as Messages API turns.
json initial_messages(const std::vector<Message>& history, const std::string& message);

// The pure builder and reader of the Messages API.
std::unique_ptr<loop::Dialect> dialect(std::string_view system_prompt, const std::vector<tools::ToolDef>& defs);

Task<ChatResponse> chat(std::string message, std::vector<Message> history, const ToolContext& context,
                        std::string system_prompt);
// The same turn with a chosen toolbox (tests).
Task<ChatResponse> chat_with(std::string message, std::vector<Message> history, const ToolContext& context,
                             std::string system_prompt, const loop::Toolbox& toolbox);

}  // namespace zavro::ai::claude
