#pragma once
// The tool loop the three provider clients share. A client is a dialect:
// a pure builder of the request body from the conversation, a pure reader
// of a reply into an answer, tool calls or the turn's failure text, and the
// way its API takes the model's turn and the tool results back. The loop
// sends, runs each call through the toolbox one after another and appends,
// at most MAX_TOOL_ROUNDS requests per turn.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "ai/endpoint.hpp"
#include "ai/tools.hpp"
#include "platform/http.hpp"
#include "platform/runtime.hpp"

namespace zavro::ai::loop {

using nlohmann::json;
using platform::runtime::Task;

inline constexpr int MAX_TOOL_ROUNDS = 10;
// A reply larger than this fails the turn: a model's answer is a few KiB,
// and everything kept is sent back on every round.
inline constexpr std::size_t kMaxReplyBytes = 4u << 20;
// Deeper nesting fails the turn: the JSON writer and copier recurse.
inline constexpr int kMaxReplyDepth = 64;

// The tools a turn offers and how a call runs: the catalogue and
// tools::execute_tool, unless a test brings its own.
struct Toolbox {
  std::vector<tools::ToolDef> defs;
  std::function<Task<json>(std::string name, json input, const ToolContext& context)> run;
};
// The catalogue and tools::execute_tool; for a read-only turn only the
// tools that read are offered.
Toolbox standard_toolbox(const ToolContext& context);

struct ToolCall {
  std::string id;  // empty where the API has none (Gemini)
  std::string name;
  json input;
};

// What one reply says.
struct Reading {
  enum class Kind {
    tools,   // run `calls`, append `model_turn` and the results, ask again
    answer,  // the turn ends with `text`
    empty,   // no answer: `failure`, unless `retryable` and retries remain
  };
  Kind kind = Kind::answer;
  json model_turn;
  std::vector<ToolCall> calls;
  std::string text;
  std::string stop_reason;  // for the log lines
  bool retryable = false;
  std::string failure;
  bool empty_replaced = false;  // an answer that stands in for an empty one
};

// A provider API's side of the loop.
class Dialect {
 public:
  virtual ~Dialect() = default;
  // The request body for the conversation so far (compact JSON).
  virtual std::string body(const json& conversation) const = 0;
  // The reply read; throws ai::Error with the turn's failure text.
  virtual Reading read(const platform::http::Response& reply) const = 0;
  // Appends the model's turn and one result per call, in call order.
  virtual void append(json& conversation, Reading& reading, std::vector<json> results) const = 0;
};

// Where and how a turn's requests go.
struct Route {
  Provider provider = Provider::Claude;
  Endpoint endpoint{};  // time-out and trusted CA; the URL below is built from it
  std::string url{};
  platform::http::Headers headers{};
  // Texts never to appear in an error or a log line (the key; the URL that
  // carries it), each replaced by its stand-in.
  std::vector<std::pair<std::string, std::string>> redact{};
  int malformed_retries = 0;  // requests sent again after a retryable empty reply
  bool progress = false;      // "chat-progress" events and "[chat] " lines
  std::string_view display_name{};  // "Claude", in the progress log line
  std::string_view (*tool_label)(std::string_view name) = nullptr;  // the progress label of a call
};

// Runs the turn. Fails with ai::Error: the client's texts, the HTTP client's
// message (redacted), or "exceeded 10 tool-call rounds".
Task<ChatResponse> run(const Dialect& dialect, Route route, json conversation, const ToolContext& context,
                       const Toolbox& toolbox);

// The reply body as JSON, bounded in size and depth. A body over the limits
// fails with "{name} reply is too large ..." / "... nested too deeply"; one
// that is not JSON with the HTTP client's decoding message.
json read_body(std::string_view name, const platform::http::Response& reply);
// True when JSON text nests arrays and objects deeper than kMaxReplyDepth
// (JSON the model writes inside a string, such as OpenAI's arguments).
bool too_deep(std::string_view json_text);
// The provider's "error"."message", when it is a string.
std::optional<std::string> error_message(const json& body);
// Throws ai::Error "{name} {status}: {message or fallback}" unless 2xx.
void check_status(std::string_view name, std::string_view fallback, const platform::http::Response& reply,
                  const json& body);
// The first of the texts replaced by its stand-in, each occurrence.
std::string redacted(std::string text, const std::vector<std::pair<std::string, std::string>>& redact);

}  // namespace zavro::ai::loop
