/*
 * Feeds request frames to the execute relay and checks their effects: orders at a fake venue,
 * rules in the store, and the result posted to /execute/result. Most tests hand a frame straight
 * to handle_frame together with a record of the request ids seen so far, which lasts for one test;
 * a frame that is meant to run therefore needs an id of its own. The channel tests run the whole
 * WebSocket loop against scripted connections instead and read its waits from a recording clock.
 * Rule tests also watch the DIRTY flag, which an applied write sets and a refused one leaves
 * alone.
 */
#include <gtest/gtest.h>

#include "cloud/exec_frame.hpp"
#include "cloud/exec_ws.hpp"
#include "cloud/relay_fixture.hpp"
#include "fakes/order_cap_cases.hpp"
#include "watcher/rule_samples.hpp"

namespace zavro::test {
namespace {

using nlohmann::json;
using watcher::types::samples::price_move_rule;

// Expected results are compared whole, so a missing or extra member fails as well. The size and
// the error are json values because either may be null, and fill_price is null in every result.
json result(std::string id, std::string status, json fill_size, json error) {
  return {{"request_id", std::move(id)}, {"status", std::move(status)}, {"fill_price", nullptr},
          {"fill_size", std::move(fill_size)}, {"error", std::move(error)}};
}

class ExecRelay : public CloudTest {
 protected:
  std::shared_ptr<fakes::FakeVenue> coinbase = connect(PlatformId::Coinbase);
  cloud::exec_ws::SeenRequests seen;

  // Dry run has to be off, or orders would be simulated and never reach the venue. The price of
  // 100 makes a size of 1 worth $100 in the cap checks.
  void SetUp() override {
    settings([](auto& s) { s.dry_run = false; });
    coinbase->place.returns({{"order_id", "cb-1"}});
    coinbase->price.returns(quote(100));
  }

  static broker::PriceData quote(double price) {
    broker::PriceData p;
    p.pair = "BTC-USD";
    // All three prices are equal, so the value of an order does not depend on which one is used.
    p.last = p.ask = p.bid = price;
    return p;
  }

  void handle(const json& frame) { handle_text(frame.dump()); }
  void handle_text(std::string text) { run(cloud::exec_ws::handle_frame(t.app, std::move(text), seen)); }
  std::vector<json> results() const { return bodies("POST", "/execute/result"); }

