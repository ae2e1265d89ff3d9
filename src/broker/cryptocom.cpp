/*
 * Turns broker calls into Crypto.com requests, and the replies into the shared broker types. An
 * adapter method checks its arguments and builds a query or params with the free functions here,
 * sends them through public_get or signed_post, and hands the reply to a parser that reads the
 * rows under "result" and "data". A signed call carries a request id from a process-wide counter,
 * the clock's milliseconds as nonce and an HMAC over both, all inside the JSON body. An adapter
 * without keys serves the public calls, while signed_post throws before anything is sent. The
 * parsers and builders hold no state, so they can be run on plain JSON.
 */
#include "broker/cryptocom.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "platform/json_write.hpp"
#include "platform/text.hpp"

namespace zavro::broker::cryptocom {

namespace json = platform::json;

// ------------------------------------------------------------ constants

const rest::Venue kVenue{.name = "Crypto.com",
                         .timeout = std::chrono::seconds(15),
                         .status_error = "{venue} HTTP {status}: {body}",
                         .parse_error = "{venue} response parse: {error} — body: {body}"};

// Each word serves twice: as the tail of the URL under kApiRoot and, for the private ones, as the
// "method" that goes into the signed text. The two must agree, so both come from the same
// constant.
constexpr const char* kUserBalance = "private/user-balance";
constexpr const char* kOpenOrders = "private/get-open-orders";
constexpr const char* kOrderHistory = "private/get-order-history";
constexpr const char* kCreateOrder = "private/create-order";
constexpr const char* kCancelOrder = "private/cancel-order";
constexpr const char* kPositions = "private/get-positions";
constexpr const char* kTickers = "public/get-tickers";
constexpr const char* kBook = "public/get-book";
constexpr const char* kCandles = "public/get-candlestick";
constexpr const char* kValuations = "public/get-valuations";
constexpr const char* kInstruments = "public/get-instruments";

// kLatest doubles as the mark for "no upper bound": get_ohlcv passes it as `before`, and
// candles_query then leaves out "end_ts".
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();

constexpr const char* kNoKeys =
    "Crypto.com has no API keys in this adapter: add cryptocom_api_key and cryptocom_secret_key to trade or read "
    "the account";

// Shared by every adapter of the process, so concurrent requests never
// reuse an id.
std::atomic<std::uint64_t> g_request_id{1};

namespace {

using json::array_member;
using platform::text::trim;
using json::member_number;
using rest::lower;
using rest::member;
using json::member_number_opt;
using rest::upper;

// A whole JSON number within the signed 64-bit range; anything else is
// missing.
std::optional<std::int64_t> integer(const Json* value) {
  if (!value) return std::nullopt;
  // Unsigned is tested first because nlohmann's is_number_integer is also true for unsigned
  // values, and one above 2^63 - 1 would come out of the signed read as a negative number.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(kLatest)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    // A float counts when it is whole: 1700000000000.0 is read, 1.5 is missing. The range test has
    // to come before the cast, which is undefined for a double outside the 64-bit range.
    const double d = value->get<double>();
    // 2^63 itself is out of range; -2^63 is in.
    if (!std::isfinite(d) || std::trunc(d) != d || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
      return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<std::int64_t> integer_field(const Json& object, std::string_view key) {
  return integer(member(object, key));
}

// The pointer leads into `reply`, so the reply must outlive it. Null means there are no rows; each
// caller decides whether that is an error or an empty answer.
const Json* first_row(const Json& reply) {
  const Json& all = rows(reply);
  return all.empty() ? nullptr : &all.front();
}

// A missing time becomes an empty text, not the epoch.
std::string iso_or_empty(std::optional<std::int64_t> ms) { return ms ? rest::iso_from_ms(*ms) : std::string(); }

// "order_id" as sent when a text, in decimal when a whole number.
std::string order_id_text(const Json& row) {
  const Json* id = member(row, "order_id");
  if (!id) return {};
  // Text is taken untouched, so an id with leading zeros or more than 64 bits of digits survives.
  // An id of another kind, or a number that integer() refuses, gives an empty text.
  if (id->is_string()) return id->get<std::string>();
  if (auto whole = integer(id)) return std::to_string(*whole);
  return {};
}

}  // namespace

// ------------------------------------------------------------ signing

namespace {

// A value as the venue's signers write it: a text as itself, a number or a
// boolean as its JSON text, a list as its elements in order (a null element
// adds nothing), an object by its members in key order. A null member of a
// nested object is its key and "null"; a null member of the params
// themselves adds nothing, so it signs as if absent.
void append_value(std::string& out, const Json& value);

// `top` is true just for the params object itself. With {"a": null, "b": {"c": null}} the outer
// "a" is skipped and the nested one is written, which gives "bcnull".
void append_members(std::string& out, const Json& object, bool top) {
  // nlohmann::json keeps object members in byte order of their names.
  for (const auto& [key, value] : object.items()) {
    if (value.is_null()) {
      if (!top) out += key + "null";
      continue;
    }
    // Key and value follow each other with no separator, so {"count": "1", "depth": 10} becomes
    // "count1depth10".
    out += key;
    append_value(out, value);
  }
}

void append_value(std::string& out, const Json& value) {
  if (value.is_string()) {
    out += value.get_ref<const std::string&>();
  } else if (value.is_array()) {
    // Elements are joined without brackets or commas: ["a", null, 1] adds "a1".
    for (const auto& element : value) append_value(out, element);
  } else if (value.is_object()) {
    // From here on the object is nested, so its null members are written out.
    append_members(out, value, false);
  } else if (!value.is_null()) {
    out += value.dump();
  }
}

}  // namespace

// Params that are empty, or not an object, add nothing to the signed text.
std::string param_string(const Json& params) {
  std::string out;
  if (params.is_object()) append_members(out, params, true);
  return out;
}

std::string sign(std::string_view method, std::uint64_t id, const Json& params, std::int64_t nonce,
                 const Credentials& credentials) {
  // The parts run together in this fixed order, and the secret is the HMAC key, not part of the
  // text. For "private/user-balance", id 7, key "K", empty params and nonce 1700000000000 the text
  // is "private/user-balance7K1700000000000".
  const std::string payload = fmt::format("{}{}{}{}{}", method, id, credentials.api_key, param_string(params), nonce);
  return platform::crypto::hex_encode(platform::crypto::hmac_sha256(credentials.secret, payload));
}

// The signature covers the same id, method, nonce and params that stand in the body. Changing one
// of them afterwards would make "sig" stop matching. The secret itself is not written.
Json envelope(std::string_view method, std::uint64_t id, const Json& params, std::int64_t nonce,
              const Credentials& credentials) {
  Json body = Json::object();
  body["api_key"] = credentials.api_key;
  body["id"] = id;
  body["method"] = std::string(method);
  body["nonce"] = nonce;
  body["params"] = params;
  body["sig"] = sign(method, id, params, nonce, credentials);
  return body;
}

// fetch_add returns the value before the addition, so the first id handed out is 1.
std::uint64_t next_request_id() { return g_request_id.fetch_add(1); }

// ------------------------------------------------------------ small readers

std::string to_instrument(std::string_view pair) {
  const std::string s = upper(trim(pair));
  // A text with an underscore counts as the venue's own form and is kept apart from its case:
  // "btc_usd" gives "BTC_USD", without the change to USDT made further down.
  if (s.find('_') != std::string::npos) return s;
  if (s.find("-PERP") != std::string::npos) return s;
  // The swap form maps to a perpetual: "BTC-USDT-SWAP" loses its last 10 characters and becomes
  // "BTCUSD-PERP".
  if (s.size() >= 10 && s.ends_with("-USDT-SWAP")) return s.substr(0, s.size() - 10) + "USD-PERP";
  // The size test demands at least one character of base, so "BTCUSDT" gives "BTC_USDT" but a bare
  // "USDT" stays as it is.
  if (s.size() > 4 && (s.ends_with("USDT") || s.ends_with("USDC")))
    return s.substr(0, s.size() - 4) + "_" + s.substr(s.size() - 4);
  if (s.size() > 3 && (s.ends_with("USD") || s.ends_with("BTC") || s.ends_with("ETH"))) {
    std::string quote = s.substr(s.size() - 3);
    // A plain dollar quote is traded against USDT here: "BTCUSD" gives "BTC_USDT", while "ETHBTC"
    // keeps its quote and gives "ETH_BTC".
    if (quote == "USD") quote = "USDT";
    return s.substr(0, s.size() - 3) + "_" + quote;
  }
  return s;
}

// Maps a chart span to a candle length. With the 300 candles that candles_query asks for, "1D"
// covers 75 hours and "1W" 12.5 days. Case matters: "1m" is one-minute candles, "1M" six-hour
// ones.
std::string interval_for(std::string_view timeframe) {
  if (timeframe == "1m") return "1m";
  if (timeframe == "1D") return "15m";
  if (timeframe == "1W") return "1h";
  if (timeframe == "1M") return "6h";
  if (timeframe == "3M") return "1D";
  return "1h";
}

// The constructor hands this to the client as its reply check. A "code" that is missing or not a
// whole number is read as -1, so a reply passes only when it states 0.
void check_envelope(const Json& reply, std::string_view) {
  const std::int64_t code = integer_field(reply, "code").value_or(-1);
  if (code == 0) return;
  const Json* message = member(reply, "message");
  const std::string text = message && message->is_string() ? message->get<std::string>() : "unknown";
  throw Error(fmt::format("Crypto.com error {}: {}", code, text));
}

// ------------------------------------------------------------ parsers

const Json& rows(const Json& reply) {
  // Static because the function returns a reference; a local array would be gone by the time the
  // caller reads it.
  static const Json kEmpty = Json::array();
  const Json* result = member(reply, "result");
  return result ? array_member(*result, "data") : kEmpty;
}

std::vector<Balance> parse_balances(const Json& reply) {
  std::vector<Balance> balances;
  const Json* row = first_row(reply);
  if (!row) return balances;
  for (const auto& entry : array_member(*row, "position_balances")) {
    const std::string currency = json::member_text(entry, "instrument_name");
    // An entry without a currency name can't be attributed to anything and is skipped.
    if (currency.empty()) continue;
    const double quantity = member_number(entry, "quantity");
    // What is left after reservations is floored at zero: quantity 2 with 0.5 reserved gives 1.5,
    // with 3 reserved it gives 0.
    balances.push_back({currency, quantity, std::max(quantity - member_number(entry, "reserved_qty"), 0.0), {}});
  }
  return balances;
}

PriceData parse_ticker(const Json& reply, const std::string& instrument) {
  const Json* row = first_row(reply);
  // Unlike the list parsers, a ticker without a row is an error, since there is no price to
  // report.
  if (!row) throw Error(fmt::format("Crypto.com ticker: empty data for {}", instrument));
  // The values are matched to PriceData's fields by position, so this order must follow the
  // struct's declaration.
  return {instrument,
          rest::member_price_opt(*row, "k"),
          rest::member_price_opt(*row, "b"),
          rest::member_price_opt(*row, "a"),
          member_number_opt(*row, "h"),
          member_number_opt(*row, "l"),
          member_number_opt(*row, "v")};
}


Orderbook parse_book(const Json& reply, const std::string& instrument) {
  const Json* row = first_row(reply);
  if (!row) throw Error(fmt::format("Crypto.com book: empty data for {}", instrument));
  std::optional<std::string> updated;
  if (auto t = integer_field(*row, "t")) {
    std::string text = iso_or_empty(t);
    // An empty time text leaves `updated` unset, so readers see "no time" instead of a blank one.
    if (!text.empty()) updated = std::move(text);
  }
  return make_orderbook(instrument, rest::book_levels(*row, "bids"), rest::book_levels(*row, "asks"), std::move(updated));
}

// Picks the private method to call and the status its rows must have. Filled and cancelled orders
// share the history method, so parse_orders has to sift them; open orders come from their own
// method and need no filter. An unknown word throws before any request.
OrderListing orders_listing(std::string_view status) {
  const std::string word = lower(status);
  if (word.empty() || word == "open" || word == "live" || word == "pending") return {kOpenOrders, std::nullopt};
  if (word == "filled") return {kOrderHistory, "FILLED"};
  if (word == "canceled" || word == "cancelled") return {kOrderHistory, "CANCELED"};
  throw Error(fmt::format("unsupported orders status: {}", word));
}

std::vector<Order> parse_orders(const Json& reply, const std::optional<std::string>& state) {
  std::vector<Order> orders;
  for (const auto& row : rows(reply)) {
    std::string status = json::member_text(row, "status");
    // The row's status is compared in upper case but stored below as the venue sent it.
    if (state && upper(status) != *state) continue;
    Order order;
    // `id` is the venue's id, the one cancel_order searches for among the open orders. The
    // client's own id goes to `order_id`, and only when it isn't blank.
    order.id = order_id_text(row);
    const std::string client = json::member_text(row, "client_oid");
    if (!client.empty()) order.order_id = client;
    order.status = std::move(status);
    order.side = lower(json::member_text(row, "side"));
    order.currency_pair = json::member_text(row, "instrument_name");
    order.quantity = member_number(row, "quantity");
    order.price = member_number(row, "price");
    const double value = member_number(row, "cumulative_value");
    // An order with nothing executed has no value yet, so its amount is estimated from its terms:
    // 0.5 at 60000 gives 30000.
    order.amount = value > 0 ? value : order.quantity * order.price;
    // The sign is dropped so that the subtraction below lowers the net: amount 100 with a fee of
    // -0.2 gives fees 0.2 and net 99.8.
    order.fees = std::fabs(member_number(row, "cumulative_fee"));
    order.net_amount = order.amount - order.fees;
    order.created_at = iso_or_empty(integer_field(row, "create_time"));
    const double filled = member_number(row, "cumulative_quantity");
    if (filled > 0) order.filled = filled;
    orders.push_back(std::move(order));
  }
  return orders;
}

Json order_params(const OrderParams& params) {
  const std::string instrument = to_instrument(params.currency_pair);
  const std::string side = upper(rest::order_side(params.side));
  rest::order_quantity(params.quantity);
  const std::string type = lower(params.order_type);
  std::string venue_type;
  if (type == "limit") {
    // A limit order without a price stops here, before anything is signed or sent.
    if (!params.price) throw Error("limit order requires price");
    venue_type = "LIMIT";
  } else if (type == "market") {
    venue_type = "MARKET";
  } else {
    throw Error(fmt::format("unsupported order type: {}", type));
  }
  Json out = {{"instrument_name", instrument},
              {"side", side},
              {"type", venue_type},
              {"quantity", json::plain_number(params.quantity)}};
  // Sent whenever given, for a market order too: the venue decides.
  if (params.price) out["price"] = json::plain_number(*params.price);
  return out;
}

// Builds the market order that undoes a position, as params for the create-order method.
Json close_params(const Position& position) {
  const std::string instrument = to_instrument(position.pair);
  // Written as a negated comparison so that a NaN size is refused too, along with zero and
  // negative ones.
  if (!(position.size > 0)) throw Error(fmt::format("Crypto.com close: zero size for {}", instrument));
  std::string side;
  // Closing trades the opposite way: a short is bought back, a long is sold. An unknown side
  // throws, because a guess could double the position.
  if (position.side == "short") side = "BUY";
  else if (position.side == "long") side = "SELL";
  else throw Error(fmt::format("Crypto.com close: unknown side {}", position.side));
  // "reduce_only" keeps the order from opening a position the other way if the real one has shrunk
  // since it was read.
  return {{"instrument_name", instrument},
          {"side", side},
          {"type", "MARKET"},
          {"quantity", json::plain_number(position.size)},
          {"reduce_only", true}};
}

std::optional<std::string> instrument_of_open_order(const Json& reply, std::string_view id) {
  for (const auto& row : rows(reply)) {
    // Ids are compared as text, so a numeric 123 in the reply matches "123". A row without the
    // member is skipped first, since its empty text would otherwise equal an empty `id`.
    if (!member(row, "order_id") || order_id_text(row) != id) continue;
    const Json* instrument = member(row, "instrument_name");
    if (instrument && instrument->is_string()) return instrument->get<std::string>();
  }
  return std::nullopt;
}

rest::Query candles_query(const std::string& instrument, std::string_view timeframe, std::int64_t before) {
  rest::Query query{{"instrument_name", instrument}, {"timeframe", interval_for(timeframe)}, {"count", "300"}};
  if (before == kLatest) return query;
  // The last millisecond before `before`, saturating at the 64-bit ends.
  constexpr std::int64_t kMost = kLatest / 1000;
  // `before` is in seconds: 1700000000 gives 1699999999999. Beyond kMost, which is
  // 9223372036854775, multiplying by 1000 would overflow, so the end is pinned to the limit
  // instead.
  const std::int64_t end = before > kMost ? kLatest : before < -kMost ? kEarliest : before * 1000 - 1;
  query.add("end_ts", std::to_string(end));
  return query;
}

std::vector<Candle> parse_candles(const Json& reply) {
  std::vector<Candle> candles;
  for (const auto& row : rows(reply)) {
    const auto t = integer_field(row, "t");
    // A candle without a readable time has no place in the series and is dropped.
    if (!t) continue;
    // A row with a value that does not read is left out, never read as 0.
    if (auto candle = rest::candle_of(static_cast<double>(*t) / 1000, json::member(row, "o"), json::member(row, "h"),
                                      json::member(row, "l"), json::member(row, "c")))
      candles.push_back(*candle);
  }
  // Puts the oldest candle first, whatever order the reply had; candles with equal times keep
  // their order from the reply. strong_order gives doubles the total order that sorting requires.
  std::stable_sort(candles.begin(), candles.end(), [](const Candle& a, const Candle& b) {
    return std::strong_order(a[0], b[0]) < 0;
  });
  return candles;
}

std::optional<FundingRate> parse_funding(const Json& reply, const std::string& instrument) {
  const Json* row = first_row(reply);
  // No row means no known rate, which is an answer here and not an error.
  if (!row) return std::nullopt;
  return FundingRate{instrument, member_number(*row, "v"), integer_field(*row, "t")};
}

std::vector<Position> parse_positions(const Json& reply) {
  std::vector<Position> positions;
  for (const auto& row : rows(reply)) {
    const Json* quantity = member(row, "quantity");
    const auto q = quantity ? json::number_opt(*quantity) : std::nullopt;
    // Rows that are unreadable or flat are left out. This also protects the division by the
    // quantity below.
    if (!q || *q == 0) continue;
    Position position;
    position.pair = json::member_text(row, "instrument_name");
    // The sign of the quantity gives the side and is then dropped, so `size` is positive, as
    // close_params requires.
    position.side = *q >= 0 ? "long" : "short";
    position.size = std::fabs(*q);
    const auto cost = member_number_opt(row, "cost");
    if (cost) {
      // Cost -3000 for quantity -0.05 gives an entry of 60000 and a notional of 3000. Without a
      // cost both stay unset, and share_margin passes the position over.
      position.entry = std::fabs(*cost / *q);
      position.notional_usd = std::fabs(*cost);
    }
    position.mark = member_number_opt(row, "mark_price");
    position.pnl_usd = member_number_opt(row, "open_position_pnl");
    positions.push_back(std::move(position));
  }
  return positions;
}

// Splits the account's one margin total among the positions by notional. With margin 500 and
// notionals 3000 and 2000 the shares are 300 and 200. The leverage is 10 for both, as a
// proportional split gives each position the account's overall ratio.
void share_margin(std::vector<Position>& positions, const Json& balance_reply) {
  const Json* row = first_row(balance_reply);
  if (!row) return;
  const auto margin = member_number_opt(*row, "total_initial_margin");
  double notional = 0;
  for (const auto& position : positions)
    if (position.notional_usd) notional += *position.notional_usd;
  // Without a positive margin and a positive notional sum there is nothing to divide, and the
  // positions keep their fields as they were.
  if (!margin || !(*margin > 0) || !(notional > 0)) return;
  for (auto& position : positions) {
    if (!position.notional_usd) continue;
    const double share = *margin * *position.notional_usd / notional;
    position.margin_usd = share;
    // A position with zero notional gets a zero share; its leverage stays unset to avoid dividing
    // by zero.
    if (share > 0) position.leverage = *position.notional_usd / share;
  }
}

std::vector<Instrument> parse_instruments(const Json& reply) {
  std::vector<Instrument> instruments;
  for (const auto& row : rows(reply)) {
    const Json* type = member(row, "inst_type");
    if (!type || !type->is_string() || type->get_ref<const std::string&>() != "CCY_PAIR") continue;
    const Json* tradable = member(row, "tradable");
    // Only an explicit false drops a pair; a row that doesn't say is kept.
    if (tradable && tradable->is_boolean() && !tradable->get<bool>()) continue;
    Instrument instrument{json::member_text(row, "symbol"), json::member_text(row, "base_ccy"),
                          json::member_text(row, "quote_ccy"), "spot", {}};
    if (instrument.symbol.empty() || instrument.base.empty()) continue;
    instruments.push_back(std::move(instrument));
  }
  return instruments;
}

// ------------------------------------------------------------ the adapter

namespace {

// Read by create() when an adapter is built, so a change affects later adapters and not those
// already made.
rest::TestHosts<rest::Endpoint> g_test_endpoint;

// Decides on the API key alone: a blank key or the keyless marker means no signed calls.
bool keys_given(const Credentials& credentials) {
  return !credentials.api_key.empty() && credentials.api_key != kKeylessWord;
}

// Signed calls carry their signature inside the body the adapter writes.
rest::Signature no_signature(const rest::SignInput&) { return {}; }

}  // namespace

void use_endpoint_for_tests(std::optional<rest::Endpoint> endpoint) { g_test_endpoint.use(std::move(endpoint)); }

// has_keys_ is worked out from the credentials_ member because the parameter has been moved from
// by then, so the class must declare credentials_ first. The clock is kept as a pointer and has to
// outlive the adapter.
CryptoComAdapter::CryptoComAdapter(Credentials credentials, rest::Endpoint endpoint, platform::runtime::Clock& clock)
    : credentials_(std::move(credentials)),
      has_keys_(keys_given(credentials_)),
      clock_(&clock),
      client_(kVenue, std::move(endpoint), no_signature, check_envelope, clock) {}

AdapterPtr CryptoComAdapter::create(std::string api_key, std::string secret) {
  rest::Endpoint endpoint = g_test_endpoint.get_or(rest::Endpoint{kRestBase});
  return std::make_unique<CryptoComAdapter>(Credentials{std::move(api_key), std::move(secret)}, std::move(endpoint));
}

// Expects the API key first and the secret second.
AdapterPtr CryptoComAdapter::from_items(const std::vector<std::string>& values) {
  if (values.size() != 2) throw Error("Crypto.com needs an API key and a secret key");
  return create(values[0], values[1]);
}

// The marker fails keys_given, so the adapter answers market data calls and refuses account calls
// with kNoKeys.
AdapterPtr CryptoComAdapter::keyless() { return create(kKeylessWord, kKeylessWord); }

Task<Json> CryptoComAdapter::public_get(std::string method, rest::Query query) const {
  return client_.public_get(kApiRoot + method, std::move(query));
}

Task<Json> CryptoComAdapter::signed_post(std::string method, Json params) const {
  // Checked before an id is taken or anything is signed, so a refusal has no side effect.
  if (!has_keys_) throw Error(kNoKeys);
  const std::uint64_t id = next_request_id();
  // Each call gets a fresh id and the current time as nonce; a body built earlier can't simply be
  // reused.
  const Json body = envelope(method, id, params, clock_->now_ms(), credentials_);
  rest::Call call{"POST", kApiRoot + method, {}, rest::Body::json(body), {}, false};
  co_return co_await client_.call(std::move(call));
}

Task<std::vector<Balance>> CryptoComAdapter::get_balances() {
  auto reply = co_await signed_post(kUserBalance, Json::object());
  co_return parse_balances(reply);
}

Task<PriceData> CryptoComAdapter::get_price(std::string pair) {
  const std::string instrument = to_instrument(pair);
  rest::Query query{{"instrument_name", instrument}};
  auto reply = co_await public_get(kTickers, std::move(query));
  co_return parse_ticker(reply, instrument);
}

Task<Orderbook> CryptoComAdapter::get_orderbook(std::string pair) {
  const std::string instrument = to_instrument(pair);
  rest::Query query{{"instrument_name", instrument}, {"depth", "10"}};
  auto reply = co_await public_get(kBook, std::move(query));
  co_return parse_book(reply, instrument);
}

Task<std::vector<Order>> CryptoComAdapter::get_orders(std::string status) {
  // The listing is chosen first, so an unsupported status throws without a request, and its state
  // is kept to filter the reply.
  const OrderListing listing = orders_listing(status);
  auto reply = co_await signed_post(listing.method, Json::object());
  co_return parse_orders(reply, listing.state);
}

Task<Json> CryptoComAdapter::place_order(OrderParams params, SendKey) {
  Json body = order_params(params);
  auto reply = co_await signed_post(kCreateOrder, std::move(body));
  const Json* result = member(reply, "result");
  // Callers get just the "result" part, or a null JSON value when the reply has none.
  co_return result ? *result : Json();
}

Task<void> CryptoComAdapter::cancel_order(std::string id) {
  // The venue cancels by instrument and id; the instrument comes from the
  // open order itself.
  auto open = co_await signed_post(kOpenOrders, Json::object());
  const auto instrument = instrument_of_open_order(open, id);
  // An order that is already filled or cancelled is no longer listed, so it ends here and no
  // cancel request goes out.
  if (!instrument) throw Error(fmt::format("Crypto.com cancel_order: order_id {} not found in open orders", id));
  Json params = {{"instrument_name", *instrument}, {"order_id", id}};
  co_await signed_post(kCancelOrder, std::move(params));
}

Task<std::vector<Candle>> CryptoComAdapter::get_ohlcv(std::string pair, std::string timeframe) {
  return get_ohlcv_before(std::move(pair), std::move(timeframe), kLatest);
}

Task<std::vector<Candle>> CryptoComAdapter::get_ohlcv_before(std::string pair, std::string timeframe,
                                                             std::int64_t before) {
  rest::Query query = candles_query(to_instrument(pair), timeframe, before);
  auto reply = co_await public_get(kCandles, std::move(query));
  co_return parse_candles(reply);
}

Task<std::optional<FundingRate>> CryptoComAdapter::get_funding_rate(std::string pair) {
  // Kept in a variable because the parser needs it again to label the rate.
  const std::string instrument = to_instrument(pair);
  // Only perpetuals have a funding rate.
  if (upper(instrument).find("-PERP") == std::string::npos) co_return std::nullopt;
  rest::Query query{{"instrument_name", instrument}, {"valuation_type", "funding_rate"}, {"count", "1"}};
  auto reply = co_await public_get(kValuations, std::move(query));
  co_return parse_funding(reply, instrument);
}

Task<std::vector<Position>> CryptoComAdapter::get_positions() {
  auto reply = co_await signed_post(kPositions, Json::object());
  std::vector<Position> positions = parse_positions(reply);
  // With no positions there is nothing to share the margin among, so the second signed call is
  // spared.
  if (positions.empty()) co_return positions;
  // The margin is a nicety: without the balance the positions stand as read.
  std::optional<Json> balance;
  try {
    // Any failure here is swallowed and leaves `balance` empty; the positions are then returned
    // without margin and leverage.
    balance = co_await signed_post(kUserBalance, Json::object());
  } catch (const std::exception&) {
  }
  if (balance) share_margin(positions, *balance);
  co_return positions;
}

Task<Json> CryptoComAdapter::close_position(Position position, SendKey) {
  // Size and side are checked before sending, and the order goes through the same method as
  // place_order.
  Json params = close_params(position);
  auto reply = co_await signed_post(kCreateOrder, std::move(params));
  const Json* result = member(reply, "result");
  co_return result ? *result : Json();
}

Task<std::vector<Instrument>> CryptoComAdapter::get_instruments() {
  auto reply = co_await public_get(kInstruments);
  co_return parse_instruments(reply);
}

}  // namespace zavro::broker::cryptocom
