/*
 * Turns a pair as a rule writes it into the symbol a given venue uses, or into nothing when the
 * venue or the pair has no translation. venue_symbol is the junction: a pair ending in "-SWAP"
 * goes to perp_pair, any other to spot_pair. Both trim the pair and settle its letter case
 * themselves, split it into base and quote, and then format by venue. No state is kept.
 */
#include "watcher/venue_pairs.hpp"

#include <fmt/format.h>

#include "platform/text.hpp"

namespace zavro::watcher::venue_pairs {

namespace {

using platform::text::to_lower;
using platform::text::to_upper;

using platform::text::trim;

// Empty text passes, which is why perp_pair tests for an empty base separately.
bool letters_or_digits(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

bool letters_only(std::string_view text) {
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

}  // namespace

bool is_dex(PlatformId v) {
  switch (v) {
    case PlatformId::Uniswap:
    case PlatformId::Sushiswap:
    case PlatformId::Aero:
    case PlatformId::Pharaoh:
    case PlatformId::Pancakeswap:
    case PlatformId::Definitive:
    case PlatformId::OkxDex:
      return true;
    default:
      return false;
  }
}

std::optional<std::string> spot_pair(PlatformId venue, std::string_view pair) {
  const std::string lower = to_lower(trim(pair));
  if (lower.empty()) return std::nullopt;
  // Only letters are allowed, so "BTC-USDT" with its dash gives nothing, while "BTCUSDT" is read.
  for (char c : lower)
    if (c < 'a' || c > 'z') return std::nullopt;
  std::string base;
  std::string quote;
  // The length tests leave at least one letter for the base: "usdt" alone gives nothing.
  if (lower.size() >= 5 && (lower.ends_with("usdt") || lower.ends_with("usdc"))) {
    base = lower.substr(0, lower.size() - 4);
    quote = lower.substr(lower.size() - 4);
  } else if (lower.size() >= 4 && (lower.ends_with("usd") || lower.ends_with("eth") || lower.ends_with("btc"))) {
    base = lower.substr(0, lower.size() - 3);
    quote = lower.substr(lower.size() - 3);
  } else {
    return std::nullopt;
  }
  const bool dollar = quote == "usdt" || quote == "usdc" || quote == "usd";
  const std::string upper_base = to_upper(base);
  // "xbt" and "btc" name the same coin; Kraken's case below maps the other way. On Okx "xbtusdt"
  // becomes "BTC-USDT", on Kraken "btcusd" becomes "XBTUSD".
  const std::string mapped = base == "xbt" ? "BTC" : upper_base;
  switch (venue) {
    case PlatformId::Okx:
      return fmt::format("{}-USDT", mapped);
    case PlatformId::Binance:
    case PlatformId::Bitget:
      return fmt::format("{}USDT", mapped);
    case PlatformId::Bitfinex:
      return fmt::format("t{}USD", mapped);
    case PlatformId::Coinbase:
      return fmt::format("{}-USD", upper_base);
    case PlatformId::Cryptocom:
      return fmt::format("{}_USDT", upper_base);
    case PlatformId::Kraken:
      return fmt::format("{}USD", base == "btc" ? "XBT" : upper_base);
    case PlatformId::Bitstamp:
      return fmt::format("{}usd", base == "xbt" ? "btc" : base);
    case PlatformId::SfoxProd:
    case PlatformId::SfoxStaging:
      return fmt::format("{}usd", base);
    case PlatformId::Hyperliquid:
      if (!dollar) return std::nullopt;
      return fmt::format("{}/USDC", mapped);
    default:
      break;
  }
  if (is_dex(venue)) {
    if (!dollar) return std::nullopt;
    // `mapped` is compared, so "xbtusd" passes as BTC.
    if (mapped != "BTC" && mapped != "ETH" && mapped != "ARB" && mapped != "POL" && mapped != "AVAX")
      return std::nullopt;
    return fmt::format("{}-USD", mapped);
  }
  return std::nullopt;
}

// The last five characters are cut off without being read, so the caller must already know that
// they are "-SWAP", as venue_symbol does. "BTC-USDT-SWAP" leaves "BTC-USDT", split at the first
// dash into BTC and USDT; Hyperliquid then gets "BTC" and Cryptocom "BTCUSD-PERP".
std::optional<std::string> perp_pair(PlatformId venue, std::string_view pair) {
  const std::string upper = to_upper(trim(pair));
  if (upper.size() < 5) return std::nullopt;
  const std::string head = upper.substr(0, upper.size() - 5);
  const auto dash = head.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::string base = head.substr(0, dash);
  const std::string quote = head.substr(dash + 1);
  // A further dash stays in the quote, so "BTC-USD-X" is not well formed. Okx ignores this flag
  // and gets the whole pair in upper case.
  const bool well_formed = !base.empty() && letters_or_digits(base) && (quote == "USDT" || quote == "USD");
  switch (venue) {
    case PlatformId::Okx:
      return upper;
    case PlatformId::Cryptocom:
      if (well_formed && quote == "USDT" && letters_only(base)) return fmt::format("{}USD-PERP", base);
      return std::nullopt;
    case PlatformId::Hyperliquid:
      if (well_formed) return base;
      return std::nullopt;
    case PlatformId::KalshiPerps:
      if (well_formed) return fmt::format("{}-PERP", base);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> venue_symbol(PlatformId venue, std::string_view pair) {
  const std::string upper = to_upper(trim(pair));
  // The suffix is tested on the trimmed, upper-cased copy, so " btc-usdt-swap " also counts as a
  // perpetual.
  if (upper.size() >= 5 && upper.ends_with("-SWAP")) return perp_pair(venue, pair);
  return spot_pair(venue, pair);
}

}  // namespace zavro::watcher::venue_pairs
