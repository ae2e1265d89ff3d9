// The templates and sessions files and the template commands.

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "commands/command_call.hpp"
#include "commands/portfolio.hpp"
#include "portfolio/portfolio_fixture.hpp"

namespace zavro::portfolio {
namespace {

using namespace types;
using nlohmann::json;
namespace cmd = commands::portfolio;

// Saves, replaces, lists and deletes allocation templates and stores rebalance sessions, then
// compares both the returned values and the raw text on disk. Most steps call the functions
// directly, and one test goes through the command table to cover argument decoding as well. The
// fixture's clock moves only when a test advances it, so ids and timestamps derived from it are
// predictable. Session order, the limit on stored sessions and parallel writes are checked on the
// same store.
class TemplateCommands : public test::PortfolioTest {
 protected:
  // Every asset is sent as "crypto", so a different type in the result was set by the save. An
  // empty id asks for a new template, and an existing id asks for a replacement.
  AllocationTemplate asking(std::vector<std::pair<std::string, double>> weights, std::string id = "") {
    AllocationTemplate t;
    t.id = std::move(id);
    t.name = "Core";
    for (auto& [s, w] : weights) t.assets.push_back({s, w, "crypto"});
    return t;
  }
  // An empty result means the template was accepted, and in that case it has also been written to
  // the file.
  std::string refusal(const AllocationTemplate& tmpl) {
    try {
      cmd::save_template(this->t.app, tmpl, clock);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(TemplateCommands, SaveAssignsIdNormalisesAndReplacesInPlace) {
  auto saved = cmd::save_template(t.app, asking({{"BTC", 60}, {"eth", 40}}), clock);
  EXPECT_EQ(saved.id, "tpl_1700000000000");
  EXPECT_EQ(saved.assets[1].symbol, "ETH");
  EXPECT_EQ(saved.assets[1].asset_type, "crypto");
  EXPECT_EQ(saved.created_at, saved.updated_at);
  auto second = cmd::save_template(t.app, asking({{"usdc", 100}}), clock);
  EXPECT_EQ(second.id, "tpl_1700000000001");  // same millisecond, new id
  EXPECT_EQ(second.assets[0].asset_type, "stablecoin");

  // Without this step the replacement would carry the same time as the first save, and the
  // updated_at comparison could not tell them apart.
  clock.advance(std::chrono::seconds(5));
  auto again = asking({{"BTC", 100}}, saved.id);
  auto replaced = cmd::save_template(t.app, again, clock);
  EXPECT_NE(replaced.updated_at, saved.updated_at);
  EXPECT_EQ(replaced.created_at, replaced.updated_at);  // sent empty, so reset
  const auto list = cmd::list_templates(t.app);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], replaced);
  // The file ends at the bracket with no trailing newline, and entries are indented by two spaces.
  EXPECT_EQ(read(file(store::kTemplatesFile)).back(), ']');
  EXPECT_EQ(read(file(store::kTemplatesFile)).substr(0, 5), "[\n  {");
}

TEST_F(TemplateCommands, RefusalsLeaveTheFileAlone) {
  cmd::save_template(t.app, asking({{"BTC", 100}}), clock);
  const auto before = read(file(store::kTemplatesFile));
  struct Case {
    std::vector<std::pair<std::string, double>> weights;
    std::string message;
  };
  // Several rows pass one rule to reach another: 110 and -10 add up to 100, and 100.05 is near
  // enough as a sum but too large for one asset. Symbols are compared after upper-casing, so "btc"
  // and "BTC" collide.
  const Case cases[] = {
      {{}, "A template needs at least one asset."},
      {{{"A", 33}, {"B", 33}, {"C", 33}}, "Weights must equal 100%. Currently: 99.0%"},
      {{{"A", 33.3}, {"B", 33.3}, {"C", 33.3}}, "Weights must equal 100%. Currently: 99.9%"},
      {{{"BTC", 110}, {"ETH", -10}}, "Weights cannot be negative."},
      {{{"btc", 50}, {"BTC", 50}}, "Duplicate asset in template: BTC"},
      {{{"BTC", std::numeric_limits<double>::quiet_NaN()}}, "Weights must be numbers."},
      {{{"BTC", std::numeric_limits<double>::infinity()}, {"ETH", 0}}, "Weights must be numbers."},
      {{{"BTC", 50}, {"../x", 50}}, "Unknown asset in template: ../x"},
      {{{"BTC", 50}, {"", 50}}, "Unknown asset in template: "},
      {{{"BTC", 100.05}, {"ETH", 0}}, "A weight cannot exceed 100%."},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(asking(c.weights)), c.message);
  EXPECT_EQ(read(file(store::kTemplatesFile)), before);
  // 50 + 49.95 = 99.95 is accepted while 99.9 above is refused, so the tolerance lies between 0.05
  // and 0.1. This save changes the file, so it has to follow the comparison with the earlier text.
  EXPECT_EQ(refusal(asking({{"BTC", 50}, {"ETH", 49.95}})), "");
}

TEST_F(TemplateCommands, ThroughTheCommandTable) {
  auto reply = test::call(t.app, "save_template",
                          {{"template", {{"id", "   "}, {"name", "Core"}, {"assets", {{{"symbol", "btc"}, {"target_weight", 100}}}},
                                         {"junk", 1}}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value["assets"][0]["symbol"], "BTC");
  EXPECT_EQ(read(file(store::kTemplatesFile)).find("junk"), std::string::npos);

  // The asset list is empty too, but decoding the arguments fails on the absent id before the
  // template rules are reached.
  reply = test::call(t.app, "save_template", {{"template", {{"name", "x"}, {"assets", json::array()}}}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "invalid args `template` for command `save_template`: missing field `id`");

  reply = test::call(t.app, "list_templates");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value.size(), 1u);
  const std::string id = reply.value[0]["id"];
  // Deleting an id that does not exist succeeds quietly.
  EXPECT_TRUE(test::call(t.app, "delete_template", {{"id", "nope"}}).ok);
  EXPECT_TRUE(test::call(t.app, "delete_template", {{"id", id}}).ok);
  EXPECT_EQ(read(file(store::kTemplatesFile)), "[]");
  // An unknown session is answered with null, not with an error.
  reply = test::call(t.app, "get_rebalance_session", {{"id", "rb_1"}});
  ASSERT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value.is_null());
}

// Each unreadable file is kept under a name of its own, so a second one
// does not overwrite the first copy, and the user is told where it went.
TEST_F(TemplateCommands, UnreadableFilesAreKeptUnderTheirOwnNamesWithANotice) {
  // Both texts are valid JSON but lack the other fields of a template, which is enough to count as
  // unreadable.
  const std::string first = R"([{"id":"a","name":"A"}])";
  const std::string second = R"([{"id":"b","name":"B"}])";
  write(file(store::kTemplatesFile), first);
  EXPECT_TRUE(cmd::list_templates(t.app).empty());
  cmd::save_template(t.app, asking({{"BTC", 100}}), clock);
  EXPECT_EQ(cmd::list_templates(t.app).size(), 1u);
  write(file(store::kTemplatesFile), second);
  cmd::save_template(t.app, asking({{"ETH", 100}}), clock);

  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(t.dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("portfolio_templates.json.unreadable-")) kept.push_back(read(entry.path()));
  }
  // Directory iteration has no defined order, so the copies are sorted before comparing.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{first, second}));

  const auto notes = notifications();
  ASSERT_EQ(notes.size(), 2u);
  for (const auto& note : notes) {
    EXPECT_EQ(note.payload["title"], "Portfolio file unreadable");
    EXPECT_EQ(note.payload["type"], "error");
    const std::string body = note.payload["body"];
    EXPECT_TRUE(body.starts_with("portfolio_templates.json could not be read; it was kept as "
                                 "portfolio_templates.json.unreadable-"))
        << body;
  }
  EXPECT_NE(notes[0].payload["body"], notes[1].payload["body"]);

  // The sessions file is kept the same way.
  write(file(store::kSessionsFile), "{");
  RebalanceSession one;
  one.id = "rb_1";
  one.status = "complete";
  store::save_session(t.app, one);
  ASSERT_EQ(notifications().size(), 3u);
  EXPECT_TRUE(std::string(notifications()[2].payload["body"]).starts_with("rebalance_sessions.json could not be read"));
  EXPECT_EQ(store::load_sessions(t.app).size(), 1u);
}

// Only the id and the start time vary, so the order of stored sessions can be traced to those two.
RebalanceSession session(std::string id, std::string started) {
  RebalanceSession s;
  s.id = std::move(id);
  s.template_id = "tpl_1";
  s.template_name = "Core";
  s.started_at = std::move(started);
  s.status = "complete";
  return s;
}

TEST_F(TemplateCommands, SessionsNewestFirstCappedAndReplaced) {
  // The padded minutes and seconds make text order equal time order: i = 100 gives 00:01:40 and id
  // rb_1100. That is 101 sessions, one more than is kept.
  for (int i = 0; i < 101; ++i)
    store::save_session(t.app, session(fmt::format("rb_{}", 1000 + i), fmt::format("2026-01-01T00:{:02}:{:02}+00:00", i / 60, i % 60)));
  auto list = store::load_sessions(t.app);
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front().id, "rb_1100");
  EXPECT_EQ(list.back().id, "rb_1001");  // the oldest fell out

  // Saving a known id again replaces the entry and moves it to the place of its new start time, so
  // the count stays at 100.
  auto moved = session("rb_1050", "2027-01-01T00:00:00+00:00");
  store::save_session(t.app, moved);
  list = store::load_sessions(t.app);
  EXPECT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front().id, "rb_1050");
  EXPECT_EQ(store::get_session(t.app, "rb_1050")->started_at, "2027-01-01T00:00:00+00:00");

  // Valid JSON of the wrong kind, an object instead of a list, also loads as no sessions.
  write(file(store::kSessionsFile), "{}");
  EXPECT_TRUE(store::load_sessions(t.app).empty());
}

// The ids i * 10 + j are all different and 8 * 5 = 40 stays below the limit of 100, so a lower
// count can only come from one save overwriting another.
TEST_F(TemplateCommands, ParallelSavesLoseNothing) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([this, i] {
      for (int j = 0; j < 5; ++j)
        store::save_session(t.app, session(fmt::format("rb_{}", i * 10 + j), "2026-01-01T00:00:00+00:00"));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(store::load_sessions(t.app).size(), 40u);
}

}  // namespace
}  // namespace zavro::portfolio
