/*
 * Plays the venue by registering one handler per method and path on a FakeServer, with balances,
 * orders, trades and candles kept behind one mutex. A "/v1/" request passes the key check first,
 * and only then does its handler take the lock and answer. A posted order is logged for the test
 * and added to the open orders, which the list route returns and the cancel route removes from.
 * The handlers hold a pointer to this object, so no request may reach them once it is gone.
 */
#include "fakes/fake_sfox.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace zavro::fakes {

using nlohmann::json;

namespace {

// Shared by the key check and the chart route, so both refusals look identical to a client.
Reply refusal() { return Reply::json({{"error", "invalid api key"}}, 401); }

// The venue's order example (GET /v1/orders, POST /v1/orders/buy).
json order_row(long long id, const std::string& action, const std::string& pair, double quantity, double price,
               const std::string& status) {
  // Only id, side, pair, quantity, price and status vary. The filled amounts and fees stay 0, as
  // nothing here ever executes an order. An action other than "buy" becomes a sell with side_id
  // 600.
  return {{"id", id},
          {"side_id", action == "buy" ? 500 : 600},
          {"action", action == "buy" ? "Buy" : "Sell"},
          {"algorithm_id", 200},
          {"algorithm", "Limit"},
          {"type", "Limit"},
          {"pair", pair},
          {"quantity", quantity},
          {"price", price},
          {"amount", 0},
          {"net_market_amount", 0},
          {"filled", 0},
          {"vwap", 0},
          {"filled_amount", 0},
          {"fees", 0},
          {"net_proceeds", 0},
          {"status", status},
          {"status_code", 100},
          {"routing_option", "BestPrice"},
          {"routing_type", "NetPrice"},
          {"time_in_force", "GTC"},
          {"expires", nullptr},
          {"dateupdated", "2024-01-01T00:00:00.000Z"},
          {"date_added", "2024-01-01T00:00:00.000Z"},
          {"client_order_id", ""},
          {"user_tx_id", ""}};
}

}  // namespace

const std::vector<std::string>& FakeSFox::pairs() {
  // Static, so the returned reference stays valid. The list drives both the market routes and the
  // check on posted orders, so a pair added here is quoted and tradable at once.
  static const std::vector<std::string> all = {"btcusd", "ethusd", "ethbtc"};
  return all;
}

FakeSFox::FakeSFox(FakeServer& server, FakeSFoxAccount account) : server_(server), account_(std::move(account)) {
  // Amounts are numbers in the btc and eth rows but strings in the usd row, and the rows differ in
  // which members they have, so a client must cope with both. The sums agree: 0.4 + 0.1 = 0.5 btc
  // and 900.25 + 100 = 1000.25 usd.
  balances_ = json::array({
      {{"currency", "btc"}, {"balance", 0.5}, {"available", 0.4}, {"held", 0.1}, {"trading_wallet", 0.5},
       {"collateral_balance", 0}, {"borrow_wallet", 0}, {"collateral", 0}, {"lending_wallet", 0}},
      {{"currency", "usd"}, {"balance", "1000.25"}, {"available", "900.25"}, {"held", "100"},
       {"trading_wallet", "1000.25"}},
      {{"currency", "eth"}, {"balance", 0}, {"available", 0}},
  });
  // Last, because the server is already running and a handler may be called as soon as it is
  // registered.
  install();
}

std::vector<std::string> FakeSFox::rejections() const {
  std::lock_guard lock(mutex_);
  return rejections_;
}

std::vector<FakeSFox::Placed> FakeSFox::placed() const {
  std::lock_guard lock(mutex_);
  return placed_;
}

std::vector<json> FakeSFox::open_orders() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void FakeSFox::set_balances(json balances) {
  std::lock_guard lock(mutex_);
  balances_ = std::move(balances);
}

void FakeSFox::add_trade(json trade) {
  std::lock_guard lock(mutex_);
  trades_.push_back(std::move(trade));
}

void FakeSFox::set_candles(json rows) {
  std::lock_guard lock(mutex_);
  candles_ = std::move(rows);
}

// Takes the mutex itself on a failure, so it must be called without it: std::mutex is not
// recursive. The match is exact, so "bearer test-api-key" in lower case counts as a wrong key.
bool FakeSFox::authorised(const Request& request) {
  const auto header = request.header("Authorization");
  if (header && *header == "Bearer " + account_.api_key) return true;
  std::lock_guard lock(mutex_);
  rejections_.push_back(fmt::format("{} {}: {}", request.method, request.path,
                                    header ? "wrong bearer key" : "no Authorization header"));
  return false;
}

