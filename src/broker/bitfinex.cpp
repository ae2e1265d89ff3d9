/*
 * Turns adapter calls into REST requests and the venue's positional JSON arrays into the shared
 * broker types. Private calls go through auth_post(), whose JSON body the client's closure signs
 * with a fresh nonce; market data goes through public_get(). check_envelope() is handed to the
 * client to turn the venue's error arrays into exceptions. Rows carry no field names, so the
 * parsers read by index and skip rows that are too short or fall back to 0 or an empty text. NONCE
 * and the test endpoint are shared by the adapters of the process.
 */
#include "broker/bitfinex.hpp"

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

namespace zavro::broker::bitfinex {

namespace json = platform::json;
using rest::Json;

// The last nonce handed out, 0 before the first. It is process-wide because two adapters may hold
// the same key, and the venue wants rising nonces under one key.
std::atomic<std::uint64_t> NONCE{0};

// ------------------------------------------------------------ constants

const rest::Venue kVenue{.name = "Bitfinex",
                         .timeout = std::chrono::seconds(15),
                         .status_error = "{venue} HTTP {status}: {body}",
                         .parse_error = "{venue} response parse: {error} — body: {body}"};

// The venue's paths, without their leading slash: it signs "/api/" + these.
constexpr const char* kWalletsPath = "v2/auth/r/wallets";
constexpr const char* kOrdersPath = "v2/auth/r/orders";
constexpr const char* kHistoryPath = "v2/auth/r/orders/hist";
constexpr const char* kSubmitPath = "v2/auth/w/order/submit";
constexpr const char* kCancelPath = "v2/auth/w/order/cancel";
// A public path: it goes through public_get() and takes neither keys nor a nonce.
constexpr const char* kPairsPath = "v2/conf/pub:list:pair:exchange";

constexpr const char* kNoKeys =
    "Bitfinex has no API keys in this adapter: add bitfinex_api_key and bitfinex_secret_key to trade or read the "
    "account";

namespace {

using platform::text::trim;
using rest::lower;
using rest::upper;

// Element `i` of a row read as a number; 0 beyond the end.
double at(const Json& row, std::size_t i) { return i < row.size() ? parse_f64(row[i]) : 0.0; }

// Gives an empty text beyond the end and for a null or a number, so callers can read short rows
// without testing them first.
std::string text_at(const Json& row, std::size_t i) {
  return i < row.size() && row[i].is_string() ? row[i].get<std::string>() : std::string();
}

// The venue's path under the base: "/" + path, the symbol encoded.
std::string under_base(std::string_view path) { return "/" + std::string(path); }

}  // namespace

// ------------------------------------------------------------ signing

std::string hex(std::string_view bytes) { return platform::crypto::hex_encode(bytes); }

// The result is the clock in milliseconds, or one more than the last nonce when the clock is not
// past it. With 1000 handed out last, a clock of 1000 or 900 gives 1001 and a clock of 5000 gives
// 5000. Nonces so rise within one millisecond and after the clock steps back.
std::uint64_t next_nonce(std::int64_t now_ms) {
  const std::uint64_t now = now_ms < 0 ? 0 : static_cast<std::uint64_t>(now_ms);
  std::uint64_t last = NONCE.load();
  std::uint64_t next = 0;
  // A failed exchange reloads `last` with what another thread stored, so the retry counts from
  // there and two threads cannot leave with the same nonce.
  do {
    next = std::max(now, last + 1);
  } while (!NONCE.compare_exchange_weak(last, next));
  return next;
}

// The parts are joined with nothing between them: path "v2/auth/r/wallets", nonce "1001" and body
// "{}" are signed as "/api/v2/auth/r/wallets1001{}".
std::string sign(std::string_view path, std::string_view nonce, std::string_view body, std::string_view secret) {
  std::string payload = "/api/";
  payload += path;
  payload += nonce;
  payload += body;
  return hex(platform::crypto::hmac_sha384(secret, payload));
}

rest::Signature sign_request(const rest::SignInput& in, std::uint64_t nonce, const Credentials& credentials) {
  std::string_view path = in.path;
  // under_base() puts a slash before the path for the URL. sign() adds "/api/" with its own, so
  // this one comes off or the signed text would hold two.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const std::string nonce_text = std::to_string(nonce);
  return {{{"bfx-nonce", nonce_text},
           {"bfx-apikey", credentials.api_key},
           {"bfx-signature", sign(path, nonce_text, in.body, credentials.api_secret)}}};
}

// ------------------------------------------------------------ small readers

std::string to_symbol(std::string_view pair) {
  const std::string kept = rest::joined(pair);
  // The venue's own form: a lower-case "t" before an upper-case symbol, as
  // this adapter hands back in orders, tickers and books. A base that merely
  // begins with T (TRXUSD, trxusd) keeps its letter.
  const bool venue_form = kept.size() >= 2 && kept[0] == 't' &&
                          ((kept[1] >= 'A' && kept[1] <= 'Z') || (kept[1] >= '0' && kept[1] <= '9'));
  // "tBTCUSD" drops its prefix here and gets it back at the end; kept, it would come out as
  // "tTBTCUSD".
  std::string s = upper(venue_form ? std::string_view(kept).substr(1) : std::string_view(kept));
  // The length test keeps `size() - 4` from wrapping around. Either stablecoin tail is traded as
  // USD, so "btc-usdt" ends as "tBTCUSD".
  if (s.size() >= 4) {
    const std::string_view tail = std::string_view(s).substr(s.size() - 4);
    if (tail == "USDT" || tail == "USDC") s.replace(s.size() - 4, 4, "USD");
  }
  return "t" + s;
}

// The first element decides: ["error",10020,"symbol: invalid"] throws "Bitfinex error 10020:
// symbol: invalid", and a reply that does not start with that word passes. A refusal with its code
// or message missing still throws, with that part blank.
void check_envelope(const Json& reply, std::string_view) {
  if (!reply.is_array() || reply.empty() || !reply[0].is_string() || reply[0].get_ref<const std::string&>() != "error")
    return;
  const std::string code = reply.size() > 1 ? reply[1].dump() : std::string();
  throw Error(fmt::format("Bitfinex error {}: {}", code, text_at(reply, 2)));
}

double parse_f64(const Json& value) { return json::number_or_zero(value); }

// ------------------------------------------------------------ parsers

std::vector<Balance> parse_balances(const Json& reply) {
  std::vector<Balance> balances;
  if (!reply.is_array()) return balances;
  for (const auto& row : reply) {
    // Only "exchange" wallets count, matching the EXCHANGE order types order_body() sends; margin
    // and funding wallets are left out.
    if (!row.is_array() || row.size() < 3 || text_at(row, 0) != "exchange") continue;
    const auto total = json::number_opt(row[2]);
    if (!total || *total == 0) continue;
    // A null or missing fifth element gives no available amount, so the total stands in:
    // ["exchange","BTC",2,0,null] reads as 2 in total and 2 available.
    const double available = row.size() >= 5 && !row[4].is_null() ? parse_f64(row[4]) : *total;
    balances.push_back({upper(text_at(row, 1)), *total, available, {}});
  }
  return balances;
}

PriceData parse_ticker(const Json& reply, const std::string& symbol) {
  if (!reply.is_array() || reply.empty()) throw Error(fmt::format("Bitfinex ticker: empty result for {}", symbol));
  // [bid, bid size, ask, ask size, change, change relative, last, volume, high, low]
  auto price_at = [&](std::size_t i) { return i < reply.size() ? rest::price_opt(reply[i]) : std::nullopt; };
  // PriceData takes ask, bid, last, high, low and volume, hence the indexes 2, 0, 6, 8, 9 and 7.
  return {symbol, price_at(2), price_at(0), price_at(6), at(reply, 8), at(reply, 9), at(reply, 7)};
}

Orderbook parse_book(const Json& reply, const std::string& symbol) {
  std::vector<BookLevel> bids;
  std::vector<BookLevel> asks;
  if (reply.is_array()) {
    for (const auto& row : reply) {
      if (!row.is_array() || row.size() < 3) continue;
      const auto amount = json::number_opt(row[2]);
      // A row is price, count and amount, and the sign of the amount picks the side: [100,2,-1.5]
      // is an ask of 1.5 at 100. A zero amount names no side and is skipped.
      if (!amount || *amount == 0) continue;
      (*amount > 0 ? bids : asks).push_back({parse_f64(row[0]), std::fabs(*amount), {}});
    }
  }
  // Best price first on both sides: the highest bid and the lowest ask.
  std::stable_sort(bids.begin(), bids.end(), [](const BookLevel& a, const BookLevel& b) { return a.price > b.price; });
  std::stable_sort(asks.begin(), asks.end(), [](const BookLevel& a, const BookLevel& b) { return a.price < b.price; });
  return make_orderbook(symbol, std::move(bids), std::move(asks));
}

std::string orders_path(std::string_view status) {
  const std::string word = lower(status);
  if (word == "open" || word == "live" || word == "pending") return kOrdersPath;
  if (word == "filled" || word == "closed" || word == "canceled" || word == "cancelled") return kHistoryPath;
  throw Error(fmt::format("unsupported orders status: {}", word));
}

std::vector<Order> parse_orders(const Json& reply) {
  std::vector<Order> orders;
  if (!reply.is_array()) return orders;
  for (const auto& row : reply) {
    if (!row.is_array()) continue;
    Order order;
    // dump() writes a numeric id as plain digits. A text is taken directly, because dump() would
    // put quotes around it.
    if (!row.empty()) order.id = row[0].is_string() ? row[0].get<std::string>() : row[0].dump();
    order.status = text_at(row, 13);
    // Amounts carry the side in their sign and shrink towards 0 as the order fills: initial -2
    // with remaining -0.5 is a sell of 2 with 1.5 filled.
    const double initial = at(row, 7);
    const double remaining = at(row, 6);
    order.side = initial > 0 ? "buy" : "sell";
    order.currency_pair = text_at(row, 3);
    order.quantity = std::fabs(initial);
    const double average = at(row, 17);
    // The average fill price once there is one, the order's own price until then. The amount below
    // follows this choice.
    order.price = average > 0 ? average : at(row, 16);
    order.amount = order.quantity * order.price;
    order.fees = 0;
    order.net_amount = order.amount;
    order.created_at = row.size() > 4 ? rest::iso_from_ms(row[4]) : std::string();
    const double filled = std::fabs(initial) - std::fabs(remaining);
    if (filled > 0) order.filled = filled;
    orders.push_back(std::move(order));
  }
  return orders;
}

std::string order_body(const OrderParams& params) {
  const std::string side = rest::order_side(params.side);
  rest::order_quantity(params.quantity);
  const std::string type = lower(params.order_type);
  std::string venue_type;
  if (type == "market") venue_type = "EXCHANGE MARKET";
  else if (type == "limit") venue_type = "EXCHANGE LIMIT";
  else throw Error(fmt::format("unsupported order type: {}", type));
  if (type == "limit" && !params.price) throw Error("limit order requires price");
  // The body has no side field; the sign says it. A sell of 0.5 goes out as -0.5, a buy as 0.5.
  const double amount = side == "sell" ? -std::fabs(params.quantity) : std::fabs(params.quantity);
  // nlohmann::json keeps object keys in byte order: amount, price, symbol, type.
  Json body = {{"amount", json::plain_number(amount)},
               {"symbol", to_symbol(params.currency_pair)},
               {"type", venue_type}};
  if (params.price) body["price"] = json::plain_number(*params.price);
  return body.dump();
}

std::string cancel_body(std::string_view id) {
  const std::string_view trimmed = trim(id);
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  const auto refuse = [&] { return Error(fmt::format("Bitfinex order id must be numeric: {}", id)); };
  if (digits.empty()) throw refuse();
  // Accumulated as a negative number, which reaches INT64_MIN too.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : digits) {
    if (c < '0' || c > '9') throw refuse();
    const int d = c - '0';
    // Tests the next step before taking it, since signed overflow is undefined. With value at
    // -922337203685477580, a digit 8 passes and lands exactly on INT64_MIN, while a digit 9 makes
    // the bound -922337203685477579 and is refused.
    if (value < (kMin + d) / 10) throw refuse();
    value = value * 10 - d;
  }
  if (!negative) {
    // INT64_MIN has no positive counterpart, so "9223372036854775808" is refused although the same
    // digits after a minus sign are accepted.
    if (value == kMin) throw refuse();
    value = -value;
  }
  return Json{{"id", value}}.dump();
}

