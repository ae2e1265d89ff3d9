/*
 * Runs indicator::pass against a fake OKX venue: tests store rules, script the candles and the
 * quote, run one or more passes, and read the notifications, the stored rule and the calls made. A
 * firing can be remembered in two places: WatchState::fired, a candle time per rule id kept
 * between passes, and the stored rule's triggeredAt. A test that wants another firing, or wants to
 * try one mark alone, has to clear the other first.
 */
#include "candle_store/candle_store.hpp"
#include "loop_fixture.hpp"
#include "watcher/indicator.hpp"

namespace zavro::watcher::indicator {
namespace {

using fakes::Op;
using test::LoopTest;
using test::Note;
using test::PlatformId;
using types::IndicatorSpec;
using types::PriceTrigger;
using types::Rule;

// Closes that end with an RSI(14) falling through 30 on the last candle.
std::vector<broker::Candle> falling_through_30(double last_time) {
  std::vector<broker::Candle> out;
  std::vector<double> closes;
  for (int i = 0; i < 20; ++i) closes.push_back(100 + (i % 2 == 0 ? 1.0 : -1.0) * 0.5);
  for (int i = 0; i < 3; ++i) closes.push_back(closes.back() - 1.2);
  closes.push_back(closes.back() - 6);
  const double step = 3600;
  for (std::size_t i = 0; i < closes.size(); ++i) {
    const double time = last_time - step * static_cast<double>(closes.size() - 1 - i);
    out.push_back({time, closes[i], closes[i], closes[i], closes[i]});
  }
  return out;
}

Rule rsi_rule(std::string id, types::Action action) {
  Rule r;
  r.id = std::move(id);
  r.name = "RSI dip";
  r.type = "indicator_trigger";
  r.active = true;
  r.platform = "okx";
  r.trigger = PriceTrigger{"btcusd", "cross_below", 30};
  r.trigger->indicator = IndicatorSpec{"rsi", "1h", 14};
  r.action = std::move(action);
  return r;
}

class IndicatorWatch : public LoopTest {
 protected:
  std::shared_ptr<fakes::FakeVenue> okx = connect(PlatformId::Okx);
  WatchState state;

