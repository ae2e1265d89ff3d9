// The dispatcher of tool calls. Tools that need no venue run at once; every
// other name first needs the call's venue adapter, so a name that is no
// tool is only called unknown once a venue exists.
#include "ai/tools.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "ai/consent.hpp"
#include "ai/rule_tools.hpp"
#include "ai/tool_kinds.hpp"
#include "ai/tool_support.hpp"
#include "commands/pause.hpp"

namespace zavro::ai::tools {

using nlohmann::json;

namespace {

// Stage one: the tools that need no venue adapter.
Task<std::optional<json>> run_without_venue(const std::string& name, const json& input, const ToolContext& context) {
  if (name == "arm_rule" || name == "list_rules") {
    if (rules::handles(name)) co_return co_await rules::execute(name, input, context);
    co_return std::nullopt;
  }
  if (name == "fetch_news") co_return co_await fetch_news_tool(input, context);
  if (name == "show_chart") co_return show_chart_tool(input, context);
  if (name == "read_chart") co_return read_chart_tool(input, context);
  if (name == "preview_rebalance") co_return co_await preview_rebalance_tool(input, context);
  if (name == "rebalance_portfolio") co_return co_await rebalance_portfolio_tool(input, context);
  if (name == "open_wallet_swap") co_return co_await open_wallet_swap_tool(input, context);
  co_return std::nullopt;
}

// Stage two: the venue-bound tools, the rule-saving tools, and names that
// are no tool at all.
Task<json> run_with_venue(const std::string& name, const json& input, const ToolContext& context) {
  VenueAdapter venue = co_await build_adapter(context, input);
  if (!venue) co_return error_object(venue.message);
  json result;
  bool reached = true;
  if (is_venue_tool(name)) {
    reached = false;
    result = co_await venue_tool(name, input, *venue.adapter, reached, context);
  } else if (rules::handles(name)) {
    // The rule tools build their own adapter where they use one.
    venue.adapter.reset();
    result = co_await rules::execute(name, input, context);
  } else {
    result = error_object(fmt::format("unknown tool: {}", name));
  }
  if (reached)
    if (const auto activity = tool_activity(name, input, result)) emit_activity(context, *activity);
  co_return result;
}

Task<json> dispatch(const std::string& name, const json& input, const ToolContext& context) {
  if (auto result = co_await run_without_venue(name, input, context)) co_return std::move(*result);
  co_return co_await run_with_venue(name, input, context);
}

// An acting call runs only for what the user confirmed at the start of the
// turn; any other is set out as this turn's proposal and the model is told
// to ask first. Whatever a tool read on the way cannot confirm anything.
Task<json> consented(const std::string& name, const json& input, const ToolContext& context) {
  if (acts(name)) {
    json key = co_await consent_key(name, input, context);
    if (!context.consent || !context.consent->take(name, key)) {
      if (context.consent) context.consent->propose({name, {std::move(key)}});
      co_return error_object(unconfirmed_message(name));
    }
  }
  json result = co_await dispatch(name, input, context);
  co_await propose_from_result(name, input, result, context);
  co_return result;
}

}  // namespace

bool reads_only(std::string_view name) {
  static constexpr std::string_view kReaders[] = {
      "get_balances", "get_price",  "get_multiple_prices", "get_orderbook",     "get_orders",
      "read_chart",   "fetch_news", "list_rules",          "preview_rebalance",
  };
  return std::find(std::begin(kReaders), std::end(kReaders), name) != std::end(kReaders);
}

Task<json> execute_tool(std::string name, json input, const ToolContext& context) {
  if (context.read_only && !reads_only(name)) {
    co_return error_object(fmt::format("{} is not available while an event rule is checked", name));
  }
  // Nothing a tool meets may end the turn: any escape is the tool's error.
  try {
    co_return co_await consented(name, input, context);
  } catch (const std::exception& e) {
    co_return error_object(e.what());
  } catch (...) {
    co_return error_object(fmt::format("{} failed", name));
  }
}

json error_object(std::string_view message) {
  json error = json::object();
  error["error"] = std::string(message);
  return error;
}

bool is_error(const json& result) { return result.is_object() && result.contains("error"); }

std::optional<json> paused_order_refusal() {
  if (!commands::pause::PAUSED.load(std::memory_order_acquire)) return std::nullopt;
  return error_object("Trading is paused. Resume to place orders.");
}

}  // namespace zavro::ai::tools
