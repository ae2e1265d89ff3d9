// The OpenAI Chat Completions API: the body builder and the reply reader
// (pure; the turn is in openai_turn.cpp).
#include "ai/openai.hpp"

#include <utility>

#include <fmt/format.h>


namespace zavro::ai::openai {

namespace {

constexpr std::string_view kName = "OpenAI";
constexpr std::string_view kApiError = "OpenAI API error";

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

json* member(json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_or(const json& object, const char* key, std::string fallback = {}) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::move(fallback);
}

// The model writes the arguments as JSON text, which may be cut off or
// otherwise broken: such text gives null, which the tools read as no input.
// Nesting too deep to write back counts as broken too.
json parse_arguments(const std::string& text) {
  if (loop::too_deep(text)) return nullptr;
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  return parsed.is_discarded() ? json(nullptr) : parsed;
}

class ChatCompletions final : public loop::Dialect {
 public:
  // The tools are the same on every round: written once, and the body is
  // put together around the conversation in the sorted order of its keys.
  explicit ChatCompletions(const std::vector<tools::ToolDef>& defs)
      : tail_(fmt::format(R"(,"model":{},"tools":{}}})", json(kModel).dump(), tool_functions(defs).dump())) {}

  std::string body(const json& conversation) const override {
    return R"({"messages":)" + conversation.dump() + tail_;
  }

  loop::Reading read(const platform::http::Response& reply) const override {
    json body = loop::read_body(kName, reply);
    loop::check_status(kName, kApiError, reply, body);
    json* choices = member(body, "choices");
    if (!choices || !choices->is_array() || choices->empty()) throw Error("no choices in OpenAI response");
    json& choice = (*choices)[0];
    loop::Reading reading;
    reading.stop_reason = text_or(choice, "finish_reason");
    json message = nullptr;
    if (json* found = member(choice, "message")) message = std::move(*found);

    if (reading.stop_reason == "tool_calls") {
      reading.kind = loop::Reading::Kind::tools;
      if (const json* calls = member(message, "tool_calls"); calls && calls->is_array())
        for (const auto& call : *calls) {
          const json* function = member(call, "function");
          const json& fn = function ? *function : call;  // no "function": neither name nor arguments
          reading.calls.push_back({text_or(call, "id"), function ? text_or(fn, "name") : std::string(),
                                   parse_arguments(function ? text_or(fn, "arguments", "{}") : "{}")});
        }
      reading.model_turn = std::move(message);
      return reading;
    }
    reading.kind = loop::Reading::Kind::answer;
    reading.text = text_or(message, "content");
    return reading;
  }

  void append(json& conversation, loop::Reading& reading, std::vector<json> results) const override {
    conversation.push_back(std::move(reading.model_turn));
    for (std::size_t i = 0; i < results.size(); ++i)
      conversation.push_back(
          json{{"role", "tool"}, {"tool_call_id", reading.calls[i].id}, {"content", results[i].dump()}});
  }

 private:
  std::string tail_;
};

}  // namespace

json tool_functions(const std::vector<tools::ToolDef>& defs) {
  json functions = json::array();
  for (const auto& def : defs)
    functions.push_back(json{
        {"type", "function"},
        {"function", {{"name", def.name}, {"description", def.description}, {"parameters", def.input_schema}}}});
  return functions;
}

json initial_messages(std::string_view system_prompt, const std::vector<Message>& history,
                      const std::string& message) {
  json messages = json::array();
  messages.push_back(json{{"role", "system"}, {"content", system_prompt}});
  for (const auto& entry : history)
    messages.push_back(json{{"role", entry.role == "assistant" ? "assistant" : "user"}, {"content", entry.content}});
  messages.push_back(json{{"role", "user"}, {"content", message}});
  return messages;
}

std::unique_ptr<loop::Dialect> dialect(const std::vector<tools::ToolDef>& defs) {
  return std::make_unique<ChatCompletions>(defs);
}

}  // namespace zavro::ai::openai
