#pragma once
// The sFOX adapter: version 1 of the venue's REST API in two environments,
// production and staging, each its own venue ("sfox_prod", "sfox_staging").
// Nothing is signed: the API key travels unchanged as a bearer token in the
// "Authorization" header of every REST request. Candles come from the
// venue's public chart-data service, which gets no credential at all.
// Replies have no envelope; several operations word their own failures with
// the bare status number and the body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/mod.hpp"
#include "broker/rest.hpp"

namespace zavro::broker::sfox {

inline constexpr const char* kProductionHost = "https://api.sfox.com";
inline constexpr const char* kStagingHost = "https://api.staging.sfox.com";
inline constexpr const char* kChartHost = "https://chartdata.sfox.com";

// Where one adapter sends its requests: the environment's REST host (paths
// begin with "/v1") and the chart-data service.
struct Hosts {
  rest::Endpoint rest;
  rest::Endpoint chart;
};

// Production exactly for "production"; every other text is staging.
bool is_production(std::string_view environment);
Hosts hosts_for(bool production);

// ------------------------------------------------------------ small readers

// Lower case with every "-" and "/" removed: BTC/USD, btc-usd, BTCUSD give
// btcusd; "_" and everything else stays.
std::string venue_pair(std::string_view pair);
// A number's decimal text as the JSON writer prints it, a text itself, and
// the empty text for anything else (missing included).
std::string as_string_id(const Json* value);
// The two headers of every REST request; throws when the key cannot be a
// header value.
rest::Headers bearer_headers(std::string_view api_key);

// ------------------------------------------------------------ parsers

std::vector<Order> parse_open_orders(const Json& reply);
std::vector<Order> parse_trades(const Json& reply);
// The first open order, else the fills of the history summed into one.
std::optional<Order> find_order(const std::vector<Order>& open, const std::vector<Order>& trades,
                                const std::string& id);
// Throws "Unexpected balance response shape" for anything but an array or
// an object; keeps only positive balances.
std::vector<Balance> parse_balances(const Json& reply);
PriceData parse_best_price(const Json& reply, const std::string& pair);
PriceData parse_ticker(const Json& reply, const std::string& pair);
Orderbook parse_book(const Json& reply, const std::string& pair);
std::vector<Instrument> parse_instruments(const Json& reply);

// The order's path ("/v1/orders/buy" or "/v1/orders/sell", the side in any
// letter case; any other side fails with "invalid side: {}") and body.
std::string order_path(const OrderParams& params);
Json order_body(const OrderParams& params, std::string_view pair, std::optional<double> price);
// The price of a market order on staging, where the venue wants one:
// 0.5 % through the reference (the ask, else the last).
double staging_market_price(const PriceData& price, std::string_view side);

// The chart window: period and span in seconds for a range label.
struct ChartRange {
  std::int64_t period = 3600;
  std::int64_t span = 604800;
};
// The chart's own ranges, "1D", "1W", "1M" and "3M" (exact, case-sensitive);
// every other label is an hour over seven days.
ChartRange chart_history_range(std::string_view label);
// The adapter's ranges: those above and "1m", a minute over four hours.
ChartRange chart_range(std::string_view label);
// [start, end] in Unix seconds for `before` at the time `now_s`.
std::pair<std::int64_t, std::int64_t> chart_window(std::int64_t before, std::int64_t now_s, std::int64_t span);

// Which rows of a chart-data reply become candles.
enum class ChartRows {
  timed,     // a row whose "start_time" is a number; a missing price reads 0
  complete,  // the same, and only when all four prices are there
};
// The rows (the reply itself when an array, else its "candlesticks"), oldest first.
std::vector<Candle> parse_candles(const Json& reply, ChartRows rows = ChartRows::timed);

// One chart-data request: the venue pair and the window in Unix seconds.
struct ChartRequest {
  std::string pair;
  std::int64_t period = 3600;
  std::int64_t start = 0;
  std::int64_t end = 0;
};
// GET "/candlesticks" on the chart-data client with the User-Agent and no
// credential. A status outside 2xx fails with "{venue name} {status}: {body}";
// a body that is not JSON with the client's parse form.
Task<std::vector<Candle>> fetch_chart(const rest::VenueClient& chart, ChartRequest request, ChartRows rows);
// Where the chart-data service is: the venue's, or a test's fake once
// use_hosts_for_tests() has pointed the venue at one.
rest::Endpoint chart_endpoint();

// ------------------------------------------------------------ the adapter

class SFoxAdapter : public BrokerAdapter {
 public:
  // Throws when the key cannot be sent in a header or a client cannot be
  // built (a bad CA).
  SFoxAdapter(std::string api_key, std::string_view environment, std::optional<Hosts> hosts = std::nullopt,
              platform::runtime::Clock& clock = platform::runtime::system_clock());

  // The registry's constructor: the environment's hosts, or the ones a test
  // installed with use_hosts_for_tests().
  static AdapterPtr create(std::string api_key, std::string_view environment);
  // The two venues' factories from the value of their one keychain item.
  static AdapterPtr staging_from_items(const std::vector<std::string>& values);
  static AdapterPtr production_from_items(const std::vector<std::string>& values);

  Task<std::vector<Order>> fetch_open_orders();
  Task<std::vector<Order>> fetch_trade_history();

  Task<std::vector<Balance>> get_balances() override;
  Task<PriceData> get_price(std::string pair) override;
  Task<Orderbook> get_orderbook(std::string pair) override;
  Task<std::vector<Order>> get_orders(std::string status) override;
  Task<Json> place_order(OrderParams params, SendKey) override;
  Task<void> cancel_order(std::string id) override;
  Task<std::optional<Order>> get_order(std::string id) override;
  Task<std::vector<Candle>> get_ohlcv(std::string pair, std::string timeframe) override;
  Task<std::vector<Candle>> get_ohlcv_before(std::string pair, std::string timeframe, std::int64_t before) override;
  Task<std::vector<Instrument>> get_instruments() override;

  bool production() const { return production_; }
  const rest::VenueClient& client() const { return client_; }

 private:
  // GET with the status checked; the body as JSON.
  Task<Json> get_json(std::string path) const;

  bool production_;
  rest::VenueClient client_;
  rest::VenueClient chart_;
  platform::runtime::Clock* clock_;
};

// Points every adapter create() builds, in both environments, at other
// hosts (a loopback fake and its CA); nullopt goes back to the venue's.
// Only tests call it.
void use_hosts_for_tests(std::optional<Hosts> hosts);

}  // namespace zavro::broker::sfox
