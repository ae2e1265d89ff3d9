#include "portfolio/tasks.hpp"

#include "platform/task_group.hpp"

namespace zavro::portfolio::tasks {

namespace {

platform::runtime::Task<int> to_end(platform::runtime::Task<void> task) {
  co_await std::move(task);
  co_return 0;
}

}  // namespace

platform::runtime::Task<void> run_all(std::vector<platform::runtime::Task<void>> tasks) {
  if (tasks.empty()) co_return;
  std::vector<platform::runtime::Task<int>> ending;
  ending.reserve(tasks.size());
  for (auto& task : tasks) ending.push_back(to_end(std::move(task)));
  // Launched and completed on a strand of its own, so the group is safe on
  // the multi-threaded runtime. The order of completion and the failures are
  // not needed: every task has written its own outcome.
  co_await platform::runtime::settle_all(std::move(ending));
}

}  // namespace zavro::portfolio::tasks
