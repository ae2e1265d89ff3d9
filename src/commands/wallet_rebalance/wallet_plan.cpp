// Planning the wallet on one chain against a template.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/wallet_rebalance/wallet_rebalance.hpp"
#include "platform/json.hpp"
#include "portfolio/engine.hpp"
#include "portfolio/store.hpp"
#include "web3/session.hpp"

namespace zavro::commands::wallet_rebalance {

namespace pw = zavro::portfolio::wallet;

// Swaps pay the pool fee; the engine plans no order below a cent.
constexpr double kWalletFeeRate = 0.003;
// Well under the leg minimum of at least one dollar, which is passed to pair_legs separately.
constexpr double kWalletMinOrderUsd = 0.01;

// Reads the stored templates afresh on each call and returns the first with this id.
types::AllocationTemplate load_template(const platform::AppHandle& app, const std::string& template_id) {
  for (auto& t : zavro::portfolio::store::load_templates(app))
    if (t.id == template_id) return t;
  throw std::runtime_error("Template not found.");
}

namespace {

// Falls back to fmt's own number format if decimal_text throws, so building an error message can't
// fail on the number in it.
std::string shortest(double value) {
  try {
    return platform::json::decimal_text(value);
  } catch (const std::exception&) {
    return fmt::format("{}", value);
  }
}

// A template is checked when it is saved; one edited in its file since
// would plan towards a total other than the whole wallet.
void check_weights(const types::AllocationTemplate& tmpl) {
  double sum = 0;
  for (const auto& a : tmpl.assets) sum += a.target_weight;
  // Allows 0.1 for rounding: three weights of 33.33 add up to 99.99 and pass, while 99.8 is
  // refused. The finite test is needed because a NaN sum would compare false and slip through.
  if (!std::isfinite(sum) || std::abs(sum - 100) > 0.1)
    throw std::runtime_error(fmt::format("Weights must equal 100%. Currently: {:.1f}%", sum));
}

}  // namespace

// Checks the inputs, wallet and template first, so a bad request fails before any balance is read.
// Then it takes a priced snapshot, lets the engine compute the orders and pairs them into swap
// legs. The clock is held by reference and must outlive the task.
Task<WalletPlan> wallet_rebalance_plan(platform::AppHandle app, std::string template_id, std::uint64_t chain_id,
                                       double gas_reserve, double min_leg_usd, Clock& clock) {
  if (!std::isfinite(gas_reserve) || gas_reserve < 0) throw std::runtime_error("Enter a valid gas reserve.");
  // At least one dollar: 0.5 becomes 1, 5 stays 5, and NaN or infinity becomes 1.
  const double min_leg = std::isfinite(min_leg_usd) ? std::max(min_leg_usd, 1.0) : 1.0;
  const web3::Chain* chain = chain_access().chain(chain_id);
  if (!chain) throw std::runtime_error(fmt::format("Unsupported network {}", chain_id));
  const std::string address = wallet_address(chain_id);
  const auto assets = pw::chain_assets(*chain);
  const auto tmpl = load_template(app, template_id);
  check_weights(tmpl);
  const auto mapped = pw::map_template(tmpl, *chain, assets);

  auto read = co_await wallet_snapshot(app, *chain, mapped, address, assets, gas_reserve, clock);
  const AccountSnapshot& snap = read.first;
  const double held = read.second;

  WalletPlan out;
  out.chain_id = chain->id;
  out.chain_name = std::string(chain->name);
  out.native_symbol = std::string(chain->native_symbol);
  out.gas_reserve = gas_reserve;
  out.reserve_held = held;
  // Without a price for the native coin the dollar value of the reserve is left unset.
  if (auto it = snap.prices.find(out.native_symbol); it != snap.prices.end()) out.reserve_held_usd = held * it->second;
  out.min_leg_usd = min_leg;
  out.plan = zavro::portfolio::engine::compute_account_plan_with_min(mapped, snap, kWalletFeeRate, kWalletMinOrderUsd);

  // Picks the symbols by the word "price" in the skip reason, so rewording those reasons in the
  // engine changes what is reported here.
  std::vector<std::string> unpriced;
  for (const auto& s : out.plan.skipped)
    if (s.reason.find("price") != std::string::npos) unpriced.push_back(s.symbol);
  // Missing prices are reported first, because they can also be why the total is zero. The test
  // below is written as !(x > 0) so that NaN counts as nothing to rebalance too.
  if (!unpriced.empty()) {
    out.plan.error = fmt::format("Couldn't price {} on any DEX right now.", fmt::join(unpriced, ", "));
  } else if (!(out.plan.portfolio_value_usd > 0)) {
    out.plan.error = fmt::format("Nothing to rebalance on {} after the {} {} gas reserve.", chain->name,
                                 shortest(gas_reserve), chain->native_symbol);
  }
  // Runs even when an error was set, so the plan still carries its legs and skipped entries.
  auto [legs, skipped] = pw::pair_legs(out.plan, snap, assets, min_leg);
  out.legs = std::move(legs);
  out.skipped = std::move(skipped);
  co_return out;
}

// Plans on the first chain of the list below that the wallet has approved. If that plan throws,
// the exception goes to the caller and no later chain is tried.
Task<WalletPlan> default_plan(platform::AppHandle app, std::string template_id, Clock& clock) {
  const auto status = web3::session::status();
  if (!status.session) throw std::runtime_error("Connect your wallet first (Settings → DEX Trading).");
  struct Defaults {
    std::uint64_t chain;
    double gas_reserve;
    double min_leg_usd;
  };
  // Each row is a chain id, a gas reserve in the native coin and a minimum leg in dollars; the
  // order is the preference. A wallet approved for 1 and 137 is planned on 137, with a reserve of
  // 2 and legs from 5 dollars.
  static constexpr Defaults kDefaults[] = {
      {8453, 0.002, 5}, {42161, 0.002, 5}, {137, 2, 5}, {43114, 0.1, 5}, {1, 0.01, 50}};
  const auto& approved = status.session->chains;
  for (const auto& d : kDefaults) {
    if (std::find(approved.begin(), approved.end(), d.chain) == approved.end()) continue;
    // Moving app and template_id inside the loop works only because this pass always returns or
    // throws.
    auto plan = co_await wallet_rebalance_plan(std::move(app), std::move(template_id), d.chain, d.gas_reserve,
                                               d.min_leg_usd, clock);
    co_return plan;
  }
  throw std::runtime_error("Your wallet hasn't approved any supported network.");
}

}  // namespace zavro::commands::wallet_rebalance
