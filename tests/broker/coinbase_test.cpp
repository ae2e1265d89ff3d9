// The Coinbase adapter's pure parts: JWTs with a pinned time and nonce, key
// recognition, product ids, request bodies and the reading of replies.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/coinbase.hpp"
#include "broker/coinbase_keys.hpp"
#include "exchange_oauth/tokens.hpp"
#include "platform/crypto.hpp"
#include "platform/json_reader.hpp"

namespace zavro::broker::coinbase {
namespace {

namespace keys = test::coinbase;
namespace crypto = platform::crypto;
using ::testing::HasSubstr;
using ::testing::Not;

std::string failure_text(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

const JwtFields kPinned{keys::kKeyName, "GET", "api.coinbase.com", "/api/v3/brokerage/accounts", 1'704'067'200,
                        "0123456789abcdef0123456789abcdef"};

// Both tokens were made independently of this code (a Python JOSE-free
// script: compact sorted JSON, base64url, RFC 6979 ECDSA and RFC 8032).
constexpr const char* kSigningInputPrefix =
    "eyJhbGciOiJFUzI1NiIsImtpZCI6Im9yZ2FuaXphdGlvbnMvdGVzdC1vcmcvYXBpS2V5cy90ZXN0LWtleSIsIm5vbmNlIjoiMDEyMzQ1Njc4OW"
    "FiY2RlZjAxMjM0NTY3ODlhYmNkZWYiLCJ0eXAiOiJKV1QifQ.";
constexpr const char* kClaims =
    "eyJleHAiOjE3MDQwNjczMjAsImlzcyI6ImNkcCIsIm5iZiI6MTcwNDA2NzIwMCwic3ViIjoib3JnYW5pemF0aW9ucy90ZXN0LW9yZy9hcGlL"
    "ZXlzL3Rlc3Qta2V5IiwidXJpIjoiR0VUIGFwaS5jb2luYmFzZS5jb20vYXBpL3YzL2Jyb2tlcmFnZS9hY2NvdW50cyJ9";

TEST(CoinbaseJwt, Es256KnownAnswer) {
  const auto auth = recognise_key(keys::kPkcs8Pem);
  ASSERT_TRUE(std::holds_alternative<Es256Key>(auth));
  const std::string token = make_jwt(std::get<Es256Key>(auth), kPinned);
  EXPECT_EQ(token, std::string(kSigningInputPrefix) + kClaims +
                       ".GZQxqfw8EZsS4hlvlmXkhUSmU29coLnvjRPvDJiobKVC5QQ9g9FuT4QQHZKoolzzfP6xFVe2NUyl1Ck83FMXqQ");
  // The SEC1 form of the same key signs the same.
  const auto sec1 = recognise_key(keys::kSec1Pem);
  ASSERT_TRUE(std::holds_alternative<Es256Key>(sec1));
  EXPECT_EQ(make_jwt(std::get<Es256Key>(sec1), kPinned), token);
}

TEST(CoinbaseJwt, EdDsaKnownAnswer) {
  const auto auth = recognise_key(keys::kEdSeedBase64);
  ASSERT_TRUE(std::holds_alternative<Ed25519Key>(auth));
  EXPECT_EQ(make_jwt(std::get<Ed25519Key>(auth), kPinned),
            "eyJhbGciOiJFZERTQSIsImtpZCI6Im9yZ2FuaXphdGlvbnMvdGVzdC1vcmcvYXBpS2V5cy90ZXN0LWtleSIsIm5vbmNlIjoiMDEyMz"
            "Q1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWYiLCJ0eXAiOiJKV1QifQ." +
                std::string(kClaims) +
                ".zGF_aEvJANPObFmeUTTfWqyTlKuMs-Hzf2H44YXL4nQGUEAkigZDqLQ8amcWc6OYgu9puBnR2NVZeUSVvkgGCQ");
}

TEST(CoinbaseJwt, ClaimsCarryThePathOnlyAndALifetimeOf120Seconds) {
  const auto auth = recognise_key(keys::kEdSeedBase64);
  JwtFields fields = kPinned;
  fields.path = "/api/v3/brokerage/orders/historical/batch";
  fields.method = "POST";
  const std::string token = make_jwt(std::get<Ed25519Key>(auth), fields);
  const auto dot = token.find('.');
  const auto claims = nlohmann::json::parse(crypto::base64url_decode(token.substr(dot + 1, token.rfind('.') - dot - 1)));
  EXPECT_EQ(claims["uri"], "POST api.coinbase.com/api/v3/brokerage/orders/historical/batch");
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["nbf"].get<std::int64_t>(), 120);
}

TEST(CoinbaseJwt, NoncesAreFreshLowerCaseHex) {
  const std::string a = random_hex(), b = random_hex();
  EXPECT_NE(a, b);
  EXPECT_THAT(a, ::testing::MatchesRegex("[0-9a-f]{32}"));
}

TEST(CoinbaseKeys, Recognition) {
  std::string escaped = keys::kSec1Pem;
  for (auto at = escaped.find('\n'); at != std::string::npos; at = escaped.find('\n', at + 2))
    escaped.replace(at, 1, "\\n");
  const std::string spaced = "  AAECAwQFBgcICQoL\nDA0ODxAREhMU\tFRYXGBkaGxwdHh8=\u00a0\u2003 ";
  struct Case {
    const char* name;
    std::string key;
    int kind;  // 0 ES256, 1 EdDSA, -1 refused
  };
  const Case cases[] = {
      {"PKCS#8 PEM", keys::kPkcs8Pem, 0},
      {"SEC1 PEM", keys::kSec1Pem, 0},
      {"PEM with line breaks pasted as \\n", escaped, 0},
      {"base64 seed", keys::kEdSeedBase64, 1},
      {"base64url seed without padding", keys::kEdSeedBase64Url, 1},
      {"64-byte secret", keys::kEdSecret64, 1},
      {"seed with ASCII and Unicode spaces", spaced, 1},
      {"31 bytes", crypto::base64_encode(std::string(31, 'x')), -1},
      {"48 bytes", crypto::base64_encode(std::string(48, 'x')), -1},
      {"empty", "", -1},
      {"only padding", "====", -1},
      {"a secp256k1 PEM",
       "-----BEGIN EC PRIVATE KEY-----\nMHQCAQEEIL9PKqb63c4CvtQqK7RfP2cxx89/uRckyjjLtoFMtV+eoAcGBSuBBAAK\n"
       "oUQDQgAEbO/7tTowPpQljTVTZeHlsAkkmegIaAl/kBwAj2j8rVPNjp2cMZDdBZaW\n41QghCzlqDum4rwng+wOhA7yql0Lug==\n"
       "-----END EC PRIVATE KEY-----\n",
       -1},
      {"an Ed25519 PEM",
       "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEILPfj1/amnFRRiemS3l+D7WlEn2L4Nxhtxg393w/f5r/\n"
       "-----END PRIVATE KEY-----\n",
       -1},
      {"a truncated PEM", std::string(keys::kPkcs8Pem).substr(0, 120), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kind < 0) {
      const std::string message = failure_text([&] { recognise_key(c.key); });
      EXPECT_EQ(message,
                "Coinbase private key not recognized \u2014 expected an EC private key PEM (ES256, '-----BEGIN EC "
                "PRIVATE KEY-----') or a base64 Ed25519 secret. Make sure the whole key (all lines) was pasted.");
      continue;
    }
    const auto auth = recognise_key(c.key);
    EXPECT_EQ(static_cast<int>(auth.index()), c.kind);
    if (c.kind == 1) {
      EXPECT_EQ(crypto::hex_encode(std::get<Ed25519Key>(auth).seed), crypto::hex_encode(std::string(
                                  "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13"
                                  "\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f",
                                  32)));
    }
  }
  EXPECT_EQ(crypto::hex_encode(crypto::ed25519_public_key(std::get<Ed25519Key>(recognise_key(keys::kEdSecret64)).seed)),
            keys::kEdPublicHex);
}

TEST(CoinbasePairs, ProductIds) {
  const std::pair<const char*, const char*> cases[] = {
      {"btcusd", "BTC-USD"}, {"  eth-usd \t", "ETH-USD"}, {"BTC/USDT", "BTC-USDT"}, {"SOLETH", "SOL-ETH"},
      {"ETHUSDC", "ETH-USDC"}, {"USDT", "USDT"},        {"BTC", "BTC"},           {"XRPEUR", "XRPEUR"},
      {"", ""},              {"btcusdt", "BTC-USDT"},   {"a/b/c", "A-B-C"},
  };
  for (const auto& [pair, id] : cases) EXPECT_EQ(to_product_id(pair), id) << pair;
}

TEST(CoinbasePairs, SegmentsCannotLeaveTheirPlace) {
  EXPECT_EQ(product_segment("BTC-USD"), "BTC-USD");
  EXPECT_EQ(product_segment("BTC-USD/../../ACCOUNTS?LIMIT=1#X"), "BTC-USD%2F..%2F..%2FACCOUNTS%3FLIMIT%3D1%23X");
  for (const char* id : {"", ".", ".."})
    EXPECT_EQ(failure_text([&] { product_segment(id); }), fmt::format("not a Coinbase product id: \"{}\"", id));
}

TEST(CoinbaseHosts, HostOfBaseUrl) {
  EXPECT_EQ(host_of("https://api.coinbase.com"), "api.coinbase.com");
  EXPECT_EQ(host_of("https://127.0.0.1:40123"), "127.0.0.1");
  EXPECT_EQ(host_of("https://[::1]:443/x"), "[::1]");
}

TEST(CoinbaseReplies, Balances) {
  const auto reply = Json::parse(R"({"accounts":[
    {"currency":"BTC","available_balance":{"value":"1.5"},"hold":{"value":"0.5"}},
    {"currency":"ETH","available_balance":{"value":"0"},"hold":{"value":"0"}},
    {"currency":"USD","available_balance":{"value":0},"hold":{"value":"5"}},
    {"currency":7,"available_balance":{"value":"3"}},
    {"available_balance":{"value":"3"}},
    {"currency":"SOL","available_balance":"12","hold":null},
    {"currency":"ADA","available_balance":{"value":"x"},"hold":{"value":2}}]})");
  EXPECT_EQ(OrderedJson(parse_balances(reply)).dump(),
            R"([{"currency":"BTC","balance":2.0,"available":1.5},{"currency":"USD","balance":5.0,"available":0.0},)"
            R"({"currency":"ADA","balance":2.0,"available":0.0}])");
  for (const char* odd : {"{}", "[]", R"({"accounts":{}})", R"({"accounts":[1,null,"x"]})", "null"})
    EXPECT_TRUE(parse_balances(Json::parse(odd)).empty()) << odd;
}

