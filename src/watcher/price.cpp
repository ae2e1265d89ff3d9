/*
 * Reads the prices the active "price_trigger" rules need and fires those whose condition has just
 * begun to hold. run waits and calls pass, which works in two stages: it first groups rules by
 * venue and fetches each quote, then walks the rules in file order and hands firings to fire.
 * WatchState, owned by run, keeps the fired ids and the counts of failed reads between passes. A
 * rule must leave its condition in a successful read before it can fire again.
 */
#include "watcher/executor_cap.hpp"
#include "watcher/price.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "broker/mod.hpp"
#include "broker/order_value.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "watcher/firing.hpp"
#include "watcher/limit_swap.hpp"
#include "watcher/loop_support.hpp"
#include "watcher/notify.hpp"

namespace zavro::watcher::price {

namespace {

using helix::platform::PlatformId;
using types::Rule;

// The sides that read as prices; a side the venue did not give is absent.
struct Quote {
  std::optional<double> ask;
  std::optional<double> bid;
};

// What one pass gathered from a venue, with quotes keyed by asset. An asset missing from the map
// could not be read; a Quote with both sides absent means the venue answered with nothing usable.
struct Venue {
  broker::AdapterPtr adapter;
  std::map<std::string, Quote, std::less<>> prices;
};

bool is_one_of(const std::string& text, std::initializer_list<std::string_view> options) {
  return std::find(options.begin(), options.end(), text) != options.end();
}

// Puts the time and the price in one patch, so the rule receives both in a single write.
nlohmann::json fired_patch(std::int64_t now_ms, double price) {
  nlohmann::json changes = loop::fired_at(now_ms);
  changes["lastTriggerPrice"] = price;
  return changes;
}

nlohmann::json active_patch(bool active) {
  nlohmann::json changes = nlohmann::json::object();
  changes["active"] = active;
  return changes;
}

// Takes one of three routes: no action, a wallet swap the user must approve, or the order
// executor. Most parameters are references, so the caller has to await this task at once; a
// spawned one could outlive them.
platform::runtime::Task<void> fire(const platform::AppHandle& app, const Rule& rule, PlatformId venue,
                                   broker::BrokerAdapter& adapter, double price,
                                   const settings::AppSettings& settings, platform::runtime::Clock& clock) {
  if (!rule.action) {
    if (rule.one_shot) co_await loop::patch(rule.id, active_patch(false));
    co_return;
  }
  const auto& action = *rule.action;
  if (action.type == "wallet_swap") {
    // Taken before the swap is requested, because rearm needs this mark if the request throws.
    const firing::Mark mark = co_await firing::begin(rule);
    const std::int64_t now_ms = clock.now_ms();
    std::optional<std::int64_t> expires_at;
    std::string error;
    try {
      expires_at = limit_swap::request(app, rule, action, price, now_ms);
    } catch (const std::exception& e) {
      // Only the text is kept here, as C++ does not allow co_await inside a catch handler and
      // rearm has to be awaited.
      error = e.what();
    }
    if (expires_at) {
      // expires_at is in Unix seconds, hence the division. With 599 seconds left the message says
      // 9 min, and a time already past gives 0.
      const std::int64_t left = std::max<std::int64_t>(0, *expires_at - now_ms / 1000);
      notify::emit_rich(app, fmt::format("Limit order hit: {}", rule.name),
                        fmt::format("Price ${:.2f} reached your limit. Approve the swap in your wallet within {} min.",
                                    price, left / 60),
                        "order");
      co_await loop::patch(rule.id, fired_patch(now_ms, price));
    } else {
      notify::emit_rich(app, "Limit order waiting", fmt::format("{}: {}", rule.name, error), "error");
      co_await firing::rearm(rule, mark);
    }
    co_return;
  }

  std::optional<std::vector<types::Highlight>> highlights;
  if (action.type == "notify") {
    // pass skips rules without a trigger before calling fire, which is what allows this
    // dereference.
    const auto& condition = rule.trigger->condition;
    const bool bid_side = condition == "price_below" || condition == "change_pct_down";
    highlights = std::vector<types::Highlight>{{std::string(helix::platform::as_str(venue)), bid_side ? "bid" : "ask",
                                                price, types::symbol_is_perp(rule.trigger->asset)}};
  }
  // The action is routed to the venue whose price was tested, which may be the default one when
  // the rule names none.
  co_await firing::fire(app, rule, adapter, executor::routed(action, venue), settings, price, std::move(highlights),
                        "Order Failed", fired_patch(clock.now_ms(), price));
}

// A rule the pass found no price for: after a few misses in a row the rule
// says so on its card, and the user is told once.
platform::runtime::Task<void> missed(const platform::AppHandle& app, WatchState& state, const Rule& rule,
                                     std::optional<PlatformId> venue, std::int64_t now_ms) {
  co_await loop::price_missed(app, state.unread, rule, venue, now_ms);
}

platform::runtime::Task<void> read_again(WatchState& state, const Rule& rule) {
  co_await loop::price_read(state.unread, rule);
}

}  // namespace

// A setting of 250 gives 1000 ms and 5000 stays 5000, so a zero cannot turn the loop into a busy
// one.
std::chrono::milliseconds period(std::uint64_t poll_ms) {
  return std::chrono::milliseconds(std::max<std::uint64_t>(poll_ms, 1000));
}

bool condition_holds(const types::PriceTrigger& trigger, double p, std::int64_t now_s) {
  // A trend line replaces the fixed value for whichever condition follows, so the threshold can
  // move from pass to pass.
  const double t = trigger.line ? types::line_projection(*trigger.line, now_s) : trigger.value;
  const auto& c = trigger.condition;
  if (c == "price_above") return p >= t;
  if (c == "price_below") return p <= t;
  if (!is_one_of(c, {"change_pct_up", "change_pct_down", "change_pct_any"})) return false;
  // Percentage moves divide by the baseline. Written as a negated comparison, the test turns away
  // NaN as well as zero and negative values.
  if (!trigger.baseline_price || !(*trigger.baseline_price > 0)) return false;
  const double b = *trigger.baseline_price;
  // From a baseline of 200, a price of 210 is a move of 5, which meets a threshold of 5 for up and
  // any; 190 meets it for down and any.
  if (c == "change_pct_up") return (p - b) / b * 100 >= t;
  if (c == "change_pct_down") return (b - p) / b * 100 >= t;
  return std::fabs(p - b) / b * 100 >= t;
}

platform::runtime::Task<void> pass(platform::AppHandle app, WatchState& state, const settings::AppSettings& settings,
                                   platform::runtime::Clock& clock) {
  if (loop::trading_paused()) co_return;
  auto all = co_await loop::load_rules();
  if (!all) co_return;
  const auto rules = loop::active_of_type(*all, "price_trigger");
  if (rules.empty()) {
    state.fired.clear();
    state.unread.clear();
    co_return;
  }
  // Forgets the missed reads of rules no longer active, so one that is switched on again starts
  // counting from zero.
  std::erase_if(state.unread, [&rules](const auto& entry) {
    return std::none_of(rules.begin(), rules.end(), [&entry](const Rule& r) { return r.id == entry.first; });
  });
  const auto fallback = co_await loop::default_venue(settings);
  // Runs parallel to rules: an entry is pushed even when no venue is found, so index i means the
  // same rule in both. The groups hold pointers into rules, which must not change during the pass.
  std::vector<std::optional<PlatformId>> venue_of;
  venue_of.reserve(rules.size());
  std::map<PlatformId, std::vector<const Rule*>> groups;
  for (const auto& rule : rules) {
    venue_of.push_back(loop::rule_venue(rule.platform, fallback));
    if (venue_of.back()) groups[*venue_of.back()].push_back(&rule);
  }

  std::map<PlatformId, Venue> venues;
  for (const auto& [id, group] : groups) {
    Venue venue;
    try {
      venue.adapter = co_await loop::build_adapter(id);
    } catch (const std::exception&) {
      // The venue stays out of the map, so its rules find no quote below and are counted as
      // missed.
      continue;
    }
    for (const Rule* rule : group) {
      if (!rule->trigger) continue;
      const std::string& asset = rule->trigger->asset;
      // Rules on the same asset share one request per venue. A request that threw stored nothing,
      // so the next rule on that asset asks again.
      if (venue.prices.contains(asset)) continue;
      try {
        auto data = co_await venue.adapter->get_price(asset);
        venue.prices.emplace(asset, Quote{broker::order_value::present(data.ask), broker::order_value::present(data.bid)});
      } catch (const std::exception&) {
        // Left out of this pass; its rules neither fire nor re-arm.
      }
    }
    venues.emplace(id, std::move(venue));
  }

  // Read once after the quotes are in, so all trend lines in this pass are projected to the same
  // second.
  const std::int64_t now_ms = clock.now_ms();
  const std::int64_t now_s = now_ms / 1000;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const Rule& rule = rules[i];
    if (!rule.trigger) continue;
    Venue* venue = nullptr;
    const Quote* quote = nullptr;
    if (venue_of[i]) {
      if (auto found = venues.find(*venue_of[i]); found != venues.end()) {
        venue = &found->second;
        if (auto q = venue->prices.find(rule.trigger->asset); q != venue->prices.end()) quote = &q->second;
      }
    }
    // A miss leaves fired untouched: a rule that fired before a gap in prices does not fire again
    // if its condition still holds afterwards.
    if (!quote) {
      co_await missed(app, state, rule, venue_of[i], now_ms);
      continue;
    }
    // With ask 101 and bid 99, a wallet swap that sells is tested at 99 and other rules at 101. If
    // the bid is absent, the sell falls back to the ask.
    std::optional<double> read = quote->ask;
    if (rule.action && rule.action->type == "wallet_swap" && rule.action->side == "sell" && quote->bid)
      read = quote->bid;
    if (!read) {
      co_await missed(app, state, rule, venue_of[i], now_ms);
      continue;
    }
    co_await read_again(state, rule);
    const double price = *read;
    // The set turns a level into an edge: with price_above 100, reads of 101, 102, 99 and 100
    // fire, stay silent, re-arm and fire.
    if (!condition_holds(*rule.trigger, price, now_s)) {
      state.fired.erase(rule.id);
      continue;
    }
    if (state.fired.contains(rule.id)) continue;
    // The pause may have come on while this pass was reading prices.
    if (loop::trading_paused()) co_return;
    // Stored before fire is awaited, so if that throws and ends the pass, the next pass does not
    // fire the rule again while the condition holds. A quote was found, so the venue and its
    // adapter are set here.
    state.fired.insert(rule.id);
    co_await fire(app, rule, *venue_of[i], *venue->adapter, price, settings, clock);
  }
}

platform::runtime::Task<void> run(platform::AppHandle app, platform::runtime::Clock& clock) {
  WatchState state;
  for (;;) {
    bool failed = false;
    try {
      // Settings are read again each round, so a changed poll_ms applies from the next wait.
      auto settings = co_await loop::load_settings(app);
      co_await clock.sleep(period(settings.poll_ms));
      co_await pass(app, state, settings, clock);
    } catch (const std::exception& e) {
      platform::log::line("watcher", fmt::format("price pass failed: {}", e.what()));
      failed = true;
    }
    // load_settings can throw before the normal wait is reached, so this pause keeps repeated
    // failures from spinning. It sits after the try because a handler cannot co_await.
    if (failed) co_await clock.sleep(std::chrono::seconds(1));
  }
}

}  // namespace zavro::watcher::price
