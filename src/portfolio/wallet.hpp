#pragma once
// The wallet's side of rebalancing: the tradable assets of one chain under
// the names the rebalancer knows them by, the holdings left after a gas
// reserve, a template written in a chain's terms, and the pairing of a
// plan's sells with its buys into direct swaps. Pure: no network, no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "portfolio/snapshot.hpp"
#include "portfolio/types.hpp"
#include "web3/chains.hpp"

namespace zavro::portfolio::wallet {

struct WalletAsset {
  std::string symbol;                  // the rebalancer's name: templates, holdings, prices, legs
  std::string token;                   // the token's symbol as the chain table lists it
  std::optional<std::string> address;  // none for the native coin
  std::uint8_t decimals = 18;
  bool operator==(const WalletAsset&) const = default;
};

// One swap: give up `amount_in` of one asset for another.
struct Leg {
  std::string from_symbol;
  std::string from_token;
  std::optional<std::string> from_address;  // none: the native coin
  std::uint8_t from_decimals = 18;
  std::string to_symbol;
  std::string to_token;
  std::optional<std::string> to_address;
  std::string amount_in;  // decimal text, cut to the token's decimals (at most 12)
  bool full_balance = false;  // sell everything: the swap asks for "max"
  double usd = 0;
  bool operator==(const Leg&) const = default;
};

// The native coin first, then the listed tokens in table order; wrapped and
// bridged majors go by their base coin's name unless an earlier asset has it.
std::vector<WalletAsset> chain_assets(const web3::Chain& chain);
// The coin a token is priced by (ETH, BTC, ARB, POL, AVAX), ignoring case.
std::optional<std::string> pricing_base(std::string_view token);
// The balances as holdings, the native coin less the reserve; only
// quantities above 0 are kept.
std::vector<snapshot::Holding> holdings_after_reserve(const std::vector<std::pair<std::string, double>>& balances,
                                                      std::string_view native_symbol, double gas_reserve);

// The template with every asset named as the chain knows it; assets of no
// weight are left out. Throws std::runtime_error with the user's message.
types::AllocationTemplate map_template(const types::AllocationTemplate& tmpl, const web3::Chain& chain,
                                       const std::vector<WalletAsset>& assets);

// The largest sells fund the largest buys, one direct swap per pairing;
// pairings and remainders that make no swap are listed with their reason.
std::pair<std::vector<Leg>, std::vector<types::SkippedOrder>> pair_legs(const types::AccountPlan& plan,
                                                                        const snapshot::AccountSnapshot& snap,
                                                                        const std::vector<WalletAsset>& assets,
                                                                        double min_leg_usd);

// `qty` cut towards zero to `decimals` places (at most 12) of its shortest
// decimal form, trailing zeros and point removed: 0.3 stays "0.3", never
// "0.299999999999". Not positive or not finite gives "0".
std::string amount_text(double qty, std::uint8_t decimals);

}  // namespace zavro::portfolio::wallet