TEST(CoinbaseReplies, Price) {
  struct Case {
    const char* name;
    const char* product;
    const char* book;
    std::optional<double> bid, ask, last;  // absent when the reply gives no readable price
    std::optional<double> volume;
  };
  constexpr std::nullopt_t none = std::nullopt;
  const Case cases[] = {
      {"texts", R"({"price":"140.21","volume_24h":"1908432"})",
       R"({"bids":[{"price":"140.2"}],"asks":[{"price":"140.22"},{"price":"150"}]})", 140.2, 140.22, 140.21, 1908432},
      {"numbers", R"({"price":5,"volume_24h":7.5})", R"({"bids":[{"price":4}],"asks":[{"price":6}]})", 4, 6, 5, 7.5},
      {"empty sides and no volume", R"({"price":"1","volume_24h":""})", R"({"bids":[],"asks":null})", none, none, 1, {}},
      {"volume of another type", R"({"volume_24h":true})", R"([])", none, none, none, {}},
      {"zero and unreadable", R"({"price":"0"})", R"({"bids":[{"price":""}],"asks":[{"price":"-1"}]})", none, none, none, {}},
      // Every member of one reply is read by the same number rule.
      {"signed texts", R"({"price":"+5","volume_24h":"+7.5"})", R"({"bids":[{"price":"+4"}],"asks":[{"price":"+6"}]})",
       4, 6, 5, 7.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto price = parse_price(Json::parse(c.product), Json::parse(c.book), "BTC-USD");
    EXPECT_EQ(price.pair, "BTC-USD");
    EXPECT_EQ(price.bid, c.bid);
    EXPECT_EQ(price.ask, c.ask);
    EXPECT_EQ(price.last, c.last);
    EXPECT_EQ(price.volume, c.volume);
    EXPECT_FALSE(price.high || price.low);
  }
  // A product reply that is not an object is no ticker at all.
  EXPECT_THROW(parse_price(Json(), Json(), "BTC-USD"), std::exception);
}

TEST(CoinbaseReplies, OrderbookWithBidsOnly) {
  auto book = parse_orderbook(
      Json::parse(R"({"pricebook":{"bids":[{"price":"100","size":"1.5"},{"price":"99","size":2}],"time":5}})"),
      "BTC-USD");
  EXPECT_EQ(OrderedJson(book).dump(),
            R"({"pair":"BTC-USD","best_bid":100.0,"best_ask":null,"spread":null,"spread_pct":null,)"
            R"("bids":[{"price":100.0,"quantity":1.5},{"price":99.0,"quantity":2.0}],"asks":[],)"
            R"("total_bid_qty":"3.50000000","total_ask_qty":"0.00000000"})");
  auto timed = parse_orderbook(Json::parse(R"({"pricebook":{"asks":[{"price":"1"}],"time":"2023-02-13T20:35:55Z"}})"), "X");
  EXPECT_EQ(timed.last_updated, "2023-02-13T20:35:55Z");
  EXPECT_TRUE(parse_orderbook(Json::parse("[]"), "X").bids.empty());
}

TEST(CoinbaseReplies, Orders) {
  const auto reply = Json::parse(R"({"orders":[
    {"order_id":"o1","client_order_id":"c1","status":"OPEN","side":"BUY","product_id":"BTC-USD",
     "created_time":"2021-05-31T09:59:59Z","filled_size":"0","average_filled_price":"0","filled_value":"0",
     "total_fees":"0","order_configuration":{"limit_limit_gtc":{"base_size":"0.5","limit_price":"100"}}},
    {"order_id":"o2","client_order_id":"","status":"FILLED","side":"SELL","product_id":"ETH-USD",
     "filled_size":"2","average_filled_price":"10","filled_value":"20","total_fees":"-0.25",
     "order_configuration":{"market_market_ioc":{"quote_size":"20"}}},
    {"order_id":"o3","side":7,"order_configuration":{"b":{"base_size":"9"},"a":{"base_size":"1","limit_price":"3"}}},
    {"order_configuration":{}}, 5]})");
  const auto orders = parse_orders(reply);
  ASSERT_EQ(orders.size(), 5u);
  EXPECT_EQ(OrderedJson(orders[0]).dump(),
            R"({"id":"o1","order_id":"c1","status":"OPEN","side":"buy","currency_pair":"BTC-USD","quantity":0.5,)"
            R"("price":100.0,"amount":50.0,"fees":0.0,"net_amount":50.0,"created_at":"2021-05-31T09:59:59Z"})");
  EXPECT_EQ(OrderedJson(orders[1]).dump(),
            R"({"id":"o2","status":"FILLED","side":"sell","currency_pair":"ETH-USD","quantity":2.0,"price":10.0,)"
            R"("amount":20.0,"fees":0.25,"net_amount":19.75,"created_at":"","filled":2.0})");
  // The first configuration key in byte order is read.
  EXPECT_EQ(orders[2].quantity, 1);
  EXPECT_EQ(orders[2].price, 3);
  EXPECT_EQ(orders[2].amount, 3);
  EXPECT_EQ(orders[2].side, "");
  EXPECT_EQ(orders[4].id, "");
  EXPECT_TRUE(parse_orders(Json::parse(R"({"orders":"none"})")).empty());
}

