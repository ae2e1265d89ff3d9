// The rule routes of the bridge against the real rule store.
#include <gtest/gtest.h>

#include "bridge/server.hpp"
#include "bridge/server_rules.hpp"
#include "bridge/token.hpp"
#include "fakes/fake_adapter.hpp"
#include "fakes/test_app.hpp"
#include "helix/registry.hpp"
#include "http_server_wire.hpp"
#include "sync/writer_flag.hpp"
#include "watcher/rule_samples.hpp"
#include "watcher/store.hpp"

namespace zavro::test {
namespace {

using helix::platform::PlatformId;
using nlohmann::json;
namespace wire = test::wire;

// Each test gets an emptied rule store, one Okx venue backed by a FakeVenue, and a bridge server
// on a loopback port. Requests travel over a real socket, while the outcome is read straight from
// the store, the recorded events and the fake's call counts.
struct BridgeRules : ::testing::Test {
  TestApp t;
  std::shared_ptr<fakes::FakeVenue> venue = fakes::FakeVenue::make();
  std::unique_ptr<platform::http_server::Server> server;
  std::string token;

  void SetUp() override {
    watcher::store::reset_for_tests();
    watcher::store::init(t.app);
    helix::registry::VenueTable table;
    // The builder captures this fixture and hands out its fake's adapter, so the table must not
    // outlive the test; TearDown replaces it.
    table.add(PlatformId::Okx, {[this] {
                                  helix::registry::need("okx_api_key");
                                  return broker::AdapterPtr(venue->adapter());
                                }, nullptr});
    helix::registry::use_venues(std::move(table));
    for (const char* item : {"okx_api_key", "okx_secret_key", "okx_passphrase"}) t.keychain->write(item, "k");
    t.app.settings().set("mobile_enabled", true);  // the bridge serves only while switched on
    // Port 0 lets the system pick a free port, which call() reads back from the server.
    server = bridge::server::listen(t.app, 0, "127.0.0.1");
    token = bridge::token::rotate();
    // The flag is shared by the whole process, so it is cleared last: a write made by an earlier
    // test or by the set-up must not count as this test's.
    sync::writer::DIRTY = false;
  }
  // The server goes first, so that no request can still reach the venue table while it is swapped.
  // The empty table then drops the builder that points at this fixture.
  void TearDown() override {
    server.reset();
    helix::registry::use_venues(helix::registry::VenueTable{});
  }
  // Sends one request and returns the whole reply. Without the token the Authorization header is
  // left out entirely rather than sent wrong, and an empty body goes without a Content-Type.
  wire::HttpReply call(std::string method, std::string target, std::string body = {}, bool with_token = true) {
    wire::HttpRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.body = std::move(body);
    if (with_token) request.headers.emplace_back("Authorization", "Bearer " + token);
    if (!request.body.empty()) request.headers.emplace_back("Content-Type", "application/json");
    return wire::fetch(server->port(), request);
  }
  // Reads the store directly, so that a check on what was kept does not depend on the GET route.
  std::vector<watcher::types::Rule> stored() { return watcher::store::load(); }
  // Joins each recorded notification into "title: body", so a test can compare the full list,
  // including its order and any surplus notice.
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& e : t.events->named("watcher-notification")) {
      out.push_back(e.payload["title"].get<std::string>() + ": " + e.payload["body"].get<std::string>());
    }
    return out;
  }
};

// Tests edit this text by exact substring, so its spacing and field order matter. It leaves out
// "active", "one_shot" and "order_type", which puts their defaults to use.
constexpr const char* kChangeRule =
    R"({"name":"dip","lp":"okx","pair":"BTC-USDT","trigger":{"type":"change_pct_down","value":5},)"
    R"("action":{"side":"buy","size":100,"size_unit":"quote"}})";

