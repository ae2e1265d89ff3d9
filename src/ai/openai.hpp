#pragma once
// The OpenAI Chat Completions client of the assistant.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "ai/loop.hpp"
#include "ai/tools.hpp"

namespace zavro::ai::openai {

using nlohmann::json;
using platform::runtime::Task;

inline constexpr std::string_view kPath = "/v1/chat/completions";
inline constexpr std::string_view kModel = "gpt-4o";

// One {"type": "function", "function": {"name", "description", "parameters"}}
// per tool.
json tool_functions(const std::vector<tools::ToolDef>& defs);
// The system prompt, the history and the new message.
json initial_messages(std::string_view system_prompt, const std::vector<Message>& history,
                      const std::string& message);

std::unique_ptr<loop::Dialect> dialect(const std::vector<tools::ToolDef>& defs);

Task<ChatResponse> chat(std::string message, std::vector<Message> history, const ToolContext& context,
                        std::string system_prompt);
Task<ChatResponse> chat_with(std::string message, std::vector<Message> history, const ToolContext& context,
                             std::string system_prompt, const loop::Toolbox& toolbox);

}  // namespace zavro::ai::openai