  // The venue and the size are json values so that tests can send null or a wrong type.
  static json order(std::string id, json lp, json size) {
    return {{"type", "execute_request"}, {"request_id", std::move(id)}, {"lp", std::move(lp)},
            {"pair", "BTC-USD"}, {"size", std::move(size)}};
  }
  static json with(std::string id, const char* key, json value) {
    // Starts from a valid order and changes one member, so that a refusal can be traced to that
    // member.
    json frame = order(std::move(id), "coinbase", 0.01);
    frame[key] = std::move(value);
    return frame;
  }
  static json without(std::string id, const char* key) {
    json frame = order(std::move(id), "coinbase", 0.01);
    frame.erase(key);
    return frame;
  }
  static json rule_write(std::string id, std::string operation, json rule_id, json payload) {
    json frame{{"type", "rule_write_request"}, {"request_id", std::move(id)}, {"operation", std::move(operation)}};
    // A null argument leaves the member out of the frame instead of sending null, which is how the
    // tests ask for a missing rule_id or payload.
    if (!rule_id.is_null()) frame["rule_id"] = std::move(rule_id);
    if (!payload.is_null()) frame["payload"] = std::move(payload);
    return frame;
  }
};

TEST_F(ExecRelay, AnOrderIsPlacedAsAMarketBuyAndReportedFilled) {
  handle(order("q1", "coinbase", 0.01));
  ASSERT_EQ(coinbase->placed().size(), 1u);
  const auto placed = coinbase->placed()[0];
  // The frame names no side, so buy is what such an order becomes.
  EXPECT_EQ(placed.side, "buy");
  EXPECT_EQ(placed.currency_pair, "BTC-USD");
  EXPECT_DOUBLE_EQ(placed.quantity, 0.01);
  EXPECT_EQ(placed.order_type, "market");
  EXPECT_FALSE(placed.price);
  // The venue's scripted answer holds nothing but an order id, so the reported size is the
  // requested one and the price stays null.
  EXPECT_EQ(results(), std::vector<json>{result("q1", "filled", 0.01, nullptr)});
  EXPECT_EQ(sent("POST", "/execute/result")[0].header("authorization"), std::string("Bearer ") + kToken);
}

TEST_F(ExecRelay, OrdersPassTheDesktopsSafetyChecks) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    json frame;
    std::string error;  // "" for filled
  };
  // The venue id must match exactly, including case. At a price of 100 the order of size 1 is
  // worth $100, over its $50 cap. A size sent as text is not parsed and is reported as 0. The last
  // size is about 2.2e-308, which the message writes out in full: 307 zeros after the point, then
  // the digits.
  const Case cases[] = {
      {"another case of venue id", [] {}, order("a", "Coinbase", 0.01), "unknown lp"},
      {"no venue", [] {}, order("b", nullptr, 0.01), "unknown lp"},
      {"venue id not a text", [] {}, order("c", 7, 0.01), "unknown lp"},
      {"paused", [] { commands::pause::PAUSED.store(true); }, order("d", "coinbase", 0.01),
       "Trading is paused. Resume to place orders."},
      {"over the cap", [this] { settings([](auto& s) { s.max_order_usd = 50; }); }, order("e", "coinbase", 1),
       "Order value $100.00 exceeds your Max order size of $50.00 (Settings \u2192 Safety Controls)."},
      {"dry run", [this] { settings([](auto& s) { s.dry_run = true; }); }, order("f", "coinbase", 0.01),
       "Dry run is on: the order was simulated and not sent to the venue."},
      {"size as text", [] {}, order("g", "coinbase", "0.01"),
       "Invalid order quantity 0: it must be a positive number."},
      {"venue not connected", [] {}, order("h", "kraken", 0.01), ""},
      // As the bridge refuses an order that names no pair.
      {"no pair", [] {}, without("i", "pair"), "missing field `pair`"},
      {"pair not a text", [] {}, with("j", "pair", 5), "missing field `pair`"},
      {"empty pair", [] {}, with("k", "pair", ""), "missing field `pair`"},
      {"size far below any venue's", [] {}, order("l", "coinbase", 2.2250738585072014e-308),
       "Invalid order quantity 0." + std::string(307, '0') + "22250738585072014: it must be a positive number."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pause flag and the settings outlast a case, so they are reset before each one; otherwise
    // the paused case would make all later ones fail with its own error. The reset must come
    // before arrange, which sets up the case.
    commands::pause::PAUSED.store(false);
    settings([](auto& s) {
      s.dry_run = false;
      s.max_order_usd = 0;
    });
    relay.clear_requests();
    c.arrange();
    const auto before = coinbase->placed().size();
    handle(c.frame);
    EXPECT_EQ(coinbase->placed().size(), before) << "no order reached the venue";
    const auto got = results();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["status"], "failed");
    EXPECT_EQ(got[0]["request_id"], c.frame["request_id"]);
    // An empty expected error accepts any non-empty text; the venue that is not connected uses
    // this.
    if (!c.error.empty()) EXPECT_EQ(got[0]["error"], c.error);
    else EXPECT_FALSE(got[0]["error"].get<std::string>().empty());
  }
}

TEST_F(ExecRelay, TheCapValuesEveryOrderAtTheMarketInDollars) {
  settings([](auto& s) { s.max_order_usd = fakes::order_cap::kCap; });
  // Counts the orders that should have gone through so far. Comparing it with the venue's log
  // after each case catches both a missing order and one that should have been refused.
  std::size_t placed = 0;
  int n = 0;
  for (const auto& c : fakes::order_cap::cases()) {
    if (!c.market()) continue;  // the relay sends market orders only
    SCOPED_TRACE(c.name);
    fakes::order_cap::script(*coinbase, c);
    relay.clear_requests();
    // Each case needs a new id, or the frame would be dropped as a repeat.
    const std::string id = "cap-" + std::to_string(++n);
    handle({{"type", "execute_request"}, {"request_id", id}, {"lp", "coinbase"}, {"pair", c.order.currency_pair},
            {"side", c.order.side}, {"size", c.order.quantity}});
    const auto got = results();
    ASSERT_EQ(got.size(), 1u);
    // Three outcomes: within the cap the order is filled; over it the refusal names the order's
    // value to the cent; with no known value the order is refused too, as it cannot be checked.
    // The expected text spells out $100.00, so it has to change together with kCap.
    if (c.within()) {
      EXPECT_EQ(got[0], result(id, "filled", c.order.quantity, nullptr));
      ++placed;
    } else if (c.value) {
      EXPECT_EQ(got[0], result(id, "failed", nullptr,
                               fmt::format("Order value ${:.2f} exceeds your Max order size of $100.00 (Settings "
                                           "\u2192 Safety Controls).",
                                           *c.value)));
    } else {
      EXPECT_EQ(got[0], result(id, "failed", nullptr,
                               fmt::format("No price is known for {}, so the order cannot be checked against your "
                                           "Max order size (Settings \u2192 Safety Controls).",
                                           c.order.currency_pair)));
    }
    EXPECT_EQ(coinbase->placed().size(), placed);
  }
}

