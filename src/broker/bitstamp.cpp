#include "broker/bitstamp.hpp"

#include <atomic>
#include <chrono>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "platform/json_write.hpp"

namespace zavro::broker::bitstamp {

namespace json = platform::json;

// ------------------------------------------------------------ constants

const rest::Venue kVenue{.name = "Bitstamp",
                         .timeout = std::chrono::seconds(15),
                         .status_error = "{venue} HTTP {status}: {body}",
                         .parse_error = "{venue} response parse: {error} — body: {body}"};

constexpr const char* kBalancesPath = "/api/v2/account_balances/";
constexpr const char* kOpenOrdersPath = "/api/v2/open_orders/all/";
constexpr const char* kCancelPath = "/api/v2/cancel_order/";
constexpr const char* kPairsPath = "/api/v2/trading-pairs-info/";

constexpr const char* kNoKeys =
    "Bitstamp has no API keys in this adapter: add bitstamp_api_key and bitstamp_secret_key to trade or read the "
    "account";

namespace {

// Taken by every signed request of the process, so two nonces made in the
// same nanosecond still differ.
std::atomic<std::uint64_t> g_counter{0};

using json::array_member;
using json::member_number;
using rest::lower;
using rest::member;
using json::member_number_opt;
using rest::upper;

bool text_is(const Json& object, std::string_view key, std::string_view expected) {
  const Json* value = member(object, key);
  return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

}  // namespace

// ------------------------------------------------------------ signing

std::string hex_upper(std::string_view bytes) { return upper(platform::crypto::hex_encode(bytes)); }

std::string signed_message(const SignParts& parts) {
  const std::string_view content_type = parts.body.empty() ? std::string_view() : std::string_view(kFormType);
  return fmt::format("BITSTAMP {}POST{}{}{}{}{}v2{}", parts.api_key, parts.host, parts.path, content_type,
                     parts.nonce, std::max<std::int64_t>(parts.timestamp_ms, 0), parts.body);
}

std::string sign(const SignParts& parts, std::string_view api_secret) {
  return hex_upper(platform::crypto::hmac_sha256(api_secret, signed_message(parts)));
}

rest::Headers auth_headers(const SignParts& parts, std::string_view api_secret) {
  return {{"X-Auth", fmt::format("BITSTAMP {}", parts.api_key)},
          {"X-Auth-Signature", sign(parts, api_secret)},
          {"X-Auth-Nonce", std::string(parts.nonce)},
          {"X-Auth-Timestamp", std::to_string(std::max<std::int64_t>(parts.timestamp_ms, 0))},
          {"X-Auth-Version", "v2"}};
}

std::string nonce_text(std::int64_t time_ns, std::uint64_t counter) { return fmt::format("{}{}", time_ns, counter); }

std::string next_nonce() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto wide = std::chrono::duration_cast<std::chrono::duration<long double, std::nano>>(since).count();
  std::int64_t ns = 0;
  if (wide < static_cast<long double>(std::numeric_limits<std::int64_t>::max()) &&
      wide > static_cast<long double>(std::numeric_limits<std::int64_t>::min()))
    ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  else
    ns = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() * 1'000'000;
  return nonce_text(ns, g_counter.fetch_add(1));
}

std::string host_of(std::string_view base_url) {
  std::string_view rest = base_url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(0, rest.find(']') + 1));
  return std::string(rest.substr(0, rest.find(':')));
}

// ------------------------------------------------------------ small readers

std::string to_symbol(std::string_view pair) {
  std::string s = lower(rest::joined(pair));
  if (s.ends_with("usdt") || s.ends_with("usdc")) s.resize(s.size() - 1);
  return s;
}

std::string api_path(std::initializer_list<std::string_view> segments) {
  std::string path = "/api/v2/";
  for (auto segment : segments) {
    path += json::percent_encode(segment);
    path += '/';
  }
  return path;
}

// ------------------------------------------------------------ parsers

