#pragma once
// The plan engine: one account snapshot against one template gives the
// drift of every asset, the orders that close it and the trades declined,
// with their reasons. Pure: no settings, no network.

#include <string_view>
#include <utility>

#include "portfolio/snapshot.hpp"
#include "portfolio/types.hpp"

namespace zavro::portfolio::engine {

types::AccountPlan compute_account_plan_with_min(const types::AllocationTemplate& tmpl,
                                                 const snapshot::AccountSnapshot& snap, double fee_rate,
                                                 double min_order_usd);

// The venue's taker fee as a fraction of the order value; 0.003 for venues
// not listed.
double default_fee_rate(std::string_view platform);

}  // namespace zavro::portfolio::engine

namespace zavro::portfolio::limits {

struct AssetLimit {
  double min_qty = 0;  // 0: no minimum
  double step = 0;     // 0: any quantity
};

AssetLimit asset_limit(std::string_view symbol);
// The quantity floored to a whole number of steps; unchanged without a step.
double floor_to_step(double qty, double step);

}  // namespace zavro::portfolio::limits
