#pragma once
// Calls a command of the program's table as the page does and waits for
// its answer.

#include <future>
#include <optional>
#include <string>

#include "lib/command_table.hpp"
#include "lib/dispatcher.hpp"

namespace zavro::analysis::test_support {

inline lib::CommandReply call(const platform::AppHandle& app, std::string name, nlohmann::json args) {
  std::promise<lib::CommandReply> answer;
  auto future = answer.get_future();
  lib::CommandMessage message{std::move(name), std::move(args), false,
                              [&answer](lib::CommandReply reply) { answer.set_value(std::move(reply)); }};
  if (!lib::command_table().dispatch(app, std::move(message))) return {false, "not a command"};
  return future.get();
}

}  // namespace zavro::analysis::test_support
