/*
 * Adapts the sFOX REST API to the broker's types. The parse functions do no I/O; the adapter
 * fetches JSON and hands it to them. Account, order and market requests go through a client that
 * puts the same bearer headers on each one, while candles use a second, unsigned client for the
 * chart host. The environment, fixed at construction, decides the host, the price endpoint and
 * whether a market order gets a price added. Most reads go through get_json; placing, cancelling,
 * listing open orders and charting check the status themselves so that their errors name the
 * action.
 */
#include "broker/sfox.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "broker/order_value.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"

namespace zavro::broker::sfox {

namespace json = platform::json;

// ------------------------------------------------------------ constants

const rest::Venue kVenue{.name = "SFox",
                         .timeout = std::chrono::seconds(30),
                         .status_error = "{venue} HTTP {status}: {body}",
                         .parse_error = "{venue} response parse: {error} — body: {body}"};
// The chart-data service is public and quicker to give up on.
const rest::Venue kChartVenue{.name = "SFox chartdata",
                              .timeout = std::chrono::seconds(15),
                              .status_error = "{venue} HTTP {status}: {body}",
                              .parse_error = "{venue} response parse: {error} — body: {body}"};

// Used as it stands to list orders, with the side appended to place one and with an id appended to
// cancel one.
constexpr const char* kOrdersPath = "/v1/orders";
constexpr const char* kTradesPath = "/v1/account/trades";
constexpr const char* kBalancePath = "/v1/user/balance";
// This path, the ticker path and the book path end in a slash because the encoded pair is appended
// directly.
constexpr const char* kBestPricePath = "/v1/offer/bestprice/";
constexpr const char* kTickerPath = "/v1/markets/ticker/";
constexpr const char* kBookPath = "/v1/markets/orderbook/";
constexpr const char* kPairsPath = "/v1/markets/currency-pairs";
constexpr const char* kCandlesPath = "/candlesticks";
constexpr const char* kUserAgent = "ZAVRO/2.0";

// Book levels returned per side.
constexpr std::size_t kBookDepth = 10;

namespace {

using json::member_number;
using rest::lower;
using rest::member;
using rest::upper;

// Present whenever the member is, an unreadable value as 0.
std::optional<double> number_if_present(const Json& object, std::string_view key) {
  if (!member(object, key)) return std::nullopt;
  return member_number(object, key);
}

// A number or null counts as absent and is not converted; ids, which may be numbers, go through
// as_string_id.
std::optional<std::string> text_of(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string text_or_empty(const Json& object, std::string_view key) { return text_of(object, key).value_or(""); }

// Turns an empty id into an absent one, so an Order never carries "" as its order_id.
std::optional<std::string> present(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The scale is the power of ten to keep: 0.127 at scale 100 becomes 12.7, then 13, then 0.13.
// Halves round away from zero.
double round_to(double value, double scale) { return std::round(value * scale) / scale; }

// A path segment the caller gave (pair, order id) goes out percent-encoded,
// so it can never reach another path or carry a query.
std::string segment(std::string_view text) { return json::percent_encode(text); }

}  // namespace

// An exact match in lower case: "Production" or an empty text selects staging.
bool is_production(std::string_view environment) { return environment == "production"; }

// Only the REST host depends on the environment; both use the same chart host.
Hosts hosts_for(bool production) {
  return Hosts{rest::Endpoint{production ? kProductionHost : kStagingHost}, rest::Endpoint{kChartHost}};
}

// "BTC-USD" and "BTC/USD" both give "btcusd". An underscore is kept, unlike in rest::joined.
std::string venue_pair(std::string_view pair) {
  std::string out;
  for (char c : pair)
    if (c != '-' && c != '/') out.push_back(platform::text::ascii_lower(c));
  return out;
}

// Brings text and numeric ids to one form, 12345 becoming "12345", so find_order can compare them
// as text. Missing and other values give "".
std::string as_string_id(const Json* value) {
  if (!value) return {};
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return value->dump();
  return {};
}

// Refuses control characters other than tab, so a key with a line break cannot end the header line
// early. It runs while the adapter is being constructed, so a bad key fails there and not at the
// first request.
rest::Headers bearer_headers(std::string_view api_key) {
  for (char c : api_key) {
    // Where char is signed, bytes above 0x7f would be negative and fall under the 0x20 test; the
    // cast lets them pass.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) throw Error("failed to parse header value");
  }
  return rest::Headers{{"Authorization", fmt::format("Bearer {}", api_key)}, {"Content-Type", "application/json"}};
}

// ------------------------------------------------------------ parsers

std::vector<Order> parse_open_orders(const Json& reply) {
  std::vector<Order> orders;
  // Another reply shape gives an empty list and no error.
  if (!reply.is_array()) return orders;
  static const std::set<std::string> kDone = {"filled", "canceled", "cancelled", "done", "expired"};
  for (const auto& row : reply) {
    const std::optional<std::string> status = text_of(row, "status");
    // Only the finished statuses are left out. An unknown status is kept as the venue wrote it,
    // and a missing one is kept and shown as "open".
    if (kDone.count(lower(status.value_or("")))) continue;
    Order order;
    order.id = as_string_id(member(row, "id"));
    order.order_id = present(order.id);
    order.status = status.value_or("open");
    order.side = lower(text_or_empty(row, "action"));
    order.currency_pair = upper(text_or_empty(row, "pair"));
    order.quantity = member_number(row, "quantity");
    order.price = member_number(row, "price");
    // Computed here, so an order whose price is missing has an amount of 0.
    order.amount = order.quantity * order.price;
    const Json* date = member(row, "dateupdated");
    // The fallback depends on the member being missing: a dateupdated that is present but not text
    // leaves created_at empty.
    if (!date) date = member(row, "date_added");
    order.created_at = date && date->is_string() ? date->get<std::string>() : std::string();
    order.filled = member_number(row, "filled");
    orders.push_back(std::move(order));
  }
  return orders;
}

// Each row is one fill, and several rows may share an order_id; find_order adds them up when it
// looks for an order.
std::vector<Order> parse_trades(const Json& reply) {
  std::vector<Order> orders;
  const Json* rows = member(reply, "data");
  if (!rows || !rows->is_array()) return orders;
  for (const auto& row : *rows) {
    Order order;
    order.id = as_string_id(member(row, "trade_id"));
    order.order_id = present(as_string_id(member(row, "order_id")));
    order.status = "filled";
    order.side = lower(text_or_empty(row, "action"));
    order.currency_pair = upper(text_or_empty(row, "currency_pair"));
    order.quantity = member_number(row, "quantity");
    order.price = member_number(row, "price");
    order.amount = member_number(row, "amount");
    order.fees = member_number(row, "fees");
    order.net_amount = member_number(row, "net_amount");
    order.created_at = text_or_empty(row, "date_updated");
    // Without a positive quantity, filled keeps its default.
    if (order.quantity > 0) order.filled = order.quantity;
    orders.push_back(std::move(order));
  }
  return orders;
}

// An open order wins and is returned as listed. Otherwise the matching fills are merged into one:
// 1 at 100 and 3 at 104, with amounts 100 and 312, give quantity 4, amount 412 and price 103. The
// id may be the order's or a single trade's.
std::optional<Order> find_order(const std::vector<Order>& open, const std::vector<Order>& trades,
                                const std::string& id) {
  auto matches = [&id](const Order& order) { return order.id == id || (order.order_id && *order.order_id == id); };
  for (const auto& order : open)
    if (matches(order)) return order;
  std::optional<Order> first;
  double quantity = 0, amount = 0, fees = 0;
  for (const auto& trade : trades) {
    if (!matches(trade)) continue;
    if (!first) first = trade;
    quantity += trade.quantity;
    amount += trade.amount;
    fees += trade.fees;
  }
  if (!first) return std::nullopt;
  first->quantity = quantity;
  first->filled = quantity;
  first->amount = amount;
  first->fees = fees;
  // The average price weighted by quantity. With no quantity the first fill's price stays, which
  // also avoids dividing by zero.
  if (quantity > 0) first->price = amount / quantity;
  first->status = "filled";
  return first;
}

// Accepts an array of rows or an object keyed by currency, and applies the same fallback for the
// available amount to both.
std::vector<Balance> parse_balances(const Json& reply) {
  std::vector<Balance> all;
  if (reply.is_array()) {
    for (const auto& row : reply) {
      Balance balance{upper(text_or_empty(row, "currency")), member_number(row, "balance"), 0, {}};
      // A row without "available" is taken as fully available; one where the member is present but
      // unreadable does not fall back to the balance.
      if (member(row, "available"))
        balance.available = member_number(row, "available");
      else if (member(row, "balance"))
        balance.available = balance.balance;
      all.push_back(std::move(balance));
    }
  } else if (reply.is_object()) {
    std::vector<std::string> keys;
    for (const auto& item : reply.items()) keys.push_back(item.key());
    // Sorted by the key as sent, before it is put in upper case, which fixes the order of the
    // result.
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys) {
      const Json& value = reply.at(key);
      Balance balance{upper(key), 0, 0, {}};
      if (value.is_object()) {
        balance.balance = member_number(value, "balance");
        balance.available = member(value, "available") ? member_number(value, "available") : balance.balance;
      } else if (value.is_number() || value.is_string()) {
        // A bare value such as {"btc": "1.5"} is both the balance and the available amount.
        balance.balance = balance.available = json::number_or_zero(value);
      }
      all.push_back(std::move(balance));
    }
  } else {
    // Raised for null, text or a number, so an odd reply is not shown as an empty account.
    throw Error("Unexpected balance response shape");
  }
  std::vector<Balance> kept;
  // Judged by the total and not by the available part: a fully held balance is kept, while zero
  // and negative totals are dropped.
  for (auto& balance : all)
    if (balance.balance > 0) kept.push_back(std::move(balance));
  return kept;
}

PriceData parse_best_price(const Json& reply, const std::string& pair) {
  PriceData price;
  price.pair = upper(pair);
  // The second name is tried only when the first is missing. An "ask" that is present but no
  // usable price leaves the ask absent.
  price.ask = member(reply, "ask") ? rest::member_price_opt(reply, "ask") : rest::member_price_opt(reply, "ask_price");
  price.bid = member(reply, "bid") ? rest::member_price_opt(reply, "bid") : rest::member_price_opt(reply, "bid_price");
  // The reply's last trade is not read; the ask stands in as the last price.
  price.last = price.ask;
  return price;
}

PriceData parse_ticker(const Json& reply, const std::string& pair) {
  static const Json kNone = Json::object();
  // Accepts one ticker or an array whose first row is used. An empty array reads as an empty
  // object, so each number comes out absent; the static keeps the reference valid.
  const Json& ticker = reply.is_array() ? (reply.empty() ? kNone : reply.front()) : reply;
  PriceData price;
  price.pair = upper(pair);
  price.last = rest::member_price_opt(ticker, "last");
  // Only the last price is read, so ask and bid equal it and show no spread.
  price.ask = price.bid = price.last;
  price.high = number_if_present(ticker, "high");
  price.low = number_if_present(ticker, "low");
  price.volume = number_if_present(ticker, "volume");
  return price;
}

namespace {

std::vector<BookLevel> book_side(const Json& reply, std::string_view key) {
  std::vector<BookLevel> levels;
  const Json* rows = member(reply, key);
  if (!rows || !rows->is_array()) return levels;
  for (const auto& row : *rows) {
    if (!row.is_array() || row.size() < 2) continue;
    BookLevel level{json::number_or_zero(row[0]), json::number_or_zero(row[1]), std::nullopt};
    // The optional third element names the exchange behind the level; it is kept only when it is
    // text.
    if (row.size() > 2 && row[2].is_string()) level.exchange = row[2].get<std::string>();
    levels.push_back(std::move(level));
  }
  return levels;
}

// Fixed to six decimals: 12.5 gives "12.500000", and no levels give "0.000000".
std::string total_of(const std::vector<BookLevel>& levels) {
  double total = 0;
  for (const auto& level : levels) total += level.quantity;
  return fmt::format("{:.6f}", total);
}

}  // namespace

Orderbook parse_book(const Json& reply, const std::string& pair) {
  Orderbook book;
  book.pair = upper(pair);
  book.bids = book_side(reply, "bids");
  book.asks = book_side(reply, "asks");
  // Takes the first row as the best price, so this relies on the reply listing the best level
  // first; nothing is sorted here.
  if (!book.bids.empty()) book.best_bid = book.bids.front().price;
  if (!book.asks.empty()) book.best_ask = book.asks.front().price;
  if (book.best_bid && book.best_ask) {
    // With a bid of 100 and an ask of 100.256 the spread is 0.26, and the percentage is then
    // worked out from that rounded figure, giving 0.26.
    book.spread = round_to(*book.best_ask - *book.best_bid, 100);
    // A bid of 0 leaves the percentage absent, since it is the divisor.
    if (*book.best_bid > 0) book.spread_pct = round_to(*book.spread / *book.best_bid * 100, 10000);
  }
  // Summed before the cut below, so the totals cover each level in the reply and not just the ten
  // returned.
  book.total_bid_qty = total_of(book.bids);
  book.total_ask_qty = total_of(book.asks);
  if (book.bids.size() > kBookDepth) book.bids.resize(kBookDepth);
  if (book.asks.size() > kBookDepth) book.asks.resize(kBookDepth);
  book.last_updated = text_of(reply, "lastupdated");
  return book;
}

namespace {

// The quote asset read off the end of a compact symbol, empty when none fits.
std::string quote_suffix(std::string_view symbol) {
  // Expects lower case. The length tests leave at least one letter for the base: "ethbtc" gives
  // "btc", while "usdt" alone gives nothing.
  if (symbol.size() > 4 && symbol.ends_with("usdt")) return "usdt";
  if (symbol.size() > 4 && symbol.ends_with("usdc")) return "usdc";
  if (symbol.size() >= 4)
    for (const char* end : {"usd", "eur", "gbp", "btc", "eth"})
      if (symbol.ends_with(end)) return end;
  return {};
}

}  // namespace

std::vector<Instrument> parse_instruments(const Json& reply) {
  if (!reply.is_object()) throw Error("sfox currency-pairs: expected object response");
  std::vector<std::string> keys;
  for (const auto& item : reply.items()) keys.push_back(item.key());
  // The order also decides which entry wins when two keys lead to the same symbol.
  std::sort(keys.begin(), keys.end());
  std::vector<Instrument> instruments;
  std::set<std::string> seen;
  for (const auto& key : keys) {
    const Json& value = reply.at(key);
    // Keys may be written differently: "BTC-USD" and "btcusd" both become "btcusd", and the second
    // is dropped. The key serves as the symbol when the entry has none.
    const std::string symbol = lower(rest::joined(text_of(value, "symbol").value_or(key)));
    if (symbol.empty() || !seen.insert(symbol).second) continue;
    std::string base = upper(text_of(value, "currency").value_or(text_or_empty(value, "base_currency")));
    std::string quote = upper(text_or_empty(value, "quote_currency"));
    // If either half is missing, both are cut from the symbol so that they fit together: "btcusd"
    // gives USD and then BTC. A symbol with no known ending is left out.
    if (base.empty() || quote.empty()) {
      const std::string end = quote_suffix(symbol);
      if (end.empty()) continue;
      quote = upper(end);
      base = upper(std::string_view(symbol).substr(0, symbol.size() - end.size()));
    }
    instruments.push_back(Instrument{symbol, base, quote, "spot", std::nullopt});
  }
  return instruments;
}

// The side is part of the path, not of the body: "Buy" gives "/v1/orders/buy". An invalid side
// throws here.
std::string order_path(const OrderParams& params) {
  return std::string(kOrdersPath) + "/" + rest::order_side(params.side);
}

Json order_body(const OrderParams& params, std::string_view pair, std::optional<double> price) {
  Json body = {{"currency_pair", pair}, {"order_type", params.order_type}, {"quantity", params.quantity}};
  // Without a price the member is left out entirely and not sent as null.
  if (price) body["price"] = *price;
  return body;
}

// Uses the ask, or the last price when there is no ask, and moves it half a percent against the
// order: 100 becomes 100.5 for a buy and 99.5 for a sell. The side must already be in lower case,
// since any text other than "buy" is priced as a sell.
double staging_market_price(const PriceData& price, std::string_view side) {
  const auto reference = order_value::present(price.ask) ? order_value::present(price.ask) : order_value::present(price.last);
  if (!reference) throw Error(fmt::format("sFOX gave no price for {}", price.pair));
  return side == "buy" ? *reference * 1.005 : *reference * 0.995;
}

// The candle period and the span to cover, both in seconds: "1D" is 86,400 / 900 = 96 candles and
// "3M" is 90 daily ones. An unknown label gives the default ChartRange.
ChartRange chart_history_range(std::string_view label) {
  if (label == "1D") return {900, 86400};
  if (label == "1W") return {3600, 604800};
  if (label == "1M") return {21600, 2592000};
  if (label == "3M") return {86400, 7776000};
  return {};
}

// Letter case matters: "1m" is 240 one-minute candles over four hours, "1M" is a month of six-hour
// candles.
ChartRange chart_range(std::string_view label) {
  if (label == "1m") return {60, 14400};
  return chart_history_range(label);
}

// The bound is exclusive and the window never ends after now: before 1,000,000, with now at
// 2,000,000 and a span of 86,400, gives 913,599 to 999,999. A bound of 1 or less, or a negative
// now, gives 0 to 0, and the start never falls below 0.
std::pair<std::int64_t, std::int64_t> chart_window(std::int64_t before, std::int64_t now_s, std::int64_t span) {
  std::int64_t end = 0;
  if (before > 1 && now_s >= 0) end = std::min(before - 1, now_s);
  return {std::max<std::int64_t>(end - span, 0), end};
}

std::vector<Candle> parse_candles(const Json& reply, ChartRows rule) {
  static constexpr const char* kPrices[] = {"open_price", "high_price", "low_price", "close_price"};
  const Json* rows = &reply;
  // The rows may be the reply itself or sit under "candlesticks"; without either the result is
  // empty.
  if (!reply.is_array()) rows = member(reply, "candlesticks");
  std::vector<Candle> candles;
  if (!rows || !rows->is_array()) return candles;
  for (const auto& row : *rows) {
    const Json* time = member(row, "start_time");
    // The time must be a JSON number; a row with its time as text is skipped.
    if (!time || !time->is_number()) continue;
    // Under this rule a row lacking one of the four price members is dropped before its values are
    // read.
    if (rule == ChartRows::complete &&
        !std::all_of(std::begin(kPrices), std::end(kPrices), [&](const char* key) { return member(row, key); }))
      continue;
    // A row with a price that does not read is left out, never read as 0.
    if (auto candle = rest::candle_of(time->get<double>(), json::member(row, "open_price"),
                                      json::member(row, "high_price"), json::member(row, "low_price"),
                                      json::member(row, "close_price")))
      candles.push_back(*candle);
  }
  // Sorted by opening time whatever order the reply had; rows with equal times keep their order
  // and are not merged.
  std::stable_sort(candles.begin(), candles.end(), [](const Candle& a, const Candle& b) { return a[0] < b[0]; });
  return candles;
}

// ------------------------------------------------------------ the adapter

namespace {

// Shared by the whole process. It is read when an adapter is created or the chart endpoint is
// asked for, so adapters already built keep their hosts.
rest::TestHosts<Hosts> g_test_hosts;

// Fills in a time-out only where the endpoint has none, so one set by a test stays.
rest::Endpoint with_timeout(rest::Endpoint endpoint, std::chrono::milliseconds timeout) {
  if (!endpoint.timeout) endpoint.timeout = timeout;
  return endpoint;
}

std::string body_text(const platform::http::Response& reply) { return reply.body; }

// The class of a transport failure, as the order error names it.
const char* failure_class(const platform::http::HttpError& error) {
  using platform::http::ErrorKind;
  switch (error.kind()) {
    case ErrorKind::timeout: return "timed out";
    case ErrorKind::connect: return "connection failed";
    case ErrorKind::body: return "body/decode error";
    default: return "send failed";
  }
}

}  // namespace

// Passing no hosts goes back to the built-in ones.
void use_hosts_for_tests(std::optional<Hosts> hosts) { g_test_hosts.use(std::move(hosts)); }

rest::Endpoint chart_endpoint() { return g_test_hosts.get_or(hosts_for(true)).chart; }

// The client is held by reference, so it must outlive the task.
Task<std::vector<Candle>> fetch_chart(const rest::VenueClient& chart, ChartRequest request, ChartRows rows) {
  // The pair goes out percent-encoded like every query value, so a pair text
  // can never add a parameter of its own to the request.
  rest::Query query;
  query.add("pair", request.pair)
      .add("startTime", std::to_string(request.start))
      .add("endTime", std::to_string(request.end))
      .add("period", std::to_string(request.period));
  rest::Headers headers{{"User-Agent", kUserAgent}};
  // The final false sends the request unsigned, which matters because the adapter's chart client
  // is built without a signer.
  rest::Call call{"GET", kCandlesPath, std::move(query), std::nullopt, std::move(headers), false};
  auto reply = co_await chart.send(std::move(call));
  // Checked before the reader sees the reply, so a failure has the short form "SFox chartdata 404:
  // ..." and not the venue's status form.
  if (!reply.ok()) throw Error(fmt::format("{} {}: {}", chart.venue().name, reply.status, body_text(reply)));
  co_return parse_candles(chart.read(reply, "GET"), rows);
}

// Members are initialised in the order the class declares them, so production_ has to come before
// the two clients that read it. The bearer headers are built once and copied into each signature.
// Given hosts replace the addresses only; the environment still decides the behaviour. The clock
// is kept as a pointer and must outlive the adapter.
SFoxAdapter::SFoxAdapter(std::string api_key, std::string_view environment, std::optional<Hosts> hosts,
                         platform::runtime::Clock& clock)
    : production_(is_production(environment)),
      client_(kVenue, hosts ? hosts->rest : hosts_for(production_).rest,
              [headers = bearer_headers(api_key)](const rest::SignInput&) { return rest::Signature{headers}; },
              rest::no_envelope, clock),
      chart_(kChartVenue, with_timeout(hosts ? hosts->chart : hosts_for(production_).chart, kChartVenue.timeout),
             nullptr, rest::no_envelope, clock),
      clock_(&clock) {}

// Hosts set for tests take precedence over those of the environment.
AdapterPtr SFoxAdapter::create(std::string api_key, std::string_view environment) {
  Hosts hosts = g_test_hosts.get_or(hosts_for(is_production(environment)));
  return std::make_unique<SFoxAdapter>(std::move(api_key), environment, std::move(hosts));
}

// Expects exactly one value, the API key; fewer or more is an error before anything is built.
AdapterPtr SFoxAdapter::staging_from_items(const std::vector<std::string>& values) {
  if (values.size() != 1) throw Error("sFOX needs an API key");
  return create(values[0], "staging");
}

AdapterPtr SFoxAdapter::production_from_items(const std::vector<std::string>& values) {
  if (values.size() != 1) throw Error("sFOX needs an API key");
  return create(values[0], "production");
}

// Leaves the status check to the reader, so failures here carry kVenue's wording.
Task<Json> SFoxAdapter::get_json(std::string path) const {
  rest::Call call{"GET", std::move(path), {}, std::nullopt, {}, true};
  auto reply = co_await client_.send(std::move(call));
  co_return client_.read(reply, "GET");
}

Task<std::vector<Order>> SFoxAdapter::fetch_open_orders() {
  rest::Call call{"GET", kOrdersPath, {}, std::nullopt, {}, true};
  auto reply = co_await client_.send(std::move(call));
  if (!reply.ok()) throw Error(fmt::format("SFox {} listing orders: {}", reply.status, body_text(reply)));
  co_return parse_open_orders(client_.read(reply, "GET"));
}

Task<std::vector<Order>> SFoxAdapter::fetch_trade_history() {
  auto reply = co_await get_json(kTradesPath);
  co_return parse_trades(reply);
}

Task<std::vector<Balance>> SFoxAdapter::get_balances() {
  auto reply = co_await get_json(kBalancePath);
  co_return parse_balances(reply);
}

// Production reads separate ask and bid prices; staging reads the ticker, where both equal the
// last price.
Task<PriceData> SFoxAdapter::get_price(std::string pair) {
  const std::string symbol = venue_pair(pair);
  if (production_) {
    auto reply = co_await get_json(kBestPricePath + segment(symbol));
    co_return parse_best_price(reply, symbol);
  }
  auto reply = co_await get_json(kTickerPath + segment(symbol));
  co_return parse_ticker(reply, symbol);
}

Task<Orderbook> SFoxAdapter::get_orderbook(std::string pair) {
  const std::string symbol = venue_pair(pair);
  auto reply = co_await get_json(kBookPath + segment(symbol));
  co_return parse_book(reply, symbol);
}

// "cancelled" returns nothing without a request. A status not named here, "filled" and an empty
// text included, returns the trade history.
Task<std::vector<Order>> SFoxAdapter::get_orders(std::string status) {
  if (status == "open" || status == "pending") co_return co_await fetch_open_orders();
  if (status == "cancelled") co_return std::vector<Order>{};
  co_return co_await fetch_trade_history();
}

Task<Json> SFoxAdapter::place_order(OrderParams params, SendKey) {
  // The side is read first: a refused one sends nothing, not even the
  // staging price lookup.
  const std::string path = order_path(params);
  // The side in lower case, as staging_market_price compares it with "buy".
  const std::string side = rest::order_side(params.side);
  // Called for its check alone: a zero, negative or non-finite quantity throws before any request.
  rest::order_quantity(params.quantity);
  const std::string pair = venue_pair(params.currency_pair);
  std::optional<double> price = params.price;
  if (!price && !production_ && params.order_type == "market") {
    // Staging wants a price even on a market order; an order whose lookup
    // fails still goes out, without one.
    try {
      const PriceData reference = co_await get_price(params.currency_pair);
      price = staging_market_price(reference, side);
    } catch (const std::exception&) {
    }
  }
  rest::Call call{"POST", path, {}, rest::Body::json(order_body(params, pair, price)), {}, true};
  platform::http::Response reply;
  std::optional<std::string> failure;
  // Starts as unknown because a failed send does not by itself prove that the order stayed here;
  // the caught error then decides the kind.
  FailureKind kind = FailureKind::unknown;
  try {
    reply = co_await client_.send(std::move(call));
  } catch (const platform::http::HttpError& error) {
    const std::string cause = error.cause().empty() ? std::string() : fmt::format(" — {}", error.cause());
    failure = fmt::format("SFox order {} on {}: {}{}", failure_class(error), path, error.what(), cause);
    kind = failure_kind(error);
  }
  if (failure) throw Error(*failure, kind);
  // A 4xx such as 422 means the venue refused the order. Another failed status, such as 502,
  // leaves open whether it was accepted, so it is reported as unknown and must not be taken as a
  // refusal.
  if (!reply.ok())
    throw Error(fmt::format("SFox {} on {}: {}", reply.status, path, body_text(reply)),
                reply.status >= 400 && reply.status < 500 ? FailureKind::refused : FailureKind::unknown);
  // A 2xx reply that is not JSON still throws here, although the venue may hold the order.
  co_return client_.read(reply, "POST");
}

Task<void> SFoxAdapter::cancel_order(std::string id) {
  // The id is percent-encoded as one path segment, while the error below shows it as given.
  rest::Call call{"DELETE", std::string(kOrdersPath) + "/" + segment(id), {}, std::nullopt, {}, true};
  auto reply = co_await client_.send(std::move(call));
  // The body of a successful reply is not parsed, so an empty one counts as a completed cancel.
  if (!reply.ok()) throw Error(fmt::format("SFox {} cancelling {}: {}", reply.status, id, body_text(reply)));
}

Task<std::optional<Order>> SFoxAdapter::get_order(std::string id) {
  // Either listing failing counts as empty: the order is then simply not found.
  std::vector<Order> open;
  try {
    open = co_await fetch_open_orders();
  } catch (const std::exception&) {
  }
  const std::vector<Order> none;
  // The trade history is requested only when no open order matches.
  if (auto found = find_order(open, none, id)) co_return found;
  std::vector<Order> trades;
  try {
    trades = co_await fetch_trade_history();
  } catch (const std::exception&) {
  }
  co_return find_order(none, trades, id);
}

Task<std::vector<Candle>> SFoxAdapter::get_ohlcv(std::string pair, std::string timeframe) {
  // The largest value means no upper bound; chart_window then ends the window at the current time.
  return get_ohlcv_before(std::move(pair), std::move(timeframe), std::numeric_limits<std::int64_t>::max());
}

Task<std::vector<Candle>> SFoxAdapter::get_ohlcv_before(std::string pair, std::string timeframe,
                                                        std::int64_t before) {
  const ChartRange range = chart_range(timeframe);
  const std::int64_t now_ms = clock_->now_ms();
  // The clock gives milliseconds and the chart service is asked in seconds. A time before 1970
  // becomes -1, which chart_window answers with 0 to 0.
  const std::int64_t now_s = now_ms < 0 ? -1 : now_ms / 1000;
  const auto [start, end] = chart_window(before, now_s, range.span);
  ChartRequest request{venue_pair(pair), range.period, start, end};
  co_return co_await fetch_chart(chart_, std::move(request), ChartRows::timed);
}

Task<std::vector<Instrument>> SFoxAdapter::get_instruments() {
  auto reply = co_await get_json(kPairsPath);
  co_return parse_instruments(reply);
}

}  // namespace zavro::broker::sfox
