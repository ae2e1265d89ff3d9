// The venues' display names, in their own small library: the spread watcher
// names venues with them too, and must not link the assistant.
#include <string_view>
#include <utility>

#include "ai/router.hpp"

namespace zavro::ai::router {

std::string_view platform_label(std::string_view venue_id) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"sfox_staging", "SFox (Staging)"}, {"sfox_prod", "SFox (Production)"}, {"coinbase", "Coinbase"},
      {"kraken", "Kraken"},               {"cryptocom", "Crypto.com"},        {"okx", "OKX"},
      {"binance", "Binance"},             {"bitget", "Bitget"},               {"bitfinex", "Bitfinex"},
      {"bitstamp", "Bitstamp"},           {"kalshi", "Kalshi"},               {"kalshi_perps", "Kalshi Perps"},
      {"polymarket_us", "Polymarket US"}, {"uniswap", "Uniswap"},             {"sushiswap", "SushiSwap"},
      {"aero", "Aero"},                   {"pharaoh", "Pharaoh"},             {"pancakeswap", "PancakeSwap"},
      {"hyperliquid", "Hyperliquid"},     {"definitive", "Definitive"},       {"okx_dex", "OKX DEX"},
  };
  for (const auto& [id, label] : kLabels)
    if (id == venue_id) return label;
  return "Unknown";
}

}  // namespace zavro::ai::router
