/*
 * Plays a spot exchange's REST interface on a fake HTTP server, with balances and orders kept in
 * memory. The constructor fills in starting balances and registers the routes; each request then
 * takes the mutex, passes the key, time and signature checks if its route is signed, and reaches
 * its handler. Placed limit orders wait in the open list and move to the history when cancelled,
 * while market orders go to the history at once. Market data is fixed and shared by the known
 * symbols. Tests seed state and read back what was placed or refused through methods that take the
 * same mutex.
 */
#include "fakes/fake_binance.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/json.hpp"

namespace zavro::fakes {

using nlohmann::json;

namespace {

// A missing parameter and an empty one both come back as empty text, so handlers that must tell
// them apart look in request.query directly.
std::string query_value(const Request& request, const std::string& name) {
  auto it = request.query.find(name);
  return it == request.query.end() ? std::string() : it->second;
}

// The query text exactly as it arrived.
std::string raw_query(const Request& request) {
  // The signature covers the exact bytes sent, so this text comes from the target; rebuilding it
  // from the parsed map could change the order or the escaping.
  const auto mark = request.target.find('?');
  return mark == std::string::npos ? std::string() : request.target.substr(mark + 1);
}

Reply venue_error(int code, const std::string& message, unsigned status = 400) {
  return Reply::json({{"code", code}, {"msg", message}}, status);
}

Reply invalid_symbol() { return venue_error(-1121, "Invalid symbol."); }

Reply mandatory(const std::string& name) {
  return venue_error(-1102, fmt::format("Mandatory parameter '{}' was not sent, was empty/null, or malformed.", name));
}

// Gates the routes that take a symbol. The match is exact, so "btcusdt" is unknown.
bool known(const std::string& symbol) {
  const auto& all = FakeBinance::symbols();
  return std::find(all.begin(), all.end(), symbol) != all.end();
}

// Accepts nothing but digits: "", "-5" and "1.5" all give no value, which lets callers treat
// missing and malformed numbers alike.
std::optional<long long> whole(const std::string& text) {
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The venue's 24 h ticker example, moved to prices near the market.
json ticker(const std::string& symbol) {
  return {{"symbol", symbol},          {"priceChange", "1000.10000000"}, {"priceChangePercent", "1.563"},
          {"weightedAvgPrice", "64500.12000000"}, {"prevClosePrice", "64000.00000000"},
          {"lastPrice", "65000.10000000"}, {"lastQty", "0.01000000"},  {"bidPrice", "64999.90000000"},
          {"bidQty", "1.50000000"},    {"askPrice", "65000.20000000"}, {"askQty", "0.75000000"},
          {"openPrice", "64000.00000000"}, {"highPrice", "66000.00000000"}, {"lowPrice", "63000.50000000"},
          {"volume", "1234.50000000"}, {"quoteVolume", "79600000.00000000"}, {"openTime", 1703980800000LL},
          {"closeTime", 1704067199999LL}, {"firstId", 28385},           {"lastId", 28460},
          {"count", 76}};
}

}  // namespace

// Built once on first use and returned by reference, so the list stays valid for the whole run.
const std::vector<std::string>& FakeBinance::symbols() {
  static const std::vector<std::string> all = {"BTCUSDT", "ETHUSDT", "ETHBTC", "BTCUSDC"};
  return all;
}

// The status decides two fields: FILLED reports the whole quantity as executed, any other status
// reports zero, and just NEW counts as working. The type is LIMIT here; a caller with another type
// overwrites it afterwards.
json FakeBinance::order_row(const std::string& symbol, long long id, const std::string& status,
                            const std::string& side, const std::string& price, const std::string& quantity) {
  // The venue's order example (GET /api/v3/openOrders, allOrders).
  return {{"symbol", symbol},
          {"orderId", id},
          {"orderListId", -1},
          {"clientOrderId", fmt::format("myOrder{}", id)},
          {"price", price},
          {"origQty", quantity},
          {"executedQty", status == "FILLED" ? quantity : "0.00000000"},
          {"cummulativeQuoteQty", "0.00000000"},
          {"status", status},
          {"timeInForce", "GTC"},
          {"type", "LIMIT"},
          {"side", side},
          {"stopPrice", "0.00000000"},
          {"icebergQty", "0.00000000"},
          {"time", 1704067200250LL},
          {"updateTime", 1704067200250LL},
          {"isWorking", status == "NEW"},
          {"workingTime", 1704067200250LL},
          {"origQuoteOrderQty", "0.00000000"},
          {"selfTradePreventionMode", "EXPIRE_MAKER"}};
}

FakeBinance::FakeBinance(FakeServer& server, FakeBinanceAccount account)
    : server_(server), account_(std::move(account)) {
  // Covers three cases for a reader of balances: an asset wholly free, one split between free and
  // locked (900 + 100.5 USDT), and one with nothing in it.
  balances_ = json::array({
      {{"asset", "BTC"}, {"free", "0.25000000"}, {"locked", "0.00000000"}},
      {{"asset", "USDT"}, {"free", "900.00000000"}, {"locked", "100.50000000"}},
      {{"asset", "BNB"}, {"free", "0.00000000"}, {"locked", "0.00000000"}},
  });
  // Comes last because a route may be called as soon as it is registered, and the handlers read
  // the account and the balances.
  install();
}

std::vector<std::string> FakeBinance::rejections() const {
  std::lock_guard lock(mutex_);
  return rejections_;
}

std::vector<std::string> FakeBinance::placed() const {
  std::lock_guard lock(mutex_);
  return placed_;
}

// Returns a copy, so a test can look through it while requests go on changing the list.
std::vector<json> FakeBinance::open_orders() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void FakeBinance::set_balances(json balances) {
  std::lock_guard lock(mutex_);
  balances_ = std::move(balances);
}

// The row is stored unchecked. Handlers read "symbol" and "orderId" with defaults, so a row
// lacking them is not matched by a search for a known symbol; order_row() makes a complete one.
void FakeBinance::add_open_order(json order) {
  std::lock_guard lock(mutex_);
  open_.push_back(std::move(order));
}

void FakeBinance::add_history_order(json order) {
  std::lock_guard lock(mutex_);
  history_.push_back(std::move(order));
}

// Keeps the reason for the test to read through rejections() and sends the client just the code
// and message. It appends without locking, so the mutex must be held already.
Reply FakeBinance::refuse(const std::string& why, int code, const char* message, unsigned status) {
  rejections_.push_back(why);
  return venue_error(code, message, status);
}

// Returns nothing when the request may go on. The first failed check decides the answer, so a
// wrong key hides a bad signature, and each refused request adds exactly one entry to the
// rejections.
std::optional<Reply> FakeBinance::check(const Request& request) {
  // The mutex is held by the caller.
  const std::string where = fmt::format("{} {}", request.method, request.path);
  const auto key = request.header("x-mbx-apikey");
  if (!key || key->empty()) return refuse(where + ": no key header", -2014, "API-key format invalid.", 401);
  if (*key != account_.api_key)
    return refuse(where + ": unknown key", -2015, "Invalid API-key, IP, or permissions for action.", 401);

  const auto timestamp = whole(query_value(request, "timestamp"));
  if (!timestamp)
    return refuse(where + ": no timestamp", -1102,
                  "Mandatory parameter 'timestamp' was not sent, was empty/null, or malformed.", 400);
  const std::string window_text = query_value(request, "recvWindow");
  // An absent window means 5000 ms. 60000 itself is accepted, 60001 or text that is not a number
  // is refused.
  const auto window = window_text.empty() ? std::optional<long long>(5000) : whole(window_text);
  if (!window || *window > 60000)
    return refuse(where + ": recvWindow " + window_text, -1131, "recvWindow must be less than 60000", 400);
  // A fixed now_ms makes the time check repeatable; without it the real system clock is used.
  const long long now = account_.now_ms.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::system_clock::now().time_since_epoch())
                                                     .count());
  // May run less than 1000 ms ahead and at most the window behind. With now at 100000 and a window
  // of 5000, timestamps 95000 to 100999 pass, while 94999 and 101000 are refused.
  if (!(*timestamp < now + 1000 && now - *timestamp <= *window))
    return refuse(fmt::format("{}: timestamp {} against {}", where, *timestamp, now), -1021,
                  "Timestamp for this request is outside of the recvWindow.", 400);