TEST_F(ExecRelay, TheVenuesRefusalIsReported) {
  // The order passes the relay's own checks first, and then the venue's text is passed on
  // unchanged.
  coinbase->place.refuses("insufficient funds");
  handle(order("q9", "coinbase", 0.5));
  EXPECT_EQ(results(), std::vector<json>{result("q9", "failed", nullptr, "insufficient funds")});
}

TEST_F(ExecRelay, ARequestSentTwiceIsCarriedOutOnce) {
  handle(order("dup", "coinbase", 0.01));
  handle(order("dup", "coinbase", 0.01));
  handle(rule_write("dup-rule", "create", nullptr, watcher::types::write_value(price_move_rule())));
  // With the rule gone, a second create that ran would put it back and be seen in the store.
  watcher::store::remove(price_move_rule().id);
  handle(rule_write("dup-rule", "create", nullptr, watcher::types::write_value(price_move_rule())));
  EXPECT_EQ(coinbase->placed().size(), 1u);
  EXPECT_TRUE(watcher::store::load().empty()) << "the repeated create did not run";
  // Four frames, two results: a repeat is not answered either.
  EXPECT_EQ(results().size(), 2u);
}

TEST_F(ExecRelay, RuleWritesGoThroughTheRuleReaders) {
  const auto rule = price_move_rule();
  // On a create the rule_id of the frame has no effect; the stored id comes from the payload.
  handle(rule_write("w1", "create", "ignored", watcher::types::write_value(rule)));
  ASSERT_EQ(watcher::store::load().size(), 1u);
  EXPECT_EQ(watcher::store::load()[0].id, rule.id);
  // Reads the flag and clears it in one step, so the next write has to set it again by itself.
  EXPECT_TRUE(sync::writer::DIRTY.exchange(false));

  // An update changes the members it names and may leave out the rest.
  handle(rule_write("w2", "update", rule.id, {{"name", "Renamed"}, {"active", false}}));
  EXPECT_EQ(watcher::store::load()[0].name, "Renamed");
  EXPECT_FALSE(watcher::store::load()[0].active);
  EXPECT_TRUE(sync::writer::DIRTY.exchange(false));

  auto broken = watcher::types::write_value(rule);
  broken.erase("name");
  // The whole store as text is the baseline for the seven refused writes that follow.
  const std::string before = watcher::types::write_compact(watcher::store::load());
  handle(rule_write("w3", "create", nullptr, broken));
  handle(rule_write("w4", "update", rule.id, nullptr));
  handle(rule_write("w5", "update", rule.id, {{"active", "yes"}}));
  handle(rule_write("w6", "update", "no-such-rule", {{"name", "x"}}));
  handle(rule_write("w7", "delete", nullptr, nullptr));
  handle(rule_write("w8", "rename", nullptr, nullptr));
  handle(rule_write("w9", "", nullptr, nullptr));
  EXPECT_EQ(watcher::types::write_compact(watcher::store::load()), before) << "no stored rule was damaged";
  EXPECT_FALSE(sync::writer::DIRTY.load());

  // Deleting an unknown rule counts as applied, whereas updating one fails. The flag is read only
  // after both deletes, so it does not tell which of them set it.
  handle(rule_write("w10", "delete", "no-such-rule", nullptr));
  handle(rule_write("w11", "delete", rule.id, nullptr));
  EXPECT_TRUE(watcher::store::load().empty());
  EXPECT_TRUE(sync::writer::DIRTY.load());

  const auto got = results();
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(got[0], result("w1", "applied", nullptr, nullptr));
  EXPECT_EQ(got[1], result("w2", "applied", nullptr, nullptr));
  EXPECT_EQ(got[2], result("w3", "failed", nullptr, "create requires a full rule payload"));
  EXPECT_EQ(got[3], result("w4", "failed", nullptr, "update requires rule_id + payload"));
  // Only the status is checked for the member of the wrong type, not the wording.
  EXPECT_EQ(got[4]["status"], "failed");
  EXPECT_EQ(got[5], result("w6", "failed", nullptr, "no rule with id no-such-rule"));
  EXPECT_EQ(got[6], result("w7", "failed", nullptr, "delete requires rule_id"));
  EXPECT_EQ(got[7], result("w8", "failed", nullptr, "unknown operation: rename"));
  EXPECT_EQ(got[8], result("w9", "failed", nullptr, "unknown operation: "));
  EXPECT_EQ(got[9], result("w10", "applied", nullptr, nullptr));
  EXPECT_EQ(got[10], result("w11", "applied", nullptr, nullptr));
}

