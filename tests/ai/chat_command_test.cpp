// The command "chat" through the real dispatcher, as the page calls it:
// its refusals, its argument reading, and whole turns against the provider
// fakes with the "chat-progress" events the page receives. The keys live in
// an in-memory keychain, and in a throwaway Secret Service in the
// ai_chat_keychain run.
#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>

#include "ai/turn_fixture.hpp"
#include "commands/command_call.hpp"
#include "commands/pause.hpp"
#include "platform/keychain.hpp"

namespace zavro::ai {
namespace {

using fakes::FakeAnthropic;
using fakes::FakeGemini;
using fakes::FakeOpenAi;
using nlohmann::json;
using namespace test;

// Sends altered copies of one baseline argument object to the command and compares the refusal
// text or the complete reply. The first fixture owns the app and the loopback server and clears
// the pause flag, which outlives a test; the second builds on it for whole turns and can swap the
// keychain. A turn test sets up its fake, the endpoint override, a saved key and the scripted
// replies before it makes the call, then reads the reply, the events and the requests the fake
// received.
json chat_args(std::string provider, json extra = json::object()) {
  json args{{"provider", std::move(provider)}, {"message", "Hi there"}, {"history", json::array()}, {"environment", "staging"}};
  // Top-level keys of extra replace the baseline's, so {"history", nullptr} sends a null history
  // rather than leaving the key out.
  args.update(extra);
  return args;
}

struct ChatCommand : ::testing::Test {
  ChatCommand() { platform::runtime::start(); }  // async commands run on the shared runtime
  zavro::test::TestApp app;
  fakes::FakeServer server;

  // Runs after a failed assertion too, so a test that stops while paused does not leave later
  // tests of the process paused.
  void TearDown() override { commands::pause::PAUSED.store(false); }

  // Gives the error text, or the JSON dump of an error that is no string. An unexpected success is
  // recorded and its dump returned, so the caller's comparison shows what came back.
  std::string refusal(const json& args) {
    auto reply = zavro::test::call(app.app, "chat", args);
    EXPECT_FALSE(reply.ok) << reply.value.dump();
    return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
  }
};

TEST_F(ChatCommand, RefusesWhilePausedBeforeReadingTheKeychain) {
  // A keychain read would fail the turn with another text.
  app.keychain->fail(platform::keychain::MemoryKeychain::Op::Read, "claude");
  commands::pause::PAUSED.store(true);
  EXPECT_EQ(refusal(chat_args("claude")), "AI is paused. Resume to send messages.");
  // The same call without the pause now meets the injected failure, which proves the trap was set
  // during the first call.
  commands::pause::PAUSED.store(false);
  EXPECT_EQ(refusal(chat_args("claude")), "keychain read failed for claude: injected failure");
}

TEST_F(ChatCommand, ProviderAndKeyRefusals) {
  // The refusal quotes the name lower-cased; the aliases below are matched in any of these
  // spellings and refused under the provider's own name.
  EXPECT_EQ(refusal(chat_args("Claude-3")), "unknown provider: claude-3");
  EXPECT_EQ(refusal(chat_args("anthropic")), "No API key set for claude. Add it in Settings.");
  EXPECT_EQ(refusal(chat_args("CHATGPT")), "No API key set for openai. Add it in Settings.");
  EXPECT_EQ(refusal(chat_args("Google")), "No API key set for gemini. Add it in Settings.");
}

TEST_F(ChatCommand, MalformedArgumentsFailBeforeAnything) {
  commands::pause::PAUSED.store(true);  // argument reading comes first
  for (const json& args : {chat_args("claude", {{"history", json::parse(R"([{"role":"user"}])")}}),
                           chat_args("claude", {{"viewContext", json::parse(R"({"tab":5})")}}),
                           chat_args("claude", {{"history", nullptr}}),
                           json{{"provider", "claude"}, {"message", "x"}, {"history", json::array()}}}) {
    const auto text = refusal(args);
    EXPECT_EQ(text.rfind("invalid args `", 0), 0u) << text;
  }
}

// A whole turn of each provider through the dispatcher.
class ChatTurn : public ChatCommand {
 protected:
  void SetUp() override {
    // The variable's presence counts, even with an empty value. SetUp runs after the members are
    // built, so this keychain takes over from the one in use until then.
    if (std::getenv("HELIX_TEST_SECRET_SERVICE")) {
      keychain_ = platform::keychain::secret_service();
      vault::keychain_backend::use_keychain(keychain_);
    }
  }
  void TearDown() override {
    // Entries in a Secret Service outlast the test, so all three possible items are deleted,
    // whichever the test saved.
    if (keychain_)
      for (const char* item : {"claude", "openai", "gemini"}) vault::keychain_backend::delete_key(item);
    ChatCommand::TearDown();
  }
  std::shared_ptr<platform::keychain::Keychain> keychain_;
};

TEST_F(ChatTurn, ClaudeAnswersWithProgressEventsAndNoChartKey) {
  FakeAnthropic claude(server);
  EndpointOverride endpoint(Provider::Claude, server.base_url());
  vault::keychain_backend::save_key("claude", FakeAnthropic::kDefaultKey);
  // The first reply asks for a tool and the second ends the turn: hence two requests and the
  // events thinking, tool, thinking below.
  claude.script({FakeAnthropic::tool_use({{"toolu_1", "no_such_tool", json::object()}}), FakeAnthropic::text("Hello!")});

  ::testing::internal::CaptureStderr();
  auto reply = zavro::test::call(
      app.app, "chat",
      chat_args("Claude", {{"platform", "okx"},
                           {"history", json::parse(R"([{"role":"user","content":"a"},["assistant","b"]])")},
                           {"viewContext", json::parse(R"({"pair":"btcusd","tab":null})")}}));
  const auto log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  // Every reply carries the id the page sends back with the user's YES.
  EXPECT_TRUE(std::regex_match(reply.value.value("reply_id", ""), std::regex("[0-9a-f]{32}"))) << reply.value.dump();
  // The id differs from reply to reply, so it is checked by its shape and removed before the exact
  // comparison, which also shows that there is no chart key.
  reply.value.erase("reply_id");
  EXPECT_EQ(reply.value.dump(), R"({"text":"Hello!","provider":"claude"})");

  auto events = app.events->named("chat-progress");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload.dump(), R"({"stage":"thinking"})");
  EXPECT_EQ(events[1].payload.dump(), R"({"label":"Working…","stage":"tool","tool":"no_such_tool"})");
  EXPECT_EQ(events[2].payload.dump(), R"({"stage":"thinking"})");