// Takes one rule through its whole life, each step building on the one before. The venue's price
// changes midway, so the baseline found in the store (101 or 202) tells which price reading it
// came from.
TEST_F(BridgeRules, CreateReplaceToggleAndDelete) {
  EXPECT_EQ(call("GET", "/rules").body, "[]");
  // Ask, bid and last all differ, so a baseline of 101 can only be the ask.
  venue->price.returns(broker::PriceData{.pair = "BTC-USDT", .ask = 101, .bid = 99, .last = 100});

  auto created = call("POST", "/rules", kChangeRule);
  ASSERT_EQ(created.status, 200u) << created.body;
  const std::string id = json::parse(created.body)["id"];
  EXPECT_TRUE(id.starts_with("m") && std::count(id.begin(), id.end(), '-') == 1) << id;
  // The exchange reads the flag and clears it in one step; the check after the toggle relies on it
  // starting from false.
  EXPECT_TRUE(sync::writer::DIRTY.exchange(false));
  auto rules = stored();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].type, "price_trigger");
  EXPECT_EQ(rules[0].trigger->baseline_price, 101) << "the baseline is the venue's ask";
  // A size of 100 with the unit "quote" is money to spend, not a quantity, so it is kept as a
  // budget of 100.
  EXPECT_EQ(rules[0].action->quantity_mode, "fixed_usd");
  EXPECT_EQ(rules[0].action->budget_value, 100);
  const auto created_at = rules[0].createdAt;

  // Same pair and condition, another value, paused first: the baseline and
  // the creation time stay, and leaving "active" out re-arms it.
  ASSERT_EQ(call("POST", "/rules/" + id + "/toggle", R"({"active":false})").body,
            json({{"active", false}, {"id", id}}).dump());
  EXPECT_FALSE(sync::writer::DIRTY.load()) << "a toggle leaves the snapshot flag alone";
  // Were the replacement to ask for a new baseline, it would now get 202; finding 101 afterwards
  // shows that the old one was carried over.
  venue->price.returns(broker::PriceData{.pair = "BTC-USDT", .ask = 202});
  std::string changed = kChangeRule;
  // The 9 is the length of "value":5 with its quotes. If the text were not found, replace would
  // throw out_of_range instead of sending an unchanged body.
  changed.replace(changed.find("\"value\":5"), 9, "\"value\":7");
  ASSERT_EQ(call("PUT", "/rules/" + id, changed).status, 200u);
  rules = stored();
  EXPECT_EQ(rules[0].trigger->value, 7);
  EXPECT_EQ(rules[0].trigger->baseline_price, 101);
  EXPECT_EQ(rules[0].createdAt, created_at);
  EXPECT_TRUE(rules[0].active);

  // Another pair drops the old baseline and takes a fresh one.
  changed.replace(changed.find("BTC-USDT"), 8, "ETH-USDT");
  ASSERT_EQ(call("PUT", "/rules/" + id, changed).status, 200u);
  EXPECT_EQ(stored()[0].trigger->baseline_price, 202);

  EXPECT_EQ(call("DELETE", "/rules/" + id).body, json({{"id", id}}).dump());
  // Deleting an id that was never stored also answers 200, and it leaves a notice like a real
  // deletion.
  EXPECT_EQ(call("DELETE", "/rules/nothing").status, 200u);
  EXPECT_TRUE(stored().empty());
  // One notice for each change, in order: the creation, the pause, two replacements and two
  // deletions. A deletion names the id, the others the rule's name.
  EXPECT_EQ(notices(), (std::vector<std::string>{"Rule saved: dip (mobile)", "Rule paused: dip (mobile)",
                                                  "Rule saved: dip (mobile)", "Rule saved: dip (mobile)",
                                                  "Rule deleted: " + id + " (mobile)",
                                                  "Rule deleted: nothing (mobile)"}));
}

