#pragma once
// The Google Gemini generateContent client of the assistant. The API key
// travels in the query string, so no text this client produces carries the
// request address.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "ai/loop.hpp"
#include "ai/tools.hpp"

namespace zavro::ai::gemini {

using nlohmann::json;
using platform::runtime::Task;

inline constexpr std::string_view kModel = "gemini-2.5-flash";
inline constexpr int kMaxOutputTokens = 8192;
// Empty answers with finishReason MALFORMED_FUNCTION_CALL sent again per turn.
inline constexpr int kMalformedRetries = 2;

// "{base}/v1beta/models/{model}:generateContent?key={key}", the key
// percent-encoded.
std::string request_url(std::string_view base_url, std::string_view api_key);
// [{"functionDeclarations": [{"name", "description", "parameters"}...]}];
// a tool without arguments is declared without "parameters".
json tool_declarations(const std::vector<tools::ToolDef>& defs);
// The history, then the new message, as Gemini contents.
json initial_contents(const std::vector<Message>& history, const std::string& message);

std::unique_ptr<loop::Dialect> dialect(std::string_view system_prompt, const std::vector<tools::ToolDef>& defs,
                                       std::uint32_t thinking_budget);

Task<ChatResponse> chat(std::string message, std::vector<Message> history, const ToolContext& context,
                        std::string system_prompt);
Task<ChatResponse> chat_with(std::string message, std::vector<Message> history, const ToolContext& context,
                             std::string system_prompt, const loop::Toolbox& toolbox);

}  // namespace zavro::ai::gemini