TEST_F(ExecRelay, RulesThatCannotBeRightAreRefusedWithOneSentence) {
  const auto fit = watcher::types::samples::fit_order_rule();
  // A sound rule goes in first, so that the updates below have a target whose damage would show.
  handle(rule_write("fit", "create", nullptr, watcher::types::write_value(fit)));
  ASSERT_TRUE(sync::writer::DIRTY.exchange(false));
  const auto before = watcher::types::write_compact(watcher::store::load());
  std::vector<json> expected = {result("fit", "applied", nullptr, nullptr)};
  for (const auto& c : watcher::types::samples::unfit_rules()) {
    SCOPED_TRACE(c.what);
    // Created whole, and as a change of the stored rule's members.
    handle(rule_write(std::string("create ") + c.what, "create", nullptr, watcher::types::write_value(c.rule)));
    auto members = watcher::types::write_value(c.rule);
    json change = json::object();
    // A member that the unfit rule lacks is sent as null. Without that the sound rule's value
    // would remain, for example its schedule, and the merged rule would not be the one meant to
    // fail.
    for (const char* key : {"type", "platform", "trigger", "schedule", "event", "spread", "price_guard", "action", "orders"}) {
      change[key] = members.contains(key) ? members[key] : json(nullptr);
    }
    handle(rule_write(std::string("update ") + c.what, "update", fit.id, change));
    expected.push_back(result(std::string("create ") + c.what, "failed", nullptr, c.sentence));
    // Both ways in must give the same sentence, so a create and an update cannot drift apart.
    expected.push_back(result(std::string("update ") + c.what, "failed", nullptr, c.sentence));
  }
  EXPECT_EQ(results(), expected);
  EXPECT_EQ(watcher::types::write_compact(watcher::store::load()), before) << "no stored rule was changed";
  EXPECT_FALSE(sync::writer::DIRTY.load());
}

// The relay switches a rule on by changing its "active": a staged draft or
// a rule stored before the checks stays off, with the same sentence.
TEST_F(ExecRelay, TheSwitchTurnsOnOnlyASoundRule) {
  std::vector<json> expected;
  for (auto c : watcher::types::samples::unfit_rules()) {
    SCOPED_TRACE(c.what);
    c.rule.active = false;
    // Stored directly, because a create through the relay would refuse this rule.
    watcher::store::upsert(c.rule);
    handle(rule_write(std::string("arm ") + c.what, "update", c.rule.id, {{"active", true}}));
    expected.push_back(result(std::string("arm ") + c.what, "failed", nullptr, c.sentence));
    EXPECT_FALSE(watcher::store::load()[0].active);
  }
  EXPECT_EQ(results(), expected);
}

// Switching off is never refused: an armed rule that today's check refuses
// (stored by an older build) can still be paused from the relay.
TEST_F(ExecRelay, SwitchingOffIsNeverRefused) {
  std::vector<json> expected;
  for (auto c : watcher::types::samples::unfit_rules()) {
    SCOPED_TRACE(c.what);
    c.rule.active = true;
    // Replaces the whole store, so the rule read back at index 0 is the one from this round.
    watcher::store::save_all({c.rule});
    const std::string id = std::string("pause ") + c.what;
    handle(rule_write(id, "update", c.rule.id, {{"active", false}}));
    expected.push_back(result(id, "applied", nullptr, nullptr));
    const auto stored = watcher::store::load().at(0);
    EXPECT_FALSE(stored.active);
    // The local copy gets the same change, and the comparison then covers all other members.
    c.rule.active = false;
    EXPECT_EQ(stored, c.rule) << "nothing else of it changed";
  }
  EXPECT_EQ(results(), expected);
}

