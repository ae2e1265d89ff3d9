/*
 * Checks how a command message from the page is turned into a handler call and how the outcome is
 * answered. Most tests register a few commands in a table of their own and push messages through
 * send(), which waits for the single reply; the last group uses the program's real table.
 * Arguments are read and checked before the handler runs, so a refused message must leave no
 * trace. Answers are compared as JSON, and as dumped text where the order of members matters.
 * Asynchronous commands need the runtime started first.
 */
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/pause.hpp"
#include "commands/theme.hpp"
#include "fakes/test_app.hpp"
#include "lib/command_table.hpp"
#include "lib/dispatcher.hpp"
#include "platform/page_error.hpp"
#include "platform/runtime.hpp"

namespace zavro::lib {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Sends one message and returns its answer; nothing when the table did not take it.
std::optional<CommandReply> send(const CommandTable& table, const platform::AppHandle& app, std::string name,
                                 json args, bool bytes = false) {
  // A synchronous command may reply before dispatch() returns and an asynchronous one later from
  // the runtime; waiting on a future covers both. The reply callback refers to this local promise,
  // so send() must not return while a reply is still due.
  std::promise<CommandReply> answer;
  auto future = answer.get_future();
  CommandMessage message{std::move(name), std::move(args), bytes,
                         [&answer](CommandReply reply) { answer.set_value(std::move(reply)); }};
  // Nobody will call the reply for a message that was not taken, so waiting would block forever.
  if (!table.dispatch(app, std::move(message))) return std::nullopt;
  return future.get();
}

struct Received {
  bool flag = false;
  std::optional<std::string> label;
  std::uint16_t port = 0;
};

// A table whose one command records what its handler got.
CommandTable probe_table(Received& got) {
  CommandTable table;
  // The descriptors at the end pair up by position with the handler's parameters: arg makes a key
  // required, opt lets it be absent or null.
  table.sync(
      "probe",
      [&got](bool flag, std::optional<std::string> label, std::uint16_t port) {
        got = {flag, std::move(label), port};
        return json{{"ok", true}};
      },
      arg<bool>("flag"), opt<std::string>("label"), arg<std::uint16_t>("port"));
  return table;
}

// One payload and its expected answer; name becomes the suffix of the test's name, so it may hold
// only letters, digits and underscores.
struct ArgCase {
  const char* name;
  json args;
  bool bytes;
  // Expected rejection text, or empty when the handler must run.
  std::string rejection;
};

class ArgumentReading : public testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentReading, AnswersTheShellTextsBeforeTheHandlerRuns) {
  test::TestApp t;
  Received got;
  got.port = 1;
  auto table = probe_table(got);
  auto reply = send(table, t.app, "probe", GetParam().args, GetParam().bytes);
  ASSERT_TRUE(reply);
  if (GetParam().rejection.empty()) {
    EXPECT_TRUE(reply->ok) << reply->value;
    EXPECT_EQ(reply->value, (ordered_json{{"ok", true}}));
  } else {
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->value, GetParam().rejection);
    EXPECT_EQ(got.port, 1) << "the handler must not run";
  }
}

