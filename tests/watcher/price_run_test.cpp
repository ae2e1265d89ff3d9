// The loops themselves on a fake clock: each pass comes at its period, with
// nothing but the clock's sleep between them.
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "loop_fixture.hpp"
#include "watcher/price.hpp"
#include "watcher/spread.hpp"

namespace zavro::watcher {
namespace {

using fakes::Op;
using test::PlatformId;

// Runs a watcher loop as a coroutine on an io_context that the test polls by hand. Time moves only
// through advance, so the passes can be counted to the millisecond.
class LoopRun : public test::LoopTest {
 protected:
  std::shared_ptr<fakes::FakeVenue> okx = connect(PlatformId::Okx);
  boost::asio::io_context ctx;
  // Declared after the io_context so its sleepers go first.
  platform::runtime::FakeClock loop_clock;

  // Returns once the loop is asleep on the clock and no blocking call is running. The second poll
  // picks up a completion posted between the first poll and the check, which could start more
  // work. restart is needed because an io_context that has run out of work stays stopped.
  void settle() {
    for (int i = 0; i < 100000; ++i) {
      ctx.restart();
      ctx.poll();
      if (platform::runtime::blocking_in_flight() == 0 && loop_clock.sleepers() > 0) {
        ctx.restart();
        ctx.poll();
        if (platform::runtime::blocking_in_flight() == 0) return;
      }
      std::this_thread::yield();
    }
  }
  // Settles after moving the clock, so the pass it woke has finished before the caller counts
  // venue calls.
  void advance(std::chrono::milliseconds by) {
    loop_clock.advance(by);
    settle();
  }
};

// The loop sleeps before its first pass: nothing at 2499 ms, one price read at 2500 ms, and three
// further periods make four. The threshold of 1e9 keeps the rule from firing.
TEST_F(LoopRun, PriceLoopPassesEveryPollPeriod) {
  settings([](auto& s) { s.poll_ms = 2500; });
  types::Rule r;
  r.id = "a";
  r.type = "price_trigger";
  r.active = true;
  r.platform = "okx";
  r.trigger = types::PriceTrigger{"BTC-USDT", "price_above", 1e9};
  add(r);
  okx->price.returns(test::quote(1, 1));
  boost::asio::co_spawn(ctx, price::run(t.app, loop_clock), boost::asio::detached);
  settle();
  advance(std::chrono::milliseconds(2499));
  EXPECT_EQ(okx->calls(Op::GetPrice), 0);
  advance(std::chrono::milliseconds(1));
  EXPECT_EQ(okx->calls(Op::GetPrice), 1);
  for (int i = 0; i < 3; ++i) advance(std::chrono::milliseconds(2500));
  EXPECT_EQ(okx->calls(Op::GetPrice), 4);
}

TEST_F(LoopRun, SpreadLoopRestsFiveSecondsWithoutRules) {
  boost::asio::co_spawn(ctx, spread::run(t.app, loop_clock), boost::asio::detached);
  settle();
  // The idle pass at 1 s sets a rest of 5 s. A rule added now is therefore first seen at 6 s: 1 +
  // 4 s gives no read, one more second gives the first.
  advance(std::chrono::seconds(1));  // first pass: no rule
  types::Rule r;
  r.id = "s";
  r.type = "spread_trigger";
  r.active = true;
  r.platform = "okx";
  r.spread = types::SpreadTrigger{"BTC-USDT", std::nullopt, std::nullopt, "ask_lt_bid", std::nullopt, true, 0, 60};
  add(r);
  okx->orderbook.returns(broker::Orderbook{});
  advance(std::chrono::seconds(4));
  EXPECT_EQ(okx->calls(Op::GetOrderbook), 0) << "still resting after the idle pass";
  advance(std::chrono::seconds(1));
  EXPECT_EQ(okx->calls(Op::GetOrderbook), 1);
  advance(std::chrono::seconds(1));
  EXPECT_EQ(okx->calls(Op::GetOrderbook), 2) << "then one pass a second";
}

}  // namespace
}  // namespace zavro::watcher
