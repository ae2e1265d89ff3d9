/*
 * Serves scripted replies on a fake server and, outside the public market paths, checks the bearer
 * credential before giving them. serve registers a path, and its responder calls State::check,
 * which decodes the token, tests its header, claims and times against the configured keys and
 * clock, and verifies the signature last. A refusal reaches the client as a bare 401, while the
 * reason is kept for the test to read. The state is shared between the object and its responders,
 * and its mutex guards the recorded lists.
 */
#include "fakes/fake_coinbase.hpp"

#include <fmt/format.h>

#include "platform/crypto.hpp"

namespace zavro::fakes {

using Json = nlohmann::json;
namespace crypto = platform::crypto;

namespace coinbase_examples {

Json accounts() {
  return Json::parse(R"json({
    "accounts": [
      {"uuid": "8bfc20d7-f7c6-4422-bf07-8243ca4169fe", "name": "BTC Wallet", "currency": "BTC",
       "available_balance": {"value": "1.23", "currency": "BTC"}, "default": false, "active": true,
       "created_at": "2021-05-31T09:59:59Z", "updated_at": "2021-05-31T09:59:59Z", "deleted_at": null,
       "type": "ACCOUNT_TYPE_CRYPTO", "ready": true, "hold": {"value": "0.02", "currency": "BTC"},
       "retail_portfolio_id": "b87a2d3f-8a1e-49b3-a4ea-402d8c389aca"},
      {"uuid": "0d9d8c8b-0f44-4d53-8f53-8b3c0d8e1b2a", "name": "ETH Wallet", "currency": "ETH",
       "available_balance": {"value": "0", "currency": "ETH"}, "default": false, "active": true,
       "type": "ACCOUNT_TYPE_CRYPTO", "ready": true, "hold": {"value": "0", "currency": "ETH"}},
      {"uuid": "5a0c7e1f-2b3d-4c5e-8f9a-0b1c2d3e4f50", "name": "Cash (USD)", "currency": "USD",
       "available_balance": {"value": "250.5", "currency": "USD"}, "default": true, "active": true,
       "type": "ACCOUNT_TYPE_FIAT", "ready": true, "hold": {"value": "10", "currency": "USD"}}
    ],
    "has_next": false, "cursor": "", "size": 3
  })json");
}

Json product(const std::string& product_id) {
  Json reply = Json::parse(R"json({
    "price": "140.21", "price_percentage_change_24h": "9.43%", "volume_24h": "1908432",
    "volume_percentage_change_24h": "9.43%", "base_increment": "0.00000001", "quote_increment": "0.00000001",
    "quote_min_size": "0.00000001", "quote_max_size": "1000", "base_min_size": "0.00000001",
    "base_max_size": "1000", "base_name": "Bitcoin", "quote_name": "US Dollar", "watched": true,
    "is_disabled": false, "new": true, "status": "online", "cancel_only": false, "limit_only": false,
    "post_only": false, "trading_disabled": false, "auction_mode": false, "product_type": "SPOT",
    "quote_currency_id": "USD", "base_currency_id": "BTC", "mid_market_price": "140.22"
  })json");
  // Just the id follows the argument; the currency fields stay BTC and USD for any product.
  reply["product_id"] = product_id;
  return reply;
}

// A two-element list that begins with a text reads as an object member in nlohmann JSON, so the
// price and size pairs form objects, and Json::array keeps the lists around them as lists.
Json best_bid_ask(const std::string& product_id) {
  return Json{{"pricebooks",
               Json::array({{{"product_id", product_id},
                             {"bids", Json::array({{{"price", "140.20"}, {"size", "4"}}})},
                             {"asks", Json::array({{{"price", "140.22"}, {"size", "2.5"}}})},
                             {"time", "2023-02-13T20:35:55.180Z"}}})}};
}

