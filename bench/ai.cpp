// Our own cost of one tool round of the assistant, without the provider's
// time: write the request body, read the reply, run a trivial tool and
// append the round to the conversation, at 20 turns of history, for each
// provider; and writing the system prompt of a turn.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ai/claude.hpp"
#include "ai/gemini.hpp"
#include "ai/openai.hpp"
#include "ai/router.hpp"
#include "platform/http.hpp"
#include "platform/settings_store.hpp"

namespace {

using namespace zavro;
using nlohmann::json;

// The catalogue when the tools are in; until then one of the same size (23
// tools of about a kilobyte each, the shape of the real schemas).
std::vector<ai::tools::ToolDef> catalogue() {
  // The built-in definitions win whenever there are any, so the size of the catalogue, and with it
  // the request figures of all three providers, follows the real tools as soon as tool_defs
  // returns something.
  auto defs = ai::tools::tool_defs();
  if (!defs.empty()) return defs;
  // Names and description are built on the first call and kept for the life of the program, so
  // later benchmarks get the same catalogue without building the strings again.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 23; ++i) out.push_back("tool_number_" + std::to_string(i));
    return out;
  }();
  static const std::string description(600, 'd');
  for (const auto& name : names) {
    // Six parameters with 40 characters of description each make 240, and the tool's own
    // description adds 600. With names, types and JSON punctuation that comes to about a kilobyte
    // a tool.
    json properties = json::object();
    for (int p = 0; p < 6; ++p)
      properties["param_" + std::to_string(p)] = {{"type", "string"}, {"description", std::string(40, 'p')}};
    defs.push_back({name, description, json{{"type", "object"}, {"properties", properties}, {"required", json::array()}}});
  }
  return defs;
}

// Each turn is a user message followed by an assistant message, so history(20) holds 40 messages
// and ends with the assistant. The new question "And now?" then continues the alternation. Zero
// turns give an empty history.
std::vector<ai::Message> history(int turns) {
  std::vector<ai::Message> out;
  for (int i = 0; i < turns; ++i) {
    out.push_back({"user", "What is the price of BTC on Coinbase and should I place a limit order near support? " +
                               std::string(200, 'u')});
    out.push_back({"assistant", "BTC is at 50,000 on Coinbase. Support sits near 48,500. " + std::string(400, 'a')});
  }
  return out;
}

// The handle is a local static because the first call comes from the initialiser of kPrompt,
// before main. It is built on that first use and stays alive for every context returned later.
ai::ToolContext context() {
  static platform::AppHandle app(std::make_shared<platform::RecordingEventSink>(), nullptr, {});
  ai::ToolContext ctx{.app = app, .analysis_depth = "low"};
  ctx.enabled_platforms = {"coinbase", "kraken", "okx", "uniswap", "sfox_staging"};
  ctx.focus_platform = "coinbase";
  ctx.view_context = ai::ViewContext{.tab = "Chat & Trade", .pair = "btcusd"};
  for (int i = 0; i < 8; ++i)
    ctx.trusted_sources.push_back({.id = std::to_string(i), .label = "Source " + std::to_string(i),
                                   .url = "source" + std::to_string(i) + ".com", .category = "news", .enabled = true});
  return ctx;
}

// Wraps a canned body as a successful response, so reading it exercises the dialect's parser with
// no network involved.
platform::http::Response reply(std::string body) {
  platform::http::Response out;
  out.status = 200;
  out.reason = "OK";
  out.body = std::move(body);
  return out;
}

