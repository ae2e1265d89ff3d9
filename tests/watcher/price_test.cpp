/*
 * Checks price rules one pass at a time: the quote is read, the condition tested, and the action
 * run as a notice, an order or a wallet swap request. The fired set in WatchState, kept across
 * passes, turns a condition that stays true into one firing per crossing. Success switches a
 * one-shot rule off, a refused order leaves it active but marked, and an order with an unknown
 * outcome switches the rule off whatever its kind. Tests clear state.fired when an unchanged price
 * has to count as a new crossing.
 */
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "loop_fixture.hpp"
#include "watcher/limit_swap.hpp"
#include "watcher/price.hpp"
#include "web3/session.hpp"

namespace zavro::watcher::price {
namespace {

using fakes::Op;
using test::LoopTest;
using test::Note;
using test::PlatformId;
using types::PriceTrigger;
using types::Rule;
using types::TrendLine;

// The name is taken from r.id because id has been moved from by then. The venue is set on the
// rule, with the asset spelled as the trigger reads it.
Rule price_rule(std::string id, std::string condition, double value, types::Action action) {
  Rule r;
  r.id = std::move(id);
  r.name = "R-" + r.id;
  r.type = "price_trigger";
  r.active = true;
  r.platform = "okx";
  r.trigger = PriceTrigger{"BTC-USDT", std::move(condition), value};
  r.action = std::move(action);
  return r;
}

class PriceWatch : public LoopTest {
 protected:
  std::shared_ptr<fakes::FakeVenue> okx = connect(PlatformId::Okx);
  WatchState state;

  void SetUp() override { okx->place.returns({{"id", "o1"}}); }
  // The requester and the wallet session live outside the fixture, so they would leak into the
  // next test. The requester may also be a lambda that refers to locals of a finished test body,
  // which must not be called again.
  void TearDown() override {
    limit_swap::use_requester(nullptr);
    web3::session::state::reset();
    LoopTest::TearDown();
  }

