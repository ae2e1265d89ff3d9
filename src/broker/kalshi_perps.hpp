#pragma once
// Kalshi's perpetual futures, traded through its margin API. The venue
// counts in contracts of a market-specific size and prices per contract; the
// rest of the program counts in units of the base asset and prices per base
// unit, so every number crosses a conversion here. The list of markets is
// cached for 300 s per environment.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/kalshi.hpp"
#include "broker/mod.hpp"

namespace zavro::broker::kalshi_perps {

using platform::runtime::Clock;

struct MarketMeta {
  std::string ticker;
  std::string base;
  double contract_size = 0;  // base units per contract, > 0
  double tick_size = 0.0001;  // price step per contract, > 0
  bool fractional_trading_enabled = false;  // hundredths of a contract
};

namespace markets {

struct Entry {
  std::chrono::steady_clock::time_point fetched;
  std::vector<MarketMeta> list;
};
// Keyed by "demo" or "production". The lock is held only to look up or
// store an entry, never across a request.
struct Cache {
  std::mutex mutex;
  std::map<std::string, Entry> entries;
};
extern Cache CACHE;

inline constexpr std::chrono::seconds kLifetime{300};

}  // namespace markets

// ------------------------------------------------------------ pure parts

// Eight significant digits from 1 up, eight decimals below 1.
double round8(double x);
// Trailing digits, then a "PERP" suffix, then a "KX" prefix removed:
// KXBTCPERP25 gives BTC.
std::string base_of(std::string_view ticker);
// The active markets of a "/margin/markets" reply; elements without a text
// ticker or a contract size above 0 are left out.
std::vector<MarketMeta> parse_markets(const Json& reply);
// The market a user symbol names: the trimmed, upper-cased text as a ticker,
// else the text before its first "-" as a base. Throws "Kalshi has no {}
// perpetual".
MarketMeta find_market(const std::vector<MarketMeta>& list, std::string_view pair);
// [price, size] venue levels as base-unit levels, best first, at most 25.
std::vector<BookLevel> levels(const Json& value, bool bids, double contract_size);

PriceData parse_price(const Json& snapshot, std::string pair, double contract_size);
Orderbook parse_orderbook(const Json& reply, std::string pair, double contract_size);

struct CandleSpan {
  int interval_minutes;
  std::int64_t window_seconds;
};
CandleSpan candle_span(std::string_view timeframe);
// end = min(now + 1, before) - 1, start = end - window.
std::pair<std::int64_t, std::int64_t> candle_window(const CandleSpan& span, std::int64_t now_s, std::int64_t before);
std::vector<Candle> parse_candles(const Json& reply, int interval_minutes, double contract_size);
std::optional<FundingRate> parse_funding(const Json& reply, const std::string& ticker);
std::vector<Instrument> instruments_of(const std::vector<MarketMeta>& list);

std::vector<Balance> parse_balances(const Json& reply);
std::vector<Order> parse_orders(const Json& reply, const std::vector<MarketMeta>& list, const std::string& status);

// The snapshot's ask (buy) or bid (sell), else its price, 2 % through the
// market; throws "Kalshi {}: no price to trade against".
double marketable_price_of(const Json& snapshot, bool buy, const std::string& ticker);
// The "/margin/orders" body; throws "Order too small for Kalshi ..." before
// anything is sent.
Json order_body(const MarketMeta& market, bool buy, double contracts, double price, bool immediate_or_cancel,
                bool reduce_only, std::string_view client_order_id);

// ------------------------------------------------------------ the adapter

class KalshiPerpsAdapter : public BrokerAdapter {
 public:
  // As KalshiAdapter::create, on the margin root of the environment.
  static std::unique_ptr<KalshiPerpsAdapter> create(std::string key_id, std::string_view private_key_pem,
                                                    std::string_view environment,
                                                    Clock& clock = platform::runtime::system_clock());
  static AdapterPtr from_items(const std::vector<std::string>& values);

  explicit KalshiPerpsAdapter(std::unique_ptr<kalshi::KalshiAdapter> client);

  Task<std::vector<MarketMeta>> markets() const;
  Task<MarketMeta> market(std::string pair) const;
  // The "market" member of "/margin/markets/{ticker}", or null.
  Task<Json> snapshot(std::string ticker) const;
  Task<Json> get(std::string path) const;
  Task<double> marketable_price(MarketMeta market, bool buy) const;
  Task<Json> submit(MarketMeta market, bool buy, double contracts, double price, bool immediate_or_cancel,
                    bool reduce_only) const;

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

  const kalshi::KalshiAdapter& client() const { return *client_; }

 private:
  std::string environment_word() const;

  std::unique_ptr<kalshi::KalshiAdapter> client_;
};

}  // namespace zavro::broker::kalshi_perps
