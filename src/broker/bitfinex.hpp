#pragma once
// The Bitfinex spot adapter: version 2 of the venue's REST API. Public calls
// are plain GETs; account calls are POSTs of a JSON body carrying
// "bfx-nonce", "bfx-apikey" and "bfx-signature", the hex HMAC-SHA384 with the
// secret over "/api/" + path + nonce + body. Replies are positional arrays;
// the venue refuses with ["error", code, "text"].

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/mod.hpp"
#include "broker/rest.hpp"

namespace zavro::broker::bitfinex {

inline constexpr const char* kRestBase = "https://api.bitfinex.com";

// The word the registry passes as key and secret when it wants market data
// without keys. An adapter holding it never signs.
inline constexpr const char* kKeylessWord = "keyless";

// The last nonce any Bitfinex adapter of the process issued. The venue
// refuses a nonce not above the last one it saw for the key, so every
// adapter shares this one counter; it is never persisted.
extern std::atomic<std::uint64_t> NONCE;

struct Credentials {
  std::string api_key;     // sent unchanged in bfx-apikey
  std::string api_secret;  // its UTF-8 bytes are the HMAC key, not decoded
};

// ------------------------------------------------------------ signing

// Lower-case hex, two digits per byte.
std::string hex(std::string_view bytes);
// max(now_ms, last + 1), claimed atomically: strictly increasing across
// threads and adapters, also when the clock steps back (now_ms < 0 reads as 0).
std::uint64_t next_nonce(std::int64_t now_ms);
// 96 hex digits: HMAC-SHA384 of "/api/" + path + nonce + body; `path` has no
// leading slash ("v2/auth/r/wallets").
std::string sign(std::string_view path, std::string_view nonce, std::string_view body, std::string_view secret);
// The three headers of a signed request for `nonce`; pure.
rest::Signature sign_request(const rest::SignInput& in, std::uint64_t nonce, const Credentials& credentials);

// ------------------------------------------------------------ small readers

// The venue's trading symbol: separators removed, upper case, a USDT or
// USDC quote read as USD, "t" in front. "tBTCUSD" stays as it is.
std::string to_symbol(std::string_view pair);
// ["error", code, text] to "Bitfinex error {code}: {text}"; other replies pass.
void check_envelope(const rest::Json& reply, std::string_view method);
// A JSON number, or a decimal text; anything else is 0.
double parse_f64(const rest::Json& value);

// ------------------------------------------------------------ parsers

std::vector<Balance> parse_balances(const rest::Json& reply);
PriceData parse_ticker(const rest::Json& reply, const std::string& symbol);
Orderbook parse_book(const rest::Json& reply, const std::string& symbol);
// "v2/auth/r/orders" or "v2/auth/r/orders/hist"; throws
// "unsupported orders status: {}" for another word.
std::string orders_path(std::string_view status);
std::vector<Order> parse_orders(const rest::Json& reply);
// The order body, compact with its keys in order; throws before anything is
// sent for a bad side or type, or a limit order without price.
std::string order_body(const OrderParams& params);
// {"id":N}; throws "Bitfinex order id must be numeric: {}".
std::string cancel_body(std::string_view id);
std::vector<Instrument> parse_instruments(const rest::Json& reply);

// ------------------------------------------------------------ the adapter

class BitfinexAdapter : public BrokerAdapter {
 public:
  BitfinexAdapter(Credentials credentials, rest::Endpoint endpoint = {kRestBase},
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
  // "open", "live", "pending": the active orders; "filled", "closed",
  // "canceled", "cancelled": the recent history, unfiltered.
  Task<std::vector<Order>> get_orders(std::string status) override;
  Task<Json> place_order(OrderParams params, SendKey) override;
  Task<void> cancel_order(std::string id) override;
  Task<std::vector<Instrument>> get_instruments() override;

  // `path` without leading slash, as the venue's paths are written.
  Task<Json> public_get(std::string path, rest::Query query = {}) const;
  Task<Json> auth_post(std::string path, std::string body) const;

  // False for the keyless adapter: private operations fail locally.
  bool has_keys() const { return has_keys_; }
  const rest::VenueClient& client() const { return client_; }

 private:
  bool has_keys_;
  rest::VenueClient client_;
};

// Points every adapter create() builds at another host (a loopback fake and
// its CA); nullopt goes back to production. Only tests call it.
void use_endpoint_for_tests(std::optional<rest::Endpoint> endpoint);

}  // namespace zavro::broker::bitfinex
