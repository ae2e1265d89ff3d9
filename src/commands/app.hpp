#pragma once
// The commands of the application shell and its shared services.

namespace zavro::lib {
class CommandTable;
}

namespace zavro::commands::app {

// theme, pause, external links, settings and keys.
void register_commands(lib::CommandTable& table);

}  // namespace zavro::commands::app
