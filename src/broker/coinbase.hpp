#pragma once
// Coinbase Advanced Trade (REST, version 3 brokerage paths). Three ways in:
// an API key whose every request carries a fresh JWT (ES256 for a P-256 PEM
// key, EdDSA for a base64 Ed25519 secret), the bearer token of an exchange
// sign-in, or no credentials at all, which reaches only the public market
// paths. Replies carry no envelope; only the order writes have refusal forms.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "broker/mod.hpp"
#include "broker/rest.hpp"

namespace zavro::broker::coinbase {

using platform::runtime::Clock;

inline constexpr const char* kRestBase = "https://api.coinbase.com";
inline constexpr const char* kPathPrefix = "/api/v3/brokerage/";
inline constexpr const char* kMarketPrefix = "/api/v3/brokerage/market/";
inline constexpr std::int64_t kJwtLifetimeSeconds = 120;

// The answer of every account request of an adapter without credentials.
inline constexpr const char* kNotConnected =
    "Coinbase isn't connected with working API keys \u2014 connect it in Settings to use your account.";

const rest::Venue& venue();

// Where adapters built without an endpoint send their requests: the venue's
// REST host, unless a test pointed them at its fake with use_endpoint().
rest::Endpoint default_endpoint();
// Tests only; nullopt restores the venue's host.
void use_endpoint(std::optional<rest::Endpoint> endpoint);

// ------------------------------------------------------------ credentials

struct Es256Key {
  std::string scalar;  // the P-256 private scalar, 32 bytes, read once from the PEM
};
struct Ed25519Key {
  std::string seed;  // 32 bytes
};
struct OAuthToken {
  std::string access_token;
  std::optional<std::string> retail_portfolio_id;
};
struct NoCredentials {};
using Auth = std::variant<Es256Key, Ed25519Key, OAuthToken, NoCredentials>;

// The signing key in a private key as the user pasted it: a P-256 PEM (line
// breaks may have been pasted as the two characters "\n"), else a standard
// or URL-safe base64 text of 32 or 64 bytes whose first 32 are the Ed25519
// seed. Throws broker::Error with the not-recognised message, which never
// quotes the key.
Auth recognise_key(std::string_view private_key);

// What one request's JWT says, apart from the key.
struct JwtFields {
  std::string_view key_name;  // "kid" and "sub"
  std::string_view method;    // "GET"
  std::string_view host;      // "api.coinbase.com": no scheme, no port
  std::string_view path;      // the path as sent, without the query
  std::int64_t now_s = 0;     // "nbf"; "exp" is 120 s later
  std::string_view nonce;     // 32 lower-case hex characters
};
// header.claims.signature, each part base64url without padding; header and
// claims compact JSON with their members in byte order. Throws broker::Error
// "signature operation failed" when the signing primitive fails.
std::string make_jwt(const Es256Key& key, const JwtFields& fields);
std::string make_jwt(const Ed25519Key& key, const JwtFields& fields);

// 16 secure random bytes as 32 lower-case hex characters.
std::string random_hex();
// The host of a base URL without scheme and port: "https://h:8443" gives "h".
std::string host_of(std::string_view base_url);

// ------------------------------------------------------------ pairs

// "btcusd" gives "BTC-USD", " eth-usd " "ETH-USD", "BTC/USDT" "BTC-USDT";
// a text without a known quote suffix stays as it is (upper-cased).
std::string to_product_id(std::string_view pair);
// The product id as one percent-encoded path segment; an id that is empty,
// "." or ".." (which would name another path) is refused.
std::string product_segment(std::string_view product_id);

// ------------------------------------------------------------ replies

std::vector<Balance> parse_balances(const Json& reply);
// `product` is the product reply, `book` one pricebook object.
PriceData parse_price(const Json& product, const Json& book, std::string product_id);
// The "pricebook" of a product book reply.
Orderbook parse_orderbook(const Json& reply, std::string product_id);
std::vector<Order> parse_orders(const Json& reply);
std::vector<Candle> parse_candles(const Json& reply);
std::vector<Instrument> parse_instruments(const Json& reply);

// "open" (and "", "live", "pending") gives "OPEN", "filled" "FILLED",
// "canceled"/"cancelled" "CANCELLED", in any ASCII case; anything else
// throws "unsupported orders status: {}".
std::string orders_status_word(std::string_view status);

// The create-order body (before anything is sent: "invalid side: {}",
// "limit order requires price", "unsupported order type: {}").
Json order_body(const OrderParams& params, std::string_view client_order_id,
                const std::optional<std::string>& retail_portfolio_id);
// The reply unchanged, unless "success" is the JSON value false: then
// "Coinbase place_order rejected: {}".
Json check_order_reply(Json reply);
// "Coinbase cancel_order failed: {}" unless the first result succeeded.
void check_cancel_reply(const Json& reply);

struct Granularity {
  std::string_view name;        // "ONE_HOUR"
  std::int64_t candle_seconds;  // 3600
  std::int64_t span_seconds;    // 300 candles
};
// "1m", "1D", "1W", "1M", "3M" exactly; anything else is hourly.
Granularity granularity(std::string_view timeframe);
// end = min(now, before - 1), start = end - span.
std::pair<std::int64_t, std::int64_t> candle_window(const Granularity& g, std::int64_t now_s, std::int64_t before);

// ------------------------------------------------------------ the adapter

class CoinbaseAdapter : public BrokerAdapter {
 public:
  // API key name and private key; throws the not-recognised error or the
  // HTTPS client's.
  static std::unique_ptr<CoinbaseAdapter> with_key(std::string key_name, std::string_view private_key,
                                                   std::optional<rest::Endpoint> endpoint = std::nullopt,
                                                   Clock& clock = platform::runtime::system_clock());
  // The bearer token of an exchange sign-in.
  static std::unique_ptr<CoinbaseAdapter> with_oauth(std::string access_token,
                                                     std::optional<std::string> retail_portfolio_id,
                                                     std::optional<rest::Endpoint> endpoint = std::nullopt,
                                                     Clock& clock = platform::runtime::system_clock());
  // Public market data only.
  static std::unique_ptr<CoinbaseAdapter> without_keys(std::optional<rest::Endpoint> endpoint = std::nullopt,
                                                       Clock& clock = platform::runtime::system_clock());

  CoinbaseAdapter(Auth auth, std::string key_name, rest::Endpoint endpoint, Clock& clock);

  Task<std::vector<Balance>> get_balances() override;
  Task<PriceData> get_price(std::string pair) override;
  Task<Orderbook> get_orderbook(std::string pair) override;
  Task<std::vector<Order>> get_orders(std::string status) override;
  Task<Json> place_order(OrderParams params, SendKey) override;
  Task<void> cancel_order(std::string id) override;
  Task<std::vector<Candle>> get_ohlcv(std::string pair, std::string timeframe) override;
  Task<std::vector<Candle>> get_ohlcv_before(std::string pair, std::string timeframe, std::int64_t before) override;
  Task<std::vector<Instrument>> get_instruments() override;

  // GET of a path under "/api/v3/brokerage/". Without credentials only
  // "product_book" and "products/…" are served, from the public market
  // paths; anything else fails with kNotConnected and sends nothing.
  Task<Json> get(std::string path, rest::Query query = {}) const;
  // POST of a JSON body; fails with kNotConnected without credentials.
  Task<Json> post(std::string path, Json body) const;

  bool has_credentials() const;
  const rest::VenueClient& client() const { return client_; }

 private:
  std::shared_ptr<const Auth> auth_;
  std::string key_name_;
  rest::VenueClient client_;
  Clock* clock_;
};

}  // namespace zavro::broker::coinbase
