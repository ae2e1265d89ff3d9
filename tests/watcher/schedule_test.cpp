/*
 * Runs the schedule pass by hand against a fake venue and checks the notifications, the placed
 * orders and the stored rules it leaves behind. A test stores its rules, moves a fake clock
 * forward a minute at a time and runs one pass per step. The watch state lives as long as the
 * test, so whether a rule fires depends on the passes before it.
 */
#include "loop_fixture.hpp"
#include "watcher/schedule.hpp"

namespace zavro::watcher::schedule {
namespace {

using fakes::Op;
using test::LoopTest;
using test::Note;
using test::PlatformId;
using types::Rule;

// 2026-01-05 08:59:30 UTC, a Monday.
constexpr std::int64_t kStart = 1767603570000;

// The name is built from r.id because id has already been moved from. Notifications quote this
// name, which is where texts such as "S-m" come from.
Rule cron_rule(std::string id, std::string cron, types::Action action) {
  Rule r;
  r.id = std::move(id);
  r.name = "S-" + r.id;
  r.type = "schedule_trigger";
  r.active = true;
  r.platform = "okx";
  r.schedule = types::Schedule{std::move(cron), ""};
  r.action = std::move(action);
  return r;
}

types::Action of_type(std::string type) {
  types::Action a;
  a.type = std::move(type);
  return a;
}

class ScheduleWatch : public LoopTest {
 protected:
  // Supplies the time that the pass compares with the cron. It is separate from the fixture's
  // clock, which drive uses to run the pass to its end.
  platform::runtime::FakeClock sched_clock{kStart};
  std::shared_ptr<fakes::FakeVenue> okx = connect(PlatformId::Okx);
  // Starts at the same instant as the clock, so the first pass covers 08:59:30 to 09:00:30 and
  // 09:00 falls inside it.
  WatchState state{kStart};

  // Passes one minute apart; how many notifications each produced.
  std::vector<std::size_t> minutes(int count) {
    std::vector<std::size_t> out;
    for (int i = 0; i < count; ++i) {
      // The clock moves before the pass runs, so the first pass happens at 09:00:30 and not at
      // kStart.
      sched_clock.advance(std::chrono::seconds(60));
      const auto before = notes().size();
      fakes::drive(clock, pass(t.app, state, sched_clock));
      out.push_back(notes().size() - before);
    }
    return out;
  }
};

TEST_F(ScheduleWatch, EveryMinuteCronFiresOncePerPass) {
  add(cron_rule("m", "0 * * * * *", of_type("cancel_all_open")));
  // Second 0 of a minute falls once between two passes: 09:00:00, 09:01:00 and 09:02:00 for passes
  // at half past each minute.
  EXPECT_EQ(minutes(3), (std::vector<std::size_t>{1, 1, 1}));
  EXPECT_EQ(notes()[0], (Note{"Cancel All: S-m", "SFox open-orders endpoint not wired yet — no orders cancelled.",
                              "info", nullptr}));
  EXPECT_TRUE(stored("m").triggeredAt);
}

TEST_F(ScheduleWatch, NineOClockFiresOnceAndAPausedWindowIsNeverMadeUp) {
  okx->place.returns({{"id", "7"}});
  add(cron_rule("nine", "0 0 9 * * *", test::order_action("buy", "btcusd", 0.001)));
  EXPECT_EQ(minutes(3), (std::vector<std::size_t>{1, 0, 0}));
  EXPECT_EQ(okx->placed().size(), 1u);

  // The next day, paused over 09:00: skipped for good.
  sched_clock.advance(std::chrono::hours(24) - std::chrono::minutes(4));
  fakes::drive(clock, pass(t.app, state, sched_clock));
  commands::pause::PAUSED.store(true);
  EXPECT_EQ(minutes(2), (std::vector<std::size_t>{0, 0}));
  // Cleared before the last two passes, so their zeros show that the missed time is gone and not
  // that the pause still holds.
  commands::pause::PAUSED.store(false);
  EXPECT_EQ(minutes(2), (std::vector<std::size_t>{0, 0}));
  EXPECT_EQ(okx->placed().size(), 1u);
}

TEST_F(ScheduleWatch, ActionsAndTheirFailures) {
  std::vector<broker::Balance> twelve;
  // Twelve balances go in, C0 with 0.5 up to C11 with 11.5, but the message expected below lists
  // just the first eight.
  for (int i = 0; i < 12; ++i) twelve.push_back(fakes::balance(fmt::format("C{}", i), i + 0.5));
  okx->balances.returns(twelve);
  Rule snap = cron_rule("snap", "0 * * * * *", of_type("log_balances"));
  snap.one_shot = true;
  add(snap);
  Rule cancel = cron_rule("cancel", "0 * * * * *", of_type("cancel_all_open"));
  cancel.one_shot = true;
  add(cancel);
  add(cron_rule("n", "0 * * * * *", test::notify_action()));
  add(cron_rule("bad", "every morning", test::notify_action()));
  minutes(1);
  const auto n = notes();
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0].title, "Balance Snapshot: S-snap");
  EXPECT_EQ(n[0].body,
            "C0: 0.5000 · C1: 1.5000 · C2: 2.5000 · C3: 3.5000 · C4: 4.5000 · C5: 5.5000 · C6: 6.5000 · C7: 7.5000");
  EXPECT_EQ(n[1].title, "Cancel All: S-cancel");
  EXPECT_EQ(n[2], (Note{"Unknown schedule action", "S-n: notify", "error", nullptr}));
  EXPECT_EQ(n[3].title, "Schedule rule invalid");
  EXPECT_TRUE(n[3].body.starts_with("S-bad: bad cron expression — Invalid expression")) << n[3].body;
  // Both rules are one-shot, yet only the snapshot switches itself off; the cancel rule stays
  // active.
  EXPECT_FALSE(stored("snap").active);
  EXPECT_TRUE(stored("cancel").active);
  // The three are the cancel, the unknown action and the bad cron, as the snapshot is now
  // inactive.
  EXPECT_EQ(minutes(1), std::vector<std::size_t>{3}) << "the bad cron is reported every pass";