// One round over a conversation that is put back as it was afterwards, so
// every iteration sees 20 turns of history.
void round(benchmark::State& state, const ai::loop::Dialect& dialect, json conversation,
           const platform::http::Response& answer) {
  // The length before the first round. Erasing from here to the end removes whatever append added,
  // however many messages a provider uses for one round. Without that the conversation, the
  // request and the time would grow with the number of iterations.
  const std::size_t size = conversation.size();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string body = dialect.body(conversation);
    bytes = body.size();
    auto reading = dialect.read(answer);
    std::vector<json> results;
    // One result is made for each call, in the order of the calls, and append gets both lists
    // together. A call without a pair falls back to "btcusd" instead of throwing.
    for (const auto& call : reading.calls)
      results.push_back(json{{"pair", call.input.value("pair", "btcusd")}, {"last", 50000.5}, {"bid", 49999.5}});
    dialect.append(conversation, reading, std::move(results));
    benchmark::DoNotOptimize(conversation);
    // Putting the conversation back is part of the timed loop, so its small cost is in the figure
    // too.
    conversation.erase(conversation.begin() + static_cast<std::ptrdiff_t>(size), conversation.end());
  }
  // The size of the last body stands for all of them, since every iteration serialises the same
  // restored conversation.
  state.counters["request_bytes"] = static_cast<double>(bytes);
}

// Built once before main and shared by the three tool rounds, so writing the prompt is not part of
// their time; BM_SystemPrompt measures that separately.
const std::string kPrompt = ai::router::build_system_prompt(context());

// The prompt goes to the dialect here, not into the messages. The reply has a text block before
// the tool call, so the reader meets both kinds of content.
void BM_ClaudeToolRound(benchmark::State& state) {
  auto dialect = ai::claude::dialect(kPrompt, catalogue());
  const auto answer = reply(
      R"({"id":"msg_01","type":"message","role":"assistant","model":"claude-opus-4-8","content":[{"type":"text","text":"Let me check the price."},{"type":"tool_use","id":"toolu_01","name":"get_price","input":{"pair":"btcusd","platform":"coinbase"}}],"stop_reason":"tool_use","stop_sequence":null,"usage":{"input_tokens":5210,"output_tokens":61,"cache_creation_input_tokens":0,"cache_read_input_tokens":4800}})");
  round(state, *dialect, ai::claude::initial_messages(history(20), "And now?"), answer);
}

// Here the prompt is handed over with the initial messages, so it is part of the conversation
// itself. The call's arguments arrive as JSON text inside a string, and the reader has to turn
// them into an object before round can look up "pair" in them.
void BM_OpenAiToolRound(benchmark::State& state) {
  auto dialect = ai::openai::dialect(catalogue());
  const auto answer = reply(
      R"({"id":"chatcmpl-1","object":"chat.completion","created":1765900000,"model":"gpt-4o-2024-08-06","choices":[{"index":0,"message":{"role":"assistant","content":null,"refusal":null,"tool_calls":[{"id":"call_1","type":"function","function":{"name":"get_price","arguments":"{\"pair\":\"btcusd\",\"platform\":\"coinbase\"}"}}]},"logprobs":null,"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":5210,"completion_tokens":24,"total_tokens":5234}})");
  round(state, *dialect, ai::openai::initial_messages(kPrompt, history(20), "And now?"), answer);
}

// Like Claude, this dialect takes the prompt itself. The call in this reply has no id, and a
// signature sits beside it in the same part.
void BM_GeminiToolRound(benchmark::State& state) {
  auto dialect = ai::gemini::dialect(kPrompt, catalogue(), 1024);
  const auto answer = reply(
      R"({"candidates":[{"content":{"role":"model","parts":[{"functionCall":{"name":"get_price","args":{"pair":"btcusd","platform":"coinbase"}},"thoughtSignature":"CiQBVKhcFakeSignature"}]},"finishReason":"STOP","index":0}],"usageMetadata":{"promptTokenCount":5210,"candidatesTokenCount":20,"thoughtsTokenCount":180,"totalTokenCount":5410},"modelVersion":"gemini-2.5-flash","responseId":"r1"})");
  round(state, *dialect, ai::gemini::initial_contents(history(20), "And now?"), answer);
}

// The context is made before the loop, so only the writing of the prompt is timed. The size comes
// from kPrompt, which was written from the same settings.
void BM_SystemPrompt(benchmark::State& state) {
  const auto ctx = context();
  for (auto _ : state) benchmark::DoNotOptimize(ai::router::build_system_prompt(ctx));
  state.counters["bytes"] = static_cast<double>(kPrompt.size());
}

BENCHMARK(BM_ClaudeToolRound)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenAiToolRound)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GeminiToolRound)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SystemPrompt)->Unit(benchmark::kMicrosecond);

}  // namespace
