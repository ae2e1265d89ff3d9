#pragma once
// Tasks run side by side to the end of the last one, safely on the shared
// multi-threaded runtime. Asio's parallel group still reads its operations
// and sets the caller's cancellation slot after launching the last of them;
// when the operations run on several threads, they may all end and resume
// the caller before that, which then frees what is read and has its slot
// overwritten while its next operation uses it. Here the group is launched
// and completed on a strand of its own, so that nothing of it can finish
// before the launch has. It pulls in Asio: include it only in .cpp files.

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/runtime.hpp"

namespace zavro::platform::runtime {

template <typename T>
struct Settled {
  std::vector<std::size_t> order;  // indices in order of completion
  std::vector<std::exception_ptr> errors;
  std::vector<T> results;  // default-constructed where the task failed
};

namespace detail {

template <typename T>
Task<Settled<T>> settle_on(boost::asio::any_io_executor strand, std::vector<Task<T>> tasks) {
  namespace asio = boost::asio;
  using Op = decltype(asio::co_spawn(strand, std::declval<Task<T>>(), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(tasks.size());
  for (auto& task : tasks) ops.push_back(asio::co_spawn(strand, std::move(task), asio::deferred));
  auto group = asio::experimental::make_parallel_group(std::move(ops));
  auto wait = group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  auto [order, errors, results] = co_await std::move(wait);
  Settled<T> out;
  out.order = std::move(order);
  out.errors = std::move(errors);
  out.results = std::move(results);
  co_return out;
}

}  // namespace detail

// Awaits `task` run on `strand`. A cancellation of the caller, which may
// come from any thread, reaches the task only on the strand, through a
// signal kept alive by whoever may still emit it: co_spawn's own forwarding
// dispatches a bare pointer into the caller's slot, which the caller frees
// when it resumes first.
template <typename T>
Task<T> await_on_strand(boost::asio::any_io_executor strand, Task<T> task) {
  namespace asio = boost::asio;
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot caller = state.slot();
  if (caller.is_connected()) {
    caller.assign([signal, strand](asio::cancellation_type type) {
      if (type == asio::cancellation_type::none) return;
      asio::post(strand, [signal, type] { signal->emit(type); });
    });
  }
  auto on_strand = asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable);
  T out = co_await asio::co_spawn(strand, std::move(task), on_strand);
  if (caller.is_connected()) caller.clear();
  co_return out;
}

// Runs every task to its end, side by side, and gives each one's result or
// exception.
template <typename T>
Task<Settled<T>> settle_all(std::vector<Task<T>> tasks) {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::any_io_executor strand = boost::asio::make_strand(ex);
  auto settled = detail::settle_on<T>(strand, std::move(tasks));
  co_return co_await await_on_strand<Settled<T>>(strand, std::move(settled));
}

}  // namespace zavro::platform::runtime