std::vector<Instrument> parse_instruments(const Json& reply) {
  std::vector<Instrument> instruments;
  // The names arrive inside an outer array, as in [["BTCUSD","DOGE:USD"]], so the list itself is
  // reply[0].
  if (!reply.is_array() || reply.empty() || !reply[0].is_array()) return instruments;
  static constexpr std::string_view kQuotes[] = {"USDT", "USD", "UST", "EUR", "GBP", "JPY", "BTC", "ETH"};
  for (const auto& entry : reply[0]) {
    if (!entry.is_string()) continue;
    const std::string& p = entry.get_ref<const std::string&>();
    if (p.empty()) continue;
    std::string base;
    std::string quote;
    if (const auto colon = p.find(':'); colon != std::string::npos) {
      base = p.substr(0, colon);
      quote = p.substr(colon + 1);
    } else {
      if (p.size() < 3) continue;
      for (std::string_view q : kQuotes) {
        // The name must be longer than the quote, or the base would be empty: "ETHBTC" splits into
        // ETH and BTC. A name ending in none of the quotes leaves both parts empty and is dropped
        // below.
        if (p.size() > q.size() && std::string_view(p).substr(p.size() - q.size()) == q) {
          base = p.substr(0, p.size() - q.size());
          quote = q;
          break;
        }
      }
    }
    if (base.empty() || quote.empty()) continue;
    instruments.push_back({p, std::move(base), std::move(quote), "spot", {}});
  }
  return instruments;
}

