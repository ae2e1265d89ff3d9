#pragma once
// A rule's order through the order gate (broker/order_gate.hpp): its side,
// numbers, sizing and the Max order size, valued at the market of the rule's
// own venue.

#include <optional>

#include "broker/mod.hpp"
#include "broker/order_gate.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "watcher/settings.hpp"
#include "watcher/types.hpp"

namespace zavro::watcher::executor {

// The order as the gate lets it out on `venue`; nothing when the gate
// refused it, after the "Safety Block" notification with the gate's
// sentence. `quote_sized`: the quantity is dollars, sized by the gate at the
// price of the order's own side.
platform::runtime::Task<std::optional<broker::gate::Checked>> checked_rule_order(
    const platform::AppHandle& app, broker::BrokerAdapter& adapter, std::optional<helix::platform::PlatformId> venue,
    broker::OrderParams params, const settings::AppSettings& settings, bool quote_sized);

// The venue an order action names; nothing when it names none this build
// knows.
std::optional<helix::platform::PlatformId> order_venue(const types::Action& action);
// The action with the venue the loop routes it through, when it names none
// of its own: the rule writers keep the venue on the rule, and the cap must
// price the order on the venue it is sent to.
types::Action routed(types::Action action, std::optional<helix::platform::PlatformId> venue);

}  // namespace zavro::watcher::executor
