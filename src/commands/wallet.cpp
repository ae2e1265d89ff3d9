/*
 * Serves the interface's wallet commands, mostly by checking the input and passing it to the
 * session, balance and transaction modules. No session is kept here: reports go into
 * web3::session, and wallet_balances reads its status back, so a session has to be reported before
 * balances can be asked for. Pairing links are checked in full before an outside program sees
 * them. register_commands ties the functions to the names and argument keys the interface uses.
 */
#include "commands/wallet.hpp"

#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "commands/hyperliquid.hpp"
#include "commands/wallet_build_config.hpp"
#include "lib/command_table.hpp"
#include "platform/opener.hpp"
#include "watcher/settings.hpp"
#include "web3/chains.hpp"
#include "web3/evm_address.hpp"

namespace zavro::commands::wallet {

namespace {

// Counted in bytes; a link of exactly 512 still passes.
constexpr std::size_t kMaxPairingLink = 512;
constexpr std::string_view kPairingPunctuation = "-_.:@?=&%";

// Started with an argument vector, never a shell; reaped in the background.
void launch(const std::string& program, const std::string& link) {
  // Turns the system error of a failed start into a message for the user; other exceptions pass
  // through unchanged.
  try {
    platform::opener::launch_checked(link, program);
  } catch (const std::system_error& e) {
    throw std::runtime_error(fmt::format("No wallet app could open the link: {}", e.code().message()));
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const WalletConfig& config) {
  j = nlohmann::ordered_json::object();
  j["project_id"] = config.project_id;
  // Created as an array up front, so that an empty chain table would still be written as [] and
  // not null.
  auto chains = nlohmann::ordered_json::array();
  for (const auto& chain : web3::chains()) chains.push_back(chain);
  j["chains"] = std::move(chains);
}

WalletConfig wallet_config() { return WalletConfig{std::string(build_config::kWalletConnectProjectId)}; }

// Accepts a link such as "wc:abc@2?relay-protocol=irn". The fixed start also means the opener
// can't take the text for a command-line option.
bool is_pairing_link(std::string_view uri) {
  if (uri.size() < 3 || uri.size() > kMaxPairingLink) return false;
  if (!uri.starts_with("wc:") || uri.find("@2?") == std::string_view::npos) return false;
  // Read as unsigned bytes, so each byte of a non-ASCII character falls outside the ranges and is
  // refused, as are spaces, quotes and control characters.
  for (unsigned char c : uri) {
    const bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ascii_alnum && kPairingPunctuation.find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

void open_pairing_link(const std::string& uri, const std::string& program) {
  // Must come before launch, which passes the text on without a check of its own.
  if (!is_pairing_link(uri)) throw std::invalid_argument("Not a WalletConnect pairing link");
  launch(program, uri);
}

void wallet_open_pairing(const std::string& uri) { open_pairing_link(uri, "xdg-open"); }

web3::session::WalletStatus wallet_report_session(const platform::AppHandle& app,
                                                  std::optional<web3::session::WalletSession> session,
                                                  const std::string& reason) {
  // A missing session means the wallet has disconnected and has no address to check. A bad address
  // throws before the report, so the earlier session state stays.
  if (session && !web3::is_address_text(session->address))
    throw std::invalid_argument(fmt::format("invalid wallet address: {}", session->address));
  web3::session::report(app, std::move(session), reason);
  return web3::session::status();
}

void wallet_report_extend_failed(const platform::AppHandle& app, const std::string& message) {
  web3::session::report_extend_failed(app, message);
}

// Works on a copy of the session status taken at the start, so a disconnect during the reads
// doesn't change the address in use. The app handle is taken by value because the coroutine may
// outlive its caller's.
platform::runtime::Task<std::vector<web3::rpc::ChainBalances>> wallet_balances(platform::AppHandle app) {
  const auto status = web3::session::status();
  if (!status.session) throw std::runtime_error("No wallet connected");
  auto overrides = watcher::settings::load(app).web3_rpc_overrides;
  co_return co_await web3::rpc::balances(status.session->address, std::move(overrides));
}

// The names and argument keys are what the interface calls with, so renaming one here breaks its
// caller. Status and transaction commands go straight to their modules, with no wrapper in
// between.
void register_commands(lib::CommandTable& table) {
  using lib::app_handle;
  using lib::arg;
  using web3::session::WalletSession;

  table.sync("wallet_config", &wallet_config);
  table.sync("wallet_open_pairing", &wallet_open_pairing, arg<std::string>("uri"));
  // "session" must be given; null reports that the session ended.
  table.sync("wallet_report_session", &wallet_report_session, app_handle,
             arg<std::optional<WalletSession>>("session"), arg<std::string>("reason"));
  table.sync("wallet_report_relay", &web3::session::report_relay, app_handle, arg<bool>("connected"));
  table.sync("wallet_report_extend_failed", &wallet_report_extend_failed, app_handle, arg<std::string>("error"));
  table.sync("wallet_status", &web3::session::status);
  table.async("wallet_balances", &wallet_balances, app_handle);
  table.sync("wallet_transactions", &web3::tx::list);

  table.sync("hyperliquid_status", &hyperliquid::hyperliquid_status);
  table.sync("hyperliquid_enable_begin", &hyperliquid::hyperliquid_enable_begin);
  table.async("hyperliquid_enable_finish", &hyperliquid::hyperliquid_enable_finish, app_handle,
              arg<std::string>("signature"));
  table.sync("hyperliquid_disable", &hyperliquid::hyperliquid_disable);
}

}  // namespace zavro::commands::wallet
