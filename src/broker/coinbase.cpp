#include "broker/coinbase.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "platform/json_write.hpp"

namespace zavro::broker::coinbase {

namespace crypto = platform::crypto;
namespace json = platform::json;

// ------------------------------------------------------------ constants

namespace {

constexpr const char* kKeyNotRecognised =
    "Coinbase private key not recognized \u2014 expected an EC private key PEM (ES256, "
    "'-----BEGIN EC PRIVATE KEY-----') or a base64 Ed25519 secret. Make sure the whole key (all lines) was "
    "pasted.";
constexpr const char* kSignatureFailed = "signature operation failed";

constexpr const char* kAccounts = "/api/v3/brokerage/accounts";
constexpr const char* kProducts = "/api/v3/brokerage/products/";
constexpr const char* kBestBidAsk = "/api/v3/brokerage/best_bid_ask";
constexpr const char* kProductBook = "/api/v3/brokerage/product_book";
constexpr const char* kHistoricalOrders = "/api/v3/brokerage/orders/historical/batch";
constexpr const char* kOrders = "/api/v3/brokerage/orders";
constexpr const char* kBatchCancel = "/api/v3/brokerage/orders/batch_cancel";
constexpr const char* kMarketProducts = "/api/v3/brokerage/market/products";

rest::TestHosts<rest::Endpoint> g_endpoint;

// Lenient paths into a reply: a missing key, a wrong type or an empty
// array gives the missing value, and so does every step after it.
using json::member;
using json::missing;
using json::text;
using json::text_opt;

const Json& first(const Json& value) {
  if (!value.is_array() || value.empty()) return missing();
  return value.front();
}

using rest::lower;
using json::number_or_zero;
using rest::upper;

// ------------------------------------------------------------ key recognition

std::string unescape_line_breaks(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\\' && i + 1 < in.size() && in[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Length of the Unicode White_Space character encoded at `i`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned b0 = byte(0);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;                  // U+0085, U+00A0
  if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;                      // U+1680
  if (b0 == 0xE2 && byte(1) == 0x80) {
    const unsigned b2 = byte(2);
    if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;                      // U+205F
  if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;                      // U+3000
  return 0;
}

std::string without_white_space(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    if (auto n = white_space_at(in, i)) {
      i += n;
      continue;
    }
    out += in[i++];
  }
  return out;
}

std::optional<std::string> decode_secret(std::string_view compact) {
  try {
    return crypto::base64_decode(compact);
  } catch (const crypto::CryptoError&) {
  }
  std::string_view unpadded = compact;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.remove_suffix(1);
  // Decoding "" as nothing would make an empty key look like a secret.
  if (unpadded.empty()) return std::nullopt;
  try {
    return crypto::base64url_decode(unpadded);
  } catch (const crypto::CryptoError&) {
  }
  return std::nullopt;
}

// ------------------------------------------------------------ signing

std::string sign_jwt(std::string_view alg, const JwtFields& f, const auto& sign) {
  const Json header = {{"alg", alg}, {"kid", f.key_name}, {"nonce", f.nonce}, {"typ", "JWT"}};
  const Json claims = {{"exp", f.now_s + kJwtLifetimeSeconds},
                       {"iss", "cdp"},
                       {"nbf", f.now_s},
                       {"sub", f.key_name},
                       {"uri", fmt::format("{} {}{}", f.method, f.host, f.path)}};
  // Json keeps members in byte order of their names, which is the order the
  // venue's examples show.
  std::string input = crypto::base64url_encode(header.dump()) + "." + crypto::base64url_encode(claims.dump());
  std::string signature;
  try {
    signature = sign(input);
  } catch (const std::exception&) {
    throw Error(kSignatureFailed);
  }
  if (signature.size() != 64) throw Error(kSignatureFailed);
  return input + "." + crypto::base64url_encode(signature);
}

std::int64_t seconds_of(std::int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

// The credential of one request: a JWT made now, or the sign-in's token.
rest::Signer signer_for(std::shared_ptr<const Auth> auth, std::string key_name, std::string host) {
  return [auth = std::move(auth), key_name = std::move(key_name),
          host = std::move(host)](const rest::SignInput& in) -> rest::Signature {
    const std::string nonce = random_hex();
    const JwtFields fields{key_name, in.method, host, in.path, seconds_of(in.now_ms), nonce};
    std::string token;
    if (const auto* es = std::get_if<Es256Key>(auth.get())) {
      token = make_jwt(*es, fields);
    } else if (const auto* ed = std::get_if<Ed25519Key>(auth.get())) {
      token = make_jwt(*ed, fields);
    } else if (const auto* oauth = std::get_if<OAuthToken>(auth.get())) {
      token = oauth->access_token;
    } else {
      throw Error(kNotConnected);
    }
    return {{{"Authorization", "Bearer " + token}}};
  };
}

// The public market path that serves `path` for an adapter without
// credentials, or none.
std::optional<std::string> public_path(std::string_view path) {
  constexpr std::string_view prefix = kPathPrefix;
  if (!path.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = path.substr(prefix.size());
  if (rest != "product_book" && !rest.starts_with("products/")) return std::nullopt;
  return std::string(kMarketPrefix) + std::string(rest);
}

}  // namespace

const rest::Venue& venue() {
  static const rest::Venue kVenue{.name = "Coinbase", .timeout = std::chrono::seconds(15)};
  return kVenue;
}

rest::Endpoint default_endpoint() { return g_endpoint.get_or(rest::Endpoint{kRestBase}); }

void use_endpoint(std::optional<rest::Endpoint> endpoint) { g_endpoint.use(std::move(endpoint)); }

Auth recognise_key(std::string_view private_key) {
  const std::string pem = unescape_line_breaks(private_key);
  try {
    // Loads the key (PKCS#8 or SEC1) and insists on P-256.
    return Es256Key{crypto::es256_private_scalar(pem)};
  } catch (const crypto::CryptoError&) {
  }
  if (auto secret = decode_secret(without_white_space(private_key))) {
    if (secret->size() == 32 || secret->size() == 64) return Ed25519Key{secret->substr(0, 32)};
  }
  throw Error(kKeyNotRecognised);
}

std::string make_jwt(const Es256Key& key, const JwtFields& fields) {
  return sign_jwt("ES256", fields, [&](const std::string& input) { return crypto::es256_sign_raw(key.scalar, input); });
}

std::string make_jwt(const Ed25519Key& key, const JwtFields& fields) {
  return sign_jwt("EdDSA", fields, [&](const std::string& input) { return crypto::ed25519_sign(key.seed, input); });
}

std::string random_hex() { return crypto::hex_encode(crypto::random_bytes(16)); }

std::string host_of(std::string_view base_url) {
  std::string_view host = base_url;
  if (auto scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.starts_with('[')) return std::string(host.substr(0, host.find(']') + 1));
  return std::string(host.substr(0, host.find(':')));
}

// ------------------------------------------------------------ pairs

std::string to_product_id(std::string_view pair) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto begin = pair.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  std::string id = upper(pair.substr(begin, pair.find_last_not_of(kSpace) - begin + 1));
  if (id.find('-') != std::string::npos) return id;
  if (id.find('/') != std::string::npos) {
    std::replace(id.begin(), id.end(), '/', '-');
    return id;
  }
  for (std::string_view quote : {"USDT", "USDC", "USD", "BTC", "ETH"}) {
    if (id.size() > quote.size() && std::string_view(id).ends_with(quote))
      return id.substr(0, id.size() - quote.size()) + "-" + std::string(quote);
  }
  return id;
}

std::string product_segment(std::string_view product_id) {
  if (product_id.empty() || product_id == "." || product_id == "..")
    throw Error(fmt::format("not a Coinbase product id: \"{}\"", product_id));
  return json::percent_encode(product_id);
}

// ------------------------------------------------------------ replies

std::vector<Balance> parse_balances(const Json& reply) {
  std::vector<Balance> balances;
  const Json& accounts = member(reply, "accounts");
  if (!accounts.is_array()) return balances;
  for (const auto& account : accounts) {
    std::string currency = text(member(account, "currency"));
    if (currency.empty()) continue;
    const double available = number_or_zero(member(member(account, "available_balance"), "value"));
    const double hold = number_or_zero(member(member(account, "hold"), "value"));
    if (available + hold == 0) continue;
    balances.push_back({std::move(currency), available + hold, available, std::nullopt});
  }
  return balances;
}

PriceData parse_price(const Json& product, const Json& book, std::string product_id) {
  PriceData price;
  price.pair = std::move(product_id);
  if (!product.is_object()) throw Error(fmt::format("Coinbase ticker: unreadable product {}", price.pair));
  price.bid = rest::price_opt(member(first(member(book, "bids")), "price"));
  price.ask = rest::price_opt(member(first(member(book, "asks")), "price"));
  price.last = rest::price_opt(member(product, "price"));
  price.volume = json::number_opt(member(product, "volume_24h"));
  return price;
}

namespace {

std::vector<BookLevel> levels(const Json& side) {
  std::vector<BookLevel> out;
  if (!side.is_array()) return out;
  out.reserve(side.size());
  for (const auto& level : side)
    if (auto read = rest::book_level(member(level, "price"), member(level, "size"))) out.push_back(std::move(*read));
  return out;
}

Order parse_order(const Json& row) {
  const Json& configurations = member(row, "order_configuration");
  // The venue sends one key ("limit_limit_gtc"); Json keeps keys sorted, so
  // the first is the first in byte order.
  const Json& configuration =
      configurations.is_object() && !configurations.empty() ? *configurations.begin() : missing();
  const double base_size = number_or_zero(member(configuration, "base_size"));
  const double limit_price = number_or_zero(member(configuration, "limit_price"));
  const double filled_size = number_or_zero(member(row, "filled_size"));
  const double average = number_or_zero(member(row, "average_filled_price"));
  const double filled_value = number_or_zero(member(row, "filled_value"));
  const double total_fees = number_or_zero(member(row, "total_fees"));

  Order order;
  order.id = text(member(row, "order_id"));
  if (auto client_id = text(member(row, "client_order_id")); !client_id.empty()) order.order_id = client_id;
  order.status = text(member(row, "status"));
  order.side = lower(text(member(row, "side")));
  order.currency_pair = text(member(row, "product_id"));
  order.created_at = text(member(row, "created_time"));
  order.quantity = base_size > 0 ? base_size : filled_size;
  order.price = average > 0 ? average : limit_price;
  order.amount = filled_value > 0 ? filled_value : order.quantity * order.price;
  order.fees = std::abs(total_fees);
  order.net_amount = order.amount - order.fees;
  if (filled_size > 0) order.filled = filled_size;
  return order;
}

}  // namespace

Orderbook parse_orderbook(const Json& reply, std::string product_id) {
  const Json& book = member(reply, "pricebook");
  return make_orderbook(std::move(product_id), levels(member(book, "bids")), levels(member(book, "asks")),
                        text_opt(member(book, "time")));
}

std::vector<Order> parse_orders(const Json& reply) {
  std::vector<Order> orders;
  const Json& rows = member(reply, "orders");
  if (!rows.is_array()) return orders;
  for (const auto& row : rows) orders.push_back(parse_order(row));
  return orders;
}

std::vector<Candle> parse_candles(const Json& reply) {
  std::vector<Candle> candles;
  const Json& rows = member(reply, "candles");
  if (!rows.is_array()) return candles;
  // A row with a value that does not read is left out, never read as 0.
  for (const auto& row : rows)
    if (auto candle = rest::candle_of(json::number_opt(member(row, "start")), member(row, "open"), member(row, "high"),
                                      member(row, "low"), member(row, "close")))
      candles.push_back(*candle);
  std::stable_sort(candles.begin(), candles.end(), [](const Candle& a, const Candle& b) { return a[0] < b[0]; });
  return candles;
}

std::vector<Instrument> parse_instruments(const Json& reply) {
  std::vector<Instrument> instruments;
  const Json& products = member(reply, "products");
  if (!products.is_array()) return instruments;
  for (const auto& product : products) {
    const Json& type = member(product, "product_type");
    const Json& status = member(product, "status");
    if (!type.is_string() || type.get<std::string>() != "SPOT") continue;
    if (!status.is_string() || status.get<std::string>() != "online") continue;
    std::string id = text(member(product, "product_id"));
    const auto dash = id.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == id.size()) continue;
    std::string base = id.substr(0, dash);
    std::string quote = id.substr(dash + 1);
    instruments.push_back({std::move(id), std::move(base), std::move(quote), "spot", std::nullopt});
  }
  return instruments;
}

std::string orders_status_word(std::string_view status) {
  const std::string word = lower(status);
  if (word.empty() || word == "open" || word == "live" || word == "pending") return "OPEN";
  if (word == "filled") return "FILLED";
  if (word == "canceled" || word == "cancelled") return "CANCELLED";
  throw Error(fmt::format("unsupported orders status: {}", word));
}

Json order_body(const OrderParams& params, std::string_view client_order_id,
                const std::optional<std::string>& retail_portfolio_id) {
  const std::string side = upper(rest::order_side(params.side));
  rest::order_quantity(params.quantity);
  const std::string type = lower(params.order_type);
  Json configuration;
  if (type == "limit") {
    if (!params.price) throw Error("limit order requires price");
    configuration["limit_limit_gtc"] = {{"base_size", json::plain_number(params.quantity)},
                                        {"limit_price", json::plain_number(*params.price)},
                                        {"post_only", false}};
  } else if (type == "market") {
    configuration["market_market_ioc"] = {{"base_size", json::plain_number(params.quantity)}};
  } else {
    throw Error(fmt::format("unsupported order type: {}", type));
  }
  Json body = {{"client_order_id", client_order_id},
               {"order_configuration", std::move(configuration)},
               {"product_id", to_product_id(params.currency_pair)},
               {"side", side}};
  if (retail_portfolio_id) body["retail_portfolio_id"] = *retail_portfolio_id;
  return body;
}

namespace {

// Coinbase's failure reasons that say an order was not created: its
// parameters, the account's funds, the product or the account not open to
// it. Any other reason ("UNKNOWN_FAILURE_REASON" among them) leaves the
// outcome unknown.
constexpr std::string_view kRefusalReasons[] = {
    "UNSUPPORTED_ORDER_CONFIGURATION", "INVALID_SIDE", "INVALID_PRODUCT_ID", "INVALID_SIZE_PRECISION",
    "INVALID_PRICE_PRECISION", "INSUFFICIENT_FUND", "INVALID_LEDGER_BALANCE", "ORDER_ENTRY_DISABLED",
    "INELIGIBLE_PAIR", "INVALID_LIMIT_PRICE_POST_ONLY", "INVALID_LIMIT_PRICE", "INVALID_NO_LIQUIDITY",
    "INVALID_REQUEST", "COMMANDER_REJECTED_NEW_ORDER", "INSUFFICIENT_FUNDS", "INVALID_ORDER_TYPE",
    "PREVIEW_INVALID_BASE_SIZE_TOO_SMALL", "PREVIEW_INSUFFICIENT_FUND"};

FailureKind reason_kind(const Json& error) {
  for (const char* name : {"error", "preview_failure_reason", "new_order_failure_reason"}) {
    const Json& reason = member(error, name);
    if (!reason.is_string()) continue;
    for (std::string_view refusal : kRefusalReasons)
      if (reason.get_ref<const std::string&>() == refusal) return FailureKind::refused;
  }
  return FailureKind::unknown;
}

}  // namespace

Json check_order_reply(Json reply) {
  // Only an explicit false is a refusal. A 2xx reply without it may stand
  // for an order the venue holds; calling it rejected would invite the user
  // to place the same order again.
  const Json& success = member(reply, "success");
  if (!success.is_boolean() || success.get<bool>()) return reply;
  const Json& error = member(reply, "error_response");
  std::string why = text(member(error, "message"));
  if (!member(error, "message").is_string()) why = text(member(error, "error"));
  if (!member(error, "message").is_string() && !member(error, "error").is_string()) why = "unknown";
  throw Error(fmt::format("Coinbase place_order rejected: {}", why), reason_kind(error));
}

void check_cancel_reply(const Json& reply) {
  const Json& result = first(member(reply, "results"));
  const Json& success = member(result, "success");
  if (success.is_boolean() && success.get<bool>()) return;
  const Json& reason = member(result, "failure_reason");
  throw Error(fmt::format("Coinbase cancel_order failed: {}", reason.is_string() ? reason.get<std::string>() : "unknown"));
}

Granularity granularity(std::string_view timeframe) {
  if (timeframe == "1m") return {"ONE_MINUTE", 60, 18000};
  if (timeframe == "1D") return {"FIFTEEN_MINUTE", 900, 270000};
  if (timeframe == "1M") return {"SIX_HOUR", 21600, 6480000};
  if (timeframe == "3M") return {"ONE_DAY", 86400, 25920000};
  return {"ONE_HOUR", 3600, 1080000};  // "1W" and every other token
}

std::pair<std::int64_t, std::int64_t> candle_window(const Granularity& g, std::int64_t now_s, std::int64_t before) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t end = before <= kMin ? kMin : std::min(now_s, before - 1);
  const std::int64_t start = end < kMin + g.span_seconds ? kMin : end - g.span_seconds;
  return {start, end};
}

