/*
 * Checks the link outside the try block, so a refusal reaches the caller while a failure to open
 * is only logged.
 */
#include "commands/external.hpp"


#include <fmt/format.h>

#include "platform/log.hpp"
#include "platform/opener.hpp"

namespace zavro::commands::external {

void open_external(const std::string& url) {
  platform::opener::check_url(url);
  try {
    platform::opener::open_url(url);
  } catch (const platform::opener::OpenerError& e) {
    platform::log::line("opener", e.what());
  }
}

}  // namespace zavro::commands::external
