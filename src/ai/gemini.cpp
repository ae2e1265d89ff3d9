// The Gemini generateContent API: the address, the body builder and the
// reply reader (pure; the turn is in gemini_turn.cpp).
#include "ai/gemini.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/json.hpp"

namespace zavro::ai::gemini {

namespace {

constexpr std::string_view kName = "Gemini";
constexpr std::string_view kApiError = "Gemini API error";
constexpr std::string_view kMalformedCall = "MALFORMED_FUNCTION_CALL";

// Null when `object` is not an object as well as when it lacks the key, so read() can step through
// a reply of unexpected shape without throwing. The pointer leads into `object`, which lets the
// parts be moved out.
json* member(json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A member of the wrong type reads as empty, like a missing one: a numeric "name" gives "" rather
// than a type exception.
std::string text_or_empty(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos; }

// An object schema that names no property: a tool without arguments.
bool takes_no_arguments(const json& schema) {
  // A schema that is not an object counts as taking arguments, so tool_declarations passes it on
  // unchanged.
  if (!schema.is_object()) return false;
  const auto properties = schema.find("properties");
  return properties == schema.end() || (properties->is_object() && properties->empty());
}

// Keeps no state of the turn: what append() needs from read(), the model's parts and the call
// names, travels in the Reading.
class GenerateContent final : public loop::Dialect {
 public:
  // Everything but the conversation is the same on every round: written
  // once, and the body is put together around the conversation in the
  // sorted order of its keys.
  GenerateContent(std::string_view system_prompt, const std::vector<tools::ToolDef>& defs,
                  std::uint32_t thinking_budget)
      : tail_(fmt::format(
            R"(,"generationConfig":{},"system_instruction":{},"tools":{}}})",
            json{{"thinkingConfig", {{"thinkingBudget", thinking_budget}}}, {"maxOutputTokens", kMaxOutputTokens}}.dump(),
            json{{"parts", json::array({json{{"text", system_prompt}}})}}.dump(), tool_declarations(defs).dump())) {}

  // The tail begins with a comma and ends with the brace that closes the object opened here, so
  // neither half is JSON by itself.
  std::string body(const json& conversation) const override {
    return R"({"contents":)" + conversation.dump() + tail_;
  }

  loop::Reading read(const platform::http::Response& reply) const override {
    // Parsed before the status is checked, because check_status takes its message from the body. A
    // reply outside 2xx ends here with an exception and yields no Reading.
    json body = loop::read_body(kName, reply);
    loop::check_status(kName, kApiError, reply, body);
    loop::Reading reading;
    json* candidates = member(body, "candidates");
    const bool has_candidate = candidates && candidates->is_array() && !candidates->empty();
    // Stays an empty array when the candidate, its content or its parts are missing, which leads
    // to the empty reading at the end.
    json parts = json::array();
    if (has_candidate) {
      json& first = (*candidates)[0];
      if (json* content = member(first, "content"))
        if (json* found = member(*content, "parts"); found && found->is_array()) parts = std::move(*found);
      reading.stop_reason = text_or_empty(first, "finishReason");
    }
    if (reading.stop_reason.empty()) reading.stop_reason = "unknown";

    bool tool_round = false;
    // One functionCall anywhere makes this a tool round, even beside text: for a text part
    // followed by a call, the text is not taken as an answer but stays in model_turn.
    for (const auto& part : parts)
      if (part.is_object() && part.contains("functionCall")) tool_round = true;
    if (tool_round) {
      reading.kind = loop::Reading::Kind::tools;
      for (const auto& part : parts) {
        if (!part.is_object()) continue;
        auto call = part.find("functionCall");
        if (call == part.end()) continue;
        // A call without "args" hands null to the tool.
        json args = nullptr;
        if (call->is_object())
          if (auto found = call->find("args"); found != call->end()) args = *found;
        reading.calls.push_back({{}, text_or_empty(*call, "name"), std::move(args)});
      }
      // The parts go back whole and in the order received; they are moved only after the calls
      // have been copied out of them.
      reading.model_turn = std::move(parts);
      return reading;
    }

    // Parts are joined with nothing between them: "Buy" and " low" read as "Buy low".
    for (const auto& part : parts) reading.text += text_or_empty(part, "text");
    if (!blank(reading.text)) {
      reading.kind = loop::Reading::Kind::answer;
      return reading;
    }
    reading.kind = loop::Reading::Kind::empty;
    // Only this reason lets the loop send the request again; an empty answer with any other one
    // ends the turn with the failure text, which is written in both cases because the retries may
    // be used up.
    reading.retryable = reading.stop_reason == kMalformedCall;
    reading.failure =
        fmt::format("Gemini returned an empty response (finishReason: {}). Please retry.", reading.stop_reason);
    return reading;
  }

  // Relies on results[i] belonging to reading.calls[i]: a response names its call by the tool's
  // name, as the calls read here carry no id.
  void append(json& conversation, loop::Reading& reading, std::vector<json> results) const override {
    conversation.push_back(json{{"role", "model"}, {"parts", std::move(reading.model_turn)}});
    json responses = json::array();
    for (std::size_t i = 0; i < results.size(); ++i) {
      // The response is sent as an object: a result of [1,2] becomes {"result":[1,2]}, while an
      // object goes as it is.
      json response = results[i].is_object() ? std::move(results[i]) : json{{"result", std::move(results[i])}};
      responses.push_back(
          json{{"functionResponse", {{"name", reading.calls[i].name}, {"response", std::move(response)}}}});
    }
    conversation.push_back(json{{"role", "user"}, {"parts", std::move(responses)}});
  }

 private:
  std::string tail_;
};

}  // namespace

std::string request_url(std::string_view base_url, std::string_view api_key) {
  // Encoded so that no key can change what the address says.
  return fmt::format("{}/v1beta/models/{}:generateContent?key={}", base_url, kModel,
                     platform::json::percent_encode(api_key));
}

json tool_declarations(const std::vector<tools::ToolDef>& defs) {
  json declarations = json::array();
  for (const auto& def : defs) {
    json declaration{{"name", def.name}, {"description", def.description}};
    // An object schema without properties is refused with a 400 by several
    // model versions; a declaration without "parameters" is accepted by all.
    if (!takes_no_arguments(def.input_schema)) declaration["parameters"] = def.input_schema;
    declarations.push_back(std::move(declaration));
  }
  return json::array({json{{"functionDeclarations", std::move(declarations)}}});
}

json initial_contents(const std::vector<Message>& history, const std::string& message) {
  json contents = json::array();
  // Any role other than "assistant" is sent as "user".
  for (const auto& entry : history)
    contents.push_back(json{{"role", entry.role == "assistant" ? "model" : "user"},
                            {"parts", json::array({json{{"text", entry.content}}})}});
  contents.push_back(json{{"role", "user"}, {"parts", json::array({json{{"text", message}}})}});
  return contents;
}

std::unique_ptr<loop::Dialect> dialect(std::string_view system_prompt, const std::vector<tools::ToolDef>& defs,
                                       std::uint32_t thinking_budget) {
  return std::make_unique<GenerateContent>(system_prompt, defs, thinking_budget);
}

}  // namespace zavro::ai::gemini
