#pragma once
// Loopback fakes of the three language-model APIs the assistant and the
// analysis call: the Anthropic Messages API, the OpenAI Chat Completions
// API and the Gemini generateContent API. Each one sits on a FakeServer,
// checks the request the way the service does (its key, its headers, a JSON
// body), records every request with its parsed body, and answers each round
// of a conversation through a handler the test scripts.
//
//   fakes::FakeServer server;
//   fakes::FakeAnthropic claude(server);
//   claude.script({fakes::FakeAnthropic::tool_use({{"toolu_1", "get_price", {{"pair", "btcusd"}}}}),
//                  fakes::FakeAnthropic::text("BTC is at 50,000.")});
//   // or a handler per round, told which request of the fake this is:
//   claude.handle([](const fakes::ProviderCall& call) { return fakes::FakeAnthropic::text("hi"); });
//   ... the client against server.base_url() ...
//   auto seen = claude.received();   // request (path, query, headers) and JSON body
//
// Replies follow the providers' published shapes (docs/apis.md), including
// members the clients do not read. A request that fails the service's own
// checks gets the service's refusal (401 for a wrong key) without reaching
// the handler. Failure forms every fake offers through FakeServer's Reply:
// Reply{.never_answer = true} (a time-out), Reply{.drop = true} (closed
// before any answer), html_error(); a reply cut off in the middle of its
// body is CutOffServer's.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace zavro::fakes {

// One request that reached the handler.
struct ProviderCall {
  std::size_t round = 0;  // 0 for the fake's first request, counting every conversation
  Request request;
  nlohmann::json body;
};

using RoundHandler = std::function<Reply(const ProviderCall& call)>;

// An HTML error page, as a gateway in front of a service answers.
Reply html_error(unsigned status = 502);

// What the three fakes share: the handler, the recording, the scripts.
class FakeProvider {
 public:
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;
  virtual ~FakeProvider() = default;

  // Answers each round through `handler`.
  void handle(RoundHandler handler);
  // Answers round i with rounds[i]; rounds beyond the script get a 500 in
  // the service's error form.
  void script(std::vector<Reply> rounds);

  // Every request that passed the service's checks, in arrival order.
  std::vector<ProviderCall> received() const;
  // Requests refused by those checks, with why.
  std::vector<std::string> rejections() const;

 protected:
  FakeProvider(FakeServer& server, std::string method, std::string path);
  // Empty when the request passes the service's checks; else its refusal.
  virtual std::optional<Reply> check(const Request& request) const = 0;
  virtual Reply server_error(const std::string& message) const = 0;
  Reply refuse(std::string why, Reply reply) const;

 private:
  Reply answer(const Request& request);

  mutable std::mutex mutex_;
  RoundHandler handler_;
  std::vector<ProviderCall> received_;
  mutable std::vector<std::string> rejections_;
};

// ------------------------------------------------------------ Anthropic

class FakeAnthropic : public FakeProvider {
 public:
  static constexpr const char* kDefaultKey = "sk-ant-test-0123456789";
  explicit FakeAnthropic(FakeServer& server, std::string api_key = kDefaultKey);

  struct ToolUse {
    std::string id;  // "toolu_…"
    std::string name;
    nlohmann::json input = nlohmann::json::object();
  };

  // A message whose content is one text block ("" gives a block with "").
  static Reply text(std::string text, std::string stop_reason = "end_turn");
  // A tool turn: an optional text block, then one tool_use block per call;
  // stop_reason "tool_use".
  static Reply tool_use(std::vector<ToolUse> calls, std::string lead_text = {});
  // Any message with the given content blocks and stop reason.
  static Reply message(nlohmann::json content, std::string stop_reason);
  // {"type": "error", "error": {"type", "message"}, "request_id"}.
  static Reply error(unsigned status, std::string type, std::string message);

 private:
  std::optional<Reply> check(const Request& request) const override;
  Reply server_error(const std::string& message) const override;
  std::string api_key_;
};

// ------------------------------------------------------------ OpenAI

class FakeOpenAi : public FakeProvider {
 public:
  static constexpr const char* kDefaultKey = "sk-proj-test-0123456789";
  explicit FakeOpenAi(FakeServer& server, std::string api_key = kDefaultKey);

  struct ToolCall {
    std::string id;  // "call_…"
    std::string name;
    // The JSON text the model wrote: possibly broken; nothing leaves the
    // member out.
    std::optional<std::string> arguments = "{}";
  };

  // A completion whose message content is `content` (nothing: null).
  static Reply text(std::optional<std::string> content, std::string finish_reason = "stop");
  // A completion with finish_reason "tool_calls", content null.
  static Reply tool_calls(std::vector<ToolCall> calls);
  // Any completion with these choices.
  static Reply completion(nlohmann::json choices);
  // {"error": {"message", "type", "param": null, "code"}}.
  static Reply error(unsigned status, std::string message, std::string type = "invalid_request_error",
                     nlohmann::json code = nullptr);

 private:
  std::optional<Reply> check(const Request& request) const override;
  Reply server_error(const std::string& message) const override;
  std::string api_key_;
};

// ------------------------------------------------------------ Gemini

class FakeGemini : public FakeProvider {
 public:
  static constexpr const char* kDefaultKey = "AIzaTest-0123456789";
  static constexpr const char* kModel = "gemini-2.5-flash";
  explicit FakeGemini(FakeServer& server, std::string api_key = kDefaultKey, std::string model = kModel);

  struct FunctionCall {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
  };

  // One candidate with one text part.
  static Reply text(std::string text, std::string finish_reason = "STOP");
  // One candidate with an optional text part, then one functionCall part per
  // call; finishReason stays "STOP" as the service sends it.
  static Reply function_calls(std::vector<FunctionCall> calls, std::string lead_text = {});
  // The candidate of a call the model could not form: no parts.
  static Reply malformed_call();
  // A blocked prompt: promptFeedback, no candidates.
  static Reply no_candidates();
  // Any reply with these candidates.
  static Reply candidates(nlohmann::json candidates);
  // {"error": {"code", "message", "status", "details": []}}.
  static Reply error(unsigned status, std::string message, std::string status_text);

 private:
  std::optional<Reply> check(const Request& request) const override;
  Reply server_error(const std::string& message) const override;
  std::string api_key_;
};

// ------------------------------------------------------------ cut-off replies

// A bare loopback listener that answers every request with a status line,
// headers announcing `announced` body bytes and only the first part of the
// body, then closes: a reply cut off in the middle of its body.
class CutOffServer {
 public:
  explicit CutOffServer(std::string partial_body, std::size_t announced = 4096);
  ~CutOffServer();
  std::string base_url() const;  // "http://127.0.0.1:PORT"
  std::size_t accepted() const;

 private:
  struct Peer;
  std::unique_ptr<Peer> peer_;
};

}  // namespace zavro::fakes
