/*
 * Drives the rule commands by name with JSON arguments or by direct call, and checks what they
 * leave behind: stored rules, notifications, the sync flag and calls to a fake venue. Saving first
 * checks the rule, then asks the venue for a price if a percent-change rule has no baseline, and
 * then stores and announces it. A refused rule must leave no stored entry, no notification and no
 * venue call. The DIRTY flag outlives a command, so tests clear it before they watch for the next
 * change.
 */
#include "commands/command_call.hpp"
#include "commands/rules.hpp"
#include "loop_fixture.hpp"
#include "rule_samples.hpp"

namespace zavro::commands::rules {
namespace {

using fakes::Op;
using test::LoopTest;
using test::PlatformId;
using test::Note;
using watcher::types::IndicatorSpec;
using watcher::types::PriceTrigger;
using watcher::types::Rule;

// An active rule with one trigger. The value 5 serves both the price conditions and the change_pct
// ones, so a test only has to pick the condition.
Rule price_rule(std::string id, std::string condition) {
  Rule r;
  r.id = std::move(id);
  r.name = "Move";
  r.type = "price_trigger";
  r.active = true;
  r.trigger = PriceTrigger{"BTC-USD", std::move(condition), 5};
  return r;
}

class RuleCommands : public LoopTest {
 protected:
  // Connected in every test, so that a zero call count shows the command didn't ask the venue, not
  // that there was none to ask.
  std::shared_ptr<fakes::FakeVenue> okx = connect(PlatformId::Okx);

  RuleCommands() { platform::runtime::start(); }

  // call looks the command up by name and converts its JSON arguments, as the interface does.
  // update_failure skips that step and returns the error text, or "" when the rule was saved.
  lib::CommandReply call(std::string name, nlohmann::json args) { return test::call(t.app, std::move(name), std::move(args)); }
  std::string update_failure(const Rule& rule) {
    return failure(update_rule(t.app, watcher::types::write_value(rule)));
  }
};

TEST_F(RuleCommands, ListSaveToggleDeleteThroughTheTable) {
  auto saved = call("update_rule", {{"rule", watcher::types::write_value(price_rule("a", "price_above"))}});
  ASSERT_TRUE(saved.ok) << saved.value;
  // exchange reads the flag and clears it in one step.
  EXPECT_TRUE(sync::writer::DIRTY.exchange(false));
  auto listed = call("list_rules", nlohmann::json::object());
  ASSERT_TRUE(listed.ok);
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0]["id"], "a");
  EXPECT_EQ(listed.value[0].begin().key(), "id") << "members keep the file's order";

  EXPECT_TRUE(call("toggle_rule", {{"id", "a"}, {"active", false}}).ok);
  EXPECT_FALSE(stored("a").active);
  EXPECT_TRUE(call("delete_rule", {{"id", "a"}}).ok);
  EXPECT_TRUE(watcher::store::load().empty());
  EXPECT_EQ(titles(), (std::vector<std::string>{"Rule saved", "Rule paused", "Rule deleted"}));
  // The notification shows the rule's name although the rule is gone by then, so the name has to
  // be read before the delete.
  EXPECT_EQ(notes()[2].body, "Move");
  EXPECT_EQ(notes()[2].kind, "rule");
  EXPECT_EQ(okx->total_calls(), 0) << "a price_above rule needs no venue";
}

// A stale row of the interface names a rule that is gone: the commands
// answer as for any rule, so the row clears, and the id is the body.
TEST_F(RuleCommands, UnknownIdsSucceedWithTheirNotification) {
  add(price_rule("a", "price_above"));
  // Adding the rule may have set the flag; clearing it makes the check below prove that the toggle
  // set it, even for an unknown id.
  sync::writer::DIRTY.store(false);
  auto toggled = call("toggle_rule", {{"id", "ghost"}, {"active", true}});
  EXPECT_TRUE(toggled.ok) << toggled.value;
  EXPECT_TRUE(toggled.value.is_null());
  EXPECT_TRUE(sync::writer::DIRTY.exchange(false));
  EXPECT_TRUE(call("toggle_rule", {{"id", "ghost"}, {"active", false}}).ok);
  auto deleted = call("delete_rule", {{"id", "ghost"}});
  EXPECT_TRUE(deleted.ok) << deleted.value;
  EXPECT_TRUE(deleted.value.is_null());
  EXPECT_TRUE(sync::writer::DIRTY.load());
  EXPECT_EQ(notes(), (std::vector<Note>{{"Rule activated", "ghost", "rule", nullptr},
                                        {"Rule paused", "ghost", "rule", nullptr},
                                        {"Rule deleted", "ghost", "rule", nullptr}}));
  EXPECT_EQ(watcher::store::load().size(), 1u);
  EXPECT_TRUE(stored("a").active);
}