// A number that does not fit, like 70000 or -1 for a port limited to 0 to 65535, is an invalid
// value; a wrong type, including the fraction 1.5, is an invalid type. Arguments are checked in
// declared order and the first failure ends the reading: with flag 1 and label 2, the bad label
// and the missing port go unmentioned. An array payload is treated as having no keys, while raw
// bytes get a text of their own.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentReading,
    testing::Values(
        ArgCase{"all_given", {{"flag", true}, {"label", "x"}, {"port", 7422}}, false, ""},
        ArgCase{"optional_absent", {{"flag", true}, {"port", 1}}, false, ""},
        ArgCase{"optional_null", {{"flag", true}, {"label", nullptr}, {"port", 1}}, false, ""},
        ArgCase{"extra_member_ignored", {{"flag", false}, {"foo", 1}, {"port", 1}}, false, ""},
        ArgCase{"required_missing",
                {{"port", 1}},
                false,
                "invalid args `flag` for command `probe`: command probe missing required key flag"},
        ArgCase{"required_null",
                {{"flag", nullptr}, {"port", 1}},
                false,
                "invalid args `flag` for command `probe`: invalid type: null, expected a boolean"},
        ArgCase{"bool_given_as_text",
                {{"flag", "true"}, {"port", 1}},
                false,
                "invalid args `flag` for command `probe`: invalid type: string \"true\", expected a boolean"},
        ArgCase{"optional_of_wrong_type",
                {{"flag", true}, {"label", 5}, {"port", 1}},
                false,
                "invalid args `label` for command `probe`: invalid type: integer `5`, expected a string"},
        ArgCase{"integer_out_of_range",
                {{"flag", true}, {"port", 70000}},
                false,
                "invalid args `port` for command `probe`: invalid value: integer `70000`, expected u16"},
        ArgCase{"negative_integer",
                {{"flag", true}, {"port", -1}},
                false,
                "invalid args `port` for command `probe`: invalid value: integer `-1`, expected u16"},
        ArgCase{"fraction_for_integer",
                {{"flag", true}, {"port", 1.5}},
                false,
                "invalid args `port` for command `probe`: invalid type: floating point `1.5`, expected u16"},
        ArgCase{"first_bad_argument_is_reported",
                {{"flag", 1}, {"label", 2}},
                false,
                "invalid args `flag` for command `probe`: invalid type: integer `1`, expected a boolean"},
        ArgCase{"payload_not_an_object",
                json::array({true}),
                false,
                "invalid args `flag` for command `probe`: command probe missing required key flag"},
        ArgCase{"bytes_payload",
                json::object(),
                true,
                "invalid args `flag` for command `probe`: command probe expected a value for key flag but "
                "the IPC call used a bytes payload"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Dispatcher, PassesTheReadValuesToTheHandler) {
  test::TestApp t;
  Received got;
  auto table = probe_table(got);
  // 65535 is the largest port the type holds, so both ends of the range, with 0 below, must pass.
  ASSERT_TRUE(send(table, t.app, "probe", {{"flag", true}, {"label", "abc"}, {"port", 65535}}));
  EXPECT_TRUE(got.flag);
  EXPECT_EQ(got.label, "abc");
  EXPECT_EQ(got.port, 65535);
  // Null must overwrite the abc left from the first call.
  ASSERT_TRUE(send(table, t.app, "probe", {{"flag", false}, {"label", nullptr}, {"port", 0}}));
  EXPECT_EQ(got.label, std::nullopt);
}

TEST(Dispatcher, AnswersHandlerOutcomes) {
  test::TestApp t;
  CommandTable table;
  table.sync("nothing", [] {});
  // An ordinary exception is answered with its message as a plain string, whereas a
  // CommandRejection is answered with the JSON value it carries.
  table.sync("fails", []() -> int { throw std::runtime_error("OKX HTTP 500 Internal Server Error: {}"); });
  table.sync("rejects", []() -> int { throw CommandRejection(json{{"kind", "no_data"}}); });
  table.sync("maybe", []() -> std::optional<std::string> { return std::nullopt; });
  // The app_handle marker hands the handler the app given to dispatch and reads nothing from the
  // message.
  table.sync("app", [](const platform::AppHandle& app) { return app.data_dir().string(); }, app_handle);

  auto nothing = send(table, t.app, "nothing", json::object());
  EXPECT_TRUE(nothing->ok);
  EXPECT_TRUE(nothing->value.is_null());

  auto fails = send(table, t.app, "fails", json::object());
  EXPECT_FALSE(fails->ok);
  EXPECT_EQ(fails->value, "OKX HTTP 500 Internal Server Error: {}");

  auto rejects = send(table, t.app, "rejects", json::object());
  EXPECT_FALSE(rejects->ok);
  EXPECT_EQ(rejects->value, (ordered_json{{"kind", "no_data"}}));

  // No value is a success answered with null, not a failure.
  EXPECT_TRUE(send(table, t.app, "maybe", json::object())->value.is_null());
  EXPECT_EQ(send(table, t.app, "app", json::object())->value, t.dir.path().string());
  // A command without arguments still runs when the call carried raw bytes.
  EXPECT_TRUE(send(table, t.app, "nothing", json::object(), true)->ok);
}

// A record with an ordered writer whose members are not in name order.
struct Quote {
  std::string pair;
  double bid = 0;
  double ask = 0;
};
// Written for ordered_json only, which keeps members in insertion order. Plain json sorts them by
// name, so a record passed through it on the way out would start with ask.
void to_json(ordered_json& j, const Quote& q) { j = ordered_json{{"pair", q.pair}, {"bid", q.bid}, {"ask", q.ask}}; }

platform::runtime::Task<Quote> quote_later() { co_return Quote{"BTC-USD", 1, 2}; }
platform::runtime::Task<json> dynamic_later() { co_return json{{"zeta", 1}, {"alpha", 2}}; }

TEST(Dispatcher, AnswersRecordsInDeclaredOrderAndDynamicValuesSorted) {
  platform::runtime::start();
  test::TestApp t;
  CommandTable table;
  table.sync("quote", [] { return Quote{"BTC-USD", 1, 2}; });
  table.sync("quotes", [] { return std::vector<Quote>{{"A", 1, 2}}; });
  // The map sorts its venues, so bitget comes before okx, while the quotes inside keep pair, bid,
  // ask.
  table.sync("by_venue", [] { return std::map<std::string, Quote>{{"okx", {"B", 3, 4}}, {"bitget", {"C", 5, 6}}}; });
  table.sync("maybe_quote", []() -> std::optional<Quote> { return Quote{"D", 7, 8}; });
  table.sync("dynamic", [] { return json{{"zeta", 1}, {"alpha", 2}}; });
  table.sync("refuses", []() -> int { throw CommandRejection(ordered_json(Quote{"E", 9, 10})); });
  table.async("quote_later", &quote_later);
  table.async("dynamic_later", &dynamic_later);

  struct Case {
    const char* command;
    bool ok;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"quote", true, R"({"pair":"BTC-USD","bid":1.0,"ask":2.0})"},
      {"quotes", true, R"([{"pair":"A","bid":1.0,"ask":2.0}])"},
      {"by_venue", true, R"({"bitget":{"pair":"C","bid":5.0,"ask":6.0},"okx":{"pair":"B","bid":3.0,"ask":4.0}})"},
      {"maybe_quote", true, R"({"pair":"D","bid":7.0,"ask":8.0})"},
      {"dynamic", true, R"({"alpha":2,"zeta":1})"},
      {"refuses", false, R"({"pair":"E","bid":9.0,"ask":10.0})"},
      {"quote_later", true, R"({"pair":"BTC-USD","bid":1.0,"ask":2.0})"},
      {"dynamic_later", true, R"({"alpha":2,"zeta":1})"},
  };
  for (const auto& c : cases) {
    auto reply = send(table, t.app, c.command, json::object());
    ASSERT_TRUE(reply) << c.command;
    EXPECT_EQ(reply->ok, c.ok) << c.command;
    // Comparing text catches a changed order and also pins 1.0, which must not shrink to 1.
    EXPECT_EQ(reply->value.dump(), c.text) << c.command;
  }
}

