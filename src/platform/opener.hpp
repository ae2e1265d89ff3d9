#pragma once
// Hands a link to the desktop's opener (xdg-open). The program is started
// with an argument vector, never through a shell, and only for the link
// schemes the application opens.

#include <stdexcept>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace zavro::platform::opener {

struct OpenerError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws OpenerError for anything but an http:// or https:// link with a
// host and without white space or control characters.
void check_url(std::string_view url);

// Checks the link, then starts `program url` without waiting for it; the
// child is reaped in the background. Throws OpenerError when the link is
// refused or the program cannot be started.
void open_url(std::string_view url, const std::string& program = "xdg-open");

// Starts `program url` (checked first) and returns the child's id; the
// caller reaps it.
pid_t start(std::string_view url, const std::string& program);

// Starts `program link` for a link of a scheme the caller has checked itself
// (the wallet-pairing links), without waiting for it; the child is reaped in
// the background. Throws std::system_error when the program cannot start.
void launch_checked(std::string_view link, const std::string& program);

}  // namespace zavro::platform::opener