TEST(CoinbaseReplies, CandlesOldestFirstKeepingTies) {
  const auto candles = parse_candles(Json::parse(R"({"candles":[
    {"start":"300","open":"3","high":"3","low":"3","close":"3"},
    {"start":100,"open":"1","high":"1.5","low":"0.5","close":"1.2"},
    {"start":"300","open":"4","high":"4","low":"4","close":"4"},
    {"start":"300","open":"4"},
    {"start":"x","open":"9","high":"9","low":"9","close":"9"},
    {"start":"400","open":"9","high":"9","low":"9","close":"0"}]})"));
  // A row with a value that does not read, or a close of 0, is left out.
  ASSERT_EQ(candles.size(), 3u);
  EXPECT_EQ(candles[0], (Candle{100, 1, 1.5, 0.5, 1.2}));
  EXPECT_EQ(candles[1][1], 3);
  EXPECT_EQ(candles[2][1], 4);
  EXPECT_TRUE(parse_candles(Json::parse("{}")).empty());
}

TEST(CoinbaseReplies, InstrumentsAreOnlineSpotProducts) {
  const auto instruments = parse_instruments(Json::parse(R"({"products":[
    {"product_id":"BTC-USD","product_type":"SPOT","status":"online"},
    {"product_id":"BTC-USD-PERP","product_type":"SPOT","status":"online"},
    {"product_id":"ETH-USD","product_type":"SPOT","status":"offline"},
    {"product_id":"BIT-26JAN24-CDE","product_type":"FUTURE","status":"online"},
    {"product_id":"-USD","product_type":"SPOT","status":"online"},
    {"product_id":"BTC-","product_type":"SPOT","status":"online"},
    {"product_id":"BTCUSD","product_type":"SPOT","status":"online"},
    {"product_id":"SOL-USD","product_type":"spot","status":"online"}]})"));
  EXPECT_EQ(OrderedJson(instruments).dump(),
            R"([{"symbol":"BTC-USD","base":"BTC","quote":"USD","kind":"spot"},)"
            R"({"symbol":"BTC-USD-PERP","base":"BTC","quote":"USD-PERP","kind":"spot"}])");
}

