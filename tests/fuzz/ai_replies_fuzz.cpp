// libFuzzer target for the reply readers of the three provider clients. A
// reply can be anything a server sends: any status, any body. Each reader
// must give an answer, tool calls or a failure text, never a crash; a tool
// round must append to the conversation and write the next request body.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/claude.hpp"
#include "ai/gemini.hpp"
#include "ai/openai.hpp"
#include "platform/http.hpp"

using namespace zavro;
using nlohmann::json;

namespace {

const std::vector<ai::tools::ToolDef>& defs() {
  static const std::vector<ai::tools::ToolDef> catalogue{
      {"get_price", "price", json::parse(R"({"type":"object","properties":{"pair":{"type":"string"}},"required":[]})")}};
  return catalogue;
}

void exercise(const ai::loop::Dialect& dialect, json conversation, const platform::http::Response& reply) {
  ai::loop::Reading reading;
  try {
    reading = dialect.read(reply);
  } catch (const ai::Error&) {
    return;
  } catch (const platform::http::HttpError&) {
    return;
  }
  if (reading.kind != ai::loop::Reading::Kind::tools) return;
  std::vector<json> results;
  for (const auto& call : reading.calls) {
    // What the loop writes of a call: its input in the log line.
    (void)call.input.dump();
    results.push_back(json{{"error", "unknown tool: " + call.name}});
  }
  dialect.append(conversation, reading, std::move(results));
  (void)dialect.body(conversation);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the status: mostly 200, sometimes an error.
  static constexpr int kStatuses[] = {200, 200, 200, 200, 201, 400, 401, 429, 500, 529};
  platform::http::Response reply;
  reply.status = kStatuses[data[0] % 10];
  reply.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);

  static const auto claude = ai::claude::dialect("prompt", defs());
  static const auto openai = ai::openai::dialect(defs());
  static const auto gemini = ai::gemini::dialect("prompt", defs(), 1024);
  exercise(*claude, ai::claude::initial_messages({}, "hi"), reply);
  exercise(*openai, ai::openai::initial_messages("prompt", {}, "hi"), reply);
  exercise(*gemini, ai::gemini::initial_contents({}, "hi"), reply);
  (void)ai::loop::redacted(reply.body, {{"key", "[key]"}});
  return 0;
}
