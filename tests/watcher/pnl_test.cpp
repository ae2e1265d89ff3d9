/*
 * Runs single passes of the perp ROI watcher against fake venues and checks the closes sent, the
 * notices raised and what is stored on the rules. ROI is the summed PnL over the summed margin of
 * the positions read, as a percentage. A rule fires on a crossing: the WatchState kept from pass
 * to pass remembers what has fired until the ROI leaves the condition. Tests therefore script
 * positions, run a pass, and change the positions before the next one to move the ROI over the
 * threshold.
 */
#include "loop_fixture.hpp"
#include "platform/http.hpp"
#include "watcher/firing.hpp"
#include "watcher/pnl.hpp"

namespace zavro::watcher::pnl {
namespace {

using fakes::Op;
using test::LoopTest;
using test::Note;
using test::PlatformId;
using types::Rule;

// An empty pnl or margin stands for a figure the venue did not give, which the watcher must keep
// apart from 0. The platform is left unset here, so a test that calls close_all_perps directly has
// to fill it in.
broker::Position position(std::string pair, std::optional<double> pnl, std::optional<double> margin) {
  broker::Position p;
  p.pair = std::move(pair);
  p.side = "long";
  p.size = 1;
  p.pnl_usd = pnl;
  p.margin_usd = margin;
  return p;
}

// The name is built from r.id because id has already been moved from at that point.
Rule roi_rule(std::string id, std::string condition, double value, std::uint64_t poll = 5) {
  Rule r;
  r.id = std::move(id);
  r.name = "P-" + r.id;
  r.type = "pnl_trigger";
  r.active = true;
  r.pnl_trigger = types::PnLTrigger{std::move(condition), value, "all_perps", poll};
  return r;
}

class PnlWatch : public LoopTest {
 protected:
  std::shared_ptr<fakes::FakeVenue> okx = connect(PlatformId::Okx);
  WatchState state;