  auto seen = claude.received();
  ASSERT_EQ(seen.size(), 2u);
  const std::string system = seen[0].body["system"][0]["text"];
  EXPECT_NE(system.find("\nCURRENT FOCUS: OKX (okx). When in doubt"), std::string::npos);
  EXPECT_NE(system.find("CURRENT SCREEN: The user is the chart shows btcusd."), std::string::npos);
  EXPECT_EQ(seen[0].body["messages"].size(), 3u);
  // A name that is no tool first needs the focused venue's adapter, which
  // has no keys here.
  EXPECT_EQ(seen[1].body["messages"][4]["content"][0]["content"], R"({"error":"missing credentials for okx_api_key"})");
  EXPECT_EQ(log.find(FakeAnthropic::kDefaultKey), std::string::npos);
  EXPECT_NE(log.find("[chat] round 1: stop_reason=end_turn"), std::string::npos) << log;
}

TEST_F(ChatTurn, OpenAiAndGeminiAnswerThroughTheSameCommand) {
  FakeOpenAi openai(server);
  FakeGemini gemini(server);
  EndpointOverride openai_endpoint(Provider::OpenAI, server.base_url());
  EndpointOverride gemini_endpoint(Provider::Gemini, server.base_url());
  vault::keychain_backend::save_key("openai", FakeOpenAi::kDefaultKey);
  vault::keychain_backend::save_key("gemini", FakeGemini::kDefaultKey);
  // The arguments break off in the middle of the JSON, yet the turn goes on to a second request
  // and a normal answer.
  openai.script({FakeOpenAi::tool_calls({{"call_1", "get_price", "{\"pair\":"}}), FakeOpenAi::text("from gpt")});
  gemini.script({FakeGemini::function_calls({{"get_price", {{"pair", "btcusd"}}}}), FakeGemini::text("from gemini")});

  auto first = zavro::test::call(app.app, "chat", chat_args("gpt"));
  ASSERT_TRUE(first.ok) << first.value.dump();
  const std::string first_id = first.value.value("reply_id", "");
  first.value.erase("reply_id");
  EXPECT_EQ(first.value.dump(), R"({"text":"from gpt","provider":"openai"})");
  auto second = zavro::test::call(app.app, "chat", chat_args("GEMINI", {{"platform", nullptr}, {"viewContext", nullptr}}));
  ASSERT_TRUE(second.ok) << second.value.dump();
  // The first id is the fallback, so a missing id fails here just as a repeated one does.
  EXPECT_NE(second.value.value("reply_id", first_id), first_id);
  second.value.erase("reply_id");
  EXPECT_EQ(second.value.dump(), R"({"text":"from gemini","provider":"gemini"})");
  EXPECT_TRUE(app.events->named("chat-progress").empty());
  EXPECT_EQ(openai.received().size(), 2u);
  EXPECT_EQ(gemini.received().size(), 2u);
  // The settings' default budget reaches the request.
  EXPECT_EQ(gemini.received()[0].body["generationConfig"]["thinkingConfig"]["thinkingBudget"], 1024);
}

}  // namespace
}  // namespace zavro::ai
