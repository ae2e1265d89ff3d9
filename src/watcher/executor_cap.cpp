/*
 * Builds the gate's request from a rule's order and the user's cap, and turns the gate's two-way
 * answer into an optional, so that execute_order has a single case to test.
 */
#include "watcher/executor_cap.hpp"

#include <variant>

#include "watcher/notify.hpp"

namespace zavro::watcher::executor {

platform::runtime::Task<std::optional<broker::gate::Checked>> checked_rule_order(
    const platform::AppHandle& app, broker::BrokerAdapter& adapter, std::optional<helix::platform::PlatformId> venue,
    broker::OrderParams params, const settings::AppSettings& settings, bool quote_sized) {
  namespace gate = broker::gate;
  gate::Request request{venue, std::move(params), settings.max_order_usd, quote_sized};
  auto checked = co_await gate::prepare(adapter, std::move(request));
  // A refusal is an ordinary result here, not an exception, so firing can tell it from a failed
  // order.
  if (auto* refusal = std::get_if<gate::Refusal>(&checked)) {
    notify::emit_rich(app, "Safety Block", refusal->message, "error");
    co_return std::nullopt;
  }
  co_return std::get<gate::Checked>(std::move(checked));
}

}  // namespace zavro::watcher::executor
