#pragma once
// The spread watcher: about once a second, evaluates each active
// "spread_trigger" rule whose poll interval has run out against the top of
// the order book, and alerts or places the rule's legs when its condition
// holds. "any_venue_arb" rules go to the any-venue arbitrage scan, which
// compares one pair across every venue that lists it.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "broker/mod.hpp"
#include "helix/platform.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "watcher/notification.hpp"
#include "watcher/settings.hpp"
#include "watcher/types.hpp"
#include "watcher/unread.hpp"

namespace zavro::watcher::spread {

using helix::platform::PlatformId;
using Instant = std::chrono::steady_clock::time_point;

struct WatchState {
  std::map<std::string, Instant, std::less<>> poll_marks;
  // Keyed by rule id, or "{id}|{seller}>{buyer}" for a pair of venues.
  std::map<std::string, Instant, std::less<>> fire_marks;
  std::map<std::string, std::string, std::less<>> error_marks;
  // Rules whose last passes could read no price, by id.
  loop::UnreadRules unread;
};

struct Mark {
  std::string side;  // "bid" or "ask"
  double price = 0;
  bool second_venue = false;
  bool is_perp = false;
};

// What one evaluation found: whether the condition holds, the text shown in
// the alert and the prices to mark.
struct Evaluation {
  bool holds = false;
  std::string text;
  std::vector<Mark> marks;
};

// The venue's order book, or for a price-only venue its price as a book.
platform::runtime::Task<broker::Orderbook> top_of_book(broker::BrokerAdapter& adapter, std::string pair,
                                                       bool price_only);

// Notifies "Spread rule error" once while the same message repeats.
void report_error(const platform::AppHandle& app, std::map<std::string, std::string, std::less<>>& error_marks,
                  const types::Rule& rule, const std::string& message);

std::vector<types::Highlight> marks_to_highlights(const std::vector<Mark>& marks, const std::string& venue_name,
                                                  const std::string& second_venue_name);

// The condition of a single- or cross-pair rule against book A (and B for
// "cross_pair_arb"); throws for an unknown condition.
Evaluation evaluate(const types::SpreadTrigger& trigger, const broker::Orderbook& a, const broker::Orderbook* b);

// Price-only venues answer from one price request instead of a book.
bool is_price_only(PlatformId venue, bool hyperliquid_agent);

// One pass (after the sleep); false when there was no active spread rule.
platform::runtime::Task<bool> pass(platform::AppHandle app, WatchState& state, platform::runtime::Clock& clock);

platform::runtime::Task<void> run(platform::AppHandle app,
                                  platform::runtime::Clock& clock = platform::runtime::system_clock());

// ------------------------------------------------------ any-venue arbitrage

struct VenueQuote {
  std::optional<double> bid;
  std::optional<double> ask;
  std::string quote;  // "USDT" or "USD"
  bool is_perp = false;
  PlatformId platform{};
};

struct BestArb {
  VenueQuote seller;
  VenueQuote buyer;
  double bid = 0;
  double ask = 0;
  double margin = 0;
};

using Cooling = std::function<bool(PlatformId seller, PlatformId buyer)>;

std::optional<BestArb> best_arb(const std::vector<VenueQuote>& quotes, const Cooling& cooling);

struct Target {
  PlatformId venue;
  std::string symbol;
  bool operator==(const Target&) const = default;
};
// The venues (in market-data order) that list the pair, with their symbols.
std::vector<Target> any_venue_targets(const std::vector<PlatformId>& market_platforms, const std::string& pair);

std::string pair_display(const std::string& pair);

// Bounds each venue's read in the scan.
inline constexpr std::chrono::seconds kVenueReadLimit{8};

platform::runtime::Task<void> check_any_venue_arb(const settings::AppSettings& settings, const types::Rule& rule,
                                                  platform::AppHandle app, WatchState& state,
                                                  platform::runtime::Clock& clock);

}  // namespace zavro::watcher::spread
