/*
 * Compares what an account holds with a template's percentage weights and sizes the trades that
 * would close the gap. All symbols first fold into one universe, with every cash bucket merged
 * into a single row. The account value over that universe then sets each row's target, difference
 * and drift. Each non-cash difference ends as a sized order, a skipped entry with a reason, or
 * nothing when it is too small to mention. The limits functions at the end supply lot sizes and
 * rounding, and the executor uses them again after it rescales an order.
 */
#include "portfolio/engine.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "helix/venue_table.hpp"
#include "platform/text.hpp"

namespace zavro::portfolio::engine {

using namespace types;

namespace {

// Smaller differences between target and holding are rounding noise.
constexpr double kNoDifferenceUsd = 1e-9;

// The pointer refers into the template, so it is valid only while the template lives and its asset
// list is unchanged.
const TemplateAsset* template_match(const AllocationTemplate& tmpl, std::string_view symbol) {
  for (const auto& a : tmpl.assets)
    if (platform::text::iequals(a.symbol, symbol)) return &a;
  return nullptr;
}

double held_qty(const snapshot::AccountSnapshot& snap, std::string_view symbol) {
  for (const auto& h : snap.holdings)
    if (platform::text::iequals(h.symbol, symbol)) return h.qty;
  return 0;
}

// Largest first. The stable sort keeps equal notionals in the order they came in, which is symbol
// order because the planner walks a sorted set.
void sort_by_notional(std::vector<PlannedOrder>& orders) {
  std::stable_sort(orders.begin(), orders.end(), [](const PlannedOrder& a, const PlannedOrder& b) {
    // Total order of doubles: NaN never compares, so fall back to
    // bit-pattern order through std::strong_order.
    return std::strong_order(a.notional_usd, b.notional_usd) > 0;
  });
}

}  // namespace

AccountPlan compute_account_plan_with_min(const AllocationTemplate& tmpl, const snapshot::AccountSnapshot& snap,
                                          double fee_rate, double min_order_usd) {
  // Every cash bucket of the venue is one row under the venue's cash
  // currency: on a venue whose cash is USDT, the template's USD is that USDT.
  const std::string cash_symbol(helix::venue_table::cash_currency(snap.platform));
  auto bucket = [&](std::string_view symbol) {
    return is_cash_bucket(symbol, snap.platform) ? cash_symbol : upper(symbol);
  };
  auto held = [&](const std::string& s) {
    if (s != cash_symbol) return held_qty(snap, s);
    double qty = 0;
    for (const auto& h : snap.holdings)
      if (is_cash_bucket(h.symbol, snap.platform)) qty += h.qty;
    return qty;
  };
  // The template's weight of the row, or nothing when the template lists none.
  auto target_of = [&](const std::string& s) -> std::optional<double> {
    if (s != cash_symbol) {
      const TemplateAsset* a = template_match(tmpl, s);
      return a ? std::optional<double>(a->target_weight) : std::nullopt;
    }
    std::optional<double> weight;
    for (const auto& a : tmpl.assets)
      if (is_cash_bucket(a.symbol, snap.platform)) weight = weight.value_or(0) + a.target_weight;
    return weight;
  };

  // Template symbols enter even when nothing is held, so they can be bought. Holdings enter only
  // with a positive quantity, so an empty balance outside the template gets no row.
  std::set<std::string> universe;
  for (const auto& a : tmpl.assets) universe.insert(bucket(a.symbol));
  for (const auto& h : snap.holdings)
    if (h.qty > 0) universe.insert(bucket(h.symbol));

  double value = 0;
  for (const auto& s : universe) value += held(s) * snap.val_price(s);

  AccountPlan plan;
  plan.platform = snap.platform;
  plan.snapshot_at = snap.snapshot_at;
  plan.portfolio_value_usd = value;
  std::vector<PlannedOrder> sells;
  std::vector<PlannedOrder> buys;
  double max_drift = 0;

  for (const auto& s : universe) {
    const bool cash = s == cash_symbol;
    const auto target = target_of(s);
    const double w_t = target.value_or(0);
    const double q_h = held(s);
    const double c = q_h * snap.val_price(s);
    const double w_c = value > 0 ? c / value * 100 : 0;
    // An asset listed at weight 0 and one missing from the template both get a target of zero and
    // are sold, but only the missing one is unlisted and kept out of max_drift.
    const bool unlisted = !target && !cash;
    if (!unlisted) max_drift = std::max(max_drift, std::abs(w_c - w_t));
    // With a value of 1000, a target of 25 and 100 held, t is 250, d is +150 and drift is 10 - 25
    // = -15. A positive d is a buy, so drift has the opposite sign.
    const double t = value * (w_t / 100);
    const double d = t - c;
    const double drift = w_c - w_t;
    const double p = snap.ord_price(s);
    plan.rows.push_back(DriftRow{s, classify(s), w_t, w_c, q_h, p, c, t, d, drift, unlisted});

    // Cash gets a row but no order of its own; it moves as the other side of the trades.
    if (cash || std::abs(d) < kNoDifferenceUsd) continue;
    const std::string action = d < 0 ? "SELL" : "BUY";
    const double wanted = std::abs(d);
    // This must come before the division by p below.
    if (p <= 0) {
      plan.skipped.push_back({action, s, wanted, "no live price available"});
      continue;
    }
    if (wanted >= min_order_usd) {
      const auto limit = limits::asset_limit(s);
      double q = wanted / p;
      if (limit.step > 0) {
        q = limits::floor_to_step(q, limit.step);
        // The cap is the floored holding, not the raw one, so the sale stays a whole number of
        // steps.
        if (action == "SELL") q = std::min(q, limits::floor_to_step(q_h, limit.step));
      } else if (action == "SELL") {
        q = std::min(q, q_h);
      }
      if (q <= 0 || (limit.min_qty > 0 && q < limit.min_qty)) {
        plan.skipped.push_back({action, s, wanted, fmt::format("below {} minimum lot size", snap.platform)});
        continue;
      }
      // Rounding down makes n smaller than wanted, so the fee and the weight after the trade are
      // worked out from n.
      const double n = p * q;
      const double after = value > 0 ? (action == "BUY" ? c + n : c - n) / value * 100 : 0;
      PlannedOrder order{action, s, classify(s), q, n, p, fee_rate * n, drift, after - w_t, unlisted};
      (action == "SELL" ? sells : buys).push_back(std::move(order));
    } else if (wanted >= min_order_usd / 2) {
      // Differences under half the minimum are dropped without a word: with a minimum of 10, a gap
      // of 6 is reported here and a gap of 4 is not.
      plan.skipped.push_back({action, s, wanted, fmt::format("below ${:.2f} min trade", min_order_usd)});
    }
  }

  // Sells go into the plan ahead of buys, each group sorted by itself.
  sort_by_notional(sells);
  sort_by_notional(buys);
  for (auto& o : sells) {
    plan.est_total_fees_usd += o.est_fee_usd;
    plan.orders.push_back(std::move(o));
  }
  for (auto& o : buys) {
    plan.est_total_fees_usd += o.est_fee_usd;
    plan.orders.push_back(std::move(o));
  }
  for (const auto& r : plan.rows)
    if (r.unlisted && r.current_usd > min_order_usd) plan.has_unlisted = true;
  plan.max_abs_drift = max_drift;
  return plan;
}

double default_fee_rate(std::string_view platform) {
  const auto* venue = helix::venue_table::row_of(platform);
  return venue ? venue->fee_rate : helix::venue_table::VenueRow{}.fee_rate;
}

}  // namespace zavro::portfolio::engine

namespace zavro::portfolio::limits {

AssetLimit asset_limit(std::string_view symbol) {
  const std::string s = types::upper(symbol);
  if (s == "BTC") return {0.0001, 0.00000001};
  if (s == "ETH") return {0.001, 0.000001};
  if (s == "SOL" || s == "LTC") return {0.01, 0.0001};
  if (s == "XRP" || s == "ADA") return {1, 0.01};
  if (s == "DOGE") return {10, 0.1};
  if (s == "DAI" || s == "USD" || s == "USDC" || s == "USDT" || s == "BUSD" || s == "TUSD" || s == "USDP")
    return {1, 0.01};
  // Both limits are zero for other symbols, which switches off rounding and the minimum check in
  // the planner.
  return {};
}

double floor_to_step(double qty, double step) {
  if (!(step > 0)) return qty;
  // A quantity that is a whole number of steps in decimal (120 DOGE from 12
  // USD at 0.1) can land a hair below it in binary; it stays whole.
  return step * std::floor(qty / step + 1e-9);
}

}  // namespace zavro::portfolio::limits
