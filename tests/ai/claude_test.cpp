// The Claude client against the loopback Messages API: the request it
// sends, the tool rounds, progress events and log lines, and every failure.
#include <gtest/gtest.h>

#include "ai/claude.hpp"
#include "ai/turn_fixture.hpp"

namespace zavro::ai {
namespace {

using fakes::FakeAnthropic;
using nlohmann::json;
using platform::runtime::block_on;
using namespace test;

// Runs whole turns of the client against a fake that replays scripted replies or computes one per
// request, with a toolbox that records its runs. The members are built in the order they stand, so
// the server must come before the fake and the endpoint override that use it. Each test sets the
// replies, calls run, and then inspects the reply, the requests, the tool runs, the events or the
// log. The first request holds the history and the new message; each tool round adds two messages,
// the model's turn and one user turn with all the results.
struct ClaudeTurn : ::testing::Test {
  zavro::test::TestApp app;
  fakes::FakeServer server;
  FakeAnthropic claude{server};
  EndpointOverride endpoint{Provider::Claude, server.base_url()};
  RecordingTools tools;
  ToolContext context = turn_context(app.app, Provider::Claude, FakeAnthropic::kDefaultKey);

  // block_on returns only when the turn has ended, so message and the fixture's members outlive
  // the coroutine that uses them.
  ChatResponse run(std::vector<Message> history = {}, std::string message = "What is BTC at?") {
    return block_on(claude::chat_with(message, std::move(history), context, "SYSTEM PROMPT", tools.toolbox));
  }
};

TEST_F(ClaudeTurn, SendsTheConversationAndRunsAToolRound) {
  claude.script({FakeAnthropic::tool_use({{"toolu_01", "get_price", {{"pair", "btcusd"}}}}, "Let me check."),
                 FakeAnthropic::text("BTC is at 50,000.5.")});
  ::testing::internal::CaptureStderr();
  // Only the exact role "assistant" is kept: "Assistant" and "system" both go out as "user" in the
  // messages compared below.
  auto reply = run({{"user", "hi"}, {"assistant", "hello"}, {"Assistant", "capital"}, {"system", "sys"}});
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(reply.text, "BTC is at 50,000.5.");
  EXPECT_EQ(reply.provider, Provider::Claude);
  EXPECT_FALSE(reply.chart_data);

  auto seen = claude.received();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(claude.rejections().empty());
  const auto& first = seen[0];
  EXPECT_EQ(first.request.header("x-api-key"), FakeAnthropic::kDefaultKey);
  EXPECT_EQ(first.request.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(first.request.header("content-type"), "application/json");
  EXPECT_EQ(keys_of(first.body), (std::vector<std::string>{"max_tokens", "messages", "model", "system", "tools"}));
  EXPECT_EQ(first.body["model"], "claude-opus-4-8");
  EXPECT_EQ(first.body["max_tokens"], 4096);
  EXPECT_EQ(first.body["system"], json::parse(R"([{"type":"text","text":"SYSTEM PROMPT","cache_control":{"type":"ephemeral"}}])"));
  ASSERT_EQ(first.body["tools"].size(), 2u);
  // Only the last tool carries the cache marker. A marker covers the prompt prefix up to its
  // block, so one there takes in the whole tool list.
  EXPECT_FALSE(first.body["tools"][0].contains("cache_control"));
  EXPECT_EQ(first.body["tools"][1]["cache_control"], json::parse(R"({"type":"ephemeral"})"));
  EXPECT_EQ(first.body["tools"][1]["input_schema"], tools.toolbox.defs[1].input_schema);
  EXPECT_EQ(first.body["messages"], json::parse(R"([
    {"role":"user","content":"hi"},{"role":"assistant","content":"hello"},
    {"role":"user","content":"capital"},{"role":"user","content":"sys"},
    {"role":"user","content":"What is BTC at?"}])"));

  // The model's turn goes back as received, then one result per call.
  const auto& messages = seen[1].body["messages"];
  // Four history entries and the question make five; the model's turn and the results turn make
  // seven.
  ASSERT_EQ(messages.size(), 7u);
  EXPECT_EQ(messages[5], json::parse(R"({"role":"assistant","content":[{"type":"text","text":"Let me check."},
    {"type":"tool_use","id":"toolu_01","name":"get_price","input":{"pair":"btcusd"}}]})"));
  // The result's content is the tool's JSON as text, not as an object, hence the escaped quotes.
  EXPECT_EQ(messages[6], json::parse(R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_01",
    "content":"{\"last\":50000.5,\"pair\":\"btcusd\"}"}]})"));