// A missing argument and one of the wrong shape (an id that is a number) both fail while the
// arguments are read, with the same opening words, and nothing is stored.
TEST_F(RuleCommands, BadArgumentsAreRefusedBeforeTheBody) {
  auto missing = call("update_rule", nlohmann::json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "invalid args `rule` for command `update_rule`: command update_rule missing required key rule");
  auto wrong = call("update_rule", {{"rule", {{"id", 1}}}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_TRUE(wrong.value.get<std::string>().starts_with("invalid args `rule` for command `update_rule`: "))
      << wrong.value;
  EXPECT_TRUE(watcher::store::load().empty());
}

TEST_F(RuleCommands, ChangeRulesCaptureTheBaselineOnce) {
  settings([](auto& s) { s.primary_platform = "okx"; });
  okx->price.returns(test::quote(190.5, 190));
  run(update_rule(t.app, watcher::types::write_value(price_rule("a", "change_pct_down"))));
  auto got = stored("a");
  // The baseline is the first figure of the quote, 190.5, not the 190 beside it. The lower bound
  // on the time shows that it is in milliseconds, as a time in seconds would be a thousand times
  // smaller.
  EXPECT_EQ(got.trigger->baseline_price, 190.5);
  EXPECT_GT(got.trigger->baseline_set_at.value_or(0), 1'600'000'000'000);
  EXPECT_EQ(okx->args(Op::GetPrice), std::vector<std::string>{"BTC-USD"});

  Rule kept = price_rule("b", "change_pct_any");
  // A baseline that comes with the rule is kept, even one far from the market, and the count of
  // price calls stays at 1. Asking again on each save would shift the point from which the change
  // is measured.
  kept.trigger->baseline_price = 1;
  run(update_rule(t.app, watcher::types::write_value(kept)));
  EXPECT_EQ(stored("b"), kept);
  EXPECT_EQ(okx->calls(Op::GetPrice), 1);
}

TEST_F(RuleCommands, AnUnreachableVenueSavesWithoutBaseline) {
  connect_broken(PlatformId::Kraken, "kraken_api_key");
  Rule r = price_rule("a", "change_pct_up");
  // The rule names its own venue, whose connection is broken. The save still succeeds, and the
  // missing baseline brings no extra notification.
  r.platform = "kraken";
  run(update_rule(t.app, watcher::types::write_value(r)));
  EXPECT_FALSE(stored("a").trigger->baseline_price);
  EXPECT_EQ(titles(), std::vector<std::string>{"Rule saved"});
}

// Each step repairs one fault and so uncovers the next: no trigger, no indicator, an unknown
// interval. Only the last version may be stored and announced.
TEST_F(RuleCommands, IndicatorRulesAreCheckedBeforeSaving) {
  Rule r;
  r.id = "i";
  r.type = "indicator_trigger";
  EXPECT_EQ(update_failure(r), "indicator rule has no trigger");
  r.trigger = PriceTrigger{"btcusd", "cross_below", 30};
  EXPECT_EQ(update_failure(r), "indicator rule has no indicator");
  r.trigger->indicator = IndicatorSpec{"rsi", "2h"};
  EXPECT_EQ(update_failure(r), "unknown interval '2h' (use 1m, 15m, 1h, 4h, 1d)");
  EXPECT_TRUE(watcher::store::load().empty());
  EXPECT_TRUE(notes().empty());
  r.trigger->indicator->interval = "1h";
  EXPECT_EQ(update_failure(r), "");
  EXPECT_EQ(stored("i"), r);
}

TEST_F(RuleCommands, RulesThatCannotBeRightAreRefusedWithOneSentence) {
  for (auto c : watcher::types::samples::unfit_rules()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(update_failure(c.rule), c.sentence);
    // A change rule is refused before a venue is asked for its baseline.
    if (c.rule.trigger) {
      c.rule.trigger->condition = "change_pct_up";
      c.rule.trigger->value = 5;
      // The new condition and value may cure the rule's only fault. write_fault then returns
      // nothing and the rule isn't sent, since saving a sound change rule could ask the venue and
      // break the zero-call check below.
      if (auto sentence = watcher::types::write_fault(c.rule)) {
        EXPECT_EQ(update_failure(c.rule), *sentence);
      }
    }
  }
  EXPECT_TRUE(watcher::store::load().empty());
  EXPECT_TRUE(notes().empty());
  EXPECT_EQ(okx->total_calls(), 0);
  // A sound rule still passes, so the refusals above don't come from checks that reject
  // everything.
  EXPECT_EQ(update_failure(watcher::types::samples::fit_order_rule()), "");
  EXPECT_EQ(titles(), std::vector<std::string>{"Rule saved"});
}

// A staged draft (as the assistant stores one) or a rule stored before the
// checks is switched on only when it could fire soundly; the page shows the
// refusal and the rule stays off.
TEST_F(RuleCommands, TheSwitchTurnsOnOnlyASoundRule) {
  for (auto c : watcher::types::samples::unfit_rules()) {
    SCOPED_TRACE(c.what);
    c.rule.active = false;
    // Written straight to the store, past the checks in update_rule, because that is the only way
    // to have an unsound rule here to switch on.
    watcher::store::upsert(c.rule);
    auto reply = call("toggle_rule", {{"id", c.rule.id}, {"active", true}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.sentence);
    EXPECT_FALSE(stored(c.rule.id).active);
    EXPECT_TRUE(call("toggle_rule", {{"id", c.rule.id}, {"active", false}}).ok) << "pausing is never refused";
  }
  // Each rule in the loop had one refused switch-on and one pause, so the notifications must equal
  // the number of rules, not twice that.
  EXPECT_EQ(notes().size(), watcher::types::samples::unfit_rules().size()) << "only the pauses are announced";
  auto fit = watcher::types::samples::fit_order_rule();
  fit.active = false;
  watcher::store::upsert(fit);
  EXPECT_TRUE(call("toggle_rule", {{"id", fit.id}, {"active", true}}).ok);
  EXPECT_TRUE(stored(fit.id).active);
}

TEST_F(RuleCommands, NamesFallBackToTheId) {
  Rule unnamed = price_rule("u", "price_above");
  unnamed.name = "";
  add(unnamed);
  call("delete_rule", {{"id", "u"}});
  EXPECT_EQ(notes().back().body, "u");
}

TEST(RuleCommandsBeforeInit, ListAnswersTheStoreError) {
  // Drops the store that earlier tests in this process may have opened. The test also does without
  // the RuleCommands fixture, so it meets the store before it is set up.
  watcher::store::reset_for_tests();
  test::TestApp t;
  platform::runtime::start();
  auto reply = test::call(t.app, "list_rules");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "rules store not initialized");
}

}  // namespace
}  // namespace zavro::commands::rules
