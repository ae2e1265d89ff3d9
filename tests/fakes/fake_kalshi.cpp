/*
 * Imitates a signed trading API on a fake server, for event contracts and for margin. Registered
 * routes share one State through a shared pointer: private routes run its signature check before
 * replying, public ones refuse requests that carry credentials. Placing an order records the body,
 * may add the order to the resting list, and registers a DELETE route for that order alone.
 * Listing and cancelling then work on the same list. State's mutex guards the records that server
 * handlers write and tests read. Nothing is served until one of the serve methods is called.
 */
#include "fakes/fake_kalshi.hpp"

#include <cmath>

#include <fmt/format.h>

#include "platform/crypto.hpp"

namespace zavro::fakes {

using Json = nlohmann::json;
namespace crypto = platform::crypto;

namespace {
constexpr const char* kRoot = "/trade-api/v2";
}  // namespace

namespace kalshi_examples {

Json balance() { return Json::parse(R"({"balance": 12345, "payout": 500, "updated_ts": 1704067200})"); }

namespace {

// The integer "yes_bid" of 41 and the "yes_bid_dollars" of 0.4200 differ, so the price a client
// reports shows which field it read. The dollar value is the one that fits the No side: 1.00 -
// 0.58 = 0.42.
Json market_object(const std::string& ticker, const std::string& title) {
  Json market = Json::parse(R"json({
    "event_ticker": "KXFED-25DEC", "market_type": "binary", "yes_sub_title": "Above 4.00%",
    "no_sub_title": "Above 4.00%", "open_time": "2025-11-01T14:00:00Z", "close_time": "2025-12-10T19:00:00Z",
    "status": "active", "yes_bid": 41, "yes_bid_dollars": "0.4200", "yes_ask": 44, "yes_ask_dollars": "0.4400",
    "no_bid": 56, "no_bid_dollars": "0.5600", "no_ask": 58, "no_ask_dollars": "0.5800", "last_price": 43,
    "last_price_dollars": "0.4300", "volume": 15000, "volume_24h": 1200, "volume_24h_fp": "1200.00",
    "open_interest": 8000, "liquidity": 50000, "rules_primary": "If the upper bound of the federal funds rate is above 4.00% after the December meeting, the market resolves to Yes."
  })json");
  market["ticker"] = ticker;
  market["title"] = title;
  return market;
}

}  // namespace

Json market(const std::string& ticker) { return Json{{"market", market_object(ticker, "Fed rate above 4.00%?")}}; }

// Both sides are lists of bids in rising price order, so the best Yes bid, 42, comes last. A Yes
// ask has to be derived from the No side: a No bid of 55 means Yes is offered at 100 - 55 = 45.
Json orderbook() {
  return Json::parse(R"({"orderbook": {"yes": [[40, 100], [42, 5]], "no": [[55, 10]],
    "yes_dollars": [["0.4000", 100], ["0.4200", 5]], "no_dollars": [["0.5500", 10]]}})");
}

Json markets() {
  Json second = market_object("KXCPI-25DEC-T3.0", "CPI above 3.0%?");
  // The second market has no subtitles, which exercises clients that must cope with those fields
  // being absent.
  second.erase("yes_sub_title");
  second.erase("no_sub_title");
  second["event_ticker"] = "KXCPI-25DEC";
  return Json{{"markets", Json::array({market_object("KXFED-25DEC-T4.00", "Fed rate above 4.00%?"), second})},
              {"cursor", ""}};
}

Json events(const std::string& series_ticker) {
  Json inner = market_object(series_ticker + "-25DEC-T1", series_ticker + " market");
  inner.erase("yes_sub_title");
  inner.erase("no_sub_title");
  return Json{{"events", Json::array({{{"event_ticker", series_ticker + "-25DEC"},
                                       {"series_ticker", series_ticker},
                                       {"title", series_ticker + " in December"},
                                       {"category", "Economics"},
                                       {"markets", Json::array({inner})}}})},
              {"cursor", ""}};
}

// The entry without a ticker sits in the middle, so a client that stops there instead of skipping
// it loses KXGDP. The three named series are the ones serve_examples provides events for.
Json series() {
  return Json::parse(R"({"series": [{"ticker": "KXFED", "title": "Fed"}, {"ticker": "KXCPI", "title": "CPI"},
    {"title": "no ticker"}, {"ticker": "KXGDP", "title": "GDP"}]})");
}

