#include "commands/external.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "platform/opener.hpp"

namespace zavro::commands::external {

void open_external(const std::string& url) {
  platform::opener::check_url(url);
  try {
    platform::opener::open_url(url);
  } catch (const platform::opener::OpenerError& e) {
    std::fputs(fmt::format("[opener] {}\n", e.what()).c_str(), stderr);
  }
}

}  // namespace zavro::commands::external
