/*
 * Exercises the spread rules on two levels: evaluate() and best_arb() are called directly with
 * hand-built quotes, and pass() is run over rules put in the store. The loop tests script a fake
 * venue's order book, run a pass, then read back the notifications, the venue's call counts and
 * the stored rule. What one pass leaves behind shapes the next, so a test keeps one WatchState
 * throughout and moves the fake clock by hand to get past poll gates and cooldowns.
 */
#include "loop_fixture.hpp"
#include "watcher/spread.hpp"

namespace zavro::watcher::spread {
namespace {

using fakes::Op;
using test::LoopTest;
using test::Note;
using test::PlatformId;
using types::Rule;
using types::SpreadTrigger;

// The ask comes before the bid. The spread and its percentage are taken as given, not worked out
// from the two prices, so a test may pair ask 1 and bid 1 with a spread of -0.01 %.
broker::Orderbook book(std::optional<double> ask, std::optional<double> bid, std::optional<double> spread = std::nullopt,
                       std::optional<double> spread_pct = std::nullopt) {
  broker::Orderbook b;
  b.pair = "x";
  b.best_ask = ask;
  b.best_bid = bid;
  b.spread = spread;
  b.spread_pct = spread_pct;
  return b;
}

// The closing 10 and 60 are the poll gap and the cooldown in seconds; the timing tests below count
// on both.
Rule spread_rule(std::string id, std::string condition, std::optional<double> value, bool alert_only = true) {
  Rule r;
  r.id = std::move(id);
  r.name = "S-" + r.id;
  r.type = "spread_trigger";
  r.active = true;
  r.platform = "okx";
  r.spread = SpreadTrigger{"btcusdt", std::nullopt, std::nullopt, std::move(condition), value, alert_only, 10, 60};
  return r;
}

TEST(SpreadEvaluate, ConditionsAndTheirTexts) {
  SpreadTrigger t{"BTC-USDT", std::nullopt, std::nullopt, "ask_lt_bid"};
  // Ask 100.5 lies below bid 101, so the book is crossed and the condition holds.
  auto e = evaluate(t, book(100.5, 101, -0.5), nullptr);
  EXPECT_TRUE(e.holds);
  EXPECT_EQ(e.text, "ask=100.5 bid=101 spread=-0.5");
  ASSERT_EQ(e.marks.size(), 2u);
  EXPECT_EQ(e.marks[0].side, "ask");
  // With one side missing there is nothing to compare: the condition does not hold, and the text
  // leaves the value blank instead of showing 0.
  e = evaluate(t, book(std::nullopt, 101), nullptr);
  EXPECT_FALSE(e.holds);
  EXPECT_EQ(e.text, "ask= bid=101 spread=");

  t.condition = "spread_pct_below";
  // The trigger still has no condition_value here, so the threshold counts as 0: a spread of 0 is
  // not below it, -0.01 is.
  EXPECT_FALSE(evaluate(t, book(1, 1, 0, 0), nullptr).holds) << "no threshold means below 0";
  EXPECT_TRUE(evaluate(t, book(1, 1, 0, -0.01), nullptr).holds);
  t.condition_value = 0.05;
  EXPECT_EQ(evaluate(t, book(1, 1, 0, 0.0123), nullptr).text, "spread_pct=0.0123% threshold<0.05%");
  // Both percentage conditions are strict: 0.05 against a threshold of 0.05 is neither below nor,
  // further down, above.
  EXPECT_FALSE(evaluate(t, book(1, 1, 0, 0.05), nullptr).holds);
  t.condition = "spread_pct_above";
  EXPECT_FALSE(evaluate(t, book(1, 1, 0, 0.05), nullptr).holds);
  EXPECT_TRUE(evaluate(t, book(1, 1, 0, 0.06), nullptr).holds);

  t.condition = "cross_pair_arb";
  t.pair_b = "BTC-USD";
  t.condition_value = 1;
  const auto a = book(std::nullopt, 100);
  // The margin is taken on the ask: (100 - 99) / 99 = 1.0101 %, enough for a threshold of 1 but
  // not for 1.5. The cast gives the temporary book an address; it lives only to the end of this
  // statement, so the result must not point into it.
  e = evaluate(t, a, &static_cast<const broker::Orderbook&>(book(99, std::nullopt)));
  EXPECT_TRUE(e.holds);
  EXPECT_EQ(e.text, "BTC-USDT bid=100 vs BTC-USD ask=99 → arb margin 1.0101% (≥1%)");
  ASSERT_EQ(e.marks.size(), 2u);
  EXPECT_TRUE(e.marks[1].second_venue);
  t.condition_value = 1.5;
  EXPECT_FALSE(evaluate(t, a, &static_cast<const broker::Orderbook&>(book(99, std::nullopt))).holds);
  t.condition_value = 0;
  auto zero = book(0, std::nullopt);
  // An ask of 0 would be the divisor of the margin. It gives "n/a" and no firing, even though the
  // threshold is 0 as well.
  e = evaluate(t, a, &zero);
  EXPECT_FALSE(e.holds);
  EXPECT_NE(e.text.find("arb margin n/a"), std::string::npos);
  t.condition_value = 1;
  auto exact = book(100.0 / 1.01, std::nullopt);
  // (101 - 100) / 100 is exactly 1 %. This condition includes its threshold, unlike the two
  // spread_pct ones.
  EXPECT_TRUE(evaluate(t, book(std::nullopt, 101), &static_cast<const broker::Orderbook&>(book(100, std::nullopt))).holds)
      << "a margin equal to the threshold fires";

  t.condition = "wide";
  // A condition evaluate() does not know throws; ConfigurationErrors shows the loop turning that
  // into a notification.
  EXPECT_THROW(evaluate(t, a, nullptr), std::runtime_error);
}

TEST(SpreadBestArb, TakesTheWidestSameDollarPairThatIsNotCooling) {
  // Here the bid comes before the ask, the reverse of book(). The USDT row, bid 200 and ask 50,
  // would win by far if it were compared with the dollar rows or with itself.
  std::vector<VenueQuote> quotes{{100, 101, "USD", false, PlatformId::Coinbase},
                                 {101, 102, "USD", false, PlatformId::Kraken},
                                 {99, 100, "USD", false, PlatformId::Bitstamp},
                                 {200, 50, "USDT", false, PlatformId::Okx}};
  auto none = [](PlatformId, PlatformId) { return false; };
  auto best = best_arb(quotes, none);
  ASSERT_TRUE(best);
  // Kraken's bid of 101 over Bitstamp's ask of 100 gives (101 - 100) / 100 = 1 %.
  EXPECT_EQ(best->seller.platform, PlatformId::Kraken);
  EXPECT_EQ(best->buyer.platform, PlatformId::Bitstamp);
  EXPECT_DOUBLE_EQ(best->margin, 1.0);
  // Cooling down, the next best ties at 0 between two pairs: the first met wins.
  auto cooling = [](PlatformId s, PlatformId b) { return s == PlatformId::Kraken && b == PlatformId::Bitstamp; };
  // What is left at 0 is Coinbase's bid 100 on Bitstamp's ask 100, and Kraken's bid 101 on
  // Coinbase's ask 101. A margin of 0 is still returned, so best_arb() applies no threshold of its
  // own.
  best = best_arb(quotes, cooling);
  EXPECT_EQ(best->seller.platform, PlatformId::Coinbase);
  EXPECT_EQ(best->buyer.platform, PlatformId::Bitstamp);
  EXPECT_DOUBLE_EQ(best->margin, 0.0);
}

class SpreadWatch : public LoopTest {
 protected:
  std::shared_ptr<fakes::FakeVenue> okx = connect(PlatformId::Okx);
  WatchState state;