// PUT works as create-or-replace: the id in the path is kept whatever stood under it before. A
// schedule rule gives way to the price rule completely, its schedule included.
TEST_F(BridgeRules, ReplacingAnUnknownOrForeignRuleMakesAPriceRuleUnderThatId) {
  watcher::types::Rule schedule;
  schedule.id = "sched";
  schedule.type = "schedule_trigger";
  schedule.schedule = watcher::types::Schedule{"0 * * * *", "hourly"};
  watcher::store::upsert(schedule);
  const std::string body = R"({"name":"up","pair":"X","trigger":{"type":"price_above","value":1},"action":{"side":"sell","size":2}})";
  ASSERT_EQ(call("PUT", "/rules/sched", body).status, 200u);
  ASSERT_EQ(call("PUT", "/rules/fresh", body).status, 200u);
  auto rules = stored();
  // Two rules, not three: "sched" was overwritten and still comes first, and "fresh" was added
  // after it.
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].type, "price_trigger");
  EXPECT_FALSE(rules[0].schedule);
  EXPECT_EQ(rules[1].id, "fresh");
  EXPECT_EQ(venue->calls(fakes::Op::GetPrice), 0) << "a price rule takes no baseline";
}

// These requests carry no token, so a 422 or 400 in place of 401 shows that the path and the body
// are judged before the token. The last row has nothing malformed in it and therefore gets the
// 401.
TEST_F(BridgeRules, MalformedRequestsAreRefusedBeforeTheToken) {
  const std::string prefix = "Failed to deserialize the JSON body into the target type: ";
  struct Row {
    std::string method, target, body;
    unsigned status;
    std::string text;  // prefix of the answer
  };
  // The duplicate name is reported although pair, trigger and action are missing too, so it is
  // found while reading and not at the end. %FF and %C3%28 do not decode to valid UTF-8: FF never
  // occurs in it, and C3 needs a continuation byte where 28 follows. The PUT row's {} lacks fields
  // as well, yet the answer is about the URL, so the path is checked first.
  const std::vector<Row> rows = {
      {"POST", "/rules", R"({"pair":"X","trigger":{"type":"a","value":1}})", 422, prefix + "missing field `name`"},
      {"POST", "/rules", R"({"name":"n","pair":"X","trigger":{"type":"a","value":"100"},"action":{"side":"b","size":1}})",
       422, prefix + "trigger.value: invalid type: string \"100\""},
      {"POST", "/rules", R"({"name":"n","name":"m"})", 422, prefix + "duplicate field `name`"},
      {"POST", "/rules/x/toggle", "{}", 422, prefix + "missing field `active`"},
      {"PUT", "/rules/%FF", R"({})", 400, "Invalid URL: "},
      {"DELETE", "/rules/%C3%28", "", 400, "Invalid URL: "},
      {"GET", "/rules", "", 401, ""},
  };
  for (const auto& row : rows) {
    auto reply = call(row.method, row.target, row.body, false);
    EXPECT_EQ(reply.status, row.status) << row.target << " " << row.body;
    // Only the beginning is compared, so the empty text of the GET row matches any body and that
    // row checks the status alone.
    EXPECT_TRUE(reply.body.starts_with(row.text)) << reply.body;
  }
  EXPECT_TRUE(stored().empty());
}

// 1e400 is valid JSON grammar but lies beyond the largest double, about 1.8e308. Such a number is
// answered with 400 as unparsable, not with 422 as a wrong field.
TEST_F(BridgeRules, NumbersBeyondADoubleAndDeepNestingAreMalformedJson) {
  // One level of nesting for each bracket, 100,000 deep: a parser that calls itself for every
  // level could run out of stack here.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::vector<std::string> bodies = {R"({"active":1e400})", R"({"name":"n","trigger":{"value":-1E999}})", deep};
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"POST", "/rules"}, {"PUT", "/rules/r1"}, {"POST", "/rules/r1/toggle"}, {"POST", "/order"}};
  ::testing::internal::CaptureStderr();
  // Four routes, three bodies, with and without the token: 24 requests, and the token makes no
  // difference to the answer.
  for (const auto& [method, target] : routes) {
    for (const auto& body : bodies) {
      for (bool with_token : {true, false}) {
        auto reply = call(method, target, body, with_token);
        EXPECT_EQ(reply.status, 400u) << method << " " << target << " " << body.substr(0, 30);
        EXPECT_TRUE(reply.body.starts_with("Failed to parse the request body as JSON: ")) << reply.body.substr(0, 200);
      }
    }
  }
  // The capture spans all the requests above, so a single line logged for any of them fails the
  // test.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a malformed body is no server fault";
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(venue->total_calls(), 0);
}

