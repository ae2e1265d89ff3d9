#pragma once
// A command argument read as a record: the record reader's failure becomes
// the command layer's rejection text for that argument.

#include <string_view>
#include <utility>

#include "lib/command_table.hpp"
#include "platform/json_reader.hpp"
#include "watcher/json_rules.hpp"

namespace zavro::commands {

// What `read()` answers; a ReadError is rethrown as the rejection of `key`
// in `command`.
template <class Read>
auto record_argument(std::string_view command, std::string_view key, Read&& read) -> decltype(read()) {
  try {
    return std::forward<Read>(read)();
  } catch (const watcher::json_rules::ReadError& e) {
    throw lib::ArgumentError(platform::json::argument_rejection(command, key, e.message()));
  }
}

}  // namespace zavro::commands
