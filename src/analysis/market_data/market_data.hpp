#pragma once
// One contract's market, read without credentials from the prediction
// market's public API.

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/runtime.hpp"

namespace zavro::analysis::market_data {

using platform::runtime::Task;

struct Failure {
  std::string text;
  // The client could not be built: nothing was read.
  bool no_client = false;
};
// The market, or why it could not be read.
using MarketResult = std::variant<nlohmann::json, Failure>;

struct KalshiRoot {
  std::string root;  // ends in "/trade-api/v2"
  std::string extra_ca_pem{};
};
// Points the Kalshi read at another root (a loopback fake); nullopt goes
// back to Kalshi's production trade API. Only tests call it.
void use_kalshi_root_for_tests(std::optional<KalshiRoot> root);

// GET "{root}/markets/{ticker}"; the market is the body's "market" when it
// has one, else the whole body.
Task<MarketResult> fetch_kalshi_market(std::string ticker);
// Through the Polymarket US adapter's public gateway.
Task<MarketResult> fetch_polymarket_us_market(std::string market_id);

}  // namespace zavro::analysis::market_data
