#include "watcher/executor_cap.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "broker/order_value.hpp"
#include "watcher/notify.hpp"

namespace zavro::watcher::executor {

platform::runtime::Task<bool> within_order_cap(const platform::AppHandle& app, broker::BrokerAdapter& adapter,
                                               const types::Action& action, double quantity,
                                               const settings::AppSettings& settings, std::optional<double>& ask) {
  if (!(settings.max_order_usd > 0)) co_return true;
  namespace value = broker::order_value;
  broker::OrderParams params;
  params.side = action.side.value_or("buy");
  params.currency_pair = action.currency_pair.value_or("");
  params.quantity = quantity;
  params.order_type = action.order_type.value_or("market");
  params.price = action.price;
  std::optional<helix::platform::PlatformId> venue;
  if (action.platform) venue = helix::platform::from_str(*action.platform);

  const auto market = co_await value::read_market(adapter, venue, params.currency_pair);
  if (auto own = value::present(market.quote.ask)) ask = own;
  const auto worth = value::value_usd(params, market);
  if (!worth) {
    const bool priced = value::fill_price(market.quote, params.side).has_value();
    throw std::runtime_error(fmt::format(
        "can't price the order to check the per-order limit: {}",
        priced          ? fmt::format("no dollar price is known for {}",
                                      value::quote_currency(params.currency_pair, venue).value_or(params.currency_pair))
        : market.failure ? *market.failure
                         : std::string("the venue gave no usable price")));
  }
  if (value::over_cap(*worth, settings.max_order_usd)) {
    notify::emit_rich(app, "Safety Block", fmt::format("${:.2f} exceeds MAX ${:.2f}", *worth, settings.max_order_usd),
                      "error");
    co_return false;
  }
  co_return true;
}

}  // namespace zavro::watcher::executor