// Contract sizes come as a string, a number, zero and unparsable text, and the last entry has no
// ticker. The first two entries are complete and usable.
Json margin_markets() {
  return Json::parse(R"({"markets": [
    {"ticker": "KXBTCPERP25", "status": "active", "contract_size": "0.01", "tick_size": "0.1", "fractional_trading_enabled": false},
    {"ticker": "KXETHPERP25", "status": "active", "contract_size": 0.1, "fractional_trading_enabled": true},
    {"ticker": "KXBADPERP", "status": "active", "contract_size": 0},
    {"ticker": "KXABCPERP", "status": "active", "contract_size": "abc"},
    {"status": "active", "contract_size": 1}
  ]})");
}

Json margin_snapshot(const std::string& ticker) {
  Json market = Json::parse(R"({"price": 650, "bid": "649.5", "ask": 650.5,
    "volume_24h_notional_value_dollars": "1250000.5", "settlement_mark_price": {"price": 651}})");
  market["ticker"] = ticker;
  return Json{{"market", market}};
}

// Besides good levels, this holds one of size zero, one whose size is a string, and one whose
// price is not a number.
Json margin_orderbook() {
  return Json::parse(R"({"orderbook": {"bids": [[649.5, 3], [649, 0], [648, "2"]], "asks": [[650.5, 1.5], ["x", 1]]}})");
}

Json margin_balance() {
  return Json::parse(R"({"subaccount_balances": [
    {"subaccount": 0, "account_equity": "1500.25", "available_balance": 1000},
    {"subaccount": 1, "account_equity": 0, "available_balance": "n/a"}]})");
}

Json margin_positions() {
  return Json::parse(R"({"positions": [
    {"market_ticker": "KXBTCPERP25", "position": -4, "entry_price": "640", "unrealized_pnl": "-4.4", "margin_used": 50},
    {"market_ticker": "KXETHPERP25", "position": 0}]})");
}

// Candles run newest first, 3600 seconds apart. The third has its timestamp as a string and the
// fourth closes at zero, so clients meet both odd forms.
Json margin_candles() {
  return Json::parse(R"({"candlesticks": [
    {"end_period_ts": 1704067200, "price": {"open": "640", "high": 651, "low": 639, "close": "650"}},
    {"end_period_ts": 1704063600, "price": {"open": 630, "high": 641, "low": 629, "close": 640}},
    {"end_period_ts": "1704060000", "price": {"open": 1, "high": 1, "low": 1, "close": 1}},
    {"end_period_ts": 1704056400, "price": {"open": 1, "high": 1, "low": 1, "close": 0}}]})");
}

Json margin_funding() {
  return Json::parse(R"({"ticker": "KXBTCPERP25", "funding_rate": "0.0001", "next_funding_time": "2024-01-01T08:00:00Z"})");
}

}  // namespace kalshi_examples

// The reply is the same whatever check failed; the specific reason is found only in refusals().
Reply kalshi_unauthorized() {
  return Reply::json(Json{{"error", {{"code", "authentication_error"}, {"message", "authentication failed"}}}}, 401);
}

// Route closures hold this by shared pointer, so it can outlive the FakeKalshi that made it. The
// server pointer is not owning: the server must outlive its use here. The server, self and keys
// fields are set in the constructor and only read afterwards, so they are used without the mutex.
struct FakeKalshi::State {
  FakeServer* server = nullptr;
  std::weak_ptr<State> self;
  KalshiKeys keys;
  mutable std::mutex mutex;
  std::vector<std::string> refusals;
  std::vector<std::string> signed_texts;
  std::vector<Json> placed;
  std::vector<Json> resting;
  int next_id = 1;

  // Takes the mutex itself, so a caller must not already hold it. The returned value is never
  // empty, which lets check pass it straight on as its failure result.
  std::optional<std::string> refuse(std::string why) {
    std::lock_guard lock(mutex);
    refusals.push_back(why);
    return why;
  }

  // Returns the reason for a refusal, or nullopt when the request is accepted, so a true result in
  // an if means refused. Checks stop at the first failure, and each refused request adds one entry
  // to refusals.
  std::optional<std::string> check(const Request& request) {
    const auto key = request.header("kalshi-access-key");
    const auto timestamp = request.header("kalshi-access-timestamp");
    const auto signature = request.header("kalshi-access-signature");
    if (!key || *key != keys.key_id) return refuse("key");
    // Only the form is tested: digits and nothing else. The value is not compared with a clock, so
    // tests can use fixed timestamps.
    if (!timestamp || timestamp->empty() || timestamp->find_first_not_of("0123456789") != std::string::npos)
      return refuse("timestamp");
    // Both headers must match exactly, on GET and DELETE too. A missing header compares unequal
    // and is refused, as is a value with a charset suffix.
    if (request.header("content-type") != "application/json" || request.header("accept") != "application/json")
      return refuse("headers");
    std::string raw;
    try {
      raw = crypto::base64_decode(signature.value_or(""));
    } catch (const std::exception&) {
      return refuse("signature encoding");
    }
    // The path as sent, without the query.
    const std::string text = *timestamp + request.method + request.path;
    // The signed text has no separators, for example
    // "1704067200000GET/trade-api/v2/portfolio/orders", even when the request also had
    // "?status=resting".
    if (!crypto::rsa_pss_sha256_verify(keys.public_pem, text, raw)) return refuse("signature");
    // Locked only here, because the refuse calls above take the same mutex.
    std::lock_guard lock(mutex);
    signed_texts.push_back(text);
    return std::nullopt;
  }

