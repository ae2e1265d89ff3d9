#pragma once
// The Bitstamp spot adapter: version 2 of the venue's REST API (paths under
// "/api/v2/", each ending in "/"). Market data is read with unsigned GETs;
// the account is read and traded with form-encoded POSTs carrying the
// "X-Auth" headers, whose signature is the upper-case hex HMAC-SHA256 of
// one concatenation (see signed_message). A signed reply whose "status" is
// "error" is the venue's refusal, whatever its HTTP status.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/mod.hpp"
#include "broker/rest.hpp"

namespace zavro::broker::bitstamp {

inline constexpr const char* kRestBase = "https://www.bitstamp.net";

// The word the registry passes as key and secret when it wants market data
// without keys. An adapter holding it never signs.
inline constexpr const char* kKeylessWord = "keyless";

inline constexpr const char* kFormType = "application/x-www-form-urlencoded";

struct Credentials {
  std::string api_key;     // sent as "BITSTAMP {key}" in X-Auth
  std::string api_secret;  // its bytes are the HMAC key, as stored
};

// ------------------------------------------------------------ signing

// The bytes as upper-case hex, two digits per byte.
std::string hex_upper(std::string_view bytes);

// What one signed request covers.
struct SignParts {
  std::string_view api_key;
  std::string_view host;  // no scheme, no port: "www.bitstamp.net"
  std::string_view path;
  std::string_view nonce;
  std::int64_t timestamp_ms = 0;  // negative times sign as 0
  std::string_view body;          // "" for a request without body
};

// "BITSTAMP {key}" "POST" host path query(always "") content-type nonce
// timestamp "v2" body, with nothing between them; the content type is ""
// when the body is.
std::string signed_message(const SignParts& parts);
// 64 upper-case hex digits: HMAC-SHA256 of signed_message with the secret.
std::string sign(const SignParts& parts, std::string_view api_secret);
// The five X-Auth headers of a signed request.
rest::Headers auth_headers(const SignParts& parts, std::string_view api_secret);

// A nonce: the nanosecond time in decimal immediately followed by the
// counter value.
std::string nonce_text(std::int64_t time_ns, std::uint64_t counter);
// The next nonce of this process: the system time in nanoseconds (the
// millisecond time times a million when nanoseconds overflow) and the next
// value of the process-wide counter, so two nonces never repeat.
std::string next_nonce();

// The host name of a base URL: "https://127.0.0.1:4430" gives "127.0.0.1".
std::string host_of(std::string_view base_url);

// ------------------------------------------------------------ small readers

// Separators (-, /, _) removed, lower case, a trailing usdt or usdc read as
// usd: BTC/USDT, btc-usdc, BTC_USD and BTCUSD all give btcusd.
std::string to_symbol(std::string_view pair);
// "/api/v2/{segments...}/", each segment percent-encoded.
std::string api_path(std::initializer_list<std::string_view> segments);

// ------------------------------------------------------------ parsers

std::vector<Balance> parse_balances(const Json& reply);
PriceData parse_ticker(const Json& reply, const std::string& symbol);
Orderbook parse_book(const Json& reply, const std::string& symbol);
std::vector<Order> parse_orders(const Json& reply);
std::vector<Instrument> parse_instruments(const Json& reply);

// The order's path and form body; throws before anything is sent for a bad
// side or type, a limit order without price, a USDT or USDC pair.
struct OrderRequest {
  std::string path;
  rest::Query form;
};
OrderRequest order_request(const OrderParams& params);

// The venue's refusal in a signed reply: {"status":"error",...} fails with
// its "reason" as JSON text, or the body as received when it has none.
void check_envelope(const Json& reply, std::string_view body);

// ------------------------------------------------------------ the adapter

class BitstampAdapter : public BrokerAdapter {
 public:
  BitstampAdapter(Credentials credentials, rest::Endpoint endpoint = {kRestBase},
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
  // Filled and closed orders are not listed by the venue here: empty, with
  // no request. Every other status lists the open orders.
  Task<std::vector<Order>> get_orders(std::string status) override;
  Task<Json> place_order(OrderParams params, SendKey) override;
  Task<void> cancel_order(std::string id) override;
  Task<std::vector<Instrument>> get_instruments() override;

  Task<Json> public_get(std::string path) const;
  // A signed POST of the form (no body and no content type when empty).
  Task<Json> signed_post(std::string path, rest::Query form = {}) const;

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

}  // namespace zavro::broker::bitstamp