  t.events->clear();
  okx->balances.fails("OKX HTTP 500: down");
  okx->balances.returns({});
  // The one-shot snapshot has turned itself off, so without this it would not run again.
  watcher::store::set_active("snap", true);
  minutes(1);
  EXPECT_EQ(notes()[0].body, "No balances.");
}

TEST_F(ScheduleWatch, OrderFailuresAndMissingVenues) {
  okx->place.refuses("OKX HTTP 400: size");
  add(cron_rule("o", "0 * * * * *", test::order_action("buy", "btcusd", 1)));
  Rule nowhere = cron_rule("x", "0 * * * * *", test::order_action("buy", "btcusd", 1));
  nowhere.platform = "kraken";
  connect_broken(PlatformId::Kraken, "kraken_api_key");
  // The second rule is still handled and reported after the first one's order is refused.
  add(nowhere);
  minutes(1);
  EXPECT_EQ(notes()[0], (Note{"Schedule Order Failed", "S-o: OKX HTTP 400: size", "error", nullptr}));
  EXPECT_EQ(notes()[1], (Note{"Schedule skipped", "S-x: missing credentials for kraken_api_key", "error", nullptr}));
  // A refused order leaves the rule without a trigger time.
  EXPECT_FALSE(stored("o").triggeredAt);
}

TEST_F(ScheduleWatch, NoEnabledVenueIsReported) {
  watcher::store::save_all({});
  // The fixture has already connected OKX, so its key has to go, and the rule's platform is
  // cleared below; otherwise there would still be a venue to route to.
  vault::keychain_backend::delete_key(test::items_of(PlatformId::Okx)[0]);
  Rule r = cron_rule("a", "0 * * * * *", test::order_action("buy", "btcusd", 1));
  r.platform.reset();
  add(r);
  minutes(1);
  EXPECT_EQ(notes()[0], (Note{"Schedule skipped", "S-a: no enabled exchange to route through.", "error", nullptr}));
}

TEST_F(ScheduleWatch, TheCapAppliesToScheduledOrders) {
  settings([](auto& s) { s.max_order_usd = 50; });
  // One unit at a quote of 100 and 99 costs about twice the cap of 50, so the order is stopped
  // before it reaches the venue.
  okx->price.returns(test::quote(100, 99));
  okx->place.returns({{"id", "1"}});
  add(cron_rule("o", "0 * * * * *", test::order_action("buy", "btcusd", 1)));
  minutes(1);
  EXPECT_EQ(titles(), std::vector<std::string>{"Safety Block"});
  EXPECT_TRUE(okx->placed().empty());
}

}  // namespace
}  // namespace zavro::watcher::schedule