TEST_F(ExecRelay, AFrameNestedTooDeeplyIsRefusedUnderItsRequestId) {
  const auto rule = price_move_rule();
  handle(rule_write("w1", "create", nullptr, watcher::types::write_value(rule)));
  const auto before = watcher::types::write_compact(watcher::store::load());
  // About 150 KB: a rule change 75,000 levels deep, and an order carrying one.
  const std::string deep = std::string(75'000, '[') + std::string(75'000, ']');
  // These frames are joined as text because dumping a json value this deep would recurse once per
  // level in the test itself.
  handle_text(R"({"type":"rule_write_request","request_id":"w2","operation":"update","rule_id":")" + rule.id +
              R"(","payload":{"name":)" + deep + "}}");
  handle_text(R"({"type":"execute_request","request_id":"e1","lp":"coinbase","pair":"BTC-USD","size":1,"x":)" + deep +
              "}");
  ::testing::internal::CaptureStderr();
  // The brackets alone are valid JSON but an array, and the next text is cut off. Neither gets a
  // result, although a request_id can be seen in the second.
  handle_text(deep);
  handle_text(R"({"type":"rule_write_request","request_id":"w3","payload":)" + deep);  // cut off: not JSON
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[cloud] execute relay: ignored a message that is not a JSON object"), std::string::npos);

  const std::string sentence = "The request is nested more than 64 levels deep and was not carried out.";
  EXPECT_EQ(results(), (std::vector<json>{result("w1", "applied", nullptr, nullptr),
                                          result("w2", "failed", nullptr, sentence),
                                          result("e1", "failed", nullptr, sentence)}));
  EXPECT_EQ(watcher::types::write_compact(watcher::store::load()), before);
  // Not even a price was asked for, so the order was refused before the venue came into play.
  EXPECT_EQ(coinbase->total_calls(), 0);
}

TEST_F(ExecRelay, ARequestIdLongerThanTheLimitIsIgnoredAndNotRemembered) {
  // The limit itself is still allowed; the order at the end uses an id of exactly this length.
  const std::string longest(cloud::exec_ws::kMaxRequestId, 'r');
  const std::string overlong(1024 * 1024, 'r');
  ::testing::internal::CaptureStderr();
  for (int twice = 0; twice < 2; ++twice) {
    handle(order(overlong, "coinbase", 0.01));
    handle(rule_write(overlong, "delete", "x", nullptr));
  }
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[cloud] execute relay: ignored a request whose request_id is longer than 256 bytes"),
            std::string::npos);
  EXPECT_EQ(log.find("rrrr"), std::string::npos) << "the id is never quoted";
  // Four frames and no request: an overlong id gets no failed result either, unlike other
  // refusals.
  EXPECT_EQ(relay.request_count(), 0u);
  EXPECT_EQ(coinbase->total_calls(), 0);
  handle(order(longest, "coinbase", 0.01));
  EXPECT_EQ(coinbase->placed().size(), 1u);
  // The accepted id comes back in full, not shortened.
  EXPECT_EQ(results(), std::vector<json>{result(longest, "filled", 0.01, nullptr)});
}

TEST_F(ExecRelay, MessagesOfNoKnownKindGetNoResult) {
  ::testing::internal::CaptureStderr();
  // In turn: no JSON, an array, a type that is not text, an unknown type, and no type at all.
  // Having a request_id is not enough to get a result.
  for (const char* text : {"not json", "[1,2]", R"({"type":5})", R"({"type":"hello"})", R"({"request_id":"x"})"})
    handle_text(text);
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(relay.request_count(), 0u);
  EXPECT_EQ(coinbase->total_calls(), 0);
  EXPECT_NE(log.find("[cloud] execute relay: ignored a message of unknown type hello"), std::string::npos);
}

TEST_F(ExecRelay, TheChannelUrlCarriesTheTokenOnlyOverTls) {
  EXPECT_EQ(cloud::exec_ws::ws_url(t.app), relay.ws_url() + "/rules/live?token=" + kToken);
  fakes::FakeServer plain;
  set_server(plain.base_url());
  // A refused address gives no URL instead of an exception.
  EXPECT_FALSE(cloud::exec_ws::ws_url(t.app));
  cloud::testing::use_test_relay({}, true);
  EXPECT_EQ(cloud::exec_ws::ws_url(t.app), plain.ws_url() + "/rules/live?token=" + kToken);
  // The server is still allowed at this point, so the missing token alone takes the URL away.
  sign_out();
  EXPECT_FALSE(cloud::exec_ws::ws_url(t.app));
}

class RelayChannel : public ExecRelay {
 protected:
  RecordingClock timed{clock};
  cloud::exec_ws::RelayOptions options;