TEST(Dispatcher, LeavesUnknownNamesToTheShell) {
  test::TestApp t;
  CommandTable table;
  table.sync("get_theme", [] { return 1; });
  bool resolved = false;
  // Wrong case, a trailing space, a missing letter and no name at all: matching is exact, and the
  // reply callback must stay unused so that the shell can still answer.
  for (const char* name : {"Get_theme", "get_theme ", "get_them", ""}) {
    CommandMessage message{name, json::object(), false, [&](CommandReply) { resolved = true; }};
    EXPECT_FALSE(table.dispatch(t.app, std::move(message))) << name;
  }
  EXPECT_FALSE(resolved);
}

TEST(Dispatcher, RefusesToRegisterANameTwice) {
  CommandTable table;
  table.sync("x", [] {});
  // A second handler must neither replace the first nor be dropped unnoticed.
  EXPECT_THROW(table.sync("x", [] {}), std::logic_error);
}

// Takes its text by value: the coroutine may run after the caller's argument is gone, and a
// reference would dangle.
platform::runtime::Task<std::string> echo_later(std::string text) { co_return text + "!"; }
// The co_return that is not reached makes this function a coroutine, so the exception is raised
// inside the task and not at the call.
platform::runtime::Task<void> fail_later() {
  throw std::runtime_error("venue down");
  co_return;
}

platform::runtime::Task<int> no_quote_later() {
  throw platform::PageError("No venue could quote this swap. x", {{"failures", json::array()}});
  co_return 0;
}

// A failure that tells the page what it is: the same message, the details
// beside it, the message first; from either kind of command.
TEST(Dispatcher, AnswersAFailureWithDetailsAsAnObject) {
  platform::runtime::start();
  test::TestApp t;
  CommandTable table;
  table.sync("unset", []() -> int { throw platform::NotConfigured("Definitive isn't set up in this build."); });
  table.async("no_quote", &no_quote_later);
  // The code of the first comes from NotConfigured itself, as the handler gives only a message;
  // the failures of the second are the details passed to PageError.
  const std::pair<const char*, ordered_json> cases[] = {
      {"unset", {{"message", "Definitive isn't set up in this build."}, {"code", "not_configured"}}},
      {"no_quote", {{"message", "No venue could quote this swap. x"}, {"failures", json::array()}}},
  };
  for (const auto& [name, expected] : cases) {
    auto reply = send(table, t.app, name, json::object());
    EXPECT_FALSE(reply->ok) << name;
    EXPECT_EQ(reply->value.dump(), expected.dump()) << name;
  }
}

