#pragma once
// The one handler the window shell calls for every command message of the
// page. Synchronous commands run on the calling (main) thread; asynchronous
// ones run as tasks on the shared runtime and answer when done.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"

namespace zavro::lib {

// One answer to the page: the result value, or (ok == false) the rejection
// value, which is the error's message text (an object for the few commands
// whose failure value is a record). Ordered, so a record answered keeps its
// declared member order; a dynamic value keeps the sorted order it had.
struct CommandReply {
  bool ok = true;
  nlohmann::ordered_json value;
};

struct CommandMessage {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  bool bytes_payload = false;  // the call carried raw bytes, not JSON
  // Called exactly once, possibly from a runtime thread.
  std::function<void(CommandReply)> resolve;
};

// True when `message.name` is a command of the table (it is then answered
// through `resolve`, now or later); false leaves the message to the shell,
// which answers "Command {} not found".
bool dispatch(const platform::AppHandle& app, CommandMessage message);

}  // namespace zavro::lib
