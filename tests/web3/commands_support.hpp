/*
 * Lets a test run a command by name and wait for its answer on its own thread. Each call wraps the
 * name and arguments in a message whose reply callback fulfils a promise, then waits up to 60
 * seconds for it. Two helpers build on that and fail the test when the outcome isn't the expected
 * one.
 */
#pragma once
// Runs the wallet commands through a command table the way the window
// shell's messages reach them, on the shared runtime for the asynchronous ones.

#include <chrono>
#include <future>
#include <memory>

#include "commands/wallet.hpp"
#include "lib/command_table.hpp"
#include "support.hpp"

namespace zavro::web3::test {

class CommandTest : public WalletTest {
 protected:
  CommandTest() {
    platform::runtime::start(2);
    commands::wallet::register_commands(table);
  }

  lib::CommandReply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    // Shared with the callback, which may run after this call has given up waiting; a local
    // promise would be gone by then.
    auto done = std::make_shared<std::promise<lib::CommandReply>>();
    auto reply = done->get_future();
    lib::CommandMessage message{name, std::move(args), false,
                                [done](lib::CommandReply r) { done->set_value(std::move(r)); }};
    EXPECT_TRUE(table.dispatch(app, std::move(message))) << name;
    if (reply.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      return {false, "no answer"};
    }
    return reply.get();
  }
  nlohmann::json ok(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return r.value;
  }
  std::string error(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " answered " << r.value.dump();
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }

  lib::CommandTable table;
};

}  // namespace zavro::web3::test
