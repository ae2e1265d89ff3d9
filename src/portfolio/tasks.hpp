#pragma once
// Running several tasks at once on the caller's executor and waiting for all
// of them. A task that fails is left to its own end: each task reports its
// result through state it owns.

#include <vector>

#include "platform/runtime.hpp"

namespace zavro::portfolio::tasks {

platform::runtime::Task<void> run_all(std::vector<platform::runtime::Task<void>> tasks);

}  // namespace zavro::portfolio::tasks