// ------------------------------------------------------------ the adapter

std::unique_ptr<CoinbaseAdapter> CoinbaseAdapter::with_key(std::string key_name, std::string_view private_key,
                                                           std::optional<rest::Endpoint> endpoint, Clock& clock) {
  auto auth = recognise_key(private_key);
  return std::make_unique<CoinbaseAdapter>(std::move(auth), std::move(key_name),
                                           endpoint ? std::move(*endpoint) : default_endpoint(), clock);
}

std::unique_ptr<CoinbaseAdapter> CoinbaseAdapter::with_oauth(std::string access_token,
                                                             std::optional<std::string> retail_portfolio_id,
                                                             std::optional<rest::Endpoint> endpoint, Clock& clock) {
  return std::make_unique<CoinbaseAdapter>(OAuthToken{std::move(access_token), std::move(retail_portfolio_id)},
                                           std::string(), endpoint ? std::move(*endpoint) : default_endpoint(),
                                           clock);
}

std::unique_ptr<CoinbaseAdapter> CoinbaseAdapter::without_keys(std::optional<rest::Endpoint> endpoint,
                                                               Clock& clock) {
  return std::make_unique<CoinbaseAdapter>(NoCredentials{}, std::string(),
                                           endpoint ? std::move(*endpoint) : default_endpoint(), clock);
}