  // Hands on what pass() returns: false when there was no rule to watch, true when there was one,
  // fired or not.
  bool pass_once() { return run(pass(t.app, state, clock)); }
  void seconds(int n) { clock.advance(std::chrono::seconds(n)); }
};

TEST_F(SpreadWatch, PollGateAndCooldown) {
  add(spread_rule("a", "spread_pct_above", 0.1));
  okx->orderbook.returns(book(101, 100, 1, 1));
  pass_once();
  EXPECT_EQ(titles(), std::vector<std::string>{"Arb Alert: S-a"});
  EXPECT_EQ(notes()[0].body, "spread_pct=1% threshold>0.1%");
  EXPECT_EQ(notes()[0].highlights,
            nlohmann::ordered_json::parse(
                R"([{"platform":"okx","side":"ask","price":101.0,"is_perp":false},{"platform":"okx","side":"bid","price":100.0,"is_perp":false}])"));
  EXPECT_TRUE(stored("a").triggeredAt);
  // Seconds 1 to 9 after the first read all fall within the poll gap of 10 s.
  for (int i = 0; i < 9; ++i) {
    seconds(1);
    pass_once();
  }
  EXPECT_EQ(okx->calls(Op::GetOrderbook), 1) << "at most once per 10 s";
  // At second 10 the poll gap is over, but the cooldown of 60 s that began with the alert still
  // runs.
  seconds(1);
  pass_once();
  EXPECT_EQ(okx->calls(Op::GetOrderbook), 1) << "cooling down: not even read";
  // Second 60: the cooldown ends on the full minute, so this pass reads the book and alerts again.
  seconds(50);
  pass_once();
  EXPECT_EQ(okx->calls(Op::GetOrderbook), 2);
  EXPECT_EQ(notes().size(), 2u);
}

TEST_F(SpreadWatch, PollZeroEvaluatesEveryPassAndErrorsNotifyOnce) {
  Rule r = spread_rule("a", "ask_lt_bid", std::nullopt);
  r.spread->poll_seconds = 0;
  add(r);
  okx->orderbook.fails("OKX HTTP 500: busy");
  // The clock stands still here. With a poll gap of 0 each of the ten passes reads the venue, yet
  // the repeated error is told once.
  for (int i = 0; i < 10; ++i) pass_once();
  EXPECT_EQ(okx->calls(Op::GetOrderbook), 10);
  // The error once, and once the rule has missed its price a few passes in a
  // row, the notice that it cannot read its price.
  EXPECT_EQ(notes(), (std::vector<Note>{{"Spread rule error", "S-a: OKX HTTP 500: busy", "error", nullptr},
                                        {"Price unavailable",
                                         "S-a: the price of BTCUSDT on okx cannot be read; the rule cannot fire "
                                         "until it can.",
                                         "error", nullptr}}));
  EXPECT_TRUE(stored("a").priceUnreadableSince);
  // Ask 2 above bid 1 is a good read that does not meet ask_lt_bid, so it clears the error without
  // adding an alert.
  okx->orderbook.returns(book(2, 1));
  pass_once();
  EXPECT_FALSE(stored("a").priceUnreadableSince) << "a read takes the notice down";
  okx->orderbook.fails("OKX HTTP 500: busy");
  pass_once();
  // Two notes came from the first run of failures; the third is the same error told anew. One miss
  // is too few to bring back the notice about the unreadable price.
  EXPECT_EQ(notes().size(), 3u) << "a success clears the mark";
}

TEST_F(SpreadWatch, ConfigurationErrors) {
  // Three rules, each broken in its own way. One bad rule must not end the pass for the rules
  // after it, so all three are reported, in stored order.
  Rule unknown_b = spread_rule("b", "cross_pair_arb", 0);
  unknown_b.spread->pair_b = "BTC-USD";
  unknown_b.spread->platform_b = "mtgox";
  add(unknown_b);
  add(spread_rule("c", "sideways", 0));
  Rule no_b = spread_rule("d", "cross_pair_arb", 0);
  add(no_b);
  // The book can be read, so the errors come from the rules and not from the venue.
  okx->orderbook.returns(book(2, 1));
  pass_once();
  std::vector<std::string> bodies;
  for (const auto& n : notes()) bodies.push_back(n.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"S-b: unknown venue \"mtgox\".", "S-c: unknown spread condition: sideways",
                                              "S-d: cross_pair_arb needs pair_b"}));
}

