#pragma once
// Calls a command of the program's table synchronously, as the page would.

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "lib/dispatcher.hpp"

namespace zavro::test {

inline lib::CommandReply call(const platform::AppHandle& app, std::string name,
                              nlohmann::json args = nlohmann::json::object()) {
  std::promise<lib::CommandReply> answer;
  auto future = answer.get_future();
  lib::CommandMessage message{std::move(name), std::move(args), false,
                              [&answer](lib::CommandReply reply) { answer.set_value(std::move(reply)); }};
  EXPECT_TRUE(lib::dispatch(app, std::move(message)));
  return future.get();
}

}  // namespace zavro::test
