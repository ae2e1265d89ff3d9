/*
 * Turns a rebalancing plan into direct swaps on one chain. chain_assets gives each token the name
 * that the rest matches by; map_template rewrites a template into those names, and pair_legs looks
 * up the plan's symbols in the same list, so both need the list of the same chain. pair_legs then
 * sets sells against buys by dollar value and passes each quantity to amount_text for its decimal
 * form. Nothing is kept between calls.
 */
#include "portfolio/wallet.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace zavro::portfolio::wallet {

namespace text = platform::text;
using types::SkippedOrder;

namespace {

// Wrapped or bridged majors that take their base coin's name on a chain.
std::optional<std::string_view> alias_of(std::string_view upper_token) {
  // The comparison is exact, so the caller must pass the token already in upper case.
  if (upper_token == "WETH" || upper_token == "WETH.E") return "ETH";
  if (upper_token == "WBTC" || upper_token == "CBBTC" || upper_token == "BTC.B") return "BTC";
  return std::nullopt;
}

// A quantity below this counts as used up: float remainders of a pairing.
constexpr double kUsedUp = 0.000001;

// One order of the plan while it is being used up. qty and notional keep the ordered amounts,
// which give the unit ratio for partial legs, while the remaining values shrink with each pairing.
struct Side {
  std::string symbol;
  double qty = 0;
  double notional = 0;
  double remaining_usd = 0;
  double remaining_qty = 0;
  bool full_balance = false;
};

// Matches case exactly and returns a pointer into the caller's vector, valid only while that
// vector is not changed.
const WalletAsset* by_symbol(const std::vector<WalletAsset>& assets, std::string_view symbol) {
  auto it = std::find_if(assets.begin(), assets.end(), [&](const WalletAsset& a) { return a.symbol == symbol; });
  return it == assets.end() ? nullptr : &*it;
}

// Native coin and its wrapped token, either way round.
bool wrap_pair(const WalletAsset& from, const WalletAsset& to) {
  auto wrapped = [](const WalletAsset& native, const WalletAsset& token) {
    return !native.address && text::iequals(token.token, "W" + native.token);
  };
  return wrapped(from, to) || wrapped(to, from);
}

}  // namespace

std::vector<WalletAsset> chain_assets(const web3::Chain& chain) {
  std::vector<WalletAsset> assets;
  // The native coin goes in first so that it claims its own name. Where ETH is native, WETH finds
  // "ETH" taken and stays "WETH"; where POL is native, WETH becomes "ETH". With both WBTC and
  // CBBTC listed, the earlier one becomes "BTC" and the later keeps its name, so the two stay
  // distinct.
  assets.push_back({std::string(chain.native_symbol), std::string(chain.native_symbol), std::nullopt,
                    web3::kNativeDecimals});
  for (const auto& token : chain.tokens) {
    std::string symbol = text::to_upper(token.symbol);
    if (auto base = alias_of(symbol)) {
      const bool taken =
          std::any_of(assets.begin(), assets.end(), [&](const WalletAsset& a) { return a.symbol == *base; });
      if (!taken) symbol = std::string(*base);
    }
    assets.push_back({std::move(symbol), std::string(token.symbol), std::string(token.address), token.decimals});
  }
  return assets;
}

// Independent of the names given by chain_assets: WETH is priced by ETH even where it kept its own
// name. Tokens without a listed base give nullopt.
std::optional<std::string> pricing_base(std::string_view token) {
  const std::string up = text::to_upper(token);
  if (up == "ETH" || up == "WETH" || up == "WETH.E") return "ETH";
  if (up == "BTC" || up == "WBTC" || up == "CBBTC" || up == "BTC.B") return "BTC";
  if (up == "ARB") return "ARB";
  if (up == "POL" || up == "WPOL") return "POL";
  if (up == "AVAX" || up == "WAVAX") return "AVAX";
  return std::nullopt;
}

