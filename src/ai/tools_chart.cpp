// The chart under the reply (show_chart) and the chart the user looks at
// (read_chart).
#include <cmath>

#include <fmt/format.h>

#include "ai/tool_kinds.hpp"
#include "ai/tool_support.hpp"
#include "commands/drawings.hpp"
#include "ws/unicode_case.hpp"

namespace zavro::ai::tools {

using nlohmann::json;

namespace {

// "btcusd" -> "BTC/USD"; every trailing "usd" goes before the suffix is
// added, so "ethusdt" is "ETHUSDT/USD".
std::string chart_label(std::string pair) {
  while (pair.ends_with("usd")) pair.resize(pair.size() - 3);
  // Upper-casing comes after the stripping, which looks for lower-case letters only. A pair that
  // is just "usd" is stripped to nothing and gives "/USD".
  return fmt::format("{}/USD", ws::unicode_upper(pair));
}

// Reads the order to draw, if the call has one. Side and price are both needed, or there is no
// order at all; a missing quantity becomes 0, and a missing pair becomes the chart's own.
std::optional<PendingOrder> pending_order(const json& input, const std::string& chart_pair) {
  const json* order = args::object(input, "pending_order");
  if (order == nullptr) return std::nullopt;
  const auto side = args::text(*order, "side");
  const auto price = args::number(*order, "price");
  if (!side || !price) return std::nullopt;
  const auto pair = args::text(*order, "currency_pair");
  return PendingOrder{*side, *price, args::number(*order, "quantity").value_or(0),
                      pair ? normalize_asset(*pair) : chart_pair};
}

// A number, or null when there is none or it cannot be written.
json number_or_null(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

}  // namespace

// Fills one ChartData and builds the result from it, so the model's answer and the chart under the
// reply carry the same values.
json show_chart_tool(const json& input, const ToolContext& context) {
  ChartData chart;
  chart.pair = normalize_asset(args::text(input, "pair").value_or("btcusd"));
  chart.timeframe = args::text(input, "timeframe").value_or("1W");
  chart.current_price = args::number(input, "current_price");
  // Has to follow the line that sets chart.pair, which serves as the order's fallback pair.
  chart.pending_order = pending_order(input, chart.pair);
  chart.label = chart_label(chart.pair);

  json pending = nullptr;
  if (chart.pending_order) {
    const auto& order = *chart.pending_order;
    pending = json{{"side", order.side},
                   {"price", number_or_null(order.price)},
                   {"quantity", number_or_null(order.quantity)},
                   {"currency_pair", order.currency_pair}};
  }
  // Built before the chart is moved into the slot below, because its strings can no longer be
  // relied on after the move.
  json result{{"__chart", true},
              {"pair", chart.pair},
              {"timeframe", chart.timeframe},
              {"label", chart.label},
              {"current_price", number_or_null(chart.current_price)},
              {"pending_order", std::move(pending)},
              {"message", "chart rendered inline below this message"}};
  // The last chart of a turn is the one shown with the reply.
  if (context.chart_slot) context.chart_slot->store(std::move(chart));
  return result;
}

// Answers with the live snapshot when there is one, and otherwise with the raw saved drawings and
// a note that no live values are included.
json read_chart_tool(const json& input, const ToolContext& context) {
  std::optional<std::string> pair;
  if (const auto named = args::text(input, "pair")) pair = normalize_asset(*named);
  if (auto snapshot = commands::drawings::get_snapshot(pair)) return std::move(*snapshot);

  // The viewed pair comes in only after the snapshot lookup, so that the lookup can tell a named
  // pair from none. Without a viewed pair either, btcusd is used.
  if (!pair && context.view_context && context.view_context->pair) pair = normalize_asset(*context.view_context->pair);
  const std::string chosen = pair.value_or("btcusd");
  return json{{"pair", chosen},
              {"note",
               "No live chart snapshot (the chart may not be open right now), so no current price-interaction stats "
               "or indicator values are available. These are the raw saved drawings; tell the user to open the chart "
               "for that pair to get live analysis."},
              {"drawings", commands::drawings::load_drawings_raw(context.app, chosen)}};
}

}  // namespace zavro::ai::tools
