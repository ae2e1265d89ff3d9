/*
 * Turns adapter calls into requests to the venue and its JSON replies into the shared broker
 * types. A typical call builds its query, sends it through public_get() or one of the signed
 * helpers, and hands the reply to a parse function that holds no state. The signed helpers and
 * get_order() call require_keys() first, so an adapter without keys fails before a request goes
 * out. The closure given to client_ adds the timestamp and signature to a signed query. The test
 * endpoint is shared by the whole process and read by create().
 */
#include "broker/binance.hpp"

#include <algorithm>
#include <compare>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "platform/json_write.hpp"

namespace zavro::broker::binance {

namespace json = platform::json;

// ------------------------------------------------------------ constants

const rest::Venue kVenue{.name = "Binance",
                         .timeout = std::chrono::seconds(15),
                         .status_error = "{venue} HTTP {status}: {body}",
                         .parse_error = "{venue} response parse: {error} — body: {body}"};

constexpr const char* kAccountPath = "/api/v3/account";
constexpr const char* kTickerPath = "/api/v3/ticker/24hr";
constexpr const char* kDepthPath = "/api/v3/depth";
constexpr const char* kOpenOrdersPath = "/api/v3/openOrders";
constexpr const char* kAllOrdersPath = "/api/v3/allOrders";
constexpr const char* kOrderPath = "/api/v3/order";
constexpr const char* kKlinesPath = "/api/v3/klines";
constexpr const char* kExchangeInfoPath = "/api/v3/exchangeInfo";

// The venue's receive window in milliseconds: a signed request older than
// this on arrival is refused.
constexpr const char* kRecvWindow = "5000";
// The most orders one history page holds.
constexpr const char* kHistoryLimit = "1000";

// Doubles as the `before` value that means no upper bound: get_ohlcv() passes it and
// klines_query() tests for it.
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();

constexpr const char* kNoKeys =
    "Binance has no API keys in this adapter: add binance_api_key and binance_secret_key to trade or read the account";

namespace {

using json::array_member;
using json::member_number;
using rest::lower;
using rest::member;
using json::member_number_opt;
using rest::upper;

// "orderId" as decimal text when it is a number, as sent when it is a text.
std::string order_id_text(const Json& row) {
  const Json* id = member(row, "orderId");
  if (!id) return {};
  // The unsigned test comes first because is_number_integer() is true for unsigned values too, and
  // an id above INT64_MAX would not survive the signed read.
  if (id->is_number_unsigned()) return std::to_string(id->get<std::uint64_t>());
  if (id->is_number_integer()) return std::to_string(id->get<std::int64_t>());
  if (id->is_string()) return id->get<std::string>();
  return {};
}

}  // namespace

// ------------------------------------------------------------ signing

std::string sign(std::string_view query, std::string_view api_secret) {
  return platform::crypto::hex_encode(platform::crypto::hmac_sha256(api_secret, query));
}

// Example: "symbol=BTCUSDT" at 1700000000000 becomes
// "symbol=BTCUSDT&recvWindow=5000&timestamp=1700000000000", which is signed and then followed by
// "&signature=" and the digits. An empty query starts at "recvWindow" with no leading "&".
std::string signed_query(std::string_view query, std::int64_t now_ms, std::string_view api_secret) {
  std::string text(query);
  if (!text.empty()) text += '&';
  text += fmt::format("recvWindow={}&timestamp={}", kRecvWindow, now_ms);
  // The signature covers just the text built so far, so a parameter appended after this line would
  // travel unsigned.
  const std::string signature = sign(text, api_secret);
  text += "&signature=";
  text += signature;
  return text;
}

rest::Signature sign_request(const rest::SignInput& in, const Credentials& credentials) {
  return {{{"X-MBX-APIKEY", credentials.api_key}}, signed_query(in.query, in.now_ms, credentials.api_secret)};
}

// ------------------------------------------------------------ small readers

std::string to_symbol(std::string_view pair) {
  std::string s = upper(rest::joined(pair));
  // A symbol that already ends in USDT does not end in USD, so a second pass adds no further T.
  if (s.ends_with("USD")) s += 'T';
  return s;
}

double parse_f64(const Json& value) { return json::number_or_zero(value); }

std::optional<double> parse_opt_f64(const Json& value) { return json::number_opt(value); }

std::string ms_to_iso(const Json& value) { return rest::iso_from_ms(value); }

// ------------------------------------------------------------ parsers

std::vector<Balance> parse_balances(const Json& reply) {
  std::vector<Balance> balances;
  for (const auto& row : array_member(reply, "balances")) {
    const double free = member_number(row, "free");
    const double locked = member_number(row, "locked");
    // Drops an asset with nothing free and nothing locked. One tied up entirely in open orders
    // stays: 0 free and 2 locked gives a total of 2.
    if (locked == 0 && free + locked == 0) continue;
    balances.push_back({json::member_text(row, "asset"), free + locked, free, {}});
  }
  return balances;
}

PriceData parse_ticker(const Json& reply, const std::string& symbol) {
  // A reply that is no object throws, while a field missing from an object leaves just that value
  // absent.
  if (!reply.is_object()) throw Error(fmt::format("Binance ticker: unreadable reply for {}", symbol));
  return {symbol,
          rest::member_price_opt(reply, "askPrice"),
          rest::member_price_opt(reply, "bidPrice"),
          rest::member_price_opt(reply, "lastPrice"),
          member_number_opt(reply, "highPrice"),
          member_number_opt(reply, "lowPrice"),
          member_number_opt(reply, "volume")};
}


Orderbook parse_book(const Json& reply, const std::string& symbol) {
  return make_orderbook(symbol, rest::book_levels(reply, "bids"), rest::book_levels(reply, "asks"));
}

OrderListing orders_listing(std::string_view status) {
  const std::string word = lower(status);
  if (word.empty() || word == "open" || word == "live" || word == "pending") return {};
  if (word == "filled") return {OrderListing::Kind::history, {"FILLED"}};
  if (word == "canceled" || word == "cancelled") return {OrderListing::Kind::history, {"CANCELED"}};
  // Every order the venue no longer works.
  if (word == "closed")
    return {OrderListing::Kind::history, {"FILLED", "CANCELED", "EXPIRED", "EXPIRED_IN_MATCH", "REJECTED"}};
  throw Error(fmt::format("unsupported orders status: {}", word));
}

std::vector<Order> parse_orders(const Json& reply, const std::vector<std::string>& states) {
  std::vector<Order> orders;
  if (!reply.is_array()) return orders;
  for (const auto& row : reply) {
    std::string status = json::member_text(row, "status");
    // An empty list of states keeps the row whatever its status. The comparison is exact, so the
    // states must be spelled in the venue's upper case.
    if (!states.empty() && std::find(states.begin(), states.end(), status) == states.end()) continue;
    Order order;
    const std::string id = order_id_text(row);
    order.currency_pair = json::member_text(row, "symbol");
    // The id joins market and number, such as "BTCUSDT:12345", because the venue wants both to
    // find or cancel an order. cancel_query() splits it again.
    order.id = order.currency_pair + ":" + id;
    order.order_id = id;
    order.status = std::move(status);
    order.side = lower(json::member_text(row, "side"));
    order.quantity = member_number(row, "origQty");
    order.price = member_number(row, "price");
    order.amount = order.quantity * order.price;
    order.fees = 0;
    order.net_amount = order.amount;
    const Json* time = member(row, "time");
    order.created_at = time ? ms_to_iso(*time) : std::string();
    const double executed = member_number(row, "executedQty");
    // Stays unset while nothing has been executed, so a fill of 0 and a missing field look the
    // same to callers.
    if (executed > 0) order.filled = executed;
    orders.push_back(std::move(order));
  }
  return orders;
}

rest::Query order_query(const OrderParams& params) {
  const std::string side = rest::order_side(params.side);
  rest::order_quantity(params.quantity);
  const std::string type = lower(params.order_type);
  if (type != "limit" && type != "market") throw Error(fmt::format("unsupported order type: {}", params.order_type));
  // This check is what makes `*params.price` valid below: a limit order gets past here only with a
  // price.
  if (type == "limit" && !params.price) throw Error("limit order requires price");
  const std::string symbol = to_symbol(params.currency_pair);
  rest::Query query{{"symbol", symbol}, {"side", upper(side)}, {"type", upper(type)}};
  query.add("quantity", json::plain_number(params.quantity));
  // A market order takes the book's price, whatever the caller sent.
  if (type == "limit") query.add("timeInForce", "GTC").add("price", json::plain_number(*params.price));
  return query;
}

rest::Query cancel_query(std::string_view id) {
  const auto colon = id.find(':');
  if (colon == std::string_view::npos) throw Error("Binance cancel needs a 'SYMBOL:orderId' id");
  // Splits at the first colon: "BTCUSDT:12345" gives symbol BTCUSDT and orderId 12345. The symbol
  // goes out as it stands, without to_symbol(), because parse_orders() took it from the venue's
  // own reply.
  return rest::Query{{"symbol", id.substr(0, colon)}, {"orderId", id.substr(colon + 1)}};
}

// Case matters: "1m" gives 1m candles and "1M" gives 4h ones. The day and longer ranges fit in the
// 300 candles klines_query() asks for at the newest end: a day of 15m candles is 96, a week of 1h
// is 168, thirty days of 4h is 180. A word not listed gets 1h.
std::string interval_for(std::string_view timeframe) {
  if (timeframe == "1m") return "1m";
  if (timeframe == "1D") return "15m";
  if (timeframe == "1W") return "1h";
  if (timeframe == "1M") return "4h";
  if (timeframe == "3M") return "1d";
  return "1h";
}

rest::Query klines_query(const std::string& symbol, const std::string& interval, std::int64_t before) {
  rest::Query query{{"symbol", symbol}, {"interval", interval}};
  if (before == kLatest) {
    query.add("limit", "300");
    return query;
  }
  // The last millisecond before `before`, saturating at the 64-bit ends.
  constexpr std::int64_t kMost = kLatest / 1000;
  // For example 1700000000 becomes 1699999999999, so a candle opening exactly at `before` is left
  // out and successive pages do not overlap. The bounds are tested before multiplying because
  // signed overflow is undefined; at kMost itself the product still fits.
  const std::int64_t end = before > kMost ? kLatest : before < -kMost ? kEarliest : before * 1000 - 1;
  query.add("limit", "1000").add("endTime", std::to_string(end));
  return query;
}

std::vector<Candle> parse_candles(const Json& reply) {
  std::vector<Candle> candles;
  if (!reply.is_array()) return candles;
  for (const auto& row : reply) {
    // Five elements are read: the open time in milliseconds and four prices. The size test covers
    // row[4], and the number test keeps get<double>() from throwing on a text.
    if (!row.is_array() || row.size() < 5 || !row[0].is_number()) continue;
    // A row with a value that does not read is left out, never read as 0.
    if (auto candle = rest::candle_of(row[0].get<double>() / 1000, row[1], row[2], row[3], row[4]))
      candles.push_back(*candle);
  }
  // Oldest first, and candles with the same time keep the reply's order. strong_order ranks NaN
  // too, so the comparator stays a valid ordering where a plain `<` would not.
  std::stable_sort(candles.begin(), candles.end(), [](const Candle& a, const Candle& b) {
    return std::strong_order(a[0], b[0]) < 0;
  });
  return candles;
}

std::vector<Instrument> parse_instruments(const Json& reply) {
  std::vector<Instrument> instruments;
  for (const auto& row : array_member(reply, "symbols")) {
    const Json* status = member(row, "status");
    // The is_string() test has to precede get_ref(), which throws on a value of another type.
    if (!status || !status->is_string() || status->get_ref<const std::string&>() != "TRADING") continue;
    Instrument instrument{json::member_text(row, "symbol"), json::member_text(row, "baseAsset"),
                          json::member_text(row, "quoteAsset"), "spot", {}};
    if (instrument.symbol.empty() || instrument.base.empty() || instrument.quote.empty()) continue;
    instruments.push_back(std::move(instrument));
  }
  return instruments;
}

// ------------------------------------------------------------ the adapter

namespace {

// create() reads this once per adapter, so a change reaches adapters built afterwards and not
// those already running.
rest::TestHosts<rest::Endpoint> g_test_endpoint;

bool keys_given(const Credentials& credentials) {
  return !credentials.api_key.empty() && credentials.api_key != kKeylessWord;
}

}  // namespace

void use_endpoint_for_tests(std::optional<rest::Endpoint> endpoint) { g_test_endpoint.use(std::move(endpoint)); }

// Members are initialised in the order the class declares them, has_keys_ before client_. The
// order matters: keys_given() must read the credentials before the closure moves them away, or it
// would test moved-from strings. The closure then owns the credentials and needs nothing from the
// caller.
BinanceAdapter::BinanceAdapter(Credentials credentials, rest::Endpoint endpoint, platform::runtime::Clock& clock)
    : has_keys_(keys_given(credentials)),
      client_(kVenue, std::move(endpoint),
              [credentials = std::move(credentials)](const rest::SignInput& in) {
                return sign_request(in, credentials);
              },
              rest::no_envelope, clock) {}

AdapterPtr BinanceAdapter::create(std::string api_key, std::string secret) {
  rest::Endpoint endpoint = g_test_endpoint.get_or(rest::Endpoint{kRestBase});
  return std::make_unique<BinanceAdapter>(Credentials{std::move(api_key), std::move(secret)}, std::move(endpoint));
}

AdapterPtr BinanceAdapter::from_items(const std::vector<std::string>& values) {
  if (values.size() != 2) throw Error("Binance needs an API key and a secret key");
  return create(values[0], values[1]);
}

// The placeholder takes the same route as real keys. keys_given() recognises it and leaves
// has_keys_ false, so public calls work and signed ones throw.
AdapterPtr BinanceAdapter::keyless() { return create(kKeylessWord, kKeylessWord); }

void BinanceAdapter::require_keys() const {
  if (!has_keys_) throw Error(kNoKeys);
}

Task<Json> BinanceAdapter::public_get(std::string path, rest::Query query) const {
  return client_.public_get(std::move(path), std::move(query));
}

Task<Json> BinanceAdapter::signed_get(std::string path, rest::Query query) const {
  require_keys();
  co_return co_await client_.signed_get(std::move(path), std::move(query));
}

Task<Json> BinanceAdapter::signed_post(std::string path, rest::Query query) const {
  require_keys();
  // Every parameter travels in the URL: no body, no content type.
  rest::Call call{"POST", std::move(path), std::move(query), std::nullopt, {}, true};
  co_return co_await client_.call(std::move(call));
}

Task<Json> BinanceAdapter::signed_delete(std::string path, rest::Query query) const {
  require_keys();
  co_return co_await client_.signed_delete(std::move(path), std::move(query));
}

Task<std::vector<Balance>> BinanceAdapter::get_balances() {
  auto reply = co_await signed_get(kAccountPath);
  co_return parse_balances(reply);
}

Task<PriceData> BinanceAdapter::get_price(std::string pair) {
  const std::string symbol = to_symbol(pair);
  rest::Query query{{"symbol", symbol}};
  auto reply = co_await public_get(kTickerPath, std::move(query));
  co_return parse_ticker(reply, symbol);
}

Task<Orderbook> BinanceAdapter::get_orderbook(std::string pair) {
  const std::string symbol = to_symbol(pair);
  rest::Query query{{"symbol", symbol}, {"limit", "20"}};
  auto reply = co_await public_get(kDepthPath, std::move(query));
  co_return parse_book(reply, symbol);
}

Task<std::vector<Order>> BinanceAdapter::get_orders(std::string status) {
  // The venue lists past orders only per market; without a pair the answer
  // is an empty list, so the default get_order still looks among the open
  // orders and a listing of every venue is not failed by this one.
  const OrderListing listing = orders_listing(status);
  // The word has been checked by now, so a misspelt status throws instead of looking like an empty
  // history.
  if (listing.kind == OrderListing::Kind::history) co_return std::vector<Order>{};
  auto reply = co_await signed_get(kOpenOrdersPath);
  co_return parse_orders(reply);
}

Task<std::vector<Order>> BinanceAdapter::order_history(std::string pair, std::string status) {
  OrderListing listing = orders_listing(status);
  rest::Query query{{"symbol", to_symbol(pair)}, {"limit", kHistoryLimit}};
  if (listing.kind == OrderListing::Kind::open) {
    auto reply = co_await signed_get(kOpenOrdersPath, std::move(query));
    co_return parse_orders(reply);
  }
  auto reply = co_await signed_get(kAllOrdersPath, std::move(query));
  // The filter runs on the page after it arrives. The limit counts orders whatever their state, so
  // a full page of 1000 may hold few or no orders in the wanted states.
  co_return parse_orders(reply, listing.states);
}

Task<Json> BinanceAdapter::place_order(OrderParams params, SendKey) {
  // Built before the first await, so a bad side, an unsupported type or a missing limit price
  // throws with nothing sent.
  rest::Query query = order_query(params);
  co_return co_await signed_post(kOrderPath, std::move(query));
}

Task<void> BinanceAdapter::cancel_order(std::string id) {
  rest::Query query = cancel_query(id);
  co_await signed_delete(kOrderPath, std::move(query));
}

namespace {

// The venue's answer to a query for an order it does not know.
bool unknown_order(const platform::http::Response& reply) {
  // Both the status and the code have to match. Another 400, or one without an integer code, is
  // left for client_.read() to deal with.
  if (reply.status != 400) return false;
  const Json body = json::parse_outside_or_discarded(reply.body);
  const Json* code = member(body, "code");
  return code && code->is_number_integer() && code->get<std::int64_t>() == -2013;
}

}  // namespace

Task<std::optional<Order>> BinanceAdapter::get_order(std::string id) {
  if (id.find(':') == std::string::npos) co_return co_await BrokerAdapter::get_order(std::move(id));
  require_keys();
  rest::Call call{"GET", kOrderPath, cancel_query(id), std::nullopt, {}, true};
  // send() gives the raw reply, which unknown_order() must see before read() does: the other way
  // round, the refusal for an unknown id would surface as an error instead of an empty result.
  auto reply = co_await client_.send(std::move(call));
  if (unknown_order(reply)) co_return std::nullopt;
  const Json row = client_.read(reply, "GET");
  // Wrapped in a one-element array so that a single order goes through the same field mapping as a
  // listing.
  auto orders = parse_orders(Json::array({row}));
  if (orders.empty()) co_return std::nullopt;
  co_return std::move(orders.front());
}

Task<std::vector<Candle>> BinanceAdapter::get_ohlcv(std::string pair, std::string timeframe) {
  // One path serves the newest candles and the older pages; kLatest makes klines_query() leave out
  // the end time.
  return get_ohlcv_before(std::move(pair), std::move(timeframe), kLatest);
}

Task<std::vector<Candle>> BinanceAdapter::get_ohlcv_before(std::string pair, std::string timeframe,
                                                           std::int64_t before) {
  rest::Query query = klines_query(to_symbol(pair), interval_for(timeframe), before);
  auto reply = co_await public_get(kKlinesPath, std::move(query));
  co_return parse_candles(reply);
}

Task<std::vector<Instrument>> BinanceAdapter::get_instruments() {
  auto reply = co_await public_get(kExchangeInfoPath);
  co_return parse_instruments(reply);
}

}  // namespace zavro::broker::binance
