// The Anthropic Messages API: the progress labels, the body builder and the
// reply reader (pure; the turn is in claude_turn.cpp).
#include "ai/claude.hpp"

#include <utility>

#include <fmt/format.h>

#include "ai/tool_table.hpp"

namespace zavro::ai::claude {

namespace {

constexpr std::string_view kName = "Claude";
constexpr std::string_view kApiError = "Claude API error";
constexpr std::string_view kCutOff =
    "⚠️ My response was cut off before I finished. Please ask again (try breaking the request into smaller steps).";
constexpr std::string_view kNoReply = "⚠️ I didn't produce a reply. Please try rephrasing your request.";

// Gives an empty string for a non-object, a missing key or a value that isn't a string, so reply
// data can be probed without type checks at each use.
std::string text_or_empty(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// Claude's side of the tool loop. read() turns a reply into either tool calls or a final answer;
// after a tools round, append() puts the model's turn and the results on the conversation that
// body() sends next.
class Messages final : public loop::Dialect {
 public:
  // The system block and the tools are the same on every round: written
  // once, and the body is put together around the conversation in the
  // sorted order of its keys.
  Messages(std::string_view system_prompt, const std::vector<tools::ToolDef>& defs)
      : head_(fmt::format(R"({{"max_tokens":{},"messages":)", kMaxTokens)),
        tail_(fmt::format(R"(,"model":{},"system":{},"tools":{}}})", json(kModel).dump(),
                          system_block_with_cache(system_prompt).dump(), tool_blocks_with_cache(defs).dump())) {}

  std::string body(const json& conversation) const override {
    // head_ ends at the "messages" key and tail_ begins with a comma, so the dumped array
    // completes one valid JSON object.
    return head_ + conversation.dump() + tail_;
  }

  loop::Reading read(const platform::http::Response& reply) const override {
    json body = loop::read_body(kName, reply);
    loop::check_status(kName, kApiError, reply, body);
    loop::Reading reading;
    reading.stop_reason = text_or_empty(body, "stop_reason");
    // Starts as an empty array, so a reply without content is read as having no blocks.
    json content = json::array();
    if (body.is_object())
      if (auto it = body.find("content"); it != body.end()) content = std::move(*it);

    // The stop reason alone decides the kind. Text sent beside tool calls is not put in
    // reading.text, but it stays in model_turn.
    if (reading.stop_reason == "tool_use") {
      reading.kind = loop::Reading::Kind::tools;
      if (content.is_array())
        for (const auto& block : content) {
          // Also skips blocks that aren't objects, since their type reads as empty; the find()
          // below therefore runs on objects only.
          if (text_or_empty(block, "type") != "tool_use") continue;
          auto input = block.find("input");
          reading.calls.push_back({text_or_empty(block, "id"), text_or_empty(block, "name"),
                                   input != block.end() ? *input : json(nullptr)});
        }
      // Moved after the loop, which still reads the blocks. The content is kept whole because the
      // API requires each tool_result to match a tool_use in the preceding assistant message.
      reading.model_turn = std::move(content);
      return reading;
    }

    reading.kind = loop::Reading::Kind::answer;
    if (content.is_array())
      for (const auto& block : content)
        if (text_or_empty(block, "type") == "text") reading.text += text_or_empty(block, "text");
    if (blank(reading.text)) {
      // The cut-off notice is used just when nothing readable arrived; a partly written answer
      // that hit the token limit is returned as it is.
      reading.text = reading.stop_reason == "max_tokens" ? kCutOff : kNoReply;
      reading.empty_replaced = true;
    }
    return reading;
  }

  // results[i] answers reading.calls[i], so the results must be in call order and no more numerous
  // than the calls. model_turn is moved out, so a reading can be appended once.
  void append(json& conversation, loop::Reading& reading, std::vector<json> results) const override {
    conversation.push_back(json{{"role", "assistant"}, {"content", std::move(reading.model_turn)}});
    json blocks = json::array();
    for (std::size_t i = 0; i < results.size(); ++i)
      blocks.push_back(
          json{{"type", "tool_result"}, {"tool_use_id", reading.calls[i].id}, {"content", results[i].dump()}});
    // The results of a round travel together in one user message, directly after the assistant
    // turn that asked for them.
    conversation.push_back(json{{"role", "user"}, {"content", std::move(blocks)}});
  }

 private:
  std::string head_;
  std::string tail_;
};

}  // namespace

std::string_view tool_label(std::string_view name) {
  const tools::ToolRow* row = tools::find_tool(name);
  return row != nullptr ? row->status : "Working…";
}

// The prompt is wrapped in a one-element block array because cache_control attaches to a block,
// not to a plain string.
json system_block_with_cache(std::string_view prompt) {
  return json::array({json{{"type", "text"}, {"text", prompt}, {"cache_control", {{"type", "ephemeral"}}}}});
}

json tool_blocks_with_cache(const std::vector<tools::ToolDef>& defs) {
  json blocks = json::array();
  for (const auto& def : defs)
    blocks.push_back(json{{"name", def.name}, {"description", def.description}, {"input_schema", def.input_schema}});
  // One marker on the last tool is enough, since caching covers the prefix up to it. back() is
  // undefined on an empty array, hence the check.
  if (!blocks.empty()) blocks.back()["cache_control"] = {{"type", "ephemeral"}};
  return blocks;
}

// History comes first and the new message last. Any role other than "assistant", "system"
// included, is sent as "user".
json initial_messages(const std::vector<Message>& history, const std::string& message) {
  json messages = json::array();
  for (const auto& entry : history)
    messages.push_back(json{{"role", entry.role == "assistant" ? "assistant" : "user"}, {"content", entry.content}});
  messages.push_back(json{{"role", "user"}, {"content", message}});
  return messages;
}

// The prompt and the definitions are serialised in the constructor, so neither has to outlive this
// call.
std::unique_ptr<loop::Dialect> dialect(std::string_view system_prompt, const std::vector<tools::ToolDef>& defs) {
  return std::make_unique<Messages>(system_prompt, defs);
}

}  // namespace zavro::ai::claude
