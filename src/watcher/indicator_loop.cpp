// The loop that watches the active indicator rules: candles once per venue,
// asset and interval each pass, a crossing fires a rule once per candle.

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "candle_store/candle_store.hpp"
#include "broker/order_value.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "watcher/executor_cap.hpp"
#include "watcher/firing.hpp"
#include "watcher/indicator.hpp"
#include "watcher/loop_support.hpp"
#include "watcher/notify.hpp"

namespace zavro::watcher::indicator {

namespace {

using helix::platform::PlatformId;
using types::Rule;

// Time slept before each pass; the pass's own duration comes on top of it.
constexpr auto kEvery = std::chrono::seconds(30);

using CandleKey = std::tuple<PlatformId, std::string, std::string>;  // venue, asset, interval
using PriceKey = std::pair<PlatformId, std::string>;                   // venue, asset

// Lives for one pass and is shared by its rules, so rules on the same venue, asset and interval
// reuse one read. `failed` remembers candle reads that gave nothing usable, which stops a second
// request within the pass.
struct PassData {
  settings::AppSettings settings;
  std::optional<PlatformId> fallback;
  std::map<PlatformId, broker::AdapterPtr> adapters;
  std::map<CandleKey, std::vector<broker::Candle>> candles;
  std::set<CandleKey> failed;
  // The price each venue gave for an asset this pass: its ask, else its last
  // trade; nothing when neither reads.
  std::map<PriceKey, std::optional<double>> prices;
};

nlohmann::json active_patch(bool active) {
  nlohmann::json changes = nlohmann::json::object();
  changes["active"] = active;
  return changes;
}

nlohmann::json fired_patch(std::int64_t now_ms, double price) {
  nlohmann::json changes = loop::fired_at(now_ms);
  changes["lastTriggerPrice"] = price;
  return changes;
}

// Takes its data by value so the closure owns it while the blocking work runs. The clock is held
// by reference and must outlive the await.
platform::runtime::Task<void> record_candles(platform::AppHandle app, std::string timeframe, std::string venue,
                                             std::string pair, std::vector<broker::Candle> candles,
                                             platform::runtime::Clock& clock) {
  auto record = [app = std::move(app), timeframe = std::move(timeframe), venue = std::move(venue),
                 pair = std::move(pair), candles = std::move(candles), &clock] {
    candle_store::record(app, timeframe, venue, pair, candles, clock);
  };
  co_await platform::runtime::run_blocking(std::move(record));
}

// Returns false when the pass must stop (trading was paused meanwhile).
platform::runtime::Task<bool> step(const platform::AppHandle& app, const Rule& rule, WatchState& state, PassData& pass,
                                   platform::runtime::Clock& clock) {
  // A rule with no resolvable venue or no indicator is passed over; returning true lets the
  // remaining rules run.
  const auto venue = loop::rule_venue(rule.platform, pass.fallback);
  if (!venue || !rule.trigger || !rule.trigger->indicator) co_return true;
  const auto& trigger = *rule.trigger;
  const auto& ind = *trigger.indicator;
  const auto timeframe = timeframe_of(ind.interval);
  if (!timeframe) co_return true;

  auto adapter = pass.adapters.find(*venue);
  if (adapter == pass.adapters.end()) {
    try {
      auto built = co_await loop::build_adapter(*venue);
      adapter = pass.adapters.emplace(*venue, std::move(built)).first;
    } catch (const std::exception&) {
      // A failed build is not cached, so the next rule for this venue tries again.
      co_return true;
    }
  }
  broker::BrokerAdapter& venue_adapter = *adapter->second;

  const CandleKey key{*venue, trigger.asset, ind.interval};
  if (!pass.candles.contains(key) && !pass.failed.contains(key)) {
    std::vector<broker::Candle> candles;
    bool ok = true;
    try {
      candles = co_await venue_adapter.get_ohlcv(trigger.asset, *timeframe);
    } catch (const std::exception&) {
      ok = false;
    }
    // Fewer than three candles is treated like a failed read: nothing is stored, and the rule
    // counts as unread below.
    if (!ok || candles.size() < 3) {
      pass.failed.insert(key);
    } else {
      // Gets a copy of the candles, which must be taken before the move into the cache on the next
      // step.
      co_await record_candles(app, *timeframe, std::string(helix::platform::as_str(*venue)), trigger.asset, candles,
                              clock);
      pass.candles.emplace(key, std::move(candles));
    }
  }
  const PriceKey price_key{*venue, trigger.asset};
  if (!pass.prices.contains(price_key)) {
    std::optional<double> read;
    try {
      const auto quote = co_await venue_adapter.get_price(trigger.asset);
      read = broker::order_value::present(quote.ask);
      if (!read) read = broker::order_value::present(quote.last);
    } catch (const std::exception&) {
    }
    // An empty result is stored too, so a failed price is not requested again this pass and the
    // lookup with at() below finds an entry.
    pass.prices.emplace(price_key, read);
  }
  // Nothing is evaluated on candles or a price that did not read; such a
  // pass counts toward the rule's "cannot read its price" notice.
  auto found = pass.candles.find(key);
  const std::optional<double> read_price = pass.prices.at(price_key);
  if (found == pass.candles.end() || !read_price) {
    co_await loop::price_missed(app, state.unread, rule, venue, clock.now_ms());
    co_return true;
  }
  co_await loop::price_read(state.unread, rule);
  const auto& candles = found->second;

  std::vector<double> closes;
  closes.reserve(candles.size());
  // Index 4 of a candle is its close and index 0 its time in seconds.
  for (const auto& c : candles) closes.push_back(c[4]);
  const double last_time = candles.back()[0];
  // Converting NaN or infinity to an integer is undefined, so the check has to precede the cast.
  if (!std::isfinite(last_time)) co_return true;
  const auto candle_time = static_cast<std::int64_t>(std::trunc(last_time));

  auto computed = series(ind, trigger.condition, closes, trigger.value);
  const auto* s = std::get_if<Series>(&computed);
  if (!s) co_return true;
  // Both "no crossing" and "cannot be decided" end the step here.
  if (crossed(*s, trigger.condition) != std::optional<bool>(true)) co_return true;

  // The crossing stays true on every pass while the same candle is newest, so the remembered
  // candle time prevents a repeat every 30 seconds.
  if (auto mark = state.fired.find(rule.id); mark != state.fired.end() && mark->second == candle_time) co_return true;
  // triggeredAt is in milliseconds and candle time in seconds. A rule fired at 1700000500000 is
  // not fired again on a candle starting at 1700000000. As this time comes from the rule itself,
  // it also holds when a restart has emptied `fired`.
  if (rule.triggeredAt && *rule.triggeredAt / 1000 >= candle_time) co_return true;
  // Pausing blocks order actions but not notifications. The check comes before the candle is
  // marked, so a crossing held back here can still fire on the same candle after trading resumes.
  if (rule.action && rule.action->type != "notify" && loop::trading_paused()) co_return false;

  // Marked before the awaits below, so if one of them throws, the next pass does not act on this
  // candle again.
  state.fired[rule.id] = candle_time;
  if (!rule.action || rule.action->type == "notify") {
    // A one-shot rule that only notifies is switched off before its alert goes out. Order actions
    // bypass this branch and are handed to firing::fire.
    if (rule.one_shot) co_await loop::patch(rule.id, active_patch(false));
    // Ends here without an alert or a fired patch; the code below dereferences the action and
    // relies on this return.
    if (!rule.action) co_return true;
  }

  const double price = *read_price;
  const std::string description = describe(ind, trigger.condition, trigger.value);

  if (rule.action->type == "notify") {
    notify::emit_rich(app, fmt::format("Alert: {}", rule.name),
                      fmt::format("{} {} (price ${:.2f}).", platform::text::to_upper(trigger.asset), description, price),
                      "alert");
    // Stores the firing time that the triggeredAt check reads on later passes, along with the
    // price shown in the alert.
    co_await loop::patch(rule.id, fired_patch(clock.now_ms(), price));
    co_return true;
  }
  // The patch is built before the order starts, so it holds the time and price at the crossing and
  // not those at completion.
  co_await firing::fire(app, rule, venue_adapter, executor::routed(*rule.action, venue), pass.settings, price,
                        std::nullopt, "Order Failed", fired_patch(clock.now_ms(), price));
  co_return true;
}

}  // namespace

platform::runtime::Task<void> pass(platform::AppHandle app, WatchState& state, platform::runtime::Clock& clock) {
  // A pause seen at the start skips the whole pass, notifications included; one that begins later
  // is noticed in step.
  if (loop::trading_paused()) co_return;
  auto all = co_await loop::load_rules();
  if (!all) co_return;
  const auto rules = loop::active_of_type(*all, "indicator_trigger");
  // With no active rules, both memories are dropped, so a rule activated later starts with no
  // remembered candle or missed reads.
  if (rules.empty()) {
    state.fired.clear();
    state.unread.clear();
    co_return;
  }
  // Forgets missed reads of rules that are no longer active, so a rule switched on again starts
  // its count afresh.
  std::erase_if(state.unread, [&rules](const auto& entry) {
    return std::none_of(rules.begin(), rules.end(), [&entry](const Rule& r) { return r.id == entry.first; });
  });
  PassData data;
  data.settings = co_await loop::load_settings(app);
  data.fallback = co_await loop::default_venue(data.settings);
  for (const auto& rule : rules) {
    const bool go_on = co_await step(app, rule, state, data, clock);
    // The remaining rules wait for the next pass.
    if (!go_on) break;
  }
}

platform::runtime::Task<void> run(platform::AppHandle app, platform::runtime::Clock& clock) {
  // Declared outside the loop because the fired candles and missed reads must carry over from pass
  // to pass.
  WatchState state;
  for (;;) {
    co_await clock.sleep(kEvery);
    try {
      // An exception from one rule ends this pass for the rules after it; it is logged below and
      // the loop goes on. The sleep stands outside the try, so an exception from it ends the loop.
      co_await pass(app, state, clock);
    } catch (const std::exception& e) {
      platform::log::line("watcher", fmt::format("indicator pass failed: {}", e.what()));
    }
  }
}

}  // namespace zavro::watcher::indicator
