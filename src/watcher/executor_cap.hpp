#pragma once
// The Max order size for a rule's order: the shared valuation
// (broker::order_value) of the order at the venue's current market.

#include <optional>

#include "broker/mod.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "watcher/settings.hpp"
#include "watcher/types.hpp"

namespace zavro::watcher::executor {

// True when no cap is set or the order of `quantity` is within it. False
// when it is over the cap, after the "Safety Block" notification. Throws
// "can't price the order to check the per-order limit: …" when a cap is set
// and the order cannot be valued. `ask` receives the venue's ask when one was
// read.
platform::runtime::Task<bool> within_order_cap(const platform::AppHandle& app, broker::BrokerAdapter& adapter,
                                               const types::Action& action, double quantity,
                                               const settings::AppSettings& settings, std::optional<double>& ask);

}  // namespace zavro::watcher::executor