CoinbaseAdapter::CoinbaseAdapter(Auth auth, std::string key_name, rest::Endpoint endpoint, Clock& clock)
    : auth_(std::make_shared<const Auth>(std::move(auth))),
      key_name_(std::move(key_name)),
      client_(venue(), endpoint, signer_for(auth_, key_name_, host_of(endpoint.base_url)), rest::no_envelope,
              clock),
      clock_(&clock) {}

bool CoinbaseAdapter::has_credentials() const { return !std::holds_alternative<NoCredentials>(*auth_); }

Task<Json> CoinbaseAdapter::get(std::string path, rest::Query query) const {
  if (!has_credentials()) {
    auto market = public_path(path);
    if (!market) throw Error(kNotConnected);
    co_return co_await client_.public_get(std::move(*market), std::move(query));
  }
  co_return co_await client_.signed_get(std::move(path), std::move(query));
}

Task<Json> CoinbaseAdapter::post(std::string path, Json body) const {
  if (!has_credentials()) throw Error(kNotConnected);
  auto request = rest::Body::json(body);
  co_return co_await client_.signed_post(std::move(path), std::move(request));
}

Task<std::vector<Balance>> CoinbaseAdapter::get_balances() {
  rest::Query query{{"limit", "250"}};
  auto reply = co_await get(kAccounts, std::move(query));
  co_return parse_balances(reply);
}

