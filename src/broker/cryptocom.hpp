#pragma once
// The Crypto.com Exchange adapter: version 1 of the venue's REST API, every
// call under "/exchange/v1/". Public market data is an unsigned GET; account
// calls are a POST of the venue's request envelope
//   {"api_key","id","method","nonce","params","sig"}
// whose "sig" is the hex HMAC-SHA256 of method, id, key, the params flattened
// in key order, and nonce. Every reply carries "code" (0 on success) and,
// on a refusal, "message"; the data sits in result.data.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/mod.hpp"
#include "broker/rest.hpp"

namespace zavro::broker::cryptocom {

inline constexpr const char* kRestBase = "https://api.crypto.com";
inline constexpr const char* kApiRoot = "/exchange/v1/";

// The word the registry passes as key and secret when it wants market data
// without keys. An adapter holding it never signs.
inline constexpr const char* kKeylessWord = "keyless";

struct Credentials {
  std::string api_key;  // sent in the envelope and signed
  std::string secret;   // its bytes are the HMAC key, as stored
};

// ------------------------------------------------------------ signing

// The params flattened for signing: keys in byte order, each non-null value
// after its key (texts raw, numbers and booleans as JSON text, lists element
// by element, objects by this same rule, so an order list signs as the venue
// signs it); a null member of a nested object as its key and "null", one of
// the params themselves not at all; "" for anything but an object.
std::string param_string(const Json& params);
// 64 lower-case hex digits over method + id + key + param_string + nonce.
std::string sign(std::string_view method, std::uint64_t id, const Json& params, std::int64_t nonce,
                 const Credentials& credentials);
// The whole signed envelope, written compactly with keys in byte order.
Json envelope(std::string_view method, std::uint64_t id, const Json& params, std::int64_t nonce,
              const Credentials& credentials);
// The process-wide request id: the current value, then one more.
std::uint64_t next_request_id();

// ------------------------------------------------------------ small readers

// The venue's instrument name: BTC_USDT for spot, BTCUSD-PERP for the
// perpetual; btcusd reads as BTC_USDT, BTC-USDT-SWAP as BTCUSD-PERP.
std::string to_instrument(std::string_view pair);
// The candle width the venue is asked for a chart range.
std::string interval_for(std::string_view timeframe);
// Throws "Crypto.com error {code}: {message}" unless "code" is the integer 0.
void check_envelope(const Json& reply, std::string_view method);

// ------------------------------------------------------------ parsers

// result.data, or an empty array.
const Json& rows(const Json& reply);
std::vector<Balance> parse_balances(const Json& reply);
PriceData parse_ticker(const Json& reply, const std::string& instrument);
Orderbook parse_book(const Json& reply, const std::string& instrument);

// Which call a status word asks for, and the state its rows are kept by.
struct OrderListing {
  std::string method;               // private/get-open-orders or private/get-order-history
  std::optional<std::string> state; // FILLED, CANCELED
};
// Throws "unsupported orders status: {}" for a word it has no listing for.
OrderListing orders_listing(std::string_view status);
std::vector<Order> parse_orders(const Json& reply, const std::optional<std::string>& state = std::nullopt);

// The create-order params; throws before anything is sent for a bad side,
// a bad type, or a limit order without price.
Json order_params(const OrderParams& params);
// The close params of a position: a reduce-only market order the other way.
Json close_params(const Position& position);
// The instrument of the open order with this id, or nothing.
std::optional<std::string> instrument_of_open_order(const Json& reply, std::string_view id);

// The candlestick query; `before` is Unix seconds, INT64_MAX for the newest.
rest::Query candles_query(const std::string& instrument, std::string_view timeframe, std::int64_t before);
std::vector<Candle> parse_candles(const Json& reply);
std::optional<FundingRate> parse_funding(const Json& reply, const std::string& instrument);
std::vector<Position> parse_positions(const Json& reply);
// Shares the account's initial margin over the positions by notional.
void share_margin(std::vector<Position>& positions, const Json& balance_reply);
std::vector<Instrument> parse_instruments(const Json& reply);

// ------------------------------------------------------------ the adapter

class CryptoComAdapter : public BrokerAdapter {
 public:
  CryptoComAdapter(Credentials credentials, rest::Endpoint endpoint = {kRestBase},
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
  Task<std::vector<Order>> get_orders(std::string status) override;
  Task<Json> place_order(OrderParams params, SendKey) override;
  Task<void> cancel_order(std::string id) override;
  Task<std::vector<Candle>> get_ohlcv(std::string pair, std::string timeframe) override;
  Task<std::vector<Candle>> get_ohlcv_before(std::string pair, std::string timeframe, std::int64_t before) override;
  Task<std::optional<FundingRate>> get_funding_rate(std::string pair) override;
  Task<std::vector<Position>> get_positions() override;
  Task<Json> close_position(Position position, SendKey) override;
  Task<std::vector<Instrument>> get_instruments() override;

  // GET kApiRoot + method with the query.
  Task<Json> public_get(std::string method, rest::Query query = {}) const;
  // POST of the signed envelope to kApiRoot + method.
  Task<Json> signed_post(std::string method, Json params) const;

  // False for the keyless adapter: private operations fail locally.
  bool has_keys() const { return has_keys_; }
  const rest::VenueClient& client() const { return client_; }

 private:
  Credentials credentials_;
  bool has_keys_;
  platform::runtime::Clock* clock_;
  rest::VenueClient client_;
};

// Points every adapter create() builds (the registry's, the connection
// test's) at another host: a loopback fake and its CA. nullopt goes back to
// the production host. Only tests call it.
void use_endpoint_for_tests(std::optional<rest::Endpoint> endpoint);

}  // namespace zavro::broker::cryptocom
