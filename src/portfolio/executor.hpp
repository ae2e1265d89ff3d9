#pragma once
// Carrying out rebalance plans: one order at a time on one account
// (sizing, caps, placement, polling to a fill or a time-out, cancelling),
// and the session that runs every account of a run in parallel, sells first
// and then buys scaled to what the sells brought in.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "broker/mod.hpp"
#include "helix/platform.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "portfolio/log.hpp"
#include "portfolio/types.hpp"

namespace zavro::portfolio::executor {

using platform::runtime::Clock;
using platform::runtime::Task;
using types::AccountPlan;
using types::AccountResult;
using types::ExecStrategy;
using types::OrderRecord;
using types::PlannedOrder;
using types::RebalanceSession;

// Offsets and limits of order placement.
inline constexpr double kLimitOffset = 0.005;
inline constexpr double kMarketBuyReference = 1.005;
inline constexpr double kCashShare = 0.99;
inline constexpr double kFullFill = 0.999;
inline constexpr std::chrono::seconds kLimitTimeout{60};
inline constexpr std::chrono::seconds kMarketTimeout{12};
inline constexpr std::chrono::milliseconds kOrderPause{100};

inline constexpr std::string_view kPausedMessage = "Trading is paused. Resume to place orders.";

// ------------------------------------------------------------ one order

struct OrderInputs {
  std::string platform;
  std::optional<helix::platform::PlatformId> platform_id;
  PlannedOrder order;
  double max_order_usd = 0;  // 0 or less: no limit
  double fee_rate = 0;
  double buy_scale = 1;
  bool dry_run = true;
  ExecStrategy strategy = ExecStrategy::Market;
};

// The quote currency an account trades against: the venue's cash currency
// (helix::venue_table), the cash the plan funds buys from.
std::string quote_currency(std::string_view platform);
// The pair an order is sent with: "btcusd", or "btcusdt" where the account
// quotes in USDT, so no venue has to guess which market a USD pair means.
std::string order_pair(std::string_view symbol, std::string_view platform);

// The record of an order about to be sent: submitted now.
OrderRecord base_record(const PlannedOrder& order, bool scaled, double qty, double notional, double limit_price,
                        const std::string& now);

// What one placement came to.
struct ChunkResult {
  std::string status;  // filled, partial, submitted (may be open at the venue), failed
  std::optional<std::string> id;
  std::optional<std::string> error;
  double filled = 0;
  double filled_notional = 0;
  double fees = 0;
  // Set when the placement itself failed: "refused", "not_sent", "unknown".
  std::optional<std::string> failure_kind;
};

// What a rebalance records for a placement the venue may have taken.
inline constexpr std::string_view kMayHaveTaken = "The venue may have taken the order: check its open orders and fills.";

// Places one order and follows it: polls get_order after 2, 4, 5, 5... s
// until it fills or the strategy's time-out passes, then looks once more; a
// market order still open is cancelled and its state read again. An order
// that may still be live at the venue (no id in the reply, a limit left
// open, a cancel that failed) comes back "submitted". The order goes
// through the order gate, held to `max_order_usd` (0: none): a refusal comes
// back "failed" with the gate's sentence and nothing sent; a placement the
// venue may have taken comes back "submitted", failure_kind "unknown", with
// kMayHaveTaken.
Task<ChunkResult> place_and_confirm(broker::BrokerAdapter& adapter, std::string platform,
                                    std::optional<helix::platform::PlatformId> platform_id,
                                    broker::OrderParams params, double planned_price, ExecStrategy strategy,
                                    double max_order_usd, log::SessionLog log, Clock& clock);

// Carries out one planned order and gives its settled record; never throws.
Task<OrderRecord> execute_one(OrderInputs inputs, log::SessionLog log, Clock& clock);

// ------------------------------------------------------------- sessions

// The record of a running session, shared by its tasks.
struct Running {
  std::mutex mutex;
  RebalanceSession session;
};

void request_abort(const std::string& session_id);
bool is_aborted(const std::string& session_id);
// Whether a session of this process is still carrying out its orders.
bool is_running(const std::string& session_id);

// A session id from the clock, "rb_{ms}", never one handed out before.
std::string next_session_id(std::int64_t now_ms);

AccountResult seed_account(const AccountPlan& plan);
// Replaces the first queued record of the same symbol and action (else the
// first of the same symbol and action).
void write_record(RebalanceSession& session, std::size_t account, const OrderRecord& record);
void mark_status(RebalanceSession& session, std::size_t account, const PlannedOrder& order,
                 const std::string& status);
// Final allocations (highest weight first), largest residual drift, fees.
// Each filled buy or sell also moves its value and fee through the venue's
// quote currency (quote_currency).
std::tuple<std::vector<types::AllocationActual>, double, double> settle_account(const AccountPlan& plan,
                                                                                const AccountResult& account);
// The "rebalance-event" payload, eight keys in order.
nlohmann::ordered_json event_payload(const std::string& session_id, const std::string& kind,
                                     const std::optional<std::string>& platform, const OrderRecord* order,
                                     const std::optional<std::string>& account_status,
                                     const std::optional<std::string>& session_status, std::int64_t ts);

// Opens the log, seeds the accounts, stores the session and marks it
// running. The caller then runs run_session.
std::shared_ptr<Running> prepare_session(const platform::AppHandle& app, RebalanceSession session,
                                         const std::vector<AccountPlan>& plans);
Task<void> run_session(platform::AppHandle app, std::shared_ptr<Running> running, std::vector<AccountPlan> plans,
                       Clock& clock);
// prepare_session, then run_session on the shared runtime; returns at once.
void spawn_session(const platform::AppHandle& app, RebalanceSession session, std::vector<AccountPlan> plans);

}  // namespace zavro::portfolio::executor
