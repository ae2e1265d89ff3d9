#pragma once
// The one shared runtime: an io_context driven by a small pool of worker
// threads. Tasks are coroutines started detached; each loop catches its own
// errors. Only the light awaitable header is included here.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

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
// its io_context's run() going. Destroying the clock abandons pending sleeps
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