// The derived figures agree with the best levels: the middle of 140.20 and 140.22 is 140.21, the
// spread is 0.02, and 0.02 / 140.21 * 10000 is about 1.4 basis points.
Json product_book(const std::string& product_id) {
  return Json{{"pricebook",
               {{"product_id", product_id},
                {"bids", Json::array({{{"price", "140.20"}, {"size", "4"}}, {{"price", "140.19"}, {"size", "1.5"}}})},
                {"asks", Json::array({{{"price", "140.22"}, {"size", "2.5"}}})},
                {"time", "2023-02-13T20:35:55.180Z"}}},
              {"last", "140.21"},
              {"mid_market", "140.21"},
              {"spread_bps", "1.4"},
              {"spread_absolute", "0.02"}};
}

// One open, unfilled limit order. Its hold matches its terms: 0.001 at 10000.00 is 10.
Json historical_orders() {
  return Json::parse(R"json({
    "orders": [
      {"order_id": "0000-000000-000000", "product_id": "BTC-USD", "user_id": "2222-000000-000000",
       "order_configuration": {"limit_limit_gtc": {"base_size": "0.001", "limit_price": "10000.00",
                                                   "post_only": false}},
       "side": "BUY", "client_order_id": "11111-000000-000000", "status": "OPEN",
       "time_in_force": "GOOD_UNTIL_CANCELLED", "created_time": "2021-05-31T09:59:59Z",
       "completion_percentage": "0", "filled_size": "0", "average_filled_price": "0", "fee": "",
       "number_of_fills": "0", "filled_value": "0", "pending_cancel": false, "size_in_quote": false,
       "total_fees": "0", "size_inclusive_of_fees": false, "total_value_after_fees": "0",
       "trigger_status": "INVALID_ORDER_TYPE", "order_type": "LIMIT", "reject_reason": "",
       "settled": false, "product_type": "SPOT", "outstanding_hold_amount": "10"}
    ],
    "sequence": "0", "has_next": false, "cursor": ""
  })json");
}

// A fixed answer that does not echo the order sent, so a test cannot expect its own
// client_order_id back.
Json order_created() {
  return Json::parse(R"json({
    "success": true,
    "success_response": {"order_id": "11111-00000-000000", "product_id": "BTC-USD", "side": "BUY",
                         "client_order_id": "0000-00000-000000"},
    "order_configuration": {"market_market_ioc": {"base_size": "0.5"}}
  })json");
}

Json order_refused() {
  return Json::parse(R"json({
    "success": false,
    "failure_reason": "UNKNOWN_FAILURE_REASON",
    "error_response": {"error": "INSUFFICIENT_FUND", "message": "Insufficient balance in source account",
                       "error_details": "", "preview_failure_reason": "PREVIEW_INSUFFICIENT_FUND"}
  })json");
}

// A successful row has a failure_reason too, so a client has to decide by the success flag.
Json cancel_results(bool success) {
  return Json{{"results", Json::array({{{"success", success},
                                        {"failure_reason", success ? "UNKNOWN_CANCEL_FAILURE_REASON"
                                                                   : "UNKNOWN_CANCEL_ORDER"},
                                        {"order_id", "0000-00000"}}})}};
}

// The starts are seconds as text, 3600 apart, so these are hourly candles; the older close of
// 140.5 is the newer open.
Json candles() {
  // Newest first, as the venue sends them.
  return Json::parse(R"json({"candles": [
    {"start": "1704063600", "low": "140.1", "high": "141.5", "open": "140.5", "close": "141.2", "volume": "56437345"},
    {"start": "1704060000", "low": "139.9", "high": "140.8", "open": "140.0", "close": "140.5", "volume": "4437345"}
  ]})json");
}

// BTC-USD and SOL-USD are the rows that are both online and SPOT; ETH-USDC is offline and
// BIT-26JAN24-CDE is a future. Three of the rows leave out the currency ids.
Json market_products() {
  return Json::parse(R"json({"products": [
    {"product_id": "BTC-USD", "price": "140.21", "status": "online", "product_type": "SPOT",
     "base_currency_id": "BTC", "quote_currency_id": "USD"},
    {"product_id": "ETH-USDC", "price": "2000", "status": "offline", "product_type": "SPOT"},
    {"product_id": "BIT-26JAN24-CDE", "price": "44000", "status": "online", "product_type": "FUTURE"},
    {"product_id": "SOL-USD", "price": "95", "status": "online", "product_type": "SPOT"}
  ], "num_products": 4})json");
}

}  // namespace coinbase_examples

