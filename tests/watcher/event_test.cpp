// The event watcher against the loopback language-model fakes, the fake
// venues and the rebalancing commands: when rules are asked, how a reply is
// read, and each way a detected rule acts.

#include <algorithm>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "ai/endpoint.hpp"
#include "ai/rule_tools_ops.hpp"
#include "commands/rules.hpp"
#include "commands/portfolio.hpp"
#include "fakes/fake_providers.hpp"
#include "loop_fixture.hpp"
#include "platform/json.hpp"
#include "portfolio/store.hpp"
#include "web3/session.hpp"
#include "watcher/event.hpp"

namespace zavro::watcher::event {
namespace {

using fakes::FakeAnthropic;
using test::LoopTest;
using test::Note;
using test::PlatformId;
using types::Rule;

// 2026-01-05 14:00:00 UTC.
constexpr std::int64_t kStart = 1767621600000;

// An active rule on okx with no window, no guard and no action, so a detection only raises a
// notification. Its name, "E-" plus the id, is what the expected titles and bodies contain.
Rule event_rule(std::string id, std::string event_name, std::string expected) {
  Rule r;
  r.id = std::move(id);
  r.name = "E-" + r.id;
  r.type = "event_trigger";
  r.active = true;
  r.platform = "okx";
  r.event = types::EventTrigger{std::move(event_name), std::move(expected), std::nullopt, std::nullopt};
  return r;
}

// A one-shot rule that fires when the outcome contains "below". A wallet rebalance is marked by
// the action's platform, and a nullopt template stands for a rule that was saved without one.
Rule rebalance_rule(std::string id, std::optional<std::string> template_id, bool wallet) {
  Rule r = event_rule(std::move(id), "NFP", "below");
  r.platform.reset();
  r.one_shot = true;
  types::Action a;
  a.type = "rebalance";
  a.template_id = std::move(template_id);
  if (wallet) a.platform = "wallet";
  r.action = std::move(a);
  return r;
}

// The model's reply as JSON text. Empty parts are left out, so answer(true) is a detection with
// neither outcome nor summary.
std::string answer(bool detected, std::string outcome = "", std::string summary = "") {
  nlohmann::json j = {{"detected", detected}};
  if (!outcome.empty()) j["outcome"] = outcome;
  if (!summary.empty()) j["summary"] = summary;
  return j.dump();
}

// Runs single passes of the watcher by hand. A test stores rules, sets the model's reply, moves
// the clock and runs a pass, then looks at notifications, stored rules, placed orders and the
// number of questions. state carries over from pass to pass, as it would within one run of the
// app.
class EventWatch : public LoopTest {
 protected:
  fakes::FakeServer server;
  FakeAnthropic claude{server};
  // The watcher reads its time from this clock, apart from the fixture's other clock, which drive
  // uses to carry the pass through.
  platform::runtime::FakeClock event_clock{kStart};
  std::shared_ptr<fakes::FakeVenue> okx = connect(PlatformId::Okx);
  WatchState state;
  // The handler reads this at each question, so a test can change the answer between passes.
  std::string reply = answer(false);

  EventWatch() {
    // All three providers point to the loopback server, so a test that changes the provider
    // setting can't reach a real service.
    for (auto p : {ai::Provider::Claude, ai::Provider::OpenAI, ai::Provider::Gemini})
      ai::use_test_endpoint(p, ai::Endpoint{server.base_url()});
    vault::keychain_backend::save_key("claude", FakeAnthropic::kDefaultKey);
    settings([](auto& s) { s.ai_provider = "claude"; });
    claude.handle([this](const fakes::ProviderCall&) { return FakeAnthropic::text(reply); });
    platform::runtime::start();
  }
  // The endpoints are kept outside the fixture and must not point to this server once it is gone.
  // A destructor body runs before the members are destroyed, so the server still exists here.
  ~EventWatch() override {
    for (auto p : {ai::Provider::Claude, ai::Provider::OpenAI, ai::Provider::Gemini})
      ai::use_test_endpoint(p, std::nullopt);
  }