  bool carries_credential(const Request& request) const {
    return request.header("kalshi-access-key") || request.header("kalshi-access-signature") ||
           request.header("kalshi-access-timestamp");
  }

  Reply place(const Request& request, bool margin);
  Reply list(const Request& request, const std::string& prefix);
};

namespace {

// Reads a number sent as a JSON string. A missing key, a plain JSON number or unparsable text
// gives 0 rather than an error, so "5" gives 5 but an unquoted 5 gives 0.
double decimal(const Json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return 0;
  try {
    return std::stod(it->get<std::string>());
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

Reply FakeKalshi::State::place(const Request& request, bool margin) {
  Json body;
  try {
    body = Json::parse(request.body);
  } catch (const std::exception&) {
    return Reply::json(Json{{"error", {{"code", "invalid_parameters"}, {"message", "body is not JSON"}}}}, 400);
  }
  Json order;
  std::string id;
  {
    // Recording the body and taking the id under one lock keeps them in step: the first body in
    // placed is ord-1, the second ord-2, even with concurrent requests.
    std::lock_guard lock(mutex);
    placed.push_back(body);
    id = fmt::format("ord-{}", next_id++);
  }
  const double count = decimal(body, "count");
  const double price = decimal(body, "price");
  const std::string side = body.value("side", "");
  order = {{"order_id", id},
           {"client_order_id", body.value("client_order_id", "")},
           {"ticker", body.value("ticker", "")},
           {"status", "resting"},
           {"created_time", "2024-01-01T00:00:00Z"}};
  // The two APIs echo an order differently. Margin returns side and price as sent; event contracts
  // express it as a Yes order, where "bid" becomes "buy" and any other side becomes "sell".
  if (margin) {
    order["side"] = side;
    order["price"] = price;
    order["fill_count"] = 0;
    order["remaining_count"] = count;
  } else {
    order["side"] = "yes";
    order["action"] = side == "bid" ? "buy" : "sell";
    // Rounding matters: 0.57 * 100 is slightly below 57 in binary floating point, and truncation
    // would give 56 cents.
    order["yes_price"] = std::lround(price * 100);
    order["count"] = count;
  }
  const std::string prefix = margin ? "/margin/orders/" : "/portfolio/orders/";
  // Orders with another time in force are still recorded and answered, but not listed, and a
  // DELETE for them gets the 404 below.
  if (body.value("time_in_force", "") == "good_till_canceled") {
    std::lock_guard lock(mutex);
    resting.push_back(order);
  }
  // The order can be cancelled once: the venue answers 204 without a body.
  server->on("DELETE", std::string(kRoot) + prefix + id, [weak = self, id](const Request& cancel) {
    // The route keeps a weak pointer, so it does not itself keep the state alive, and answers 503
    // once the state is gone.
    auto state = weak.lock();
    if (!state) return Reply{.status = 503};
    // Must come before the lock, since check takes the same mutex.
    if (state->check(cancel)) return kalshi_unauthorized();
    std::lock_guard lock(state->mutex);
    for (auto it = state->resting.begin(); it != state->resting.end(); ++it) {
      if ((*it)["order_id"] == id) {
        // Erasing invalidates the iterator, so the function returns at once. A second DELETE finds
        // no match and falls through to the 404.
        state->resting.erase(it);
        return Reply{.status = 204};
      }
    }
    return Reply::json(Json{{"error", {{"code", "not_found"}, {"message", "order not found"}}}}, 404);
  });
  return Reply::json(Json{{"order", order}}, 201);
}

// Without a "status" of "resting" in the query, the reply is a normal one with an empty order
// list.
Reply FakeKalshi::State::list(const Request& request, const std::string&) {
  const auto status = request.query.find("status");
  Json orders = Json::array();
  if (status != request.query.end() && status->second == "resting") {
    std::lock_guard lock(mutex);
    for (const auto& order : resting) orders.push_back(order);
  }
  return Reply::json(Json{{"orders", orders}, {"cursor", ""}});
}

FakeKalshi::FakeKalshi(FakeServer& server, KalshiKeys keys) : state_(std::make_shared<State>()) {
  state_->server = &server;
  // Needs the shared pointer to exist already, so it is set here and not inside State. The place
  // method hands it to the DELETE routes.
  state_->self = state_;
  state_->keys = std::move(keys);
}

void FakeKalshi::serve(const std::string& method, const std::string& path, Reply reply) {
  state_->server->on(method, kRoot + path, [state = state_, reply = std::move(reply)](const Request& request) {
    if (state->check(request)) return kalshi_unauthorized();
    return reply;
  });
}

void FakeKalshi::serve(const std::string& method, const std::string& path, Responder responder) {
  // The responder runs only after the check has passed and with the mutex free, so it can call
  // place or list, which lock it.
  state_->server->on(method, kRoot + path, [state = state_, responder = std::move(responder)](const Request& request) {
    if (state->check(request)) return kalshi_unauthorized();
    return responder(request);
  });
}

void FakeKalshi::serve_public(const std::string& method, const std::string& path, Reply reply) {
  state_->server->on(method, kRoot + path, [state = state_, reply = std::move(reply)](const Request& request) {
    if (state->carries_credential(request)) {
      // Called for its record alone, so a test can see in refusals() that a client sent
      // credentials where none belong.
      state->refuse("credential on a public path");
      return Reply::json(Json{{"error", {{"code", "bad_request"}, {"message", "unexpected credential"}}}}, 400);
    }
    return reply;
  });
}

void FakeKalshi::serve_examples() {
  namespace ex = kalshi_examples;
  serve("GET", "/portfolio/balance", Reply::json(ex::balance()));
  serve_public("GET", "/markets/KXFED-25DEC-T4.00", Reply::json(ex::market("KXFED-25DEC-T4.00")));
  serve_public("GET", "/markets/KXFED-25DEC-T4.00/orderbook", Reply::json(ex::orderbook()));
  serve_public("GET", "/markets", Reply::json(ex::markets()));
  serve_public("GET", "/series", Reply::json(ex::series()));
  // These paths contain "?", so they match the whole target: a client must send the same
  // parameters in the same order, with a limit of 200.
  for (const char* series : {"KXFED", "KXCPI", "KXGDP"})
    serve_public("GET", fmt::format("/events?series_ticker={}&status=open&with_nested_markets=true&limit=200", series),
                 Reply::json(ex::events(series)));
  serve("GET", "/portfolio/orders", [state = state_](const Request& r) { return state->list(r, "/portfolio"); });
  serve("POST", "/portfolio/events/orders", [state = state_](const Request& r) { return state->place(r, false); });
}

// The ticker argument changes the snapshot, order book and candlestick routes. The market list,
// positions and funding reply keep their fixed tickers.
void FakeKalshi::serve_margin_examples(const std::string& perp_ticker) {
  namespace ex = kalshi_examples;
  serve_public("GET", "/margin/markets", Reply::json(ex::margin_markets()));
  serve_public("GET", "/margin/markets/" + perp_ticker, Reply::json(ex::margin_snapshot(perp_ticker)));
  serve_public("GET", "/margin/markets/KXETHPERP25", Reply::json(ex::margin_snapshot("KXETHPERP25")));
  serve_public("GET", "/margin/markets/" + perp_ticker + "/orderbook", Reply::json(ex::margin_orderbook()));
  serve_public("GET", "/margin/markets/" + perp_ticker + "/candlesticks", Reply::json(ex::margin_candles()));
  serve_public("GET", "/margin/funding_rates/estimate", Reply::json(ex::margin_funding()));
  serve("GET", "/margin/balance", Reply::json(ex::margin_balance()));
  serve("GET", "/margin/positions", Reply::json(ex::margin_positions()));
  serve("GET", "/margin/orders", [state = state_](const Request& r) { return state->list(r, "/margin"); });
  serve("POST", "/margin/orders", [state = state_](const Request& r) { return state->place(r, true); });
}

// Like the getters below, returns a copy made under the lock, so a test can examine it while the
// server goes on handling requests.
std::vector<std::string> FakeKalshi::refusals() const {
  std::lock_guard lock(state_->mutex);
  return state_->refusals;
}

std::vector<std::string> FakeKalshi::signed_texts() const {
  std::lock_guard lock(state_->mutex);
  return state_->signed_texts;
}

std::vector<Json> FakeKalshi::placed() const {
  std::lock_guard lock(state_->mutex);
  return state_->placed;
}

std::vector<Json> FakeKalshi::resting() const {
  std::lock_guard lock(state_->mutex);
  return state_->resting;
}

}  // namespace zavro::fakes
