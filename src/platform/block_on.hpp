#pragma once
// Runs one task to completion on a private io_context and hands back its
// result or rethrows its exception. For tests and the few synchronous callers
// outside the runtime; it pulls in the whole of Asio, so include it only there.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/runtime.hpp"

namespace zavro::platform::runtime {

namespace detail {

// Keeps the result outside asio's completion signature, which would need T to
// be default-constructible.
template <typename T>
Task<void> store_result(Task<T> task, std::optional<T>& out) {
  out.emplace(co_await std::move(task));
}

}  // namespace detail

template <typename T>
T block_on(Task<T> task) {
  boost::asio::io_context ctx;
  std::exception_ptr error;
  auto on_done = [&error](std::exception_ptr e) { error = e; };
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(ctx, std::move(task), on_done);
    ctx.run();
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<T> result;
    boost::asio::co_spawn(ctx, detail::store_result(std::move(task), result), on_done);
    ctx.run();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }
}

}  // namespace zavro::platform::runtime
