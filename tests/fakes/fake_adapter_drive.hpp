#pragma once
// Runs a task on a private io_context while moving a FakeClock forward in
// small steps, so time-outs and pauses happen in fake time; it waits for
// calls on the blocking pool before each step. Gives the result and how much
// fake time it took. Includes the whole of Asio: tests only.

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/runtime.hpp"

namespace zavro::fakes {

namespace drive_detail {
template <typename T>
platform::runtime::Task<void> store(platform::runtime::Task<T> task, std::optional<T>& out) {
  out.emplace(co_await std::move(task));
}
}  // namespace drive_detail

struct DriveOptions {
  std::chrono::milliseconds step{1};
  std::chrono::milliseconds limit = std::chrono::hours(2);  // fake time before giving up
};

template <typename T>
T drive(platform::runtime::FakeClock& clock, platform::runtime::Task<T> task,
        std::chrono::milliseconds* elapsed = nullptr, DriveOptions options = {}) {
  boost::asio::io_context ctx;
  bool done = false;
  std::exception_ptr error;
  auto on_done = [&](std::exception_ptr e) {
    error = e;
    done = true;
  };
  std::optional<std::conditional_t<std::is_void_v<T>, int, T>> result;
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(ctx, std::move(task), on_done);
  } else {
    boost::asio::co_spawn(ctx, drive_detail::store(std::move(task), result), on_done);
  }
  const auto start = clock.monotonic();
  auto poll = [&] {
    ctx.restart();
    ctx.poll();
  };
  poll();
  while (!done) {
    // Time stands still while a keychain read or file write is away on the
    // blocking pool, as it does, near enough, for a real one.
    if (platform::runtime::blocking_in_flight() > 0) {
      std::this_thread::yield();
      poll();
      continue;
    }
    if (clock.monotonic() - start > options.limit) throw std::runtime_error("drive: task never ended");
    clock.advance(options.step);
    poll();
  }
  if (elapsed)
    *elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - start);
  // Abandoned work (a try left behind by a time-out) may still sleep on the
  // clock with this io_context's work; let it finish before the context goes.
  for (int i = 0; i < 100 && clock.sleepers() > 0; ++i) {
    clock.advance(std::chrono::hours(24));
    poll();
  }
  poll();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace zavro::fakes
