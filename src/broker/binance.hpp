#pragma once
// The Binance spot adapter: version 3 of the venue's REST API (paths under
// "/api/v3/"). Signed requests carry every parameter in the URL, followed by
// "recvWindow", "timestamp" and last the hex HMAC-SHA256 "signature" of the
// query text before it; the key travels in the "X-MBX-APIKEY" header.
// Replies have no envelope: the body is the endpoint's array or object, and
// the venue's own {"code","msg"} refusals come with a 4xx status.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/mod.hpp"
#include "broker/rest.hpp"

namespace zavro::broker::binance {

inline constexpr const char* kRestBase = "https://api.binance.com";

// The word the registry passes as key and secret when it wants market data
// without keys. An adapter holding it never signs.
inline constexpr const char* kKeylessWord = "keyless";

struct Credentials {
  std::string api_key;     // sent unchanged in X-MBX-APIKEY
  std::string api_secret;  // its UTF-8 bytes are the HMAC key, nothing trimmed
};

// ------------------------------------------------------------ signing

// 64 lower-case hex digits: HMAC-SHA256 of `query` with the secret.
std::string sign(std::string_view query, std::string_view api_secret);
// The caller's query text (already percent-encoded, as sent), then
// "recvWindow=5000", "timestamp={now_ms}" and "signature=" over everything
// before it.
std::string signed_query(std::string_view query, std::int64_t now_ms, std::string_view api_secret);
// The whole query to send and the key header; pure.
rest::Signature sign_request(const rest::SignInput& in, const Credentials& credentials);

// ------------------------------------------------------------ small readers

// Separators (-, /, _) removed, upper case, a trailing USD read as USDT:
// btc-usd, BTC/USD and BTC_USD all give BTCUSDT; ETHBTC stays ETHBTC.
std::string to_symbol(std::string_view pair);
// A JSON number, or a decimal text; anything else is 0.
double parse_f64(const Json& value);
// A JSON number, or a non-empty decimal text; anything else is absent.
std::optional<double> parse_opt_f64(const Json& value);
// Milliseconds as a JSON integer to RFC 3339 with milliseconds; anything
// else (text, fraction, beyond the calendar) gives "".
std::string ms_to_iso(const Json& value);

// ------------------------------------------------------------ parsers

std::vector<Balance> parse_balances(const Json& reply);
PriceData parse_ticker(const Json& reply, const std::string& symbol);
Orderbook parse_book(const Json& reply, const std::string& symbol);

// What a listing of orders asks of the venue.
struct OrderListing {
  enum class Kind { open, history } kind = Kind::open;
  // The venue's order states kept from the history (FILLED, CANCELED, ...).
  std::vector<std::string> states{};
};
// Throws "unsupported orders status: {}" for a word it has no listing for.
OrderListing orders_listing(std::string_view status);
// Rows of the reply whose "status" is one of `states` (all rows when empty).
std::vector<Order> parse_orders(const Json& reply, const std::vector<std::string>& states = {});

// The order's parameters in the venue's order; throws before anything is
// sent for a bad side or type, a limit order without price, a USD pair.
rest::Query order_query(const OrderParams& params);
// "SYMBOL:orderId" to the cancel parameters; throws for an id without colon.
rest::Query cancel_query(std::string_view id);

// The candle width the venue is asked for a chart range.
std::string interval_for(std::string_view timeframe);
// The klines query; `before` is Unix seconds, INT64_MAX for the newest.
rest::Query klines_query(const std::string& symbol, const std::string& interval, std::int64_t before);
std::vector<Candle> parse_candles(const Json& reply);
std::vector<Instrument> parse_instruments(const Json& reply);

// ------------------------------------------------------------ the adapter

class BinanceAdapter : public BrokerAdapter {
 public:
  BinanceAdapter(Credentials credentials, rest::Endpoint endpoint = {kRestBase},
                 platform::runtime::Clock& clock = platform::runtime::system_clock());

  // The registry's and the connection test's constructor: the production
  // host, or the one a test installed with use_endpoint_for_tests().
  static AdapterPtr create(std::string api_key, std::string secret);
  // create() from the values of the venue's keychain items: key, secret.
  static AdapterPtr from_items(const std::vector<std::string>& values);
  // Market data without keys: the placeholder word as key and secret.
  static AdapterPtr keyless();

  Task<std::vector<Balance>> get_balances() override;
  Task<PriceData> get_price(std::string pair) override;
  Task<Orderbook> get_orderbook(std::string pair) override;
  // "open" (and "", "live", "pending"): every open order. The venue keeps
  // filled and cancelled orders per market only, so without a market these
  // give an empty list without a request; order_history() serves them.
  Task<std::vector<Order>> get_orders(std::string status) override;
  Task<Json> place_order(OrderParams params, SendKey) override;
  Task<void> cancel_order(std::string id) override;
  // A "SYMBOL:orderId" id is asked of the venue directly, which answers for
  // filled and cancelled orders as well as open ones; nothing when the venue
  // knows no such order. Other ids are looked for among the open orders.
  Task<std::optional<Order>> get_order(std::string id) override;
  Task<std::vector<Candle>> get_ohlcv(std::string pair, std::string timeframe) override;
  Task<std::vector<Candle>> get_ohlcv_before(std::string pair, std::string timeframe, std::int64_t before) override;
  Task<std::vector<Instrument>> get_instruments() override;

  // The orders of one market in the state `status` names, from the venue's
  // order history (allOrders) filtered by state.
  Task<std::vector<Order>> order_history(std::string pair, std::string status);

  Task<Json> public_get(std::string path, rest::Query query = {}) const;
  Task<Json> signed_get(std::string path, rest::Query query = {}) const;
  Task<Json> signed_post(std::string path, rest::Query query) const;
  Task<Json> signed_delete(std::string path, rest::Query query) const;

  // False for the keyless adapter: private operations fail locally.
  bool has_keys() const { return has_keys_; }
  const rest::VenueClient& client() const { return client_; }

 private:
  void require_keys() const;

  bool has_keys_;
  rest::VenueClient client_;
};

// Points every adapter create() builds (the registry's, the connection
// test's) at another host: a loopback fake and its CA. nullopt goes back to
// the production host. Only tests call it.
void use_endpoint_for_tests(std::optional<rest::Endpoint> endpoint);

}  // namespace zavro::broker::binance
