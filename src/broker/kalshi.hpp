#pragma once
// Kalshi's REST API, version 2, and its event contracts (two-outcome markets
// whose YES and NO contracts each pay one dollar) as a venue.
//
// One client serves both of Kalshi's APIs: the event-contract trade API and
// the margin API of the perpetuals (broker/kalshi_perps.hpp), each in
// production and demo. Every root ends in "/trade-api/v2". Public reads carry
// no headers at all; private calls carry the key id, a millisecond
// timestamp and the Base64 RSA-PSS signature of timestamp, method and path
// (never the query). A 429 is retried three times, 400, 800 and 1,600 ms
// apart, each try signed afresh.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/mod.hpp"
#include "broker/rest.hpp"
#include "platform/crypto.hpp"

namespace zavro::broker::kalshi {

using platform::runtime::Clock;

inline constexpr std::string_view kApiPath = "/trade-api/v2";

// The four hosts: scheme and host, no trailing slash.
struct Hosts {
  std::string trade_production;
  std::string trade_demo;
  std::string margin_production;
  std::string margin_demo;
  std::string extra_ca_pem{};  // tests: the loopback fake's CA
  std::optional<std::chrono::milliseconds> timeout{};
};
Hosts production_hosts();
// Points every adapter built through create() at other hosts (a loopback
// fake); nullopt goes back to Kalshi's. Only tests call it.
void use_hosts_for_tests(std::optional<Hosts> hosts);

enum class Api { trade, margin };

// "demo" in any ASCII letter case; anything else, "" and " demo" included,
// is production.
bool is_demo(std::string_view environment);
// Where the adapter of that API and environment sends its requests.
rest::Endpoint endpoint_for(const Hosts& hosts, Api api, bool demo);

const rest::Venue& venue();

// ------------------------------------------------------------ signing

// The signed text: the timestamp digits, the method in upper case,
// "/trade-api/v2" and the path up to (not including) its first "?".
std::string signing_text(std::int64_t timestamp_ms, std::string_view method, std::string_view path);

// ------------------------------------------------------------ small readers

// Query-value encoding: every UTF-8 byte but ASCII letters, digits and
// "-._~" as "%XX" in upper case.
std::string urlencode(std::string_view text);
// A ticker or order id as one path segment: percent-encoded, and refused
// ("not a Kalshi {what}: ...") when empty or "." or "..", which would name
// another path.
std::string path_segment(std::string_view what, std::string_view value);

// A price in dollars: the dollars member as a number or decimal text, else
// the cents member as a JSON number divided by 100.
std::optional<double> pick_price(const Json& object, std::string_view dollars_key, std::string_view cents_key);
// The first of the two members that is a number or a decimal text.
std::optional<double> pick_number(const Json& object, std::string_view first, std::string_view second);

// "" / open / live / pending / resting -> "resting", filled -> "executed",
// canceled / cancelled -> "canceled", in any ASCII case; anything else
// throws "unsupported orders status: {}".
std::string orders_status_word(std::string_view status);

// "zavro-{now_ms}-{n}" with a process-wide sequence number, so two orders of
// the same millisecond never share an id.
std::string client_order_id(std::int64_t now_ms);

// ------------------------------------------------------------ event contracts

std::vector<Balance> parse_balances(const Json& reply);
PriceData parse_price(const Json& reply, std::string pair);
Orderbook parse_orderbook(const Json& reply, std::string pair);
std::vector<Order> parse_orders(const Json& reply);
Market parse_market(const Json& market);
// The markets of an "/events" reply, given their event's category and title
// when they have none of their own.
void append_event_markets(const Json& reply, std::vector<Market>& out);
// Keeps the markets whose title, subtitle or ticker holds the search text,
// both lower-cased with full Unicode case mapping.
std::vector<Market> search_markets(std::vector<Market> markets, std::string_view search);

// The order body for "/portfolio/events/orders"; every refusal is thrown
// before anything is sent.
Json order_body(const OrderParams& params, std::string_view client_order_id);

// ------------------------------------------------------------ the client

class KalshiAdapter : public BrokerAdapter {
 public:
  // The registry's constructor: key id (as given), PEM private key (PKCS#8
  // or PKCS#1), environment. Throws "Kalshi PEM parse error: {}". The hosts
  // are Kalshi's unless a test installed others.
  static std::unique_ptr<KalshiAdapter> create(std::string key_id, std::string_view private_key_pem,
                                               std::string_view environment, Api api = Api::trade,
                                               Clock& clock = platform::runtime::system_clock());
  // create() from the values of the venue's keychain items: key id, key, environment.
  static AdapterPtr from_items(const std::vector<std::string>& values);

  KalshiAdapter(std::string key_id, platform::crypto::RsaPssKey key, bool demo, rest::Endpoint endpoint,
                Clock& clock = platform::runtime::system_clock());

  // The Base64 signature of one request (see signing_text).
  std::string sign(std::int64_t timestamp_ms, std::string_view method, std::string_view path) const;
  // An unauthenticated GET of the root followed by `path` (which may hold a
  // query). A 2xx reply with an empty body fails with the parse message.
  Task<Json> public_get(std::string path) const;
  // A signed request; a 2xx reply with an empty body gives null.
  Task<Json> signed_request(std::string method, std::string path, std::optional<Json> body = std::nullopt) const;

  Task<std::vector<Balance>> get_balances() override;
  Task<PriceData> get_price(std::string pair) override;
  Task<Orderbook> get_orderbook(std::string pair) override;
  Task<std::vector<Order>> get_orders(std::string status) override;
  Task<Json> place_order(OrderParams params, SendKey) override;
  Task<void> cancel_order(std::string id) override;
  Task<std::vector<Candle>> get_ohlcv(std::string pair, std::string timeframe) override;
  Task<std::optional<FundingRate>> get_funding_rate(std::string pair) override;
  Task<std::vector<Market>> get_markets(std::optional<MarketFilter> filter) override;

  bool demo() const { return demo_; }
  const std::string& key_id() const { return key_id_; }
  // The base URL followed by "/trade-api/v2".
  const std::string& api_root() const { return api_root_; }
  const rest::VenueClient& client() const { return client_; }
  Clock& clock() const { return *clock_; }

 private:
  Task<Json> send(rest::Call call) const;

  std::string key_id_;
  platform::crypto::RsaPssKey signing_key_;
  bool demo_;
  std::string api_root_;
  rest::VenueClient client_;
  Clock* clock_;
};

}  // namespace zavro::broker::kalshi
