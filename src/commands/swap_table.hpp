#pragma once
// The swap commands' entry in the command table, apart from the records in
// commands/swap.hpp, so that the table's unit does not compile the 256-bit
// integers those carry.

namespace zavro::lib {
class CommandTable;
}

namespace zavro::commands::swap {

// "swap_venues" and "swap_assets".
void register_commands(lib::CommandTable& table);

}  // namespace zavro::commands::swap
