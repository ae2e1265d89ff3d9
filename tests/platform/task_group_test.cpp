// The ways of running tasks side by side: which result or error each one
// gives, that losers and the rest are cancelled and waited for, that a
// cancellation of the caller reaches every task, and a stress of each on a
// 4-thread io_context with tasks hopping across the workers and some calls
// cancelled from another thread while their tasks run.

#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "platform/block_on.hpp"
#include "platform/task_group.hpp"

namespace zavro::platform::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Gives the other work `turns` chances to run first; each turn goes through
// `hop`, so on a pool a task's steps land on several threads.
Task<void> hops(asio::any_io_executor hop, int turns) {
  for (int i = 0; i < turns; ++i) co_await asio::post(hop, asio::use_awaitable);
}

// `value` after `turns` hops, or the error "task <value>".
Task<int> step(asio::any_io_executor hop, int turns, int value, bool fails) {
  co_await hops(hop, turns);
  if (fails) throw std::runtime_error("task " + std::to_string(value));
  co_return value;
}

Task<int> step_here(int turns, int value, bool fails) {
  auto ex = co_await asio::this_coro::executor;
  co_return co_await step(ex, turns, value, fails);
}

// What a task waiting on the fake clock saw of its end.
struct Ends {
  std::atomic<int> cancelled{0};
  std::atomic<int> ended{0};
};

// Sleeps on a clock no one moves, so only a cancellation ends it.
Task<int> sleeper(FakeClock& clock, Ends& ends) {
  try {
    co_await clock.sleep(1h);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) ++ends.cancelled;
    ++ends.ended;
    throw;
  }
  ++ends.ended;
  co_return -1;
}

Task<void> void_sleeper(FakeClock& clock, Ends& ends) { (void)co_await sleeper(clock, ends); }

// The call must fail with `expected`, on its own or awaited inside a task.
template <typename T>
void expect_error(Task<T> call, const std::string& expected) {
  try {
    block_on(std::move(call));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
}

template <typename T>
Task<void> awaited_error(Task<T> call, std::string expected) {
  try {
    co_await std::move(call);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
}

// ------------------------------------------------------------------ both

TEST(TaskGroupBoth, GivesBothResultsOrTheErrorOfTheTaskThatFailedFirst) {
  struct Case {
    int turns_a;
    bool fails_a;
    int turns_b;
    bool fails_b;
    const char* error;  // nullptr: both results
  };
  const Case cases[] = {
      {3, false, 1, false, nullptr},
      {4, true, 1, true, "task 2"},   // the second fails first
      {1, true, 4, true, "task 1"},   // the first fails first
      {5, false, 1, true, "task 2"},  // the first is cancelled by the failure
      {0, true, 6, false, "task 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.turns_a << c.fails_a << c.turns_b << c.fails_b);
    auto a = step_here(c.turns_a, 1, c.fails_a);
    auto b = step_here(c.turns_b, 2, c.fails_b);
    auto call = both(std::move(a), std::move(b));
    if (c.error) {
      expect_error(std::move(call), c.error);
    } else {
      auto [x, y] = block_on(std::move(call));
      EXPECT_EQ(x, 1);
      EXPECT_EQ(y, 2);
    }
  }
}

TEST(TaskGroupBoth, TheFirstFailureCancelsTheOtherAndWaitsForItsEnd) {
  FakeClock clock;
  Ends ends;
  auto run = [&]() -> Task<void> {
    auto a = sleeper(clock, ends);
    auto b = step_here(2, 2, true);
    auto call = both(std::move(a), std::move(b));
    co_await awaited_error(std::move(call), "task 2");
    // Ended before the call gave its error.
    EXPECT_EQ(ends.ended.load(), 1);
  };
  block_on(run());
  EXPECT_EQ(ends.cancelled.load(), 1);
}

TEST(TaskGroupBoth, VoidTasksGiveMonostate) {
  auto run = []() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto a = hops(ex, 2);
    auto b = step(ex, 1, 7, false);
    auto [none, seven] = co_await both(std::move(a), std::move(b));
    static_assert(std::is_same_v<decltype(none), std::monostate>);
    EXPECT_EQ(seven, 7);
  };
  block_on(run());
}

// ------------------------------------------------------------------ race

TEST(TaskGroupRace, TheFirstToEndDecidesBySuccessOrFailure) {
  struct Case {
    int turns_a;
    bool fails_a;
    int turns_b;
    bool fails_b;
    int index;          // winner when no error
    const char* error;  // the winner's error
  };
  const Case cases[] = {
      {1, false, 5, false, 0, nullptr},
      {5, false, 1, false, 1, nullptr},
      {1, true, 5, false, -1, "task 1"},  // a failure ends the race at once
      {5, false, 1, true, -1, "task 2"},
      {5, true, 1, false, 1, nullptr},  // the loser's failure is dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.turns_a << c.fails_a << c.turns_b << c.fails_b);
    auto a = step_here(c.turns_a, 1, c.fails_a);
    auto b = step_here(c.turns_b, 2, c.fails_b);
    auto call = race(std::move(a), std::move(b));
    if (c.error) {
      expect_error(std::move(call), c.error);
    } else {
      auto winner = block_on(std::move(call));
      ASSERT_EQ(static_cast<int>(winner.index()), c.index);
      EXPECT_EQ(c.index == 0 ? std::get<0>(winner) : std::get<1>(winner), c.index + 1);
    }
  }
}

TEST(TaskGroupRace, TheLoserIsCancelledAndWaitedForToItsEnd) {
  FakeClock clock;
  Ends ends;
  auto run = [&]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto a = void_sleeper(clock, ends);
    auto b = hops(ex, 3);
    auto winner = co_await race(std::move(a), std::move(b));
    EXPECT_EQ(winner.index(), 1u);
    EXPECT_EQ(ends.ended.load(), 1);
    EXPECT_EQ(ends.cancelled.load(), 1);
  };
  block_on(run());
}

// ------------------------------------------------------------------ all_of

TEST(TaskGroupAllOf, RunsAllOrRethrowsTheFirstFailureAfterCancellingTheRest) {
  {
    std::atomic<int> done{0};
    auto run = [&]() -> Task<void> {
      auto ex = co_await asio::this_coro::executor;
      std::vector<Task<void>> tasks;
      for (int i = 0; i < 5; ++i) {
        auto count = [](asio::any_io_executor hop, int turns, std::atomic<int>& out) -> Task<void> {
          co_await hops(hop, turns);
          ++out;
        };
        tasks.push_back(count(ex, i, done));
      }
      co_await all_of(std::move(tasks));
      co_await all_of({});
    };
    block_on(run());
    EXPECT_EQ(done.load(), 5);
  }
  {
    FakeClock clock;
    Ends ends;
    auto run = [&]() -> Task<void> {
      auto ex = co_await asio::this_coro::executor;
      std::vector<Task<void>> tasks;
      tasks.push_back(void_sleeper(clock, ends));
      auto late = [](asio::any_io_executor hop) -> Task<void> { (void)co_await step(hop, 6, 3, true); };
      auto early = [](asio::any_io_executor hop) -> Task<void> { (void)co_await step(hop, 2, 4, true); };
      tasks.push_back(late(ex));
      tasks.push_back(early(ex));
      tasks.push_back(void_sleeper(clock, ends));
      co_await awaited_error(all_of(std::move(tasks)), "task 4");
      EXPECT_EQ(ends.ended.load(), 2);
    };
    block_on(run());
    EXPECT_EQ(ends.cancelled.load(), 2);
  }
}

// ------------------------------------------------------------------ run_all

TEST(TaskGroupRunAll, RunsEveryTaskToItsEndAndDropsTheirErrors) {
  std::atomic<int> done{0};
  auto run = [&]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    std::vector<Task<void>> tasks;
    for (int i = 0; i < 4; ++i) {
      auto one = [](asio::any_io_executor hop, int n, std::atomic<int>& out) -> Task<void> {
        co_await hops(hop, n);
        ++out;
        if (n % 2 == 0) throw std::runtime_error("dropped");
      };
      tasks.push_back(one(ex, i, done));
    }
    co_await run_all(std::move(tasks));
    co_await run_all({});
  };
  block_on(run());
  EXPECT_EQ(done.load(), 4);
}

