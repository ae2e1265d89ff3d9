// The cross-venue collections: every enabled venue asked in turn, failures
// left out without a message.
#include <cmath>

#include "candle_store/candle_store.hpp"
#include "commands/broker.hpp"
#include "helix/registry.hpp"
#include "lib/command_table.hpp"
#include "watcher/settings.hpp"

namespace zavro::commands::broker {

namespace registry = helix::registry;
using zavro::broker::AdapterPtr;

namespace {

constexpr std::size_t kCachedCandles = 300;

struct Venue {
  PlatformId id;
  std::string key;
};

std::vector<Venue> enabled_venues(const platform::AppHandle& app) {
  std::vector<Venue> venues;
  for (auto id : registry::enabled_platforms(watcher::settings::load(app)))
    venues.push_back({id, std::string(helix::platform::as_str(id))});
  return venues;
}

AdapterPtr try_build(PlatformId id) {
  try {
    return registry::build_adapter(id);
  } catch (...) {
    return nullptr;
  }
}

const std::string* pair_of(const std::map<std::string, std::string>& pairs, const std::string& key) {
  auto it = pairs.find(key);
  return it == pairs.end() ? nullptr : &it->second;
}

std::int64_t whole_seconds(double time) {
  if (!(time < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
  if (!(time > -9.2e18)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(time);
}

}  // namespace

Task<std::vector<Balance>> aggregated_balances(platform::AppHandle app) {
  std::vector<Balance> all;
  for (const auto& venue : enabled_venues(app)) {
    auto adapter = try_build(venue.id);
    if (!adapter) continue;
    try {
      auto rows = co_await adapter->get_balances();
      for (auto& row : rows) {
        row.platform = venue.key;
        all.push_back(std::move(row));
      }
    } catch (...) {
    }
  }
  co_return all;
}

Task<std::vector<Position>> aggregated_positions(platform::AppHandle app) {
  std::vector<Position> all;
  for (const auto& venue : enabled_venues(app)) {
    auto adapter = try_build(venue.id);
    if (!adapter) continue;
    try {
      auto rows = co_await adapter->get_positions();
      for (auto& row : rows) {
        row.platform = venue.key;
        all.push_back(std::move(row));
      }
    } catch (...) {
    }
  }
  co_return all;
}

Task<std::vector<Order>> aggregated_orders(platform::AppHandle app, std::string status) {
  std::vector<Order> all;
  for (const auto& venue : enabled_venues(app)) {
    auto adapter = try_build(venue.id);
    if (!adapter) continue;
    try {
      auto rows = co_await adapter->get_orders(status);
      for (auto& row : rows) {
        row.platform = venue.key;
        all.push_back(std::move(row));
      }
    } catch (...) {
    }
  }
  co_return all;
}

Task<std::map<std::string, PriceData>> aggregated_ticker(platform::AppHandle app,
                                                         std::map<std::string, std::string> pairs) {
  std::map<std::string, PriceData> result;
  if (pairs.empty()) co_return result;
  for (const auto& venue : enabled_venues(app)) {
    const auto* pair = pair_of(pairs, venue.key);
    if (!pair) continue;
    auto adapter = try_build(venue.id);
    if (!adapter) continue;
    try {
      auto price = co_await adapter->get_price(*pair);
      result[venue.key] = std::move(price);
    } catch (...) {
    }
  }
  co_return result;
}

Task<std::map<std::string, FundingRate>> aggregated_funding_rates(platform::AppHandle app,
                                                                  std::map<std::string, std::string> pairs) {
  std::map<std::string, FundingRate> result;
  if (pairs.empty()) co_return result;
  for (const auto& venue : enabled_venues(app)) {
    const auto* pair = pair_of(pairs, venue.key);
    if (!pair) continue;
    auto adapter = try_build(venue.id);
    if (!adapter) continue;
    try {
      auto rate = co_await adapter->get_funding_rate(*pair);
      if (rate) result[venue.key] = std::move(*rate);
    } catch (...) {
    }
  }
  co_return result;
}

Task<std::map<std::string, std::vector<Candle>>> aggregated_ohlcv(platform::AppHandle app,
                                                                  std::map<std::string, std::string> pairs,
                                                                  std::string timeframe) {
  std::map<std::string, std::vector<Candle>> result;
  if (pairs.empty()) co_return result;
  for (const auto& venue : enabled_venues(app)) {
    const auto* pair = pair_of(pairs, venue.key);
    if (!pair) continue;
    auto adapter = try_build(venue.id);
    if (!adapter) continue;
    std::vector<Candle> fetched;
    try {
      fetched = co_await adapter->get_ohlcv(*pair, timeframe);
    } catch (...) {
      fetched.clear();
    }
    if (!fetched.empty()) {
      candle_store::record(app, timeframe, venue.key, *pair, fetched);
      result[venue.key] = std::move(fetched);
      continue;
    }
    auto cached = candle_store::latest(app, timeframe, venue.key, *pair, kCachedCandles);
    if (!cached.empty()) result[venue.key] = std::move(cached);
  }
  co_return result;
}

Task<std::map<std::string, std::vector<Candle>>> aggregated_ohlcv_before(
    platform::AppHandle app, std::map<std::string, std::string> pairs, std::string timeframe,
    std::map<std::string, std::int64_t> before) {
  std::map<std::string, std::vector<Candle>> result;
  for (const auto& venue : enabled_venues(app)) {
    const auto* pair = pair_of(pairs, venue.key);
    auto limit = before.find(venue.key);
    if (!pair || limit == before.end()) continue;
    const std::int64_t until = limit->second;
    if (auto page = candle_store::page_before(app, timeframe, venue.key, *pair, until, kCachedCandles)) {
      result[venue.key] = std::move(*page);
      continue;
    }
    std::vector<Candle> fetched;
    if (auto adapter = try_build(venue.id)) {
      try {
        fetched = co_await adapter->get_ohlcv_before(*pair, timeframe, until);
      } catch (...) {
        fetched.clear();
      }
    }
    std::vector<Candle> kept;
    for (const auto& c : fetched)
      if (whole_seconds(c[0]) < until) kept.push_back(c);
    candle_store::record(app, timeframe, venue.key, *pair, kept);
    result[venue.key] = std::move(kept);
  }
  co_return result;
}

Task<zavro::broker::perp_roi::PerpRoi> perp_roi_snapshot(platform::AppHandle app) {
  auto positions = co_await aggregated_positions(app);
  auto outcome = zavro::broker::perp_roi::aggregate_perp_roi(positions);
  if (auto* refusal = std::get_if<zavro::broker::perp_roi::PerpRoiError>(&outcome))
    throw lib::CommandRejection(nlohmann::json(zavro::broker::OrderedJson(*refusal)));
  co_return std::get<zavro::broker::perp_roi::PerpRoi>(outcome);
}

}  // namespace zavro::commands::broker