  // Settings are loaded anew for each pass, so a change made with settings() takes effect on the
  // next call.
  void pass_once() {
    auto s = watcher::settings::load(t.app);
    run(pass(t.app, state, s, clock));
  }
  // One pass per ask; which passes fired (1-based).
  std::vector<int> fires_for(const std::vector<double>& asks) {
    // A pass counts as fired when it added a note, so this suits only rules that stay silent
    // otherwise. The bid is one below the ask, which makes it visible which side of the quote was
    // used.
    std::vector<int> fired;
    for (std::size_t i = 0; i < asks.size(); ++i) {
      okx->price.returns(test::quote(asks[i], asks[i] - 1));
      const auto before = notes().size();
      const auto started_ms = clock.now_ms();
      pass_once();
      if (notes().size() > before) {
        fired.push_back(static_cast<int>(i + 1));
        last_fire = {started_ms, clock.now_ms()};
      }
    }
    return fired;
  }
  // The loop's clock during the last pass that fired: the pass may take fake
  // milliseconds of its own, so a stamp from that clock lies within it.
  std::pair<std::int64_t, std::int64_t> last_fire;
};

// Shorter settings are raised to one second and longer ones kept as they are, so a poll_ms of 0
// cannot make the loop spin.
TEST(PricePeriod, IsPollMsButAtLeastOneSecond) {
  EXPECT_EQ(period(500), std::chrono::milliseconds(1000));
  EXPECT_EQ(period(0), std::chrono::milliseconds(1000));
  EXPECT_EQ(period(30000), std::chrono::milliseconds(30000));
}

TEST(PriceCondition, LevelsLinesAndMoves) {
  auto trig = [](std::string c, double v, std::optional<double> base = std::nullopt) {
    PriceTrigger t{"BTC", std::move(c), v};
    t.baseline_price = base;
    return t;
  };
  PriceTrigger line = trig("price_above", 0);
  // The line runs through 10 at time 1000 and 20 at time 2000. The cases are evaluated at time
  // 2500, beyond its last point, where it is extended to 25. The trigger's own value of 0 plays no
  // part once a line is set.
  line.line = TrendLine{{1000, 10}, {2000, 20}};
  PriceTrigger flat = trig("price_below", 0);
  // Both points share one time, so there is no slope to compute; the price of the first point, 10,
  // is used as a fixed level.
  flat.line = TrendLine{{1000, 10}, {1000, 99}};
  struct Case {
    PriceTrigger trigger;
    double price;
    bool holds;
  };
  // Levels include equality. Moves are measured from the baseline: 190 from 200 is exactly 5 %
  // down and holds, while 191 is 4.5 % and does not. With no baseline, or one of 0, no percentage
  // exists and the condition is false, as it is for a condition name that is not known.
  const Case cases[] = {
      {trig("price_above", 100), 100, true},   {trig("price_above", 100), 99.99, false},
      {trig("price_below", 100), 100, true},   {trig("price_below", 100), 100.01, false},
      {line, 25, true},                        {line, 24.99, false},
      {flat, 10, true},                        {flat, 10.01, false},
      {trig("change_pct_down", 5, 200), 190, true}, {trig("change_pct_down", 5, 200), 191, false},
      {trig("change_pct_down", 5), 1, false},  {trig("change_pct_down", 5, 0), 1, false},
      {trig("change_pct_up", 5, 200), 210, true}, {trig("change_pct_up", 5, 200), 190, false},
      {trig("change_pct_any", 5, 200), 190, true}, {trig("change_pct_any", 5, 200), 210, true},
      {trig("change_pct_any", 5, 200), 205, false}, {trig("crosses", 5), 500, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(condition_holds(c.trigger, c.price, 2500), c.holds) << c.trigger.condition << " at " << c.price;
}

TEST_F(PriceWatch, FiresOncePerCrossing) {
  add(price_rule("a", "price_above", 100, test::notify_action()));
  // Passes 2 and 5 fire: 101 crosses the level, 102 only stays above it, 98 re-arms the rule and
  // the last 101 crosses again.
  EXPECT_EQ(fires_for({99, 101, 102, 98, 101}), (std::vector<int>{2, 5}));
  const auto n = notes().back();
  EXPECT_EQ(n.title, "Alert: R-a");
  EXPECT_EQ(n.body, "Triggered at $101.0000");
  EXPECT_EQ(n.highlights, nlohmann::ordered_json::parse(R"([{"platform":"okx","side":"ask","price":101.0,"is_perp":false}])"));
  EXPECT_EQ(stored("a").lastTriggerPrice, 101);
  ASSERT_TRUE(stored("a").triggeredAt);
  EXPECT_GE(*stored("a").triggeredAt, last_fire.first);
  EXPECT_LE(*stored("a").triggeredAt, last_fire.second);
}

// Both rules watch BTC-USDT, so a single quote serves them in one pass. At 101 only the rule above
// 100 holds; the one below 50 stays quiet. While paused, the venue is not asked at all.
TEST_F(PriceWatch, OneVenueCallPerAssetAndPausedPassesDoNothing) {
  add(price_rule("a", "price_above", 100, test::notify_action()));
  add(price_rule("b", "price_below", 50, test::notify_action()));
  okx->price.returns(test::quote(101, 100));
  commands::pause::PAUSED.store(true);
  pass_once();
  EXPECT_EQ(okx->total_calls(), 0);
  commands::pause::PAUSED.store(false);
  pass_once();
  EXPECT_EQ(okx->args(Op::GetPrice), std::vector<std::string>{"BTC-USDT"});
  EXPECT_EQ(titles(), std::vector<std::string>{"Alert: R-a"});
}

// Success switches the one-shot rule off and stamps it. A refusal does neither, but the fired mark
// stays, so the order is not sent again on each pass while the price remains above the level.
TEST_F(PriceWatch, OneShotOrderSwitchesOffOnSuccessAndStaysArmedOnARefusal) {
  Rule ok = price_rule("ok", "price_above", 100, test::order_action("buy", "btcusdt", 0.1));
  ok.one_shot = true;
  add(ok);
  okx->price.returns(test::quote(101, 100));
  pass_once();
  EXPECT_FALSE(stored("ok").active);
  EXPECT_TRUE(stored("ok").triggeredAt);
  EXPECT_EQ(okx->placed().size(), 1u);

  Rule bad = price_rule("bad", "price_above", 100, test::order_action("buy", "btcusdt", 0.1));
  bad.one_shot = true;
  add(bad);
  okx->place.refuses("OKX HTTP 400: no funds");
  pass_once();
  EXPECT_TRUE(stored("bad").active);
  EXPECT_FALSE(stored("bad").triggeredAt);
  EXPECT_EQ(notes().back(), (Note{"Order Failed", "R-bad: OKX HTTP 400: no funds", "error", nullptr}));
  pass_once();
  // The count includes refused attempts: one order from the first rule and a single try from the
  // second, after two passes.
  EXPECT_EQ(okx->placed().size(), 2u) << "not retried while the condition stays true";
}

// One unit at an ask of 101 is worth about 101 dollars, over the cap of 10. The order is blocked
// before it reaches the venue, and the one-shot rule is not used up by it.
TEST_F(PriceWatch, CappedOrderKeepsAOneShotRuleArmed) {
  settings([](auto& s) { s.max_order_usd = 10; });
  Rule r = price_rule("c", "price_above", 100, test::order_action("buy", "btcusdt", 1));
  r.one_shot = true;
  add(r);
  okx->price.returns(test::quote(101, 100));
  pass_once();
  EXPECT_TRUE(stored("c").active);
  EXPECT_EQ(titles(), std::vector<std::string>{"Safety Block"});
  EXPECT_TRUE(okx->placed().empty());
}

// The rule writers keep the venue on the rule, not on its action: the cap
// prices the order on the rule's venue, where a perpetuals coin is quoted in
// dollars, so the rule trades within the cap and is blocked above it.
TEST_F(PriceWatch, TheCapPricesTheOrderOnTheRulesOwnVenue) {
  auto hyperliquid = connect(PlatformId::Hyperliquid);
  hyperliquid->price.returns(test::quote(65000, 64990));
  hyperliquid->place.returns({{"id", "h1"}});
  settings([](auto& s) { s.max_order_usd = 100; });
  struct Case {
    const char* id;
    double quantity;
    std::size_t placed;
    const char* title;
  };
  // At 65000, a quantity of 0.001 is worth 65 dollars and passes the cap of 100, while 0.01 is
  // worth 650 and is blocked. The placed count is cumulative, so it stays at 1 in the second case.
  const Case cases[] = {{"within", 0.001, 1, "Order Placed: R-within"}, {"above", 0.01, 1, "Safety Block"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Rule r = price_rule(c.id, "price_above", 60000, test::order_action("buy", "BTC", c.quantity));
    r.platform = "hyperliquid";
    r.trigger->asset = "BTC";
    r.one_shot = true;
    // The case means something only if the action names no venue, leaving the rule's venue as the
    // one to price on.
    ASSERT_FALSE(r.action->platform);
    add(r);
    pass_once();
    EXPECT_EQ(hyperliquid->placed().size(), c.placed);
    ASSERT_FALSE(notes().empty());
    EXPECT_EQ(notes().back().title, c.title);
    watcher::store::remove(c.id);
  }
  // A connected okx that was never called shows that neither the pricing nor the order went to the
  // wrong venue.
  EXPECT_EQ(okx->total_calls(), 0);
}

// One rule's venue has keys that cannot be used, the other's asset has no price. Neither is
// reported at once, and two passes are too few for the missing price to bring its notice.
TEST_F(PriceWatch, RulesWithoutAVenueOrPriceAreSkippedSilently) {
  connect_broken(PlatformId::Kraken, "kraken_api_key");
  Rule no_keys = price_rule("k", "price_above", 1, test::notify_action());
  no_keys.platform = "kraken";
  add(no_keys);
  Rule no_price = price_rule("p", "price_above", 1, test::notify_action());
  no_price.trigger->asset = "NOPE";
  add(no_price);
  okx->price.returns(test::quote(5, 4));
  okx->price_of("NOPE").fails("OKX HTTP 404: no such pair");
  pass_once();
  pass_once();
  EXPECT_TRUE(notes().empty());
}

// A failure the venue layer cannot class may have placed the order: the
// rule is switched off whatever its kind, and the user is sent to the venue.
TEST_F(PriceWatch, AnOrderWhoseOutcomeIsUnknownSwitchesTheRuleOff) {
  Rule r = price_rule("u", "price_above", 100, test::order_action("buy", "btcusdt", 0.1));
  add(r);
  okx->price.returns(test::quote(101, 100));
  // This failure carries no class that says the order was turned down, unlike a scripted refusal,
  // so it has to be treated as possibly placed.
  okx->place.fails("OKX order: connection closed before the reply was complete");
  pass_once();
  EXPECT_FALSE(stored("u").active);
  EXPECT_TRUE(stored("u").triggeredAt) << "the firing is on record: the order may stand";
  ASSERT_EQ(titles(), std::vector<std::string>{"Order outcome unknown"});
  EXPECT_EQ(notes()[0].body,
            "R-u: OKX order: connection closed before the reply was complete \u2014 the venue may have taken the "
            "order. The rule is switched off and sends nothing more on its own: check the venue's open orders and "
            "fills before switching it on again.");
  // Drops the fired mark so that it cannot be what keeps the second pass quiet: the single
  // PlaceOrder call then rests on the rule being switched off.
  state.fired.clear();
  pass_once();
  EXPECT_EQ(okx->calls(Op::PlaceOrder), 1);
}

// A stop-loss that cannot see its market must not look as if it were
// watching: after a few reads in a row without a price the rule says so on
// its card, once, and the mark goes when a price comes again.
TEST_F(PriceWatch, ARuleThatCannotReadItsPriceSaysSoOnceAndSinceWhen) {
  Rule r = price_rule("s", "price_below", 50, test::order_action("sell", "btcusdt", 0.1));
  add(r);
  okx->price.fails("OKX HTTP 404: no such pair");
  // Taken before the first miss, because the stored mark must tell when the price was lost and not
  // when the notice went out. The two seconds between passes keep those times apart.
  const auto first_ms = clock.now_ms();
  for (int i = 1; i < kMissesBeforeTelling; ++i) {
    pass_once();
    clock.advance(std::chrono::seconds(2));
  }
  EXPECT_TRUE(notes().empty());
  EXPECT_FALSE(stored("s").priceUnreadableSince);
  // The first of these two passes reaches the limit and raises the notice; the second shows that
  // it is not repeated.
  pass_once();
  pass_once();
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_EQ(notes()[0], (Note{"Price unavailable",
                              "R-s: the price of BTC-USDT on okx cannot be read; the rule cannot fire until it can.",
                              "error", nullptr}));
  EXPECT_EQ(stored("s").priceUnreadableSince, first_ms);
  EXPECT_TRUE(stored("s").active);

  // An ask of 60 is above the stop at 50, so the pass clears the mark without firing and adds no
  // note for the recovery.
  okx->price.returns(test::quote(60, 59));
  pass_once();
  EXPECT_FALSE(stored("s").priceUnreadableSince);
  EXPECT_EQ(notes().size(), 1u);
}

TEST_F(PriceWatch, FiredSetFollowsTheActiveRules) {
  add(price_rule("a", "price_above", 100, test::notify_action()));
  add(price_rule("b", "price_above", 100, test::notify_action()));
  okx->price.returns(test::quote(101, 100));
  pass_once();
  EXPECT_EQ(notes().size(), 2u);
  // b paused while a stays active: b keeps its mark and does not refire.
  watcher::store::set_active("b", false);
  pass_once();
  watcher::store::set_active("b", true);
  pass_once();
  EXPECT_EQ(notes().size(), 2u);
  // With no active price rule the marks are forgotten.
  watcher::store::set_active("a", false);
  watcher::store::set_active("b", false);
  pass_once();
  watcher::store::set_active("a", true);
  // The price never left 101, so only the forgotten mark lets a fire again. With b inactive that
  // makes three notes, not four.
  pass_once();
  EXPECT_EQ(notes().size(), 3u);
}

TEST_F(PriceWatch, WalletSwapAsksTheWalletAtTheBidForSells) {
  types::Action swap;
  swap.type = "wallet_swap";
  swap.side = "sell";
  swap.price = 100;
  // The swap names no input token and allows 10 minutes for the approval; these come back below as
  // a null token_in and an expiry 600 seconds ahead.
  swap.wallet_swap = types::WalletSwapSpec{8453, std::nullopt, "0xusdc", "ETH", "USDC", "0.1", 50, std::nullopt, 10};
  Rule r = price_rule("w", "price_above", 100, swap);
  r.one_shot = true;
  add(r);
  okx->price.returns(test::quote(102, 101));

  // No wallet: the request fails and the rule stays armed.
  pass_once();
  EXPECT_EQ(notes().back(),
            (Note{"Limit order waiting", "R-w: Connect your wallet (Settings \u2192 DEX Trading) to approve it.", "error",
                  nullptr}));
  EXPECT_TRUE(stored("w").active);

  web3::session::WalletSession session;
  session.topic = "t";
  session.address = "0x1111111111111111111111111111111111111111";
  session.chains = {8453};
  session.peer_name = "wallet";
  // Session expiry is in seconds while the clock counts milliseconds. This puts it one day ahead.
  session.expiry = clock.now_ms() / 1000 + 86400;
  web3::session::report(t.app, session, "test");
  // The price has not changed since the failed request, so the mark is dropped to make this pass a
  // new crossing.
  state.fired.clear();
  t.events->clear();
  pass_once();
  auto requests = t.events->named(limit_swap::kEvent);
  ASSERT_EQ(requests.size(), 1u);
  // The quote is 102 ask and 101 bid. A sale is filled at the bid, so 101 is the price handed to
  // the wallet, shown in the notice and stored on the rule.
  EXPECT_EQ(requests[0].payload["trigger_price"], 101.0);
  EXPECT_EQ(requests[0].payload["side"], "sell");
  EXPECT_EQ(requests[0].payload["token_in"], nullptr);
  EXPECT_EQ(requests[0].payload["slippage_bps"], 50);
  EXPECT_EQ(requests[0].payload["expires_at"], clock.now_ms() / 1000 + 600);
  EXPECT_EQ(notes().back().title, "Limit order hit: R-w");
  EXPECT_EQ(notes().back().body, "Price $101.00 reached your limit. Approve the swap in your wallet within 10 min.");
  // Sending the request is enough to use up a one-shot rule; no approval by the wallet has taken
  // place in this test.
  EXPECT_FALSE(stored("w").active);
  EXPECT_EQ(stored("w").lastTriggerPrice, 101);

  // A zero bid falls back to the ask.
  double seen = 0;
  // Stands in for the wallet request to capture the price it is given. It holds a reference to the
  // local seen, so it must be removed before another test runs a swap.
  limit_swap::use_requester([&](auto&, auto&, auto&, double price, std::int64_t now) {
    seen = price;
    return now / 1000;
  });
  // The successful request switched the rule off, so it has to be active again before it can reach
  // the requester.
  watcher::store::set_active("w", true);
  state.fired.clear();
  okx->price.returns(test::quote(102, 0));
  pass_once();
  EXPECT_EQ(seen, 102);
}

// The pass is started on a local io_context instead of through pass_once, because the test has to
// act while the pass is waiting for its quote. The price is delayed by 50 ms on the fake clock to
// open that gap.
TEST_F(PriceWatch, APauseThatComesOnMidPassStopsTheOrders) {
  add(price_rule("a", "price_above", 100, test::order_action("buy", "btcusdt", 0.1)));
  okx->price.returns(test::quote(101, 100));
  okx->price.after(std::chrono::milliseconds(50));
  auto s = watcher::settings::load(t.app);
  boost::asio::io_context ctx;
  // The pause arrives while the price is being read.
  clock.advance(std::chrono::milliseconds(0));
  commands::pause::PAUSED.store(false);
  auto task = pass(t.app, state, s, clock);
  bool done = false;
  boost::asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr) { done = true; });
  for (int i = 0; i < 1'000'000 && !done; ++i) {
    ctx.restart();
    ctx.poll();
    std::this_thread::yield();
    // No blocking call running and a sleeper on the clock means the pass is waiting in the delayed
    // read. Only then is the pause set, and moving 100 ms covers the 50 ms delay, so the quote
    // arrives with trading already paused.
    if (platform::runtime::blocking_in_flight() == 0 && clock.sleepers() > 0) {
      commands::pause::PAUSED.store(true);
      clock.advance(std::chrono::milliseconds(100));
    }
  }
  // The polling above is bounded, so a pass that hangs ends here as a failure instead of blocking
  // the run.
  ASSERT_TRUE(done);
  EXPECT_TRUE(okx->placed().empty());
  // The crossing must not be marked as fired when its order was held back, or the rule would stay
  // silent after the pause until the price left the level and returned.
  EXPECT_TRUE(state.fired.empty()) << "the rule fires once the pause ends";
}

}  // namespace
}  // namespace zavro::watcher::price