// ------------------------------------------------------------ the adapter

namespace {

rest::TestHosts<rest::Endpoint> g_test_endpoint;

bool keys_given(const Credentials& credentials) {
  return !credentials.api_key.empty() && credentials.api_key != kKeylessWord;
}

}  // namespace

void use_endpoint_for_tests(std::optional<rest::Endpoint> endpoint) { g_test_endpoint.use(std::move(endpoint)); }

// keys_given() has to read the credentials before the closure moves them away. Members are
// initialised in declaration order, not in the order written here, so has_keys_ must stay declared
// ahead of client_.
BitfinexAdapter::BitfinexAdapter(Credentials credentials, rest::Endpoint endpoint, platform::runtime::Clock& clock)
    : has_keys_(keys_given(credentials)),
      client_(kVenue, std::move(endpoint),
              [credentials = std::move(credentials)](const rest::SignInput& in) {
                // Every signed request takes a nonce, whatever its fate.
                return sign_request(in, next_nonce(in.now_ms), credentials);
              },
              check_envelope, clock) {}

AdapterPtr BitfinexAdapter::create(std::string api_key, std::string secret) {
  // Read while the adapter is built, so a later use_endpoint_for_tests() does not move an existing
  // adapter.
  rest::Endpoint endpoint = g_test_endpoint.get_or(rest::Endpoint{kRestBase});
  return std::make_unique<BitfinexAdapter>(Credentials{std::move(api_key), std::move(secret)}, std::move(endpoint));
}