TEST(CoinbaseRequests, OrderStatusWords) {
  const std::pair<const char*, const char*> cases[] = {{"", "OPEN"},         {"open", "OPEN"},
                                                       {"Live", "OPEN"},     {"PENDING", "OPEN"},
                                                       {"filled", "FILLED"}, {"cancelled", "CANCELLED"},
                                                       {"Canceled", "CANCELLED"}};
  for (const auto& [status, word] : cases) EXPECT_EQ(orders_status_word(status), word) << status;
  EXPECT_EQ(failure_text([] { orders_status_word("Closed"); }), "unsupported orders status: closed");
}

TEST(CoinbaseRequests, OrderBodies) {
  EXPECT_EQ(order_body({"buy", "btcusd", 0.5, "LIMIT", 42000.0}, "ab", std::nullopt).dump(),
            R"({"client_order_id":"ab","order_configuration":{"limit_limit_gtc":{"base_size":"0.5",)"
            R"("limit_price":"42000","post_only":false}},"product_id":"BTC-USD","side":"BUY"})");
  EXPECT_EQ(order_body({"Sell", "ETH-USD", 1e-8, "market", {}}, "cd", std::string("portfolio-1")).dump(),
            R"({"client_order_id":"cd","order_configuration":{"market_market_ioc":{"base_size":"0.00000001"}},)"
            R"("product_id":"ETH-USD","retail_portfolio_id":"portfolio-1","side":"SELL"})");
  const std::pair<OrderParams, const char*> refused[] = {
      {{"buy", "BTC-USD", 1, "limit", {}}, "limit order requires price"},
      {{"buy", "BTC-USD", 1, "Stop", 5.0}, "unsupported order type: stop"},
      {{"hold", "BTC-USD", 1, "market", {}}, "invalid side: hold"},
  };
  for (const auto& [params, message] : refused)
    EXPECT_EQ(failure_text([&] { order_body(params, "x", std::nullopt); }), message);
}

