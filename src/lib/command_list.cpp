// The one list of command sets: each subsystem adds one line here when its
// commands exist. A command whose subsystem is not built yet is not in the
// table, so the page gets the shell's "Command {} not found".
#include "commands/analysis.hpp"
#include "commands/app.hpp"
#include "commands/broker.hpp"
#include "commands/chart.hpp"
#include "commands/chat.hpp"
#include "commands/cloud.hpp"
#include "commands/mobile.hpp"
#include "commands/oauth.hpp"
#include "commands/portfolio.hpp"
#include "commands/rules.hpp"
#include "commands/stream.hpp"
#include "commands/suggestion.hpp"
#include "commands/swap_table.hpp"
#include "commands/wallet.hpp"
#include "commands/wallet_rebalance/wallet_rebalance.hpp"
#include "lib/command_table.hpp"
#include "watcher/limit_swap.hpp"

namespace zavro::lib {

void register_all_commands(CommandTable& table) {
  commands::app::register_commands(table);  // application shell and shared services
  commands::broker::register_commands(table);  // exchange adapters and market commands
  commands::oauth::register_commands(table);  // exchange sign-in
  commands::stream::register_commands(table);  // live market data and charts
  commands::wallet::register_commands(table);  // chain access and wallet session
  commands::chart::register_commands(table);   // chart tabs, drawings and candle history
  commands::swap::register_commands(table);  // DEX quoting and swaps
  commands::swap::register_flow_commands(table);
  watcher::limit_swap::use_requester(&commands::swap::limit_swap_request);
  commands::rules::register_commands(table);  // rule watchers
  commands::portfolio::register_commands(table);  // portfolio rebalancing
  commands::wallet_rebalance::register_commands(table);  // the wallet as a rebalancing account
  commands::chat::register_commands(table);  // AI assistant
  commands::analysis::register_commands(table);    // market analysis
  commands::suggestion::register_commands(table);  // the suggestion box
  commands::mobile::register_commands(table);  // companion bridge and cloud link
  commands::cloud::register_commands(table);   // cloud link
}

}  // namespace zavro::lib
