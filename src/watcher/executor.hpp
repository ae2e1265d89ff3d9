#pragma once
// Turns a fired rule's action into an alert or one sized, capped order on the
// rule's venue (or a dry-run notice). The calling loop owns the adapter, the
// settings and the trigger price, and checks the trading pause before it
// calls.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "broker/mod.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "watcher/notification.hpp"
#include "watcher/settings.hpp"
#include "watcher/types.hpp"

namespace zavro::watcher::executor {

// The failure of the order request itself, classed by the venue layer;
// every other failure of execute_order happened before anything was sent.
struct SendFailure : std::runtime_error {
  SendFailure(const std::string& message, std::string full_text, broker::FailureKind kind)
      : std::runtime_error(message), full(std::move(full_text)), kind(kind) {}
  std::string full;  // broker::error_full_text of the venue's failure
  broker::FailureKind kind;
};

// True when carried out (alert raised, dry run reported, order accepted);
// false when the per-order cap refused the order (already notified). Throws
// with the message the caller reports: SendFailure when the order request
// failed, anything else for a failure before it was sent.
platform::runtime::Task<bool> execute_order(const platform::AppHandle& app, broker::BrokerAdapter& adapter,
                                            const types::Action& action, std::string rule_name,
                                            const settings::AppSettings& settings, double trigger_price,
                                            std::optional<std::vector<types::Highlight>> highlights);

// The order id of a venue's reply: "id" as text, or as the decimal text of
// an integer; "?" otherwise.
std::string reply_order_id(const nlohmann::json& reply);

// Rounds to 8 decimal places, halves away from zero.
double round_quantity(double quantity);

}  // namespace zavro::watcher::executor

namespace zavro::watcher::budget {

// The order quantity of the budget modes ("fixed_usd", "balance_pct_usd",
// "balance_pct_asset"); throws for any other mode or a missing input.
platform::runtime::Task<double> resolve_quantity(const types::Action& action, broker::BrokerAdapter& adapter);

}  // namespace zavro::watcher::budget