TEST_F(SpreadWatch, CrossPairReadsTheSecondVenueAtItsPrice) {
  auto uni = connect(PlatformId::Uniswap);
  Rule r = spread_rule("x", "cross_pair_arb", 0.5);
  r.spread->pair_b = "BTC-USD";
  r.spread->platform_b = "uniswap";
  add(r);
  okx->orderbook.returns(book(std::nullopt, 100));
  // Uniswap is asked for a price instead of a book, and its 99 stands in as the ask: (100 - 99) /
  // 99 = 1.0101 %, above the 0.5 % asked for.
  uni->price.returns(test::quote(99, 0));
  pass_once();
  EXPECT_EQ(uni->calls(Op::GetOrderbook), 0) << "price-only venue";
  ASSERT_EQ(notes().size(), 1u);
  // The second mark must name the second venue, not the rule's own okx.
  EXPECT_EQ(notes()[0].highlights[1]["platform"], "uniswap");
  EXPECT_EQ(notes()[0].body, "btcusdt bid=100 vs BTC-USD ask=99 → arb margin 1.0101% (≥0.5%)");
}

TEST_F(SpreadWatch, LegsAreExecutedAndSummarised) {
  auto kraken = connect(PlatformId::Kraken);
  okx->place.returns({{"id", "1"}});
  // The first leg is placed and the second refused, which gives one order with no counterpart; the
  // summary must count both.
  kraken->place.refuses("Kraken HTTP 400: EOrder");
  Rule r = spread_rule("l", "ask_lt_bid", std::nullopt, false);
  r.one_shot = true;
  // A leg goes to the rule's own venue, okx, unless it names another, as the second leg does.
  r.orders = std::vector<types::Action>{test::order_action("sell", "BTC-USDT", 0.01),
                                        test::order_action("buy", "XBTUSD", 0.01)};
  (*r.orders)[1].platform = "kraken";
  add(r);
  okx->orderbook.returns(book(100, 101, -1));
  testing::internal::CaptureStderr();
  pass_once();
  const auto log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[spread] leg failed (S-l): BUY XBTUSD on kraken — Kraken HTTP 400: EOrder"), std::string::npos);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Order Placed: S-l", "Spread leg failed: S-l", "Spread Rule Executed: S-l"}));
  EXPECT_EQ(notes()[1].body, "BUY XBTUSD on kraken — Kraken HTTP 400: EOrder");
  EXPECT_EQ(notes()[2].body, "ask=100 bid=101 spread=-1 → 1 order(s) placed, 1 failed");
  // One failed leg is enough to make the whole summary an error.
  EXPECT_EQ(notes()[2].kind, "error");
  // One order did go out, so the one-shot rule stays off: firing again would place that leg twice.
  EXPECT_FALSE(stored("l").active);
}