std::vector<Balance> parse_balances(const Json& reply) {
  std::vector<Balance> balances;
  if (!reply.is_array()) return balances;
  for (const auto& row : reply) {
    const double total = member_number(row, "total");
    const double available = member_number(row, "available");
    if (total == 0 && available == 0) continue;
    balances.push_back({upper(json::member_text(row, "currency")), total, available, {}});
  }
  return balances;
}

PriceData parse_ticker(const Json& reply, const std::string& symbol) {
  return {symbol,
          rest::member_price_opt(reply, "ask"),
          rest::member_price_opt(reply, "bid"),
          rest::member_price_opt(reply, "last"),
          member_number_opt(reply, "high"),
          member_number_opt(reply, "low"),
          member_number_opt(reply, "volume")};
}

namespace {


std::string id_text(const Json& row) {
  const Json* id = member(row, "id");
  if (!id) return {};
  if (id->is_string()) return id->get<std::string>();
  if (id->is_number_unsigned()) {
    const auto value = id->get<std::uint64_t>();
    return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::to_string(value)
                                                                                        : std::string();
  }
  if (id->is_number_integer()) return std::to_string(id->get<std::int64_t>());
  return {};
}

}  // namespace

Orderbook parse_book(const Json& reply, const std::string& symbol) {
  return make_orderbook(symbol, rest::book_levels(reply, "bids"), rest::book_levels(reply, "asks"));
}

std::vector<Order> parse_orders(const Json& reply) {
  std::vector<Order> orders;
  if (!reply.is_array()) return orders;
  for (const auto& row : reply) {
    Order order;
    order.id = id_text(row);
    order.status = "open";
    order.side = text_is(row, "type", "0") ? "buy" : text_is(row, "type", "1") ? "sell" : "";
    order.currency_pair = json::member_text(row, "currency_pair");
    order.created_at = json::member_text(row, "datetime");
    order.quantity = member_number(row, "amount");
    order.price = member_number(row, "price");
    order.amount = order.quantity * order.price;
    order.fees = 0;
    order.net_amount = order.quantity * order.price;
    orders.push_back(std::move(order));
  }
  return orders;
}

std::vector<Instrument> parse_instruments(const Json& reply) {
  std::vector<Instrument> instruments;
  if (!reply.is_array()) return instruments;
  for (const auto& row : reply) {
    if (!text_is(row, "trading", "Enabled")) continue;
    const std::string symbol = json::member_text(row, "url_symbol");
    const std::string name = json::member_text(row, "name");
    const auto slash = name.find('/');
    if (symbol.empty() || slash == std::string::npos || slash == 0 || slash + 1 == name.size()) continue;
    instruments.push_back({symbol, name.substr(0, slash), name.substr(slash + 1), "spot", {}});
  }
  return instruments;
}

OrderRequest order_request(const OrderParams& params) {
  const std::string side = rest::order_side(params.side);
  rest::order_quantity(params.quantity);
  const std::string type = lower(params.order_type);
  if (type == "limit" && !params.price) throw Error("limit order requires price");
  if (type != "limit" && type != "market") throw Error(fmt::format("unsupported order type: {}", params.order_type));
  const std::string symbol = to_symbol(params.currency_pair);
  rest::Query form{{"amount", json::plain_number(params.quantity)}};
  if (type == "limit") {
    form.add("price", json::plain_number(*params.price));
    return {api_path({side, symbol}), std::move(form)};
  }
  return {api_path({side, "market", symbol}), std::move(form)};
}

void check_envelope(const Json& reply, std::string_view body) {
  if (!text_is(reply, "status", "error")) return;
  const Json* reason = member(reply, "reason");
  throw Error(fmt::format("Bitstamp error: {}", reason ? reason->dump() : std::string(body)));
}

// ------------------------------------------------------------ the adapter