void FakeSFox::install() {
  // Wraps a handler in the key check, so `answer` never sees an unauthorised request and the test
  // finds the refusal in rejections().
  auto guarded = [this](std::string method, std::string path, std::function<Reply(const Request&)> answer) {
    server_.on(method, path, [this, answer = std::move(answer)](const Request& request) {
      if (!authorised(request)) return refusal();
      return answer(request);
    });
  };

  guarded("GET", "/v1/user/balance", [this](const Request&) {
    std::lock_guard lock(mutex_);
    return Reply::json(balances_);
  });
  // Converting the vector gives a JSON array even when no order is open, so the body is then []
  // and not null.
  guarded("GET", "/v1/orders", [this](const Request&) {
    std::lock_guard lock(mutex_);
    return Reply::json(json(open_));
  });
  guarded("GET", "/v1/account/trades", [this](const Request&) {
    std::lock_guard lock(mutex_);
    return Reply::json({{"data", json(trades_)}});
  });
  guarded("GET", "/v1/markets/currency-pairs", [](const Request&) {
    return Reply::json({{"btcusd", {{"formatted_symbol", "BTC/USD"}, {"symbol", "btcusd"}, {"base", "btc"},
                                    {"quote", "usd"}}},
                        {"ethusd", {{"formatted_symbol", "ETH/USD"}, {"symbol", "ethusd"}, {"base", "eth"},
                                    {"quote", "usd"}}},
                        {"ethbtc", {{"formatted_symbol", "ETH/BTC"}, {"symbol", "ethbtc"}, {"base", "eth"},
                                    {"quote", "btc"}}}});
  });
  // The server matches exact paths, so each pair needs its own routes; an unknown pair falls
  // through to the server's empty 404. Prices are the same for each pair.
  for (const auto& pair : pairs()) {
    guarded("GET", "/v1/offer/bestprice/" + pair, [pair](const Request&) {
      return Reply::json({{"pair", pair}, {"bid", 64999.5}, {"ask", 65000.5}, {"bid_exchange", "market1"}});
    });
    guarded("GET", "/v1/markets/ticker/" + pair, [pair](const Request&) {
      return Reply::json({{"pair", pair}, {"last", "65000"}, {"high", "66000"}, {"low", "63000"},
                          {"volume", "1234.5"}, {"vwap", "64500"}, {"open", "64000"}});
    });
    // The first level on each side repeats the bid and ask of the best-price route, 64999.5 and
    // 65000.5, so a client comparing the two sees one market.
    guarded("GET", "/v1/markets/orderbook/" + pair, [pair](const Request&) {
      return Reply::json({{"pair", pair},
                          {"currency", "usd"},
                          {"lastupdated", "2024-01-01T00:00:00.000Z"},
                          {"bids", {{64999.5, 0.5, "market1"}, {64998, 1.25, "market2"}}},
                          {"asks", {{65000.5, 0.75, "market1"}, {65002, 2, "market2"}}},
                          {"market_making", {{"bids", json::array()}, {"asks", json::array()}}}});
    });
  }
  for (const std::string side : {"buy", "sell"}) {
    guarded("POST", "/v1/orders/" + side, [this, side](const Request& request) {
      // Parsing with exceptions off turns malformed text into a discarded value, which fails
      // is_object() and gets the 400.
      const json body = json::parse(request.body, nullptr, false);
      if (!body.is_object() || !body.contains("currency_pair") || !body.contains("quantity"))
        return Reply::json({{"error", "invalid order parameters"}}, 400);
      // A pair that is not a string becomes "", which is not in pairs() and is refused below.
      // Orders refused by these checks never reach placed() and use up no id.
      const std::string pair = body["currency_pair"].is_string() ? body["currency_pair"].get<std::string>() : "";
      if (std::find(pairs().begin(), pairs().end(), pair) == pairs().end())
        return Reply::json({{"error", "invalid currency pair"}}, 400);
      std::lock_guard lock(mutex_);
      placed_.push_back({request.path, body});
      // An order without a price is accepted and its row shows price 0.
      const double price = body.contains("price") ? body["price"].get<double>() : 0.0;
      // Ids run upwards from kFirstOrderId: the first order gets 701, the next 702, whichever side
      // they are on.
      json row = order_row(next_order_++, side, pair, body["quantity"].get<double>(), price, "Started");
      open_.push_back(row);
      return Reply::json(row);
    });
  }
  // Ids the fake gives out, so cancelling a placed order finds its path.
  for (long long id = kFirstOrderId; id < kFirstOrderId + 20; ++id) {
    guarded("DELETE", fmt::format("/v1/orders/{}", id), [this, id](const Request&) {
      std::lock_guard lock(mutex_);
      // Cancelling an order twice gives success and then 404, because the first call has erased
      // the row.
      auto it = std::find_if(open_.begin(), open_.end(), [id](const json& row) { return row["id"] == id; });
      if (it == open_.end()) return Reply::json({{"error", "order not found"}}, 404);
      open_.erase(it);
      return Reply::json({{"id", id}, {"status", "Canceled"}});
    });
  }
  // Registered without the key check, since here the presence of the header is the failure.
  server_.on("GET", "/candlesticks", [this](const Request& request) {
    if (request.header("Authorization")) {
      std::lock_guard lock(mutex_);
      rejections_.push_back("GET /candlesticks: credential sent to the public chart service");
      return refusal();
    }
    const std::string pair = request.query.count("pair") ? request.query.at("pair") : "";
    std::lock_guard lock(mutex_);
    // Null means no rows were set; an empty array is served as it is, with no candles. The default
    // rows run newest first, 3600 seconds apart, and the older close of 65010 is the newer open.
    if (candles_.is_null())
      return Reply::json(json::array({
          {{"open_price", "65010"}, {"high_price", "65100"}, {"low_price", "64900"}, {"close_price", "65050"},
           {"volume", "12.5"}, {"start_time", 1704063600}, {"pair", pair}},
          {{"open_price", "65000"}, {"high_price", "65050"}, {"low_price", "64800"}, {"close_price", "65010"},
           {"volume", "10.25"}, {"start_time", 1704060000}, {"pair", pair}},
      }));
    // A copy, so filling in the requested pair leaves the stored rows untouched. A "pair" the test
    // put in a row is overwritten.
    json rows = candles_;
    for (auto& row : rows) row["pair"] = pair;
    return Reply::json(rows);
  });
}

}  // namespace zavro::fakes
