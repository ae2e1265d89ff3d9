// The Gemini client against the loopback generateContent API.
#include <gtest/gtest.h>

#include "ai/gemini.hpp"
#include "ai/turn_fixture.hpp"

namespace zavro::ai {
namespace {

using fakes::FakeGemini;
using nlohmann::json;
using platform::runtime::block_on;
using namespace test;

// Plays whole Gemini turns against a loopback fake and checks both sides: the requests the client
// sent and the reply it returned. Each test scripts the fake's answers or installs a handler,
// adjusts context if needed, and calls run, which blocks until the turn ends; the requests are
// then read from gemini.received() and the tool calls from tools.runs(). The server is declared
// before the fake and the endpoint override because both are built from it. Requests pile up over
// a test, so a second run adds to the earlier count.
struct GeminiTurn : ::testing::Test {
  zavro::test::TestApp app;
  fakes::FakeServer server;
  FakeGemini gemini{server};
  EndpointOverride endpoint{Provider::Gemini, server.base_url()};
  RecordingTools tools;
  ToolContext context = turn_context(app.app, Provider::Gemini, FakeGemini::kDefaultKey);

  ChatResponse run(std::vector<Message> history = {}) {
    return block_on(gemini::chat_with("Chart?", std::move(history), context, "SYSTEM PROMPT", tools.toolbox));
  }
};

TEST_F(GeminiTurn, SendsTheConversationAndAnswersEachCall) {
  // One model reply carries a text part and two calls, so a single round must run both tools and
  // keep their order.
  gemini.script({FakeGemini::function_calls({{"show_chart", {{"pair", "solusd"}}}, {"list", {}}}, "Thinking out loud"),
                 FakeGemini::text("Here it is.")});
  // Zero is a real setting and must be sent: the generationConfig check below expects
  // thinkingBudget 0, not a missing field.
  context.gemini_thinking_budget = 0;
  ::testing::internal::CaptureStderr();
  auto reply = run({{"assistant", "before"}, {"user", "ask"}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(app.events->events().empty());

  EXPECT_EQ(reply.text, "Here it is.");
  EXPECT_EQ(reply.provider, Provider::Gemini);
  ASSERT_TRUE(reply.chart_data);
  EXPECT_EQ(reply.chart_data->pair, "solusd");

  auto seen = gemini.received();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].request.path, "/v1beta/models/gemini-2.5-flash:generateContent");
  // The whole query map is compared, so the key is its only parameter; the next two checks make
  // sure it is not sent in a header as well.
  EXPECT_EQ(seen[0].request.query, (std::map<std::string, std::string>{{"key", FakeGemini::kDefaultKey}}));
  EXPECT_FALSE(seen[0].request.header("authorization"));
  EXPECT_FALSE(seen[0].request.header("x-goog-api-key"));
  EXPECT_EQ(seen[0].request.header("content-type"), "application/json");
  const auto& body = seen[0].body;
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"contents", "generationConfig", "system_instruction", "tools"}));
  EXPECT_EQ(body["system_instruction"], json::parse(R"({"parts":[{"text":"SYSTEM PROMPT"}]})"));
  EXPECT_EQ(body["generationConfig"], json::parse(R"({"thinkingConfig":{"thinkingBudget":0},"maxOutputTokens":8192})"));
  EXPECT_EQ(body["tools"][0]["functionDeclarations"][1],
            json({{"name", "show_chart"}, {"description", "Show a chart"}, {"parameters", tools.toolbox.defs[1].input_schema}}));
  // The role "assistant" becomes "model", and the new question is appended last. Two user entries
  // in a row stay separate.
  EXPECT_EQ(body["contents"], json::parse(R"([{"role":"model","parts":[{"text":"before"}]},
    {"role":"user","parts":[{"text":"ask"}]},{"role":"user","parts":[{"text":"Chart?"}]}])"));

  const auto& contents = seen[1].body["contents"];
  // Two history entries, the question, the model's reply and one user entry holding both tool
  // results make 5.
  ASSERT_EQ(contents.size(), 5u);
  // The model's parts go back unchanged, thought signatures included.
  EXPECT_EQ(contents[3]["role"], "model");
  // The text part comes first and the two calls follow, so parts[1] is the show_chart call with
  // its signature.
  EXPECT_EQ(contents[3]["parts"].size(), 3u);
  EXPECT_EQ(contents[3]["parts"][1]["thoughtSignature"], "CiQBVKhcFakeSignature");
  // An object result is the response; anything else is wrapped.
  EXPECT_EQ(contents[4], json::parse(R"({"role":"user","parts":[
    {"functionResponse":{"name":"show_chart","response":{"shown":true}}},
    {"functionResponse":{"name":"list","response":{"result":[1,2]}}}]})"));
}

