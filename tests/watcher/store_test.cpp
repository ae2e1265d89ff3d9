/*
 * Exercises the rules store: one JSON file of rules, read through load() and changed by whole-list
 * saves, single upserts, patches and switches. Each test writes rules, makes a change and compares
 * the next load, and often the file's own text, with what should be there. The store is shared by
 * the whole process and must be opened before use, which the first test checks by closing it. The
 * later tests cover what callers lean on: firing marks, arming a rule as shown, unreadable files,
 * outside edits and writers on several threads.
 */
#include <atomic>
#include <fstream>
#include <thread>

#include "loop_fixture.hpp"
#include "platform/fs.hpp"
#include "rule_samples.hpp"
#include "watcher/store.hpp"

namespace zavro::watcher::store {
namespace {

using test::LoopTest;
using types::Rule;

// The least a rule needs to be stored. It has no trigger and no action, so the tests using it stay
// with the calls that do not check whether a rule makes sense.
Rule rule(std::string id, std::string name = "") {
  Rule r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.type = "price_trigger";
  r.active = true;
  return r;
}

std::vector<std::string> ids() {
  std::vector<std::string> out;
  for (const auto& r : load()) out.push_back(r.id);
  return out;
}

class Store : public LoopTest {
 protected:
  std::string file_text() { return platform::fs::read_file(path()); }
};

// A plain TEST and not a TEST_F, since this one needs the store closed; the reset covers a store
// left open by an earlier test.
TEST(StoreBeforeInit, EveryOperationRefuses) {
  reset_for_tests();
  const std::string expected = "rules store not initialized";
  // Gives back the text of what was thrown, or "" when nothing was, so an operation that fails to
  // refuse shows up as a mismatch.
  auto message = [](auto&& op) -> std::string {
    try {
      op();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(message([] { path(); }), expected);
  EXPECT_EQ(message([] { load(); }), expected);
  EXPECT_EQ(message([] { save_all({}); }), expected);
  EXPECT_EQ(message([] { upsert(rule("a")); }), expected);
  EXPECT_EQ(message([] { remove("a"); }), expected);
  EXPECT_EQ(message([] { set_active("a", true); }), expected);
  EXPECT_EQ(message([] { patch("a", nlohmann::json::object()); }), expected);
}

TEST_F(Store, UpsertReplacesInPlaceOrAppends) {
  EXPECT_TRUE(load().empty());
  upsert(rule("only"));
  EXPECT_EQ(ids(), std::vector<std::string>{"only"});
  // Replaces the whole list, so "only" is gone from here on.
  save_all({rule("a"), rule("b"), rule("c"), rule("d"), rule("e")});
  Rule replaced = rule("c", "new");
  // Found by id and replaced at index 2; "f" matches nothing and goes to the end.
  upsert(replaced);
  upsert(rule("f"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(load()[2].name, "new");
}

TEST_F(Store, RemoveTakesEveryCopyAndReportsTheCount) {
  save_all({rule("a"), rule("x"), rule("b"), rule("x")});
  EXPECT_EQ(remove("x"), 2u);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(remove("nope"), 0u);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Store, SetActiveChangesTheFirstMatchOnly) {
  save_all({rule("a"), rule("a")});
  // Both rules carry the same id: unlike remove(), which takes every copy, the switch stops at the
  // first. The result tells whether an id matched at all.
  EXPECT_TRUE(set_active("a", false));
  auto rules = load();
  EXPECT_FALSE(rules[0].active);
  EXPECT_TRUE(rules[1].active);
  EXPECT_FALSE(set_active("nope", false));
  EXPECT_EQ(load().size(), 2u);
}

TEST_F(Store, StoredRulesThatCouldNotBeWrittenTodayStillLoadAndPatch) {
  std::vector<Rule> old;
  for (const auto& c : types::samples::unfit_rules()) {
    // The sample's description becomes its id, so the patches below can name the rule they mean.
    old.push_back(c.rule);
    old.back().id = c.what;
  }
  save_all(old);
  EXPECT_EQ(load(), old) << "reading never refuses";
  // patch() does not ask whether the rule makes sense, so a loop can still mark an old rule.
  // patch_checked() does ask, and judges the rule as it would be after the change.
  EXPECT_TRUE(patch("zero price", {{"triggeredAt", 5}}));
  EXPECT_EQ(load()[1].triggeredAt, 5) << "the loops' own patches still land";

  try {
    patch_checked("zero price", {{"name", "still zero"}});
    ADD_FAILURE() << "patched";
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(), "The trigger price must be a number above zero.");
  }
  try {
    patch_checked("no quantity", {{"action", {{"type", "place_order"}, {"side", "buy"}, {"currency_pair", "BTC-USD"}, {"quantity", 2}}}});
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  const auto now = load();
  EXPECT_EQ(now[1].name, old[1].name) << "a refused change writes nothing";
  // Index 4 is the "no quantity" sample and index 1 the "zero price" one, so these checks depend
  // on the order of unfit_rules().
  EXPECT_EQ(now[4].action->quantity, 2) << "a change that mends the rule is taken";
}

// The re-arming after a refused order undoes nothing anyone did while it
// was out: every change of the rule since the firing began, even a switch
// that changes nothing, keeps the rule as it was left; a rule changed since
// the loop read it is never re-armed; the loops' own marks change nothing.
TEST_F(Store, AFiringReArmsOnlyARuleNobodyChanged) {
  auto fit = [](std::string id) {
    Rule r = types::samples::fit_order_rule();
    r.id = std::move(id);
    return r;
  };
  // The rule as the loop read it; begin_firing() compares the stored one with this copy.
  const Rule read = fit("a");
  const struct {
    const char* what;
    std::function<void()> meanwhile;
    // Whether rearm_unchanged() may switch the rule on again after `meanwhile` has run.
    bool rearmed;
  } cases[] = {
      {"nothing", [] {}, true},
      {"a switch off", [] { set_active("a", false); }, false},
      {"a save", [] {
         Rule edited = types::samples::fit_order_rule();
         edited.id = "a";
         edited.active = false;
         edited.name = "edited";
         upsert(edited);
       }, false},
      {"a relay edit", [] { patch_checked("a", {{"name", "edited"}}); }, false},
      {"another rule's change", [] { set_active("b", false); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same two rules; "b" is there for the case that changes another
    // rule.
    save_all({read, fit("b")});
    // Starting a firing switches the rule off and returns a mark. The mark goes back to
    // rearm_unchanged(), which uses it to tell whether the rule was changed since.
    const auto mark = begin_firing(read, true);
    ASSERT_TRUE(mark);
    EXPECT_FALSE(load()[0].active);
    c.meanwhile();
    EXPECT_EQ(rearm_unchanged("a", *mark), c.rearmed);
    EXPECT_EQ(load()[0].active, c.rearmed);
  }
  save_all({read});
  patch("a", {{"triggeredAt", 5}});
  EXPECT_TRUE(begin_firing(read, true)) << "the loop's own mark is no change of the rule";
  patch("a", {{"name", "renamed"}});
  EXPECT_FALSE(begin_firing(read, true)) << "renamed since the loop read it";
  // Still off from the firing above; the refused one does not switch it on.
  EXPECT_FALSE(load()[0].active);
}

// Arming compares the rule with what was shown inside the switch itself.
TEST_F(Store, ArmingTakesOnlyTheRuleAsShown) {
  Rule staged = types::samples::fit_order_rule();
  staged.id = "a";
  staged.active = false;
  save_all({staged});
  // What the user was shown; arm_as_shown() compares the stored rule with it.
  const auto shown = shown_form(staged);
  Rule edited = staged;
  edited.name = "edited";
  upsert(edited);
  EXPECT_THROW(arm_as_shown("a", shown), Changed);
  EXPECT_FALSE(load()[0].active);
  // Putting the same content back is enough to arm the rule: it is the content that counts here,
  // not how often the rule was saved. An id that no longer exists gives false instead of Changed.
  upsert(staged);
  EXPECT_TRUE(arm_as_shown("a", shown));
  EXPECT_TRUE(load()[0].active);
  EXPECT_FALSE(arm_as_shown("gone", shown));
}

TEST_F(Store, PatchMergesOneLevelAndDropsUnknownMembers) {
  Rule r = rule("a");
  r.triggeredAt = 5;
  save_all({rule("z"), r});
  EXPECT_TRUE(patch("a", {{"triggeredAt", 1700000000123}, {"lastTriggerPrice", 101.5}}));
  auto got = load()[1];
  EXPECT_EQ(got.triggeredAt, 1700000000123);
  EXPECT_EQ(got.lastTriggerPrice, 101.5);
  EXPECT_EQ(load()[0], rule("z"));

  // Null takes the value away; it is not stored as null.
  patch("a", {{"triggeredAt", nullptr}});
  EXPECT_FALSE(load()[1].triggeredAt);

  const auto before = file_text();
  // No rule member has this name, so it is dropped and the file stays the same to the byte.
  patch("a", {{"lastSpreadLog", "ask=Some(1.0)"}});
  EXPECT_EQ(file_text(), before);
  EXPECT_FALSE(patch("nope", {{"active", false}}));
  // A patch that is no object changes nothing.
  patch("a", nlohmann::json::array());
  EXPECT_EQ(file_text(), before);
}

TEST_F(Store, APatchOfTheWrongTypeIsRefusedAndTheRuleKept) {
  save_all({rule("a")});
  // Text for a flag and a fraction for a whole number: neither is converted, and the stored rule
  // stays whole.
  for (const auto& bad : {nlohmann::json{{"active", "yes"}}, nlohmann::json{{"triggeredAt", 1.5}}}) {
    EXPECT_THROW(patch("a", bad), StoreError) << bad;
    ASSERT_EQ(load().size(), 1u);
    EXPECT_TRUE(load()[0].active);
  }
}

TEST_F(Store, FileFormIsPrettyWithoutTrailingNewline) {
  save_all({});
  EXPECT_EQ(file_text(), "[]");
  save_all({rule("a")});
  const auto text = file_text();
  EXPECT_EQ(text.substr(0, 6), "[\n  {\n");
  EXPECT_EQ(text.back(), ']');
}

TEST_F(Store, AnUnreadableFileIsKeptAsideBeforeAChange) {
  // Three ways to be unreadable: no JSON at all, JSON that is no list, and a list whose rule has a
  // number as its id.
  for (const std::string bad : {"not json", "{\"id\": \"a\"}", "[{\"id\": 1}]"}) {
    // The notices are counted for each round, so those of the round before must go.
    t.events->clear();
    platform::fs::write_file_atomic(path(), bad);
    // Reading alone gives an empty list and does not throw. The bad file is set aside by the time
    // upsert() has written the new one.
    EXPECT_TRUE(load().empty()) << bad;
    upsert(rule("new"));
    EXPECT_EQ(ids(), std::vector<std::string>{"new"});
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(t.dir.path())) {
      const auto name = entry.path().filename().string();
      // The copy must hold the very bytes that could not be read, so that a user can still mend
      // them.
      if (name.starts_with("rules.json.unreadable-") && platform::fs::read_file(entry.path()) == bad) ++kept;
    }
    EXPECT_EQ(kept, 1) << bad;
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_EQ(notes()[0].title, "Rules file unreadable");
    EXPECT_EQ(notes()[0].kind, "error");
    for (const auto& entry : std::filesystem::directory_iterator(t.dir.path()))
      if (entry.path().filename().string().starts_with("rules.json.unreadable-")) std::filesystem::remove(entry);
  }
}

TEST_F(Store, EditsMadeOutsideTheStoreAreSeenByTheNextLoad) {
  save_all({rule("a")});
  EXPECT_EQ(ids(), std::vector<std::string>{"a"});
  // Replaced by rename, as an editor saving a copy would.
  platform::fs::write_file_atomic(path(), types::write_pretty(std::vector<Rule>{rule("b")}));
  EXPECT_EQ(ids(), std::vector<std::string>{"b"});
  // Rewritten in place with the same length.
  {
    std::ofstream out(path(), std::ios::trunc);
    // Ids "b" and "c" are equally long, so the size of the file cannot give the edit away. The
    // block closes the stream, which writes the text out before ids() reads it.
    out << types::write_pretty(std::vector<Rule>{rule("c")});
  }
  EXPECT_EQ(ids(), std::vector<std::string>{"c"});
}

// A change takes the cached list over only when nobody else holds it: a
// list handed out earlier keeps what it had, and every change lands in the
// file and in what the next load gives, whether the cache was held or not.
TEST_F(Store, AChangeNeverAltersAListHandedOutBefore) {
  save_all({rule("a"), rule("b"), rule("c")});
  // Holds the list itself, not a copy, which forces the next change to work on one of its own.
  const auto held = load_shared();
  const auto held_text = types::write_pretty(*held);
  ASSERT_TRUE(patch("b", {{"triggeredAt", 5}}));
  upsert(rule("d"));
  EXPECT_EQ(types::write_pretty(*held), held_text);
  ASSERT_EQ(held->size(), 3u);
  EXPECT_FALSE(held->at(1).triggeredAt.has_value());
  // Nothing held now: the next changes take the cached list over.
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(patch("c", {{"triggeredAt", i}}));
  ASSERT_TRUE(set_active("a", false));
  EXPECT_EQ(remove("d"), 1u);
  const auto rules = load();
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_FALSE(rules[0].active);
  // The 5 was written while the old list was held, the 3 by the last of the patches made after it;
  // both must be there.
  EXPECT_EQ(rules[1].triggeredAt, std::optional<std::int64_t>(5));
  EXPECT_EQ(rules[2].triggeredAt, std::optional<std::int64_t>(3));
  EXPECT_EQ(file_text(), types::write_pretty(rules));
  // A failed change leaves the file and the next load as they were.
  const auto before = file_text();
  EXPECT_THROW(patch("a", {{"active", "yes"}}), StoreError);
  EXPECT_EQ(file_text(), before);
  // A refused patch must not leave a half-changed list in the cache either, so the next load is
  // compared with the file.
  EXPECT_EQ(types::write_pretty(load()), before);
}

// Many writers at once: each read-modify-write must see the one before it,
// so every change survives.
TEST_F(Store, ConcurrentChangesAreNeverLost) {
  constexpr int kThreads = 6;
  constexpr int kEach = 25;
  save_all({rule("shared")});
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        // Each thread adds ids of its own, such as "t2-7", while all of them patch the one shared
        // rule in between.
        upsert(rule(fmt::format("t{}-{}", t, i)));
        patch("shared", {{"lastTriggerPrice", t * 1000 + i}});
        load();
      }
    });
  }
  for (auto& th : threads) th.join();
  // 6 * 25 = 150 added rules and the shared one make 151. A writer that worked from a stale list
  // would drop another's rule and lower the count.
  EXPECT_EQ(load().size(), 1u + kThreads * kEach);
}

}  // namespace
}  // namespace zavro::watcher::store