  void SetUp() override {
    // Together these give (30 - 10) / (100 + 100) = 10 %, the ROI that tests get when they script
    // no positions of their own.
    okx->positions.returns({position("BTC-USDT-SWAP", 30, 100), position("ETH-USDT-SWAP", -10, 100)});
    okx->close.returns({{"ok", true}});
  }
  // Runs one pass to its end before returning. The same state goes into each call, so fired marks
  // and notices already given carry over; assigning state = {} starts afresh.
  void pass_once() { run(pass(t.app, state, clock)); }
};

// The threshold itself counts: at exactly 10 % the rule at 10 fires and the one at 10.01 does not.
// The third pass reads 5 / 100 = 5 %, which re-arms the rule, so the return to 10 % in the fourth
// fires it a second time.
TEST_F(PnlWatch, FiresAtTheThresholdOncePerCrossing) {
  add(roi_rule("at", "roi_above", 10));
  add(roi_rule("over", "roi_above", 10.01));
  pass_once();
  EXPECT_EQ(notes(), (std::vector<Note>{{"Perps Closed: P-at", "Closed 2 perp position(s) at ROI +10.00%.", "order", nullptr}}));
  EXPECT_EQ(okx->calls(Op::ClosePosition), 2);
  EXPECT_TRUE(stored("at").triggeredAt);
  pass_once();
  EXPECT_EQ(notes().size(), 1u) << "quiet while the ROI stays above";
  okx->positions.returns({position("BTC-USDT-SWAP", 5, 100)});
  pass_once();
  okx->positions.returns({position("BTC-USDT-SWAP", 30, 100), position("ETH-USDT-SWAP", -10, 100)});
  pass_once();
  EXPECT_EQ(titles(), (std::vector<std::string>{"Perps Closed: P-at", "Perps Closed: P-at"}));
}

// Without the margin there is no ROI to compare, so the rule must not close anything although the
// PnL of 30 is positive. The second pass finds the same gap and stays quiet.
TEST_F(PnlWatch, IncompleteDataPausesTheRulesWithOneNotice) {
  add(roi_rule("a", "roi_above", 0));
  okx->positions.returns({position("BTC-USDT-SWAP", 30, std::nullopt)});
  pass_once();
  pass_once();
  EXPECT_EQ(notes(), (std::vector<Note>{{"Perp PnL rules paused",
                                         "Incomplete margin/PnL data (okx:BTC-USDT-SWAP); not evaluating ROI rules "
                                         "until resolved.",
                                         "error", nullptr}}));
  EXPECT_EQ(okx->calls(Op::ClosePosition), 0);
}

// A PnL that did not read is no value: the rule is not evaluated on it (never
// on a PnL of 0) and the misses count toward its cannot-read notice, which a
// pass that reads clears.
TEST_F(PnlWatch, APnlThatDoesNotReadCountsTowardTheCannotReadNotice) {
  // The condition is chosen so that a wrong reading would show: an absent PnL taken as 0 would
  // give 0 / 100 = 0 %, which is below 5, and would close the position.
  add(roi_rule("below", "roi_below", 5));
  okx->positions.returns({position("BTC-USDT-SWAP", std::nullopt, 100)});
  for (int i = 0; i < loop::kMissesBeforeTelling; ++i) pass_once();
  EXPECT_EQ(okx->calls(Op::ClosePosition), 0) << "an absent PnL is not a PnL of 0";
  // The pause notice for incomplete data comes first; the cannot-read notice joins it only once
  // the misses have reached the limit.
  ASSERT_EQ(notes().size(), 2u);
  EXPECT_EQ(notes()[1], (Note{"Price unavailable", "P-below: its price cannot be read; the rule cannot fire until it can.",
                              "error", nullptr}));
  EXPECT_TRUE(stored("below").priceUnreadableSince);
  // A ROI of 30 % is readable but not below 5, so this pass clears the mark without firing the
  // rule.
  okx->positions.returns({position("BTC-USDT-SWAP", 30, 100)});
  pass_once();
  EXPECT_FALSE(stored("below").priceUnreadableSince);
  EXPECT_EQ(okx->calls(Op::ClosePosition), 0);
}

// A venue that cannot be reached is left out: the rules go on over the
// others, with one notice per outage of that venue.
TEST_F(PnlWatch, AnUnreachableVenueIsSkippedWithOneNoticePerOutage) {
  add(roi_rule("a", "roi_above", 20));
  auto kraken = connect(PlatformId::Kraken);
  kraken->positions.fails("Kraken HTTP 500: down");
  okx->positions.returns({position("BTC-USDT-SWAP", 30, 100)});
  pass_once();
  pass_once();
  EXPECT_EQ(notes(), (std::vector<Note>{{"Perp PnL venue skipped",
                                         "Positions unavailable from kraken: Kraken HTTP 500: down; ROI rules are "
                                         "evaluated without it until it answers.",
                                         "error", nullptr},
                                        {"Perps Closed: P-a", "Closed 1 perp position(s) at ROI +30.00%.", "order",
                                         nullptr}}));
  EXPECT_EQ(okx->calls(Op::ClosePosition), 1);
  EXPECT_EQ(kraken->calls(Op::ClosePosition), 0);

  // An answer with no positions still counts as an answer and ends the outage. That is why the
  // next failure earns a new notice, while the rule stays quiet because the ROI on okx has been 30
  // % throughout.
  kraken->positions.returns({});
  pass_once();
  EXPECT_EQ(notes().size(), 2u);
  kraken->positions.fails("Kraken HTTP 502: gateway");
  pass_once();
  pass_once();
  EXPECT_EQ(titles(), (std::vector<std::string>{"Perp PnL venue skipped", "Perps Closed: P-a", "Perp PnL venue skipped"}));
  EXPECT_NE(notes().back().body.find("kraken: Kraken HTTP 502: gateway"), std::string::npos) << notes().back().body;
}

// A dry run takes the same path as a real firing, including the triggeredAt stamp, and stops short
// of sending the closes.
TEST_F(PnlWatch, DryRunReportsWithoutClosing) {
  settings([](auto& s) { s.dry_run = true; });
  add(roi_rule("a", "roi_above", 5));
  pass_once();
  EXPECT_EQ(notes(), (std::vector<Note>{{"DRY RUN: P-a",
                                         "Would close 2 perp position(s) at ROI +10.00% (PnL $+20.00 / margin $200.00)",
                                         "dry_run", nullptr}}));
  EXPECT_EQ(okx->calls(Op::ClosePosition), 0);
  EXPECT_TRUE(stored("a").triggeredAt);
}

TEST_F(PnlWatch, PartialAndTotalCloseFailures) {
  okx->positions.returns({position("A", 30, 100), position("B", -10, 100), position("C", 0, 100)});
  // The answers are used up in order, one per close: A is closed, B is refused and C is closed.
  // The ROI is (30 - 10 + 0) / 300 = 6.67 %, and one refusal among successes is enough to make the
  // notice an error.
  okx->close.once_returns({}).once_refuses("OKX HTTP 400: reduce only").returns({});
  add(roi_rule("a", "roi_above", 5));
  pass_once();
  EXPECT_EQ(notes().back(),
            (Note{"Perps Closed: P-a", "Closed 2 perp position(s) at ROI +6.67%. 1 failed: okx:B OKX HTTP 400: reduce only",
                  "error", nullptr}));

  t.events->clear();
  // Forgets the fired mark and notices of the first half, so the same 6.67 % counts as a new
  // crossing for the rule saved below.
  state = {};
  okx->close.refuses("OKX HTTP 500: down");
  Rule once = roi_rule("once", "roi_above", 5);
  once.one_shot = true;
  watcher::store::save_all({once});
  pass_once();
  EXPECT_EQ(notes().back().title, "Close Failed");
  EXPECT_EQ(notes().back().body, "P-once: okx:A OKX HTTP 500: down; okx:B OKX HTTP 500: down; okx:C OKX HTTP 500: down");
  // When no position could be closed the firing is not counted: a one-shot rule stays active and
  // gets no fired mark, so a later pass can try again.
  EXPECT_TRUE(stored("once").active);
  EXPECT_FALSE(state.fired.contains("once"));
}

// A close that went out without a complete answer may have closed the
// position: the rule is switched off with the notice to check the venue, as
// after any order whose outcome is unknown, and nothing is closed again on
// its own, however often the ROI crosses.
TEST_F(PnlWatch, ACloseWithAnUnknownOutcomeSwitchesTheRuleOff) {
  using platform::http::Delivery;
  using platform::http::ErrorKind;
  using platform::http::HttpError;
  // Three failures after which the close may have been carried out: no reply after sending, a
  // time-out with delivery unknown, and an answered 503. None of them proves that the position is
  // still open.
  const struct {
    const char* what;
    std::exception_ptr error;
  } cases[] = {
      {"the reply dropped after sending", std::make_exception_ptr(HttpError(ErrorKind::receive, "closed"))},
      {"a time-out waiting for the reply",
       std::make_exception_ptr(HttpError(ErrorKind::timeout, "timed out", {}, Delivery::unknown))},
      {"a 503", std::make_exception_ptr(HttpError(ErrorKind::status, "HTTP status 503", {}, Delivery::answered, 503))},
  };
  for (const auto& c : cases) {
    for (const bool one_shot : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, one-shot {}", c.what, one_shot));
      t.events->clear();
      state = {};
      // The fake's call count runs on over all the cases, so each case measures its own closes as
      // a difference from here.
      const int sent_before = okx->calls(Op::ClosePosition);
      okx->close.fails_with(c.error);
      Rule rule = roi_rule("stop", "roi_above", 5);
      rule.one_shot = one_shot;
      watcher::store::save_all({rule});
      // Each round reads 10 %, above the threshold of 5, then 1 %, which re-arms a rule. A rule
      // left active would send two more closes in the second round, making four instead of two.
      for (int crossing = 0; crossing < 2; ++crossing) {
        okx->positions.returns({position("BTC-USDT-SWAP", 30, 100), position("ETH-USDT-SWAP", -10, 100)});
        pass_once();
        okx->positions.returns({position("BTC-USDT-SWAP", 1, 100)});
        pass_once();
      }
      EXPECT_EQ(okx->calls(Op::ClosePosition) - sent_before, 2) << "each position's close was sent once";
      EXPECT_FALSE(stored("stop").active);
      EXPECT_TRUE(stored("stop").triggeredAt);
      ASSERT_EQ(titles(), std::vector<std::string>{firing::kUnknownTitle});
      EXPECT_THAT(notes()[0].body, ::testing::HasSubstr("check the venue's open orders and fills"));
      EXPECT_THAT(notes()[0].body, ::testing::HasSubstr("okx:BTC-USDT-SWAP"));
    }
  }
}

// Both rules hold at 10 %, but the first has already closed the positions. The second sends no
// further close, yet it is recorded as triggered and its notice is of kind info instead of order.
TEST_F(PnlWatch, TwoRulesFiringInOnePassCloseOnce) {
  add(roi_rule("a", "roi_above", 5));
  add(roi_rule("b", "roi_above", 1));
  pass_once();
  EXPECT_EQ(okx->calls(Op::ClosePosition), 2);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Perps Closed: P-a", "Perps Closed: P-b"}));
  EXPECT_EQ(notes()[1].kind, "info");
  EXPECT_TRUE(stored("b").triggeredAt);
}

// The shortest poll among the rules sets the interval, with a floor of one second: 0 and 7 give 1
// s. Without rules it goes back to 5 s. A pass that finds no positions drops the fired marks,
// since there is no ROI left to stay above anything.
TEST_F(PnlWatch, IntervalFollowsTheRulesAndNoPositionsReArm) {
  add(roi_rule("a", "roi_above", 5, 0));
  add(roi_rule("b", "roi_above", 500, 7));
  pass_once();
  EXPECT_EQ(state.interval, std::chrono::seconds(1));
  EXPECT_TRUE(state.fired.contains("a"));
  okx->positions.returns({});
  pass_once();
  EXPECT_TRUE(state.fired.empty());
  watcher::store::save_all({});
  pass_once();
  EXPECT_EQ(state.interval, std::chrono::seconds(5));
}

TEST_F(PnlWatch, NothingIsClosedWhileTradingIsPaused) {
  add(roi_rule("a", "roi_above", 5));
  commands::pause::PAUSED.store(true);
  pass_once();
  // The pause is checked before the venue is asked for anything, so not even the positions are
  // read.
  EXPECT_EQ(okx->total_calls(), 0);
  commands::pause::PAUSED.store(false);
  std::vector<broker::Position> two;
  // The elements of a braced list are const, so each one is copied before its platform is set.
  for (auto p : {position("A", 1, 1), position("B", 1, 1)}) {
    p.platform = "okx";
    two.push_back(p);
  }
  commands::pause::PAUSED.store(true);
  // Calls the closing step directly: it has a pause check of its own, so a pause that begins after
  // the pass has read the positions still stops the orders. Each position is reported as a
  // failure.
  auto result = run(close_all_perps(two));
  EXPECT_EQ(result.closed, 0u);
  EXPECT_EQ(result.failures, (std::vector<std::string>{"okx:A not closed: trading is paused",
                                                       "okx:B not closed: trading is paused"}));
  EXPECT_EQ(okx->calls(Op::ClosePosition), 0);
}

}  // namespace
}  // namespace zavro::watcher::pnl