// ------------------------------------------------- the caller's cancellation

// Each form with two sleepers, raced by a task that ends first: the
// cancellation of the form, its caller, reaches both sleepers.
TEST(TaskGroupCancellation, TheCallersCancellationReachesEveryTask) {
  FakeClock clock;
  Ends ends;
  auto run = [&]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    {
      auto inner = both(sleeper(clock, ends), sleeper(clock, ends));
      auto winner = co_await race(std::move(inner), hops(ex, 3));
      EXPECT_EQ(winner.index(), 1u);
    }
    {
      auto inner = race(sleeper(clock, ends), sleeper(clock, ends));
      auto winner = co_await race(std::move(inner), hops(ex, 3));
      EXPECT_EQ(winner.index(), 1u);
    }
    auto settle = [](std::vector<Task<int>> list) -> Task<void> { (void)co_await settle_all(std::move(list)); };
    for (int form = 0; form < 3; ++form) {
      std::vector<Task<void>> tasks;
      std::vector<Task<int>> valued;
      Task<void> inner;
      if (form < 2) {
        tasks.push_back(void_sleeper(clock, ends));
        tasks.push_back(void_sleeper(clock, ends));
        inner = form == 0 ? all_of(std::move(tasks)) : run_all(std::move(tasks));
      } else {
        valued.push_back(sleeper(clock, ends));
        valued.push_back(sleeper(clock, ends));
        inner = settle(std::move(valued));
      }
      auto winner = co_await race(std::move(inner), hops(ex, 3));
      EXPECT_EQ(winner.index(), 1u);
    }
    EXPECT_EQ(ends.ended.load(), 10);
  };
  block_on(run());
  EXPECT_EQ(ends.cancelled.load(), 10);
}

// ------------------------------------------------------------------ stress

struct Tally {
  std::atomic<int> whole{0};      // every expected result
  std::atomic<int> failed{0};     // the expected error
  std::atomic<int> cancelled{0};  // cut short by the caller
  std::atomic<int> wrong{0};
};