TEST(CoinbaseReplies, OnlyAnExplicitFalseSuccessIsARefusal) {
  // The venue may hold an order whose reply lacks "success": it is returned
  // whole, never reported as rejected.
  for (const char* held : {R"({"success":true,"success_response":{"order_id":"1"}})",
                           R"({"success_response":{"order_id":"1"}})",
                           R"({"success":"false","success_response":{"order_id":"1"}})", R"({"success":null})",
                           R"({})", R"([])"}) {
    const auto reply = Json::parse(held);
    EXPECT_EQ(check_order_reply(reply), reply) << held;
  }
  const std::pair<const char*, const char*> refused[] = {
      {R"({"success":false,"error_response":{"error":"INSUFFICIENT_FUND","message":"Insufficient balance"}})",
       "Coinbase place_order rejected: Insufficient balance"},
      {R"({"success":false,"error_response":{"error":"INVALID_LIMIT_PRICE"}})",
       "Coinbase place_order rejected: INVALID_LIMIT_PRICE"},
      {R"({"success":false,"error_response":{"message":5,"error":"E"}})", "Coinbase place_order rejected: E"},
      {R"({"success":false})", "Coinbase place_order rejected: unknown"},
      {R"({"success":false,"success_response":{"order_id":"1"}})", "Coinbase place_order rejected: unknown"},
  };
  for (const auto& [reply, message] : refused)
    EXPECT_EQ(failure_text([&] { check_order_reply(Json::parse(reply)); }), message) << reply;
}

