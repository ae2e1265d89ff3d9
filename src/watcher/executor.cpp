/*
 * Sizes a rule's order from its quantity mode, passes it through the order gate, then reports it
 * as a dry run or sends it. execute_order takes a fixed quantity first, then asks budget_dollars
 * for the dollar modes, and leaves the rest to resolve_quantity. The quote_sized flag carries the
 * unit of the number, dollars or base asset, up to the gate. From there on, side and quantity are
 * read from the checked order, not from the action. A gate refusal comes back as false, while
 * missing inputs and failed sends leave as exceptions.
 */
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

// The result points into the caller's vector, so the vector must stay alive and unchanged while it
// is used. Codes are compared exactly, case included, which is why the asset name is upper-cased
// before the lookup.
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

// Gives a quantity in the base asset for each mode. execute_order reaches it only for
// "balance_pct_asset" and for unknown modes, because budget_dollars has already answered the two
// dollar modes; an unknown mode therefore ends in the throw at the bottom.
platform::runtime::Task<double> resolve_quantity(const types::Action& action, broker::BrokerAdapter& adapter) {
  const std::string mode = action.quantity_mode.value_or("");
  const std::string pair = action.currency_pair.value_or("");
  if (mode == "fixed_usd") {
    if (!action.budget_value) throw std::runtime_error("fixed_usd needs budget_value");
    // Dollars divided by the ask: a budget of 100 at an ask of 50000 gives 0.002.
    co_return *action.budget_value / co_await ask_of(adapter, pair);
  }
  if (mode == "balance_pct_usd") {
    if (!action.budget_value) throw std::runtime_error("balance_pct_usd needs budget_value");
    auto balances = co_await adapter.get_balances();
    const Balance* usd = find_balance(balances, "USD");
    if (!usd) throw std::runtime_error("no USD balance");
    // Written as a negated comparison so that a NaN balance is rejected together with zero and
    // negative ones.
    if (!(usd->available > 0)) throw std::runtime_error("no USD balance available");
    // budget_value is a percentage, not a fraction: 25 of an available 2000 gives 500 dollars.
    const double dollars = usd->available * *action.budget_value / 100;
    co_return dollars / co_await ask_of(adapter, pair);
  }
  if (mode == "balance_pct_asset") {
    if (!action.budget_value) throw std::runtime_error("balance_pct_asset needs budget_value");
    // A budget_asset named by the action wins over the pair. Otherwise "btcusd" becomes "btc" and
    // then "BTC"; the cut searches for lower-case text, so it has to come before the upper-casing.
    const std::string asset = action.budget_asset ? platform::text::to_upper(*action.budget_asset) : platform::text::to_upper(without_usd(pair));
    auto balances = co_await adapter.get_balances();
    const Balance* held = find_balance(balances, asset);
    if (!held) throw std::runtime_error(fmt::format("no {} balance", asset));
    if (!(held->available > 0)) throw std::runtime_error(fmt::format("no {} balance available", asset));
    // No price is needed here, since the balance is already in the asset being sized: 50 percent
    // of 0.4 is 0.2.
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
  // Reached for negative ids only, as the unsigned test has taken the others. A fractional number
  // is neither and falls through to "?".
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  return "?";
}

// For example 0.123456789 is scaled to 12345678.9, rounded to 12345679 and scaled back to
// 0.12345679.
double round_quantity(double quantity) { return std::round(quantity * 1e8) / 1e8; }

namespace {

// Any outcome not listed counts as unknown, the cautious reading: firing then switches the rule
// off instead of arming it for another order.
broker::FailureKind kind_of(broker::gate::Outcome outcome) {
  switch (outcome) {
    case broker::gate::Outcome::refused: return broker::FailureKind::refused;
    case broker::gate::Outcome::not_sent: return broker::FailureKind::not_sent;
    default: return broker::FailureKind::unknown;
  }
}

// The dollars of a budget mode priced in dollars; nothing for a mode sized in
// the base asset. Throws for a missing input.
platform::runtime::Task<std::optional<double>> budget_dollars(const types::Action& action,
                                                              broker::BrokerAdapter& adapter) {
  const std::string mode = action.quantity_mode.value_or("");
  if (mode == "fixed_usd") {
    if (!action.budget_value) throw std::runtime_error("fixed_usd needs budget_value");
    co_return *action.budget_value;
  }
  if (mode == "balance_pct_usd") {
    if (!action.budget_value) throw std::runtime_error("balance_pct_usd needs budget_value");
    auto balances = co_await adapter.get_balances();
    const broker::Balance* usd = nullptr;
    for (const auto& b : balances)
      if (b.currency == "USD") usd = &b;
    if (!usd) throw std::runtime_error("no USD balance");
    if (!(usd->available > 0)) throw std::runtime_error("no USD balance available");
    co_return usd->available * *action.budget_value / 100;
  }
  // An empty result is not an error; it tells execute_order to size the order in the base asset
  // through resolve_quantity.
  co_return std::nullopt;
}

}  // namespace

platform::runtime::Task<bool> execute_order(const platform::AppHandle& app, broker::BrokerAdapter& adapter,
                                            const types::Action& action, std::string rule_name,
                                            const settings::AppSettings& settings, double trigger_price,
                                            std::optional<std::vector<types::Highlight>> highlights) {
  // Actions that are not orders end here as an alert, before the pair and side are required and
  // without touching the adapter.
  if (!types::sent_as_order(action.type)) {
    // A trigger price of zero or below means there is no price to show; 2.5 would read "Triggered
    // at $2.5000".
    std::string body = trigger_price > 0 ? fmt::format("Triggered at ${:.4f}", trigger_price) : "Triggered.";
    notify::emit_rich(app, fmt::format("Alert: {}", rule_name), std::move(body), "alert", std::move(highlights));
    co_return true;
  }
  if (!action.currency_pair) throw std::runtime_error("place_order action missing currency_pair");
  if (!action.side) throw std::runtime_error("place_order action missing side");
  const std::string& pair = *action.currency_pair;

  // A size in dollars is sized by the gate at the price of the order's own
  // side; a size in the base asset is rounded here, before it is checked,
  // so the venue gets the quantity the notice shows.
  double quantity = 0;
  bool quote_sized = false;
  // An action without a mode is treated as "fixed", so its quantity is taken as it stands, in the
  // base asset.
  if (!action.quantity_mode || *action.quantity_mode == "fixed") {
    if (!action.quantity) throw std::runtime_error("rule has no quantity");
    quantity = *action.quantity;
  } else if (auto dollars = co_await budget_dollars(action, adapter)) {
    quantity = *dollars;
    quote_sized = true;
  } else {
    quantity = co_await budget::resolve_quantity(action, adapter);
  }
  // Stops zero, negative and NaN sizes, whichever branch produced them and whichever unit they are
  // in.
  if (!(quantity > 0)) throw std::runtime_error("resolved quantity is zero");

  broker::OrderParams params;
  params.side = *action.side;
  params.currency_pair = pair;
  params.order_type = action.order_type.value_or("market");
  // Dollars go to the gate unrounded, because the quantity that matters is only worked out there.
  params.quantity = quote_sized ? quantity : round_quantity(quantity);
  // Only a limit carries a price: a market order's protective limit is the
  // adapter's, never a read of the book (or a 0 where it gave none).
  if (params.order_type != "market") params.price = action.price;
  auto order = co_await checked_rule_order(app, adapter, order_venue(action), std::move(params), settings,
                                           quote_sized);
  // The user has already been notified of the refusal; firing::place turns this false into
  // Result::held.
  if (!order) co_return false;
  // Side and quantity are copied out now because the order is moved into the send below, and the
  // messages after it still need them. For a dollar-sized order this is also the first point where
  // the gate's own quantity can be read.
  const std::string side = platform::text::to_upper(order->params().side);
  const double sent_quantity = order->params().quantity;

  // Checked after the gate, so a dry run is subject to the same cap and sizing as a real order. It
  // returns true and thus counts as carried out.
  if (settings.dry_run) {
    notify::emit_rich(app, fmt::format("DRY RUN: {}", rule_name),
                      fmt::format("Would {} {:.6f} {}", side, sent_quantity, platform::text::to_upper(pair)),
                      "dry_run");
    co_return true;
  }

  auto sent = co_await broker::gate::send(adapter, std::move(*order));
  if (sent.outcome != broker::gate::Outcome::placed) {
    const std::string message = sent.message.empty() ? std::string("no answer from the venue") : sent.message;
    // The same text serves as short and full message; the kind is what decides whether firing may
    // arm the rule again.
    throw SendFailure(message, message, kind_of(sent.outcome));
  }
  const std::string id = sent.order_id ? *sent.order_id : reply_order_id(sent.reply);
  notify::emit_rich(app, fmt::format("Order Placed: {}", rule_name),
                    fmt::format("{} {:.6f} {} — ID: {}", side, sent_quantity, platform::text::to_upper(pair), id),
                    "order");
  co_return true;
}

std::optional<helix::platform::PlatformId> order_venue(const types::Action& action) {
  if (!action.platform) return std::nullopt;
  return helix::platform::from_str(*action.platform);
}

// A platform name that order_venue does not recognise is replaced as well, not just a missing one.
// Without a venue the action comes back unchanged.
types::Action routed(types::Action action, std::optional<helix::platform::PlatformId> venue) {
  if (venue && !order_venue(action)) action.platform = std::string(helix::platform::as_str(*venue));
  return action;
}

}  // namespace zavro::watcher::executor