std::vector<snapshot::Holding> holdings_after_reserve(const std::vector<std::pair<std::string, double>>& balances,
                                                      std::string_view native_symbol, double gas_reserve) {
  std::vector<snapshot::Holding> out;
  for (const auto& [symbol, amount] : balances) {
    double qty = amount;
    // A balance of 0.5 with a reserve of 0.1 leaves 0.4. A negative reserve counts as 0, and a
    // reserve above the balance leaves 0, which drops the coin from the result.
    if (symbol == native_symbol) qty = std::max(amount - std::max(gas_reserve, 0.0), 0.0);
    if (qty > 0) out.push_back({symbol, qty});
  }
  return out;
}

types::AllocationTemplate map_template(const types::AllocationTemplate& tmpl, const web3::Chain& chain,
                                       const std::vector<WalletAsset>& assets) {
  std::vector<types::TemplateAsset> mapped;
  std::vector<std::string> missing;
  for (const auto& wanted : tmpl.assets) {
    // Written as a negated comparison so that a NaN weight is skipped along with zero and negative
    // ones.
    if (!(wanted.target_weight > 0)) continue;
    if (types::classify(wanted.symbol) == "fiat")
      throw std::runtime_error(fmt::format(
          "{} isn't an on-chain asset — use a stablecoin such as USDC in wallet templates.", wanted.symbol));
    // Names are tried before token symbols. "WBTC" finds no asset of that name where the token
    // goes by "BTC", and the second search then finds it by its token symbol.
    auto found = std::find_if(assets.begin(), assets.end(),
                              [&](const WalletAsset& a) { return text::iequals(a.symbol, wanted.symbol); });
    if (found == assets.end())
      found = std::find_if(assets.begin(), assets.end(),
                           [&](const WalletAsset& a) { return text::iequals(a.token, wanted.symbol); });
    if (found == assets.end()) {
      missing.push_back(wanted.symbol);
      continue;
    }
    // A template with both "BTC" and "WBTC" can reach one asset twice, which would give it two
    // targets, so it is refused.
    const bool twice = std::any_of(mapped.begin(), mapped.end(),
                                   [&](const types::TemplateAsset& m) { return m.symbol == found->symbol; });
    if (twice) throw std::runtime_error(fmt::format("Two template assets map to {} on {}.", found->token, chain.name));
    mapped.push_back({found->symbol, wanted.target_weight, types::classify(found->symbol)});
  }
  // Missing assets are gathered through the whole loop so that one message names them all.
  if (!missing.empty())
    throw std::runtime_error(fmt::format("Not available in your wallet on {}: {}. Pick another network or edit the template.",
                                         chain.name, fmt::join(missing, ", ")));
  types::AllocationTemplate out = tmpl;
  out.assets = std::move(mapped);
  return out;
}