  ASSERT_EQ(tools.runs().size(), 1u);
  EXPECT_EQ(tools.runs()[0].input, json::parse(R"({"pair":"btcusd"})"));

  auto events = app.events->named("chat-progress");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload.dump(), R"({"stage":"thinking"})");
  EXPECT_EQ(events[1].payload.dump(), R"({"label":"Checking prices…","stage":"tool","tool":"get_price"})");
  EXPECT_EQ(events[2].payload.dump(), R"({"stage":"thinking"})");

  // The lines with a duration are matched only up to "in ", since the time that follows changes
  // from run to run.
  for (const char* line : {"[chat] round 0: calling Claude…\n", "[chat] round 0: stop_reason=tool_use in ",
                           "[chat]   → tool get_price({\"pair\":\"btcusd\"})\n", "[chat]   ← tool get_price ok in ",
                           "[chat] round 1: calling Claude…\n", "[chat] round 1: stop_reason=end_turn in "})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(ClaudeTurn, SeveralCallsRunInOrderAndOddBlocksAreTolerated) {
  // A call without input gets null; a failing tool's error object goes back
  // to the model like any result; blocks of other types are skipped.
  claude.script({FakeAnthropic::message(json::parse(R"([
                     {"type":"thinking","thinking":"hmm"},
                     {"type":"tool_use","id":"toolu_a","name":"fail","input":{}},
                     {"type":"tool_use","id":"toolu_b","name":"show_chart"},
                     {"type":"tool_use","id":"toolu_c","name":"no_such_tool","input":{"x":1}}])"),
                                        "tool_use"),
                 FakeAnthropic::text("done")});
  ::testing::internal::CaptureStderr();
  auto reply = run();
  const std::string log = ::testing::internal::GetCapturedStderr();
  auto runs = tools.runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].name, "fail");
  EXPECT_EQ(runs[1].input, json(nullptr));
  EXPECT_EQ(runs[2].name, "no_such_tool");
  // The requests are held in a named variable because results below is a reference into them.
  const auto seen = claude.received();
  // Without history the question is message 0, the model's turn 1 and the results 2. The reply had
  // four blocks, but the thinking block yields no result, so three come back.
  const auto& results = seen.at(1).body["messages"][2]["content"];
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["content"], R"({"error":"venue down"})");
  EXPECT_EQ(results[2]["content"], R"({"error":"unknown tool: no_such_tool"})");
  EXPECT_EQ(results[2]["tool_use_id"], "toolu_c");
  EXPECT_NE(log.find("[chat]   ← tool fail ERROR in "), std::string::npos) << log;
  EXPECT_NE(log.find("[chat]   → tool show_chart(null)"), std::string::npos) << log;
  // show_chart with no input stored an empty pair; the reply carries it.
  ASSERT_TRUE(reply.chart_data);
  // The chart has been moved out of the slot into the reply, so it cannot turn up again in a later
  // turn on this context.
  EXPECT_EQ(context.chart_slot->peek(), std::nullopt);
  // Event 0 is the first "thinking", then comes one event per call, so 3 belongs to no_such_tool,
  // which gets the general label.
  EXPECT_EQ(app.events->named("chat-progress")[3].payload["label"], "Working…");
}

// The stop reason, not the presence of tool blocks, decides that another round follows. With no
// calls to answer, the results turn is still sent, with an empty list.
TEST_F(ClaudeTurn, ToolUseWithoutBlocksAsksAgainWithAnEmptyUserTurn) {
  claude.script({FakeAnthropic::message(json::parse(R"([{"type":"text","text":"thinking aloud"}])"), "tool_use"),
                 FakeAnthropic::text("final")});
  EXPECT_EQ(run().text, "final");
  const auto seen = claude.received();
  const auto& messages = seen.at(1).body["messages"];
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2], json::parse(R"({"role":"user","content":[]})"));
}

