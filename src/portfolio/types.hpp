#pragma once
// The records of portfolio rebalancing: target allocations (templates), the
// plan of one exchange account, and the stored record of a rebalance run
// with its accounts and orders. Each has one JSON form, read strictly and
// written in declared member order by the shared record framework.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zavro::portfolio::types {

// ------------------------------------------------------------- templates

struct TemplateAsset {
  std::string symbol;
  double target_weight = 0;  // percent
  std::string asset_type;    // "crypto", "stablecoin" or "fiat"
  bool operator==(const TemplateAsset&) const = default;
};

struct AllocationTemplate {
  std::string id;  // "tpl_{unix ms}"
  std::string name;
  std::vector<TemplateAsset> assets;
  std::string created_at;  // RFC 3339 UTC
  std::string updated_at;
  bool operator==(const AllocationTemplate&) const = default;
};

// ----------------------------------------------------------------- plans

struct DriftRow {
  std::string symbol;
  std::string asset_type;
  double target_weight = 0;
  double current_weight = 0;
  double current_qty = 0;
  double price = 0;  // order price, USD per unit
  double current_usd = 0;
  double target_usd = 0;
  double delta_usd = 0;  // above 0: buy
  double drift = 0;      // percentage points
  bool unlisted = false;
  bool operator==(const DriftRow&) const = default;
};

struct PlannedOrder {
  std::string action;  // "BUY" or "SELL"
  std::string symbol;
  std::string asset_type;
  double qty = 0;
  double notional_usd = 0;
  double price = 0;
  double est_fee_usd = 0;
  double drift_before = 0;
  double drift_after = 0;
  bool unlisted = false;
  bool operator==(const PlannedOrder&) const = default;
};

struct SkippedOrder {
  std::string action;
  std::string symbol;
  double notional_usd = 0;
  std::string reason;
  bool operator==(const SkippedOrder&) const = default;
};

struct AccountPlan {
  std::string platform;
  double portfolio_value_usd = 0;
  std::string snapshot_at;
  std::vector<DriftRow> rows;
  std::vector<PlannedOrder> orders;  // every SELL, then every BUY
  std::vector<SkippedOrder> skipped;
  bool has_unlisted = false;
  double est_total_fees_usd = 0;
  double max_abs_drift = 0;
  std::optional<std::string> error;
  bool operator==(const AccountPlan&) const = default;
};

enum class ExecStrategy { Market, Limit };

// Nothing gives Market; otherwise the ASCII-lower-cased text "limit" gives
// Limit and anything else Market.
ExecStrategy strategy_from_opt(const std::optional<std::string>& text);
// "market" / "limit", as stored.
std::string_view strategy_text(ExecStrategy strategy);
// "Market" / "Limit", as people read it.
std::string_view strategy_label(ExecStrategy strategy);
// The order type and limit price of an order at `price`: market orders have
// none; a limit sell sits `offset` below the price, a limit buy above it.
std::pair<std::string, std::optional<double>> order_spec(ExecStrategy strategy, std::string_view action,
                                                         double price, double offset);

// -------------------------------------------------------------- sessions

struct AllocationActual {
  std::string symbol;
  double target_weight = 0;
  double actual_weight = 0;
  double residual_drift = 0;
  bool operator==(const AllocationActual&) const = default;
};

struct OrderRecord {
  std::string action;
  std::string symbol;
  std::string asset_type;
  double qty_ordered = 0;
  double notional_usd = 0;
  double limit_price = 0;
  std::optional<double> fill_price;
  std::optional<double> qty_filled;
  std::optional<double> fee_usd;
  std::optional<std::string> exchange_order_id;
  std::optional<std::string> submitted_at;
  std::optional<std::string> filled_at;
  std::string status;  // queued, submitted, partial, filled, failed, skipped
  std::uint32_t retries = 0;
  bool scaled = false;
  std::optional<std::string> error;
  std::optional<std::string> venue;
  std::optional<std::string> tx_url;
  // Why the last placement did not go through, as the order gate typed it:
  // "refused", "not_sent" or "unknown" (the venue may have taken it; such an
  // order is never sent again on a button's press).
  std::optional<std::string> failure_kind;
  bool operator==(const OrderRecord&) const = default;
};

struct AccountResult {
  std::string platform;
  double portfolio_value_usd = 0;
  std::string snapshot_at;
  std::vector<OrderRecord> orders;
  std::vector<AllocationActual> initial_allocations;
  std::vector<AllocationActual> final_allocations;
  double total_fees_usd = 0;
  std::string status;
  std::uint32_t retry_count = 0;
  double max_residual_drift = 0;
  bool operator==(const AccountResult&) const = default;
};

struct RebalanceSession {
  std::string id;  // "rb_{unix ms}"
  std::string template_id;
  std::string template_name;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::string status;  // running, complete, partial, aborted
  bool dry_run = false;
  ExecStrategy strategy = ExecStrategy::Market;
  std::optional<std::string> log_path;
  std::vector<AccountResult> accounts;
  bool operator==(const RebalanceSession&) const = default;
};

using TemplateList = std::vector<AllocationTemplate>;
using PlanList = std::vector<AccountPlan>;
using SessionList = std::vector<RebalanceSession>;

// ------------------------------------------------------- asset vocabulary

// Full Unicode upper-casing (ws::unicode_upper, under the name the
// portfolio code uses).
std::string upper(std::string_view text);
// "fiat" (USD EUR GBP AUD CAD CHF JPY), "stablecoin" (DAI USDC USDT BUSD TUSD
// USDP PYUSD FDUSD) or "crypto", ignoring case.
std::string classify(std::string_view symbol);
// The venue's quote currency, which a plan never trades: USD everywhere,
// and the venue's own cash currency (USDT where the venue table says so).
bool is_cash_bucket(std::string_view symbol, std::string_view platform);
// Worth exactly one dollar without asking a venue: USD and the stablecoins.
// Other fiat currencies have an exchange rate and are priced like crypto.
bool at_par(std::string_view symbol);

// RFC 3339 UTC text with a "+00:00" offset and milliseconds when there are
// any ("2026-12-17T00:44:13.120+00:00", "2026-12-17T00:44:13+00:00").
std::string utc_text(std::int64_t unix_ms);

// ------------------------------------------------------------ JSON forms
// T is any record above or one of the three lists. Reading throws
// watcher::json_rules::ReadError; read_argument throws
// watcher::json_rules::ArgumentError with the command's rejection text;
// writing throws watcher::json_rules::WriteError for a required number that
// is not finite.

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

// Command replies keep the declared member order.
void to_json(nlohmann::ordered_json& out, const AllocationTemplate& value);
void to_json(nlohmann::ordered_json& out, const AccountPlan& value);
void to_json(nlohmann::ordered_json& out, const OrderRecord& value);
void to_json(nlohmann::ordered_json& out, const RebalanceSession& value);

}  // namespace zavro::portfolio::types
