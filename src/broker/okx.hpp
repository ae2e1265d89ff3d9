#pragma once
// The OKX adapter: version 5 of the venue's REST API for spot trading,
// perpetual-swap positions and market data. Live and demo trading share the
// host and the paths; demo is the header "x-simulated-trading: 1" on every
// request, public ones included.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/mod.hpp"
#include "broker/okx_contracts.hpp"
#include "broker/rest.hpp"

namespace zavro::broker::okx {

inline constexpr const char* kRestBase = "https://www.okx.com";

struct Credentials {
  std::string api_key;
  std::string api_secret;  // its UTF-8 bytes are the HMAC key, unchanged
  std::string passphrase;
};

// Where an adapter sends its requests: the REST base, and the web host that
// serves the swap contract list. Tests pass one loopback fake for both.
struct Endpoints {
  rest::Endpoint rest{kRestBase};
  rest::Endpoint contracts{okx_contracts::kWebBase};
  static Endpoints both(const rest::Endpoint& endpoint) { return {endpoint, endpoint}; }
};

// ------------------------------------------------------------ signing

// Base64 HMAC-SHA256 with the secret over timestamp + method + request path
// (with its query) + body, exactly as sent. Always 44 characters.
std::string sign(std::string_view timestamp, std::string_view method, std::string_view request_path,
                 std::string_view body, std::string_view api_secret);
// The four OK-ACCESS headers and the JSON content type of a signed request;
// the timestamp is the request's one reading of the clock.
rest::Signature sign_request(const rest::SignInput& in, const Credentials& credentials);
// "2024-01-01T00:00:00.000Z".
std::string timestamp(std::int64_t now_ms);

// "demo" in any letter case, nothing around it.
bool is_simulated(std::string_view environment);

// Throws the venue's refusal unless "code" is the text "0". A POST's refusal
// carries the first data element's sCode and sMsg.
void check_envelope(const Json& reply, std::string_view method);

// ------------------------------------------------------------ small readers

// A pair in the caller's notation to an OKX instrument id: trimmed, upper
// case, "/" to "-", a known quote split off (BTCUSD reads as BTC-USDT).
std::string to_inst_id(std::string_view pair);
// Milliseconds (JSON integer or decimal text) to RFC 3339 with milliseconds;
// unreadable counts as 0, outside the calendar gives "".
std::string ms_to_iso(const Json& value);
std::optional<double> parse_opt_f64(const Json& value);

// ------------------------------------------------------------ parsers

std::vector<Balance> parse_balances(const Json& reply);
// The request of an order listing; throws "unsupported orders status: {}"
// for a status it has none for.
struct OrderListing {
  std::string path;
  rest::Query query;
};
OrderListing orders_listing(std::string_view status);
std::vector<Order> parse_orders(const Json& reply);
// The body of a spot order in cash mode; throws before anything is sent.
Json order_body(const OrderParams& params);
std::vector<Position> parse_positions(const Json& reply);
// The first row of `reply` the position can close, or nullptr.
const Json* find_position_row(const Json& reply, std::string_view inst, std::string_view side);
Json close_body(const Json& row, std::string_view inst);

PriceData parse_ticker(const Json& reply, const std::string& inst);
Orderbook parse_book(const Json& book, const std::string& inst, std::optional<okx_contracts::Contract> contract);
// The venue's bar for the interface's timeframe.
std::string bar_for(std::string_view timeframe);
std::vector<Candle> parse_candles(const Json& reply);
std::optional<FundingRate> parse_funding(const Json& reply, const std::string& inst);
std::vector<Instrument> parse_spot_instruments(const Json& reply);

// ------------------------------------------------------------ the adapter

class OkxAdapter : public BrokerAdapter {
 public:
  OkxAdapter(Credentials credentials, std::string_view environment, Endpoints endpoints = {},
             platform::runtime::Clock& clock = platform::runtime::system_clock());

  // The registry's and the connection test's constructor: the production
  // hosts, or the ones a test installed with use_endpoints_for_tests().
  static AdapterPtr create(std::string api_key, std::string secret, std::string passphrase,
                           std::string_view environment);
  // create() from the values of the venue's keychain items: key, secret,
  // passphrase, environment.
  static AdapterPtr from_items(const std::vector<std::string>& values);
  // The market-data adapter without keys: empty credentials, live trading.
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

  // The request functions every operation goes through; each returns the
  // whole envelope after its check.
  Task<Json> public_get(std::string path, rest::Query query = {}) const;
  Task<Json> signed_get(std::string path, rest::Query query = {}) const;
  Task<Json> signed_post(std::string path, Json body) const;

  bool simulated() const { return simulated_; }
  const rest::VenueClient& client() const { return client_; }

 private:
  rest::Headers demo_header() const;

  bool simulated_;
  rest::Endpoint contracts_;
  rest::VenueClient client_;
};

// Points every adapter create() builds (the registry's, the connection
// test's) at other hosts: a loopback fake and its CA. nullopt goes back to
// the production hosts. Only tests call it.
void use_endpoints_for_tests(std::optional<Endpoints> endpoints);

}  // namespace zavro::broker::okx
