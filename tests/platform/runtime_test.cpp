#include "platform/runtime.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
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

  ctx.poll();
  ASSERT_EQ(clock.sleepers(), 1u);
  clock.advance(999ms);
  ctx.poll();
  EXPECT_TRUE(woke_at.empty());
  EXPECT_EQ(clock.sleepers(), 1u);

  clock.advance(1ms);
  ctx.poll();
  EXPECT_EQ(woke_at, (std::vector<std::int64_t>{6'000}));
  EXPECT_EQ(clock.sleepers(), 1u);

  // One big step wakes only the sleep that is due; the next starts from then.
  clock.advance(2'500ms);
  ctx.poll();
  EXPECT_EQ(woke_at, (std::vector<std::int64_t>{6'000, 8'500}));
  clock.advance(999ms);
  ctx.poll();
  EXPECT_EQ(woke_at.size(), 2u);
  clock.advance(1ms);
  ctx.poll();
  EXPECT_EQ(woke_at, (std::vector<std::int64_t>{6'000, 8'500, 9'500}));
  EXPECT_EQ(clock.sleepers(), 0u);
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

Task<void> sleep_then_mark(rt::Clock& clock, std::chrono::milliseconds d, std::string name,
                           std::vector<std::string>& order) {
  co_await clock.sleep(d);
  order.push_back(name);
}

TEST(FakeClock, SeveralSleepersWakeInDeadlineOrder) {
  boost::asio::io_context ctx;
  rt::FakeClock clock;
  std::vector<std::string> order;
  rt::spawn_on(ctx, "test", sleep_then_mark(clock, 300ms, "c", order));
  rt::spawn_on(ctx, "test", sleep_then_mark(clock, 100ms, "a", order));
  rt::spawn_on(ctx, "test", sleep_then_mark(clock, 200ms, "b", order));
  rt::spawn_on(ctx, "test", sleep_then_mark(clock, 0ms, "now", order));
  ctx.poll();
  EXPECT_EQ(order, (std::vector<std::string>{"now"}));
  EXPECT_EQ(clock.sleepers(), 3u);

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

  auto loop = [&]() -> Task<void> {
    for (int i = 0; i < 3; ++i) {
      co_await clock.sleep(10ms);
      if (std::this_thread::get_id() != worker_id) on_worker = false;
      ++wakes;
    }
  };
  rt::spawn_on(ctx, "test", loop());
  std::thread worker([&] {
    worker_id = std::this_thread::get_id();
    started.set_value();
    ctx.run();
  });
  started.get_future().wait();

  for (int i = 1; i <= 3; ++i) {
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

Task<void> fail_with_non_standard() {
  co_await rt::system_clock().sleep(0ms);
  throw 42;
}

Task<void> succeed() { co_return; }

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
  EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
}

Task<int> add_later(int a, int b) {
  co_await rt::system_clock().sleep(0ms);
  co_return a + b;
}

Task<std::unique_ptr<std::string>> make_text() {
  co_return std::make_unique<std::string>("moved");
}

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
  EXPECT_NEAR(static_cast<double>(clock.now_ms()), static_cast<double>(wall), 60'000.0);
}

}  // namespace
