/*
 * Reads the process's own path and arguments from /proc, and uses them to replace the process
 * image on restart. exit() and exec() both flush stdio by hand, because neither _Exit() nor
 * execv() does.
 */
#include "platform/process.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <unistd.h>

namespace zavro::platform::process {

const std::filesystem::path& executable_path() {
  // Resolved once and then kept, so later calls return the same path even if the file is replaced.
  static const std::filesystem::path path = [] {
    std::error_code ec;
    auto resolved = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path("/proc/self/exe") : resolved;
  }();
  return path;
}

std::vector<std::string> arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    // Each argument ends in a null byte: "app\0-v\0" gives "app" from 0 to 3, then "-v" from 4 to
    // 6. Empty arguments are kept.
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

void exit(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void exec(const std::filesystem::path& program, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers refer into argv, which must stay unchanged until execv(); the null entry ends the
  // list.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(program.c_str(), args.data());
  throw ProcessError(fmt::format("cannot restart {}: {}", program.string(),
                                 std::system_category().message(errno)));
}

void restart() {
  auto argv = arguments();
  // An unreadable cmdline yields no arguments, and the new program still needs an argv[0].
  if (argv.empty()) argv.push_back(executable_path().string());
  exec(executable_path(), argv);
}

}  // namespace zavro::platform::process
