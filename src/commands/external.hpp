#pragma once
// Opening a link outside the application, in the desktop's browser.

#include <string>

namespace zavro::commands::external {

// Refuses anything but an http(s) link with a sentence saying so; when the
// opener cannot be started the failure is only written to stderr.
void open_external(const std::string& url);

}  // namespace zavro::commands::external
