// Which tool calls act on the user's behalf, what each one would do (the
// key its proposal is pinned by), and the proposals a turn makes for its
// reply: the acting calls it was refused, plus what the usual confirmation
// flows set out before asking "Shall I place it?" (a rule staged for
// arming, a rebalance previewed, a limit order drawn on the chart).
#include <algorithm>

#include <fmt/format.h>

#include "ai/consent.hpp"
#include "ai/tool_support.hpp"
#include "ai/tools.hpp"
#include "platform/text.hpp"
#include "ws/unicode_case.hpp"

namespace zavro::ai::tools {

using nlohmann::json;

namespace {

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }
json number_or_null(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

// The venue a call means, as the venue tools resolve it.
Task<std::string> venue_of(const json& input, const ToolContext& context) {
  if (auto named = args::text(input, "platform")) co_return *named;
  if (context.focus_platform) co_return *context.focus_platform;
  auto pick = [enabled = context.enabled_platforms] { return default_venue(enabled); };
  const auto chosen = co_await platform::runtime::run_blocking(std::move(pick));
  co_return chosen ? std::string(helix::platform::as_str(*chosen)) : std::string();
}

// One order line: side, pair (normalised, so "BTC-USD" and "btcusd" are the
// same order), quantity, type and price.
json order_key(const json& order) {
  const auto pair = args::text(order, "currency_pair");
  const auto price = args::number(order, "price");
  std::string type = args::text(order, "order_type").value_or(price ? "limit" : "market");
  return json{{"side", text_or_null(args::text(order, "side"))},
              {"pair", pair ? json(normalize_asset(*pair)) : json(nullptr)},
              {"quantity", number_or_null(args::number(order, "quantity"))},
              {"type", std::move(type)},
              {"price", number_or_null(price)}};
}

std::string template_key(std::string_view text) { return ws::unicode_lower(platform::text::trim(text)); }

json rebalance_key(std::string_view template_text, const json& input) {
  json platforms = nullptr;
  if (auto list = parse_platforms(input)) {
    std::sort(list->begin(), list->end());
    platforms = *list;
  }
  return json{{"template", template_key(template_text)},
              {"target", wallet_target(input) ? "wallet" : "exchanges"},
              {"platforms", std::move(platforms)}};
}

}  // namespace

bool acts(std::string_view name) {
  for (std::string_view tool : {"place_order", "place_order_sequence", "cancel_order", "arm_rule", "rebalance_portfolio"})
    if (name == tool) return true;
  return false;
}

Task<json> consent_key(std::string_view name, const json& input, const ToolContext& context) {
  json key = json::object();
  if (name == "arm_rule") {
    const auto id = args::text(input, "rule_id");
    key["rule_id"] = id ? json(std::string(platform::text::trim(*id))) : json(nullptr);
    co_return key;
  }
  if (name == "rebalance_portfolio") co_return rebalance_key(args::text(input, "template").value_or(""), input);
  std::string venue = co_await venue_of(input, context);
  key["venue"] = std::move(venue);
  if (name == "place_order") {
    key["order"] = order_key(input);
  } else if (name == "place_order_sequence") {
    json orders = nullptr;
    if (const json* list = args::array(input, "orders")) {
      orders = json::array();
      for (const json& order : *list) orders.push_back(order_key(order));
    }
    key["orders"] = std::move(orders);
  } else {
    key["order_id"] = text_or_null(args::text(input, "order_id"));
  }
  co_return key;
}

Task<void> propose_from_result(std::string_view name, const json& input, const json& result,
                               const ToolContext& context) {
  if (!context.consent || is_error(result) || !result.is_object()) co_return;
  // A staged rule: the user's YES arms that rule.
  if (args::boolean(result, "pending_arm") == true) {
    if (auto id = args::text(result, "rule_id"))
      context.consent->propose({"arm_rule", {json{{"rule_id", std::string(platform::text::trim(*id))}}}});
    co_return;
  }
  // A previewed rebalance: the user's YES starts it, the template named as
  // the model named it or by its stored id or name.
  if (name == "preview_rebalance" && result.contains("template_id")) {
    consent::Proposal proposal{"rebalance_portfolio", {}};
    for (const auto& text : {args::text(input, "template"), args::text(result, "template_id"),
                             args::text(result, "template_name")})
      if (text) proposal.keys.push_back(rebalance_key(*text, input));
    context.consent->propose(std::move(proposal));
    co_return;
  }
  // A limit order drawn on the chart: the user's YES places that order on
  // the turn's venue.
  if (name == "show_chart") {
    const json* pending = args::object(result, "pending_order");
    if (pending == nullptr) co_return;
    json order = *pending;
    order["order_type"] = "limit";
    const json no_platform = json::object();
    std::string venue = co_await venue_of(no_platform, context);
    json key = json::object();
    key["venue"] = std::move(venue);
    key["order"] = order_key(order);
    context.consent->propose({"place_order", {std::move(key)}});
  }
}

std::string unconfirmed_message(std::string_view name) {
  return fmt::format(
      "{0} was not run: the user has not confirmed it. Tell the user exactly what it will do and end your reply with "
      "the question \"Shall I place it?\"; call {0} again with the same arguments only after they confirm.",
      name);
}

}  // namespace zavro::ai::tools
