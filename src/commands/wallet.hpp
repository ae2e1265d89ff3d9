#pragma once
// The wallet commands of the interface's WalletConnect client: its
// configuration, opening a pairing link in a wallet app, the session, relay
// and renewal reports, the session status, balances and tracked
// transactions. register_commands also adds the Hyperliquid commands.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "web3/balances.hpp"
#include "web3/session.hpp"
#include "web3/tx.hpp"

namespace zavro::lib {
class CommandTable;
}

namespace zavro::commands::wallet {

struct WalletConfig {
  std::string project_id;  // the application's WalletConnect project: 32 lower-case hex digits
};
// {"project_id", "chains": the whole chain table}.
void to_json(nlohmann::ordered_json& j, const WalletConfig& config);

WalletConfig wallet_config();

// "wc:" at the start, "@2?" inside, 3 to 512 bytes of letters, digits and "-_.:@?=&%".
bool is_pairing_link(std::string_view uri);
// Checks the link and hands it to the desktop's opener without waiting:
// "Not a WalletConnect pairing link", "No wallet app could open the link: {}".
void wallet_open_pairing(const std::string& uri);
// The same with another opener program (tests).
void open_pairing_link(const std::string& uri, const std::string& program);

// Checks the address ("invalid wallet address: {}"), reports, answers the status after.
web3::session::WalletStatus wallet_report_session(const platform::AppHandle& app,
                                                  std::optional<web3::session::WalletSession> session,
                                                  const std::string& reason);
void wallet_report_extend_failed(const platform::AppHandle& app, const std::string& message);

// "No wallet connected" without a session; else every chain's holdings.
platform::runtime::Task<std::vector<web3::rpc::ChainBalances>> wallet_balances(platform::AppHandle app);

// Every wallet and Hyperliquid command.
void register_commands(lib::CommandTable& table);

}  // namespace zavro::commands::wallet
