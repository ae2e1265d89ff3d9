// The nine rule tools called by each provider's tool loop against its
// loopback fake: the model saves one rule of every kind, lists them and arms
// a staged one, and each answer reaches the model in the next request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/endpoint.hpp"
#include "ai/router.hpp"
#include "fakes/fake_providers.hpp"
#include "rule_fixture.hpp"

namespace zavro::ai::tools {
namespace {

using nlohmann::json;
using watcher::types::Rule;

// One tool call in a form no provider owns. The test turns each Call into the shape the provider
// under test expects, so the three providers are scripted from the same list.
struct Call {
  std::string name;
  json input;
};

// One call of each tool; the arming goes to a rule staged before the turn.
std::vector<Call> every_tool() {
  // The order matters. The seven saves come first, list_rules runs after them, and arm_rule names
  // event_staged, which the constructor has already stored. "Core" is found because the
  // constructor saves a template of that name.
  return {
      {"save_event_rule", {{"name", "cpi"}, {"event_name", "CPI"}, {"event_condition_value", "hot"},
                           {"action_side", "sell"}, {"action_currency_pair", "btcusd"}}},
      {"save_event_rebalance_rule", {{"name", "nfp"}, {"event_name", "NFP"}, {"event_condition_value", "below"},
                                     {"rebalance_template", "Core"}}},
      {"save_pnl_rule", {{"name", "tp"}, {"condition", "roi_above"}, {"value", 1}}},
      {"save_spread_rule", {{"name", "arb"}, {"pair", "btcusd"}, {"condition", "any_venue_arb"}}},
      {"save_schedule", {{"name", "dca"}, {"cron_expression", "0 0 9 * * Mon"}, {"description", "Mondays"},
                         {"action_type", "place_order"}, {"action_side", "buy"}, {"action_currency_pair", "btcusd"}}},
      {"save_rule", {{"name", "alert"}, {"trigger_asset", "btcusd"}, {"trigger_condition", "price_above"},
                     {"trigger_value", 100000}, {"action_type", "notify"}}},
      {"save_indicator_rule", {{"name", "rsi"}, {"asset", "btcusd"}, {"indicator", "rsi"}, {"interval", "1h"},
                               {"condition", "cross_below"}, {"level", 30}}},
      {"list_rules", json::object()},
      {"arm_rule", {{"rule_id", "event_staged"}}},
  };
}

// Runs once per provider. The constructor prepares what a chat turn needs: an endpoint pointing at
// the loopback server, a template, a staged rule and the user's consent.
class RuleToolsInTheLoop : public test::RuleToolTest, public ::testing::WithParamInterface<Provider::Value> {
 protected:
  // As a member it is built before the constructor body runs, so base_url() is usable there.
  fakes::FakeServer server;

  RuleToolsInTheLoop() {
    ai::use_test_endpoint(GetParam(), ai::Endpoint{server.base_url()});
    save_template("tpl_1", "Core");
    Rule staged;
    staged.id = "event_staged";
    staged.name = "Staged";
    staged.type = "event_trigger";
    watcher::store::upsert(staged);
    // Name and arguments equal the arm_rule call in every_tool(), so the call the model makes is
    // the one the user confirmed.
    confirmed = {{"arm_rule", {{"rule_id", "event_staged"}}}};  // the user's YES of an earlier reply
    platform::runtime::start();
  }
  // The endpoint override outlives the fixture unless it is cleared. This body runs before the
  // server member is destroyed, so the provider never points at a stopped server.
  ~RuleToolsInTheLoop() override { ai::use_test_endpoint(GetParam(), std::nullopt); }

