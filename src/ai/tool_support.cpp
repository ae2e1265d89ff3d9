/*
 * Turns the loosely typed JSON of a model's tool call into checked values, a venue adapter and a
 * notification. The typed readers underpin the rest: venue lookup, notices and template helpers
 * take a call's fields through them, so a wrongly shaped argument becomes an empty optional or a
 * null pointer instead of an exception. Venue lookup settles on an id text first, then builds the
 * adapter on the blocking pool and hands failures back as a message. Notices are computed after a
 * call from its input and result, reached through the tool's table row, and raised in a separate
 * step.
 */
#include "ai/tool_support.hpp"

#include <exception>

#include <fmt/format.h>

#include "ai/tool_table.hpp"
#include "helix/error.hpp"
#include "helix/registry.hpp"
#include "platform/json_write.hpp"
#include "platform/text.hpp"
#include "portfolio/store.hpp"
#include "watcher/notify.hpp"
#include "ws/unicode_case.hpp"

namespace zavro::ai::tools {

using helix::platform::PlatformId;
using nlohmann::json;

namespace args {
namespace {

// A key that holds JSON null still gives a non-null pointer here; the type test in each reader is
// what makes it count as absent.
const json* member(const json& input, std::string_view key) {
  if (!input.is_object()) return nullptr;
  const auto it = input.find(key);
  return it == input.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> text(const json& input, std::string_view key) {
  const json* value = member(input, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<double> number(const json& input, std::string_view key) {
  const json* value = member(input, key);
  // No conversion from text: 0.5 is read, "0.5" is absent. Integers beyond 2^53 can lose their
  // last digits in the double.
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<bool> boolean(const json& input, std::string_view key) {
  const json* value = member(input, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

const json* array(const json& input, std::string_view key) {
  const json* value = member(input, key);
  return value != nullptr && value->is_array() ? value : nullptr;
}

const json* object(const json& input, std::string_view key) {
  const json* value = member(input, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}

std::optional<std::vector<std::string>> texts(const json& input, std::string_view key) {
  const json* list = array(input, key);
  if (list == nullptr) return std::nullopt;
  // An array without any text gives an empty list, not nothing: ["okx", 5] reads as {"okx"}, [1,
  // 2] as {}. Callers can thus tell "given but empty" from "not given".
  std::vector<std::string> out;
  for (const auto& element : *list)
    if (element.is_string()) out.push_back(element.get<std::string>());
  return out;
}

}  // namespace args

namespace schema {

json tool(json properties, std::vector<std::string> required) {
  // Each inner pair begins with a string, which is what makes nlohmann build an object from these
  // braces and not an array of arrays. An empty `required` becomes [].
  return json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

json param(std::string_view type, std::string_view description) {
  json out{{"type", std::string(type)}};
  if (!description.empty()) out["description"] = std::string(description);
  return out;
}

json choice(std::vector<std::string> values, std::string_view description) {
  json out = param("string", description);
  out["enum"] = std::move(values);
  return out;
}

json list(json items, std::string_view description) {
  json out = param("array", description);
  out["items"] = std::move(items);
  return out;
}

json platform_parameter() {
  return param("string",
               "Optional. Exchange platform id: 'sfox_staging', 'sfox_prod', 'okx', 'coinbase', 'kraken', "
               "'cryptocom'. Omit to use the currently focused platform.");
}

json target_parameter() {
  return choice({"exchanges", "wallet"},
                "What to rebalance: \"exchanges\" (default) = the connected exchange accounts via buy/sell "
                "orders; \"wallet\" = the connected Web3 wallet via DEX swaps the user approves in their wallet. "
                "Use \"wallet\" when the user talks about their wallet, DEX or on-chain holdings.");
}

}  // namespace schema

const std::string_view kNoVenueMessage = "No enabled venue. Connect an exchange or add a DEX venue in Settings.";

namespace {

// Venues whose adapters quote but never take an order.
bool quote_only(PlatformId id) {
  // A venue not listed here counts as taking orders, so a new quoting venue must be added or
  // default_venue() may pick it for trading.
  switch (id) {
    case PlatformId::Uniswap:
    case PlatformId::Sushiswap:
    case PlatformId::Aero:
    case PlatformId::Pharaoh:
    case PlatformId::Pancakeswap:
    case PlatformId::Definitive:
    case PlatformId::OkxDex: return true;
    default: return false;
  }
}

// The synchronous part of build_adapter: it reads the keychain, so it runs
// on the blocking pool.
VenueAdapter build_now(const std::optional<std::string>& named, const std::vector<std::string>& enabled) {
  // Runs on a pool thread and reports failures through `message`, leaving the adapter null. The
  // default is consulted only when no venue was named.
  std::string text;
  if (named) {
    text = *named;
  } else {
    const auto fallback = default_venue(enabled);
    if (!fallback) return {nullptr, std::string(kNoVenueMessage)};
    text = std::string(helix::platform::as_str(*fallback));
  }
  // A named venue that does not parse ends the call with an error; it is not replaced by the
  // default, which could send an order to a venue nobody asked for.
  const auto id = helix::platform::from_str(text);
  if (!id) return {nullptr, helix::error::HelixError::unknown_platform(text).what()};
  try {
    auto adapter = helix::registry::build_adapter(*id);
    // The registry has two ways to fail, a null adapter and an exception; both end as a message.
    if (!adapter) return {nullptr, helix::registry::no_adapter(*id).what()};
    return {std::move(adapter), {}, *id};
  } catch (const std::exception& e) {
    return {nullptr, e.what()};
  } catch (...) {
    return {nullptr, helix::error::HelixError::adapter_build("unknown error").what()};
  }
}

}  // namespace

std::optional<PlatformId> default_venue(const std::vector<std::string>& enabled) {
  // Unknown ids are dropped first, so the fallback below can only name a venue that parses. With a
  // quoting venue listed before "kraken", the loop passes over the first and answers Kraken; with
  // the quoting venue alone, it is the fallback.
  std::vector<PlatformId> parsed;
  for (const auto& text : enabled)
    if (const auto id = helix::platform::from_str(text)) parsed.push_back(*id);
  for (const PlatformId id : parsed) {
    if (quote_only(id)) continue;
    // The agent is looked up only when the loop reaches Hyperliquid, so an earlier usable venue
    // avoids that check.
    if (id == PlatformId::Hyperliquid && !helix::registry::hyperliquid_agent_available()) continue;
    return id;
  }
  if (parsed.empty()) return std::nullopt;
  return parsed.front();
}

Task<VenueAdapter> build_adapter(const ToolContext& context, const json& input) {
  std::optional<std::string> named = args::text(input, "platform");
  if (!named) named = context.focus_platform;
  // The lambda owns its copies of the name and the enabled list, so the pool thread touches
  // neither `input` nor `context`.
  auto build = [named = std::move(named), enabled = context.enabled_platforms] { return build_now(named, enabled); };
  co_return co_await platform::runtime::run_blocking(std::move(build));
}

std::optional<std::string> resolve_platform_str(const json& input, const ToolContext& context) {
  // Unlike build_adapter(), this never falls back to default_venue(): with no named and no focused
  // venue the answer is empty.
  if (auto named = args::text(input, "platform")) return named;
  return context.focus_platform;
}

// ------------------------------------------------------------ notifications

namespace {

std::optional<std::string> error_text(const json& result) {
  if (!result.is_object()) return std::nullopt;
  return args::text(result, "error");
}

// "BUY 0.5 btcusd": side upper-cased, quantity, pair; absent parts are empty.
std::string order_body(const json& input) {
  // Missing parts leave their separators behind, and the trim removes those at the ends: a pair
  // alone formats as "  btcusd" and becomes "btcusd", and no parts at all give "".
  const std::string side = ws::unicode_upper(args::text(input, "side").value_or(""));
  const auto quantity = args::number(input, "quantity");
  const std::string amount = quantity ? platform::json::plain_number(*quantity) : std::string();
  const std::string pair = args::text(input, "currency_pair").value_or("");
  const std::string body = fmt::format("{} {} {}", side, amount, pair);
  return std::string(platform::text::trim(body));
}

}  // namespace

namespace {

// The answer of an order that dry run kept from the venue.
bool simulated(const json& result) {
  // Comparing the optional with true makes an absent "dry_run" count as false. When an inner
  // "result" object exists, it must also say "simulated": true; without one, "dry_run" is enough.
  if (!result.is_object() || args::boolean(result, "dry_run") != true) return false;
  const json* inner = args::object(result, "result");
  return inner == nullptr || args::boolean(*inner, "simulated") == true;
}

}  // namespace

std::optional<Activity> rule_saved_notice(const json& input, const json& result) {
  if (const auto err = error_text(result)) return Activity{*err, "Rule save failed (chat)", "error"};
  // The name in the result wins over the one the model sent, then the plain word "rule" is used.
  std::string body = args::text(result, "name").value_or(args::text(input, "name").value_or("rule"));
  return Activity{std::move(body), "Rule saved (chat)", "rule"};
}

std::optional<Activity> order_notice(const json& input, const json& result) {
  // The error is tested before the dry run, so a simulated order that was refused is announced as
  // failed.
  if (const auto err = error_text(result)) return Activity{*err, "Order failed (chat)", "error"};
  if (simulated(result)) return Activity{order_body(input), "DRY RUN: order (chat)", "dry_run"};
  return Activity{order_body(input), "Order placed (chat)", "order"};
}

std::optional<Activity> cancel_notice(const json& input, const json& result) {
  if (const auto err = error_text(result)) return Activity{*err, "Cancel failed (chat)", "error"};
  return Activity{args::text(input, "order_id").value_or(""), "Order cancelled (chat)", "info"};
}

std::optional<Activity> sequence_notice(const json&, const json& result) {
  const bool failed = result.is_object() && args::boolean(result, "success") == false;
  // Failure outranks simulation in the type, while the title is the same in all three cases.
  return Activity{args::text(result, "message").value_or("order sequence"), "Order sequence (chat)",
                  failed ? "error" : (simulated(result) ? "dry_run" : "order")};
}

std::optional<Activity> tool_activity(std::string_view name, const json& input, const json& result) {
  const ToolRow* row = find_tool(name);
  // Unknown tools and rows without a notice raise nothing.
  if (row == nullptr || row->notice == nullptr) return std::nullopt;
  return row->notice(input, result);
}

void emit_activity(const ToolContext& context, const Activity& activity) {
  // `title` and `type` are views. The notices above point them at string literals; an Activity
  // built from other text must keep that text alive until this call.
  watcher::notify::emit_rich(context.app, std::string(activity.title), activity.body, std::string(activity.type));
}

// ------------------------------------------------------------ templates

std::optional<portfolio::types::AllocationTemplate> resolve_template(const ToolContext& context,
                                                                     std::string_view text) {
  for (auto& tmpl : portfolio::store::load_templates(context.app))
    if (tmpl.id == text || platform::text::iequals(tmpl.name, text)) return std::move(tmpl);
  return std::nullopt;
}

json templates_listing(const ToolContext& context, std::string_view message) {
  // Starting from an explicit array makes an empty store answer [] instead of null.
  json available = json::array();
  for (const auto& tmpl : portfolio::store::load_templates(context.app))
    available.push_back(json{{"id", tmpl.id}, {"name", tmpl.name}});
  return json{{"needs_template", true}, {"message", std::string(message)}, {"available_templates", available}};
}

bool wallet_target(const json& input) { return args::text(input, "target") == "wallet"; }

std::optional<std::vector<std::string>> parse_platforms(const json& input) { return args::texts(input, "platforms"); }

// ------------------------------------------------------------ texts

std::string normalize_asset(std::string_view asset) {
  const std::string lower = ws::unicode_lower(asset);
  // The test runs on the lower-cased copy but the result comes from the original: " eth-usdt-swap
  // " becomes "ETH-USDT-SWAP", dashes kept.
  if (lower.find("swap") != std::string::npos || lower.find("perp") != std::string::npos)
    return ws::unicode_upper(platform::text::trim(asset));
  std::string out;
  out.reserve(lower.size());
  // Working byte by byte cannot split a UTF-8 character, because "-" and "/" never occur inside a
  // multi-byte sequence.
  for (const char c : lower)
    if (c != '-' && c != '/') out.push_back(c);
  return out;
}

}  // namespace zavro::ai::tools