TEST(Dispatcher, RunsAsynchronousCommandsOnTheRuntime) {
  platform::runtime::start();
  test::TestApp t;
  CommandTable table;
  table.async("echo", &echo_later, arg<std::string>("text"));
  table.async("fail", &fail_later);
  EXPECT_TRUE(table.is_async("echo"));

  auto echo = send(table, t.app, "echo", {{"text", "hi"}});
  EXPECT_TRUE(echo->ok);
  EXPECT_EQ(echo->value, "hi!");

  auto bad_args = send(table, t.app, "echo", {{"text", false}});
  EXPECT_FALSE(bad_args->ok);
  EXPECT_EQ(bad_args->value,
            "invalid args `text` for command `echo`: invalid type: boolean `false`, expected a string");

  auto fail = send(table, t.app, "fail", json::object());
  EXPECT_FALSE(fail->ok);
  EXPECT_EQ(fail->value, "venue down");
}

// The program's own table, through lib::dispatch.
std::optional<CommandReply> call(const platform::AppHandle& app, std::string name, json args) {
  return send(command_table(), app, std::move(name), std::move(args));
}

TEST(CommandTable, HoldsTheShellCommandsAllSynchronous) {
  // Further commands in the table do not fail this test; one of these missing or made asynchronous
  // does.
  std::vector<std::string> shell = {"clear_key",     "get_account_value", "get_pause_state", "get_settings",
                                    "get_theme",     "key_status",        "open_external",   "save_keys",
                                    "save_settings", "set_pause_state",   "set_theme"};
  const auto names = command_table().names();
  for (const auto& name : shell) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    EXPECT_FALSE(command_table().is_async(name)) << name;
  }
  // Names differing only in case are different commands.
  EXPECT_EQ(std::find(names.begin(), names.end(), "Get_Theme"), names.end());
}

TEST(CommandTable, RefusedArgumentsLeaveStateAlone) {
  test::TestApp t;
  auto theme = call(t.app, "set_theme", json::object());
  EXPECT_FALSE(theme->ok);
  EXPECT_EQ(theme->value,
            "invalid args `mode` for command `set_theme`: command set_theme missing required key mode");
  // Looks at the stored settings, since get_theme() answers system when nothing is stored and
  // would not show whether something was written.
  EXPECT_FALSE(t.app.settings().get("theme"));

  // PAUSED belongs to the whole process and not to the TestApp, so it is set to a known value here
  // and put back at the end for the tests that follow.
  commands::pause::PAUSED.store(false);
  auto pause = call(t.app, "set_pause_state", {{"paused", "true"}});
  EXPECT_FALSE(pause->ok);
  EXPECT_FALSE(commands::pause::get_pause_state());
  EXPECT_TRUE(t.events->named("pause-state-changed").empty());

  // An unknown key does not refuse the call, so the pause really takes effect.
  auto extra = call(t.app, "set_pause_state", {{"paused", true}, {"foo", 1}});
  EXPECT_TRUE(extra->ok);
  EXPECT_TRUE(commands::pause::get_pause_state());
  commands::pause::PAUSED.store(false);
}

TEST(CommandTable, GetSettingsAnswersTheRecordInDeclaredOrder) {
  test::TestApp t;
  auto reply = call(t.app, "get_settings", json::object());
  ASSERT_TRUE(reply && reply->ok);
  // Sorted by name the answer would begin with "ai_provider".
  const std::string text = reply->value.dump();
  // rfind() with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(text.rfind(R"({"paused":false,"dry_run":true,"max_order_usd":0.0,"poll_ms":10000,)", 0), 0u) << text;
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply->value.items()) keys.push_back(key);
  // Adding, removing or moving a settings member has to be mirrored here.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "paused", "dry_run", "max_order_usd", "poll_ms", "sfox_environment", "ai_provider",
                      "gemini_thinking_budget", "analysis_depth", "trusted_sources", "exchanges_enabled",
                      "alerts_popup", "alerts_sound", "alerts_volume", "mobile_enabled", "mobile_port",
                      "license_server_url", "license_check_url", "onboarding_done", "primary_platform",
                      "exchanges_order", "web3_rpc_overrides"}));
  // Nested records keep theirs too.
  EXPECT_EQ(reply->value["trusted_sources"][0].dump().rfind(R"({"id":)", 0), 0u);
}

TEST(CommandTable, GlobalDispatchLeavesUnknownNames) {
  test::TestApp t;
  // Taking the message would call this callback or set the theme to dark; the untouched default
  // system shows that neither happened.
  CommandMessage message{"Set_theme", {{"mode", "dark"}}, false, [](CommandReply) { FAIL(); }};
  EXPECT_FALSE(dispatch(t.app, std::move(message)));
  EXPECT_EQ(commands::theme::get_theme(t.app), "system");
}

}  // namespace
}  // namespace zavro::lib
