#pragma once
// Polymarket US, the sports prediction market. Market data comes without
// credentials from the public gateway; the account and trading go to the
// trading API, each request carrying the key id, a millisecond timestamp and
// the Base64 Ed25519 signature of timestamp, method and path (never the
// query). One environment: the production hosts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/mod.hpp"
#include "broker/rest.hpp"

namespace zavro::broker::polymarket_us {

using platform::runtime::Clock;

inline constexpr const char* kPlatform = "polymarket_us";
inline constexpr const char* kNoCredentials = "Polymarket US: no API credentials configured";
inline constexpr const char* kConnectToTrade = "Polymarket US: connect an API key in Settings to trade.";

struct Hosts {
  std::string gateway;  // public market data
  std::string trading;  // signed account and order calls
  std::string extra_ca_pem{};
  std::optional<std::chrono::milliseconds> timeout{};
};
Hosts production_hosts();
// Points every adapter built afterwards at other hosts (a loopback fake);
// nullopt goes back to the production hosts. Only tests call it.
void use_hosts_for_tests(std::optional<Hosts> hosts);

// ------------------------------------------------------------ credentials

// Hexadecimal, either case, after an optional leading "0x"; nothing when
// the text is no valid hexadecimal.
std::optional<std::string> hex_decode(std::string_view text);
// The 32-byte Ed25519 seed of a secret as the user pasted it, or nothing
// for a blank secret. 64 hex digits (with or without "0x") are hex; else
// standard base64, URL-safe base64 without "=", then hex. Throws "Polymarket
// US secret must be base64 or hex" or the too-short message; never quotes
// the secret.
std::optional<std::string> seed_from_secret(std::string_view secret);

// Timestamp digits, the method in upper case and the path up to its first "?".
std::string signing_text(std::int64_t timestamp_ms, std::string_view method, std::string_view path);
// "X-PM-Access-Key", "X-PM-Timestamp", "X-PM-Signature", in that order.
rest::Headers auth_headers(std::string_view key_id, std::string_view seed, std::int64_t timestamp_ms,
                           std::string_view method, std::string_view path);

// Percent-encoding of a query value over its UTF-8 bytes (unreserved kept).
std::string urlencode(std::string_view text);

// ------------------------------------------------------------ replies

std::vector<Market> parse_game_events(const Json& reply);
// The search text (case-blind, title then subtitle), then the limit.
std::vector<Market> filter_markets(std::vector<Market> markets, const MarketFilter& filter);
PriceData parse_bbo(const Json& reply, std::string pair);
Orderbook parse_book(const Json& reply, std::string pair);
std::vector<Order> parse_open_orders(const Json& reply);
std::vector<Balance> parse_balances(const Json& reply);

// "ORDER_INTENT_BUY_LONG" and the like; throws "Polymarket US: unknown
// order side '{}'".
std::string order_intent(std::string_view side);
// Refuses what cannot be placed as asked (a side outside the table, a limit
// order without price, an unknown order type) before anything is sent.
void check_order(const OrderParams& params);
// The "/v1/orders" object for a checked order on `market` (the venue's
// market object).
Json build_order_body(const OrderParams& params, const Json& market);

// ------------------------------------------------------------ the adapter

class PolymarketUsAdapter : public BrokerAdapter {
 public:
  // Key id (as given) and secret (see seed_from_secret; blank: no signing key).
  static std::unique_ptr<PolymarketUsAdapter> create(std::string key_id, std::string_view secret,
                                                     Clock& clock = platform::runtime::system_clock());
  // Market data only.
  static std::unique_ptr<PolymarketUsAdapter> public_only(Clock& clock = platform::runtime::system_clock());
  // create() from the venue's keychain items: key id, secret, environment
  // (which changes nothing: there is one environment).
  static AdapterPtr from_items(const std::vector<std::string>& values);

  PolymarketUsAdapter(std::string key_id, std::optional<std::string> seed, const Hosts& hosts, Clock& clock);

  rest::Headers auth_headers(std::string_view method, std::string_view path) const;
  Task<Json> public_get(std::string path) const;
  Task<Json> signed_get(std::string path) const;
  Task<Json> signed_post(std::string path, Json body) const;
  Task<Json> fetch_market_raw(std::string market_id) const;
  Task<std::vector<Market>> fetch_game_events(std::uint32_t limit) const;

  Task<std::vector<Balance>> get_balances() override;
  Task<PriceData> get_price(std::string pair) override;
  Task<Orderbook> get_orderbook(std::string pair) override;
  Task<std::vector<Order>> get_orders(std::string status) override;
  Task<Json> place_order(OrderParams params, SendKey) override;
  Task<void> cancel_order(std::string id) override;
  Task<std::vector<Market>> get_markets(std::optional<MarketFilter> filter) override;

  bool has_signing_key() const { return seed_.has_value(); }
  const std::string& key_id() const { return key_id_; }

 private:
  std::string key_id_;
  std::optional<std::string> seed_;
  rest::VenueClient gateway_;
  rest::VenueClient trading_;
  Clock* clock_;
};

}  // namespace zavro::broker::polymarket_us