  void run_until(std::function<bool()> done) {
    // The options are handed over here, so a test must set them before this call. The race ends
    // the loop as soon as done holds.
    auto loop = cloud::exec_ws::run(t.app, timed, options);
    auto stop = until(clock, std::move(done));
    run(race(std::move(loop), std::move(stop)));
  }
  std::vector<std::chrono::seconds> backoffs() const {
    std::vector<std::chrono::seconds> out;
    // The cast cuts off fractions, so a wait of 1.9 s would count as 1 s.
    for (auto d : timed.sleeps) out.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
    return out;
  }
};

TEST_F(RelayChannel, RequestsArriveOnTheChannelAndBadOnesDoNotEndIt) {
  // Messages are handled in the order sent, so waiting for the result of c2, the last one, also
  // covers the two ignored ones before it.
  relay.ws_script(fakes::WsScript()
                      .send("garbage")
                      .send(R"({"type":"mystery"})")
                      .send(order("c1", "nowhere", 1).dump())
                      .send(order("c2", "coinbase", 0.25).dump()));
  ::testing::internal::CaptureStderr();
  run_until([&] { return results().size() >= 2; });
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(results(), (std::vector<json>{result("c1", "failed", nullptr, "unknown lp"),
                                          result("c2", "filled", 0.25, nullptr)}));
  // A single connection for all four messages shows that neither the ignored ones nor the failed
  // order closed it.
  EXPECT_EQ(relay.ws_connections_total(), 1u);
  const auto upgrade = sent("GET", "/rules/live").at(0);
  // The token travels in the query of the URL, so a log line that quoted the URL would reveal it;
  // the last check rules that out.
  EXPECT_EQ(upgrade.query.at("token"), kToken);
  EXPECT_NE(log.find("[cloud] execute relay connected"), std::string::npos);
  EXPECT_EQ(log.find(kToken), std::string::npos) << log;
}

TEST_F(RelayChannel, ReconnectsBackOffFromOneSecondDoublingToAMinute) {
  // One refusal for each of the eight waits. Doubling gives 1, 2, 4, 8, 16 and 32 s; the next
  // would be 64 and is held at 60.
  for (int i = 0; i < 8; ++i) relay.ws_script(fakes::WsScript::refuse(fakes::Reply::text("busy", 503)));
  ::testing::internal::CaptureStderr();
  run_until([&] { return timed.sleeps.size() >= 8; });
  const auto log = ::testing::internal::GetCapturedStderr();
  using std::chrono::seconds;
  EXPECT_EQ(backoffs(), (std::vector<seconds>{seconds(1), seconds(2), seconds(4), seconds(8), seconds(16),
                                              seconds(32), seconds(60), seconds(60)}));
  EXPECT_NE(log.find("[cloud] execute relay connect failed: "), std::string::npos);
  EXPECT_EQ(log.find(kToken), std::string::npos) << log;
}

TEST_F(RelayChannel, AnEstablishedConnectionResetsTheBackOff) {
  relay.ws_script(fakes::WsScript::refuse(fakes::Reply{.status = 500}));
  relay.ws_script(fakes::WsScript::refuse(fakes::Reply{.status = 500}));
  relay.ws_script(fakes::WsScript().close(1001, "going away"));
  relay.ws_script(fakes::WsScript().close());
  relay.ws_script(fakes::WsScript::refuse(fakes::Reply{.status = 500}));
  // A short limit, so that the silent connection scripted next is given up soon.
  options.idle_timeout = std::chrono::milliseconds(300);
  relay.ws_script(fakes::WsScript().stall());  // accepts, then says nothing, pings unanswered
  run_until([&] { return timed.sleeps.size() >= 6; });
  using std::chrono::seconds;
  // The two refusals wait 1 and 2 s. Each of the two closed connections was established, so the
  // wait starts again at 1 s. The refusal after them doubles that to 2 s, and the stalled
  // connection, accepted before it went silent, brings it back to 1 s.
  EXPECT_EQ(backoffs(), (std::vector<seconds>{seconds(1), seconds(2), seconds(1), seconds(1), seconds(2), seconds(1)}));
}

TEST_F(RelayChannel, WaitsForSignInWithoutConnecting) {
  sign_out();
  run_until([&] { return timed.sleeps.size() >= 3; });
  // Signed out, the wait is a fixed 30 s and does not grow like the one after failed connections.
  EXPECT_EQ(backoffs(), (std::vector<std::chrono::seconds>(3, std::chrono::seconds(30))));
  EXPECT_EQ(relay.request_count(), 0u);
}

}  // namespace
}  // namespace zavro::test
