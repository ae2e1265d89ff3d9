#pragma once
// The trading rule and its parts, exactly as they are stored in "rules.json",
// listed to the interface and received from it. Plain data: every kind, type
// and condition is a text that its user compares, and the readers accept any
// text. Members stand in the order of their JSON keys.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "watcher/json_rules.hpp"

namespace zavro::watcher::types {

using OptionalText = std::optional<std::string>;

// The token swap that a "wallet_swap" action asks the connected wallet for.
struct WalletSwapSpec {
  std::uint64_t chain_id = 0;
  OptionalText token_in;   // absent: the chain's native coin
  OptionalText token_out;  // absent: the chain's native coin
  OptionalText symbol_in;
  OptionalText symbol_out;
  std::string amount;  // display units, decimal text
  std::uint32_t slippage_bps = 0;
  OptionalText venue;  // absent: best quote across the venues
  std::uint32_t approval_minutes = 5;

  bool operator==(const WalletSwapSpec&) const = default;
};

// What a rule does when it fires.
struct Action {
  std::string type;
  OptionalText side;
  OptionalText currency_pair;
  OptionalText order_type;
  std::optional<double> quantity;
  std::optional<double> price;
  OptionalText quantity_mode;
  std::optional<double> budget_value;
  OptionalText budget_asset;
  OptionalText platform;
  OptionalText template_id;
  std::optional<WalletSwapSpec> wallet_swap;

  bool operator==(const Action&) const = default;
};

struct LinePoint {
  std::int64_t time = 0;  // Unix seconds
  double price = 0;

  bool operator==(const LinePoint&) const = default;
};

struct TrendLine {
  LinePoint from;
  LinePoint to;

  bool operator==(const TrendLine&) const = default;
};

struct IndicatorSpec {
  std::string kind;
  std::string interval;
  std::optional<std::uint32_t> period;
  std::optional<std::uint32_t> slow_period;
  std::optional<std::uint32_t> signal_period;
  std::optional<double> std_dev;
  OptionalText band;

  bool operator==(const IndicatorSpec&) const = default;
};

struct PriceTrigger {
  std::string asset;
  std::string condition;
  double value = 0;
  std::optional<double> baseline_price;
  std::optional<std::int64_t> baseline_set_at;  // Unix milliseconds
  std::optional<TrendLine> line;
  std::optional<IndicatorSpec> indicator;

  bool operator==(const PriceTrigger&) const = default;
};

struct PriceGuard {
  std::string asset;
  std::string condition;
  double value = 0;

  bool operator==(const PriceGuard&) const = default;
};

struct SpreadTrigger {
  std::string pair;
  OptionalText pair_b;
  OptionalText platform_b;
  std::string condition;
  std::optional<double> condition_value;
  bool alert_only = false;
  std::uint64_t poll_seconds = 10;
  std::uint64_t cooldown_seconds = 60;

  bool operator==(const SpreadTrigger&) const = default;
};

struct EventTrigger {
  std::string name;
  std::string condition_value;
  OptionalText window_start;  // RFC 3339
  std::optional<std::uint64_t> window_duration_minutes;

  bool operator==(const EventTrigger&) const = default;
};

std::string default_pnl_scope();

struct PnLTrigger {
  std::string condition;
  double value = 0;
  std::string scope = default_pnl_scope();
  std::uint64_t poll_seconds = 5;

  bool operator==(const PnLTrigger&) const = default;
};

struct Schedule {
  std::string cron;
  std::string description;