TEST_F(GeminiTurn, TheThinkingBudgetIsSentAsTheSettingGivesIt) {
  gemini.handle([](const fakes::ProviderCall&) { return FakeGemini::text("ok"); });
  context.gemini_thinking_budget = 24576;
  run();
  EXPECT_EQ(gemini.received().at(0).body["generationConfig"]["thinkingConfig"]["thinkingBudget"], 24576);
}

TEST_F(GeminiTurn, MalformedCallsAreSentAgainTwicePerTurn) {
  gemini.script({FakeGemini::malformed_call(), FakeGemini::malformed_call(), FakeGemini::text("third time")});
  EXPECT_EQ(run().text, "third time");
  auto seen = gemini.received();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body, seen[2].body);  // the same request, unchanged

  // The allowance starts afresh with each turn: one request and two repeats, then the error. With
  // the three from the first turn that makes 6.
  gemini.handle([](const fakes::ProviderCall&) { return FakeGemini::malformed_call(); });
  EXPECT_EQ(failure_of([&] { run(); }),
            "Gemini returned an empty response (finishReason: MALFORMED_FUNCTION_CALL). Please retry.");
  EXPECT_EQ(gemini.received().size(), 6u);
}

TEST_F(GeminiTurn, TenToolRoundsEndTheTurn) {
  gemini.handle([](const fakes::ProviderCall&) { return FakeGemini::function_calls({{"get_price", {}}}); });
  EXPECT_EQ(failure_of([&] { run(); }), "exceeded 10 tool-call rounds");
  // The model asks for a tool every time, so only the limit ends the turn. The tenth round still
  // runs its tool, but no eleventh request follows.
  EXPECT_EQ(gemini.received().size(), 10u);
  EXPECT_EQ(tools.runs().size(), 10u);
}

TEST_F(GeminiTurn, AFunctionCallWithoutArgsPassesNull) {
  gemini.script({FakeGemini::candidates(json::parse(
                     R"([{"content":{"role":"model","parts":[{"functionCall":{"name":"get_price"}}]},"finishReason":"STOP"}])")),
                 FakeGemini::text("ok")});
  run();
  // Missing args reach the tool as null and not as an empty object, unlike the OpenAI client,
  // which passes {} when arguments are absent.
  EXPECT_EQ(tools.runs().at(0).input, json(nullptr));
}

// The whole catalogue, list_rules and its empty object schema included, is
// declared in a form the service accepts: a tool without arguments carries
// no "parameters", every other keeps its schema unchanged.
TEST_F(GeminiTurn, ToolsWithoutArgumentsAreDeclaredWithoutParameters) {
  gemini.handle([](const fakes::ProviderCall&) { return FakeGemini::text("ok"); });
  // The toolbox depends on context.read_only, so it is rebuilt in each pass and both catalogues
  // are checked.
  for (bool read_only : {false, true}) {
    context.read_only = read_only;
    const auto toolbox = loop::standard_toolbox(context);
    const auto reply = block_on(gemini::chat_with("Rules?", {}, context, "SYSTEM PROMPT", toolbox));
    EXPECT_EQ(reply.text, "ok") << read_only;
    const auto declarations = gemini.received().back().body["tools"][0]["functionDeclarations"];
    ASSERT_EQ(declarations.size(), toolbox.defs.size());
    bool saw_list_rules = false;
    for (std::size_t i = 0; i < toolbox.defs.size(); ++i) {
      const auto& def = toolbox.defs[i];
      const auto& schema = def.input_schema;
      // contains comes first because schema is const, and operator[] on a const json object
      // requires the key to exist.
      const bool no_arguments = !schema.contains("properties") || schema["properties"].empty();
      // Without this flag the loop would still pass if list_rules, the known tool with an empty
      // schema, dropped out of the catalogue.
      saw_list_rules |= def.name == "list_rules";
      EXPECT_EQ(declarations[i]["name"], def.name);
      if (no_arguments)
        EXPECT_FALSE(declarations[i].contains("parameters")) << def.name;
      else
        EXPECT_EQ(declarations[i]["parameters"], schema) << def.name;
    }
    EXPECT_TRUE(saw_list_rules) << read_only;
  }
}

TEST(GeminiUrl, TheKeyIsEncodedIntoTheQuery) {
  // Letters, digits, '-' and '_' pass through unencoded.
  EXPECT_EQ(gemini::request_url("https://generativelanguage.googleapis.com", "AIza-Key_1"),
            "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:generateContent?key=AIza-Key_1");
  // Left raw, '&' would start a second parameter and '#' would end the query, so the service would
  // see only "a" as the key. They become %26 and %23, and '=' becomes %3D.
  EXPECT_EQ(gemini::request_url("http://h", "a&b=c#d"),
            "http://h/v1beta/models/gemini-2.5-flash:generateContent?key=a%26b%3Dc%23d");
}

}  // namespace
}  // namespace zavro::ai
