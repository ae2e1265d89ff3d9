/*
 * Turns adapter calls into HTTP requests to Bitget and the JSON replies into the broker's own
 * types. A call such as get_orders builds its path, query or body with a pure helper, goes through
 * public_get, signed_get or signed_post, and hands the resulting "data" to the matching parser.
 * The client held by the adapter is given sign_request and check_envelope as callbacks, so signing
 * and refusal checks are not repeated in the operations. Account requests pass require_keys first,
 * which stops a keyless adapter before anything is sent. The one mutable state shared between
 * adapters is the test endpoint, read when create() or keyless() builds one.
 */
#include "broker/bitget.hpp"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "platform/json_write.hpp"

namespace zavro::broker::bitget {

namespace json = platform::json;

// ------------------------------------------------------------ constants

const rest::Venue kVenue{.name = "Bitget",
                         .timeout = std::chrono::seconds(15),
                         .status_error = "{venue} HTTP {status}: {body}",
                         .parse_error = "{venue} response parse: {error} — body: {body}"};

constexpr const char* kSuccess = "00000";

constexpr const char* kAssetsPath = "/api/v2/spot/account/assets";
constexpr const char* kTickersPath = "/api/v2/spot/market/tickers";
constexpr const char* kOrderbookPath = "/api/v2/spot/market/orderbook";
constexpr const char* kUnfilledPath = "/api/v2/spot/trade/unfilled-orders";
constexpr const char* kHistoryPath = "/api/v2/spot/trade/history-orders";
constexpr const char* kPlacePath = "/api/v2/spot/trade/place-order";
constexpr const char* kCancelPath = "/api/v2/spot/trade/cancel-order";
constexpr const char* kSymbolsPath = "/api/v2/spot/public/symbols";

namespace {

using rest::lower;
using rest::member;
using rest::text_member;
using rest::upper;

// Lets the list parsers treat null or an object as a list without rows. It returns a reference, so
// the fallback is static, and the result must not be kept longer than `data`.
const Json& array_or_empty(const Json& data) {
  static const Json kEmpty = Json::array();
  return data.is_array() ? data : kEmpty;
}

}  // namespace

// ------------------------------------------------------------ signing

std::string sign(std::string_view timestamp, std::string_view method, std::string_view path, std::string_view body,
                 std::string_view api_secret) {
  std::string prehash;
  prehash.reserve(timestamp.size() + method.size() + path.size() + body.size());
  // The parts are joined without separators and in this fixed order, for example "1700000000000" +
  // "GET" + "/api/v2/spot/account/assets" + "". Any other order or an added byte gives a different
  // signature.
  prehash.append(timestamp).append(method).append(path).append(body);
  return platform::crypto::base64_encode(platform::crypto::hmac_sha256(api_secret, prehash));
}

std::string timestamp(std::int64_t now_ms) { return std::to_string(now_ms < 0 ? 0 : now_ms); }

rest::Signature sign_request(const rest::SignInput& in, const Credentials& credentials) {
  // Formatted once, because the text that is signed and the ACCESS-TIMESTAMP header must be the
  // same.
  const std::string time = timestamp(in.now_ms);
  const std::string signature = sign(time, in.method, in.target(), in.body, credentials.api_secret);
  return {{{"ACCESS-KEY", credentials.api_key},
           {"ACCESS-SIGN", signature},
           {"ACCESS-TIMESTAMP", time},
           {"ACCESS-PASSPHRASE", credentials.passphrase},
           {"Content-Type", "application/json"},
           {"locale", "en-US"}}};
}

void check_envelope(const Json& reply, std::string_view) {
  const Json* code = text_member(reply, "code");
  // The code is compared as text, so its leading zeros count. A reply without a text "code" is a
  // refusal too: {} ends as "Bitget error : unknown error".
  if (code && code->get_ref<const std::string&>() == kSuccess) return;
  const Json* msg = text_member(reply, "msg");
  throw Error(fmt::format("Bitget error {}: {}", code ? code->get_ref<const std::string&>() : "",
                          msg ? msg->get_ref<const std::string&>() : "unknown error"));
}

namespace {

// Returns a copy, so the result stays valid after the reply is gone. With a missing "data" it
// gives null, which the list parsers read as no rows and parse_ticker refuses.
Json data_of(const Json& reply) {
  const Json* data = member(reply, "data");
  return data ? *data : Json();
}

}  // namespace

// Takes a raw body through parsing, check and unwrapping without a client. The check comes before
// data_of, so a refusal throws instead of passing for an empty result.
Json parse_bitget_envelope(std::string_view text) {
  Json reply = rest::parse_body(kVenue, text, rest::EmptyBody::parse_error);
  check_envelope(reply, "");
  return data_of(reply);
}

// ------------------------------------------------------------ small readers

std::string to_symbol(std::string_view pair) {
  // Upper-casing comes before the suffix test, so "btc-usd" becomes "BTCUSD" and then "BTCUSDT". A
  // symbol already ending in "USDT" does not match the suffix and stays unchanged, so applying
  // this twice is harmless.
  std::string out = upper(rest::joined(pair));
  // The venue quotes dollars as USDT.
  if (out.ends_with("USD")) out.push_back('T');
  return out;
}

std::string ms_text_to_iso(const Json& value) {
  if (!value.is_string()) return {};
  const auto ms = rest::integer_text(value.get_ref<const std::string&>());
  // Tests whether a number was read, not its value, so "0" is still formatted as a time.
  return ms ? rest::iso_from_ms(*ms) : std::string();
}

// ------------------------------------------------------------ parsers

std::vector<Balance> parse_balances(const Json& data) {
  std::vector<Balance> balances;
  for (const auto& row : array_or_empty(data)) {
    const double available = json::member_number(row, "available");
    // The total covers held funds as well: available 1.5, frozen 0.5 and locked 0 give a total of
    // 2 with 1.5 available. A coin is dropped only when the sum is 0, so one that is wholly frozen
    // still appears.
    const double total = available + json::member_number(row, "frozen") + json::member_number(row, "locked");
    if (total == 0) continue;
    balances.push_back({json::member_text(row, "coin"), total, available, {}});
  }
  return balances;
}

PriceData parse_ticker(const Json& data, const std::string& symbol) {
  // Must precede front(), which is undefined on an empty array. Only the first row is used, and
  // the result carries the symbol asked for, not one read from the row.
  if (!data.is_array() || data.empty()) throw Error(fmt::format("Bitget ticker: empty result for {}", symbol));
  const Json& row = data.front();
  return {symbol,
          rest::member_price_opt(row, "askPr"),
          rest::member_price_opt(row, "bidPr"),
          rest::member_price_opt(row, "lastPr"),
          json::member_number_opt(row, "high24h"),
          json::member_number_opt(row, "low24h"),
          json::member_number_opt(row, "baseVolume")};
}


Orderbook parse_book(const Json& data, const std::string& symbol) {
  return make_orderbook(symbol, rest::book_levels(data, "bids"), rest::book_levels(data, "asks"), std::nullopt);
}

// An empty word means the open orders. Case is ignored, and the error shows the lower-cased word.
// "filled" and "closed" share one listing, and parse_orders does not filter its rows by status.
std::string orders_path(std::string_view status) {
  const std::string word = lower(status);
  if (word.empty() || word == "open" || word == "live" || word == "pending") return kUnfilledPath;
  if (word == "filled" || word == "closed") return kHistoryPath;
  throw Error(fmt::format("unsupported orders status: {}", word));
}

std::vector<Order> parse_orders(const Json& data) {
  std::vector<Order> orders;
  for (const auto& row : array_or_empty(data)) {
    Order order;
    const std::string symbol = json::member_text(row, "symbol");
    const std::string number = json::member_text(row, "orderId");
    // This joined form, such as "BTCUSDT:123", is what cancel_body splits again, since a cancel
    // needs both the symbol and the number. order_id keeps the number alone.
    order.id = symbol + ":" + number;
    order.order_id = number;
    order.status = json::member_text(row, "status");
    order.side = lower(json::member_text(row, "side"));
    order.currency_pair = symbol;
    order.quantity = json::member_number(row, "size");
    const double average = json::member_number(row, "priceAvg");
    // The average fill price wins once there is one; before that the order's own price stands in.
    // With size 2, priceAvg 0 and price 100 the amount is 200; with priceAvg 99.5 it is 199.
    order.price = average > 0 ? average : json::member_number(row, "price");
    order.amount = order.quantity * order.price;
    // No fee is read from the row, so the net amount below equals the gross amount.
    order.fees = 0;
    order.net_amount = order.amount;
    const Json* created = member(row, "cTime");
    order.created_at = created ? ms_text_to_iso(*created) : std::string();
    const double filled = json::member_number(row, "baseVolume");
    // Set only above zero, so an order without fills keeps the field's default.
    if (filled > 0) order.filled = filled;
    orders.push_back(std::move(order));
  }
  return orders;
}

// The checks run before the body is built, and a limit order must have a price. Side and type go
// out in normalised form, while the error for an unsupported type quotes the caller's spelling.
Json order_body(const OrderParams& params) {
  const std::string side = rest::order_side(params.side);
  rest::order_quantity(params.quantity);
  const std::string type = lower(params.order_type);
  if (type != "limit" && type != "market") throw Error(fmt::format("unsupported order type: {}", params.order_type));
  if (type == "limit" && !params.price) throw Error("limit order requires price");
  Json body = {{"symbol", to_symbol(params.currency_pair)},
               {"side", side},
               {"orderType", type},
               {"force", "gtc"},
               {"size", json::plain_number(params.quantity)}};
  // An order without a price leaves the key out altogether instead of sending null.
  if (params.price) body["price"] = json::plain_number(*params.price);
  return body;
}

Json cancel_body(std::string_view id) {
  const auto colon = id.find(':');
  if (colon == std::string_view::npos)
    throw Error(fmt::format("invalid order id (expected symbol:orderId): {}", id));
  // "BTCUSDT:123" gives {"orderId":"123","symbol":"BTCUSDT"}. Both inner lists are pairs starting
  // with a string, which is what makes the JSON library build an object here and not an array.
  return {{"orderId", id.substr(colon + 1)}, {"symbol", id.substr(0, colon)}};
}

std::vector<Instrument> parse_instruments(const Json& data) {
  std::vector<Instrument> instruments;
  for (const auto& row : array_or_empty(data)) {
    const Json* status = text_member(row, "status");
    // Keeps only pairs whose status is exactly "online"; a row without a text status is skipped.
    if (!status || status->get_ref<const std::string&>() != "online") continue;
    Instrument instrument{json::member_text(row, "symbol"), json::member_text(row, "baseCoin"),
                          json::member_text(row, "quoteCoin"), "spot", {}};
    // A row lacking any of its three names is left out, so callers can rely on symbol, base and
    // quote being filled.
    if (instrument.symbol.empty() || instrument.base.empty() || instrument.quote.empty()) continue;
    instruments.push_back(std::move(instrument));
  }
  return instruments;
}

// ------------------------------------------------------------ the adapter

namespace {

rest::TestHosts<rest::Endpoint> g_test_endpoint;

// Evaluated while an adapter is being built, so a later use_endpoint_for_tests() does not move
// existing adapters. Tests must install their host first.
rest::Endpoint current_endpoint() { return g_test_endpoint.get_or(rest::Endpoint{kRestBase}); }

}  // namespace

void use_endpoint_for_tests(std::optional<rest::Endpoint> endpoint) { g_test_endpoint.use(std::move(endpoint)); }

// The credentials move into the signing callback, and the adapter keeps no copy of its own.
// Whether it is keyless comes from the flag alone, not from comparing the key with the
// placeholder.
BitgetAdapter::BitgetAdapter(Credentials credentials, rest::Endpoint endpoint, platform::runtime::Clock& clock,
                             bool keyless)
    : keyless_(keyless),
      client_(kVenue, std::move(endpoint),
              [credentials = std::move(credentials)](const rest::SignInput& in) {
                return sign_request(in, credentials);
              },
              check_envelope, clock) {}

AdapterPtr BitgetAdapter::create(std::string api_key, std::string secret, std::string passphrase) {
  return std::make_unique<BitgetAdapter>(Credentials{std::move(api_key), std::move(secret), std::move(passphrase)},
                                         current_endpoint());
}

AdapterPtr BitgetAdapter::from_items(const std::vector<std::string>& values) {
  // The size check guards the indexing below, and the order of the values is fixed: key, secret,
  // passphrase.
  if (values.size() != 3) throw Error("Bitget needs key, secret and passphrase");
  return create(values[0], values[1], values[2]);
}

AdapterPtr BitgetAdapter::keyless() {
  // The system clock is the default anyway; it is spelled out only to reach the keyless flag after
  // it.
  return std::make_unique<BitgetAdapter>(Credentials{kPlaceholder, kPlaceholder, kPlaceholder}, current_endpoint(),
                                         platform::runtime::system_clock(), true);
}

void BitgetAdapter::require_keys() const {
  if (keyless_)
    throw Error(
        "Bitget: this adapter has no API keys and serves public market data only; save the Bitget API key, secret "
        "and passphrase to use the account");
}

// Arguments are taken by value so the coroutine owns them while suspended. The adapter itself is
// reached through `this` and must outlive the task.
Task<Json> BitgetAdapter::public_get(std::string path, rest::Query query) const {
  auto reply = co_await client_.public_get(std::move(path), std::move(query));
  co_return data_of(reply);
}

Task<Json> BitgetAdapter::signed_get(std::string path, rest::Query query) const {
  // Stands before the client call, so a keyless adapter fails without signing or sending.
  require_keys();
  auto reply = co_await client_.signed_get(std::move(path), std::move(query));
  co_return data_of(reply);
}

Task<Json> BitgetAdapter::signed_post(std::string path, Json body) const {
  require_keys();
  // Compact, members in byte order: the text signed is the text sent.
  auto text = rest::Body::json(body);
  auto reply = co_await client_.signed_post(std::move(path), std::move(text));
  co_return data_of(reply);
}

Task<std::vector<Balance>> BitgetAdapter::get_balances() {
  auto data = co_await signed_get(kAssetsPath);
  co_return parse_balances(data);
}

Task<PriceData> BitgetAdapter::get_price(std::string pair) {
  const std::string symbol = to_symbol(pair);
  rest::Query query{{"symbol", symbol}};
  auto data = co_await public_get(kTickersPath, std::move(query));
  co_return parse_ticker(data, symbol);
}

Task<Orderbook> BitgetAdapter::get_orderbook(std::string pair) {
  const std::string symbol = to_symbol(pair);
  rest::Query query{{"symbol", symbol}, {"type", "step0"}, {"limit", "20"}};
  auto data = co_await public_get(kOrderbookPath, std::move(query));
  co_return parse_book(data, symbol);
}

Task<std::vector<Order>> BitgetAdapter::get_orders(std::string status) {
  // An unknown status throws here, before any request is made.
  std::string path = orders_path(status);
  auto data = co_await signed_get(std::move(path));
  co_return parse_orders(data);
}

Task<Json> BitgetAdapter::place_order(OrderParams params, SendKey) {
  // Built before signed_post checks for keys, so an invalid order reports its own error even on a
  // keyless adapter. The result is the venue's "data" as received, not an Order.
  Json body = order_body(params);
  co_return co_await signed_post(kPlacePath, std::move(body));
}

Task<void> BitgetAdapter::cancel_order(std::string id) {
  // Expects the joined id that parse_orders produces; a bare order number throws before sending.
  // The reply's data is dropped, so success shows only as the absence of an exception.
  Json body = cancel_body(id);
  co_await signed_post(kCancelPath, std::move(body));
}

Task<std::vector<Instrument>> BitgetAdapter::get_instruments() {
  // Uses the public route, so it also works without keys. No query is given; the selection happens
  // in parse_instruments.
  auto data = co_await public_get(kSymbolsPath);
  co_return parse_instruments(data);
}

}  // namespace zavro::broker::bitget
