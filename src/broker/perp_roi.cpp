/*
 * Adds up profit and margin over a list of positions and gives the return as a percentage, or the
 * reason why there is none. The two to_json overloads write either outcome as an object.
 */
#include "broker/perp_roi.hpp"

namespace zavro::broker::perp_roi {

void to_json(OrderedJson& out, const PerpRoi& v) {
  out = OrderedJson::object();
  out["total_pnl_usd"] = number_json(v.total_pnl_usd);
  out["total_margin_usd"] = number_json(v.total_margin_usd);
  out["roi_pct"] = number_json(v.roi_pct);
  out["position_count"] = v.position_count;
}

void to_json(OrderedJson& out, const PerpRoiError& v) {
  out = OrderedJson::object();
  // The list of positions is written only for incomplete data, the one reason that fills it.
  switch (v.reason) {
    case PerpRoiError::Reason::NoPositions: out["reason"] = "no_positions"; break;
    case PerpRoiError::Reason::IncompleteData:
      out["reason"] = "incomplete_data";
      out["positions"] = v.positions;
      break;
    case PerpRoiError::Reason::ZeroMargin: out["reason"] = "zero_margin"; break;
  }
}

std::variant<PerpRoi, PerpRoiError> aggregate_perp_roi(const std::vector<Position>& positions) {
  if (positions.empty()) return PerpRoiError{PerpRoiError::Reason::NoPositions, {}};
  double pnl = 0, margin = 0;
  std::vector<std::string> incomplete;
  for (const auto& position : positions) {
    if (position.pnl_usd && position.margin_usd) {
      pnl += *position.pnl_usd;
      margin += *position.margin_usd;
    } else {
      // The loop goes on after a gap, so the error names each incomplete position and not just the
      // first.
      incomplete.push_back(fmt::format("{}:{}", position.platform.value_or("?"), position.pair));
    }
  }
  if (!incomplete.empty()) return PerpRoiError{PerpRoiError::Reason::IncompleteData, std::move(incomplete)};
  // Guards the division below; written this way it also catches a NaN sum.
  if (!(margin > 0)) return PerpRoiError{PerpRoiError::Reason::ZeroMargin, {}};
  // A profit of 50 on a margin of 200 gives 25.
  return PerpRoi{pnl, margin, pnl / margin * 100, positions.size()};
}

}  // namespace zavro::broker::perp_roi
