#pragma once
// The swap commands' entry in the command table, apart from the records in
// commands/swap.hpp, so that the table's unit does not compile the 256-bit
// integers those carry.

#include <cstdint>

namespace zavro::lib {
class CommandTable;
}
namespace zavro::platform {
class AppHandle;
}
namespace zavro::watcher::types {
struct Rule;
struct Action;
}

namespace zavro::commands::swap {

// "swap_venues" and "swap_assets".
void register_commands(lib::CommandTable& table);
// "swap_quote", "swap_next_step", "swap_track" and "swap_order_status".
void register_flow_commands(lib::CommandTable& table);
// A triggered limit rule's request, sent as "wallet-swap-request"; answers
// when it expires (Unix seconds). What the rule loops are handed.
std::int64_t limit_swap_request(const platform::AppHandle& app, const watcher::types::Rule& rule,
                                const watcher::types::Action& action, double trigger_price, std::int64_t now_ms);

}  // namespace zavro::commands::swap