Reply coinbase_unauthorized() { return Reply::text("Unauthorized\n", 401); }

namespace {

bool is_lower_hex(const std::string& text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The trailing slash matters: /api/v3/brokerage/market/products is public,
// /api/v3/brokerage/products/BTC-USD is not.
bool is_market_path(const std::string& path) { return path.starts_with("/api/v3/brokerage/market/"); }

}  // namespace

// The constructor sets the keys, clock and host before a responder exists, and they are just read
// afterwards, so check uses them without the lock. The three lists are written by requests and
// need it.
struct FakeCoinbase::State {
  CoinbaseKeys keys;
  std::function<std::int64_t()> now_s;
  std::string host;
  std::mutex mutex;
  std::vector<std::string> refusals;
  std::vector<Json> accepted;
  std::vector<std::string> nonces;

  std::optional<std::string> check(const Request& request);
};

FakeCoinbase::FakeCoinbase(FakeServer& server, CoinbaseKeys keys, std::function<std::int64_t()> now_s,
                           std::string host)
    : server_(server), state_(std::make_shared<State>()) {
  state_->keys = std::move(keys);
  state_->now_s = std::move(now_s);
  state_->host = std::move(host);
}

std::optional<std::string> FakeCoinbase::check(const Request& request) { return state_->check(request); }

std::optional<std::string> FakeCoinbase::State::check(const Request& request) {
  // Takes the lock itself, so it must not be called while check holds it; the lock at the end
  // comes after the last refusal.
  auto refuse = [&](std::string why) -> std::optional<std::string> {
    std::lock_guard lock(mutex);
    refusals.push_back(why);
    return why;
  };
  const auto authorization = request.header("authorization");
  if (!authorization || !authorization->starts_with("Bearer ")) return refuse("no bearer credential");
  const std::string token = authorization->substr(7);
  // The sign-in token is compared whole and returns before anything is recorded, so accepted() and
  // nonces() list JWTs alone. The emptiness test keeps an unset token from matching an empty
  // credential.
  if (!keys.bearer_token.empty() && token == keys.bearer_token) return std::nullopt;

  const auto dot1 = token.find('.');
  const auto dot2 = dot1 == std::string::npos ? dot1 : token.find('.', dot1 + 1);
  // Exactly two dots are required. For aaa.bbb.ccc they are at 3 and 7, so the parts span 0 to 3,
  // 4 to 7, and 8 to the end.
  if (dot2 == std::string::npos || token.find('.', dot2 + 1) != std::string::npos) return refuse("not a JWT");
  // nlohmann::json keeps object keys sorted and dump() adds no spaces, which is what lets the text
  // comparison below work.
  Json header, claims;
  std::string signature;
  try {
    header = Json::parse(crypto::base64url_decode(token.substr(0, dot1)));
    claims = Json::parse(crypto::base64url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1)));
    signature = crypto::base64url_decode(token.substr(dot2 + 1));
  } catch (const std::exception&) {
    return refuse("undecodable JWT");
  }
  // The exact compact, sorted form is what the venue's examples show; a
  // token written otherwise would still verify, so check the text as well.
  if (crypto::base64url_encode(header.dump()) != token.substr(0, dot1) ||
      crypto::base64url_encode(claims.dump()) != token.substr(dot1 + 1, dot2 - dot1 - 1))
    return refuse("JSON not compact and sorted");
  // Read here but judged just before verification, so a wrong claim is reported ahead of a wrong
  // algorithm.
  const std::string alg = header.value("alg", "");
  if (header.value("typ", "") != "JWT") return refuse("typ");
  if (header.value("kid", "") != keys.key_name) return refuse("kid");
  const std::string nonce = header.value("nonce", "");
  // The form alone is tested; nonces() lets a test compare the values of several requests.
  if (!is_lower_hex(nonce, 32)) return refuse("nonce");
  if (claims.value("iss", "") != "cdp") return refuse("iss");
  if (claims.value("sub", "") != keys.key_name) return refuse("sub");
  // contains comes first because operator[] on a non-const object would insert a null. A time
  // given as text or as a floating-point number is refused before get could convert it.
  if (!claims.contains("nbf") || !claims["nbf"].is_number_integer() || !claims.contains("exp") ||
      !claims["exp"].is_number_integer())
    return refuse("times");
  const auto nbf = claims["nbf"].get<std::int64_t>();
  const auto exp = claims["exp"].get<std::int64_t>();
  const auto now = now_s();
  if (exp - nbf != 120) return refuse("lifetime");
  // Both ends count as valid: with nbf 1000 and exp 1120, times 1000 to 1120 pass and 1121 is
  // refused.
  if (now < nbf || now > exp) return refuse("expired or not yet valid");
  if (claims.value("uri", "") != fmt::format("{} {}{}", request.method, host, request.path)) return refuse("uri claim");

  const std::string input = token.substr(0, dot2);
  bool verified = false;
  // The token names the algorithm, but that counts just when a key for it is configured: ES256
  // with an Ed25519 key alone ends in the alg refusal.
  if (alg == "ES256" && !keys.es256_public_pem.empty()) {
    verified = crypto::es256_verify(keys.es256_public_pem, input, signature);
  } else if (alg == "EdDSA" && !keys.ed25519_public_key.empty()) {
    verified = crypto::ed25519_verify(keys.ed25519_public_key, input, signature);
  } else {
    return refuse("alg");
  }
  if (!verified) return refuse("signature");
  // One lock for both appends keeps the two lists in step, entry for entry.
  std::lock_guard lock(mutex);
  accepted.push_back(claims);
  nonces.push_back(nonce);
  return std::nullopt;
}

