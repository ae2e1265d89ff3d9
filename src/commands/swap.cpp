/*
 * Holds the groundwork of token swaps: JSON forms of quotes, steps and wallet requests, lookups of
 * chains, tokens and venues, and conversions between raw integer amounts and readable numbers.
 * Token lookups search the list of a web3::Chain, and find_token and resolve_asset refuse what is
 * not on it. A missing address stands for the chain's native coin: find_token answers it,
 * resolve_asset accepts it and swap_assets lists it. Raw amounts are uint256_t in the token's
 * smallest unit, with the decimals count passed beside them. Just the venue and asset lists are
 * registered as commands here.
 */
#include "commands/swap.hpp"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "lib/command_table.hpp"
#include "platform/crypto.hpp"
#include "platform/text.hpp"
#include "web3/aero.hpp"
#include "web3/clock.hpp"
#include "web3/pancake.hpp"
#include "web3/pharaoh.hpp"
#include "web3/session.hpp"

namespace zavro::commands::swap {

namespace {

using nlohmann::ordered_json;
using platform::text::iequals;
using platform::text::trim;
using web3::pow10;

struct VenueRow {
  std::string_view text;
  std::string_view name;
};

// Indexed by the numeric value of Venue, so the rows must stay in the order of its enumerators,
// with a row for every one; a shifted row would send one venue under another's name.
constexpr VenueRow kVenueRows[] = {{"uniswap", "Uniswap"},         {"aero", "Aero"},
                                   {"pharaoh", "Pharaoh"},         {"pancakeswap", "PancakeSwap"},
                                   {"sushiswap", "SushiSwap"},     {"definitive", "Definitive"}};

ordered_json opt_text(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

ordered_json number(double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); }

ordered_json opt_number(const std::optional<double>& v) { return v ? number(*v) : ordered_json(nullptr); }

bool is_stablecoin(std::string_view s) { return s == "USDC" || s == "USDT" || s == "DAI"; }

}  // namespace

std::string_view venue_text(Venue v) { return kVenueRows[static_cast<std::size_t>(v)].text; }
std::string_view venue_name(Venue v) { return kVenueRows[static_cast<std::size_t>(v)].name; }

std::optional<Venue> parse_venue(std::string_view text) {
  for (auto v : kVenues)
    if (venue_text(v) == text) return v;
  return std::nullopt;
}

// Three venues depend on contracts known for the chain; the default answers true for any chain id,
// so a new venue tied to certain chains needs its own case.
bool venue_available(Venue v, std::uint64_t chain_id) {
  switch (v) {
    case Venue::aero: return web3::aero::aero(chain_id).has_value();
    case Venue::pancakeswap: return web3::pancake::contracts(chain_id).has_value();
    case Venue::pharaoh: return web3::pharaoh::contracts(chain_id).has_value();
    default: return true;
  }
}

void to_json(ordered_json& j, const Venue& v) { j = std::string(venue_text(v)); }

void to_json(ordered_json& j, const AltQuote& q) {
  j = ordered_json::object();
  j["venue"] = q.venue;
  j["venue_name"] = venue_name(q.venue);
  // Absent fields are written as null rather than left out, so the reader finds the same keys in
  // each quote.
  j["amount_out"] = opt_text(q.amount_out);
  j["net_usd"] = opt_number(q.net_usd);
  j["gas_usd"] = opt_number(q.gas_usd);
  j["error"] = opt_text(q.error);
  j["error_code"] = opt_text(q.error_code);
  j["chosen"] = q.chosen;
}

void to_json(ordered_json& j, const QuoteView& q) {
  j = ordered_json::object();
  j["quote_id"] = q.quote_id;
  j["chain_id"] = q.chain_id;
  j["venue"] = q.venue;
  j["venue_name"] = venue_name(q.venue);
  j["symbol_in"] = q.symbol_in;
  j["symbol_out"] = q.symbol_out;
  j["amount_in"] = q.amount_in;
  j["amount_out"] = q.amount_out;
  j["amount_out_raw"] = q.amount_out_raw;
  j["min_received"] = q.min_received;
  j["fee_bips"] = q.fee_bips;
  j["fee_amount"] = q.fee_amount;
  j["rate"] = number(q.rate);
  j["price_impact"] = number(q.price_impact);
  j["route"] = q.route;
  j["usd_value"] = opt_number(q.usd_value);
  j["gas_usd"] = opt_number(q.gas_usd);
  j["alternatives"] = q.alternatives;
  j["note"] = opt_text(q.note);
  j["warning"] = opt_text(q.warning);
  j["blocked"] = opt_text(q.blocked);
  j["limit_min"] = opt_text(q.limit_min);
}

void to_json(ordered_json& j, const WalletTx& tx) {
  j = ordered_json::object();
  j["chain_id"] = tx.chain_id;
  j["from"] = tx.from.hex();
  j["to"] = tx.to.hex();
  j["data"] = "0x" + platform::crypto::hex_encode(tx.data);
  // Value and gas go out as hex text, so large amounts are not squeezed into a JSON number, which
  // many readers hold as a double.
  j["value"] = web3::to_hex(tx.value);
  j["gas"] = web3::to_hex(uint256_t(tx.gas));
}

void to_json(ordered_json& j, const SwapStep& s) {
  j = ordered_json::object();
  std::visit(
      [&j](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The fields after "kind" differ by step. The last branch takes whatever type is not named
        // above it, so a new step type needs its own branch; with tx and note members it could
        // otherwise go out as "dry_run".
        if constexpr (std::is_same_v<T, step::Wrap>) {
          j["kind"] = "wrap";
          j["tx"] = v.tx;
          j["symbol"] = v.symbol;
        } else if constexpr (std::is_same_v<T, step::Approve>) {
          j["kind"] = "approve";
          j["tx"] = v.tx;
          j["symbol"] = v.symbol;
          j["unlimited"] = v.unlimited;
          j["spender"] = v.spender;
        } else if constexpr (std::is_same_v<T, step::Permit>) {
          j["kind"] = "permit";
          j["typed_data"] = v.typed_data;
        } else if constexpr (std::is_same_v<T, step::SignOrder>) {
          j["kind"] = "sign_order";
          j["typed_data"] = v.typed_data;
        } else if constexpr (std::is_same_v<T, step::Swap>) {
          j["kind"] = "swap";
          j["tx"] = v.tx;
        } else if constexpr (std::is_same_v<T, step::Order>) {
          j["kind"] = "order";
          j["order_id"] = v.order_id;
        } else {
          j["kind"] = "dry_run";
          j["tx"] = v.tx ? ordered_json(*v.tx) : ordered_json(nullptr);
          j["note"] = v.note;
        }
      },
      s.step);
}

void to_json(ordered_json& j, const WalletSwapRequest& r) {
  j = ordered_json::object();
  j["rule_id"] = r.rule_id;
  j["rule_name"] = r.rule_name;
  j["side"] = r.side;
  j["chain_id"] = r.chain_id;
  j["token_in"] = opt_text(r.token_in);
  j["token_out"] = opt_text(r.token_out);
  j["amount"] = r.amount;
  j["slippage_bps"] = r.slippage_bps;
  j["venue"] = opt_text(r.venue);
  j["limit_price"] = number(r.limit_price);
  j["trigger_price"] = number(r.trigger_price);
  j["expires_at"] = r.expires_at;
}

void to_json(ordered_json& j, const WalletSwapOpen& o) {
  j = ordered_json::object();
  j["chain_id"] = o.chain_id;
  j["token_in"] = opt_text(o.token_in);
  j["token_out"] = opt_text(o.token_out);
  j["amount"] = o.amount;
  j["slippage_bps"] = o.slippage_bps;
  j["venue"] = opt_text(o.venue);
}

void to_json(ordered_json& j, const SwapAsset& a) {
  j = ordered_json::object();
  j["symbol"] = a.symbol;
  j["address"] = opt_text(a.address);
  j["decimals"] = a.decimals;
}

// --- lookups -------------------------------------------------------------------

const web3::Chain& chain(std::uint64_t chain_id) {
  const auto* c = web3::chain_by_id(chain_id);
  if (!c) throw std::runtime_error(::fmt::format("Unsupported network {}", chain_id));
  return *c;
}

std::optional<std::reference_wrapper<const web3::Chain>> find_chain(std::string_view text) {
  std::string key = platform::text::to_lower(trim(text));
  // Common aliases are folded to the chain's key before the search: " POL " is trimmed and lowered
  // to "pol", then becomes "polygon".
  if (key == "eth" || key == "mainnet" || key == "ethereum mainnet") key = "ethereum";
  else if (key == "arb" || key == "arbitrum one") key = "arbitrum";
  else if (key == "pol" || key == "matic" || key == "polygon pos") key = "polygon";
  else if (key == "avax" || key == "avalanche c-chain") key = "avalanche";
  for (const auto& c : web3::chains()) {
    if (key == c.key || iequals(key, c.name) || key == std::to_string(c.id)) return std::cref(c);
  }
  return std::nullopt;
}

// An empty result means the native coin, not a failed search; an unknown symbol throws with the
// list of supported ones. The result has the form that resolve_asset takes as its address.
std::optional<std::string> find_token(const web3::Chain& chain, std::string_view text) {
  const auto t = trim(text);
  if (iequals(t, chain.native_symbol)) return std::nullopt;
  for (const auto& token : chain.tokens)
    if (iequals(t, token.symbol)) return std::string(token.address);
  std::string supported(chain.native_symbol);
  for (const auto& token : chain.tokens) supported += ::fmt::format(", {}", token.symbol);
  throw std::runtime_error(::fmt::format("{} isn't a supported token on {}. Supported: {}.", t, chain.name, supported));
}

Asset resolve_asset(const web3::Chain& chain, const std::optional<std::string>& address) {
  const auto t = address ? trim(*address) : std::string_view{};
  if (t.empty()) return Asset{std::string(chain.native_symbol), std::nullopt, web3::kNativeDecimals};
  for (const auto& token : chain.tokens) {
    if (iequals(t, token.address)) return Asset{std::string(token.symbol), Address::parse(token.address), token.decimals};
  }
  throw std::runtime_error("Only listed tokens can be swapped for now.");
}

std::string token_name(const web3::Chain& chain, const Address& address) {
  for (const auto& token : chain.tokens) {
    if (auto listed = Address::try_parse(token.address); listed && *listed == address) return std::string(token.symbol);
  }
  const std::string text = address.checksum();
  return text.substr(0, 6) + "\u2026" + text.substr(text.size() - 4);
}

Address connected_account(std::uint64_t chain_id) {
  const auto status = web3::session::status();
  if (!status.session) throw std::runtime_error("Connect your wallet first.");
  const auto& chains = status.session->chains;
  if (std::find(chains.begin(), chains.end(), chain_id) == chains.end())
    throw std::runtime_error("Your wallet hasn't approved this network.");
  return Address::parse(status.session->address);
}

// --- numbers and time ---------------------------------------------------------------

std::string fmt(const uint256_t& amount, unsigned decimals) {
  // 10^77 is the highest power of ten that fits in 256 bits; beyond it the raw amount is returned
  // unscaled.
  if (decimals > 77) return web3::to_dec(amount);
  const uint256_t scale = pow10(decimals);
  const std::string whole = web3::to_dec(amount / scale);
  std::string fraction = decimals == 0 ? std::string("0") : web3::to_dec(amount % scale);
  // The remainder has lost its leading zeros, so they are put back: 1050000 with 6 decimals gives
  // whole 1 and remainder 50000, padded to 050000 and then stripped to 05, for 1.05.
  if (fraction.size() < decimals) fraction.insert(0, decimals - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) return whole;
  // Digits past the sixth are cut, not rounded: 1.23456789 shows as 1.234567.
  return whole + "." + fraction.substr(0, 6);
}

// A double holds about 15 to 17 significant digits, so large amounts lose their last ones; exact
// arithmetic belongs on the uint256_t.
double to_f64(const uint256_t& amount, unsigned decimals) {
  return amount.convert_to<double>() / std::pow(10.0, static_cast<double>(decimals));
}

uint256_t from_f64(double x, unsigned decimals) {
  if (!(x > 0) || !std::isfinite(x) || decimals > 77) return 0;
  // Printing with a fixed number of places and dropping the point scales by text instead of
  // multiplying: 1.5 with 6 decimals prints as 1.500000 and becomes 1500000. With 0 decimals there
  // is no point to drop.
  const std::string text = ::fmt::format("{:.{}f}", x, decimals);
  const auto point = text.find('.');
  std::string digits = point == std::string::npos ? text : text.substr(0, point) + text.substr(point + 1);
  try {
    return web3::u256_from_dec(digits);
  } catch (const std::exception&) {
    return 0;
  }
}

std::uint64_t now_s() {
  const auto s = web3::now_seconds();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::string new_quote_id() { return platform::crypto::hex_encode(platform::crypto::random_bytes(16)); }

// The raw output that amount_in yields at price, which is quoted in stablecoin per unit of the
// other token whichever way the swap goes. Selling 1 token of 18 decimals at 2000 into a
// stablecoin of 6: p is 2e11, and 1e18 * 2e11 * 1e6 / (1e18 * 1e8) = 2e9, which is 2000. Spending
// those 2e9 units the other way: 2e9 * 1e8 * 1e18 / (2e11 * 1e6) = 1e18, one token.
uint256_t limit_floor(std::string_view symbol_in, std::string_view symbol_out, const uint256_t& amount_in,
                      std::uint8_t decimals_in, std::uint8_t decimals_out, double price) {
  if (!std::isfinite(price) || !(price > 0)) throw std::runtime_error("Enter a limit price above zero.");
  const double scaled = std::round(price * 1e8);  // halves away from zero
  const uint256_t cap = web3::max_uint(128);
  // The cast is made only below 2^128, so it stays in range; larger prices take the cap.
  const uint256_t p = scaled >= std::ldexp(1.0, 128) ? cap : uint256_t(scaled);
  const bool out_stable = is_stablecoin(symbol_out);
  const bool in_stable = is_stablecoin(symbol_in);
  const uint256_t e8 = pow10(8);
  // Multiplying before the one division keeps the fraction until the end, where integer division
  // rounds down.
  if (out_stable && !in_stable) return amount_in * p * pow10(decimals_out) / (pow10(decimals_in) * e8);
  if (in_stable && !out_stable) {
    // A price under 0.000000005 rounds to 0 at 8 places and would divide by zero here.
    if (p == 0) throw std::runtime_error("Enter a limit price above zero.");
    return amount_in * e8 * pow10(decimals_out) / (p * pow10(decimals_in));
  }
  // Two stablecoins, or none, leave no single side to quote the price in.
  throw std::runtime_error("Limit orders need a stablecoin (USDC, USDT or DAI) on one side.");
}

// --- commands ---------------------------------------------------------------------

std::vector<Venue> swap_venues(std::uint64_t chain_id) {
  // Called for its throw: an unknown chain would otherwise pass the default case of
  // venue_available and still list venues.
  chain(chain_id);
  std::vector<Venue> out;
  for (auto v : kVenues)
    if (venue_available(v, chain_id)) out.push_back(v);
  return out;
}

std::vector<SwapAsset> swap_assets(std::uint64_t chain_id) {
  const auto& c = chain(chain_id);
  std::vector<SwapAsset> out{{std::string(c.native_symbol), std::nullopt, web3::kNativeDecimals}};
  for (const auto& t : c.tokens) out.push_back({std::string(t.symbol), std::string(t.address), t.decimals});
  return out;
}

void register_commands(lib::CommandTable& table) {
  using lib::arg;
  table.sync("swap_venues", &swap_venues, arg<std::uint64_t>("chainId"));
  table.sync("swap_assets", &swap_assets, arg<std::uint64_t>("chainId"));
}

}  // namespace zavro::commands::swap
