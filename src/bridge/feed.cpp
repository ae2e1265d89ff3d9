/*
 * Keeps the venues' price feeds subscribed while mobile access is enabled and at least one stream
 * client is connected. run() wakes every 15 seconds and hands pass() the last known state; pass()
 * compares it with the present one and, on a change, subscribes or unsubscribes the symbols that
 * native_symbol() spells for each enabled venue.
 */
#include "bridge/feed.hpp"

#include <cctype>

#include "bridge/stream.hpp"
#include "helix/registry.hpp"
#include "watcher/settings.hpp"
#include "ws/adapter.hpp"

namespace zavro::bridge::feed {

using helix::platform::PlatformId;

std::optional<std::string> native_symbol(std::string_view base, PlatformId venue) {
  std::string lower(base), upper(base);
  // The cast matters: tolower is undefined for negative char values.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string canonical = lower == "xbt" ? "BTC" : upper;
  switch (venue) {
    case PlatformId::SfoxStaging:
    case PlatformId::SfoxProd:
      return lower + "usd";
    case PlatformId::Coinbase:
      return upper + "-USD";
    case PlatformId::Kraken:
      // Kraken keeps the other name for bitcoin, so "btc" and "xbt" both give "XBTUSD".
      return (lower == "btc" ? std::string("XBT") : upper) + "USD";
    case PlatformId::Cryptocom:
      return upper + "_USDT";
    case PlatformId::Okx:
      return canonical + "-USDT";
    case PlatformId::Binance:
    case PlatformId::Bitget:
      return canonical + "USDT";
    case PlatformId::Bitfinex:
      return "t" + canonical + "USD";
    case PlatformId::Bitstamp:
      return (lower == "xbt" ? std::string("btc") : lower) + "usd";
    case PlatformId::Hyperliquid:
      return canonical + "/USDC";
    case PlatformId::Uniswap:
    case PlatformId::Sushiswap:
    case PlatformId::Aero:
    case PlatformId::Pharaoh:
    case PlatformId::Pancakeswap:
    case PlatformId::Definitive:
    case PlatformId::OkxDex:
      return canonical + "-USD";
    default:
      // No spelling for this venue; pass() then has no symbols and skips it.
      return std::nullopt;
  }
}

bool pass(const platform::AppHandle& app, bool was_active, const Dispatch& dispatch) {
  const auto settings = watcher::settings::load(app);
  const bool active = settings.mobile_enabled && stream::CLIENTS.load() > 0;
  // Only a change acts. Repeating a subscribe on each pass would raise the venues' counts with no
  // matching unsubscribe.
  if (active == was_active) return active;
  for (auto id : helix::registry::enabled_platforms(settings)) {
    if (id == PlatformId::SfoxStaging || id == PlatformId::Kalshi || id == PlatformId::PolymarketUs) continue;
    std::vector<std::string> symbols;
    for (const char* base : kBases) {
      if (auto symbol = native_symbol(base, id)) symbols.push_back(std::move(*symbol));
    }
    if (symbols.empty()) continue;
    // One venue's failure ends only its own turn: were the pass given up
    // half-way, the next one would subscribe the venues before it again and
    // their counts would never come down to zero.
    try {
      auto handle = dispatch(id);
      if (!handle) continue;
      if (active) {
        (*handle)->subscribe(app, symbols);
      } else {
        (*handle)->unsubscribe(app, symbols);
      }
    } catch (...) {
      // The venue's feed reports its own connection problems.
    }
  }
  return active;
}

platform::runtime::Task<void> run(platform::AppHandle app, platform::runtime::Clock& clock) {
  bool active = false;
  for (;;) {
    // Outside the try, so an exception from the sleep ends the loop.
    co_await clock.sleep(std::chrono::seconds(15));
    try {
      auto one_pass = [app, active] { return pass(app, active); };
      // Assigned only when the pass returns; if it throws, the old state stays and the change is
      // seen again.
      active = co_await platform::runtime::run_blocking(std::move(one_pass));
    } catch (...) {
      // The next pass tries again from the same state.
    }
  }
}

}  // namespace zavro::bridge::feed
