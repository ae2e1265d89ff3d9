// The OpenAI client against the loopback Chat Completions API.
#include <gtest/gtest.h>

#include "ai/openai.hpp"
#include "ai/turn_fixture.hpp"

namespace zavro::ai {
namespace {

using fakes::FakeOpenAi;
using nlohmann::json;
using platform::runtime::block_on;
using namespace test;

// Plays whole OpenAI turns against a loopback fake and checks the messages sent, the inputs the
// tools received and the final reply. A test scripts replies or sets a handler and calls run,
// which adds "Price?" after the given history and blocks until the turn ends; openai.received()
// and tools.runs() then show what happened. The fake and the endpoint override are built from the
// server, so it is declared first.
struct OpenAiTurn : ::testing::Test {
  zavro::test::TestApp app;
  fakes::FakeServer server;
  FakeOpenAi openai{server};
  EndpointOverride endpoint{Provider::OpenAI, server.base_url()};
  RecordingTools tools;
  ToolContext context = turn_context(app.app, Provider::OpenAI, FakeOpenAi::kDefaultKey);

  ChatResponse run(std::vector<Message> history = {}) {
    return block_on(openai::chat_with("Price?", std::move(history), context, "SYSTEM PROMPT", tools.toolbox));
  }
};

TEST_F(OpenAiTurn, SendsTheConversationAndAppendsTheToolMessages) {
  const auto calls = FakeOpenAi::tool_calls({{"call_1", "get_price", R"({"pair":"ethusd"})"},
                                             {"call_2", "show_chart", "{\"pair\": \"eth"},  // cut off: null
                                             {"call_3", "list", std::nullopt}});          // absent: {}
  openai.script({calls, FakeOpenAi::text("ETH is up.")});
  ::testing::internal::CaptureStderr();
  // Role names are matched exactly: "assistant" is kept, while "ASSISTANT" is sent as "user", as
  // the messages check below shows.
  auto reply = run({{"assistant", "earlier"}, {"ASSISTANT", "user really"}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(app.events->events().empty());

  EXPECT_EQ(reply.text, "ETH is up.");
  EXPECT_EQ(reply.provider, Provider::OpenAI);
  ASSERT_TRUE(reply.chart_data);
  // The show_chart arguments were cut off and read as null, yet the chart is still reported, with
  // an empty pair.
  EXPECT_EQ(reply.chart_data->pair, "");

  auto seen = openai.received();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].request.header("authorization"), std::string("Bearer ") + FakeOpenAi::kDefaultKey);
  EXPECT_EQ(seen[0].request.header("content-type"), "application/json");
  EXPECT_EQ(keys_of(seen[0].body), (std::vector<std::string>{"messages", "model", "tools"}));
  EXPECT_EQ(seen[0].body["model"], "gpt-4o");
  EXPECT_EQ(seen[0].body["tools"][0], json({{"type", "function"},
                                            {"function",
                                             {{"name", "get_price"},
                                              {"description", "Get current price for a trading pair"},
                                              {"parameters", tools.toolbox.defs[0].input_schema}}}}));
  EXPECT_EQ(seen[0].body["messages"], json::parse(R"([{"role":"system","content":"SYSTEM PROMPT"},
    {"role":"assistant","content":"earlier"},{"role":"user","content":"user really"},{"role":"user","content":"Price?"}])"));

  auto runs = tools.runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].input, json::parse(R"({"pair":"ethusd"})"));
  // Broken arguments do not end the turn: the tool runs with null, and the calls before and after
  // it are unaffected.
  EXPECT_EQ(runs[1].input, json(nullptr));
  EXPECT_EQ(runs[2].input, json::object());

  const auto& messages = seen[1].body["messages"];
  // The system prompt, two history entries and the question fill 0 to 3, the model's message is 4,
  // and the three tool results are 5 to 7, which makes 8.
  ASSERT_EQ(messages.size(), 8u);
  // The model's message goes back unchanged.
  EXPECT_EQ(messages[4], json::parse(calls.body)["choices"][0]["message"]);
  // A tool result goes back as JSON text inside a string, here with its keys in sorted order,
  // whereas Gemini receives it as an object.
  EXPECT_EQ(messages[5], json::parse(R"({"role":"tool","tool_call_id":"call_1","content":"{\"last\":50000.5,\"pair\":\"ethusd\"}"})"));
  EXPECT_EQ(messages[7], json::parse(R"({"role":"tool","tool_call_id":"call_3","content":"[1,2]"})"));
}

TEST_F(OpenAiTurn, OddRepliesReadAsThePartSays) {
  // tool_calls with no calls asks again; a null content is an empty answer.
  openai.script({FakeOpenAi::completion(json::parse(
                     R"([{"index":0,"message":{"role":"assistant","content":null,"tool_calls":[]},"finish_reason":"tool_calls"}])")),
                 FakeOpenAi::completion(json::parse(R"([{"index":0,"finish_reason":"tool_calls"}])")),
                 FakeOpenAi::text(std::nullopt)});
  auto reply = run();
  EXPECT_EQ(reply.text, "");
  EXPECT_EQ(reply.provider, Provider::OpenAI);
  auto seen = openai.received();
  // The first two replies finish with "tool_calls" but contain no call to run, so each leads to
  // another request; the third, with no content, ends the turn.
  ASSERT_EQ(seen.size(), 3u);
  // A choice without a message appends null, as received.
  EXPECT_EQ(seen[2].body["messages"].back(), json(nullptr));
}

TEST_F(OpenAiTurn, TenToolRoundsEndTheTurn) {
  openai.handle([](const fakes::ProviderCall& call) {
    return FakeOpenAi::tool_calls({{fmt::format("call_{}", call.round), "get_price", "{}"}});
  });
  EXPECT_EQ(failure_of([&] { run(); }), "exceeded 10 tool-call rounds");
  // As every reply asks for a tool, the turn stops after ten requests, with the tenth call already
  // run.
  EXPECT_EQ(openai.received().size(), 10u);
  EXPECT_EQ(tools.runs().size(), 10u);
}

TEST_F(OpenAiTurn, ArgumentsNestedTooDeeplyReadAsBroken) {
  // The 10,000 brackets are balanced, so the text is valid JSON and null can come only from the
  // depth limit. The arguments are a string within the reply, so their nesting does not count
  // towards the reply's own depth, and the turn goes on to "fine".
  std::string deep(10000, '[');
  deep += std::string(10000, ']');
  openai.script({FakeOpenAi::tool_calls({{"call_1", "get_price", deep}}), FakeOpenAi::text("fine")});
  EXPECT_EQ(run().text, "fine");
  EXPECT_EQ(tools.runs().at(0).input, json(nullptr));
}

}  // namespace
}  // namespace zavro::ai
