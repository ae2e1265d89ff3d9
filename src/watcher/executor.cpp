#include "watcher/executor.hpp"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "broker/order_value.hpp"
#include "platform/text.hpp"
#include "watcher/executor_cap.hpp"
#include "watcher/notify.hpp"

namespace zavro::watcher::budget {

namespace {

using broker::Balance;

const Balance* find_balance(const std::vector<Balance>& balances, std::string_view currency) {
  for (const auto& b : balances)
    if (b.currency == currency) return &b;
  return nullptr;
}

// The pair's ask, for sizing a dollar budget; a ticker without one cannot
// size the order.
platform::runtime::Task<double> ask_of(broker::BrokerAdapter& adapter, const std::string& pair) {
  const auto ask = broker::order_value::present((co_await adapter.get_price(pair)).ask);
  if (!ask) throw std::runtime_error(fmt::format("no ask price is known for {}", pair));
  co_return *ask;
}


std::string without_usd(std::string pair) {
  for (auto at = pair.find("usd"); at != std::string::npos; at = pair.find("usd", at)) pair.erase(at, 3);
  return pair;
}

}  // namespace

platform::runtime::Task<double> resolve_quantity(const types::Action& action, broker::BrokerAdapter& adapter) {
  const std::string mode = action.quantity_mode.value_or("");
  const std::string pair = action.currency_pair.value_or("");
  if (mode == "fixed_usd") {
    if (!action.budget_value) throw std::runtime_error("fixed_usd needs budget_value");
    co_return *action.budget_value / co_await ask_of(adapter, pair);
  }
  if (mode == "balance_pct_usd") {
    if (!action.budget_value) throw std::runtime_error("balance_pct_usd needs budget_value");
    auto balances = co_await adapter.get_balances();
    const Balance* usd = find_balance(balances, "USD");
    if (!usd) throw std::runtime_error("no USD balance");
    if (!(usd->available > 0)) throw std::runtime_error("no USD balance available");
    const double dollars = usd->available * *action.budget_value / 100;
    co_return dollars / co_await ask_of(adapter, pair);
  }
  if (mode == "balance_pct_asset") {
    if (!action.budget_value) throw std::runtime_error("balance_pct_asset needs budget_value");
    const std::string asset = action.budget_asset ? platform::text::to_upper(*action.budget_asset) : platform::text::to_upper(without_usd(pair));
    auto balances = co_await adapter.get_balances();
    const Balance* held = find_balance(balances, asset);
    if (!held) throw std::runtime_error(fmt::format("no {} balance", asset));
    if (!(held->available > 0)) throw std::runtime_error(fmt::format("no {} balance available", asset));
    co_return held->available * *action.budget_value / 100;
  }
  throw std::runtime_error(fmt::format("unknown quantity_mode: {}", mode));
}

}  // namespace zavro::watcher::budget

namespace zavro::watcher::executor {

namespace {


}  // namespace

std::string reply_order_id(const nlohmann::json& reply) {
  if (!reply.is_object()) return "?";
  const auto it = reply.find("id");
  if (it == reply.end()) return "?";
  if (it->is_string()) return it->get<std::string>();
  // Unsigned first: an id above 2^63 is an integer too, and read as a
  // signed one it would print as a negative number.
  if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  return "?";
}

double round_quantity(double quantity) { return std::round(quantity * 1e8) / 1e8; }

platform::runtime::Task<bool> execute_order(const platform::AppHandle& app, broker::BrokerAdapter& adapter,
                                            const types::Action& action, std::string rule_name,
                                            const settings::AppSettings& settings, double trigger_price,
                                            std::optional<std::vector<types::Highlight>> highlights) {
  if (!types::sent_as_order(action.type)) {
    std::string body = trigger_price > 0 ? fmt::format("Triggered at ${:.4f}", trigger_price) : "Triggered.";
    notify::emit_rich(app, fmt::format("Alert: {}", rule_name), std::move(body), "alert", std::move(highlights));
    co_return true;
  }
  if (!action.currency_pair) throw std::runtime_error("place_order action missing currency_pair");
  if (!action.side) throw std::runtime_error("place_order action missing side");
  const std::string& pair = *action.currency_pair;
  const std::string& side = *action.side;

  double quantity = 0;
  if (!action.quantity_mode || *action.quantity_mode == "fixed") {
    if (!action.quantity) throw std::runtime_error("rule has no quantity");
    quantity = *action.quantity;
  } else {
    quantity = co_await budget::resolve_quantity(action, adapter);
  }
  if (!(quantity > 0)) throw std::runtime_error("resolved quantity is zero");

  const std::string order_type = action.order_type.value_or("market");
  std::optional<double> ask;  // the venue's ask, once read
  if (!co_await within_order_cap(app, adapter, action, quantity, settings, ask)) co_return false;

  if (settings.dry_run) {
    notify::emit_rich(app, fmt::format("DRY RUN: {}", rule_name),
                      fmt::format("Would {} {:.6f} {}", platform::text::to_upper(side), quantity, platform::text::to_upper(pair)), "dry_run");
    co_return true;
  }

  broker::OrderParams params;
  params.side = side;
  params.currency_pair = pair;
  params.order_type = order_type;
  params.quantity = round_quantity(quantity);
  if (action.price) {
    params.price = action.price;
  } else if (order_type == "market") {
    if (ask) {
      params.price = ask;
    } else {
      try {
        auto price = co_await adapter.get_price(pair);
        params.price = broker::order_value::present(price.ask);
      } catch (const std::exception&) {
        // The order goes without a price; the venue fills it at market.
      }
    }
  }
  const double sent_quantity = params.quantity;
  nlohmann::json reply;
  try {
    reply = co_await adapter.place_order(std::move(params));
  } catch (const std::exception& e) {
    throw SendFailure(e.what(), broker::error_full_text(e), broker::failure_kind(e));
  }
  notify::emit_rich(app, fmt::format("Order Placed: {}", rule_name),
                    fmt::format("{} {:.6f} {} — ID: {}", platform::text::to_upper(side), sent_quantity, platform::text::to_upper(pair), reply_order_id(reply)),
                    "order");
  co_return true;
}

}  // namespace zavro::watcher::executor
