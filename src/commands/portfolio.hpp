#pragma once
// The rebalancing commands: templates, plan previews of the exchange
// accounts, starting, aborting and retrying runs, and reading a run's log
// and exporting its orders. Failures are thrown; the message is the answer.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "helix/platform.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "portfolio/types.hpp"

namespace zavro::lib {
class CommandTable;
}

namespace zavro::commands::portfolio {

using platform::runtime::Clock;
using platform::runtime::Task;
namespace types = zavro::portfolio::types;

// ------------------------------------------------------------- templates

types::TemplateList list_templates(const platform::AppHandle& app);
// Validates, normalises (upper-case symbols, asset classes), assigns id and
// times, stores in place or at the end, and answers the stored template.
types::AllocationTemplate save_template(const platform::AppHandle& app, types::AllocationTemplate tmpl,
                                        Clock& clock = platform::runtime::system_clock());
void delete_template(const platform::AppHandle& app, const std::string& id);
types::SessionList list_rebalance_sessions(const platform::AppHandle& app);
std::optional<types::RebalanceSession> get_rebalance_session(const platform::AppHandle& app, const std::string& id);

// ----------------------------------------------------------------- plans

// The connected venues that take part when none are named: all but the
// prediction markets "kalshi" and "polymarket_us".
std::vector<helix::platform::PlatformId> eligible_platforms(const platform::AppHandle& app);
std::vector<std::string> rebalance_platforms(const platform::AppHandle& app);
// One plan per account, error-free plans first, each group by value.
Task<types::PlanList> compute_rebalance_plan(platform::AppHandle app, std::string template_id,
                                             std::optional<std::vector<std::string>> platforms,
                                             Clock& clock = platform::runtime::system_clock());

// ------------------------------------------------------------------ runs

// Starts the session in the background and answers its id.
std::string start_rebalance(const platform::AppHandle& app, const std::string& template_id,
                            std::vector<types::AccountPlan> plans, const std::optional<std::string>& strategy,
                            Clock& clock = platform::runtime::system_clock());
void abort_rebalance(const std::string& session_id);
// Places the rest of one order of a finished session again, after
// cancelling and checking the order placed before, and follows the new one
// like any order; answers the updated session.
Task<types::RebalanceSession> retry_rebalance_order(platform::AppHandle app, std::string session_id,
                                                    std::string platform, std::string symbol, std::string action,
                                                    bool as_market, Clock& clock = platform::runtime::system_clock());

// ------------------------------------------------------ log and export

std::string read_rebalance_log(const platform::AppHandle& app, const std::string& session_id);
// Writes home/Desktop/ZAVRO-Rebalance-{id}.csv and answers its path.
std::string export_rebalance_csv(const platform::AppHandle& app, const std::string& session_id);

void register_commands(lib::CommandTable& table);

}  // namespace zavro::commands::portfolio