TEST_F(ClaudeTurn, ThousandsOfCallsInOneReplyAllRunAndAllGoBack) {
  std::vector<FakeAnthropic::ToolUse> calls;
  for (int i = 0; i < 3000; ++i) calls.push_back({fmt::format("toolu_{}", i), "bogus", {{"n", i}}});
  claude.script({FakeAnthropic::tool_use(std::move(calls)), FakeAnthropic::text("ok")});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run().text, "ok");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(tools.runs().size(), 3000u);
  const auto seen = claude.received();
  const auto& results = seen.at(1).body["messages"][2]["content"];
  // One result per call, in call order: the last, at index 2999, must carry the id made from i =
  // 2999.
  ASSERT_EQ(results.size(), 3000u);
  EXPECT_EQ(results[2999]["tool_use_id"], "toolu_2999");
}

// Both rounds store a chart, and the second replaces the first before the reply takes it from the
// slot.
TEST_F(ClaudeTurn, TheLaterChartOfATurnWins) {
  claude.script({FakeAnthropic::tool_use({{"t1", "show_chart", {{"pair", "btcusd"}}}}),
                 FakeAnthropic::tool_use({{"t2", "show_chart", {{"pair", "ethusd"}}}}), FakeAnthropic::text("charts")});
  auto reply = run();
  ASSERT_TRUE(reply.chart_data);
  EXPECT_EQ(reply.chart_data->pair, "ethusd");
  EXPECT_FALSE(context.chart_slot->peek());
}

TEST_F(ClaudeTurn, TenToolRoundsEndTheTurnAfterTheTenthRoundsTools) {
  // Every request is answered with another tool call, so only the round limit can end the turn.
  // Ten requests and ten tool runs show that the tenth round's tool still runs and no eleventh
  // request is sent.
  claude.handle([](const fakes::ProviderCall& call) {
    return FakeAnthropic::tool_use({{fmt::format("toolu_{}", call.round), "show_chart", {{"pair", "btcusd"}}}});
  });
  EXPECT_EQ(failure_of([&] { run(); }), "exceeded 10 tool-call rounds");
  EXPECT_EQ(claude.received().size(), 10u);
  EXPECT_EQ(tools.runs().size(), 10u);
}

TEST_F(ClaudeTurn, AnEmptyFinalTextIsReplacedByTheStopReasonsSentence) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"  \n\t", "max_tokens",
       "⚠️ My response was cut off before I finished. Please ask again (try breaking the request into smaller steps)."},
      {"", "end_turn", "⚠️ I didn't produce a reply. Please try rephrasing your request."},
      {" ", "refusal", "⚠️ I didn't produce a reply. Please try rephrasing your request."},
  };
  for (const auto& [text, stop, want] : cases) {
    ::testing::internal::CaptureStderr();
    // The handler refers to the current case, so each pass installs its own before running. Only
    // max_tokens has its own sentence; the other two stop reasons share one.
    claude.handle([&](const fakes::ProviderCall&) { return FakeAnthropic::text(text, stop); });
    EXPECT_EQ(run().text, want) << stop;
    const auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(fmt::format("[chat] empty final text (stop_reason={})", stop)), std::string::npos) << log;
  }
  // Text that is not blank comes back untrimmed, concatenated without
  // separator.
  claude.handle([](const fakes::ProviderCall&) {
    // The texts " a " and "b\n" join to " a b\n". The tool_use block between them starts no round
    // because the stop reason is end_turn; otherwise this same reply would repeat up to the round
    // limit.
    return FakeAnthropic::message(
        json::parse(R"([{"type":"text","text":" a "},{"type":"tool_use","id":"x","name":"y","input":{}},{"type":"text","text":"b\n"}])"),
        "end_turn");
  });
  EXPECT_EQ(run().text, " a b\n");
}

}  // namespace
}  // namespace zavro::ai