TEST(CoinbaseReplies, CancelResults) {
  check_cancel_reply(Json::parse(R"({"results":[{"success":true,"order_id":"1"}]})"));
  const std::pair<const char*, const char*> refused[] = {
      {R"({"results":[{"success":false,"failure_reason":"UNKNOWN_CANCEL_ORDER"}]})",
       "Coinbase cancel_order failed: UNKNOWN_CANCEL_ORDER"},
      {R"({"results":[]})", "Coinbase cancel_order failed: unknown"},
      {R"({"results":[{"success":"true"}]})", "Coinbase cancel_order failed: unknown"},
      {R"({})", "Coinbase cancel_order failed: unknown"},
  };
  for (const auto& [reply, message] : refused)
    EXPECT_EQ(failure_text([&] { check_cancel_reply(Json::parse(reply)); }), message) << reply;
}

TEST(CoinbaseRequests, CandleWindows) {
  const std::int64_t now = 1'704'067'200;
  struct Case {
    const char* timeframe;
    const char* name;
    std::int64_t span;
  };
  const Case cases[] = {{"1m", "ONE_MINUTE", 18000},   {"1D", "FIFTEEN_MINUTE", 270000}, {"1W", "ONE_HOUR", 1080000},
                        {"1M", "SIX_HOUR", 6480000},   {"3M", "ONE_DAY", 25920000},      {"1h", "ONE_HOUR", 1080000},
                        {"1d", "ONE_HOUR", 1080000}};
  for (const auto& c : cases) {
    const auto g = granularity(c.timeframe);
    EXPECT_EQ(g.name, c.name) << c.timeframe;
    EXPECT_EQ(g.span_seconds, c.span) << c.timeframe;
    EXPECT_EQ(g.span_seconds, 300 * g.candle_seconds);
  }
  const auto hourly = granularity("1W");
  EXPECT_EQ(candle_window(hourly, now, now + 50), std::make_pair(now - 1080000, now));
  EXPECT_EQ(candle_window(hourly, now, 1000), std::make_pair(std::int64_t{999 - 1080000}, std::int64_t{999}));
  EXPECT_EQ(candle_window(hourly, now, std::numeric_limits<std::int64_t>::max()).second, now);
  EXPECT_EQ(candle_window(hourly, now, std::numeric_limits<std::int64_t>::min()).second,
            std::numeric_limits<std::int64_t>::min());
}

TEST(CoinbaseTokens, StoredFormReadsBack) {
  using exchange_oauth::TokenSet;
  TokenSet tokens{"access", std::nullopt, 1, ""};
  EXPECT_EQ(exchange_oauth::tokens_json(tokens),
            R"({"access_token":"access","refresh_token":null,"expires_at":1,"scopes":""})");
  auto back = exchange_oauth::parse_tokens(R"({"access_token":"a","expires_at":1,"extra":true})");
  EXPECT_EQ(back.access_token, "a");
  EXPECT_FALSE(back.refresh_token);
  EXPECT_EQ(back.scopes, "");
  auto full = exchange_oauth::parse_tokens(
      R"({"access_token":"a","refresh_token":"r","expires_at":1893456000,"scopes":"wallet:user:read wallet:buys:create"})");
  EXPECT_EQ(full.refresh_token, "r");
  EXPECT_EQ(full.expires_at, 1893456000u);
  EXPECT_EQ(exchange_oauth::parse_tokens(exchange_oauth::tokens_json(full)).scopes, full.scopes);
  const std::pair<const char*, const char*> unreadable[] = {
      {R"({"access_token":"a"})", "missing field `expires_at`"},
      {R"({"expires_at":1})", "missing field `access_token`"},
      {R"({"access_token":"a","expires_at":-1})", "invalid value: integer `-1`, expected u64"},
      {R"([])", "invalid type: sequence, expected struct TokenSet"},
  };
  for (const auto& [text, message] : unreadable)
    EXPECT_EQ(failure_text([&] { exchange_oauth::parse_tokens(text); }), message) << text;
  EXPECT_THAT(failure_text([] { exchange_oauth::parse_tokens("not json"); }), HasSubstr("parse error"));
}

}  // namespace
}  // namespace zavro::broker::coinbase
