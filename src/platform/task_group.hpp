#pragma once
// Tasks run side by side to the end of the last one, safely on the shared
// multi-threaded runtime. Asio's parallel group still reads its operations
// and sets the caller's cancellation slot after launching the last of them;
// when the operations run on several threads, they may all end and resume
// the caller before that, which then frees what is read and has its slot
// overwritten while its next operation uses it. Here the group is launched
// and completed on a strand of its own, so that nothing of it can finish
// before the launch has; the caller's cancellation reaches the group on that
// strand too. It pulls in Asio: include it only in .cpp files.
//
//   settle_all(tasks)  every task to its end; each one's result or exception
//   all_of(tasks)      every task to its end; the first failure cancels the
//                      rest and is rethrown
//   both(a, b)         both results; the first failure cancels the other and
//                      is rethrown
//   race(a, b)         the first to end gives its result or exception; the
//                      other is cancelled and waited for to its end

#include <cstddef>
#include <exception>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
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
struct ValueOf {
  using type = T;
};
template <>
struct ValueOf<void> {
  using type = std::monostate;
};
// What a task gives inside a group: a void task gives std::monostate, so
// that every group completes with one shape.
template <typename T>
using Value = typename ValueOf<T>::type;

inline Task<std::monostate> as_monostate(Task<void> task) {
  co_await std::move(task);
  co_return std::monostate{};
}

template <typename T>
Task<Value<T>> valued(Task<T> task) {
  if constexpr (std::is_void_v<T>)
    return as_monostate(std::move(task));
  else
    return task;
}

// The failure of the task that failed first by completion. The others may
// have failed only because that failure cancelled them.
inline std::exception_ptr first_failure(const std::vector<std::size_t>& order,
                                        const std::vector<std::exception_ptr>& errors) {
  for (std::size_t index : order)
    if (errors[index]) return errors[index];
  return nullptr;
}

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

inline Task<void> all_of_on(boost::asio::any_io_executor strand, std::vector<Task<void>> tasks) {
  namespace asio = boost::asio;
  using Op = decltype(asio::co_spawn(strand, std::declval<Task<void>>(), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(tasks.size());
  for (auto& task : tasks) ops.push_back(asio::co_spawn(strand, std::move(task), asio::deferred));
  auto group = asio::experimental::make_parallel_group(std::move(ops));
  auto wait = group.async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
  auto [order, errors] = co_await std::move(wait);
  if (auto failure = first_failure(order, errors)) std::rethrow_exception(failure);
}

template <typename A, typename B>
Task<std::tuple<A, B>> both_on(boost::asio::any_io_executor strand, Task<A> first, Task<B> second) {
  namespace asio = boost::asio;
  auto a = asio::co_spawn(strand, std::move(first), asio::deferred);
  auto b = asio::co_spawn(strand, std::move(second), asio::deferred);
  auto group = asio::experimental::make_parallel_group(std::move(a), std::move(b));
  auto wait = group.async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
  auto [order, error_a, result_a, error_b, result_b] = co_await std::move(wait);
  std::vector<std::size_t> completion(order.begin(), order.end());
  std::vector<std::exception_ptr> errors;
  errors.push_back(error_a);
  errors.push_back(error_b);
  if (auto failure = first_failure(completion, errors)) std::rethrow_exception(failure);
  co_return std::tuple<A, B>(std::move(result_a), std::move(result_b));
}

template <typename A, typename B>
Task<std::variant<A, B>> race_on(boost::asio::any_io_executor strand, Task<A> first, Task<B> second) {
  namespace asio = boost::asio;
  auto a = asio::co_spawn(strand, std::move(first), asio::deferred);
  auto b = asio::co_spawn(strand, std::move(second), asio::deferred);
  auto group = asio::experimental::make_parallel_group(std::move(a), std::move(b));
  // Ends once both have: the loser is cancelled and waited for.
  auto wait = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto [order, error_a, result_a, error_b, result_b] = co_await std::move(wait);
  if (order[0] == 0) {
    if (error_a) std::rethrow_exception(error_a);
    co_return std::variant<A, B>(std::in_place_index<0>, std::move(result_a));
  }
  if (error_b) std::rethrow_exception(error_b);
  co_return std::variant<A, B>(std::in_place_index<1>, std::move(result_b));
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
  if constexpr (std::is_void_v<T>) {
    co_await asio::co_spawn(strand, std::move(task), on_strand);
    if (caller.is_connected()) caller.clear();
  } else {
    T out = co_await asio::co_spawn(strand, std::move(task), on_strand);
    if (caller.is_connected()) caller.clear();
    co_return out;
  }
}

namespace detail {

// The group that `start` makes for a strand of its own, awaited there.
template <typename R, typename Start>
Task<R> on_own_strand(Start start) {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::any_io_executor strand = boost::asio::make_strand(ex);
  if constexpr (std::is_void_v<R>) {
    co_await await_on_strand<void>(strand, start(strand));
  } else {
    co_return co_await await_on_strand<R>(strand, start(strand));
  }
}

}  // namespace detail

// Runs every task to its end, side by side, and gives each one's result or
// exception.
template <typename T>
Task<Settled<T>> settle_all(std::vector<Task<T>> tasks) {
  auto start = [&](auto strand) { return detail::settle_on<T>(strand, std::move(tasks)); };
  co_return co_await detail::on_own_strand<Settled<T>>(std::move(start));
}

// Runs every task to its end, side by side. The first to fail cancels the
// others; once they have all ended, its exception is rethrown.
inline Task<void> all_of(std::vector<Task<void>> tasks) {
  if (tasks.empty()) co_return;
  auto start = [&](auto strand) { return detail::all_of_on(strand, std::move(tasks)); };
  co_await detail::on_own_strand<void>(std::move(start));
}

// Both results. The first to fail cancels the other; once both have ended,
// the exception of the one that failed first by completion is rethrown
// (the other one's is most often only its cancellation). A void task gives
// std::monostate.
template <typename A, typename B>
Task<std::tuple<detail::Value<A>, detail::Value<B>>> both(Task<A> first, Task<B> second) {
  using Both = std::tuple<detail::Value<A>, detail::Value<B>>;
  auto start = [&](auto strand) {
    return detail::both_on(strand, detail::valued(std::move(first)), detail::valued(std::move(second)));
  };
  co_return co_await detail::on_own_strand<Both>(std::move(start));
}

// The first of the two to end, by success or failure, decides: its result
// (at its index), or its exception rethrown. The other is cancelled and
// waited for to its end; what it gave is dropped. A void task gives
// std::monostate.
template <typename A, typename B>
Task<std::variant<detail::Value<A>, detail::Value<B>>> race(Task<A> first, Task<B> second) {
  using Either = std::variant<detail::Value<A>, detail::Value<B>>;
  auto start = [&](auto strand) {
    return detail::race_on(strand, detail::valued(std::move(first)), detail::valued(std::move(second)));
  };
  co_return co_await detail::on_own_strand<Either>(std::move(start));
}

}  // namespace zavro::platform::runtime
