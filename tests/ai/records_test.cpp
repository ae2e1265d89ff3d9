/*
 * Pins how the small records of an AI turn are read and written, and two points where a tool call
 * is turned away. Provider, Message and ViewContext are checked on the way in, from text or JSON;
 * ChatResponse and its chart members on the way out, as exact dumped text. ChartSlot is checked as
 * a one-place store between a writer and a taker. The dispatch tests then cover the read-only
 * answer and the pause answer, and the latter flips a flag shared by the whole process, which it
 * has to put back.
 */
#include <gtest/gtest.h>

#include "ai/ai.hpp"
#include "ai/tools.hpp"
#include "commands/pause.hpp"
#include "fakes/test_app.hpp"
#include "platform/block_on.hpp"
#include "platform/json_reader.hpp"

namespace zavro::ai {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Several names lead to one value, so as_str is no inverse of from_str: "gpt" reads as OpenAI and
// prints as "openai".
TEST(Provider, FromStrAcceptsTheSevenNamesInAnyCase) {
  const std::pair<const char*, Provider::Value> cases[] = {
      {"claude", Provider::Claude}, {"Anthropic", Provider::Claude}, {"OPENAI", Provider::OpenAI},
      {"gpt", Provider::OpenAI},    {"CHATGPT", Provider::OpenAI},   {"gemini", Provider::Gemini},
      {"Google", Provider::Gemini},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(Provider::from_str(name), want) << name;
  EXPECT_EQ(Provider(Provider::Claude).as_str(), "claude");
  EXPECT_EQ(Provider(Provider::OpenAI).as_str(), "openai");
  EXPECT_EQ(Provider(Provider::Gemini).vault_item(), "gemini");
}

// The name is lower-cased but not trimmed: " claude" fails and keeps its blank, hence the two
// spaces after the colon in its message.
TEST(Provider, UnknownNamesFailWithTheLowerCasedText) {
  const std::pair<const char*, const char*> cases[] = {
      {"Claude-3", "unknown provider: claude-3"},
      {"", "unknown provider: "},
      {" claude", "unknown provider:  claude"},
      // Unicode lower-casing, not ASCII only.
      {"GÉMINI", "unknown provider: gémini"},
  };
  for (const auto& [name, message] : cases) {
    try {
      Provider::from_str(name);
      ADD_FAILURE() << name;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(Message, ReadsObjectsAndPairsAndRefusesOtherShapes) {
  using platform::json::read_as;
  EXPECT_EQ(read_as<Message>(json::parse(R"({"role":"user","content":"hi","ts":5})")), (Message{"user", "hi"}));
  EXPECT_EQ(read_as<Message>(json::parse(R"(["assistant","yes"])")), (Message{"assistant", "yes"}));
  // An object needs both keys with string content, and an array needs exactly two items, so one or
  // three are refused. Extra object keys such as ts above are ignored.
  for (const char* bad : {R"({"role":"user"})", R"({"role":"user","content":5})", R"(["user"])",
                          R"(["user","a","b"])", R"("hello")", "null"})
    EXPECT_THROW(read_as<Message>(json::parse(bad)), platform::json::ReadError) << bad;
}

TEST(ViewContext, NullAndMissingAreAbsentAndOtherTypesFail) {
  using platform::json::read_as;
  auto view = read_as<ViewContext>(json::parse(R"({"tab":"Markets","marketTab":null,"pair":"btcusd","x":1})"));
  EXPECT_EQ(view, (ViewContext{.tab = "Markets", .pair = "btcusd"}));
  // Read by position, the null in the second place leaves that member absent and still counts, so
  // "c" lands in pair.
  EXPECT_EQ(read_as<ViewContext>(json::parse(R"(["a", null, "c"])")),
            (ViewContext{.tab = "a", .pair = "c"}));
  EXPECT_THROW(read_as<ViewContext>(json::parse(R"({"tab":5})")), platform::json::ReadError);
  EXPECT_THROW(read_as<ViewContext>(json::parse(R"([1])")), platform::json::ReadError);
}

// The dumps are compared as text, so ordered_json matters: plain json sorts keys and would put
// chart_data before text.
TEST(ChatResponse, LeavesAbsentChartAndAbsentChartMembersOut) {
  ChatResponse plain{.text = "hello", .provider = Provider::Gemini};
  EXPECT_EQ(ordered_json(plain).dump(), R"({"text":"hello","provider":"gemini"})");

  ChatResponse charted{.text = "t",
                       .provider = Provider::Claude,
                       .chart_data = ChartData{.pair = "btcusd", .timeframe = "1h", .label = "BTC"}};
  EXPECT_EQ(ordered_json(charted).dump(),
            R"({"text":"t","provider":"claude","chart_data":{"pair":"btcusd","timeframe":"1h","label":"BTC"}})");

  charted.chart_data->current_price = 50000.5;
  // The integer 49000 comes out as 49000.0 because the order's price is held as a floating-point
  // number.
  charted.chart_data->pending_order = PendingOrder{"buy", 49000, 0.25, "btcusd"};
  EXPECT_EQ(ordered_json(*charted.chart_data).dump(),
            R"({"pair":"btcusd","timeframe":"1h","label":"BTC","current_price":50000.5,)"
            R"("pending_order":{"side":"buy","price":49000.0,"quantity":0.25,"currency_pair":"btcusd"}})");
}

TEST(ChartSlot, TakeEmptiesTheSlotAndTheLaterStoreWins) {
  ChartSlot slot;
  EXPECT_FALSE(slot.take());
  slot.store(ChartData{.pair = "a"});
  slot.store(ChartData{.pair = "b"});
  EXPECT_EQ(slot.take()->pair, "b");
  EXPECT_FALSE(slot.peek());
}

}  // namespace
}  // namespace zavro::ai

namespace zavro::ai::tools {
namespace {

// Unknown names against a connected venue are the tool tests' (the
// dispatcher needs the focused venue first); here the read-only refusal,
// which answers before any venue is looked up.
TEST(ToolDispatch, ReadOnlyTurnsAnswerTheErrorObjectForEveryOtherTool) {
  zavro::test::TestApp app;
  ToolContext context{.app = app.app, .read_only = true};
  // An unknown name gets the read-only refusal, which shows that this check runs before the name
  // is looked up. block_on drives the task to its result.
  auto result = platform::runtime::block_on(execute_tool("no_such_tool", nlohmann::json::object(), context));
  EXPECT_EQ(result.dump(), R"({"error":"no_such_tool is not available while an event rule is checked"})");
  EXPECT_TRUE(is_error(result));
  for (const char* name : {"place_order", "arm_rule", "save_rule", "rebalance_portfolio", "open_wallet_swap"}) {
    EXPECT_FALSE(reads_only(name)) << name;
  }
  EXPECT_FALSE(is_error(nlohmann::json::array({1})));
  EXPECT_FALSE(is_error(nlohmann::json{{"ok", true}}));
}

TEST(ToolDispatch, OrdersMeetThePauseSwitchAtTheMomentOfSending) {
  EXPECT_EQ(paused_order_refusal(), std::nullopt);
  commands::pause::PAUSED.store(true);
  const auto refusal = paused_order_refusal();
  // Reset before the assertion: ASSERT_TRUE returns from the test on failure, and a flag left set
  // would pause orders for later tests in the process.
  commands::pause::PAUSED.store(false);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->dump(), R"({"error":"Trading is paused. Resume to place orders."})");
}

}  // namespace
}  // namespace zavro::ai::tools
