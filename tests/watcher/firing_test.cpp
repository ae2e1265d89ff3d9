// One firing sends at most one order, for every kind of rule: against a
// loopback Kraken that takes the order request and drops the connection
// before answering, the venue may hold the order, so the rule is switched
// off, the user is told to look at the venue, and no later pass sends again.
// A proven refusal leaves a one-shot rule armed.

#include <gmock/gmock.h>

#include "broker/kraken.hpp"
#include "fakes/fake_kraken.hpp"
#include "fakes/fake_server.hpp"
#include "loop_fixture.hpp"
#include "watcher/event.hpp"
#include "watcher/firing.hpp"
#include "watcher/indicator.hpp"
#include "watcher/price.hpp"
#include "watcher/schedule.hpp"
#include "watcher/spread.hpp"

namespace zavro::watcher {
namespace {

using test::PlatformId;
using types::Action;
using types::Rule;

constexpr const char* kAddOrder = "/0/private/AddOrder";

Action buy_btc() {
  Action a;
  a.type = "place_order";
  a.side = "buy";
  a.currency_pair = "BTCUSD";
  a.quantity = 0.001;
  return a;
}

// Every rule here has the id r1, which the fixture and the tests look up. It starts active, so a
// rule found inactive at the end was switched off during the test.
Rule rule_of(std::string type) {
  Rule r;
  r.id = "r1";
  r.name = "Dip buy";
  r.type = std::move(type);
  r.active = true;
  r.one_shot = true;
  r.platform = "kraken";
  return r;
}

// Hourly closes whose RSI(14) falls through 30 on the last candle.
nlohmann::json falling_candles(std::int64_t last_time) {
  std::vector<double> closes;
  for (int i = 0; i < 20; ++i) closes.push_back(100 + (i % 2 == 0 ? 0.5 : -0.5));
  for (int i = 0; i < 3; ++i) closes.push_back(closes.back() - 1.2);
  // The closes before this step end at 98.3, 97.1 and 95.9, with RSI still about 36 under Wilder's
  // smoothing. This last drop to 89.9 takes it to about 25, so the fall through 30 lies between
  // the last two candles.
  closes.push_back(closes.back() - 6);
  nlohmann::json rows = nlohmann::json::array();
  for (std::size_t i = 0; i < closes.size(); ++i) {
    // The 24 closes are an hour apart: i = 23 gets last_time itself and i = 0 gets last_time -
    // 82800.
    const auto time = last_time - 3600 * static_cast<std::int64_t>(closes.size() - 1 - i);
    const std::string c = fmt::format("{:.4f}", closes[i]);
    // Kraken's row order is time, open, high, low, close, vwap, volume, count, with prices and
    // volume as strings, so c fills all five price fields.
    rows.push_back({time, c, c, c, c, c, "1.0", 10});
  }
  return rows;
}

// Runs the Kraken adapter over HTTP against a local fake server, whose scripted reply decides how
// an order ends. The members are public because the functions in kinds() call them from outside
// the class.
class OneOrderPerFiring : public test::LoopTest {
 public:
  fakes::FakeServer server;
  // kraken takes server, so server must be declared first: members are built in declaration order.
  fakes::FakeKraken kraken{server};

