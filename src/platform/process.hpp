#pragma once
// Process exit and restart. Neither runs any clean-up of the program's own:
// background tasks simply stop with the process.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace zavro::platform::process {

struct ProcessError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The executable's path as it was at start-up. Call once early: after an
// update has replaced the file, /proc/self/exe names the old, deleted image.
const std::filesystem::path& executable_path();

// The arguments the process was started with (argv[0] first).
std::vector<std::string> arguments();

// Flushes standard output and error and ends the process with `code`.
[[noreturn]] void exit(int code);

// Replaces the process with a fresh start of executable_path() and the same
// arguments. Returns only by throwing ProcessError when exec fails.
[[noreturn]] void restart();
// The same with an explicit program and argument vector.
[[noreturn]] void exec(const std::filesystem::path& program, const std::vector<std::string>& argv);

}  // namespace zavro::platform::process