  bool operator==(const Schedule&) const = default;
};

struct Rule {
  std::string id;
  std::string name;
  std::string type;
  bool active = false;
  bool one_shot = false;
  std::string createdAt;
  OptionalText platform;
  std::optional<PriceTrigger> trigger;
  std::optional<Schedule> schedule;
  std::optional<SpreadTrigger> spread;
  std::optional<EventTrigger> event;
  std::optional<PnLTrigger> pnl_trigger;
  std::optional<PriceGuard> price_guard;
  std::optional<Action> action;
  std::optional<std::vector<Action>> orders;
  std::optional<std::int64_t> triggeredAt;  // Unix milliseconds
  std::optional<double> lastTriggerPrice;
  // Set by the price watcher after several reads in a row found no price for
  // an active rule (Unix milliseconds of the first of them); cleared when a
  // price comes again.
  std::optional<std::int64_t> priceUnreadableSince;

  bool operator==(const Rule&) const = default;
};

// True when the upper-cased symbol (full Unicode case mapping) contains
// "SWAP" or "PERP".
bool symbol_is_perp(std::string_view symbol);

// The threshold of a trend line at `unix_seconds`: the straight line through
// both points, extended beyond them; flat at `from` when their times are
// equal. Defined for every time: differences are taken without overflow, and
// extreme inputs give a large or infinite value rather than undefined
// behaviour.
double line_projection(const TrendLine& line, std::int64_t unix_seconds);

// The action types whose firing the rule executor sends to the venue as an
// order. The write check holds every one of them to the order's checks, and
// the executor sends only these.
bool places_order(std::string_view action_type);
// How the rule executor carries out an action of this type: true, as an
// order (places_order); false, as the rule's alert ("notify"). Any other
// type (one the write check refuses, stored by an older build) throws
// std::runtime_error before anything is sent.
bool sent_as_order(std::string_view action_type);

// A percentage (of a price move, of a balance) below this, in percent, is
// below the resolution of any venue's prices: a move of 1e-300 % is every
// tick, and prints as a decimal hundreds of digits long.
inline constexpr double kSmallestPercent = 1e-4;

// Why a rule must not be stored or switched on, as one sentence for the
// user naming the field, or nothing when it can be. Every path that writes a
// rule given from outside the store (the interface, the bridge, the cloud
// relay, the assistant) asks this first, and the store asks it again inside
// every switch that turns a rule on; reading never does, so rules stored
// before still load, and switching a rule off is never refused. Types are
// read as the code that runs them reads them: the rule type exactly as the
// loops pick their rules, an order type in any letter case as the venues
// read it. Refused are rules that would fire at once or never:
// a rule type no loop runs; a price rule without a trigger; a schedule rule
// whose cron expression the schedule loop cannot parse; a pair (trigger,
// order, spread, guard) of no visible character; a price condition other
// than "price_above", "price_below", "change_pct_up", "change_pct_down",
// "change_pct_any"; a fixed price (without a trend line) below
// broker::order_value::kSmallestPrice or a percentage below kSmallestPercent;
// an unknown spread, PnL or guard condition; a guard price below the
// smallest price; a venue (the rule's, a leg's, the second spread venue)
// that is not a venue id; an action its rule's loop does not carry out; and
// an order action (places_order, a leg of a spread rule that is not
// alert-only, "wallet_swap") with no side or one other than buy/sell, an
// unknown quantity_mode or order type, no quantity (or, by its
// quantity_mode, no amount) of at least the smallest size, a percentage of
// a balance below the smallest percentage, or a limit order without a limit
// price of at least the smallest price.
std::optional<std::string> write_fault(const Rule& rule);

// Reading and writing. T is any record above or std::vector<Rule> (the rule
// list). Reading throws json_rules::ReadError; read_argument throws
// json_rules::ArgumentError with the command's rejection text. Writing
// throws json_rules::WriteError for a required number that is not finite.
template <class T>
T read_text(std::string_view text);
template <class T>
T read_value(const nlohmann::json& value);
template <class T>
T read_argument(const nlohmann::json& args, std::string_view command, std::string_view key);
template <class T>
nlohmann::json write_value(const T& value);
template <class T>
std::string write_compact(const T& value);
template <class T>
std::string write_pretty(const T& value);

}  // namespace zavro::watcher::types
