#pragma once
// What every tool shares: reading the model's arguments, finding the venue a
// tool call means and its adapter, the notification a changing tool raises,
// and the asset normaliser of charts and rules.
//
// Arguments come from a language model, so nothing about their shape is
// trusted: each reader looks at one key and answers only a value of the
// type it expects. A missing key, a key of another JSON type and an input
// that is no object at all read alike as absent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "broker/mod.hpp"
#include "helix/platform.hpp"
#include "platform/runtime.hpp"
#include "portfolio/types.hpp"

namespace zavro::ai::tools {

using platform::runtime::Task;

namespace args {

// The text under `key`, as given (not trimmed; "" counts as given).
std::optional<std::string> text(const nlohmann::json& input, std::string_view key);
// The number under `key` (integer or floating, taken as a double).
std::optional<double> number(const nlohmann::json& input, std::string_view key);
std::optional<bool> boolean(const nlohmann::json& input, std::string_view key);
// The array or object under `key`, or null; the pointer lives as long as
// the input.
const nlohmann::json* array(const nlohmann::json& input, std::string_view key);
const nlohmann::json* object(const nlohmann::json& input, std::string_view key);
// The text elements of the array under `key`, in order, others skipped;
// nothing when the key holds no array.
std::optional<std::vector<std::string>> texts(const nlohmann::json& input, std::string_view key);

}  // namespace args

// Pieces of the catalogue's argument schemas. Objects are sorted maps, so
// the keys are written in byte order whatever the order of definition.
namespace schema {

// {"type": "object", "properties": properties, "required": required}, the
// top level of every tool's schema ("required" present also when empty).
nlohmann::json tool(nlohmann::json properties, std::vector<std::string> required = {});
// {"type": type} with "description" when one is given.
nlohmann::json param(std::string_view type, std::string_view description = {});
// A "string" parameter offering `values`.
nlohmann::json choice(std::vector<std::string> values, std::string_view description = {});
// An "array" whose "items" are `items`.
nlohmann::json list(nlohmann::json items, std::string_view description = {});
// The venue parameter 13 tools share, always optional and defined last.
nlohmann::json platform_parameter();
// The rebalance target parameter ("exchanges" or "wallet") of three tools.
nlohmann::json target_parameter();

}  // namespace schema

// The venue adapter of a tool call, or why there is none.
struct VenueAdapter {
  broker::AdapterPtr adapter;  // null when it could not be built
  std::string message;         // the reason, when `adapter` is null
  std::optional<helix::platform::PlatformId> id{};  // the venue it trades on
  explicit operator bool() const { return adapter != nullptr; }
};

// "No enabled venue. Connect an exchange or add a DEX venue in Settings."
extern const std::string_view kNoVenueMessage;

// The venue of the call: the input's "platform" text, else the focused
// venue, else default_venue() of the enabled ones; then the registry's
// adapter for it. The venue need not be enabled. Answers the reasons
// "No enabled venue. …", "unknown platform: {text}" or the registry's own
// text. Keychain reads run off the shared workers.
Task<VenueAdapter> build_adapter(const ToolContext& context, const nlohmann::json& input);

// The first enabled venue that takes orders (the DEX quoting venues are
// passed over, Hyperliquid counts only while its agent is set up), else the
// first that parses as a venue id, else nothing. May read the keychain.
std::optional<helix::platform::PlatformId> default_venue(const std::vector<std::string>& enabled);

// The venue id text a rule stores: the input's "platform" text, else the
// focused venue. Not checked against the venue ids.
std::optional<std::string> resolve_platform_str(const nlohmann::json& input, const ToolContext& context);

// The notification a tool call raises, when it raises one.
struct Activity {
  std::string body;
  std::string_view title;
  std::string_view type;  // "rule", "order", "info" or "error"
  bool operator==(const Activity&) const = default;
};
// The notification of a call of `name`: its row's notice, when it has one.
std::optional<Activity> tool_activity(std::string_view name, const nlohmann::json& input,
                                      const nlohmann::json& result);
// The rows' notices: a rule saved (or not), an order placed (or simulated,
// or failed), a cancellation, an order sequence.
std::optional<Activity> rule_saved_notice(const nlohmann::json& input, const nlohmann::json& result);
std::optional<Activity> order_notice(const nlohmann::json& input, const nlohmann::json& result);
std::optional<Activity> cancel_notice(const nlohmann::json& input, const nlohmann::json& result);
std::optional<Activity> sequence_notice(const nlohmann::json& input, const nlohmann::json& result);
// Raises the activity as a "watcher-notification" through the turn's app.
void emit_activity(const ToolContext& context, const Activity& activity);

// Lower-cased with "-" and "/" removed ("BTC-USD" -> "btcusd"), except that
// swap and perpetual symbols are only trimmed and upper-cased ("BTC-PERP").
std::string normalize_asset(std::string_view asset);

// ------------------------------------------------------------ templates

// The first stored template whose id equals `text` exactly or whose name
// equals it ignoring ASCII case; an unreadable store has none.
std::optional<portfolio::types::AllocationTemplate> resolve_template(const ToolContext& context,
                                                                     std::string_view text);
// {"needs_template": true, "message": message, "available_templates":
// [{"id", "name"}, ...]} in stored order: the answer when no template is
// chosen.
nlohmann::json templates_listing(const ToolContext& context, std::string_view message);
// True when the input's "target" is exactly "wallet".
bool wallet_target(const nlohmann::json& input);
// The text elements of the input's "platforms" array; nothing without one.
std::optional<std::vector<std::string>> parse_platforms(const nlohmann::json& input);

// A record written with its own field order, handed on as a dynamic value.
template <typename Record>
nlohmann::json as_json(const Record& record) {
  return nlohmann::json(nlohmann::ordered_json(record));
}

}  // namespace zavro::ai::tools