  ChatResponse chat(std::string key) {
    ToolContext c = context();
    c.provider = GetParam();
    c.api_key = std::move(key);
    c.analysis_depth = "high";
    return run(ai::router::chat("Set up my rules.", {}, c));
  }
};

// Each branch scripts two model replies, one holding all nine calls and one holding the closing
// text. The checks then follow the results through the reply, the rules file, the second request
// and the raised notices.
TEST_P(RuleToolsInTheLoop, EveryRuleToolAnswersTheModel) {
  const auto calls = every_tool();
  std::unique_ptr<fakes::FakeProvider> fake;
  std::string key;
  switch (GetParam()) {
    case Provider::Claude: {
      auto claude = std::make_unique<fakes::FakeAnthropic>(server);
      std::vector<fakes::FakeAnthropic::ToolUse> uses;
      // The index makes every id distinct, toolu_0 to toolu_8, so a result can be matched to its
      // call.
      for (std::size_t i = 0; i < calls.size(); ++i)
        uses.push_back({"toolu_" + std::to_string(i), calls[i].name, calls[i].input});
      claude->script({fakes::FakeAnthropic::tool_use(uses), fakes::FakeAnthropic::text("Done. Shall I place it?")});
      key = fakes::FakeAnthropic::kDefaultKey;
      fake = std::move(claude);
      break;
    }
    case Provider::OpenAI: {
      auto openai = std::make_unique<fakes::FakeOpenAi>(server);
      std::vector<fakes::FakeOpenAi::ToolCall> tool_calls;
      // Here the arguments travel as JSON text, hence dump(); the other two fakes take the JSON
      // value itself.
      for (std::size_t i = 0; i < calls.size(); ++i)
        tool_calls.push_back({"call_" + std::to_string(i), calls[i].name, calls[i].input.dump()});
      openai->script({fakes::FakeOpenAi::tool_calls(tool_calls), fakes::FakeOpenAi::text("Done. Shall I place it?")});
      key = fakes::FakeOpenAi::kDefaultKey;
      fake = std::move(openai);
      break;
    }
    case Provider::Gemini: {
      auto gemini = std::make_unique<fakes::FakeGemini>(server);
      std::vector<fakes::FakeGemini::FunctionCall> function_calls;
      for (const auto& call : calls) function_calls.push_back({call.name, call.input});
      gemini->script({fakes::FakeGemini::function_calls(function_calls), fakes::FakeGemini::text("Done. Shall I place it?")});
      key = fakes::FakeGemini::kDefaultKey;
      fake = std::move(gemini);
      break;
    }
  }
  const ChatResponse reply = chat(key);
  // This is the second scripted reply, so the loop went on after the tool calls and stopped at
  // plain text.
  EXPECT_EQ(reply.text, "Done. Shall I place it?");

  const auto stored_rules = rules();
  // Seven saves plus the rule staged by the constructor; listing and arming add none.
  ASSERT_EQ(stored_rules.size(), 8u);
  std::map<std::string, bool> active;
  for (const auto& r : stored_rules) active[r.name] = r.active;
  // Of the saved rules only the alerts are on: arb, alert and rsi. Staged is on because the turn
  // armed it.
  EXPECT_EQ(active, (std::map<std::string, bool>{{"Staged", true}, {"cpi", false}, {"nfp", false}, {"tp", false},
                                                 {"arb", true}, {"dca", false}, {"alert", true}, {"rsi", true}}));

  const auto received = fake->received();
  ASSERT_EQ(received.size(), 2u);
  // The answers are searched in the dumped body, where nested JSON has its quotes escaped. The
  // phrases contain no quotes, so they match at any depth of nesting.
  const std::string results = received[1].body.dump();
  for (const char* answer : {"Event rule STAGED (inactive)", "Event rebalance rule STAGED (inactive)",
                             "Perp PnL rule STAGED (inactive)", "Spread rule saved", "Schedule saved",
                             "Alert saved and active", "is now ARMED", "armed_count"})
    EXPECT_THAT(results, ::testing::HasSubstr(answer)) << answer;
  std::vector<std::string> titles;
  // A raised line reads "title | text | kind"; the cut at the first separator leaves the title.
  for (const auto& line : raised()) titles.push_back(line.substr(0, line.find(" | ")));
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Rule saved (chat)"), 7);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Rule armed (chat)"), 1);
}

// The parameter is the bare enum value, so it is wrapped in Provider again to get the name shown
// for each run.
INSTANTIATE_TEST_SUITE_P(Providers, RuleToolsInTheLoop,
                         ::testing::Values(Provider::Claude, Provider::OpenAI, Provider::Gemini),
                         [](const auto& info) { return std::string(Provider(info.param).as_str()); });

}  // namespace
}  // namespace zavro::ai::tools