// One call of a form, its tasks hopping over the pool, some raced by a
// yielder so that the call is cancelled from whichever thread ends the
// yielder while its own tasks run on others.
using Round = Task<void> (*)(asio::any_io_executor pool, int n, Tally& tally);

bool aborted(const boost::system::system_error& e) { return e.code() == asio::error::operation_aborted; }

// Every third call is cancelled when the yielder ends first, unless the call
// has ended already; each call counts its own outcome.
Task<void> maybe_cancelled(asio::any_io_executor pool, Task<void> call, int n) {
  if (n % 3 != 0) {
    co_await std::move(call);
    co_return;
  }
  auto yielder = hops(pool, n % 7);
  (void)co_await race(std::move(call), std::move(yielder));
}

Task<void> both_round(asio::any_io_executor pool, int n, Tally& tally) {
  auto call = [](asio::any_io_executor pool, int n, Tally& tally) -> Task<void> {
    const bool fails = n % 5 == 0;
    auto a = step(pool, n % 4, n, false);
    auto b = step(pool, (n / 4) % 4, n + 1, fails);
    try {
      auto [x, y] = co_await both(std::move(a), std::move(b));
      if (!fails && x == n && y == n + 1)
        ++tally.whole;
      else
        ++tally.wrong;
    } catch (const boost::system::system_error& e) {
      if (aborted(e))
        ++tally.cancelled;
      else
        ++tally.wrong;
    } catch (const std::runtime_error& e) {
      if (fails && std::string(e.what()) == "task " + std::to_string(n + 1))
        ++tally.failed;
      else
        ++tally.wrong;
    }
  };
  co_await maybe_cancelled(pool, call(pool, n, tally), n);
}

Task<void> race_round(asio::any_io_executor pool, int n, Tally& tally) {
  auto call = [](asio::any_io_executor pool, int n, Tally& tally) -> Task<void> {
    auto a = step(pool, n % 4, n, false);
    auto b = step(pool, (n / 4) % 4, n + 1, false);
    try {
      auto winner = co_await race(std::move(a), std::move(b));
      const int value = winner.index() == 0 ? std::get<0>(winner) : std::get<1>(winner);
      if (value == n + static_cast<int>(winner.index()))
        ++tally.whole;
      else
        ++tally.wrong;
    } catch (const boost::system::system_error& e) {
      if (aborted(e))
        ++tally.cancelled;
      else
        ++tally.wrong;
    }
  };
  co_await maybe_cancelled(pool, call(pool, n, tally), n);
}

Task<void> all_of_round(asio::any_io_executor pool, int n, Tally& tally) {
  auto call = [](asio::any_io_executor pool, int n, Tally& tally) -> Task<void> {
    const bool fails = n % 5 == 0;
    auto one = [](asio::any_io_executor pool, int turns, int value, bool fails) -> Task<void> {
      (void)co_await step(pool, turns, value, fails);
    };
    std::vector<Task<void>> tasks;
    for (int k = 0; k < 3; ++k) tasks.push_back(one(pool, (n + k) % 4, k, fails && k == 1));
    try {
      co_await all_of(std::move(tasks));
      if (fails)
        ++tally.wrong;
      else
        ++tally.whole;
    } catch (const boost::system::system_error& e) {
      if (aborted(e))
        ++tally.cancelled;
      else
        ++tally.wrong;
    } catch (const std::runtime_error& e) {
      if (fails && std::string(e.what()) == "task 1")
        ++tally.failed;
      else
        ++tally.wrong;
    }
  };
  co_await maybe_cancelled(pool, call(pool, n, tally), n);
}

Task<void> driver(asio::any_io_executor pool, Round round, int first, int rounds, Tally& tally) {
  for (int n = first; n < first + rounds; ++n) {
    try {
      co_await round(pool, n, tally);
    } catch (...) {
      ++tally.wrong;
    }
  }
}

void stress(Round round) {
  constexpr int kDrivers = 16;
  constexpr int kRounds = 250;
  Tally tally;
  asio::io_context ctx;
  std::atomic<int> finished{0};
  for (int d = 0; d < kDrivers; ++d)
    asio::co_spawn(ctx, driver(ctx.get_executor(), round, d * kRounds, kRounds, tally), [&](std::exception_ptr e) {
      if (e) ++tally.wrong;
      ++finished;
    });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ctx.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(finished.load(), kDrivers);
  EXPECT_EQ(tally.wrong.load(), 0);
  EXPECT_EQ(tally.whole + tally.failed + tally.cancelled, kDrivers * kRounds);
  EXPECT_GT(tally.whole.load(), kDrivers * kRounds / 3);
  EXPECT_GT(tally.cancelled.load(), 0);
}

TEST(TaskGroupStress, BothOnFourWorkers) { stress(both_round); }
TEST(TaskGroupStress, RaceOnFourWorkers) { stress(race_round); }
TEST(TaskGroupStress, AllOfOnFourWorkers) { stress(all_of_round); }

}  // namespace
}  // namespace zavro::platform::runtime
