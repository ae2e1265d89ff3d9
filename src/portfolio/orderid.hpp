#pragma once
// The venue's order id in the reply of place_order: the broker's reading,
// under the names the portfolio code uses.

#include "broker/order_id.hpp"

namespace zavro::portfolio::orderid {

using broker::order_id::as_id;
using broker::order_id::extract_order_id;
using broker::order_id::generic;

}  // namespace zavro::portfolio::orderid