TEST_F(BridgeRules, RulesThatCannotBeRightAreRefusedWithOneSentence) {
  // A sound rule is stored first, so that the PUT rows aim at an existing rule and can show that a
  // refusal leaves it as it was.
  ASSERT_EQ(call("PUT", "/rules/r1", kChangeRule).status, 200u);
  const auto before = watcher::types::write_compact(stored());
  // Counted after r1 is stored, since saving it leaves a notice of its own.
  const auto notices_before = notices().size();
  const int calls_before = venue->total_calls();
  struct Row {
    std::string from, to;  // replaced in kChangeRule
    std::string sentence;
  };
  // Each row spoils one thing in a rule that is otherwise sound. The unit decides the wording: a
  // size of 0 alone is a quantity, with "quote" it is an amount. 5e-324 is the smallest positive
  // double, so a plain comparison with zero would let it through. U+00A0 and U+200B, a no-break
  // and a zero-width space, count as blank in a pair. "LIMIT" gets the same sentence as "limit",
  // so the order type is read regardless of case.
  const std::vector<Row> rows = {
      {R"("type":"change_pct_down","value":5)", R"("type":"price_above","value":0)",
       "The trigger price must be a number above zero."},
      {R"("type":"change_pct_down","value":5)", R"("type":"price_below","value":-3)",
       "The trigger price must be a number above zero."},
      {R"("size":100,"size_unit":"quote")", R"("size":0)", "The order's quantity must be a number above zero."},
      {R"("size":100,"size_unit":"quote")", R"("size":-1)", "The order's quantity must be a number above zero."},
      {R"("size":100,"size_unit":"quote")", R"("size":0,"size_unit":"quote")",
       "The order's amount must be a number above zero."},
      {R"("pair":"BTC-USDT")", R"("pair":"")", "The rule's pair is empty."},
      {R"("pair":"BTC-USDT")", R"("pair":"  ")", "The rule's pair is empty."},
      // Rules that would fire at the next price pass, or never.
      {R"("type":"change_pct_down","value":5)", R"("type":"change_pct_up","value":-50)",
       "The trigger percentage must be a number above zero."},
      {R"("type":"change_pct_down","value":5)", R"("type":"change_pct_any","value":0)",
       "The trigger percentage must be a number above zero."},
      {R"("type":"change_pct_down","value":5)", R"("type":"price_above","value":5e-324)",
       "The trigger price must be a number above zero."},
      {R"("type":"change_pct_down","value":5)", R"("type":"price_abov","value":5)",
       "The trigger condition \"price_abov\" is not a known condition."},
      {R"("pair":"BTC-USDT")", "\"pair\":\"\u00a0\"", "The rule's pair is empty."},
      {R"("pair":"BTC-USDT")", "\"pair\":\"\u200b\"", "The rule's pair is empty."},
      {R"("side":"buy")", R"("side":"short")", "The order's side must be \"buy\" or \"sell\"."},
      {R"("lp":"okx")", R"("lp":"Kraken")", "The rule's venue \"Kraken\" is not a venue id."},
      {R"("side":"buy")", R"("side":"buy","order_type":"limit")",
       "The limit order's price must be a number above zero."},
      // The floors of the order path: below 1e-12 a size is none, a price no price.
      {R"("size":100,"size_unit":"quote")", R"("size":5e-324)", "The order's quantity must be a number above zero."},
      {R"("size":100,"size_unit":"quote")", R"("size":5e-324,"size_unit":"quote")",
       "The order's amount must be a number above zero."},
      {R"("type":"change_pct_down","value":5)", R"("type":"price_above","value":1e-300)",
       "The trigger price must be a number above zero."},
      {R"("type":"change_pct_down","value":5)", R"("type":"change_pct_any","value":1e-300)",
       "The trigger percentage must be a number above zero."},
      {R"("side":"buy")", R"("side":"buy","order_type":"LIMIT")",
       "The limit order's price must be a number above zero."},
  };
  for (const auto& row : rows) {
    std::string body = kChangeRule;
    // Catches a row that no longer matches kChangeRule and names its text, before the replace
    // below would throw.
    ASSERT_NE(body.find(row.from), std::string::npos) << row.from;
    body.replace(body.find(row.from), row.from.size(), row.to);
    for (const auto& [method, target] : {std::pair{"POST", "/rules"}, std::pair{"PUT", "/rules/r1"}}) {
      auto reply = call(method, target, body);
      EXPECT_EQ(reply.status, 400u) << method << " " << body;
      EXPECT_EQ(reply.body, row.sentence) << method << " " << body;
    }
  }
  EXPECT_EQ(watcher::types::write_compact(stored()), before) << "nothing was stored or changed";
  EXPECT_EQ(notices().size(), notices_before);
  EXPECT_EQ(venue->total_calls(), calls_before) << "no venue was asked for a baseline";
}

