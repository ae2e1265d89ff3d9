#pragma once
// The Kraken adapter: Kraken's spot REST API. Public methods are GETs under
// "/0/public/", private ones form-encoded POSTs under "/0/private/" carrying
// a nonce that must grow for every request of one key, signed with
// HMAC-SHA512 under the base64-decoded private key.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "broker/mod.hpp"
#include "broker/rest.hpp"

namespace zavro::broker::kraken {

inline constexpr const char* kRestBase = "https://api.kraken.com";

// The last nonce handed out, shared by every Kraken adapter of the process.
extern std::atomic<std::uint64_t> NONCE;

// The next nonce: the clock in milliseconds while it runs ahead of the last
// one, else the last one plus one. Never repeats, never goes back.
std::uint64_t next_nonce(std::int64_t now_ms);

// ------------------------------------------------------------ form and signing

using Fields = std::vector<std::pair<std::string, std::string>>;

// Percent-encoding of one name or value (RFC 3986 unreserved kept).
std::string enc(std::string_view text);
// name=value pairs joined by "&", both sides encoded.
std::string encode_form(const Fields& pairs);
// ("nonce", nonce) first, then the members of an object params in name
// order: nulls skipped, texts as they are, anything else as compact JSON.
Fields form_fields(std::uint64_t nonce, const Json& params);

// Base64 HMAC-SHA512, keyed with the base64-decoded secret (white space
// around it ignored), over path + SHA-256(nonce text + body). 88 characters.
// A secret that does not decode throws a fixed sentence that never shows it.
std::string sign(std::string_view path, std::uint64_t nonce, std::string_view body, std::string_view secret);

// Throws "Kraken error: ..." for a non-empty "error" array.
void check_envelope(const Json& reply, std::string_view method);
// Body text to "result" (null when absent), with the parse and refusal forms.
Json parse_kraken_envelope(std::string_view text);

// ------------------------------------------------------------ small readers

// JSON number, or decimal text; anything else absent.
std::optional<double> parse_f64(const Json& value);
// XXBT and XBT to BTC, ZUSD to USD, XETH to ETH; other names unchanged.
std::string asset_name(std::string_view venue_name);
// The caller's pair, upper case, otherwise as written.
std::string pair_of(std::string_view pair);
// Seconds (possibly fractional) to RFC 3339 with milliseconds; "" outside
// the calendar or when not a number.
std::string seconds_to_iso(const Json& opentm);

// ------------------------------------------------------------ parsers

std::vector<Balance> parse_balances(const Json& result);
PriceData parse_ticker(const Json& result, const std::string& pair);
Orderbook parse_depth(const Json& result, const std::string& pair);

struct OrderListing {
  std::string method;  // "OpenOrders" or "ClosedOrders"
  std::string member;  // "open" or "closed"
  std::string only;    // the status kept, "" for all
};
// Throws "unsupported orders status: {}" before anything is sent.
OrderListing orders_listing(std::string_view status);
std::vector<Order> parse_orders(const Json& result, const OrderListing& listing);

// AddOrder's fields; throws for a bad side or type before anything is sent.
Json order_fields(const OrderParams& params);
// Candle width in minutes for the interface's timeframe.
int interval_for(std::string_view timeframe);
std::vector<Candle> parse_ohlc(const Json& result);
std::vector<Instrument> parse_asset_pairs(const Json& result);

// ------------------------------------------------------------ the adapter

class KrakenAdapter : public BrokerAdapter {
 public:
  // `keyed` false: public market data only; private operations fail
  // locally and nothing signed is ever sent.
  KrakenAdapter(std::string api_key, std::string api_secret, rest::Endpoint endpoint = {kRestBase},
                platform::runtime::Clock& clock = platform::runtime::system_clock(), bool keyed = true);

  // The registry's constructor: the production host, or the one a test
  // installed with use_endpoint_for_tests().
  static AdapterPtr create(std::string api_key, std::string api_secret);
  // create() from the keychain items: key, private key.
  static AdapterPtr from_items(const std::vector<std::string>& values);
  // Market data without keys.
  static AdapterPtr keyless();

  Task<std::vector<Balance>> get_balances() override;
  Task<PriceData> get_price(std::string pair) override;
  Task<Orderbook> get_orderbook(std::string pair) override;
  Task<std::vector<Order>> get_orders(std::string status) override;
  Task<Json> place_order(OrderParams params, SendKey) override;
  Task<void> cancel_order(std::string id) override;
  Task<std::vector<Candle>> get_ohlcv(std::string pair, std::string timeframe) override;
  Task<std::vector<Instrument>> get_instruments() override;

  // "result" of the reply after the envelope check.
  Task<Json> public_get(std::string method, rest::Query query = {}) const;
  Task<Json> private_post(std::string method, Json params) const;

  bool keyed() const { return keyed_; }
  const rest::VenueClient& client() const { return client_; }

 private:
  std::string api_key_;
  std::string api_secret_;
  bool keyed_;
  rest::VenueClient client_;
  platform::runtime::Clock* clock_;
};

// Points every adapter create() builds at another host (a loopback fake and
// its CA); nullopt goes back to the production host. Only tests call it.
void use_endpoint_for_tests(std::optional<rest::Endpoint> endpoint);

}  // namespace zavro::broker::kraken