Task<PriceData> CoinbaseAdapter::get_price(std::string pair) {
  std::string id = to_product_id(pair);
  std::string product_path = kProducts + product_segment(id);
  auto product = co_await get(std::move(product_path));
  Json book;
  if (has_credentials()) {
    rest::Query query{{"product_ids", id}};
    auto reply = co_await get(kBestBidAsk, std::move(query));
    book = first(member(reply, "pricebooks"));
  } else {
    rest::Query query{{"product_id", id}, {"limit", "1"}};
    auto reply = co_await get(kProductBook, std::move(query));
    book = member(reply, "pricebook");
  }
  co_return parse_price(product, book, std::move(id));
}

Task<Orderbook> CoinbaseAdapter::get_orderbook(std::string pair) {
  std::string id = to_product_id(pair);
  rest::Query query{{"product_id", id}, {"limit", "20"}};
  auto reply = co_await get(kProductBook, std::move(query));
  co_return parse_orderbook(reply, std::move(id));
}

Task<std::vector<Order>> CoinbaseAdapter::get_orders(std::string status) {
  const std::string word = orders_status_word(status);
  rest::Query query{{"order_status", word}, {"limit", "100"}};
  auto reply = co_await get(kHistoricalOrders, std::move(query));
  co_return parse_orders(reply);
}