  void SetUp() override { okx->place.returns({{"id", "o1"}}); }
  void pass_once() { run(pass(t.app, state, clock)); }
};

TEST_F(IndicatorWatch, TheSeriesReallyCrossesOnTheLastCandle) {
  std::vector<double> closes;
  for (const auto& c : falling_through_30(1e9)) closes.push_back(c[4]);
  IndicatorSpec ind{"rsi", "1h", 14};
  auto s = std::get<Series>(series(ind, "cross_below", closes, 30));
  EXPECT_EQ(crossed(s, "cross_below"), true);
  // Without the last drop, from 95.9 to 89.9, the series ends at an RSI of about 36, still above
  // 30, so the crossing belongs to the last candle alone.
  closes.pop_back();
  s = std::get<Series>(series(ind, "cross_below", closes, 30));
  EXPECT_EQ(crossed(s, "cross_below"), false);
}

TEST_F(IndicatorWatch, NotifyFiresOncePerCandleWithTheAskAndNeverWithoutAPrice) {
  add(rsi_rule("a", test::notify_action()));
  okx->ohlcv.returns(falling_through_30(1'700'000'100));
  okx->price.returns(test::quote(61234.5, 61230));
  pass_once();
  // The same candle again: the mark from the first pass keeps this at one note, though the candles
  // are fetched in both passes.
  pass_once();
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_EQ(notes()[0], (Note{"Alert: RSI dip", "BTCUSD RSI(14) crosses below 30 on the 1h candles (price $61234.50).",
                              "alert", nullptr}));
  EXPECT_EQ(stored("a").lastTriggerPrice, 61234.5);
  EXPECT_EQ(okx->args(Op::GetOhlcv), (std::vector<std::string>{"btcusd 1W", "btcusd 1W"}));

  // The next candle crosses again, but the price read fails: nothing fires,
  // and after a few such passes the rule says it cannot read its price.
  auto next = falling_through_30(1'700'003'700);
  okx->ohlcv.returns(next);
  okx->price.fails("OKX HTTP 500: down");
  // Both marks are removed and the candle is 3600 seconds newer, so the failed price read is what
  // stops the firing.
  state.fired.clear();
  watcher::store::patch("a", {{"triggeredAt", nullptr}});
  for (int i = 0; i < loop::kMissesBeforeTelling; ++i) pass_once();
  // The first note plus one more: the user is told once for the run of failed passes, not once per
  // pass.
  ASSERT_EQ(notes().size(), 2u);
  EXPECT_EQ(notes()[1].title, "Price unavailable");
  EXPECT_TRUE(stored("a").priceUnreadableSince);
  EXPECT_FALSE(stored("a").triggeredAt);
}

TEST_F(IndicatorWatch, TriggeredAtGuardsTheSameCandleAfterARestart) {
  struct Case {
    double candle_time;
    bool fires;
  };
  const Case cases[] = {{1'700'000'040, false}, {1'700'000'060, false}, {1'700'000'100, true}};
  for (const auto& c : cases) {
    Rule r = rsi_rule("a", test::notify_action());
    // triggeredAt is in milliseconds and candle times are in seconds, so this mark stands at
    // 1'700'000'060. The candle at 040 is older and the one at 060 equal, and neither fires; the
    // one at 100 is newer and does.
    r.triggeredAt = 1'700'000'060'000;
    add(r);
    okx->ohlcv.returns(falling_through_30(c.candle_time));
    okx->price.returns(test::quote(1, 1));
    t.events->clear();
    // An empty fired stands for a restarted program, so triggeredAt is left to decide.
    state.fired.clear();
    pass_once();
    EXPECT_EQ(notes().size(), c.fires ? 1u : 0u) << c.candle_time;
  }
}

TEST_F(IndicatorWatch, CandlesAreFetchedOncePerKeyAndCached) {
  add(rsi_rule("a", test::notify_action()));
  add(rsi_rule("b", test::notify_action()));
  Rule quarter = rsi_rule("q", test::notify_action());
  quarter.trigger->indicator->interval = "15m";
  add(quarter);
  okx->ohlcv.returns(falling_through_30(1'700'000'100));
  okx->price.returns(test::quote(1, 1));
  pass_once();
  // Rules a and b share venue, pair and interval, and so one fetch; q has another interval and
  // needs a second.
  EXPECT_EQ(okx->args(Op::GetOhlcv), (std::vector<std::string>{"btcusd 1W", "btcusd 1D"}));
  EXPECT_EQ(candle_store::latest(t.app, "1W", "okx", "btcusd", 100).size(), 24u);
  EXPECT_EQ(candle_store::latest(t.app, "1D", "okx", "btcusd", 100).size(), 24u) << "15m asks for the 1D frame";
}

TEST_F(IndicatorWatch, TooFewCandlesAreAFailedFetch) {
  add(rsi_rule("a", test::notify_action()));
  // Two closes cannot fill RSI(14), which needs 14 changes. The short answer is not kept in the
  // candle store either.
  okx->ohlcv.returns({fakes::candle(1, 1), fakes::candle(2, 2)});
  pass_once();
  EXPECT_TRUE(notes().empty());
  EXPECT_TRUE(candle_store::latest(t.app, "1W", "okx", "btcusd", 100).empty());
}

TEST_F(IndicatorWatch, AFailedOneShotOrderStaysArmedForTheNextCandle) {
  Rule r = rsi_rule("a", test::order_action("buy", "btcusd", 0.1));
  r.one_shot = true;
  add(r);
  okx->ohlcv.returns(falling_through_30(1'700'000'100));
  okx->price.returns(test::quote(100, 99));
  okx->place.refuses("OKX HTTP 400: nope");
  pass_once();
  // The failed order has marked this candle, so the same crossing is not tried again, while the
  // rule stays active for a later one.
  pass_once();
  EXPECT_EQ(titles(), std::vector<std::string>{"Order Failed"});
  EXPECT_TRUE(stored("a").active);
  EXPECT_EQ(okx->placed().size(), 1u);
}

TEST_F(IndicatorWatch, NoActionOnlyMarksAndMarksAreForgottenWithoutRules) {
  Rule r = rsi_rule("a", test::notify_action());
  r.action.reset();
  r.one_shot = true;
  add(r);
  okx->ohlcv.returns(falling_through_30(1'700'000'100));
  okx->price.returns(test::quote(100, 99));
  pass_once();
  EXPECT_TRUE(notes().empty());
  EXPECT_FALSE(stored("a").active);
  EXPECT_FALSE(stored("a").triggeredAt);
  EXPECT_EQ(state.fired.at("a"), 1'700'000'100);
  // The first pass switched the one-shot rule off, so this one finds no active rule and drops the
  // marks.
  pass_once();
  EXPECT_TRUE(state.fired.empty());
}

TEST_F(IndicatorWatch, PauseSkipsThePass) {
  add(rsi_rule("a", test::notify_action()));
  okx->ohlcv.returns(falling_through_30(1'700'000'100));
  commands::pause::PAUSED.store(true);
  pass_once();
  EXPECT_EQ(okx->total_calls(), 0);
}

}  // namespace
}  // namespace zavro::watcher::indicator
