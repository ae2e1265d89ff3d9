#pragma once
// The one shared runtime: an io_context driven by a small pool of worker
// threads. Tasks are coroutines started detached; each loop catches its own
// errors. Only the light awaitable header is included here.

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class io_context;
}

namespace zavro::platform::runtime {

template <typename T = void>
using Task = boost::asio::awaitable<T>;

// The shared io_context. Worker threads start on first call of start().
boost::asio::io_context& io();
// Starts `threads` workers (0: a small default) once; later calls do nothing.
void start(unsigned threads = 0);

// Starts a detached task on the shared runtime. An exception that escapes it
// is written to standard error as "[component] task failed: <message>".
void spawn(std::string component, Task<void> task);
// Same, on a given io_context (tests run their own).
void spawn_on(boost::asio::io_context& ctx, std::string component, Task<void> task);

// Runs the tasks side by side and returns once every one has ended; what a
// task throws is dropped, so each reports its own outcome through what it
// captured. A cancellation of the caller reaches every task. The tasks share
// one strand (see "platform/task_group.hpp" for the other ways to run tasks
// side by side).
Task<void> run_all(std::vector<Task<void>> tasks);

// ------------------------------------------------------------ blocking work
//
// A call that may hold its thread for long (the keychain, which can wait on
// an unlock prompt; a file written with fsync) must not run on the shared
// workers, which every feed, loop and command waits on. run_blocking() runs
// it on a small pool of its own, started on first use.

namespace detail {

struct BlockingCall {
  virtual ~BlockingCall() = default;
  virtual void run() noexcept = 0;
};

// Runs call->run() on the blocking pool, then resumes the awaiting coroutine
// on its own executor. A cancelled wait ends at once by throwing
// boost::system::system_error (operation_aborted); the call still runs to its
// end, kept alive by the pool.
Task<void> await_blocking(std::shared_ptr<BlockingCall> call);

template <typename F, typename R>
struct BlockingCallOf final : BlockingCall {
  explicit BlockingCallOf(F f) : fn(std::move(f)) {}
  void run() noexcept override {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
      } else {
        result.emplace(fn());
      }
    } catch (...) {
      error = std::current_exception();
    }
  }
  F fn;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
  std::exception_ptr error;
};

}  // namespace detail

// fn() on the blocking pool; gives its result or rethrows its exception, on
// the caller's executor. fn may outlive a cancelled caller, so it must own
// what it uses (capture by value).
template <typename F, typename R = std::invoke_result_t<F&>>
Task<R> run_blocking(F fn) {
  static_assert(!std::is_reference_v<R>, "run_blocking gives values, not references");
  auto call = std::make_shared<detail::BlockingCallOf<F, R>>(std::move(fn));
  co_await detail::await_blocking(call);
  if (call->error) std::rethrow_exception(call->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*call->result);
}

// Blocking calls queued or running whose result has not yet been handed to
// the caller's executor. A test that moves a fake clock by hand waits for
// none, so fake time never passes during a keychain read.
std::size_t blocking_in_flight();

// Time as the program sees it: wall clock in Unix milliseconds, a monotonic
// clock, and a sleep. Watchers take a Clock so tests can drive time by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_ms() const = 0;
  virtual std::chrono::steady_clock::time_point monotonic() const = 0;
  virtual Task<void> sleep(std::chrono::milliseconds duration) = 0;
};

// The real clock (system_clock, steady_clock, steady_timer).
Clock& system_clock();

// A clock that only moves when the test calls advance(); sleeps finish when
// the time they wait for has been reached. advance() may be called from any
// thread; a woken sleeper resumes on its own executor. A pending sleep keeps
// its io_context's run() going. A sleep honours cancellation as a
// steady_timer does: it leaves the list of sleepers and throws
// boost::system::system_error (operation_aborted). Destroying the clock abandons pending sleeps
// (their coroutines are unwound, never resumed), so destroy it before the
// io_contexts its sleepers run on.
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::int64_t start_ms = 1'700'000'000'000);
  ~FakeClock() override;
  std::int64_t now_ms() const override;
  std::chrono::steady_clock::time_point monotonic() const override;
  Task<void> sleep(std::chrono::milliseconds duration) override;
  // Moves time forward and wakes every sleeper whose time has come.
  void advance(std::chrono::milliseconds duration);
  // Number of sleeps waiting now.
  std::size_t sleepers() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zavro::platform::runtime

// block_on(task), which runs a task to completion on a private io_context,
// is in "platform/block_on.hpp" (it needs the whole of Asio).