  OneOrderPerFiring() {
    platform::runtime::start();
    store_items(PlatformId::Kraken);
    const std::string base = server.base_url();
    // The factory copies base, since it can run after this constructor has returned and the local
    // string is gone.
    table.add(PlatformId::Kraken, {[base] {
                                     return broker::AdapterPtr(std::make_unique<broker::kraken::KrakenAdapter>(
                                         fakes::kKrakenKey, fakes::kKrakenSecret, broker::rest::Endpoint{base}));
                                   },
                                   nullptr});
    helix::registry::use_venues(table);
    settings([](auto& s) { s.primary_platform = "kraken"; });
    // The venue reads the request whole, and hangs up without a word.
    server.on("POST", kAddOrder, fakes::Reply{.drop = true});
    server.on("GET", "/0/public/OHLC", [](const fakes::Request&) {
      // Each request gets the same 24 candles, so a second pass meets the same crossing on the
      // same candle.
      return fakes::Reply::json({{"error", nlohmann::json::array()},
                                 {"result", {{"XXBTZUSD", falling_candles(1'700'000'000)}, {"last", 1'700'000'000}}}});
    });
  }

  // Counts the requests that reached the server, whatever answer they got, so an order whose reply
  // was dropped still counts.
  std::size_t orders_received() const {
    std::size_t n = 0;
    for (const auto& request : server.requests())
      if (request.path == kAddOrder) ++n;
    return n;
  }

  // One pass of each loop, over the rules as stored.
  void fire_price(price::WatchState& state) { run(price::pass(t.app, state, settings::load(t.app), clock)); }
  void fire_indicator(indicator::WatchState& state) { run(indicator::pass(t.app, state, clock)); }
  // handle_fire is given the rule directly, so this loop does the filtering: a rule the store
  // holds as inactive is not fired.
  void fire_schedule() {
    for (const auto& r : watcher::store::load())
      if (r.active) run(schedule::handle_fire(t.app, r, clock));
  }
  void fire_spread(spread::WatchState& state) {
    run(spread::pass(t.app, state, clock));
    clock.advance(std::chrono::seconds(5));
  }

  // Checks the three results of an order with an unknown outcome: one request sent, the stored
  // rule inactive, and one warning titled kUnknownTitle. Notes with other titles are passed over,
  // but all are printed when the count is wrong.
  void expect_switched_off_once() {
    EXPECT_EQ(orders_received(), 1u);
    EXPECT_FALSE(stored("r1").active);
    std::size_t told = 0;
    for (const auto& note : notes()) {
      if (note.title != firing::kUnknownTitle) continue;
      ++told;
      EXPECT_THAT(note.body, ::testing::HasSubstr("check the venue's open orders and fills"));
    }
    EXPECT_EQ(told, 1u) << ::testing::PrintToString(notes());
  }
};

TEST_F(OneOrderPerFiring, APriceRule) {
  Rule rule = rule_of("price_trigger");
  rule.trigger = types::PriceTrigger{"BTCUSD", "price_above", 100};
  rule.action = buy_btc();
  add(rule);
  // Both passes share this state. Once its fired marks are cleared, it is the stored rule being
  // inactive that stops a second order: the same steps after a refusal, which leaves the rule
  // active, do send two.
  price::WatchState state;
  const auto s = settings::load(t.app);
  run(price::pass(t.app, state, s, clock));
  state.fired.clear();  // as when the price falls back and crosses again
  run(price::pass(t.app, state, s, clock));
  expect_switched_off_once();
}

TEST_F(OneOrderPerFiring, ARepeatingPriceRuleToo) {
  Rule rule = rule_of("price_trigger");
  // Not one-shot, so the switching off checked at the end comes from the unknown outcome and not
  // from the rule having fired once.
  rule.one_shot = false;
  rule.trigger = types::PriceTrigger{"BTCUSD", "price_above", 100};
  rule.action = buy_btc();
  add(rule);
  price::WatchState state;
  const auto s = settings::load(t.app);
  run(price::pass(t.app, state, s, clock));
  state.fired.clear();
  run(price::pass(t.app, state, s, clock));
  expect_switched_off_once();
}

TEST_F(OneOrderPerFiring, AnIndicatorRule) {
  Rule rule = rule_of("indicator_trigger");
  rule.trigger = types::PriceTrigger{"BTCUSD", "cross_below", 30};
  rule.trigger->indicator = types::IndicatorSpec{"rsi", "1h", 14};
  rule.action = buy_btc();
  add(rule);
  indicator::WatchState state;
  run(indicator::pass(t.app, state, clock));
  state.fired.clear();
  run(indicator::pass(t.app, state, clock));
  expect_switched_off_once();
}

TEST_F(OneOrderPerFiring, AScheduleRule) {
  Rule rule = rule_of("schedule_trigger");
  rule.schedule = types::Schedule{"0 * * * * *", "every minute"};
  rule.action = buy_btc();
  add(rule);
  run(schedule::handle_fire(t.app, rule, clock));
  // The rules are read back from the store because the switch-off is written there, while the
  // local rule still says active.
  for (const auto& r : watcher::store::load())
    if (r.active) run(schedule::handle_fire(t.app, r, clock));
  expect_switched_off_once();
}

TEST_F(OneOrderPerFiring, AnEventRule) {
  Rule rule = rule_of("event_trigger");
  rule.event = types::EventTrigger{"FOMC rate decision", "cut"};
  rule.action = buy_btc();
  add(rule);
  run(event::handle_fire(t.app, rule, clock));
  for (const auto& r : watcher::store::load())
    if (r.active) run(event::handle_fire(t.app, r, clock));
  expect_switched_off_once();
}

TEST_F(OneOrderPerFiring, ASpreadRule) {
  Rule rule = rule_of("spread_trigger");
  rule.spread = types::SpreadTrigger{"BTCUSD", std::nullopt, std::nullopt, "spread_pct_above", 0.00001};
  // With no waiting time set here, and the clock moved 5 seconds before the second pass, the test
  // does not lean on polling or cooldown to hold back a second order.
  rule.spread->poll_seconds = 0;
  rule.spread->cooldown_seconds = 0;
  rule.orders = std::vector<Action>{buy_btc()};
  add(rule);
  spread::WatchState state;
  run(spread::pass(t.app, state, clock));
  clock.advance(std::chrono::seconds(5));
  run(spread::pass(t.app, state, clock));
  expect_switched_off_once();
}

// The venue's own refusal proves nothing was placed: the one-shot rule waits
// for the next crossing, and sends again only then.
TEST_F(OneOrderPerFiring, AProvenRefusalLeavesAOneShotRuleArmed) {
  // Takes the place of the dropped connection set in the constructor. A 400 is an answer that
  // counts as refused, where a dropped connection counts as unknown.
  server.on("POST", kAddOrder, fakes::Reply::json({{"error", {"EOrder:Insufficient funds"}}}, 400));
  Rule rule = rule_of("price_trigger");
  rule.trigger = types::PriceTrigger{"BTCUSD", "price_above", 100};
  rule.action = buy_btc();
  add(rule);
  price::WatchState state;
  const auto s = settings::load(t.app);
  run(price::pass(t.app, state, s, clock));
  EXPECT_EQ(orders_received(), 1u);
  EXPECT_TRUE(stored("r1").active);
  EXPECT_EQ(titles(), std::vector<std::string>{"Order Failed"});
  state.fired.clear();
  run(price::pass(t.app, state, s, clock));
  EXPECT_EQ(orders_received(), 2u);
}

// The firing of every kind of one-shot rule, once its rule is stored.
struct Kind {
  const char* name;
  std::function<Rule()> rule;
  std::function<void(OneOrderPerFiring&)> fire;  // as often as the loop would try
};

std::vector<Kind> kinds(OneOrderPerFiring& t);

// The user's switch and save while the order is out win over the re-arming
// after a refusal: the venue makes the change as the order request arrives
// (the latch), then refuses the order. The rule stays as the user left it,
// and no later pass sends again.
TEST_F(OneOrderPerFiring, TheUsersSwitchOrSaveDuringTheOrderWinsOverTheReArming) {
  struct Change {
    const char* what;
    std::function<void()> write;
    std::function<void(const Rule&)> expect;
  };
  const std::vector<Change> changes = {
      {"switched off", [] { watcher::store::set_active("r1", false); }, [](const Rule&) {}},
      {"an edit saved switched off",
       [] {
         // Runs while the order request is being handled. The store was emptied before the rule
         // was added, so index 0 is r1.
         Rule edited = watcher::store::load().at(0);
         edited.active = false;
         // 5 in place of 0.001 tells the user's saved version from the rule as first stored; a
         // re-arming that wrote back an older copy would lose it.
         if (edited.action) edited.action->quantity = 5;
         if (edited.orders)
           for (auto& leg : *edited.orders) leg.quantity = 5;
         if (edited.type == "price_trigger") edited.trigger->value = 90000;
         watcher::store::upsert_checked(edited);
       },
       [](const Rule& stored) {
         if (stored.action) EXPECT_EQ(stored.action->quantity, 5);
         if (stored.orders) EXPECT_EQ(stored.orders->at(0).quantity, 5);
       }},
  };
  constexpr int kRounds = 5;
  for (const auto& kind : kinds(*this)) {
    for (const auto& change : changes) {
      for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(fmt::format("{}, {}, round {}", kind.name, change.what, round));
        // 4 kinds, 2 changes and 5 rounds give 40 runs. Each starts with an empty store and a
        // cleared request log, so a count of 1 belongs to this round alone.
        watcher::store::save_all({});
        add(kind.rule());
        server.clear_requests();
        // The handler keeps a reference to change, an element of changes, so that vector must live
        // for as long as orders can arrive.
        server.on("POST", kAddOrder, [&change](const fakes::Request&) {
          change.write();
          return fakes::Reply::json({{"error", {"EOrder:Insufficient funds"}}}, 400);
        });
        kind.fire(*this);
        // The second try comes after the refusal. If the re-arming had overridden the user's
        // change, the rule would be active again and a second order could go out.
        kind.fire(*this);
        EXPECT_EQ(orders_received(), 1u);
        const Rule after = stored("r1");
        EXPECT_FALSE(after.active);
        change.expect(after);
      }
    }
  }
}

// An event rule is not re-armed after a failure: the awaited news has been
// seen, and a later item must not set it off hours afterwards.
TEST_F(OneOrderPerFiring, AProvenRefusalLeavesAnEventRuleOff) {
  server.on("POST", kAddOrder, fakes::Reply::json({{"error", {"EOrder:Insufficient funds"}}}, 400));
  Rule rule = rule_of("event_trigger");
  rule.event = types::EventTrigger{"FOMC rate decision", "cut"};
  rule.action = buy_btc();
  add(rule);
  run(event::handle_fire(t.app, rule, clock));
  EXPECT_EQ(orders_received(), 1u);
  EXPECT_FALSE(stored("r1").active);
  EXPECT_EQ(titles(), std::vector<std::string>{"Event Order Failed"});
}

// Event rules are left out, since a refusal does not re-arm them.
std::vector<Kind> kinds(OneOrderPerFiring&) {
  auto price_rule = [] {
    Rule rule = rule_of("price_trigger");
    rule.trigger = types::PriceTrigger{"BTCUSD", "price_above", 100};
    rule.action = buy_btc();
    return rule;
  };
  auto indicator_rule = [] {
    Rule rule = rule_of("indicator_trigger");
    rule.trigger = types::PriceTrigger{"BTCUSD", "cross_below", 30};
    rule.trigger->indicator = types::IndicatorSpec{"rsi", "1h", 14};
    rule.action = buy_btc();
    return rule;
  };
  auto schedule_rule = [] {
    Rule rule = rule_of("schedule_trigger");
    rule.schedule = types::Schedule{"0 * * * * *", "every minute"};
    rule.action = buy_btc();
    return rule;
  };
  auto spread_rule = [] {
    Rule rule = rule_of("spread_trigger");
    rule.spread = types::SpreadTrigger{"BTCUSD", std::nullopt, std::nullopt, "spread_pct_above", 0.00001};
    rule.spread->poll_seconds = 0;
    rule.spread->cooldown_seconds = 0;
    rule.orders = std::vector<Action>{buy_btc()};
    return rule;
  };
  return {
      {"a price rule", price_rule,
       [](OneOrderPerFiring& f) {
         // A new state for each try, so no fired mark from the first holds the second back: the
         // stored rule has to.
         price::WatchState state;
         f.fire_price(state);
       }},
      {"an indicator rule", indicator_rule,
       [](OneOrderPerFiring& f) {
         indicator::WatchState state;
         f.fire_indicator(state);
       }},
      {"a schedule rule", schedule_rule, [](OneOrderPerFiring& f) { f.fire_schedule(); }},
      {"a spread rule", spread_rule,
       [](OneOrderPerFiring& f) {
         spread::WatchState state;
         f.fire_spread(state);
       }},
  };
}

// Which failures leave the rule armed, from the request layer's kinds.
TEST(FailureKind, ComesFromTheRequestLayerNotFromTheWords) {
  using broker::FailureKind;
  using platform::http::Delivery;
  using platform::http::ErrorKind;
  using platform::http::HttpError;
  // Both time-outs read "timed out", yet Delivery::not_sent gives not_sent and Delivery::unknown
  // gives unknown. Both HTTP statuses were answered, yet 400 is refused and 503 unknown. A
  // broker::Error keeps the kind it was given, even with the text "connection", and is unknown
  // when given none.
  const struct {
    const char* what;
    std::exception_ptr error;
    FailureKind kind;
  } cases[] = {
      {"no connection", std::make_exception_ptr(HttpError(ErrorKind::connect, "connection refused")),
       FailureKind::not_sent},
      {"a time-out while connecting",
       std::make_exception_ptr(HttpError(ErrorKind::timeout, "timed out", {}, Delivery::not_sent)),
       FailureKind::not_sent},
      {"a time-out waiting for the reply",
       std::make_exception_ptr(HttpError(ErrorKind::timeout, "timed out", {}, Delivery::unknown)),
       FailureKind::unknown},
      {"a dropped connection", std::make_exception_ptr(HttpError(ErrorKind::receive, "closed")),
       FailureKind::unknown},
      {"a 400", std::make_exception_ptr(HttpError(ErrorKind::status, "HTTP status 400", {}, Delivery::answered, 400)),
       FailureKind::refused},
      {"a 503", std::make_exception_ptr(HttpError(ErrorKind::status, "HTTP status 503", {}, Delivery::answered, 503)),
       FailureKind::unknown},
      {"a venue error saying connection", std::make_exception_ptr(broker::Error("connection", FailureKind::refused)),
       FailureKind::refused},
      {"a venue error that does not say", std::make_exception_ptr(broker::Error("timed out")), FailureKind::unknown},
      {"anything else", std::make_exception_ptr(std::runtime_error("x")), FailureKind::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(broker::failure_kind(c.error), c.kind) << c.what;
}

}  // namespace
}  // namespace zavro::watcher
