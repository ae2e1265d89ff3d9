/*
 * Turns the venue's per-contract numbers into base-unit numbers and back, and sends the resulting
 * requests through an owned KalshiAdapter built for the margin API. The free functions hold the
 * parsing, conversion and order-building rules and do no I/O; the adapter's coroutines fetch JSON,
 * hand it to them and return the result. Most calls first resolve the user's symbol through the
 * cached market list, because the contract size found there drives the conversion. Prices are
 * divided by that size and quantities multiplied by it on the way in, and the reverse on the way
 * out. Placing and closing orders both end in submit(), which works purely in contracts and
 * per-contract prices.
 */
#include "broker/kalshi_perps.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "broker/order_value.hpp"
#include "platform/json.hpp"
#include "platform/json_write.hpp"
#include "platform/task_group.hpp"
#include "platform/text.hpp"

namespace zavro::broker::kalshi_perps {

namespace json = platform::json;
using kalshi::path_segment;

namespace markets {
// Shared by all adapters in the process, so its mutex must be held for any access to entries.
Cache CACHE;
}  // namespace markets

namespace {

constexpr const char* kMarketsPath = "/margin/markets";
constexpr const char* kOrdersPath = "/margin/orders";
constexpr const char* kPositionsPath = "/margin/positions";
constexpr const char* kBalancePath = "/margin/balance";
constexpr const char* kFundingPath = "/margin/funding_rates/estimate";
// Serves both as the depth asked of the venue and as the cap levels() applies to the reply, so the
// two stay equal.
constexpr std::size_t kBookDepth = 25;

using json::array_member;
using json::member;
using json::text;

using rest::lower;
using json::member_number_opt;

// Looks up the size for rows that carry just a ticker. The list holds active markets, so a ticker
// absent from it gets 1, which leaves that row's numbers in contract terms.
double contract_size_of(const std::vector<MarketMeta>& list, std::string_view ticker) {
  for (const auto& market : list)
    if (market.ticker == ticker) return market.contract_size;
  return 1;
}

}  // namespace

// ------------------------------------------------------------ pure parts

double round8(double x) {
  // Infinity and NaN would give an unusable exponent below, so they pass through unchanged.
  if (!std::isfinite(x)) return x;
  // The decimals kept shrink as the integer part grows: 64250.123456 has a log10 of about 4.8,
  // rounded up to 5, so k is 3 and the result is 64250.123. The floor of 1.0 inside the logarithm
  // keeps k at 8 for small values and avoids the logarithm of zero.
  const int k = 8 - static_cast<int>(std::ceil(std::log10(std::max(std::abs(x), 1.0))));
  const double scale = std::pow(10.0, k);
  return std::round(x * scale) / scale;
}

// The order of the steps matters: "PERP" is a suffix only once the digits after it are gone.
std::string base_of(std::string_view ticker) {
  while (!ticker.empty() && ticker.back() >= '0' && ticker.back() <= '9') ticker.remove_suffix(1);
  if (ticker.size() >= 4 && ticker.ends_with("PERP")) ticker.remove_suffix(4);
  if (ticker.size() >= 2 && ticker.starts_with("KX")) ticker.remove_prefix(2);
  return std::string(ticker);
}

std::vector<MarketMeta> parse_markets(const Json& reply) {
  std::vector<MarketMeta> list;
  for (const auto& element : array_member(reply, "markets")) {
    const Json& ticker = member(element, "ticker");
    if (!ticker.is_string()) continue;
    const auto size = member_number_opt(element, "contract_size");
    // Written as a negated comparison so that NaN is refused too. Later code divides by this size
    // without checking, so no entry may get past here with zero or less.
    if (!size || !(*size > 0)) continue;
    const auto tick = member_number_opt(element, "tick_size");
    const Json& fractional = member(element, "fractional_trading_enabled");
    MarketMeta market;
    market.ticker = ticker.get<std::string>();
    market.base = base_of(market.ticker);
    market.contract_size = *size;
    // order_body() divides by the tick, so a missing or non-positive one is replaced; 0.0001 is
    // also the finest step its four-decimal price text can show.
    market.tick_size = tick && *tick > 0 ? *tick : 0.0001;
    market.fractional_trading_enabled = fractional.is_boolean() && fractional.get<bool>();
    list.push_back(std::move(market));
  }
  return list;
}

// The whole list is searched by ticker before any base is tried, so an exact ticker wins over a
// base match, and the first entry wins among equal bases. "btc-usd" matches no ticker, is cut to
// "BTC" and finds the market with that base. An unlisted full ticker fails, because its prefix and
// suffix are not stripped here.
MarketMeta find_market(const std::vector<MarketMeta>& list, std::string_view pair) {
  const std::string symbol = rest::upper(platform::text::trim(pair));
  for (const auto& market : list)
    if (market.ticker == symbol) return market;
  const std::string base = symbol.substr(0, symbol.find('-'));
  for (const auto& market : list)
    if (market.base == base) return market;
  throw Error(fmt::format("Kalshi has no {} perpetual", platform::text::bounded(base, 64)));
}

// Price and size convert in opposite directions, so the value of a level is kept: with a contract
// size of 0.01, the level [642.5, 30] becomes 0.3 units at 64250. Anything but an array gives an
// empty side, and malformed levels are skipped one by one.
std::vector<BookLevel> levels(const Json& value, bool bids, double contract_size) {
  std::vector<BookLevel> out;
  if (!value.is_array()) return out;
  for (const auto& element : value) {
    if (!element.is_array() || element.size() < 2) continue;
    const auto price = json::number_opt(element[0]);
    const auto size = json::number_opt(element[1]);
    if (!price || !size) continue;
    BookLevel level{round8(*price / contract_size), *size * contract_size, std::nullopt};
    // Tested after conversion, so a price that rounds to zero is dropped as well.
    if (level.price > 0 && level.quantity > 0) out.push_back(level);
  }
  // Sorting has to come before the cut below, or the best levels could be lost. Being stable, it
  // leaves equal prices in the order received.
  if (bids)
    std::stable_sort(out.begin(), out.end(), [](const BookLevel& a, const BookLevel& b) { return a.price > b.price; });
  else
    std::stable_sort(out.begin(), out.end(), [](const BookLevel& a, const BookLevel& b) { return a.price < b.price; });
  if (out.size() > kBookDepth) out.resize(kBookDepth);
  return out;
}

PriceData parse_price(const Json& snapshot, std::string pair, double contract_size) {
  // Reads one per-contract price as a base-unit price, or nothing if the member does not read as a
  // number.
  auto per_unit = [&](std::string_view key) -> std::optional<double> {
    if (auto value = member_number_opt(snapshot, key)) return round8(*value / contract_size);
    return std::nullopt;
  };
  PriceData price;
  price.pair = std::move(pair);
  // A side that does not read is absent; the last trade never stands in for it.
  price.last = order_value::present(per_unit("price"));
  price.bid = order_value::present(per_unit("bid"));
  price.ask = order_value::present(per_unit("ask"));
  // This figure is a dollar value rather than a contract count, so it needs no conversion; zero is
  // reported as absent.
  if (auto volume = member_number_opt(snapshot, "volume_24h_notional_value_dollars"); volume && *volume > 0) price.volume = volume;
  return price;
}

Orderbook parse_orderbook(const Json& reply, std::string pair, double contract_size) {
  const Json& book = member(reply, "orderbook");
  return make_orderbook(std::move(pair), levels(member(book, "bids"), true, contract_size),
                        levels(member(book, "asks"), false, contract_size));
}

// The timeframe names the stretch of history in all but the first case, not the candle width: "1D"
// is 86,400 s of one-minute candles (1,440 of them), "1W" is 168 hourly ones and "3M" is 90 daily
// ones. "1m" gives 300 one-minute candles, and any other word gives 300 hourly ones.
CandleSpan candle_span(std::string_view timeframe) {
  if (timeframe == "1m") return {1, 18'000};
  if (timeframe == "1D") return {1, 86'400};
  if (timeframe == "1W") return {60, 604'800};
  if (timeframe == "1M") return {60, 2'592'000};
  if (timeframe == "3M") return {1'440, 7'776'000};
  return {60, 1'080'000};
}

// The bound is exclusive, so asking for candles before the oldest one held does not ask for that
// second again. With now at 1,000,000 and before at 900,000, a window of 18,000 gives 881,999 to
// 899,999; with before at its maximum, the end is now itself.
std::pair<std::int64_t, std::int64_t> candle_window(const CandleSpan& span, std::int64_t now_s, std::int64_t before) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t bound = std::min(now_s + 1, before);
  // Both subtractions are guarded, since signed overflow is undefined behaviour; near the minimum
  // the window is clamped instead of wrapping.
  const std::int64_t end = bound == kMin ? kMin : bound - 1;
  const std::int64_t start = end < kMin + span.window_seconds ? kMin : end - span.window_seconds;
  return {start, end};
}

std::vector<Candle> parse_candles(const Json& reply, int interval_minutes, double contract_size) {
  std::vector<Candle> rows;
  for (const auto& element : array_member(reply, "candlesticks")) {
    const Json& end = member(element, "end_period_ts");
    if (!end.is_number()) continue;
    const Json& price = member(element, "price");
    const auto open = member_number_opt(price, "open");
    const auto high = member_number_opt(price, "high");
    const auto low = member_number_opt(price, "low");
    const auto close = member_number_opt(price, "close");
    // A candle lacking any of its four prices is left out rather than filled in.
    if (!open || !high || !low || !close) continue;
    // The venue stamps a candle with its end, while the row starts with its opening time: an
    // hourly candle ending at 7,200 is stored at 3,600.
    Candle row{end.get<double>() - interval_minutes * 60.0, round8(*open / contract_size),
               round8(*high / contract_size), round8(*low / contract_size), round8(*close / contract_size)};
    // Index 4 is the close, after time, open, high and low.
    if (row[4] > 0) rows.push_back(row);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Candle& a, const Candle& b) { return a[0] < b[0]; });
  return rows;
}

// The rate is passed on without contract-size conversion. Without a readable rate there is no
// result at all, whereas a missing or non-text next time just leaves that field empty.
std::optional<FundingRate> parse_funding(const Json& reply, const std::string& ticker) {
  const auto rate = member_number_opt(reply, "funding_rate");
  if (!rate) return std::nullopt;
  FundingRate funding{ticker, *rate, std::nullopt};
  const Json& next = member(reply, "next_funding_time");
  if (next.is_string()) funding.next_funding_time = json::ms_from_rfc3339(next.get_ref<const std::string&>());
  return funding;
}

// The ticker goes in first, and find_market() tries tickers before bases, so a symbol taken from
// this list resolves to exactly its own market.
std::vector<Instrument> instruments_of(const std::vector<MarketMeta>& list) {
  std::vector<Instrument> out;
  out.reserve(list.size());
  for (const auto& market : list) out.push_back({market.ticker, market.base, "USD", "swap", std::nullopt});
  return out;
}

// Adds up the subaccounts into a single USD balance, counting unreadable amounts as zero. The
// result is empty when neither total is above zero; negative equity with some available balance is
// still reported.
std::vector<Balance> parse_balances(const Json& reply) {
  double equity = 0;
  double available = 0;
  for (const auto& account : array_member(reply, "subaccount_balances")) {
    equity += member_number_opt(account, "account_equity").value_or(0);
    available += member_number_opt(account, "available_balance").value_or(0);
  }
  if (equity <= 0 && available <= 0) return {};
  return {Balance{"USD", equity, available, std::nullopt}};
}

// The status on each order is the word the caller filtered by, not one read from the row, so the
// reply must come from a query for that same status.
std::vector<Order> parse_orders(const Json& reply, const std::vector<MarketMeta>& list, const std::string& status) {
  std::vector<Order> orders;
  for (const auto& row : array_member(reply, "orders")) {
    Order order;
    order.id = text(member(row, "order_id"));
    if (auto client_id = text(member(row, "client_order_id")); !client_id.empty()) order.order_id = client_id;
    order.status = status;
    order.side = text(member(row, "side")) == "bid" ? "buy" : "sell";
    order.currency_pair = text(member(row, "ticker"));
    order.created_at = text(member(row, "created_time"));
    const double cs = contract_size_of(list, order.currency_pair);
    const double fill_count = member_number_opt(row, "fill_count").value_or(0);
    // The full size is the filled part plus the remainder: 2 filled and 3 remaining at a contract
    // size of 0.01 give a quantity of 0.05 and a filled amount of 0.02. A per-contract price of
    // 642.5 becomes 64250, so the amount is 3212.5 either way.
    order.quantity = (fill_count + member_number_opt(row, "remaining_count").value_or(0)) * cs;
    order.price = round8(member_number_opt(row, "price").value_or(0) / cs);
    order.amount = order.quantity * order.price;
    order.net_amount = order.amount;
    order.fees = 0;
    if (fill_count * cs > 0) order.filled = fill_count * cs;
    orders.push_back(std::move(order));
  }
  return orders;
}

// The result stays per contract, ready for order_body(), and must not be scaled by the contract
// size again. It stands in for a market order's price, since the order body always carries one: an
// ask of 640 gives a buy limit of 652.8.
double marketable_price_of(const Json& snapshot, bool buy, const std::string& ticker) {
  auto value = member_number_opt(snapshot, buy ? "ask" : "bid");
  if (!value) value = member_number_opt(snapshot, "price");
  if (!value) throw Error(fmt::format("Kalshi {}: no price to trade against", ticker));
  const auto protection = order_value::market_protection(helix::platform::PlatformId::KalshiPerps);
  return *value * (buy ? protection->buy : protection->sell);
}

Json order_body(const MarketMeta& market, bool buy, double contracts, double price, bool immediate_or_cancel,
                bool reduce_only, std::string_view client_order_id) {
  // Markets with fractional trading count in hundredths of a contract, the others in whole ones.
  const double scale = market.fractional_trading_enabled ? 100 : 1;
  // Rounds down so the order does not exceed the requested size. The small addition absorbs binary
  // division error: 0.3 / 0.1 gives 2.9999999999999996, which would otherwise be cut to 2
  // contracts.
  const double count = std::floor(contracts * scale + 1e-9) / scale;
  // Catches NaN along with zero and negative counts; an infinite count passes and is refused by
  // the next check.
  if (!(count > 0))
    throw Error(fmt::format("Order too small for Kalshi {}: minimum is one contract ({} {})", market.ticker,
                            json::plain_number(market.contract_size), market.base));
  if (!std::isfinite(count) || !std::isfinite(price)) throw Error(fmt::format("Kalshi {}: order size or price is not a number", market.ticker));
  // Goes to the nearest tick in either direction: at a tick of 0.05, 642.53 becomes 642.55.
  const double on_tick = market.tick_size * std::round(price / market.tick_size);
  // Count and price travel as fixed-decimal text, so no binary floating-point digits reach the
  // venue.
  return Json{{"client_order_id", client_order_id},
              {"count", fmt::format("{:.2f}", count)},
              {"price", fmt::format("{:.4f}", on_tick)},
              {"reduce_only", reduce_only},
              {"self_trade_prevention_type", "taker_at_cross"},
              {"side", buy ? "bid" : "ask"},
              {"ticker", market.ticker},
              {"time_in_force", immediate_or_cancel ? "immediate_or_cancel" : "good_till_canceled"}};
}

// ------------------------------------------------------------ the adapter

std::unique_ptr<KalshiPerpsAdapter> KalshiPerpsAdapter::create(std::string key_id, std::string_view private_key_pem,
                                                               std::string_view environment, Clock& clock) {
  // Api::margin selects the margin host; key parsing and its errors are those of
  // KalshiAdapter::create.
  return std::make_unique<KalshiPerpsAdapter>(
      kalshi::KalshiAdapter::create(std::move(key_id), private_key_pem, environment, kalshi::Api::margin, clock));
}

// The values are positional (key id, private key, environment), so the count is checked before any
// is read.
AdapterPtr KalshiPerpsAdapter::from_items(const std::vector<std::string>& values) {
  if (values.size() != 3) throw Error("Kalshi needs an API key id, a private key and an environment");
  return create(values[0], values[1], values[2]);
}

// Takes ownership of the client, which must not be null, as the methods dereference it unchecked.
KalshiPerpsAdapter::KalshiPerpsAdapter(std::unique_ptr<kalshi::KalshiAdapter> client) : client_(std::move(client)) {}

// Doubles as the cache key, which keeps demo and production market lists apart.
std::string KalshiPerpsAdapter::environment_word() const { return client_->demo() ? "demo" : "production"; }

// Returns the cached list while it is under 300 s old, else fetches and stores a new one. Callers
// that miss at the same moment may each send a request, and the last to finish sets the entry. A
// failed fetch throws and leaves the old entry in place, without falling back to it.
Task<std::vector<MarketMeta>> KalshiPerpsAdapter::markets() const {
  const std::string word = environment_word();
  const auto now = client_->clock().monotonic();
  {
    // The scope ends before the request below, because a mutex held across a suspension would
    // block other callers and might be released on a different thread.
    std::lock_guard lock(markets::CACHE.mutex);
    auto it = markets::CACHE.entries.find(word);
    if (it != markets::CACHE.entries.end() &&
        std::chrono::duration_cast<std::chrono::seconds>(now - it->second.fetched) < markets::kLifetime)
      co_return it->second.list;
  }
  const rest::Query query{{"status", "active"}};
  auto reply = co_await client_->public_get(query.target(kMarketsPath));
  auto list = parse_markets(reply);
  {
    std::lock_guard lock(markets::CACHE.mutex);
    // The age counts from the arrival of the reply, so the clock is read again here; being
    // monotonic, it is unaffected by changes to the wall clock.
    markets::CACHE.entries[word] = markets::Entry{client_->clock().monotonic(), list};
  }
  co_return list;
}

Task<MarketMeta> KalshiPerpsAdapter::market(std::string pair) const {
  auto list = co_await markets();
  co_return find_market(list, pair);
}

// Not cached, so quotes and marks are read from the venue on each call.
Task<Json> KalshiPerpsAdapter::snapshot(std::string ticker) const {
  std::string path = std::string(kMarketsPath) + "/" + path_segment("market ticker", ticker);
  auto reply = co_await client_->public_get(std::move(path));
  co_return member(reply, "market");
}

Task<Json> KalshiPerpsAdapter::get(std::string path) const {
  co_return co_await client_->signed_request("GET", std::move(path));
}

Task<double> KalshiPerpsAdapter::marketable_price(MarketMeta market, bool buy) const {
  auto snap = co_await snapshot(market.ticker);
  co_return marketable_price_of(snap, buy, market.ticker);
}

// Takes contracts and a per-contract price; callers convert first. Each call makes a new client
// order id, so submitting twice creates two distinct orders. Refusals from order_body() are thrown
// before the request.
Task<Json> KalshiPerpsAdapter::submit(MarketMeta market, bool buy, double contracts, double price,
                                      bool immediate_or_cancel, bool reduce_only) const {
  Json body = order_body(market, buy, contracts, price, immediate_or_cancel, reduce_only,
                         kalshi::client_order_id(client_->clock().now_ms()));
  co_return co_await client_->signed_request("POST", kOrdersPath, std::move(body));
}

Task<std::vector<Balance>> KalshiPerpsAdapter::get_balances() {
  const rest::Query query{{"compute_available_balance", "true"}};
  auto reply = co_await get(query.target(kBalancePath));
  co_return parse_balances(reply);
}

Task<PriceData> KalshiPerpsAdapter::get_price(std::string pair) {
  auto found = co_await market(pair);
  auto snap = co_await snapshot(found.ticker);
  // The result carries the symbol as the caller wrote it, not the ticker it resolved to.
  co_return parse_price(snap, std::move(pair), found.contract_size);
}

Task<Orderbook> KalshiPerpsAdapter::get_orderbook(std::string pair) {
  auto found = co_await market(pair);
  const rest::Query query{{"depth", std::to_string(kBookDepth)}};
  std::string path = std::string(kMarketsPath) + "/" + path_segment("market ticker", found.ticker) + "/orderbook";
  auto reply = co_await client_->public_get(query.target(path));
  co_return parse_orderbook(reply, std::move(pair), found.contract_size);
}

Task<std::vector<Order>> KalshiPerpsAdapter::get_orders(std::string status) {
  // Throws on an unknown status before any request; the normalised word then serves as both the
  // query filter and the label on the parsed orders.
  const std::string word = kalshi::orders_status_word(status);
  const rest::Query query{{"status", word}};
  auto orders = get(query.target(kOrdersPath));
  // The rows are counted in contracts, so the market list is fetched alongside them for its
  // contract sizes.
  auto list = markets();
  // The first failure cancels the other request and is the error reported.
  auto [reply, known] = co_await platform::runtime::both(std::move(orders), std::move(list));
  co_return parse_orders(reply, known, word);
}

// Checks side and quantity before looking up the market, then reduces both order types to a
// per-contract price and a contract count for submit(). An unknown type is refused before an order
// is sent.
Task<Json> KalshiPerpsAdapter::place_order(OrderParams params, SendKey) {
  // The refusal names the side lower-cased, as this venue's messages do.
  const std::string side = rest::order_side(lower(params.side));
  rest::order_quantity(params.quantity);
  const bool buy = side == "buy";
  auto found = co_await market(params.currency_pair);
  const std::string type = lower(params.order_type);
  double price = 0;
  bool immediate = false;
  if (type == "limit") {
    if (!params.price) throw Error("limit order requires price");
    // The user's price is per base unit: 64250 at a contract size of 0.01 becomes 642.5 per
    // contract.
    price = *params.price * found.contract_size;
  } else if (type == "market") {
    // Already per contract, so it is not multiplied. Immediate-or-cancel keeps an unfilled rest
    // from staying in the book at the protective price.
    price = co_await marketable_price(found, buy);
    immediate = true;
  } else {
    throw Error(fmt::format("unsupported order type: {}", type));
  }
  // The inverse of the quantity conversion when reading: 0.3 units at 0.01 per contract are 30
  // contracts.
  const double contracts = params.quantity / found.contract_size;
  co_return co_await submit(found, buy, contracts, price, immediate, false);
}

Task<void> KalshiPerpsAdapter::cancel_order(std::string id) {
  // path_segment() refuses an empty id, which would otherwise address the orders collection
  // itself.
  std::string path = std::string(kOrdersPath) + "/" + path_segment("order id", id);
  co_await client_->signed_request("DELETE", std::move(path));
}

// With the bound at its maximum, candle_window() ends the range at the current time.
Task<std::vector<Candle>> KalshiPerpsAdapter::get_ohlcv(std::string pair, std::string timeframe) {
  co_return co_await get_ohlcv_before(std::move(pair), std::move(timeframe),
                                      std::numeric_limits<std::int64_t>::max());
}

Task<std::vector<Candle>> KalshiPerpsAdapter::get_ohlcv_before(std::string pair, std::string timeframe,
                                                               std::int64_t before) {
  auto found = co_await market(pair);
  const CandleSpan span = candle_span(timeframe);
  const std::int64_t now_ms = client_->clock().now_ms();
  // Rounds down on both sides of zero, where plain division would round negative times up: 1,999
  // ms gives 1, -1 ms gives -1 and -1,001 ms gives -2.
  const std::int64_t now_s = now_ms >= 0 ? now_ms / 1000 : -((-now_ms + 999) / 1000);
  const auto [start, end] = candle_window(span, now_s, before);
  const rest::Query query{{"start_ts", std::to_string(start)},
                          {"end_ts", std::to_string(end)},
                          {"period_interval", std::to_string(span.interval_minutes)}};
  std::string path = std::string(kMarketsPath) + "/" + path_segment("market ticker", found.ticker) + "/candlesticks";
  auto reply = co_await client_->public_get(query.target(path));
  co_return parse_candles(reply, span.interval_minutes, found.contract_size);
}

Task<std::optional<FundingRate>> KalshiPerpsAdapter::get_funding_rate(std::string pair) {
  auto found = co_await market(pair);
  const rest::Query query{{"ticker", found.ticker}};
  auto reply = co_await client_->public_get(query.target(kFundingPath));
  co_return parse_funding(reply, found.ticker);
}

// Reads positions and markets together, then asks for one snapshot per open position, one after
// another, so the time taken grows with their number.
Task<std::vector<Position>> KalshiPerpsAdapter::get_positions() {
  auto positions = get(kPositionsPath);
  auto list = markets();
  auto [reply, known] = co_await platform::runtime::both(std::move(positions), std::move(list));
  std::vector<Position> out;
  for (const auto& row : array_member(reply, "positions")) {
    const double contracts = member_number_opt(row, "position").value_or(0);
    // The count is signed, positive for long and negative for short; zero means nothing is open.
    if (contracts == 0) continue;
    const std::string ticker = text(member(row, "market_ticker"));
    const double cs = contract_size_of(known, ticker);

    // A position whose mark cannot be read is still listed.
    std::optional<double> mark;
    Json snap;
    bool have_snapshot = false;
    try {
      snap = co_await snapshot(ticker);
      have_snapshot = true;
    } catch (const std::exception&) {
    }
    if (have_snapshot) {
      // The settlement mark is preferred, with the snapshot's plain price as fallback. If neither
      // reads, mark and notional stay empty.
      auto value = member_number_opt(member(snap, "settlement_mark_price"), "price");
      if (!value) value = member_number_opt(snap, "price");
      if (value) mark = round8(*value / cs);
    }

    Position position;
    position.pair = ticker;
    position.side = contracts > 0 ? "long" : "short";
    // At a contract size of 0.01, a count of -30 is a short of 0.3 units; a mark of 642.5 per
    // contract becomes 64250, and the notional is 19275.
    position.size = cs * std::abs(contracts);
    if (auto entry = member_number_opt(row, "entry_price")) position.entry = round8(*entry / cs);
    position.mark = mark;
    // Profit and margin are amounts for the whole position, not per-contract prices, so they are
    // not divided.
    position.pnl_usd = member_number_opt(row, "unrealized_pnl");
    position.margin_usd = member_number_opt(row, "margin_used");
    if (mark) position.notional_usd = *mark * position.size;
    out.push_back(std::move(position));
  }
  co_return out;
}

// Uses just the pair of the given position and reads the open size afresh, since the caller's copy
// may be out of date.
Task<Json> KalshiPerpsAdapter::close_position(Position position, SendKey) {
  auto found = co_await market(position.pair);
  const rest::Query query{{"ticker", found.ticker}};
  auto reply = co_await get(query.target(kPositionsPath));
  double open = 0;
  for (const auto& row : array_member(reply, "positions")) {
    // Adds up all rows of this ticker with their signs, giving the net count in contracts.
    if (text(member(row, "market_ticker")) == found.ticker) open += member_number_opt(row, "position").value_or(0);
  }
  if (open == 0) throw Error(fmt::format("Kalshi close: no open position in {}", found.ticker));
  // A short is closed by buying, a long by selling.
  const bool buy = open < 0;
  const double price = co_await marketable_price(found, buy);
  // The size is already in contracts and goes out unconverted. The final flag marks the order
  // reduce-only, so it cannot open the opposite side if the position shrank after it was read.
  co_return co_await submit(found, buy, std::abs(open), price, true, true);
}

Task<std::vector<Instrument>> KalshiPerpsAdapter::get_instruments() {
  auto list = co_await markets();
  co_return instruments_of(list);
}

}  // namespace zavro::broker::kalshi_perps
