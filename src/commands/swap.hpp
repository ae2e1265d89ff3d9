#pragma once
// The swap vocabulary: the six swap venues, the records that leave the core
// as JSON (quotes, alternatives, wallet steps and transactions, limit-swap
// requests, assets), the chain and token lookups and amount texts every swap
// step uses, and the two picker commands "swap_venues" and "swap_assets".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/swap_table.hpp"
#include "web3/chains.hpp"
#include "web3/evm_address.hpp"
#include "web3/evm_int.hpp"

namespace zavro::commands::swap {

using web3::Address;
using web3::uint256_t;

enum class Venue : std::uint8_t { uniswap, aero, pharaoh, pancakeswap, sushiswap, definitive };

inline constexpr Venue kVenues[] = {Venue::uniswap,     Venue::aero,      Venue::pharaoh,
                                    Venue::pancakeswap, Venue::sushiswap, Venue::definitive};

std::string_view venue_text(Venue v);
std::string_view venue_name(Venue v);
// Exact and case-sensitive.
std::optional<Venue> parse_venue(std::string_view text);
bool venue_available(Venue v, std::uint64_t chain_id);
void to_json(nlohmann::ordered_json& j, const Venue& v);

struct AltQuote {
  Venue venue = Venue::uniswap;
  std::optional<std::string> amount_out;
  std::optional<double> net_usd;
  std::optional<double> gas_usd;
  std::optional<std::string> error;
  bool chosen = false;
  // The page's code for the failure ("not_configured"), when it has one.
  std::optional<std::string> error_code;
};

struct QuoteView {
  std::string quote_id;
  std::uint64_t chain_id = 0;
  Venue venue = Venue::uniswap;
  std::string symbol_in;
  std::string symbol_out;
  std::string amount_in;
  std::string amount_out;
  std::string amount_out_raw;
  std::string min_received;
  std::uint16_t fee_bips = 0;
  std::string fee_amount;
  double rate = 0;
  double price_impact = 0;  // NaN when it could not be measured; written as null
  std::string route;
  std::optional<double> usd_value;
  std::optional<double> gas_usd;
  std::vector<AltQuote> alternatives;
  std::optional<std::string> note;
  std::optional<std::string> warning;
  std::optional<std::string> blocked;
  std::optional<std::string> limit_min;
};

struct WalletTx {
  std::uint64_t chain_id = 0;
  Address from;
  Address to;
  std::string data;  // raw bytes
  uint256_t value;
  std::uint64_t gas = 0;
};

namespace step {
struct Wrap {
  WalletTx tx;
  std::string symbol;
};
struct Approve {
  WalletTx tx;
  std::string symbol;
  bool unlimited = false;
  std::string spender;
};
struct Permit {
  nlohmann::json typed_data;
};
struct SignOrder {
  nlohmann::json typed_data;
};
struct Swap {
  WalletTx tx;
};
struct Order {
  std::string order_id;
};
struct DryRun {
  std::optional<WalletTx> tx;
  std::string note;
};
}  // namespace step

// Written as {"kind": ..., then the variant's fields}.
struct SwapStep {
  std::variant<step::Wrap, step::Approve, step::Permit, step::SignOrder, step::Swap, step::Order, step::DryRun> step;
};

struct WalletSwapRequest {
  std::string rule_id;
  std::string rule_name;
  std::string side;
  std::uint64_t chain_id = 0;
  std::optional<std::string> token_in;
  std::optional<std::string> token_out;
  std::string amount;
  std::uint32_t slippage_bps = 0;
  std::optional<std::string> venue;
  double limit_price = 0;
  double trigger_price = 0;
  std::int64_t expires_at = 0;
};

struct WalletSwapOpen {
  std::uint64_t chain_id = 0;
  std::optional<std::string> token_in;
  std::optional<std::string> token_out;
  std::string amount;
  std::uint32_t slippage_bps = 0;
  std::optional<std::string> venue;
};

struct SwapAsset {
  std::string symbol;
  std::optional<std::string> address;  // as listed; null for the native coin
  std::uint8_t decimals = 0;
};

// Every field always written, in declared order; absent values and doubles
// that are not finite as null.
void to_json(nlohmann::ordered_json& j, const AltQuote& q);
void to_json(nlohmann::ordered_json& j, const QuoteView& q);
void to_json(nlohmann::ordered_json& j, const WalletTx& tx);
void to_json(nlohmann::ordered_json& j, const SwapStep& s);
void to_json(nlohmann::ordered_json& j, const WalletSwapRequest& r);
void to_json(nlohmann::ordered_json& j, const WalletSwapOpen& o);
void to_json(nlohmann::ordered_json& j, const SwapAsset& a);

// --- lookups

// The chain, or "Unsupported network {id}".
const web3::Chain& chain(std::uint64_t chain_id);
std::optional<std::reference_wrapper<const web3::Chain>> find_chain(std::string_view text);
// Nothing for the native coin, else the listed address text; an unknown
// symbol fails with a sentence listing the chain's symbols.
std::optional<std::string> find_token(const web3::Chain& chain, std::string_view text);

struct Asset {
  std::string symbol;
  std::optional<Address> address;
  std::uint8_t decimals = 0;
};
// A listed token by address (any letter case), or the native coin for an
// absent or blank text.
Asset resolve_asset(const web3::Chain& chain, const std::optional<std::string>& address);
std::string token_name(const web3::Chain& chain, const Address& address);
// The connected wallet's account, when the wallet approved this chain.
Address connected_account(std::uint64_t chain_id);

// --- numbers and time

// Amount text for people: at most six fraction digits, cut, not rounded.
std::string fmt(const uint256_t& amount, unsigned decimals);
double to_f64(const uint256_t& amount, unsigned decimals);
// 0 for anything not finite and above zero.
uint256_t from_f64(double x, unsigned decimals);
std::uint64_t now_s();
std::string new_quote_id();
// The least output a limit price accepts, the price being in stablecoin
// per unit of the other token.
uint256_t limit_floor(std::string_view symbol_in, std::string_view symbol_out, const uint256_t& amount_in,
                      std::uint8_t decimals_in, std::uint8_t decimals_out, double price);

// --- commands

std::vector<Venue> swap_venues(std::uint64_t chain_id);
std::vector<SwapAsset> swap_assets(std::uint64_t chain_id);

}  // namespace zavro::commands::swap