Task<Json> CoinbaseAdapter::place_order(OrderParams params, SendKey) {
  const auto* oauth = std::get_if<OAuthToken>(auth_.get());
  const std::optional<std::string> portfolio = oauth ? oauth->retail_portfolio_id : std::nullopt;
  Json body = order_body(params, random_hex(), portfolio);
  auto reply = co_await post(kOrders, std::move(body));
  co_return check_order_reply(std::move(reply));
}

Task<void> CoinbaseAdapter::cancel_order(std::string id) {
  Json body = {{"order_ids", Json::array({id})}};
  auto reply = co_await post(kBatchCancel, std::move(body));
  check_cancel_reply(reply);
}

Task<std::vector<Candle>> CoinbaseAdapter::get_ohlcv(std::string pair, std::string timeframe) {
  co_return co_await get_ohlcv_before(std::move(pair), std::move(timeframe),
                                      std::numeric_limits<std::int64_t>::max());
}

Task<std::vector<Candle>> CoinbaseAdapter::get_ohlcv_before(std::string pair, std::string timeframe,
                                                            std::int64_t before) {
  std::string id = to_product_id(pair);
  const Granularity g = granularity(timeframe);
  const auto [start, end] = candle_window(g, seconds_of(clock_->now_ms()), before);
  rest::Query query{{"start", std::to_string(start)}, {"end", std::to_string(end)}, {"granularity", g.name}};
  std::string path = kProducts + product_segment(id) + "/candles";
  auto reply = co_await get(std::move(path), std::move(query));
  co_return parse_candles(reply);
}

Task<std::vector<Instrument>> CoinbaseAdapter::get_instruments() {
  // Always the public listing, whatever the credentials.
  auto reply = co_await client_.public_get(kMarketProducts);
  co_return parse_instruments(reply);
}

}  // namespace zavro::broker::coinbase