  // The venue signs what it received: the query text as sent up to the
  // signature, which must come last, then the body.
  const std::string query = raw_query(request);
  // Searches from the end, then insists that the match starts a parameter and that no other
  // follows it, so a name merely ending in "signature" does not count.
  const auto at = query.rfind("signature=");
  const bool last = at != std::string::npos && (at == 0 || query[at - 1] == '&') &&
                    query.find('&', at) == std::string::npos;
  // The 10 skips "signature=". For "a=1&signature=ff" the given value is "ff" and the covered text
  // "a=1", without the joining "&"; if the signature stands alone, just the body is covered.
  const std::string given = last ? query.substr(at + 10) : std::string();
  const std::string covered = last ? query.substr(0, at == 0 ? 0 : at - 1) + request.body : std::string();
  const std::string expected =
      platform::crypto::hex_encode(platform::crypto::hmac_sha256(account_.secret, covered));
  // The hex text is compared as it stands, so its letters must be in the case hex_encode produces.
  if (!last || given != expected)
    return refuse(where + ": signature does not match", -1022, "Signature for this request is not valid.", 400);
  return std::nullopt;
}

void FakeBinance::install() {
  // Wraps each handler so that the mutex is held from the check to the finished reply. Handlers
  // can therefore use the order lists directly, and must not go through the public methods that
  // lock again. The wrapper keeps a pointer to this object, which must outlive requests to the
  // server.
  auto route = [this](const char* method, const char* path, bool signed_request,
                      std::function<Reply(const Request&)> answer) {
    server_.on(method, path, [this, signed_request, answer = std::move(answer)](const Request& request) {
      std::lock_guard lock(mutex_);
      // A refused request never reaches its handler, so it cannot change the orders.
      if (signed_request)
        if (auto refusal = check(request)) return *refusal;
      return answer(request);
    });
  };

  // ---------------------------------------------------------- account
  route("GET", "/api/v3/account", true, [this](const Request&) {
    return Reply::json({{"makerCommission", 15},
                        {"takerCommission", 15},
                        {"buyerCommission", 0},
                        {"sellerCommission", 0},
                        {"canTrade", true},
                        {"canWithdraw", true},
                        {"canDeposit", true},
                        {"brokered", false},
                        {"requireSelfTradePrevention", false},
                        {"updateTime", 123456789},
                        {"accountType", "SPOT"},
                        {"balances", balances_},
                        {"permissions", {"SPOT"}},
                        {"uid", 354937868}});
  });

  route("GET", "/api/v3/openOrders", true, [this](const Request& request) {
    const std::string symbol = query_value(request, "symbol");
    // The symbol is optional here: without one every open order is returned, but an unknown one is
    // an error, not an empty list.
    if (!symbol.empty() && !known(symbol)) return invalid_symbol();
    json rows = json::array();
    for (const auto& order : open_)
      if (symbol.empty() || order.value("symbol", "") == symbol) rows.push_back(order);
    return Reply::json(rows);
  });

  route("GET", "/api/v3/allOrders", true, [this](const Request& request) {
    const std::string symbol = query_value(request, "symbol");
    if (symbol.empty()) return mandatory("symbol");
    if (!known(symbol)) return invalid_symbol();
    std::vector<json> rows;
    for (const auto* list : {&open_, &history_})
      for (const auto& order : *list)
        if (order.value("symbol", "") == symbol) rows.push_back(order);
    // The open list and the history are gathered one after the other, so ids may be out of order
    // until sorted: open 3 and history 1, 2 become 1, 2, 3.
    std::sort(rows.begin(), rows.end(),
              [](const json& a, const json& b) { return a.value("orderId", 0LL) < b.value("orderId", 0LL); });
    return Reply::json(rows);
  });

  route("POST", "/api/v3/order", true, [this](const Request& request) {
    // Recorded before the parameters are looked at, so placed() also holds orders refused below,
    // though not those stopped by the signature check.
    placed_.push_back(raw_query(request));
    // Parameters are read from the query alone; a signed body would pass the check but is turned
    // down here.
    if (!request.body.empty()) return venue_error(-1104, "Not all sent parameters were read; read 0 parameter(s).");
    const std::string symbol = query_value(request, "symbol");
    if (!known(symbol)) return invalid_symbol();
    const std::string type = query_value(request, "type");
    const std::string side = query_value(request, "side");
    if (side != "BUY" && side != "SELL") return venue_error(-1100, "Illegal characters found in parameter 'side'.");
    if (type == "LIMIT" && query_value(request, "timeInForce").empty()) return mandatory("timeInForce");
    if (type == "LIMIT" && query_value(request, "price").empty()) return mandatory("price");
    // Tests for presence, not content, so even an empty "price=" is refused on a market order.
    if (type == "MARKET" && request.query.count("price")) return venue_error(-1106, "Parameter 'price' sent when not required.");
    if (type != "LIMIT" && type != "MARKET") return venue_error(-1116, "Invalid orderType.");
    // Taken after the checks, so a refused order does not use up an id.
    const long long id = next_order_++;
    const std::string price = type == "LIMIT" ? query_value(request, "price") : "0.00000000";
    json order = order_row(symbol, id, type == "LIMIT" ? "NEW" : "FILLED", side, price,
                           query_value(request, "quantity"));
    order["type"] = type;
    // A market order counts as filled at once and goes straight to the history, where it can be
    // looked up but not cancelled. Neither kind changes the balances.
    if (type == "LIMIT") open_.push_back(order);
    else history_.push_back(order);
    // The venue's FULL answer.
    return Reply::json({{"symbol", symbol},
                        {"orderId", id},
                        {"orderListId", -1},
                        {"clientOrderId", order["clientOrderId"]},
                        {"transactTime", 1704067200250LL},
                        {"price", price},
                        {"origQty", order["origQty"]},
                        {"executedQty", order["executedQty"]},
                        {"cummulativeQuoteQty", "0.00000000"},
                        {"status", order["status"]},
                        {"timeInForce", "GTC"},
                        {"type", type},
                        {"side", side},
                        {"workingTime", 1704067200250LL},
                        {"selfTradePreventionMode", "EXPIRE_MAKER"},
                        {"fills", json::array()}});
  });

  route("GET", "/api/v3/order", true, [this](const Request& request) {
    const std::string symbol = query_value(request, "symbol");
    if (!known(symbol)) return invalid_symbol();
    const auto id = whole(query_value(request, "orderId"));
    if (!id) return mandatory("orderId");
    // Searches both lists, so an order is still found after it is cancelled or filled. The id must
    // belong to the given symbol, otherwise the order does not exist.
    for (const auto* list : {&open_, &history_})
      for (const auto& order : *list)
        if (order.value("orderId", 0LL) == *id && order.value("symbol", "") == symbol) return Reply::json(order);
    return venue_error(-2013, "Order does not exist.");
  });

  route("DELETE", "/api/v3/order", true, [this](const Request& request) {
    const std::string symbol = query_value(request, "symbol");
    if (!known(symbol)) return invalid_symbol();
    const auto id = whole(query_value(request, "orderId"));
    if (!id) return venue_error(-1100, "Illegal characters found in parameter 'orderId'; legal range is '^[0-9]{1,20}$'.");
    // Looks among open orders alone, so cancelling the same order twice gives "Unknown order
    // sent." the second time.
    auto it = std::find_if(open_.begin(), open_.end(), [&](const json& order) {
      return order.value("orderId", 0LL) == *id && order.value("symbol", "") == symbol;
    });
    if (it == open_.end()) return venue_error(-2011, "Unknown order sent.");
    // Copied before the erase, which destroys the element the iterator points to; the copy then
    // goes to the history and supplies the reply.
    json order = *it;
    open_.erase(it);
    order["status"] = "CANCELED";
    order["isWorking"] = false;
    history_.push_back(order);
    return Reply::json({{"symbol", symbol},
                        {"origClientOrderId", order["clientOrderId"]},
                        {"orderId", *id},
                        {"orderListId", -1},
                        {"clientOrderId", "cancelMyOrder1"},
                        {"transactTime", 1704067200500LL},
                        {"price", order["price"]},
                        {"origQty", order["origQty"]},
                        {"executedQty", "0.00000000"},
                        {"cummulativeQuoteQty", "0.00000000"},
                        {"status", "CANCELED"},
                        {"timeInForce", "GTC"},
                        {"type", order["type"]},
                        {"side", order["side"]},
                        {"selfTradePreventionMode", "EXPIRE_MAKER"}});
  });

  // ------------------------------------------------------- market data
  route("GET", "/api/v3/ticker/24hr", false, [this](const Request& request) {
    const std::string symbol = query_value(request, "symbol");
    if (!known(symbol)) return invalid_symbol();
    Reply reply = Reply::json(ticker(symbol));
    // The delay is attached to the reply instead of being slept here, where the mutex is held and
    // other requests would have to wait.
    reply.delay = account_.ticker_delay;
    return reply;
  });

  route("GET", "/api/v3/depth", false, [](const Request& request) {
    if (!known(query_value(request, "symbol"))) return invalid_symbol();
    // The best bid and ask agree with the ticker's, 64999.90 and 65000.20. Bids run downwards and
    // asks upwards from there.
    return Reply::json({{"lastUpdateId", 1027024},
                        // Spelt as arrays: two-element lists would read as object members.
                        {"bids", json::array({json::array({"64999.90000000", "0.30000000"}),
                                              json::array({"64998.00000000", "2.00000000"})})},
                        {"asks", json::array({json::array({"65000.20000000", "0.60000000"}),
                                              json::array({"65001.00000000", "1.20000000"})})}});
  });

  route("GET", "/api/v3/klines", false, [](const Request& request) {
    if (!known(query_value(request, "symbol"))) return invalid_symbol();
    // Oldest first, as the venue sends them: open time, o, h, l, c, volume,
    // close time, quote volume, trades, taker base, taker quote, ignore.
    const json rows = json::array(
        {{1704067200000LL, "65000.00", "65020.00", "64990.00", "65010.00", "1.0", 1704067259999LL, "65000.0", 10,
          "0.5", "32500.0", "0"},
         {1704067260000LL, "65010.00", "65030.00", "65000.00", "65020.00", "2.0", 1704067319999LL, "130000.0", 20,
          "1.0", "65000.0", "0"}});
    // Like the venue, "endTime" keeps the candles opened at or before it.
    const auto until = whole(query_value(request, "endTime"));
    // Without a readable "endTime" both candles are returned. 1704067230000 keeps just the first,
    // 1704067260000 keeps both, and a time before the first candle gives an empty list.
    if (!until) return Reply::json(rows);
    json kept = json::array();
    for (const auto& row : rows)
      if (row[0].get<long long>() <= *until) kept.push_back(row);
    return Reply::json(kept);
  });

  route("GET", "/api/v3/exchangeInfo", false, [](const Request&) {
    // This listing is separate from symbols(): LUNAUSDT appears here with status BREAK, yet the
    // routes that check the symbol answer it with "Invalid symbol."
    auto symbol = [](const char* name, const char* base, const char* quote, const char* status) {
      return json{{"symbol", name},         {"status", status},       {"baseAsset", base},
                  {"baseAssetPrecision", 8}, {"quoteAsset", quote},    {"quotePrecision", 8},
                  {"quoteAssetPrecision", 8}, {"orderTypes", {"LIMIT", "MARKET"}}, {"isSpotTradingAllowed", true}};
    };
    return Reply::json({{"timezone", "UTC"},
                        {"serverTime", 1704067200000LL},
                        {"rateLimits", json::array()},
                        {"exchangeFilters", json::array()},
                        {"symbols",
                         {symbol("BTCUSDT", "BTC", "USDT", "TRADING"), symbol("ETHUSDT", "ETH", "USDT", "TRADING"),
                          symbol("ETHBTC", "ETH", "BTC", "TRADING"), symbol("LUNAUSDT", "LUNA", "USDT", "BREAK")}}});
  });
}

}  // namespace zavro::fakes
