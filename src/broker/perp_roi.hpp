#pragma once
// The return on margin of all open perpetual positions taken together.

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "broker/mod.hpp"

namespace zavro::broker::perp_roi {

struct PerpRoi {
  double total_pnl_usd = 0;
  double total_margin_usd = 0;
  double roi_pct = 0;
  std::size_t position_count = 0;
};

struct PerpRoiError {
  enum class Reason { NoPositions, IncompleteData, ZeroMargin };
  Reason reason = Reason::NoPositions;
  // "{platform or ?}:{pair}" of each incomplete position, in input order.
  std::vector<std::string> positions;
};

void to_json(OrderedJson& out, const PerpRoi& value);
void to_json(OrderedJson& out, const PerpRoiError& value);

// Sums "pnl_usd" and "margin_usd"; refuses a partial total.
std::variant<PerpRoi, PerpRoiError> aggregate_perp_roi(const std::vector<Position>& positions);

}  // namespace zavro::broker::perp_roi
