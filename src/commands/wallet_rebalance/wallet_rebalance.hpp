#pragma once
// The connected wallet as a rebalancing account: its holdings per chain
// with DEX prices, a plan of one chain against a template as swap legs,
// and the record of a run that the interface carries out leg by leg
// through the user's wallet. Failures are thrown; the message is the answer.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "portfolio/snapshot.hpp"
#include "portfolio/types.hpp"
#include "portfolio/wallet.hpp"
#include "watcher/settings.hpp"
#include "web3/chains.hpp"

namespace zavro::web3::rpc {
class Rpc;
}
namespace zavro::web3::uniswap {
struct Deployment;
}
namespace zavro::lib {
class CommandTable;
}

namespace zavro::commands::wallet_rebalance {

using platform::runtime::Clock;
using platform::runtime::Task;
namespace types = zavro::portfolio::types;
using zavro::portfolio::snapshot::AccountSnapshot;
using zavro::portfolio::wallet::Leg;
using zavro::portfolio::wallet::WalletAsset;

// symbol -> US dollars per unit.
using PriceMap = std::map<std::string, double>;

// ------------------------------------------------------------- portfolio

struct WalletHolding {
  std::string symbol;
  std::string token;
  double amount = 0;
  std::optional<double> price_usd;  // written as null when unpriced
  double value_usd = 0;
};

struct WalletChainPortfolio {
  std::uint64_t chain_id = 0;
  std::string chain;
  std::vector<WalletHolding> holdings;  // highest value first
  double total_usd = 0;
  std::optional<std::string> error;  // written only when set
};

void to_json(nlohmann::ordered_json& out, const WalletHolding& value);
void to_json(nlohmann::ordered_json& out, const WalletChainPortfolio& value);

// How the wallet features reach a chain: the chain table entry, its Uniswap
// contracts and its JSON-RPC client. Tests point these at a local node.
struct ChainAccess {
  std::function<const web3::Chain*(std::uint64_t)> chain;
  std::function<std::optional<web3::uniswap::Deployment>(std::uint64_t)> deployment;
  std::function<web3::rpc::Rpc(const web3::Chain&, const watcher::settings::AppSettings&)> rpc;
};
// The chain table, its deployments and Rpc::for_chain with the settings'
// endpoint overrides, unless a test installed its own.
const ChainAccess& chain_access();
void use_chain_access(std::optional<ChainAccess> access);

// Every approved chain, Base first, each holding priced; a chain that could
// not be read carries its error.
Task<std::vector<WalletChainPortfolio>> wallet_portfolio(platform::AppHandle app);
// The wallet's address for a chain it approved.
std::string wallet_address(std::uint64_t chain_id);
// The wallet on one chain as an account snapshot, and the native coin held
// back for gas.
Task<std::pair<AccountSnapshot, double>> wallet_snapshot(platform::AppHandle app, const web3::Chain& chain,
                                                         types::AllocationTemplate tmpl, std::string address,
                                                         std::vector<WalletAsset> assets, double gas_reserve,
                                                         Clock& clock = platform::runtime::system_clock());
// Stablecoins at par, wrapped majors by their base coin, anything else by a
// Uniswap route to the chain's USDC. Unpriced assets are left out.
Task<PriceMap> price_assets(web3::rpc::Rpc& rpc, const web3::Chain& chain, std::vector<WalletAsset> assets,
                            PriceMap bases);
// The base coins' US-dollar prices from the DEX quote venues; coins
// without one are left out.
Task<PriceMap> dex_prices(std::set<std::string> bases);

// ------------------------------------------------------------------ plan

struct WalletPlan {
  std::uint64_t chain_id = 0;
  std::string chain_name;
  std::string native_symbol;
  double gas_reserve = 0;
  double reserve_held = 0;
  std::optional<double> reserve_held_usd;
  double min_leg_usd = 1;
  types::AccountPlan plan;
  std::vector<Leg> legs;
  std::vector<types::SkippedOrder> skipped;
  bool operator==(const WalletPlan&) const = default;
};

void to_json(nlohmann::ordered_json& out, const WalletPlan& value);
void to_json(nlohmann::ordered_json& out, const Leg& value);
// Strict readers (duplicate and missing keys, positional arrays); throw
// watcher::json_rules::ReadError.
WalletPlan read_plan(nlohmann::json value);
Leg read_leg(nlohmann::json value);

types::AllocationTemplate load_template(const platform::AppHandle& app, const std::string& template_id);
Task<WalletPlan> wallet_rebalance_plan(platform::AppHandle app, std::string template_id, std::uint64_t chain_id,
                                       double gas_reserve, double min_leg_usd,
                                       Clock& clock = platform::runtime::system_clock());
// The first approved chain of Base, Arbitrum, Polygon, Avalanche, Ethereum,
// with that chain's default gas reserve and minimum swap.
Task<WalletPlan> default_plan(platform::AppHandle app, std::string template_id,
                              Clock& clock = platform::runtime::system_clock());

// ------------------------------------------------------------------ runs

struct LegUpdate {
  std::string status;  // submitted, filled, failed, skipped
  std::optional<std::string> venue;
  std::optional<std::string> order_ref;
  std::optional<std::string> tx_url;
  std::optional<double> amount_out;
  std::optional<double> gas_usd;
  std::optional<std::string> error;
};
LegUpdate read_leg_update(nlohmann::json value);

// The stored record of one leg before it runs.
types::OrderRecord leg_record(const Leg& leg);

namespace running {
// Session id -> (chain id, gas reserve) of the runs started by this process.
std::optional<std::pair<std::uint64_t, double>> find(const std::string& session_id);
}  // namespace running

types::RebalanceSession wallet_rebalance_start(const platform::AppHandle& app, const std::string& template_id,
                                               const WalletPlan& plan,
                                               Clock& clock = platform::runtime::system_clock());
types::OrderRecord wallet_rebalance_record(const platform::AppHandle& app, const std::string& session_id,
                                           std::uint64_t leg_index, const LegUpdate& update,
                                           Clock& clock = platform::runtime::system_clock());
Task<types::RebalanceSession> wallet_rebalance_finish(platform::AppHandle app, std::string session_id, bool aborted,
                                                      Clock& clock = platform::runtime::system_clock());
// Asks the interface to open the wallet rebalance of the template
// ("wallet-rebalance-request").
void request_rebalance(const platform::AppHandle& app, const types::AllocationTemplate& tmpl,
                       const std::string& source);

void register_commands(lib::CommandTable& table);

}  // namespace zavro::commands::wallet_rebalance