  // One pass `seconds` after the previous one.
  void pass_after(int seconds) {
    // The time moves before the pass and stands still during it, so the first pass_after(30) runs
    // at 14:00:30 and not at 14:00:00.
    event_clock.advance(std::chrono::seconds(seconds));
    fakes::drive(clock, pass(t.app, state, event_clock));
  }
  // Counts the requests Claude received, not the rules checked: a question with one tool round
  // counts twice, and questions to other providers don't count at all.
  std::size_t asked() const { return claude.received().size(); }
  void save_template(std::string id, std::string name, std::vector<std::pair<std::string, double>> weights) {
    portfolio::types::AllocationTemplate tmpl;
    tmpl.id = std::move(id);
    tmpl.name = std::move(name);
    for (auto& [symbol, weight] : weights) tmpl.assets.push_back({symbol, weight, portfolio::types::classify(symbol)});
    // Loads and appends, because saving writes the whole list; without the load a second template
    // would replace the first.
    auto list = portfolio::store::load_templates(t.app);
    list.push_back(std::move(tmpl));
    portfolio::store::save_templates(t.app, list);
  }
  // The question of the last request.
  std::string last_question() const {
    // Returned as dumped JSON, so quotes in the text are escaped and an expected text has to be
    // dumped as well.
    auto calls = claude.received();
    if (calls.empty()) return "";
    return calls.back().body["messages"][0]["content"].dump();
  }
};

TEST(EventReply, ExtractJsonTakesTheOneObjectOfTheReply) {
  struct Case {
    const char* reply;
    bool detected;
  };
  // Text and code fences around one object are ignored, and an object inside an array is
  // unwrapped. Two objects in one reply count as no detection whichever comes first, as does an
  // object that is cut off. Only a JSON true counts: "true" and 1 don't, and neither does a
  // missing key.
  const Case cases[] = {
      {R"({"detected": true, "outcome": "cut"})", true},
      {"Sure! Here it is:\n```json\n{\"detected\": true, \"outcome\": \"cut\"}\n```\nHope that helps.", true},
      {"no object at all", false},
      {"", false},
      {"} backwards {", false},
      {R"({"detected": true} and also {"detected": false})", false},
      {R"({"detected": false} {"detected": true})", false},
      {R"([{"detected": true, "outcome": "cut"}])", true},
      {"```json\n[ {\"detected\": true} ]\n```", true},
      {R"([true, "cut"])", false},
      {R"({"outcome": "cut", "summary": "no detected key"})", false},
      {R"({"detected": "true", "outcome": "cut"})", false},
      {R"({"detected": 1})", false},
      {R"({"detected": false})", false},
      {R"({"detected": true, "outcome": "cut")", false},
  };
  for (const auto& c : cases) {
    const auto value = extract_json(c.reply);
    // The key is looked up only after contains, since reading a missing key of a const object is
    // undefined, and get<bool> would throw on another type.
    const bool detected = value && value->is_object() && value->contains("detected") &&
                          (*value)["detected"].is_boolean() && (*value)["detected"].get<bool>();
    EXPECT_EQ(detected, c.detected) << c.reply;
  }
  // The braces are matched to the outermost object, so a nested one stays whole. An array without
  // an object gives no value.
  EXPECT_EQ(extract_json("x {\"a\": {\"b\": 1}} y"), (nlohmann::json{{"a", {{"b", 1}}}}));
  EXPECT_FALSE(extract_json("[1, 2]"));
}

TEST(EventWindow, BothEndsIncludedAndUnreadableWindowsNeverOpen) {
  // The window starts at 14:30:00 UTC and lasts 10 minutes, or 600,000 ms. The last millisecond
  // still belongs to it and the one after doesn't.
  types::EventTrigger e{"CPI", "hot", "2026-01-05T14:30:00Z", 10};
  const std::int64_t start = *platform::json::ms_from_rfc3339("2026-01-05T14:30:00Z");
  EXPECT_FALSE(is_in_window(e, start - 1));
  EXPECT_TRUE(is_in_window(e, start));
  EXPECT_TRUE(is_in_window(e, start + 600'000));
  EXPECT_FALSE(is_in_window(e, start + 600'001));
  // 16:30 at two hours ahead of UTC is the same instant as 14:30 UTC, so the offset has to be
  // applied rather than ignored.
  e.window_start = "2026-01-05T16:30:00+02:00";
  EXPECT_TRUE(is_in_window(e, start));
  e.window_start = "2026-01-05T14:30:00";  // no offset
  EXPECT_FALSE(is_in_window(e, start));
  e.window_start = "2026-01-05T14:30:00Z";
  e.window_duration_minutes.reset();
  EXPECT_FALSE(is_in_window(e, start));
  // This many minutes can't be expressed in milliseconds in 64 bits. The window must stay shut
  // instead of wrapping round to some other end.
  e.window_duration_minutes = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(is_in_window(e, start));
}

TEST_F(EventWatch, WithoutAWindowARuleIsAskedEveryFifteenMinutes) {
  add(event_rule("a", "FOMC rate decision", "cut"));
  std::vector<std::size_t> seen;
  // Pass i runs at (i + 1) times 30 seconds, so index 30 is at 930 s, exactly 900 s after the
  // first question. 62 passes reach 1860 s, just beyond the third.
  for (int i = 0; i < 62; ++i) {
    pass_after(30);
    seen.push_back(asked());
  }
  // Asked at the first pass (30 s), then at 930 s and 1830 s.
  EXPECT_EQ(seen[0], 1u);
  EXPECT_EQ(seen[29], 1u);
  EXPECT_EQ(seen[30], 2u);
  EXPECT_EQ(seen[59], 2u);
  EXPECT_EQ(seen[60], 3u);
  // Fixes the wording of the question. The event name and the expected outcome both appear in it
  // in quotes, which other tests use to tell which rule is being asked about.
  EXPECT_EQ(last_question(),
            nlohmann::json("Has there been a \"FOMC rate decision\" announcement or release in the last 30 minutes? "
                           "If yes, what was the outcome? Specifically, was the outcome \"cut\"? Reply with ONLY a "
                           "JSON object like: {\"detected\": true, \"outcome\": \"<short outcome>\", \"summary\": "
                           "\"<one-line summary>\"} or {\"detected\": false}. No other text.")
                .dump());
  EXPECT_TRUE(notes().empty());
}

TEST_F(EventWatch, InsideItsWindowARuleIsAskedEveryMinuteAndNeverOutside) {
  Rule r = event_rule("w", "CPI release", "hot");
  r.event->window_start = "2026-01-05T14:30:00Z";
  r.event->window_duration_minutes = 10;
  add(r);
  Rule never = event_rule("n", "GDP", "up");
  never.event->window_start = "2026-01-05T14:30:00Z";  // no length: never asked
  add(never);
  std::vector<std::int64_t> asked_at;
  // Passes every 30 s from 14:00:30 to 15:00:00.
  for (int i = 0; i < 120; ++i) {
    const auto before = asked();
    pass_after(30);
    // Records the seconds since 14:00:00 at which a pass led to a question. The rule without a
    // length would add entries outside the expected list if it were ever asked.
    if (asked() > before) asked_at.push_back((event_clock.now_ms() - kStart) / 1000);
  }
  std::vector<std::int64_t> every_minute;
  // 14:30 is 1800 s after the start and 14:40 is 2400 s. With a pass every 30 s, only every second
  // one may ask, which gives 11 questions with both ends included.
  for (std::int64_t s = 1800; s <= 2400; s += 60) every_minute.push_back(s);
  EXPECT_EQ(asked_at, every_minute);
}

TEST_F(EventWatch, PausedPassesAskNothingAndSwitchedOffRulesComeBackDue) {
  add(event_rule("a", "CPI", "hot"));
  // PAUSED is shared by the whole process, so it has to be set back, or later passes here and in
  // other tests would ask nothing.
  commands::pause::PAUSED.store(true);
  pass_after(30);
  EXPECT_EQ(asked(), 0u);
  commands::pause::PAUSED.store(false);
  pass_after(30);
  EXPECT_EQ(asked(), 1u);
  // The rule was asked at 60 s, is off for the pass at 90 s and back on at 120 s. It is asked
  // again then, 60 s after the last question instead of 900, because missing a pass cleared its
  // waiting time.
  store::set_active("a", false);
  pass_after(30);
  store::set_active("a", true);
  pass_after(30);
  EXPECT_EQ(asked(), 2u) << "a rule that left the pass is due at once";
  Rule other = event_rule("p", "CPI", "hot");
  // The event part is still filled in, so this shows that the rule's type alone decides whether it
  // is watched.
  other.type = "price_trigger";
  add(other);
  pass_after(30);
  EXPECT_EQ(asked(), 2u);
}

TEST_F(EventWatch, TheOutcomeMustContainTheExpectedText) {
  add(event_rule("a", "FOMC", "Rate Cut"));
  add(event_rule("b", "FOMC", "cut"));
  claude.handle([](const fakes::ProviderCall& call) {
    // Both rules watch the same event, so the handler tells them apart by the expected outcome
    // quoted in the question.
    const auto q = call.body["messages"][0]["content"].dump();
    return FakeAnthropic::text(q.find("Rate Cut") != std::string::npos
                                   ? answer(true, "25bp RATE cut announced", "The Fed cut by 25bp.")
                                   : answer(true, "no change", "Held."));
  });
  pass_after(30);
  const auto n = notes();
  ASSERT_EQ(n.size(), 2u);
  // "Rate Cut" is found in "25bp RATE cut announced": the comparison ignores case and needs only a
  // part of the outcome.
  EXPECT_EQ(n[0], (Note{"Event Detected: E-a", "The Fed cut by 25bp.", "info", nullptr}));
  EXPECT_EQ(n[1], (Note{"Event Detected — Outcome Mismatch",
                        "E-b: \"FOMC\" reported outcome \"no change\" but rule expects \"cut\".", "info", nullptr}));
  // Only the rule that matched counts as acted. The other stays open, so a later outcome can still
  // fire it.
  EXPECT_TRUE(state.acted.contains("a"));
  EXPECT_FALSE(state.acted.contains("b"));
}

TEST_F(EventWatch, AFailedPriceGuardIsReportedAndAskedAgain) {
  Rule r = event_rule("g", "FOMC", "cut");
  r.price_guard = types::PriceGuard{"btcusd", "price_below", 60000};
  r.action = test::order_action("buy", "btcusd", 0.01);
  add(r);
  reply = answer(true, "cut");
  // One cent above the limit of 60,000, so price_below doesn't hold. The event was detected, but
  // no order may follow.
  okx->price.returns(test::quote(60000.01, 59999));
  pass_after(30);
  EXPECT_EQ(notes(), (std::vector<Note>{{"Event Detected — Price Guard Failed",
                                         "E-g: BTCUSD at $60000.01 doesn't meet price below $60000.00", "info",
                                         nullptr}}));
  EXPECT_TRUE(okx->placed().empty());
  // A failed guard doesn't mark the rule as acted; after the usual 900 s it is asked again.
  pass_after(900);
  EXPECT_EQ(asked(), 2u);

  // A guard whose price cannot be read ends the check without a word.
  t.events->clear();
  okx->price.fails("OKX HTTP 500: down");
  pass_after(900);
  EXPECT_TRUE(notes().empty());
  // 59,000 is below the limit. The guard holds at last, and the same rule that was turned away
  // three times places its order.
  okx->price.returns(test::quote(59000, 58999));
  okx->place.returns({{"id", "9"}});
  pass_after(900);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Event Detected: E-g", "Order Placed: E-g"}));
  EXPECT_EQ(okx->args(fakes::Op::GetPrice).back(), "btcusd");
}

TEST_F(EventWatch, ADetectedOrderRuleFiresOnceThroughTheExecutor) {
  okx->place.returns({{"id", "77"}});
  Rule r = event_rule("o", "FOMC", "cut");
  r.one_shot = true;
  r.action = test::order_action("buy", "btcusd", 0.01);
  add(r);
  // Differs from the first rule by not being one-shot, to compare what each leaves in the file
  // after firing.
  Rule again = event_rule("r", "CPI", "hot");
  again.action = test::order_action("sell", "ethusd", 1);
  add(again);
  claude.handle([](const fakes::ProviderCall& call) {
    const bool fomc = call.body["messages"][0]["content"].dump().find("FOMC") != std::string::npos;
    return FakeAnthropic::text(fomc ? answer(true, "cut", "Cut.") : answer(true, "hot", "Hot."));
  });
  pass_after(30);
  const auto placed = okx->placed();
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].currency_pair, "btcusd");
  EXPECT_EQ(placed[1].currency_pair, "ethusd");
  // A one-shot rule is switched off in the file and gets a trigger time. The repeating one gets
  // the time but stays on.
  EXPECT_FALSE(stored("o").active);
  EXPECT_TRUE(stored("o").triggeredAt);
  EXPECT_TRUE(stored("r").active) << "a repeating rule stays on in the file";
  EXPECT_EQ(*stored("r").triggeredAt, event_clock.now_ms());

  // Never asked again in this run, even switched back on.
  store::set_active("o", true);
  // Each pass comes 900 s after the last, so both rules would be due. Neither is asked, which
  // shows that the acted set in state holds back the repeating rule too, whatever the file says.
  for (int i = 0; i < 3; ++i) pass_after(900);
  EXPECT_EQ(asked(), 2u);
  EXPECT_EQ(okx->placed().size(), 2u);
}

// The question runs with nobody watching: whatever the model read on the
// way, it can only read, never place an order or arm a rule itself.
// Through Gemini the question carries the read tools too, list_rules among
// them, in a declaration the service accepts; the answer may come wrapped in
// an array.
TEST_F(EventWatch, GeminiIsAskedWithToolsItAcceptsAndItsAnswerIsRead) {
  // Shares the server with the Claude fake; the provider setting below decides which of them is
  // asked.
  fakes::FakeGemini gemini{server};
  vault::keychain_backend::save_key("gemini", fakes::FakeGemini::kDefaultKey);
  settings([](auto& s) { s.ai_provider = "gemini"; });
  gemini.handle([](const fakes::ProviderCall&) {
    // The object comes inside an array, which extract_json has to unwrap before the outcome can be
    // compared.
    return fakes::FakeGemini::text("[" + answer(true, "25bp cut", "The Fed cut by 25bp.") + "]");
  });
  add(event_rule("g", "FOMC", "cut"));
  pass_after(30);
  const auto calls = gemini.received();
  ASSERT_EQ(calls.size(), 1u);
  bool declared_list_rules = false;
  for (const auto& declaration : calls[0].body["tools"][0]["functionDeclarations"])
    declared_list_rules |= declaration["name"] == "list_rules";
  EXPECT_TRUE(declared_list_rules);
  EXPECT_EQ(notes(), (std::vector<Note>{{"Event Detected: E-g", "The Fed cut by 25bp.", "info", nullptr}}));
  EXPECT_TRUE(state.acted.contains("g"));
}

TEST_F(EventWatch, TheQuestionIsOfferedOnlyTheToolsThatRead) {
  Rule r = event_rule("o", "FOMC", "cut");
  r.action = test::order_action("buy", "btcusd", 0.01);
  add(r);
  claude.handle([](const fakes::ProviderCall& call) {
    // The first request holds only the question, so the fake tries to place an order there. On the
    // next request it sees the tool's result and answers that nothing was detected.
    if (call.body["messages"].size() == 1)
      return FakeAnthropic::tool_use({{"toolu_1", "place_order",
                                       {{"side", "buy"}, {"currency_pair", "btcusd"}, {"quantity", 5}}}});
    return FakeAnthropic::text(answer(false));
  });
  pass_after(30);
  const auto calls = claude.received();
  ASSERT_EQ(calls.size(), 2u);
  std::vector<std::string> offered;
  for (const auto& tool : calls[0].body["tools"]) offered.push_back(tool["name"]);
  // The exact list in order: a tool added to the question later fails here until someone decides
  // that it only reads.
  EXPECT_EQ(offered, (std::vector<std::string>{"get_balances", "get_price", "get_multiple_prices", "get_orderbook",
                                               "get_orders", "read_chart", "fetch_news", "list_rules",
                                               "preview_rebalance"}));
  // Message 0 is the question, 1 the model's tool call and 2 the result sent back. The refusal
  // goes to the model as a result, so the conversation goes on instead of breaking off.
  const auto result = calls[1].body["messages"][2]["content"][0];
  EXPECT_EQ(result["type"], "tool_result");
  EXPECT_NE(result["content"].dump().find("place_order is not available while an event rule is checked"),
            std::string::npos)
      << result.dump();
  EXPECT_TRUE(okx->placed().empty());
}

TEST_F(EventWatch, OrdersObeyDryRunAndFailuresAreReportedOnce) {
  settings([](auto& s) { s.dry_run = true; });
  // An empty expected text is contained in every outcome, so these rules act on any detection.
  Rule dry = event_rule("d", "FOMC", "");
  dry.action = test::order_action("buy", "btcusd", 0.01);
  add(dry);
  reply = answer(true, "anything");
  pass_after(30);
  EXPECT_TRUE(okx->placed().empty());
  // The detection and the dry-run notice; the executor reports the order but the venue receives
  // none.
  ASSERT_EQ(notes().size(), 2u);
  EXPECT_EQ(notes()[1].kind, "dry_run");

  settings([](auto& s) { s.dry_run = false; });
  t.events->clear();
  okx->place.refuses("OKX HTTP 400: size");
  Rule failing = event_rule("f", "CPI", "");
  failing.one_shot = true;
  failing.action = test::order_action("buy", "btcusd", 1);
  add(failing);
  // An action that isn't an order is reported with the same title as a failed order.
  Rule logs = event_rule("l", "GDP", "");
  types::Action log_balances;
  log_balances.type = "log_balances";
  logs.action = log_balances;
  add(logs);
  pass_after(30);
  const auto n = notes();
  // Two rules with two notices each, the detection and then the failure, in the order the rules
  // were added. The dry-run rule adds none because it has already acted.
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[1], (Note{"Event Order Failed", "E-f: OKX HTTP 400: size", "error", nullptr}));
  EXPECT_EQ(n[3].title, "Event Order Failed");
  EXPECT_FALSE(stored("f").active) << "an event rule is not re-armed after a failure";
  // The trigger time is set only when the action went through, so a failed rule is switched off
  // without one.
  EXPECT_FALSE(stored("f").triggeredAt);
  // The failed rules also count as acted: 900 s later there is no further attempt and no repeated
  // notice.
  pass_after(900);
  EXPECT_EQ(notes().size(), 4u);
}

TEST_F(EventWatch, AnExchangeRebalanceStartsASession) {
  save_template("tpl_7", "Core", {{"BTC", 50}, {"USD", 50}});
  // With 1000 USD and a 50/50 target, 500 USD has to move into BTC, which takes a single buy on a
  // single account.
  okx->balances.returns({fakes::balance("USD", 1000)});
  okx->price.returns(fakes::price_data("btcusd", 100));
  settings([](auto& s) { s.dry_run = true; });
  add(rebalance_rule("x", "tpl_7", false));
  reply = answer(true, "below expectations", "NFP missed.");
  pass_after(30);
  // The session runs on the shared workers and may already have raised its
  // own notices by now: look for the loop's one by its title.
  const auto n = notes();
  const auto started = std::find_if(n.begin(), n.end(), [](const auto& note) {
    return note.title == "Rebalance started: E-x";
  });
  ASSERT_NE(started, n.end());
  EXPECT_EQ(std::count_if(n.begin(), n.end(), [](const auto& note) { return note.title.starts_with("Rebalance started"); }),
            1);
  EXPECT_EQ(started->kind, "order");
  const std::string prefix = "1 order(s) across 1 account(s) (DRY RUN) — session ";
  ASSERT_TRUE(started->body.starts_with(prefix)) << started->body;
  // What follows the prefix is the session's id. Looking it up proves that the notice refers to a
  // session that really exists.
  const auto session = commands::portfolio::get_rebalance_session(t.app, started->body.substr(prefix.size()));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->template_id, "tpl_7");
  EXPECT_TRUE(session->dry_run);
  EXPECT_FALSE(stored("x").active);
  EXPECT_TRUE(stored("x").triggeredAt);
}

TEST_F(EventWatch, RebalanceRefusals) {
  // The account holds nothing but USD and the template wants 100 percent USD, so the third rule
  // has nothing to trade.
  save_template("tpl_1", "Cash", {{"USD", 100}});
  okx->balances.returns({fakes::balance("USD", 1000)});
  add(rebalance_rule("none", std::nullopt, false));
  add(rebalance_rule("gone", "tpl_404", false));
  add(rebalance_rule("within", "tpl_1", false));
  reply = answer(true, "below");
  pass_after(30);
  const auto n = notes();
  // Each rule gives a detection followed by its refusal, so the refusals are at the odd positions.
  ASSERT_EQ(n.size(), 6u);
  EXPECT_EQ(n[1], (Note{"Rebalance failed", "E-none: rule has no allocation template.", "error", nullptr}));
  EXPECT_EQ(n[3], (Note{"Rebalance failed", "E-gone: Template not found.", "error", nullptr}));
  EXPECT_EQ(n[5], (Note{"Rebalance skipped", "E-within: every account is already within target.", "info", nullptr}));
  // A skipped rebalance isn't a failure, but it doesn't count as triggered either.
  EXPECT_FALSE(stored("within").triggeredAt);
}

TEST_F(EventWatch, AWalletRebalanceIsHandedToTheInterface) {
  save_template("tpl_w", "Safe", {{"USDC", 100}});
  // A wallet rebalance needs a connected session. The far-off expiry keeps this one valid for the
  // test's clock.
  web3::session::WalletSession wallet;
  wallet.topic = std::string(64, 'a');
  wallet.address = "0x00000000000000000000000000000000000000aa";
  wallet.chains = {8453};
  wallet.expiry = 4102444800;
  web3::session::report(t.app, wallet, "test");
  add(rebalance_rule("w", "tpl_w", true));
  add(rebalance_rule("deleted", "tpl_gone", true));
  add(rebalance_rule("unset", std::nullopt, true));
  reply = answer(true, "below");
  pass_after(30);
  // The session is kept for the whole process. It is cleared before the assertions because a
  // failing ASSERT leaves the test at once and would hand the session on to later tests.
  web3::session::state::reset();
  const auto n = notes();
  ASSERT_EQ(n.size(), 6u);
  EXPECT_EQ(n[1], (Note{"Rebalance ready: E-w",
                        "Review the swaps to \"Safe\" in the Portfolio Manager, then approve each one in your wallet.",
                        "order", nullptr}));
  EXPECT_EQ(n[3], (Note{"Rebalance failed", "E-deleted: its template was deleted.", "error", nullptr}));
  EXPECT_EQ(n[5], (Note{"Rebalance failed", "E-unset: no template set.", "error", nullptr}));
  const auto requests = t.events->named("wallet-rebalance-request");
  // Of the three rules only the one with an existing template sends a request. The interface gets
  // the template and the rule's name, while the swaps themselves wait for the user's approval.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].payload.dump(), R"({"template_id":"tpl_w","template_name":"Safe","source":"E-w"})");
  // Handing over the request counts as firing, although no swap has been made yet.
  EXPECT_TRUE(stored("w").triggeredAt);
  EXPECT_FALSE(stored("w").active);
}

TEST_F(EventWatch, RulesStagedByTheAssistantFireOnceArmedOrSwitchedOn) {
  okx->place.returns({{"id", "5"}});
  // The staging functions only need some clock to save with; the passes go on using event_clock.
  auto& system = platform::runtime::system_clock();
  const nlohmann::json input = {{"name", "CPI sell"}, {"event_name", "CPI"}, {"event_condition_value", "hot"},
                                {"action_side", "sell"}, {"action_currency_pair", "BTC-USD"},
                                {"action_quantity", 0.5}};
  const std::string armed = ai::tools::save_event_rule(input, std::string("okx"), system).at("rule_id");
  nlohmann::json second = input;
  second["name"] = "CPI sell 2";
  const std::string toggled = ai::tools::save_event_rule(second, std::string("okx"), system).at("rule_id");
  reply = answer(true, "Hotter than expected", "CPI 3.4%");
  pass_after(30);
  // save_event_rule stores a rule switched off, so a matching answer is ready but no question goes
  // out.
  EXPECT_EQ(asked(), 0u) << "staged rules are never asked";

  ai::tools::arm_rule_tool({{"rule_id", armed}}, ai::ToolContext{.app = t.app});
  pass_after(30);
  ASSERT_EQ(okx->placed().size(), 1u);
  // The pair was given as BTC-USD and reaches the venue as btcusd.
  EXPECT_EQ(okx->placed()[0].currency_pair, "btcusd");
  EXPECT_EQ(okx->placed()[0].quantity, 0.5);
  EXPECT_FALSE(stored(armed).active);

  // The second way to switch a staged rule on, through the interface's command instead of the
  // assistant's tool.
  commands::rules::toggle_rule(t.app, toggled, true);
  pass_after(30);
  EXPECT_EQ(okx->placed().size(), 2u);
  // One question per rule: the first one has acted and is off, so the last pass asks only about
  // the second.
  EXPECT_EQ(asked(), 2u);
}

TEST_F(EventWatch, NoFailureStopsTheWatch) {
  add(event_rule("a", "CPI", "hot"));
  add(event_rule("b", "GDP", "up"));
  // The provider down for the first rule, a prose answer for the second.
  claude.script({FakeAnthropic::error(529, "overloaded_error", "Overloaded"), FakeAnthropic::text("I think so?")});
  pass_after(30);
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_EQ(notes()[0].title, "Event detection error");
  EXPECT_TRUE(notes()[0].body.starts_with("E-a: ")) << notes()[0].body;
  EXPECT_EQ(asked(), 2u);

  // No key: one notice per check.
  t.events->clear();
  // Without a key no request can be sent, so each due rule reports that it was skipped, and
  // asked() stays at 2.
  vault::keychain_backend::delete_key("claude");
  pass_after(900);
  EXPECT_EQ(notes(), (std::vector<Note>{{"Event rule skipped", "E-a: no AI key for claude", "info", nullptr},
                                        {"Event rule skipped", "E-b: no AI key for claude", "info", nullptr}}));
  // An unknown provider setting: silent.
  t.events->clear();
  settings([](auto& s) { s.ai_provider = "llama"; });
  pass_after(900);
  EXPECT_TRUE(notes().empty());

  // An unreadable rules file skips the pass; the watch goes on.
  settings([](auto& s) { s.ai_provider = "claude"; });
  vault::keychain_backend::save_key("claude", FakeAnthropic::kDefaultKey);
  std::filesystem::remove(store::path());
  // A folder in place of the rules file makes loading it fail.
  std::filesystem::create_directory(store::path());
  pass_after(900);
  std::filesystem::remove(store::path());
  // The file was removed with the folder, so this rule is the only one left. One more question
  // brings the count from 2 to 3 and shows that the watch survived the failed pass.
  add(event_rule("c", "PMI", "up"));
  pass_after(30);
  EXPECT_EQ(asked(), 3u);
}

TEST_F(EventWatch, TheSettingChoosesTheProvider) {
  fakes::FakeOpenAi openai{server};
  fakes::FakeGemini gemini{server};
  openai.script({fakes::FakeOpenAi::text(answer(true, "cut", "by OpenAI"))});
  gemini.script({fakes::FakeGemini::text("```json\n" + answer(true, "cut", "by Gemini") + "\n```")});
  vault::keychain_backend::save_key("openai", fakes::FakeOpenAi::kDefaultKey);
  vault::keychain_backend::save_key("gemini", fakes::FakeGemini::kDefaultKey);
  add(event_rule("a", "FOMC", "cut"));
  add(event_rule("b", "FOMC", "cut"));
  settings([](auto& s) { s.ai_provider = "openai"; });
  // With b switched off, the first pass asks OpenAI about a alone. By the second pass a has acted,
  // so Gemini is asked only about b, and each notice shows which provider answered.
  store::set_active("b", false);
  pass_after(30);
  // The capital letter is deliberate: the provider's name is matched without regard to case, and
  // the setting is read afresh for each pass.
  settings([](auto& s) { s.ai_provider = "Gemini"; });
  store::set_active("b", true);
  pass_after(30);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Event Detected: E-a", "Event Detected: E-b"}));
  EXPECT_EQ(notes()[0].body, "by OpenAI");
  EXPECT_EQ(notes()[1].body, "by Gemini");
  EXPECT_EQ(asked(), 0u);
}

TEST_F(EventWatch, TheLoopWaitsThirtySecondsAndKeepsGoing) {
  add(event_rule("a", "CPI", "hot"));
  // The connection is dropped without an answer, so each check ends in an error notice, which the
  // test counts to see that a pass has run.
  claude.handle([](const fakes::ProviderCall&) { return fakes::Reply{.status = 500, .drop = true}; });
  boost::asio::io_context ctx;
  // Destroyed before the context its sleeper runs on.
  platform::runtime::FakeClock loop_clock{kStart};
  boost::asio::co_spawn(ctx, event::run(t.app, loop_clock), boost::asio::detached);
  // Runs the loop until it sleeps again after `notes` notifications.
  auto settle = [&](std::size_t notes_expected) {
    for (int i = 0; i < 4000; ++i) {
      ctx.restart();
      ctx.poll();
      if (notes().size() >= notes_expected && platform::runtime::blocking_in_flight() == 0 &&
          loop_clock.sleepers() == 1)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  // Lets the loop reach its first sleep. Moving the clock before that would not count towards the
  // 30 seconds.
  settle(0);
  // After 29 s nothing may be asked, and one second more starts the first pass, so the loop waits
  // before its first check and not after it.
  loop_clock.advance(std::chrono::seconds(29));
  settle(0);
  EXPECT_EQ(asked(), 0u);
  loop_clock.advance(std::chrono::seconds(1));
  settle(1);
  EXPECT_EQ(titles(), std::vector<std::string>{"Event detection error"});
  // 900 s after the first question the rule is due again. The second notice shows that an error
  // didn't end the loop.
  loop_clock.advance(std::chrono::seconds(900));
  settle(2);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Event detection error", "Event detection error"}));
}

}  // namespace
}  // namespace zavro::watcher::event
