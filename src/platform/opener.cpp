/*
 * Starts a program with a link as its only argument and collects the child's exit status on a
 * detached thread. open_url() goes through start(), which checks the link and rewords a spawn
 * failure as OpenerError. launch_checked() skips both steps, so its callers see std::system_error.
 */
#include "platform/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/text.hpp"

extern char** environ;

namespace zavro::platform::opener {

namespace {

// The schemes open_url takes; wallet-pairing links are checked by the wallet
// commands themselves and go through launch_checked.
constexpr std::array<std::string_view, 2> kSchemes = {"http", "https"};

using platform::text::iequals;

}  // namespace

void check_url(std::string_view url) {
  const auto colon = url.find(':');
  const auto scheme = colon == std::string_view::npos ? std::string_view{} : url.substr(0, colon);
  bool allowed = false;
  for (auto s : kSchemes) allowed = allowed || iequals(scheme, s);
  // Also ends the case without a colon, whose scheme is empty, before colon + 1 is used below.
  if (!allowed) throw OpenerError("Only http and https links can be opened.");
  const auto rest = url.substr(colon + 1);
  if (rest.size() < 3 || rest.substr(0, 2) != "//" || rest[2] == '/')
    throw OpenerError("The link has no host to open.");
  // Unsigned, because bytes from 0x80 up would be negative as signed char and count as control
  // characters.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) throw OpenerError("The link contains spaces or control characters.");
  }
}

namespace {

pid_t spawn_child(std::string_view link, const std::string& program) {
  // A string_view need not end in a null byte, which the argument vector requires, hence the copy.
  std::string arg(link);
  char* argv[] = {const_cast<char*>(program.c_str()), arg.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp() returns the error number instead of setting errno.
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) throw std::system_error(rc, std::system_category());
  return pid;
}

void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    // A child that is never waited for stays a zombie; a wait interrupted by a signal is repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

pid_t start(std::string_view url, const std::string& program) {
  check_url(url);
  try {
    return spawn_child(url, program);
  } catch (const std::system_error& e) {
    throw OpenerError(fmt::format("cannot start {}: {}", program, e.code().message()));
  }
}

void open_url(std::string_view url, const std::string& program) { reap_in_background(start(url, program)); }

void launch_checked(std::string_view link, const std::string& program) {
  reap_in_background(spawn_child(link, program));
}

}  // namespace zavro::platform::opener