namespace {

rest::TestHosts<rest::Endpoint> g_test_endpoint;

bool keys_given(const Credentials& credentials) {
  return !credentials.api_key.empty() && credentials.api_key != kKeylessWord;
}

rest::Signer signer_for(Credentials credentials, std::string host) {
  return [credentials = std::move(credentials), host = std::move(host)](const rest::SignInput& in) {
    const std::string nonce = next_nonce();
    const SignParts parts{credentials.api_key, host, in.path, nonce, in.now_ms, in.body};
    return rest::Signature{auth_headers(parts, credentials.api_secret)};
  };
}

}  // namespace

void use_endpoint_for_tests(std::optional<rest::Endpoint> endpoint) { g_test_endpoint.use(std::move(endpoint)); }

BitstampAdapter::BitstampAdapter(Credentials credentials, rest::Endpoint endpoint, platform::runtime::Clock& clock)
    : has_keys_(keys_given(credentials)),
      client_(kVenue, endpoint, signer_for(std::move(credentials), host_of(endpoint.base_url)), rest::no_envelope,
              clock) {}

AdapterPtr BitstampAdapter::create(std::string api_key, std::string secret) {
  rest::Endpoint endpoint = g_test_endpoint.get_or(rest::Endpoint{kRestBase});
  return std::make_unique<BitstampAdapter>(Credentials{std::move(api_key), std::move(secret)}, std::move(endpoint));
}

AdapterPtr BitstampAdapter::from_items(const std::vector<std::string>& values) {
  if (values.size() != 2) throw Error("Bitstamp needs an API key and a secret key");
  return create(values[0], values[1]);
}

AdapterPtr BitstampAdapter::keyless() { return create(kKeylessWord, kKeylessWord); }

void BitstampAdapter::require_keys() const {
  if (!has_keys_) throw Error(kNoKeys);
}

Task<Json> BitstampAdapter::public_get(std::string path) const { return client_.public_get(std::move(path)); }

Task<Json> BitstampAdapter::signed_post(std::string path, rest::Query form) const {
  require_keys();
  // An empty form goes as no body at all: no content type either, and the
  // signed text holds "" in both places.
  std::optional<rest::Body> body;
  if (!form.empty()) body = rest::Body::form(form);
  rest::Call call{"POST", std::move(path), {}, std::move(body), {}, true};
  auto response = co_await client_.send(std::move(call));
  Json reply = client_.read(response, "POST");
  check_envelope(reply, response.body);
  co_return reply;
}

Task<std::vector<Balance>> BitstampAdapter::get_balances() {
  auto reply = co_await signed_post(kBalancesPath);
  co_return parse_balances(reply);
}

Task<PriceData> BitstampAdapter::get_price(std::string pair) {
  const std::string symbol = to_symbol(pair);
  std::string path = api_path({"ticker", symbol});
  auto reply = co_await public_get(std::move(path));
  co_return parse_ticker(reply, symbol);
}

Task<Orderbook> BitstampAdapter::get_orderbook(std::string pair) {
  const std::string symbol = to_symbol(pair);
  std::string path = api_path({"order_book", symbol});
  auto reply = co_await public_get(std::move(path));
  co_return parse_book(reply, symbol);
}

Task<std::vector<Order>> BitstampAdapter::get_orders(std::string status) {
  const std::string word = lower(status);
  if (word == "filled" || word == "closed") co_return std::vector<Order>{};
  auto reply = co_await signed_post(kOpenOrdersPath);
  co_return parse_orders(reply);
}

Task<Json> BitstampAdapter::place_order(OrderParams params, SendKey) {
  OrderRequest request = order_request(params);
  co_return co_await signed_post(std::move(request.path), std::move(request.form));
}

Task<void> BitstampAdapter::cancel_order(std::string id) {
  rest::Query form{{"id", id}};
  co_await signed_post(kCancelPath, std::move(form));
}

Task<std::vector<Instrument>> BitstampAdapter::get_instruments() {
  auto reply = co_await public_get(kPairsPath);
  co_return parse_instruments(reply);
}

}  // namespace zavro::broker::bitstamp