AdapterPtr BitfinexAdapter::from_items(const std::vector<std::string>& values) {
  if (values.size() != 2) throw Error("Bitfinex needs an API key and a secret key");
  return create(values[0], values[1]);
}

AdapterPtr BitfinexAdapter::keyless() { return create(kKeylessWord, kKeylessWord); }

Task<Json> BitfinexAdapter::public_get(std::string path, rest::Query query) const {
  return client_.public_get(under_base(path), std::move(query));
}

Task<Json> BitfinexAdapter::auth_post(std::string path, std::string body) const {
  // Checked before anything is signed, so a keyless adapter sends no request and uses up no nonce.
  if (!has_keys_) throw Error(kNoKeys);
  rest::Body json_body{std::move(body), "application/json"};
  co_return co_await client_.signed_post(under_base(path), std::move(json_body));
}

Task<std::vector<Balance>> BitfinexAdapter::get_balances() {
  // There are no parameters, but the empty object is still sent and is part of the signed text.
  auto reply = co_await auth_post(kWalletsPath, "{}");
  co_return parse_balances(reply);
}

Task<PriceData> BitfinexAdapter::get_price(std::string pair) {
  const std::string symbol = to_symbol(pair);
  auto reply = co_await public_get("v2/ticker/" + json::percent_encode(symbol));
  co_return parse_ticker(reply, symbol);
}

Task<Orderbook> BitfinexAdapter::get_orderbook(std::string pair) {
  const std::string symbol = to_symbol(pair);
  rest::Query query{{"len", "25"}};
  auto reply = co_await public_get("v2/book/" + json::percent_encode(symbol) + "/P0", std::move(query));
  co_return parse_book(reply, symbol);
}

Task<std::vector<Order>> BitfinexAdapter::get_orders(std::string status) {
  // Chosen before the request, so an unsupported status throws without taking a nonce.
  const std::string path = orders_path(status);
  auto reply = co_await auth_post(path, "{}");
  co_return parse_orders(reply);
}

Task<Json> BitfinexAdapter::place_order(OrderParams params, SendKey) {
  std::string body = order_body(params);
  co_return co_await auth_post(kSubmitPath, std::move(body));
}

Task<void> BitfinexAdapter::cancel_order(std::string id) {
  // An id that is not a 64-bit number throws here, before anything is sent.
  std::string body = cancel_body(id);
  co_await auth_post(kCancelPath, std::move(body));
}

Task<std::vector<Instrument>> BitfinexAdapter::get_instruments() {
  auto reply = co_await public_get(kPairsPath);
  co_return parse_instruments(reply);
}

}  // namespace zavro::broker::bitfinex
