#pragma once
// The Hyperliquid adapter: perpetual futures and spot markets of the venue.
// Market data and account state come from the public information endpoint
// (POST "/info"), through one process-wide cache keyed by the request body.
// Orders and cancels are MessagePack actions signed by the approved trading
// agent and sent to the exchange endpoint by web3::hyperliquid::exchange.
// The adapter itself holds nothing: every instance is interchangeable, and
// the trader is looked up afresh on every call, so enabling or disabling
// trading takes effect on the next one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "broker/mod.hpp"
#include "broker/rest.hpp"
#include "web3/hyperliquid_mp.hpp"

namespace zavro::broker::hyperliquid {

using web3::hyperliquid::Mp;

inline constexpr const char* kInfoPath = "/info";

inline constexpr const char* kNotEnabled =
    "Hyperliquid trading isn't enabled. Approve it in Settings → DEX Trading.";

// ------------------------------------------------------------ symbol mapping

// The pair trimmed and cut before its first "-"; case is kept: " BTC-USD " gives BTC.
std::string coin(std::string_view pair);
// (base, quote) of a "BASE/QUOTE" pair, in the venue's token names
// (xbt/usd gives UBTC, USDC); absent for a pair without "/", which names a perpetual.
std::optional<std::pair<std::string, std::string>> spot_pair(std::string_view pair);
// The user's name of a spot token: UBTC, UETH, USOL give BTC, ETH, SOL.
std::string display_token(std::string_view name);
// "BASE/QUOTE" in display names of a spot universe entry, looked up in the
// spot meta's token list; absent when any step fails.
std::optional<std::string> display_pair(const Json& spot_meta, const Json& entry);

// ------------------------------------------------------------ numbers

// Exactly 8 decimals, trailing zeros and point removed: 101.5, 100, 0.
std::string wire(double x);
// Five significant figures, then at most (8 spot, 6 perpetual) minus the
// size decimals; 0 for a price that is not finite and positive.
double round_price(double price, std::uint32_t size_decimals, bool spot);
double round_size(double size, std::uint32_t size_decimals);

// ------------------------------------------------------------ the info cache

// Replies of the information endpoint by request body. Bounded: when full,
// entries older than the longest lifetime any request uses go first, then
// the oldest, so candle pages asked for over a long session cannot grow it
// without end.
class InfoCache {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  explicit InfoCache(std::size_t capacity);

  // The stored value while it is younger than `lifetime` (strictly).
  std::optional<Json> get(const std::string& key, Instant now, std::chrono::milliseconds lifetime) const;
  void put(const std::string& key, Instant now, Json value);
  std::size_t size() const;
  void clear();