// When no leg reached the venue, nothing was placed: a one-shot rule waits for
// the next opening. When a leg's outcome is unknown it is switched off.
TEST_F(SpreadWatch, AOneShotRuleIsReArmedOnlyWhenNoLegCanHaveBeenPlaced) {
  Rule r = spread_rule("l", "ask_lt_bid", std::nullopt, false);
  r.one_shot = true;
  r.orders = std::vector<types::Action>{test::order_action("sell", "BTC-USDT", 0.01),
                                        test::order_action("buy", "BTC-USDT", 0.01)};
  (*r.orders)[1].platform = "kraken";  // no such venue connected: never sent
  add(r);
  okx->orderbook.returns(book(100, 101, -1));
  // refuses() stands for a clear no from the venue, so nothing was placed. With the second leg
  // never sent, the rule may be armed again.
  okx->place.refuses("OKX HTTP 400: no funds");
  pass_once();
  EXPECT_TRUE(stored("l").active);
  // The mark of the firing is taken back too, as if the rule had not fired.
  EXPECT_FALSE(stored("l").triggeredAt);

  // fails() leaves the outcome open: the connection broke before the reply was complete, so the
  // order may exist at the venue.
  okx->place.fails("OKX order: connection closed before the reply was complete");
  // Two minutes are well past the cooldown of 60 s, so only the active flag can hold the rule
  // back.
  clock.advance(std::chrono::minutes(2));
  pass_once();
  EXPECT_FALSE(stored("l").active);
  EXPECT_EQ(titles().back(), "Order outcome unknown");
  clock.advance(std::chrono::minutes(2));
  pass_once();
  // One refused order and one unknown; the third pass sends nothing because the rule is off.
  EXPECT_EQ(okx->calls(fakes::Op::PlaceOrder), 2);
}

