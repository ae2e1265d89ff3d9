/*
 * Drives the clocks, `spawn`, `block_on` and `run_blocking` mostly from one thread: a test puts a
 * task on its own `io_context`, calls `poll()` to run whatever is ready, and then checks state
 * between steps. With the fake clock time stands still until `advance()`, and a woken task
 * continues only when its context next runs, so each `advance()` is followed by a `poll()` or by a
 * worker already in `run()`. The tasks report through locals captured or passed by reference,
 * which must outlive every use the task makes of them. The cancellation tests run one body against
 * both clocks.
 */
#include "platform/runtime.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "platform/block_on.hpp"

namespace {

namespace rt = zavro::platform::runtime;
using namespace std::chrono_literals;
using rt::Task;

// Waits, without a timer, for another thread to reach a state.
template <typename Pred>
void wait_until(Pred pred) {
  while (!pred()) std::this_thread::yield();
}

// Each sleep is requested only after the one before it has woken, so its deadline counts from the
// time of that wake and not from a fixed grid.
Task<void> sleep_three_times(rt::Clock& clock, std::vector<std::int64_t>& woke_at) {
  for (int i = 0; i < 3; ++i) {
    co_await clock.sleep(1000ms);
    woke_at.push_back(clock.now_ms());
  }
}

TEST(FakeClock, SleepsWakeExactlyWhenTimeIsAdvancedAndNeverEarly) {
  boost::asio::io_context ctx;
  rt::FakeClock clock(5'000);
  std::vector<std::int64_t> woke_at;
  rt::spawn_on(ctx, "test", sleep_three_times(clock, woke_at));

  // A spawned task does nothing until the context runs. This first poll takes it to its first
  // sleep, which sets the deadline at 5'000 + 1'000 = 6'000.
  ctx.poll();
  ASSERT_EQ(clock.sleepers(), 1u);
  clock.advance(999ms);
  ctx.poll();
  EXPECT_TRUE(woke_at.empty());
  EXPECT_EQ(clock.sleepers(), 1u);

  clock.advance(1ms);
  ctx.poll();
  EXPECT_EQ(woke_at, (std::vector<std::int64_t>{6'000}));
  // The same poll that recorded the wake also ran on into the second sleep, due at 7'000.
  EXPECT_EQ(clock.sleepers(), 1u);

  // One big step wakes only the sleep that is due; the next starts from then.
  clock.advance(2'500ms);
  // Time is now 8'500, 1'500 past the deadline of 7'000. The task records the current time, not
  // the deadline, and its last sleep is due at 9'500, so 999 ms more (9'499) must still wake
  // nothing.
  ctx.poll();
  EXPECT_EQ(woke_at, (std::vector<std::int64_t>{6'000, 8'500}));
  clock.advance(999ms);
  ctx.poll();
  EXPECT_EQ(woke_at.size(), 2u);
  clock.advance(1ms);
  ctx.poll();
  EXPECT_EQ(woke_at, (std::vector<std::int64_t>{6'000, 8'500, 9'500}));
  EXPECT_EQ(clock.sleepers(), 0u);
  // `poll()` stops a context only when no work is left, so a sleep still pending would keep this
  // false.
  EXPECT_TRUE(ctx.stopped());  // the task ended
}

TEST(FakeClock, TimeMovesOnlyByAdvance) {
  rt::FakeClock clock(1'000);
  auto mono = clock.monotonic();
  EXPECT_EQ(clock.now_ms(), 1'000);
  clock.advance(250ms);
  EXPECT_EQ(clock.now_ms(), 1'250);
  EXPECT_EQ(clock.monotonic() - mono, 250ms);
}

// `name` is taken by value because the body runs after the spawning statement is over; `clock` and
// `order` are references and must outlive the task.
Task<void> sleep_then_mark(rt::Clock& clock, std::chrono::milliseconds d, std::string name,
                           std::vector<std::string>& order) {
  co_await clock.sleep(d);
  order.push_back(name);
}

TEST(FakeClock, SeveralSleepersWakeInDeadlineOrder) {
  boost::asio::io_context ctx;
  rt::FakeClock clock;
  std::vector<std::string> order;
  // Spawned in the order c, a, b so that waking in spawn order would fail the test.
  rt::spawn_on(ctx, "test", sleep_then_mark(clock, 300ms, "c", order));
  rt::spawn_on(ctx, "test", sleep_then_mark(clock, 100ms, "a", order));
  rt::spawn_on(ctx, "test", sleep_then_mark(clock, 200ms, "b", order));
  // A sleep of zero ends without any `advance()`, which is why three sleepers remain and not four.
  rt::spawn_on(ctx, "test", sleep_then_mark(clock, 0ms, "now", order));
  ctx.poll();
  EXPECT_EQ(order, (std::vector<std::string>{"now"}));
  EXPECT_EQ(clock.sleepers(), 3u);

  // Passes the deadlines at 100 and 200 in one step, so their order must come from the deadlines
  // themselves; the one at 300 stays.
  clock.advance(250ms);
  ctx.poll();
  EXPECT_EQ(order, (std::vector<std::string>{"now", "a", "b"}));
  clock.advance(50ms);
  ctx.poll();
  EXPECT_EQ(order, (std::vector<std::string>{"now", "a", "b", "c"}));
}

// advance() on the test thread while the sleeper runs on a worker thread of
// its own io_context; run() must not return while a sleep is pending.
TEST(FakeClock, AdvanceFromAnotherThreadWakesSleeperOnItsOwnExecutor) {
  boost::asio::io_context ctx;
  rt::FakeClock clock;
  std::atomic<int> wakes{0};
  std::atomic<bool> on_worker{true};
  std::thread::id worker_id;
  std::promise<void> started;

  // A coroutine lambda reaches its captures through the lambda object, so `loop` is a named local
  // that outlives the task instead of a temporary.
  auto loop = [&]() -> Task<void> {
    for (int i = 0; i < 3; ++i) {
      co_await clock.sleep(10ms);
      if (std::this_thread::get_id() != worker_id) on_worker = false;
      ++wakes;
    }
  };
  rt::spawn_on(ctx, "test", loop());
  std::thread worker([&] {
    // Written before `run()` on the thread that later reads it inside the task, so it needs no
    // atomic.
    worker_id = std::this_thread::get_id();
    started.set_value();
    ctx.run();
  });
  started.get_future().wait();

  for (int i = 1; i <= 3; ++i) {
    // The sleep must be registered before time moves. If `advance()` came first, the deadline
    // would be counted from the later time, no wake would follow and the wait below would spin
    // forever.
    wait_until([&] { return clock.sleepers() == 1; });
    EXPECT_EQ(wakes.load(), i - 1);
    clock.advance(10ms);
    wait_until([&] { return wakes.load() == i; });
  }
  worker.join();  // run() returns once the task has finished
  EXPECT_TRUE(on_worker.load());
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(FakeClock, DestroyingTheClockAbandonsPendingSleeps) {
  boost::asio::io_context ctx;
  bool woke = false;
  {
    // The block ends the clock's life while the task is still suspended in its sleep, and `ctx`
    // outlives both. If the abandoned sleep went on counting as work, `run()` below would never
    // return.
    rt::FakeClock clock;
    auto task = [&]() -> Task<void> {
      co_await clock.sleep(1s);
      woke = true;
    };
    rt::spawn_on(ctx, "test", task());
    ctx.poll();
    ASSERT_EQ(clock.sleepers(), 1u);
  }
  ctx.run();  // unwinds the abandoned coroutine and returns
  EXPECT_FALSE(woke);
}

Task<void> fail_with(std::string message) {
  co_await rt::system_clock().sleep(0ms);
  throw std::runtime_error(message);
}

// Throws something not derived from `std::exception`, which has no `what()` to log.
Task<void> fail_with_non_standard() {
  co_await rt::system_clock().sleep(0ms);
  throw 42;
}

Task<void> succeed() { co_return; }

// The whole captured text is compared, so the task that succeeds must log nothing, and `run()`
// must return normally although two tasks threw.
TEST(Spawn, LogsEscapedExceptionsWithComponentPrefix) {
  boost::asio::io_context ctx;
  testing::internal::CaptureStderr();
  rt::spawn_on(ctx, "rules", fail_with("price feed closed"));
  rt::spawn_on(ctx, "cloud", fail_with_non_standard());
  rt::spawn_on(ctx, "quiet", succeed());
  ctx.run();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[rules] task failed: price feed closed\n"
            "[cloud] task failed: unknown error\n");
}

TEST(Spawn, SharedRuntimeRunsTasksOnItsWorkers) {
  rt::start(2);
  rt::start(8);  // later calls do nothing
  std::promise<std::thread::id> ran;
  auto task = [&]() -> Task<void> {
    ran.set_value(std::this_thread::get_id());
    co_return;
  };
  rt::spawn("test", task());
  // `get()` blocks until the task has run, and a different thread id shows that it did not run on
  // the calling thread.
  EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
}

Task<int> add_later(int a, int b) {
  co_await rt::system_clock().sleep(0ms);
  co_return a + b;
}

// The result cannot be copied, so `block_on` has to move it out.
Task<std::unique_ptr<std::string>> make_text() {
  co_return std::make_unique<std::string>("moved");
}

// The int is only the declared result type; what is thrown is `std::out_of_range`. That is not a
// `std::runtime_error`, so the two throw checks in the next test can't pass for the same exception
// type.
Task<int> throw_int_task() {
  co_await rt::system_clock().sleep(0ms);
  throw std::out_of_range("no such venue");
}

TEST(BlockOn, ReturnsResultsAndRethrows) {
  EXPECT_EQ(rt::block_on(add_later(2, 3)), 5);
  EXPECT_EQ(*rt::block_on(make_text()), "moved");
  EXPECT_NO_THROW(rt::block_on(succeed()));
  EXPECT_THROW(rt::block_on(throw_int_task()), std::out_of_range);
  EXPECT_THROW(rt::block_on(fail_with("boom")), std::runtime_error);
}

TEST(SystemClock, SleepCompletesAndTimeIsReal) {
  auto& clock = rt::system_clock();
  auto before = clock.monotonic();
  rt::block_on(clock.sleep(1ms));
  EXPECT_GE(clock.monotonic() - before, 1ms);
  auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  // The wide margin of one minute checks only that `now_ms()` counts milliseconds from the system
  // clock's epoch, not its precision.
  EXPECT_NEAR(static_cast<double>(clock.now_ms()), static_cast<double>(wall), 60'000.0);
}

// --- cancellation, alike on the real and the fake clock ---------------------

Task<int> answer_now() { co_return 7; }

// The error a finished task ended with, as the code of a system_error
// (success when it ended without one, "unexpected" for any other exception).
boost::system::error_code code_of(std::exception_ptr error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code();
  } catch (...) {
    // Differs from both success and `operation_aborted`, the codes the tests expect, so an
    // exception of another type fails their comparison.
    return boost::asio::error::fault;
  }
}

// Holds a factory and not a clock, so each test starts with a fresh fake that has no sleepers.
struct ClockUnderTest {
  const char* name;
  std::function<std::unique_ptr<rt::FakeClock>()> make_fake;  // null: the real clock
};

const ClockUnderTest kClocks[] = {
    {"system clock", nullptr},
    {"fake clock", [] { return std::make_unique<rt::FakeClock>(); }},
};

TEST(ClockCancellation, AnOperatorRaceEndsTheLosingSleep) {
  for (const auto& c : kClocks) {
    SCOPED_TRACE(c.name);
    auto fake = c.make_fake ? c.make_fake() : nullptr;
    rt::Clock& clock = fake ? *fake : rt::system_clock();
    auto race = [&clock]() -> Task<std::size_t> {
      using namespace boost::asio::experimental::awaitable_operators;
      auto sleep = clock.sleep(1h);
      auto quick = answer_now();
      // `||` cancels the loser and waits for it to end before it gives the winner's index. On the
      // fake clock nobody advances time, so cancellation is the only way out of that sleep.
      auto winner = co_await (std::move(sleep) || std::move(quick));
      co_return winner.index();
    };
    EXPECT_EQ(rt::block_on(race()), 1u);  // returns at once: the hour is never waited
    if (fake) {
      EXPECT_EQ(fake->sleepers(), 0u);
    }
  }
}

TEST(ClockCancellation, ABoundSignalAbortsTheSleepAndOnlyThatOne) {
  for (const auto& c : kClocks) {
    SCOPED_TRACE(c.name);
    auto fake = c.make_fake ? c.make_fake() : nullptr;
    rt::Clock& clock = fake ? *fake : rt::system_clock();
    boost::asio::io_context ctx;
    boost::asio::cancellation_signal signal;
    // An empty optional means the task is still running; a null `exception_ptr` inside it means it
    // ended without an error.
    std::optional<std::exception_ptr> cancelled_end, other_end;
    boost::asio::co_spawn(ctx, clock.sleep(1h),
                          boost::asio::bind_cancellation_slot(
                              signal.slot(), [&](std::exception_ptr e) { cancelled_end = e; }));
    // The fake clock can jump an hour, but the real one has to wait, hence 1 ms there. That sleep
    // may be over at any of the polls below, so `other_end` is checked early only for the fake.
    boost::asio::co_spawn(ctx, clock.sleep(fake ? 1h : 1ms), [&](std::exception_ptr e) { other_end = e; });
    ctx.poll();
    EXPECT_FALSE(cancelled_end);
    if (fake) {
      EXPECT_EQ(fake->sleepers(), 2u);
    }

    // A coroutine started by `co_spawn` reacts by default to terminal cancellation only, so a
    // weaker type would leave the sleep waiting.
    signal.emit(boost::asio::cancellation_type::terminal);
    ctx.poll();
    ASSERT_TRUE(cancelled_end);
    EXPECT_EQ(code_of(*cancelled_end), boost::asio::error::operation_aborted);
    if (fake) {
      EXPECT_EQ(fake->sleepers(), 1u);
      EXPECT_FALSE(other_end);
      fake->advance(1h);
    }
    ctx.run();  // the other sleep ends normally; nothing is left waiting
    ASSERT_TRUE(other_end);
    EXPECT_EQ(code_of(*other_end), boost::system::error_code());
    // A signal after the end reaches nobody.
    signal.emit(boost::asio::cancellation_type::terminal);
  }
}

// --- blocking work ----------------------------------------------------------

TEST(RunBlocking, GivesResultsAndErrorsBackOnTheCallersExecutor) {
  boost::asio::io_context ctx;
  auto strand = boost::asio::make_strand(ctx);
  const auto caller = std::this_thread::get_id();
  std::vector<std::string> seen;
  bool ran = false;

  auto body = [&]() -> Task<void> {
    // Only this thread runs `ctx`, so the thread id alone would not show a resumption outside the
    // strand; both are checked. Failing steps are collected by name for the final message.
    auto on_caller = [&](const char* step) {
      if (std::this_thread::get_id() != caller || !strand.running_in_this_thread()) seen.push_back(step);
    };
    std::thread::id pool_thread;
    auto answer = [&pool_thread] {
      pool_thread = std::this_thread::get_id();
      return 42;
    };
    EXPECT_EQ(co_await rt::run_blocking(answer), 42);
    EXPECT_NE(pool_thread, caller);
    on_caller("after a value");

    auto make = [] { return std::make_unique<std::string>("moved"); };
    auto text = co_await rt::run_blocking(make);
    EXPECT_EQ(*text, "moved");
    on_caller("after a move-only value");

    auto mark = [&ran] { ran = true; };
    co_await rt::run_blocking(mark);
    EXPECT_TRUE(ran);

    // The explicit `int` matters: a body that only throws would deduce `void`. `odd` below leaves
    // it out, so errors are tested for calls with a value and without one.
    auto refuse = []() -> int { throw std::out_of_range("keychain locked"); };
    // Stays empty if nothing is thrown, so the check after the `try` also fails for a call that
    // returned normally. `thrown` below works the same way with 0.
    std::string message;
    try {
      co_await rt::run_blocking(refuse);
    } catch (const std::out_of_range& e) {
      message = e.what();
    }
    EXPECT_EQ(message, "keychain locked");
    on_caller("after an exception");

    auto odd = [] { throw 42; };
    int thrown = 0;
    try {
      co_await rt::run_blocking(odd);
    } catch (int value) {
      thrown = value;
    }
    EXPECT_EQ(thrown, 42);
    on_caller("after a non-standard exception");
  };
  bool done = false;
  boost::asio::co_spawn(strand, body(), [&](std::exception_ptr e) {
    EXPECT_FALSE(e);
    done = true;
  });
  ctx.run();  // a pending call keeps run() going
  EXPECT_TRUE(done);
  // The streamed part is evaluated only on failure, so `front()` is not called on an empty vector.
  EXPECT_TRUE(seen.empty()) << seen.front();

  auto add = [] { return 2 + 3; };
  EXPECT_EQ(rt::block_on(rt::run_blocking(add)), 5);
  // The pool counts a call out just after handing its result over.
  wait_until([] { return rt::blocking_in_flight() == 0; });
}

TEST(RunBlocking, ACancelledWaitEndsWhileTheCallRunsToItsEnd) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // The call goes on after its waiter has left, so it owns what it uses: a copy of the shared
  // future and a shared flag.
  auto slow = [released, finished] {
    released.wait();
    finished->store(true);
    return 1;
  };
  auto race = [&slow]() -> Task<std::size_t> {
    using namespace boost::asio::experimental::awaitable_operators;
    auto call = rt::run_blocking(slow);
    auto quick = answer_now();
    auto winner = co_await (std::move(call) || std::move(quick));
    co_return winner.index();
  };
  EXPECT_EQ(rt::block_on(race()), 1u);  // the waiter left while the call is blocked
  EXPECT_FALSE(finished->load());
  // Exactly one holds only if calls from earlier tests have been counted out, which is why tests
  // that use the pool end by waiting for zero.
  EXPECT_EQ(rt::blocking_in_flight(), 1u);

  boost::asio::io_context ctx;
  boost::asio::cancellation_signal signal;
  std::optional<std::exception_ptr> end;
  boost::asio::co_spawn(ctx, rt::run_blocking(slow),
                        boost::asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, int) { end = e; }));
  ctx.poll();
  signal.emit(boost::asio::cancellation_type::terminal);
  // Returns although `slow` is still blocked: once its wait is cancelled, the call no longer holds
  // the context.
  ctx.run();
  ASSERT_TRUE(end);
  EXPECT_EQ(code_of(*end), boost::asio::error::operation_aborted);

  // Must come before the wait below, since both calls of `slow` block on it and the count could
  // otherwise never reach zero.
  release.set_value();
  wait_until([] { return rt::blocking_in_flight() == 0; });
  EXPECT_TRUE(finished->load());
}

}  // namespace
