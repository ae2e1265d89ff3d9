#include "portfolio/tasks.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zavro::portfolio::tasks {

namespace asio = boost::asio;

platform::runtime::Task<void> run_all(std::vector<platform::runtime::Task<void>> tasks) {
  if (tasks.empty()) co_return;
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, std::declval<platform::runtime::Task<void>>(), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(tasks.size());
  for (auto& task : tasks) ops.push_back(asio::co_spawn(ex, std::move(task), asio::deferred));
  auto group = asio::experimental::make_parallel_group(std::move(ops));
  // The order of completion and the failures are not needed: every task
  // has written its own outcome.
  auto wait = group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  co_await std::move(wait);
}

}  // namespace zavro::portfolio::tasks