TEST_F(SpreadWatch, DryRunSummaryAndSilentRulesWithoutLegs) {
  settings([](auto& s) { s.dry_run = true; });
  Rule r = spread_rule("l", "ask_lt_bid", std::nullopt, false);
  r.orders = std::vector<types::Action>{test::order_action("sell", "BTC-USDT", 0.01)};
  add(r);
  // Neither alert-only nor given any orders: it fires without a word, and only triggeredAt shows
  // that it did.
  Rule silent = spread_rule("s", "ask_lt_bid", std::nullopt, false);
  add(silent);
  okx->orderbook.returns(book(100, 101, -1));
  pass_once();
  // Both titles belong to rule l, one for its leg and one for the summary.
  EXPECT_EQ(titles(), (std::vector<std::string>{"DRY RUN: S-l", "DRY RUN: S-l"}));
  EXPECT_EQ(notes()[1].kind, "order");
  EXPECT_TRUE(stored("s").triggeredAt);
}

TEST_F(SpreadWatch, AlertOnlyRulesUseTheMarketDataAdapter) {
  auto coinbase = fakes::FakeVenue::make(clock);
  // The first factory, the one that needs an account, throws; the second gives market data without
  // a key. The alert below can only come about if the loop uses the second for a rule that places
  // no orders.
  table.add(PlatformId::Coinbase, {[]() -> broker::AdapterPtr { throw helix::error::HelixError::missing_credentials("coinbase_api_key"); },
                                   [coinbase] { return coinbase->adapter(); }});
  helix::registry::use_venues(table);
  Rule r = spread_rule("a", "ask_lt_bid", std::nullopt);
  r.platform = "coinbase";
  add(r);
  coinbase->orderbook.returns(book(100, 101, -1));
  pass_once();
  EXPECT_EQ(titles(), std::vector<std::string>{"Arb Alert: S-a"});
}

TEST_F(SpreadWatch, IdlePassesAskForTheLongerPause) {
  EXPECT_FALSE(pass_once());
  add(spread_rule("a", "ask_lt_bid", std::nullopt));
  // Ask 2 over bid 1 does not fire, so it is the stored rule alone that makes pass() return true.
  okx->orderbook.returns(book(2, 1));
  EXPECT_TRUE(pass_once());
}

// Three connected venues and one any_venue_arb rule, stored by SetUp() before each test. A poll
// gap of 0 lets each pass compare the venues again, so only the cooldown of 60 s can silence a
// pair.
class ArbScan : public LoopTest {
 protected:
  WatchState state;
  std::shared_ptr<fakes::FakeVenue> coinbase = connect(PlatformId::Coinbase);
  std::shared_ptr<fakes::FakeVenue> kraken = connect(PlatformId::Kraken);
  std::shared_ptr<fakes::FakeVenue> okx = connect(PlatformId::Okx);