void FakeCoinbase::serve(const std::string& method, const std::string& path, Reply reply) {
  const bool open = is_market_path(path);
  // Captures the shared state and not this, so a late request still finds it alive. The same reply
  // is copied out for each request.
  server_.on(method, path, [state = state_, open, reply = std::move(reply)](const Request& request) {
    if (!open && state->check(request)) return coinbase_unauthorized();
    return reply;
  });
}

// Product paths exist for product_id alone, while the paths without an id answer with the same
// examples whatever the query asks for.
void FakeCoinbase::serve_examples(const std::string& product_id) {
  namespace ex = coinbase_examples;
  serve("GET", "/api/v3/brokerage/accounts", Reply::json(ex::accounts()));
  serve("GET", "/api/v3/brokerage/products/" + product_id, Reply::json(ex::product(product_id)));
  serve("GET", "/api/v3/brokerage/best_bid_ask", Reply::json(ex::best_bid_ask(product_id)));
  serve("GET", "/api/v3/brokerage/product_book", Reply::json(ex::product_book(product_id)));
  serve("GET", "/api/v3/brokerage/orders/historical/batch", Reply::json(ex::historical_orders()));
  serve("POST", "/api/v3/brokerage/orders", Reply::json(ex::order_created()));
  serve("POST", "/api/v3/brokerage/orders/batch_cancel", Reply::json(ex::cancel_results(true)));
  serve("GET", "/api/v3/brokerage/products/" + product_id + "/candles", Reply::json(ex::candles()));
  serve("GET", "/api/v3/brokerage/market/products", Reply::json(ex::market_products()));
  serve("GET", "/api/v3/brokerage/market/products/" + product_id, Reply::json(ex::product(product_id)));
  serve("GET", "/api/v3/brokerage/market/product_book", Reply::json(ex::product_book(product_id)));
  serve("GET", "/api/v3/brokerage/market/products/" + product_id + "/candles", Reply::json(ex::candles()));
}

// Copied under the lock, since responders may append while the test reads.
std::vector<std::string> FakeCoinbase::refusals() const {
  std::lock_guard lock(state_->mutex);
  return state_->refusals;
}

std::vector<Json> FakeCoinbase::accepted() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

std::vector<std::string> FakeCoinbase::nonces() const {
  std::lock_guard lock(state_->mutex);
  return state_->nonces;
}

}  // namespace zavro::fakes
