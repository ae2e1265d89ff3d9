#pragma once
// The rule tools one by one, for the dispatcher in rule_tools.cpp and for
// tests, which freeze the clock the identifiers and times are taken from.
// Every tool answers a JSON object, an error object when it refuses or
// fails; none throws. Each one that changes a rule does so only through the
// rule store and then marks the account changed for the cloud snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "ai/tools.hpp"
#include "broker/mod.hpp"
#include "platform/runtime.hpp"
#include "watcher/types.hpp"

namespace zavro::ai::tools {

using platform::runtime::Clock;
using platform::runtime::Task;

// `prefix` and the clock's Unix milliseconds (0 before 1970) in lower-case
// hexadecimal. Never the same identifier twice in one run of the program,
// and never one the rules file already holds: a rule saved in the same
// millisecond as another takes the next free millisecond.
std::string new_rule_id(std::string_view prefix, Clock& clock);
// For tests: forgets the identifiers handed out so far.
void forget_issued_rule_ids();

// The saving tools. `venue` is the venue text a rule stores
// (resolve_platform_str of the call); `adapter` gives save_rule its baseline
// quote.
Task<nlohmann::json> save_rule(nlohmann::json input, broker::BrokerAdapter& adapter, std::optional<std::string> venue,
                               Clock& clock);
nlohmann::json save_indicator_rule(const nlohmann::json& input, std::optional<std::string> venue, Clock& clock);
nlohmann::json save_schedule(const nlohmann::json& input, std::optional<std::string> venue, Clock& clock);
nlohmann::json save_spread_rule(const nlohmann::json& input, std::optional<std::string> venue, Clock& clock);
nlohmann::json save_pnl_rule(const nlohmann::json& input, Clock& clock);
nlohmann::json save_event_rule(const nlohmann::json& input, std::optional<std::string> venue, Clock& clock);
nlohmann::json save_event_rebalance_rule(const nlohmann::json& input, const ToolContext& context, Clock& clock);

// Arming after the user's confirmation, and the listing. `confirmed` is the
// key the user's YES agreed to: its "rule" is the rule as shown
// (watcher::store::shown_form), and the store arms it only if it is still
// that. Without one the rule is armed as stored.
nlohmann::json arm_rule_tool(const nlohmann::json& input, const ToolContext& context,
                             const std::optional<nlohmann::json>& confirmed = std::nullopt);
nlohmann::json list_rules_tool();

// Numbers as the answers write them: plain decimal form, no exponent, no
// trailing zeros (65000, 2.5, 0.0001).
std::string plain_number(double value);

}  // namespace zavro::ai::tools

// What the rule tools share.
namespace zavro::ai::tools::rule_support {

// The whole number under `key`: a non-negative JSON integer written without
// fraction or exponent; anything else is absent.
std::optional<std::uint64_t> whole_number(const nlohmann::json& input, std::string_view key);

// The clock's Unix milliseconds, 0 before 1970.
std::int64_t now_ms(Clock& clock);

// Stores the rule through the rule store and marks the account changed;
// the store's message when it fails.
std::optional<std::string> store(const watcher::types::Rule& rule);

// {"success": true, "rule_id", "armed", "pending_arm", "message"}.
nlohmann::json saved(const watcher::types::Rule& rule, std::string message);

std::string lower(std::string_view text);  // full Unicode case mapping
std::string upper(std::string_view text);

// The closing sentence of a staged rule's message, starting with a space.
inline constexpr std::string_view kStagedSentence =
    " It will NOT fire until armed \u2014 confirm with the user, then call arm_rule with this rule_id.";

}  // namespace zavro::ai::tools::rule_support