  void SetUp() override { add(arb_rule()); }
  static Rule arb_rule() {
    Rule r = spread_rule("arb", "any_venue_arb", 0.5);
    // The rule names no venue: the scan takes the connected ones that list the pair.
    r.platform.reset();
    r.spread->pair = "btcusd";
    r.spread->poll_seconds = 0;
    r.spread->cooldown_seconds = 60;
    return r;
  }
  void pass_once() { run(pass(t.app, state, clock)); }
};

TEST_F(ArbScan, AlertsTheWidestPairAndCoolsItDownAlone) {
  coinbase->orderbook.returns(book(100, 99));
  kraken->orderbook.returns(book(102, 101));
  okx->orderbook.returns(book(50, 49));  // USDT: not compared with the dollar venues
  pass_once();
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_EQ(notes()[0].title, "Arb Alert: S-arb");
  // (101 - 100) / 100 = 1 %. OKX counts among the three venues compared, though its USDT price
  // takes no part in a pair.
  EXPECT_EQ(notes()[0].body,
            "BTC/USD: buy on Coinbase at 100.00 and sell on Kraken at 101.00 → margin 1.0000% (≥0.5%). Compared 3 venues.");
  EXPECT_EQ(notes()[0].highlights,
            nlohmann::ordered_json::parse(
                R"([{"platform":"kraken","side":"bid","price":101.0,"is_perp":false},{"platform":"coinbase","side":"ask","price":100.0,"is_perp":false}])"));
  // The rule's "btcusd" is asked of each venue in that venue's own spelling.
  EXPECT_EQ(coinbase->args(Op::GetOrderbook), std::vector<std::string>{"BTC-USD"});
  EXPECT_EQ(kraken->args(Op::GetOrderbook), std::vector<std::string>{"XBTUSD"});

  // That pair cools down; no other dollar pair clears the threshold.
  pass_once();
  EXPECT_EQ(notes().size(), 1u);
  auto bitstamp = connect(PlatformId::Bitstamp);
  // Bitstamp's ask of 0.99 makes a new pair with Kraken's bid of 101. The cooldown belongs to the
  // pair Coinbase and Kraken, not to the rule or to Kraken, so this one alerts at once. Prices
  // this small are shown with six decimals.
  bitstamp->orderbook.returns(book(0.99, 0.98));
  pass_once();
  ASSERT_EQ(notes().size(), 2u);
  EXPECT_NE(notes()[1].body.find("buy on Bitstamp at 0.990000 and sell on Kraken at 101.00"), std::string::npos)
      << notes()[1].body;
}

TEST_F(ArbScan, SlowVenuesAreLeftOutAndCountedAsMissing) {
  coinbase->orderbook.returns(book(100, 99));
  // A reply after 9 s comes too late, one after 1 s is in time. That leaves Coinbase in USD and
  // OKX in USDT, which cannot be compared.
  kraken->orderbook.returns(book(102, 101)).after(std::chrono::seconds(9));
  okx->orderbook.returns(book(50, 49)).after(std::chrono::seconds(1));
  pass_once();
  EXPECT_EQ(notes(), (std::vector<Note>{{"Spread rule error",
                                         "S-arb: no two venues quote BTC/USD in the same dollar (Coinbase (USD), OKX "
                                         "(USDT)); USD and USDT prices aren't compared.",
                                         "error", nullptr}}));
  // Now Coinbase alone answers. The message differs from the one before and is told as well.
  okx->orderbook.fails("OKX HTTP 500");
  pass_once();
  EXPECT_EQ(notes().back().body, "S-arb: only 1 of 3 venues returned a BTC/USD quote.");
}

TEST_F(ArbScan, TooFewTargets) {
  Rule r = arb_rule();
  // Spelled with a dash the pair matches none of the three venues, while "btcusd" matched them
  // all.
  r.spread->pair = "BTC-USD";
  // Replaces the whole list, so the rule from SetUp() is gone.
  watcher::store::save_all({r});
  pass_once();
  EXPECT_EQ(notes().back().body, "S-arb: needs at least 2 connected venues that list BTC-USD; 0 found.");
}

}  // namespace
}  // namespace zavro::watcher::spread
