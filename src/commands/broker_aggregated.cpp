// The cross-venue collections: every enabled venue asked in turn, failures
// left out without a message. The registry (keychain) and the candle files
// are reached on the blocking pool, never on the shared workers.
#include <cmath>
#include <exception>

#include "candle_store/candle_store.hpp"
#include "commands/broker.hpp"
#include "helix/registry.hpp"
#include "lib/command_table.hpp"
#include "watcher/settings.hpp"

namespace zavro::commands::broker {

namespace registry = helix::registry;
using zavro::broker::AdapterPtr;
using zavro::broker::BrokerAdapter;
using platform::runtime::run_blocking;

namespace {

// The count given to both reads of the candle store, the fallback in aggregated_ohlcv and the
// older pages in aggregated_ohlcv_before. What a venue itself returns is not cut to it.
constexpr std::size_t kCachedCandles = 300;

// One enabled venue in both its forms. The id builds the adapter; the key looks up the caller's
// maps, stamps rows and names results, so a caller's map must spell venues as
// helix::platform::as_str does or the venue is skipped.
struct Venue {
  PlatformId id;
  std::string key;
};

// Asks the keychain about every item of every venue.
Task<std::vector<Venue>> enabled_venues(platform::AppHandle app) {
  // The closure owns the app handle, so the job on the blocking pool refers to nothing in this
  // frame. The settings are loaded inside it too.
  auto list = [app = std::move(app)] {
    std::vector<Venue> venues;
    for (auto id : registry::enabled_platforms(watcher::settings::load(app)))
      venues.push_back({id, std::string(helix::platform::as_str(id))});
    return venues;
  };
  co_return co_await run_blocking(std::move(list));
}

// Turns a failed build into a null adapter. The exception is caught inside the closure, so the
// loops below need only a null test to pass over the venue and go on to the next.
Task<AdapterPtr> try_build(PlatformId id) {
  auto build = [id]() -> AdapterPtr {
    try {
      return registry::build_adapter(id);
    } catch (...) {
      return nullptr;
    }
  };
  co_return co_await run_blocking(std::move(build));
}

// The candle store's calls; the first use of a series reads its file and a
// record may write it.
struct Series {
  platform::AppHandle app;
  std::string timeframe;
  std::string venue;
  std::string pair;
};

// Both arguments are taken by value and moved into the job. A caller that still needs its candles
// passes an lvalue and keeps its own copy.
Task<void> record_candles(Series series, std::vector<Candle> candles) {
  auto record = [series = std::move(series), candles = std::move(candles)] {
    candle_store::record(series.app, series.timeframe, series.venue, series.pair, candles);
  };
  co_await run_blocking(std::move(record));
}

Task<std::vector<Candle>> latest_candles(Series series) {
  auto read = [series = std::move(series)] {
    return candle_store::latest(series.app, series.timeframe, series.venue, series.pair, kCachedCandles);
  };
  co_return co_await run_blocking(std::move(read));
}

// An empty optional means that the store cannot answer this page and the venue must be asked. A
// page that is present is final, even with no candles in it: aggregated_ohlcv_before then leaves
// the venue alone.
Task<std::optional<std::vector<Candle>>> cached_page(Series series, std::int64_t before) {
  auto read = [series = std::move(series), before] {
    return candle_store::page_before(series.app, series.timeframe, series.venue, series.pair, before,
                                     kCachedCandles);
  };
  co_return co_await run_blocking(std::move(read));
}

// The pointer leads into the map and is null for a venue without an entry. The callers keep the
// map in their own coroutine frame and do not change it, so the pointer holds across their awaits.
const std::string* pair_of(const std::map<std::string, std::string>& pairs, const std::string& key) {
  auto it = pairs.find(key);
  return it == pairs.end() ? nullptr : &it->second;
}

// The venue's answer, or null when an optional answer is empty.
template <typename T>
T* answered(T& value) {
  return &value;
}
// Overload resolution prefers this more specialised form for an optional, so an empty answer
// leaves the venue out of the map. A plain value takes the form above and is kept. Both point into
// the argument, which lets the caller move the value out.
template <typename T>
T* answered(std::optional<T>& value) {
  return value ? &*value : nullptr;
}

// Every enabled venue's rows, each stamped with its venue.
template <typename Row, typename Ask>
Task<std::vector<Row>> rows_of_every_venue(platform::AppHandle app, Ask ask) {
  std::vector<Row> all;
  const auto venues = co_await enabled_venues(app);
  for (const auto& venue : venues) {
    auto adapter = co_await try_build(venue.id);
    if (!adapter) continue;
    try {
      // The adapter and the closure both live in this frame while the venue answers. Venues are
      // awaited one after another, so rows keep the order of the venue list: if the second of
      // three throws, the result is the first's rows followed by the third's.
      auto rows = co_await ask(*adapter);
      for (auto& row : rows) {
        row.platform = venue.key;
        all.push_back(std::move(row));
      }
    } catch (...) {
    }
  }
  co_return all;
}

// One answer per enabled venue that has a pair, keyed by venue.
template <typename Value, typename Ask>
Task<std::map<std::string, Value>> answer_of_every_venue(platform::AppHandle app,
                                                         std::map<std::string, std::string> pairs, Ask ask) {
  std::map<std::string, Value> result;
  // Without pairs there is nothing to ask, so the registry is not consulted at all.
  if (pairs.empty()) co_return result;
  const auto venues = co_await enabled_venues(app);
  for (const auto& venue : venues) {
    // Looked up before the adapter is built, so a venue that the caller did not name costs no
    // build.
    const auto* pair = pair_of(pairs, venue.key);
    if (!pair) continue;
    auto adapter = co_await try_build(venue.id);
    if (!adapter) continue;
    try {
      auto answer = co_await ask(*adapter, *pair);
      if (auto* value = answered(answer)) result[venue.key] = std::move(*value);
    } catch (...) {
    }
  }
  co_return result;
}

// Cuts a candle's time to whole seconds, towards zero: 1699.9 gives 1699. The bounds come first
// because casting a double outside the 64-bit range is undefined. The comparisons are negated so
// that NaN, which fails every comparison, gives the maximum and is then dropped by the "before"
// filter.
std::int64_t whole_seconds(double time) {
  if (!(time < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
  if (!(time > -9.2e18)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(time);
}

}  // namespace

Task<std::vector<Balance>> aggregated_balances(platform::AppHandle app) {
  return rows_of_every_venue<Balance>(app, [](BrokerAdapter& adapter) { return adapter.get_balances(); });
}

Task<std::vector<Position>> aggregated_positions(platform::AppHandle app) {
  return rows_of_every_venue<Position>(app, [](BrokerAdapter& adapter) { return adapter.get_positions(); });
}

// The closure owns the status text and is moved into the helper's coroutine frame, so the text
// outlives this function, which has returned by the time the venues are asked.
Task<std::vector<Order>> aggregated_orders(platform::AppHandle app, std::string status) {
  return rows_of_every_venue<Order>(
      app, [status = std::move(status)](BrokerAdapter& adapter) { return adapter.get_orders(status); });
}

Task<std::map<std::string, PriceData>> aggregated_ticker(platform::AppHandle app,
                                                         std::map<std::string, std::string> pairs) {
  return answer_of_every_venue<PriceData>(
      app, std::move(pairs), [](BrokerAdapter& adapter, const std::string& pair) { return adapter.get_price(pair); });
}

Task<std::map<std::string, FundingRate>> aggregated_funding_rates(platform::AppHandle app,
                                                                  std::map<std::string, std::string> pairs) {
  return answer_of_every_venue<FundingRate>(app, std::move(pairs), [](BrokerAdapter& adapter, const std::string& pair) {
    return adapter.get_funding_rate(pair);
  });
}

// Each venue with a pair gives its fresh candles, which are also recorded, or else its stored
// ones. A venue with neither has no entry in the result.
Task<std::map<std::string, std::vector<Candle>>> aggregated_ohlcv(platform::AppHandle app,
                                                                  std::map<std::string, std::string> pairs,
                                                                  std::string timeframe) {
  std::map<std::string, std::vector<Candle>> result;
  if (pairs.empty()) co_return result;
  const auto venues = co_await enabled_venues(app);
  // Kept so that a chart every venue failed is told why, not shown as empty.
  std::exception_ptr first_failure;
  // Set by any reply, even one without candles, so an empty market is told apart from a failure.
  bool answered = false;
  for (const auto& venue : venues) {
    const auto* pair = pair_of(pairs, venue.key);
    if (!pair) continue;
    auto adapter = co_await try_build(venue.id);
    if (!adapter) continue;
    Series series{app, timeframe, venue.key, *pair};
    std::vector<Candle> fetched;
    try {
      fetched = co_await adapter->get_ohlcv(*pair, timeframe);
      answered = true;
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
      fetched.clear();
    }
    if (!fetched.empty()) {
      // The series is moved away here, which is sound only because this branch continues before
      // the cache read below. The candles are copied into the call, since the next line still
      // needs them.
      co_await record_candles(std::move(series), fetched);
      result[venue.key] = std::move(fetched);
      continue;
    }
    // Reached after a failed fetch and after an empty reply alike.
    auto cached = co_await latest_candles(std::move(series));
    if (!cached.empty()) result[venue.key] = std::move(cached);
  }
  // If two venues throw and neither has stored candles, the first error is rethrown. If one throws
  // and the other replies with no candles, the caller gets an empty map. An adapter that could not
  // be built records no failure, so it does not count here.
  if (result.empty() && !answered && first_failure) std::rethrow_exception(first_failure);
  co_return result;
}

// Pages back in time, each venue from its own limit in seconds. A venue must appear in both maps
// to be asked; the store is tried first and the network only when it has no page.
Task<std::map<std::string, std::vector<Candle>>> aggregated_ohlcv_before(
    platform::AppHandle app, std::map<std::string, std::string> pairs, std::string timeframe,
    std::map<std::string, std::int64_t> before) {
  std::map<std::string, std::vector<Candle>> result;
  const auto venues = co_await enabled_venues(app);
  for (const auto& venue : venues) {
    const auto* pair = pair_of(pairs, venue.key);
    auto limit = before.find(venue.key);
    if (!pair || limit == before.end()) continue;
    const std::int64_t until = limit->second;
    Series series{app, timeframe, venue.key, *pair};
    // Passed as a copy, because the series is needed again to record what the venue returns.
    auto page = co_await cached_page(series, until);
    if (page) {
      result[venue.key] = std::move(*page);
      continue;
    }
    std::vector<Candle> fetched;
    auto adapter = co_await try_build(venue.id);
    if (adapter) {
      try {
        fetched = co_await adapter->get_ohlcv_before(*pair, timeframe, until);
      } catch (...) {
        fetched.clear();
      }
    }
    std::vector<Candle> kept;
    // Keeps only candles strictly before the limit, whatever the venue sent. With a limit of
    // 1700000000, a candle at 1699999999.5 stays and one at 1700000000 goes. Only the kept ones
    // are recorded.
    for (const auto& c : fetched)
      if (whole_seconds(c[0]) < until) kept.push_back(c);
    if (!kept.empty()) co_await record_candles(std::move(series), kept);
    // Stored even when empty, so a venue that failed still has an entry, unlike in
    // aggregated_ohlcv.
    result[venue.key] = std::move(kept);
  }
  co_return result;
}

// Works on the positions of the venues that answered, since aggregated_positions drops the others.
// A refusal by the calculation becomes a command rejection carrying its JSON form.
Task<zavro::broker::perp_roi::PerpRoi> perp_roi_snapshot(platform::AppHandle app) {
  auto positions = co_await aggregated_positions(app);
  auto outcome = zavro::broker::perp_roi::aggregate_perp_roi(positions);
  if (auto* refusal = std::get_if<zavro::broker::perp_roi::PerpRoiError>(&outcome))
    throw lib::CommandRejection(zavro::broker::OrderedJson(*refusal));
  co_return std::get<zavro::broker::perp_roi::PerpRoi>(outcome);
}

}  // namespace zavro::commands::broker
