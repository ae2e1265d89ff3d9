#include "fakes/fake_providers.hpp"

#include <atomic>

#include <fmt/format.h>

#include "platform/http_server.hpp"
#include "platform/raw_peer.hpp"

namespace zavro::fakes {

using nlohmann::json;

namespace {

bool json_content_type(const Request& request) {
  auto type = request.header("content-type");
  return type && type->rfind("application/json", 0) == 0;
}

// The body as JSON, or nothing when it is not JSON.
std::optional<json> parse_body(const Request& request) {
  json body = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) return std::nullopt;
  return body;
}

}  // namespace

Reply html_error(unsigned status) {
  Reply out;
  out.status = status;
  out.headers = {{"Content-Type", "text/html; charset=UTF-8"}};
  out.body = fmt::format(
      "<!DOCTYPE html>\n<html><head><title>{0} Error</title></head>"
      "<body><h1>Error {0}</h1><p>The server encountered a temporary error.</p></body></html>\n",
      status);
  return out;
}

// ------------------------------------------------------------ the shared part

FakeProvider::FakeProvider(FakeServer& server, std::string method, std::string path) {
  server.on(std::move(method), std::move(path), [this](const Request& request) { return answer(request); });
}

void FakeProvider::handle(RoundHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakeProvider::script(std::vector<Reply> rounds) {
  handle([this, rounds = std::move(rounds)](const ProviderCall& call) {
    if (call.round < rounds.size()) return rounds[call.round];
    return server_error(fmt::format("no reply scripted for round {}", call.round));
  });
}

std::vector<ProviderCall> FakeProvider::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> FakeProvider::rejections() const {
  std::lock_guard lock(mutex_);
  return rejections_;
}

Reply FakeProvider::refuse(std::string why, Reply reply) const {
  std::lock_guard lock(mutex_);
  rejections_.push_back(std::move(why));
  return reply;
}

Reply FakeProvider::answer(const Request& request) {
  if (auto refusal = check(request)) return *refusal;
  ProviderCall call{.round = 0, .request = request, .body = parse_body(request).value_or(json())};
  RoundHandler handler;
  {
    std::lock_guard lock(mutex_);
    call.round = received_.size();
    received_.push_back(call);
    handler = handler_;
  }
  if (!handler) return server_error("no handler scripted");
  return handler(call);
}

// ------------------------------------------------------------ Anthropic

FakeAnthropic::FakeAnthropic(FakeServer& server, std::string api_key)
    : FakeProvider(server, "POST", "/v1/messages"), api_key_(std::move(api_key)) {}

std::optional<Reply> FakeAnthropic::check(const Request& request) const {
  auto key = request.header("x-api-key");
  if (!key || key->empty())
    return refuse("no x-api-key", error(401, "authentication_error", "x-api-key header is required"));
  if (*key != api_key_) return refuse("wrong x-api-key", error(401, "authentication_error", "invalid x-api-key"));
  if (!request.header("anthropic-version"))
    return refuse("no anthropic-version",
                  error(400, "invalid_request_error", "anthropic-version: header is required"));
  if (!json_content_type(request) || !parse_body(request))
    return refuse("body not JSON", error(400, "invalid_request_error", "There was an issue with the request body"));
  return std::nullopt;
}

Reply FakeAnthropic::server_error(const std::string& message) const { return error(500, "api_error", message); }

Reply FakeAnthropic::message(json content, std::string stop_reason) {
  return Reply::json(json{{"id", "msg_01FakeMessage"},
                          {"type", "message"},
                          {"role", "assistant"},
                          {"model", "claude-opus-4-8"},
                          {"content", std::move(content)},
                          {"stop_reason", std::move(stop_reason)},
                          {"stop_sequence", nullptr},
                          {"usage",
                           {{"input_tokens", 2095},
                            {"output_tokens", 503},
                            {"cache_creation_input_tokens", 0},
                            {"cache_read_input_tokens", 1800}}}});
}

Reply FakeAnthropic::text(std::string text, std::string stop_reason) {
  return message(json::array({json{{"type", "text"}, {"text", std::move(text)}}}), std::move(stop_reason));
}

Reply FakeAnthropic::tool_use(std::vector<ToolUse> calls, std::string lead_text) {
  json content = json::array();
  if (!lead_text.empty()) content.push_back(json{{"type", "text"}, {"text", std::move(lead_text)}});
  for (auto& call : calls)
    content.push_back(
        json{{"type", "tool_use"}, {"id", std::move(call.id)}, {"name", std::move(call.name)}, {"input", std::move(call.input)}});
  return message(std::move(content), "tool_use");
}

Reply FakeAnthropic::error(unsigned status, std::string type, std::string message) {
  return Reply::json(json{{"type", "error"},
                          {"error", {{"type", std::move(type)}, {"message", std::move(message)}}},
                          {"request_id", "req_011CFakeRequest"}},
                     status);
}

// ------------------------------------------------------------ OpenAI

FakeOpenAi::FakeOpenAi(FakeServer& server, std::string api_key)
    : FakeProvider(server, "POST", "/v1/chat/completions"), api_key_(std::move(api_key)) {}

std::optional<Reply> FakeOpenAi::check(const Request& request) const {
  auto authorization = request.header("authorization");
  if (!authorization || authorization->rfind("Bearer ", 0) != 0)
    return refuse("no bearer key",
                  error(401,
                        "You didn't provide an API key. You need to provide your API key in an Authorization header "
                        "using Bearer auth (i.e. Authorization: Bearer YOUR_KEY).",
                        "invalid_request_error"));
  if (authorization->substr(7) != api_key_)
    // The service shows only the ends of a wrong key.
    return refuse("wrong key", error(401, "Incorrect API key provided: sk-proj-****6789.", "invalid_request_error",
                                     "invalid_api_key"));
  if (!json_content_type(request) || !parse_body(request))
    return refuse("body not JSON", error(400, "We could not parse the JSON body of your request.",
                                         "invalid_request_error"));
  return std::nullopt;
}

Reply FakeOpenAi::server_error(const std::string& message) const { return error(500, message, "server_error"); }

Reply FakeOpenAi::completion(json choices) {
  return Reply::json(json{{"id", "chatcmpl-FakeCompletion"},
                          {"object", "chat.completion"},
                          {"created", 1765900000},
                          {"model", "gpt-4o-2024-08-06"},
                          {"choices", std::move(choices)},
                          {"usage", {{"prompt_tokens", 1520}, {"completion_tokens", 64}, {"total_tokens", 1584}}},
                          {"system_fingerprint", "fp_fake"}});
}

Reply FakeOpenAi::text(std::optional<std::string> content, std::string finish_reason) {
  json message{{"role", "assistant"}, {"content", content ? json(*content) : json(nullptr)}, {"refusal", nullptr}};
  return completion(json::array(
      {json{{"index", 0}, {"message", std::move(message)}, {"logprobs", nullptr}, {"finish_reason", finish_reason}}}));
}

Reply FakeOpenAi::tool_calls(std::vector<ToolCall> calls) {
  json list = json::array();
  for (auto& call : calls) {
    json function{{"name", std::move(call.name)}};
    if (call.arguments) function["arguments"] = std::move(*call.arguments);
    list.push_back(json{{"id", std::move(call.id)}, {"type", "function"}, {"function", std::move(function)}});
  }
  json message{{"role", "assistant"}, {"content", nullptr}, {"refusal", nullptr}, {"tool_calls", std::move(list)}};
  return completion(json::array(
      {json{{"index", 0}, {"message", std::move(message)}, {"logprobs", nullptr}, {"finish_reason", "tool_calls"}}}));
}

Reply FakeOpenAi::error(unsigned status, std::string message, std::string type, json code) {
  return Reply::json(
      json{{"error", {{"message", std::move(message)}, {"type", std::move(type)}, {"param", nullptr}, {"code", std::move(code)}}}},
      status);
}

// ------------------------------------------------------------ Gemini

namespace {

std::string_view status_of(unsigned status) {
  switch (status) {
    case 400:
      return "INVALID_ARGUMENT";
    case 403:
      return "PERMISSION_DENIED";
    case 404:
      return "NOT_FOUND";
    case 429:
      return "RESOURCE_EXHAUSTED";
    case 503:
      return "UNAVAILABLE";
    default:
      return "INTERNAL";
  }
}

json usage() {
  return json{{"promptTokenCount", 1830}, {"candidatesTokenCount", 41}, {"thoughtsTokenCount", 212}, {"totalTokenCount", 2083}};
}

}  // namespace

FakeGemini::FakeGemini(FakeServer& server, std::string api_key, std::string model)
    : FakeProvider(server, "POST", fmt::format("/v1beta/models/{}:generateContent", model)),
      api_key_(std::move(api_key)) {}

std::optional<Reply> FakeGemini::check(const Request& request) const {
  auto key = request.query.find("key");
  if (key == request.query.end() || key->second != api_key_)
    return refuse("wrong key", error(400, "API key not valid. Please pass a valid API key.", "INVALID_ARGUMENT"));
  const auto body = json_content_type(request) ? parse_body(request) : std::nullopt;
  if (!body) return refuse("body not JSON", error(400, "Invalid JSON payload received.", "INVALID_ARGUMENT"));
  // As the service does: an OBJECT parameter schema must name properties.
  if (body->is_object() && body->contains("tools") && (*body)["tools"].is_array()) {
    const auto& tools = (*body)["tools"];
    for (std::size_t t = 0; t < tools.size(); ++t) {
      if (!tools[t].is_object() || !tools[t].contains("functionDeclarations")) continue;
      const auto& declarations = tools[t]["functionDeclarations"];
      for (std::size_t d = 0; declarations.is_array() && d < declarations.size(); ++d) {
        const auto& declaration = declarations[d];
        if (!declaration.is_object() || !declaration.contains("parameters")) continue;
        const auto& parameters = declaration["parameters"];
        const bool object = parameters.is_object() && parameters.contains("type") && parameters["type"] == "object";
        const bool named = object && parameters.contains("properties") && parameters["properties"].is_object() &&
                           !parameters["properties"].empty();
        if (object && !named)
          return refuse("object parameters without properties",
                        error(400,
                              fmt::format("* GenerateContentRequest.tools[{}].function_declarations[{}].parameters."
                                          "properties: should be non-empty for OBJECT type\n",
                                          t, d),
                              "INVALID_ARGUMENT"));
      }
    }
  }
  return std::nullopt;
}

Reply FakeGemini::server_error(const std::string& message) const { return error(500, message, "INTERNAL"); }

Reply FakeGemini::candidates(json candidates) {
  return Reply::json(json{{"candidates", std::move(candidates)},
                          {"usageMetadata", usage()},
                          {"modelVersion", "gemini-2.5-flash"},
                          {"responseId", "fake-response-id"}});
}

namespace {

json candidate(json parts, std::string finish_reason) {
  return json{{"content", {{"role", "model"}, {"parts", std::move(parts)}}},
              {"finishReason", std::move(finish_reason)},
              {"index", 0}};
}

}  // namespace

Reply FakeGemini::text(std::string text, std::string finish_reason) {
  return candidates(json::array({candidate(json::array({json{{"text", std::move(text)}}}), std::move(finish_reason))}));
}

Reply FakeGemini::function_calls(std::vector<FunctionCall> calls, std::string lead_text) {
  json parts = json::array();
  if (!lead_text.empty()) parts.push_back(json{{"text", std::move(lead_text)}});
  for (auto& call : calls)
    parts.push_back(json{{"functionCall", {{"name", std::move(call.name)}, {"args", std::move(call.args)}}},
                         {"thoughtSignature", "CiQBVKhcFakeSignature"}});
  return candidates(json::array({candidate(std::move(parts), "STOP")}));
}

Reply FakeGemini::malformed_call() {
  return candidates(json::array({json{{"content", json::object()}, {"finishReason", "MALFORMED_FUNCTION_CALL"}, {"index", 0}}}));
}

Reply FakeGemini::no_candidates() {
  return Reply::json(json{{"promptFeedback", {{"blockReason", "OTHER"}}},
                          {"usageMetadata", usage()},
                          {"modelVersion", "gemini-2.5-flash"},
                          {"responseId", "fake-response-id"}});
}

Reply FakeGemini::error(unsigned status, std::string message, std::string status_text) {
  if (status_text.empty()) status_text = status_of(status);
  return Reply::json(json{{"error",
                           {{"code", status},
                            {"message", std::move(message)},
                            {"status", std::move(status_text)},
                            {"details", json::array()}}}},
                     status);
}

// ------------------------------------------------------------ cut-off replies

struct CutOffServer::Peer {
  explicit Peer(std::string partial, std::size_t announced)
      : raw([partial = std::move(partial), announced](test::tcp::socket& socket, std::size_t) {
          test::read_request(socket);
          test::write_all(socket, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                              "Content-Length: {}\r\n\r\n{}",
                                              std::max(announced, partial.size() + 1), partial));
          // The socket closes here, with the body short of its length.
        }) {}
  test::RawPeer raw;
};

CutOffServer::CutOffServer(std::string partial_body, std::size_t announced)
    : peer_(std::make_unique<Peer>(std::move(partial_body), announced)) {}

CutOffServer::~CutOffServer() = default;

std::string CutOffServer::base_url() const { return fmt::format("http://127.0.0.1:{}", peer_->raw.port()); }

std::size_t CutOffServer::accepted() const { return peer_->raw.accepted(); }

}  // namespace zavro::fakes