// The phone's switch runs the same check as every other: a staged draft or
// a rule stored before the checks stays off, and the phone gets the sentence.
TEST_F(BridgeRules, TheSwitchTurnsOnOnlyASoundRule) {
  for (auto c : watcher::types::samples::unfit_rules()) {
    SCOPED_TRACE(c.what);
    c.rule.active = false;
    // Written straight to the store, which accepts what the create and replace routes would
    // refuse; that is how an unfit rule can be waiting there, switched off.
    watcher::store::upsert(c.rule);
    auto reply = call("POST", "/rules/" + c.rule.id + "/toggle", R"({"active":true})");
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.body, c.sentence);
    EXPECT_FALSE(stored()[0].active);
  }
  // A refused switch-on leaves no notice, for any of the samples.
  EXPECT_TRUE(notices().empty());
  auto fit = watcher::types::samples::fit_order_rule();
  fit.active = false;
  watcher::store::upsert(fit);
  EXPECT_EQ(call("POST", "/rules/" + fit.id + "/toggle", R"({"active":true})").status, 200u);
  EXPECT_TRUE(stored()[0].active);
}

// Runs the parsing and building steps without a server. The made-up conditions "t" pass here, so
// neither step judges whether a condition is known.
TEST(RuleBuilding, PayloadsBecomePriceRulesWithOneOrder) {
  struct Row {
    std::string body;
    bool active, one_shot;
    std::optional<std::string> platform, mode, order_type;
  };
  // Objects may also come as arrays read by position: the second row does so for trigger and
  // action, the third for the whole rule, where the missing tail takes the defaults active and not
  // one-shot. A null lp equals an absent one. "QUOTE" gives "fixed" where "quote" gives
  // "fixed_usd", so the unit's letter case counts.
  const std::vector<Row> rows = {
      {R"({"name":"a","pair":"P","trigger":{"type":"t","value":100},"action":{"side":"buy","size":1}})", true,
       false, std::nullopt, "fixed", "market"},
      {R"({"name":"a","lp":null,"pair":"P","trigger":["t",1],"action":["buy",1,"QUOTE","limit"],"one_shot":true,"active":false})",
       false, true, std::nullopt, "fixed", "limit"},
      {R"(["a","okx","P",{"type":"t","value":1},{"side":"buy","size":3,"size_unit":"quote"}])", true, false,
       "okx", "fixed_usd", "market"},
  };
  for (const auto& row : rows) {
    auto rule = bridge::server::build_rule("id1", bridge::server::read_create_rule(row.body));
    EXPECT_EQ(rule.active, row.active) << row.body;
    EXPECT_EQ(rule.one_shot, row.one_shot) << row.body;
    EXPECT_EQ(rule.platform, row.platform) << row.body;
    EXPECT_EQ(rule.action->quantity_mode, row.mode) << row.body;
    EXPECT_EQ(rule.action->order_type, row.order_type) << row.body;
    EXPECT_EQ(rule.action->currency_pair, "P");
    EXPECT_EQ(rule.trigger->asset, "P");
    // The creation time is written as UTC with a numeric offset, not with a Z.
    EXPECT_TRUE(rule.createdAt.ends_with("+00:00")) << rule.createdAt;
  }
}

}  // namespace
}  // namespace zavro::test
