// The table entries of the market and order commands. Handlers that wait
// on time get the real clock here; tests call them with a fake one.
#include "commands/broker.hpp"
#include "commands/exchange.hpp"
#include "commands/instruments.hpp"
#include "lib/command_table.hpp"

namespace zavro::commands::broker {

// After its handler, each entry lists one descriptor per handler parameter, in parameter order.
// They are matched by position, not by name: "platform" fills the parameter called venue in the
// closures below. A changed handler signature therefore needs its entry changed with it.
void register_commands(lib::CommandTable& table) {
  using lib::app_handle;
  using lib::arg;
  using lib::opt;
  using platform::AppHandle;
  using Text = std::string;
  using OptText = std::optional<std::string>;
  using Pairs = std::map<std::string, std::string>;

  // A closure shows the table exactly these three parameters. A function's address carries no
  // default arguments, so a pointer would have to be matched by a descriptor for every declared
  // parameter.
  table.async(
      "get_balances", [](AppHandle app, OptText env, OptText venue) { return get_balances(app, env, venue); },
      app_handle, opt<Text>("environment"), opt<Text>("platform"));
  table.async("get_price", &get_price, app_handle, opt<Text>("environment"), opt<Text>("platform"), arg<Text>("pair"));
  table.async(
      "get_prices",
      [](AppHandle app, OptText env, OptText venue, std::vector<Text> pairs) {
        return get_prices(app, env, venue, std::move(pairs));
      },
      app_handle, opt<Text>("environment"), opt<Text>("platform"), arg<std::vector<Text>>("pairs"));
  table.async("get_orderbook", &get_orderbook, app_handle, opt<Text>("environment"), opt<Text>("platform"),
              arg<Text>("pair"));
  table.async("get_orders", &get_orders, app_handle, opt<Text>("environment"), opt<Text>("platform"),
              arg<Text>("status"));
  // Needs no app handle, and the venue is a required argument here, while the entries above leave
  // it optional.
  table.async("list_markets", &list_markets, arg<Text>("platform"), opt<MarketFilter>("filter"));

  table.async("place_order", &place_order, app_handle, opt<Text>("environment"), opt<Text>("platform"),
              arg<OrderParams>("params"));
  // Unlike place_order, this entry passes no environment to its handler; it takes an optional
  // reference price instead.
  table.async("place_manual_order", &place_manual_order, app_handle, opt<Text>("platform"), arg<OrderParams>("params"),
              opt<double>("refPrice"));
  table.async("cancel_order", &cancel_order, app_handle, opt<Text>("environment"), opt<Text>("platform"),
              arg<Text>("id"));

  table.async(
      "aggregated_instruments", [](AppHandle app) { return instruments::aggregated_instruments(app); }, app_handle);
  table.async(
      "list_instruments", [](Text venue) { return instruments::list_instruments(std::move(venue)); },
      arg<Text>("platform"));

  table.async("aggregated_balances", &aggregated_balances, app_handle);
  table.async("aggregated_positions", &aggregated_positions, app_handle);
  table.async("aggregated_orders", &aggregated_orders, app_handle, arg<Text>("status"));
  // "pairs" maps a venue's key to the pair as that venue's adapter is to be asked for it. An empty
  // map is answered with an empty map.
  table.async("aggregated_ticker", &aggregated_ticker, app_handle, arg<Pairs>("pairs"));
  table.async("aggregated_funding_rates", &aggregated_funding_rates, app_handle, arg<Pairs>("pairs"));
  table.async("aggregated_ohlcv", &aggregated_ohlcv, app_handle, arg<Pairs>("pairs"), arg<Text>("timeframe"));
  // "before" has the same venue keys as "pairs" and holds each venue's limit in seconds. A venue
  // named in only one of the two is left out of the answer.
  table.async("aggregated_ohlcv_before", &aggregated_ohlcv_before, app_handle, arg<Pairs>("pairs"),
              arg<Text>("timeframe"), arg<std::map<std::string, std::int64_t>>("before"));
  table.async("perp_roi_snapshot", &perp_roi_snapshot, app_handle);

  // Registered by address, while the next entry wraps its handler in a closure that moves the text
  // on.
  table.async("test_exchange_connection", &exchange::test_exchange_connection, arg<Text>("platform"));
  table.async(
      "verify_exchange_account", [](Text venue) { return exchange::verify_exchange_account(std::move(venue)); },
      arg<Text>("platform"));
}

}  // namespace zavro::commands::broker
