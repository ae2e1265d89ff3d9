#pragma once
// The Bitget adapter: version 2 of the venue's spot REST API (paths under
// "/api/v2/spot/"). Signed requests carry the key, the passphrase, a
// millisecond timestamp and a base64 HMAC-SHA256 of timestamp + method +
// path with its query + body, exactly as sent. Every reply is an envelope
// {"code", "msg", "data"}; "00000" is success and the request functions give
// its "data".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/mod.hpp"
#include "broker/rest.hpp"

namespace zavro::broker::bitget {

inline constexpr const char* kRestBase = "https://api.bitget.com";

// What the keyless market-data adapter carries as key, secret and
// passphrase. It never signs with them: private operations fail locally.
inline constexpr const char* kPlaceholder = "keyless";

struct Credentials {
  std::string api_key;
  std::string api_secret;  // its UTF-8 bytes are the HMAC key, unchanged
  std::string passphrase;
};

// ------------------------------------------------------------ signing

// Base64 HMAC-SHA256 with the secret over timestamp + method + path (with
// "?" and its query when there is one) + body. Always 44 characters.
std::string sign(std::string_view timestamp, std::string_view method, std::string_view path, std::string_view body,
                 std::string_view api_secret);
// Whole Unix milliseconds as a decimal integer; before 1970 counts as 0.
std::string timestamp(std::int64_t now_ms);
// The six headers of a signed request, in the venue's order; the timestamp
// is the request's one reading of the clock.
rest::Signature sign_request(const rest::SignInput& in, const Credentials& credentials);

// Throws "Bitget error {code}: {msg}" unless "code" is the text "00000".
void check_envelope(const Json& reply, std::string_view method);
// A reply body to its "data" (null when missing), or the venue's parse or
// refusal error.
Json parse_bitget_envelope(std::string_view text);

// ------------------------------------------------------------ small readers

// Drops "-", "/" and "_", upper-cases, and turns a final "USD" into "USDT".
std::string to_symbol(std::string_view pair);
// A text of signed decimal Unix milliseconds to RFC 3339 with milliseconds;
// anything else, or a time outside four-digit years, gives "".
std::string ms_text_to_iso(const Json& value);

// ------------------------------------------------------------ parsers

std::vector<Balance> parse_balances(const Json& data);
PriceData parse_ticker(const Json& data, const std::string& symbol);
Orderbook parse_book(const Json& data, const std::string& symbol);
// The path of an order listing; throws "unsupported orders status: {}".
std::string orders_path(std::string_view status);
std::vector<Order> parse_orders(const Json& data);
// The body of a spot order; throws before anything is sent.
Json order_body(const OrderParams& params);
// "symbol:orderId" split at its first colon into the cancel body.
Json cancel_body(std::string_view id);
std::vector<Instrument> parse_instruments(const Json& data);

// ------------------------------------------------------------ the adapter

class BitgetAdapter : public BrokerAdapter {
 public:
  // keyless: the market-data form, which refuses private operations
  // before sending anything.
  BitgetAdapter(Credentials credentials, rest::Endpoint endpoint = {kRestBase},
                platform::runtime::Clock& clock = platform::runtime::system_clock(), bool keyless = false);

  // The registry's and the connection test's constructor: the production
  // host, or the one a test installed with use_endpoint_for_tests().
  static AdapterPtr create(std::string api_key, std::string secret, std::string passphrase);
  // create() from the values of the venue's keychain items: key, secret,
  // passphrase.
  static AdapterPtr from_items(const std::vector<std::string>& values);
  // The market-data adapter without keys: the placeholder word as key,
  // secret and passphrase, and no signed requests.
  static AdapterPtr keyless();

  Task<std::vector<Balance>> get_balances() override;
  Task<PriceData> get_price(std::string pair) override;
  Task<Orderbook> get_orderbook(std::string pair) override;
  Task<std::vector<Order>> get_orders(std::string status) override;
  Task<Json> place_order(OrderParams params, SendKey) override;
  Task<void> cancel_order(std::string id) override;
  Task<std::vector<Instrument>> get_instruments() override;

  // The request functions every operation goes through; each gives the
  // envelope's "data".
  Task<Json> public_get(std::string path, rest::Query query = {}) const;
  Task<Json> signed_get(std::string path, rest::Query query = {}) const;
  Task<Json> signed_post(std::string path, Json body) const;

  bool is_keyless() const { return keyless_; }
  const rest::VenueClient& client() const { return client_; }

 private:
  void require_keys() const;

  bool keyless_;
  rest::VenueClient client_;
};

// Points every adapter create() and keyless() build at another host: a
// loopback fake and its CA. nullopt goes back to the production host. Only
// tests call it.
void use_endpoint_for_tests(std::optional<rest::Endpoint> endpoint);

}  // namespace zavro::broker::bitget
