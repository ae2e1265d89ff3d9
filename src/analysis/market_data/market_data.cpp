/*
 * Reads one market as raw JSON, from Kalshi over HTTP or through the Polymarket US adapter, and
 * turns an exception thrown during the read into a Failure, so callers branch on the variant
 * instead of catching. The Kalshi root is chosen anew on each call, the test override if one is
 * set and production otherwise. The adapter is built in a try block of its own, which keeps a
 * client that never existed apart from a read that failed.
 */
#include "analysis/market_data/market_data.hpp"

#include <fmt/format.h>

#include "broker/kalshi.hpp"
#include "broker/polymarket_us.hpp"
#include "broker/rest.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"

namespace zavro::analysis::market_data {

namespace http = platform::http;

namespace {

constexpr std::chrono::milliseconds kTimeout{15000};

broker::rest::TestHosts<KalshiRoot> g_kalshi_root;

KalshiRoot production_root() {
  return {broker::kalshi::production_hosts().trade_production + std::string(broker::kalshi::kApiPath)};
}

}  // namespace

void use_kalshi_root_for_tests(std::optional<KalshiRoot> root) { g_kalshi_root.use(std::move(root)); }

Task<MarketResult> fetch_kalshi_market(std::string ticker) {
  const auto root = g_kalshi_root.get_or(production_root());
  try {
    http::HttpClient client({.timeout = kTimeout, .extra_ca_pem = root.extra_ca_pem});
    // Encoded so that the ticker names one market and never another path;
    // real tickers (letters, digits, "-", ".") pass unchanged.
    auto response = co_await client.get(fmt::format("{}/markets/{}", root.root, platform::json::percent_encode(ticker)));
    if (!response.ok()) co_return Failure{fmt::format("Kalshi market fetch failed: HTTP {}", response.status_text())};
    auto body = response.json();
    // Anything without a "market" member, even an array or null, still counts as success, so the
    // caller must check the shape.
    if (body.is_object() && body.contains("market")) co_return body["market"];
    co_return body;
  } catch (const std::exception& e) {
    co_return Failure{e.what()};
  }
}

Task<MarketResult> fetch_polymarket_us_market(std::string market_id) {
  std::unique_ptr<broker::polymarket_us::PolymarketUsAdapter> adapter;
  try {
    adapter = broker::polymarket_us::PolymarketUsAdapter::public_only();
  } catch (const std::exception& e) {
    co_return Failure{e.what(), true};
  }
  try {
    // Awaited here, inside the try, so that exceptions from the adapter's task reach the handler
    // below.
    co_return co_await adapter->fetch_market_raw(std::move(market_id));
  } catch (const std::exception& e) {
    co_return Failure{e.what()};
  }
}

}  // namespace zavro::analysis::market_data
