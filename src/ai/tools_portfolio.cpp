// Rebalancing to a saved allocation template, on the exchange accounts or in
// the connected wallet, through the rebalancer's own plans and start.
// Nothing here plans or trades by itself.
#include <exception>

#include <fmt/format.h>

#include "ai/tool_kinds.hpp"
#include "ai/tool_support.hpp"
#include "ai/tools.hpp"
#include "commands/portfolio.hpp"
#include "commands/wallet_rebalance/wallet_rebalance.hpp"
#include "platform/text.hpp"
#include "watcher/settings.hpp"

namespace zavro::ai::tools {

using nlohmann::json;
using nlohmann::ordered_json;
namespace types = portfolio::types;

namespace {

// The leading space lets this follow "account(s)" directly; outside dry run an empty view takes
// its place.
constexpr std::string_view kDryRunSuffix = " (DRY RUN \u2014 no real orders)";

// Goes back to the settings on each call and keeps no value here, so two calls within one tool run
// need not agree.
bool dry_run(const ToolContext& context) { return watcher::settings::load(context.app).dry_run; }

// The chosen template, or the listing that asks for one.
struct TemplateChoice {
  // Callers test this first: when it is empty, `listing` is the tool's whole answer; when it is
  // set, `listing` is null.
  std::optional<types::AllocationTemplate> chosen;
  json listing;
};

// Missing or blank text gives the listing headed by `ask`, and text that matches nothing gives the
// listing headed by that text. So "  " counts as not given, while " Core " is looked up as "Core".
TemplateChoice choose_template(const json& input, const ToolContext& context, std::string_view ask) {
  const std::string text(platform::text::trim(args::text(input, "template").value_or("")));
  if (text.empty()) return {std::nullopt, templates_listing(context, ask)};
  if (auto found = resolve_template(context, text)) return {std::move(found), nullptr};
  return {std::nullopt, templates_listing(context, fmt::format("No template matches \"{}\".", text))};
}

std::string message_of(const std::exception& e) { return e.what(); }

// Takes only the template: the platforms in the model's input play no part in a wallet plan.
Task<json> preview_wallet(const types::AllocationTemplate& tmpl, const ToolContext& context) {
  std::optional<commands::wallet_rebalance::WalletPlan> plan;
  std::string failure;
  try {
    // Only planning is guarded here. Its exception becomes the error object below, while one
    // thrown as the answer is built would pass to the caller.
    plan = co_await commands::wallet_rebalance::default_plan(context.app, tmpl.id);
  } catch (const std::exception& e) {
    failure = message_of(e);
  }
  if (!plan) co_return error_object(failure);
  co_return json{{"target", "wallet"},
                 {"template_id", tmpl.id},
                 {"template_name", tmpl.name},
                 {"dry_run", dry_run(context)},
                 {"plan", as_json(*plan)},
                 {"note",
                  "Preview only \u2014 nothing swapped. Summarize the drift and planned swaps for the user (the network "
                  "and gas reserve can be changed in the Portfolio Manager), then call rebalance_portfolio with target "
                  "\"wallet\" ONLY after they confirm."}};
}

// The exchange plans, or the planner's refusal.
Task<std::optional<types::PlanList>> exchange_plans(const types::AllocationTemplate& tmpl, const json& input,
                                                    const ToolContext& context, std::string& failure) {
  try {
    // The await has to stay inside the try, or an exception raised while the plan is computed
    // would escape. One from reading the platforms is caught here as well.
    co_return co_await commands::portfolio::compute_rebalance_plan(context.app, tmpl.id, parse_platforms(input));
  } catch (const std::exception& e) {
    failure = message_of(e);
  }
  // Empty means failure, with `failure` already filled in. A list with no plans in it is still a
  // success, so callers test the optional and not the size.
  co_return std::nullopt;
}

}  // namespace

Task<json> preview_rebalance_tool(const json& input, const ToolContext& context) {
  auto choice = choose_template(input, context, "Which portfolio template should I preview?");
  if (!choice.chosen) co_return std::move(choice.listing);
  // Refers into `choice`, which must stay untouched for as long as `tmpl` is used, across the
  // awaits too.
  const auto& tmpl = *choice.chosen;
  if (wallet_target(input)) co_return co_await preview_wallet(tmpl, context);

  std::string failure;
  const auto plans = co_await exchange_plans(tmpl, input, context, failure);
  if (!plans) co_return error_object(failure);
  json accounts = json::array();
  // Accounts with an error or without orders stay in the preview, though the rebalance itself
  // drops them.
  for (const auto& plan : *plans) accounts.push_back(as_json(plan));
  co_return json{{"template_id", tmpl.id},
                 {"template_name", tmpl.name},
                 {"dry_run", dry_run(context)},
                 {"accounts", std::move(accounts)},
                 {"note",
                  "Preview only \u2014 no orders placed. Summarize the drift and proposed orders for the user, then "
                  "call rebalance_portfolio ONLY after they confirm."}};
}

// Plans are computed afresh, not taken from an earlier preview, so the orders can differ from
// those the user was shown.
Task<json> rebalance_portfolio_tool(const json& input, const ToolContext& context) {
  auto choice = choose_template(input, context, "Which portfolio template should I rebalance to?");
  if (!choice.chosen) co_return std::move(choice.listing);
  const auto& tmpl = *choice.chosen;

  if (wallet_target(input)) {
    try {
      // Success means only that the request was accepted, so the answer carries no session id or
      // order count.
      commands::wallet_rebalance::request_rebalance(context.app, tmpl, "chat");
    } catch (const std::exception& e) {
      co_return error_object(message_of(e));
    }
    co_return json{{"success", true},
                   {"target", "wallet"},
                   {"message", fmt::format("Opened the wallet rebalance to \"{}\" in the Portfolio Manager. The user "
                                           "reviews the swaps there and approves each one in their wallet \u2014 "
                                           "nothing has been swapped yet.",
                                           tmpl.name)}};
  }

  const auto strategy = args::text(input, "strategy");
  std::string failure;
  const auto plans = co_await exchange_plans(tmpl, input, context, failure);
  if (!plans) co_return error_object(failure);
  std::vector<types::AccountPlan> kept;
  std::size_t orders = 0;
  for (const auto& plan : *plans) {
    // With three plans, one failed, one without orders and one with 4 orders, `kept` ends with 1
    // plan and `orders` with 4.
    if (plan.error || plan.orders.empty()) continue;
    orders += plan.orders.size();
    kept.push_back(plan);
  }
  if (kept.empty())
    co_return error_object(
        "Nothing to rebalance \u2014 every account is already within target, or none could be priced. Re-run "
        "preview_rebalance to see why.");
  // Counted before `kept` is moved into the start call, after which its size can't be relied on.
  const std::size_t accounts = kept.size();
  // Read once so that the activity line, the flag and the message agree.
  const bool dry = dry_run(context);
  const std::string_view suffix = dry ? kDryRunSuffix : std::string_view();

  std::string session_id;
  try {
    session_id = commands::portfolio::start_rebalance(context.app, tmpl.id, std::move(kept), strategy);
  } catch (const std::exception& e) {
    co_return error_object(message_of(e));
  }
  // Comes after the start, so a start that throws leaves no activity behind.
  emit_activity(context, Activity{fmt::format("{} \u00b7 {} order(s) across {} account(s){}", tmpl.name, orders,
                                              accounts, suffix),
                                  "Rebalance started (chat)", "order"});
  // The counts are of orders handed to the rebalancer, not of orders filled.
  co_return json{{"success", true},
                 {"session_id", session_id},
                 {"dry_run", dry},
                 {"order_count", orders},
                 {"account_count", accounts},
                 {"message", fmt::format("Rebalance to \"{}\" started: {} order(s) across {} account(s){}. Track "
                                         "progress in the Portfolios tab.",
                                         tmpl.name, orders, accounts, suffix)}};
}

}  // namespace zavro::ai::tools