std::string amount_text(double qty, std::uint8_t decimals) {
  if (!std::isfinite(qty) || !(qty > 0)) return "0";
  const int places = std::min<int>(decimals, 12);
  // The shortest digits that read back as qty, as d.ddd…e±x.
  char buf[64];
  // The shortest form keeps 0.3 as "3e-01"; fixed output with many places would expose the binary
  // remainder.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, qty, std::chars_format::scientific);
  if (ec != std::errc()) return "0";
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  // 1234.5 is 1.2345e+03: digits "12345" and exponent 3 give whole "1234" and fraction "5". 0.0015
  // is 1.5e-03: digits "15" get two leading zeros, giving "0.0015".
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // Integer part: digits[0..exponent]; fraction after it.
  std::string whole, fraction;
  if (exponent >= 0) {
    const std::size_t n = static_cast<std::size_t>(exponent) + 1;
    whole = digits.size() >= n ? digits.substr(0, n) : digits + std::string(n - digits.size(), '0');
    fraction = digits.size() > n ? digits.substr(n) : "";
  } else {
    whole = "0";
    fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  // Cutting instead of rounding keeps the text from exceeding qty. A positive amount can still end
  // as "0", such as 0.00000001 with 6 decimals.
  if (fraction.size() > static_cast<std::size_t>(places)) fraction.resize(static_cast<std::size_t>(places));
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fraction.empty() ? whole : whole + "." + fraction;
}

// Walks both lists in plan order, each pairing taking the smaller remaining dollar value. Sells of
// 100 and 50 against buys of 120 and 30 give pairings of 100, 20 and 30.
std::pair<std::vector<Leg>, std::vector<SkippedOrder>> pair_legs(const types::AccountPlan& plan,
                                                                 const snapshot::AccountSnapshot& snap,
                                                                 const std::vector<WalletAsset>& assets,
                                                                 double min_leg_usd) {
  std::vector<Side> sells, buys;
  for (const auto& order : plan.orders) {
    Side side{order.symbol, order.qty, order.notional_usd, order.notional_usd, order.qty, false};
    if (order.action == "SELL") {
      double held = 0;
      auto h = std::find_if(snap.holdings.begin(), snap.holdings.end(),
                            [&](const snapshot::Holding& x) { return text::iequals(x.symbol, order.symbol); });
      if (h != snap.holdings.end()) held = h->qty;
      // The tolerance absorbs float error: with 2 held, an order for 1.9999 counts as the full
      // balance.
      side.full_balance = order.qty >= 0.9999 * held;
      sells.push_back(std::move(side));
    } else if (order.action == "BUY") {
      buys.push_back(std::move(side));
    }
  }
  std::vector<Leg> legs;
  std::vector<SkippedOrder> skipped;
  std::size_t i = 0, j = 0;
  while (i < sells.size() && j < buys.size()) {
    Side& s = sells[i];
    Side& b = buys[j];
    const double u = std::min(s.remaining_usd, b.remaining_usd);
    const double r_s = s.remaining_usd - u;
    // A partial leg takes its share by value: $40 of a sell of 2 units for $100 is 0.8 units. The
    // pairing that finishes the sell takes the remaining 1.2 as it stands, so rounding leaves
    // nothing behind.
    const double q = r_s > kUsedUp ? (s.notional > 0 ? u * s.qty / s.notional : 0.0) : s.remaining_qty;
    s.remaining_qty -= q;
    // Both sides are reduced before the pairing is judged, so a skipped pairing uses up its value
    // too and is not offered to the next order.
    s.remaining_usd = r_s;
    b.remaining_usd -= u;
    const double r_b = b.remaining_usd;
    const std::string label = s.symbol + "\u2192" + b.symbol;
    const WalletAsset* from = by_symbol(assets, s.symbol);
    const WalletAsset* to = by_symbol(assets, b.symbol);
    if (!from || !to) {
      skipped.push_back({"SWAP", label, u, "asset not available on this network"});
    } else if (wrap_pair(*from, *to)) {
      skipped.push_back({"SWAP", label, u, fmt::format("wrap/unwrap {} in your wallet instead", from->token)});
    } else if (u >= min_leg_usd) {
      // full_balance is set only on the leg that finishes the sell; on an earlier leg, asking for
      // everything would take the quantity meant for later ones.
      legs.push_back({from->symbol, from->token, from->address, from->decimals, to->symbol, to->token, to->address,
                      amount_text(q, from->decimals), r_s <= kUsedUp && s.full_balance, u});
    } else if (u >= 0.01) {
      // Pairings under one cent leave no entry.
      skipped.push_back({"SWAP", label, u, fmt::format("below ${:.2f} minimum swap", min_leg_usd)});
    }
    // The smaller side has just reached zero, so at least one index moves on and the loop ends;
    // equal sides move both.
    if (r_s <= kUsedUp) ++i;
    if (r_b <= kUsedUp) ++j;
  }
  // The loop stops once either list runs out, so at most one of these two loops finds anything.
  // Remainders below min_leg_usd are not listed.
  for (std::size_t k = i; k < sells.size(); ++k)
    if (sells[k].remaining_usd >= min_leg_usd)
      skipped.push_back(
          {"SELL", sells[k].symbol, sells[k].remaining_usd, "no buy left to fund (the matching buys were skipped)"});
  for (std::size_t k = j; k < buys.size(); ++k)
    if (buys[k].remaining_usd >= min_leg_usd)
      skipped.push_back({"BUY", buys[k].symbol, buys[k].remaining_usd, "nothing left to sell to fund it"});
  return {std::move(legs), std::move(skipped)};
}

}  // namespace zavro::portfolio::wallet