 private:
  struct Entry {
    Instant stored;
    Json value;
  };
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

inline constexpr std::size_t kInfoCacheCapacity = 512;
// The longest lifetime of any request (the instrument lists).
inline constexpr std::chrono::seconds kLongestLifetime{3600};

// The one cache of the process.
InfoCache& info_cache();

// ------------------------------------------------------------ requests

// What a candle read asks for.
struct CandleRequest {
  std::string interval;  // "1m", "15m", "1h", "4h", "1d"
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::chrono::seconds lifetime{60};
};

// The candle window for a timeframe code and a `before` in Unix seconds.
// The end is the smaller of the end of the candle now forming and
// before × 1000 − 1; ending at the candle's end rather than at the current
// millisecond asks for the same candles, and keeps the body (the cache key)
// the same for the whole candle so the cache can serve it.
CandleRequest candle_request(std::string_view timeframe, std::int64_t before, std::int64_t now_ms);

// The next whole hour after now, in Unix milliseconds.
std::int64_t next_funding_time(std::int64_t now_ms);

// ------------------------------------------------------------ parsers

std::vector<BookLevel> levels(const Json& side);
PriceData parse_price(std::string pair, const Json& book, const Json& context);
Orderbook parse_orderbook(std::string pair, const Json& book);
std::vector<Candle> parse_candles(const Json& reply);
// Spot balances, with the perpetual account's value added to USDC.
std::vector<Balance> parse_balances(const Json& spot_state, const Json& perp_state);
std::vector<Instrument> parse_instruments(const Json& meta, const Json& spot_meta);
// Open orders; spot coins are shown as pairs when the spot meta (from
// "spotMetaAndAssetCtxs") is given and names them.
std::vector<Order> parse_open_orders(const Json& reply, const Json* spot_meta);
std::vector<Position> parse_positions(const Json& clearinghouse_state);

// ------------------------------------------------------------ orders

// What an order goes to.
struct MarketInfo {
  std::string coin;  // the venue's name of the market
  std::uint64_t asset = 0;
  std::uint32_t size_decimals = 0;
  bool spot = false;
};

enum class OrderKind { limit, market };
// "limit" and "market" in any letter case; anything else is refused, so
// that a mistyped type never goes out as a market order.
OrderKind order_kind(std::string_view order_type);

// The order action: {"type", "orders": [one order], "grouping": "na"}, its
// entries in the order the venue hashes them.
Mp order_action(const MarketInfo& market, bool is_buy, std::string_view price, std::string_view size,
                bool reduce_only, std::string_view tif);
Mp cancel_action(std::uint64_t asset, std::uint64_t oid);

struct OrderId {
  std::string coin;
  std::uint64_t oid = 0;
};
// "{coin}|{oid}"; throws "Unrecognised Hyperliquid order id {}".
OrderId parse_order_id(std::string_view id);

// The order result of the venue's reply to an order action; throws the
// venue's per-order error.
Json order_result(const Json& response, const MarketInfo& market, double price, double size);
// Throws the venue's per-order error of a reply to a cancel action.
void check_cancel(const Json& response);

// ------------------------------------------------------------ the adapter

class HyperliquidAdapter : public BrokerAdapter {
 public:
  // The clock dates the cache entries, the candle window and the next
  // funding time.
  explicit HyperliquidAdapter(platform::runtime::Clock& clock = platform::runtime::system_clock());

  static AdapterPtr create();

  Task<std::vector<Balance>> get_balances() override;
  Task<PriceData> get_price(std::string pair) override;
  Task<Orderbook> get_orderbook(std::string pair) override;
  // Open orders for "open" and "all"; empty for any other status.
  Task<std::vector<Order>> get_orders(std::string status) override;
  Task<Json> place_order(OrderParams params, SendKey) override;
  Task<void> cancel_order(std::string id) override;
  Task<std::vector<Candle>> get_ohlcv(std::string pair, std::string timeframe) override;
  Task<std::vector<Candle>> get_ohlcv_before(std::string pair, std::string timeframe, std::int64_t before) override;
  Task<std::optional<FundingRate>> get_funding_rate(std::string pair) override;
  Task<std::vector<Position>> get_positions() override;
  Task<Json> close_position(Position position, SendKey) override;
  Task<std::vector<Instrument>> get_instruments() override;

  // The cached information request.
  Task<Json> info(Json body, std::chrono::milliseconds lifetime) const;

  // Market lookups.
  Task<std::pair<std::string, Json>> spot_asset(std::string base, std::string quote) const;
  Task<MarketInfo> perp_market(std::string coin) const;
  Task<std::pair<Json, Json>> asset(std::string coin) const;
  Task<MarketInfo> spot_market(std::string name) const;
  Task<MarketInfo> market(std::string pair) const;
  Task<MarketInfo> market_by_api_coin(std::string coin) const;
  Task<std::string> api_coin(std::string pair) const;
  Task<std::pair<std::string, Json>> resolve(std::string pair) const;

 private:
  platform::runtime::Clock* clock_;
};

// Points the information endpoint at a loopback fake and its CA (the
// exchange endpoint has its own seam, web3::hyperliquid::http::use_endpoint);
// nullopt goes back to the venue. A CA that cannot be loaded fails the
// requests with the HTTPS client's error. Only tests call it.
void use_endpoint_for_tests(std::optional<rest::Endpoint> endpoint);

}  // namespace zavro::broker::hyperliquid
