/*
 * Plays the venue's version 2 REST API from memory: the constructor fills the wallets and
 * registers one handler per path, and from then on requests to the server drive the code. A
 * request first meets the wrapper made in install(), which takes the mutex, runs check() on
 * authenticated paths and then calls the path's own answer. Submitting and cancelling change the
 * open list and the history, which the two order-list paths return as they stand. The public
 * getters and setters take the same mutex, so a test may call them while the server is answering,
 * but a handler must not.
 */
#include "fakes/fake_bitfinex.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/json.hpp"

namespace zavro::fakes {

using nlohmann::json;

namespace {

constexpr long long kMts = 1704067200250LL;

// Only builds the reply. A handler that returns this directly leaves rejections_ untouched; a
// refusal that must be listed there goes through refuse().
Reply venue_error(int code, const std::string& message, unsigned status = 500) {
  return Reply::json(json::array({"error", code, message}), status);
}

// Strict decimal parse: an empty text, a sign, a space or any other character gives no value. The
// limit of 19 characters rules out overflow, since 9999999999999999999 is still below the 64-bit
// maximum of 18446744073709551615.
std::optional<std::uint64_t> digits(const std::string& text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The venue's ticker example, moved to prices near the market:
// [bid, bid size, ask, ask size, change, change relative, last, volume, high, low].
json ticker(const std::string& symbol) {
  // Symbols other than tETHUSD share the BTC row, tDOGE:USD included. Element 6, the last price,
  // also prices market orders in the submit handler, so its position must stay.
  if (symbol == "tETHUSD") return json::array({3499.5, 20, 3500.5, 15, -10.5, -0.003, 3500, 5000.25, 3600, 3400});
  return json::array({64999.9, 10.5, 65000.2, 8.1, 100.5, 0.0016, 65000.1, 1234.5, 66000, 63000.5});
}

double number(const json& value) { return platform::json::number_or_zero(value); }

}  // namespace

const std::vector<std::string>& FakeBitfinex::symbols() {
  static const std::vector<std::string> all = {"tBTCUSD", "tETHUSD", "tDOGE:USD"};
  return all;
}

// The handlers edit and search rows by position: 0 is the id, 6 the remaining amount, 13 the
// status and 17 the average price. Adding or dropping an element here would shift those without
// any error.
json FakeBitfinex::order_row(long long id, const std::string& symbol, double amount, double amount_orig,
                             double price, const std::string& status, const std::string& type) {
  // [ID, GID, CID, SYMBOL, MTS_CREATE, MTS_UPDATE, AMOUNT, AMOUNT_ORIG, ORDER_TYPE, TYPE_PREV, MTS_TIF, _,
  //  FLAGS, ORDER_STATUS, _, _, PRICE, PRICE_AVG, PRICE_TRAILING, PRICE_AUX_LIMIT, _, _, _, NOTIFY, HIDDEN,
  //  PLACED_ID, _, _, ROUTING, _, _, META]
  return json::array({id,      nullptr, 1704067200000LL, symbol,  kMts,    kMts,    amount,  amount_orig,
                      type,    nullptr, nullptr,        nullptr, 0,       status,  nullptr, nullptr,
                      price,   0,       0,              0,       nullptr, nullptr, nullptr, 0,
                      0,       nullptr, nullptr,        nullptr, "API>BFX", nullptr, nullptr, json::object()});
}

FakeBitfinex::FakeBitfinex(FakeServer& server, FakeBitfinexAccount account)
    : server_(server), account_(std::move(account)) {
  // [WALLET_TYPE, CURRENCY, BALANCE, UNSETTLED_INTEREST, AVAILABLE_BALANCE, LAST_CHANGE, TRADE_DETAILS]
  wallets_ = json::array({
      json::array({"exchange", "BTC", 0.25, 0, 0.25, nullptr, nullptr}),
      json::array({"exchange", "USD", 1000.5, 0, 900, "Exchange 0.001 BTC for USD @ 65000", nullptr}),
      json::array({"margin", "USD", 50, 0, 50, nullptr, nullptr}),
      json::array({"funding", "USD", 20, 0, 20, nullptr, nullptr}),
      json::array({"exchange", "ETH", 0, 0, 0, nullptr, nullptr}),
  });
  // Comes last because a handler can run as soon as its path is registered, and it would read
  // wallets_. The handlers keep this pointer, so the object must outlive the last request.
  install();
}

std::vector<std::string> FakeBitfinex::rejections() const {
  std::lock_guard lock(mutex_);
  return rejections_;
}

std::vector<std::string> FakeBitfinex::submitted() const {
  std::lock_guard lock(mutex_);
  return submitted_;
}

// Returns a copy made under the lock, so later orders do not change what the caller holds.
std::vector<json> FakeBitfinex::open_orders() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::vector<std::uint64_t> FakeBitfinex::nonces() const {
  std::lock_guard lock(mutex_);
  return nonces_;
}

void FakeBitfinex::set_wallets(json wallets) {
  std::lock_guard lock(mutex_);
  wallets_ = std::move(wallets);
}

void FakeBitfinex::add_open_order(json order) {
  std::lock_guard lock(mutex_);
  open_.push_back(std::move(order));
}

void FakeBitfinex::add_history_order(json order) {
  std::lock_guard lock(mutex_);
  history_.push_back(std::move(order));
}

// Runs with the mutex already held, by way of check(). Locking here would be undefined behaviour,
// as std::mutex is not recursive.
Reply FakeBitfinex::refuse(const std::string& why, int code, const char* message) {
  rejections_.push_back(why);
  return venue_error(code, message);
}

// The first failed test decides the answer: key, nonce, signature, then content type.
std::optional<Reply> FakeBitfinex::check(const Request& request) {
  // The mutex is held by the caller.
  const std::string where = fmt::format("{} {}", request.method, request.path);
  const auto key = request.header("bfx-apikey");
  if (!key || *key != account_.api_key) return refuse(where + ": unknown key", 10100, "apikey: invalid");
  const auto nonce_text = request.header("bfx-nonce");
  const auto nonce = nonce_text ? digits(*nonce_text) : std::nullopt;
  // The nonce must be strictly greater, so a repeat is refused, and so is 0 on a fresh fake, where
  // last_nonce_ is 0.
  if (!nonce || *nonce <= last_nonce_)
    return refuse(fmt::format("{}: nonce {} not above {}", where, nonce_text.value_or(""), last_nonce_), 10114,
                  "nonce: small");
  // The venue signs what it received: its own path, the nonce, the body.
  const std::string payload = "/api" + request.path + *nonce_text + request.body;
  const std::string expected = platform::crypto::hex_encode(platform::crypto::hmac_sha384(account_.secret, payload));
  // A missing header is an empty optional and never equals the expected text. The hex digits are
  // compared as text, so letter case counts.
  if (request.header("bfx-signature") != expected)
    return refuse(where + ": signature does not match", 10100, "apikey: digest invalid");
  if (request.header("content-type") != "application/json")
    return refuse(where + ": content type", 10020, "request: invalid content type");
  // The nonce is stored only after every test has passed. With the last one at 5, a request with
  // nonce 7 and a wrong signature leaves it at 5, and a correct request may still use 7.
  last_nonce_ = *nonce;
  nonces_.push_back(*nonce);
  return std::nullopt;
}

void FakeBitfinex::install() {
  // Wraps an answer so that it runs under the mutex. The answers therefore use the members
  // directly and would deadlock on a getter such as open_orders().
  auto route = [this](const char* method, const std::string& path, bool authenticated,
                      std::function<Reply(const Request&)> answer) {
    server_.on(method, path, [this, authenticated, answer = std::move(answer)](const Request& request) {
      std::lock_guard lock(mutex_);
      if (authenticated)
        if (auto refusal = check(request)) return *refusal;
      return answer(request);
    });
  };
  // Parses without exceptions: malformed JSON gives a discarded value, which fails the is_object()
  // tests in the handlers.
  auto body_of = [](const Request& request) { return json::parse(request.body, nullptr, false); };

  // ---------------------------------------------------------- account
  route("POST", "/v2/auth/r/wallets", true, [this](const Request&) { return Reply::json(wallets_); });
  route("POST", "/v2/auth/r/orders", true, [this](const Request&) { return Reply::json(open_); });
  route("POST", "/v2/auth/r/orders/hist", true, [this](const Request&) { return Reply::json(history_); });

  route("POST", "/v2/auth/w/order/submit", true, [this, body_of](const Request& request) {
    // Recorded before the body is examined, so submitted() also holds orders that passed check()
    // but are refused below.
    submitted_.push_back(request.body);
    const json body = body_of(request);
    if (!body.is_object()) return venue_error(10020, "request: invalid");
    const std::string symbol = body.value("symbol", "");
    if (std::find(symbols().begin(), symbols().end(), symbol) == symbols().end())
      return venue_error(10020, "symbol: invalid");
    const std::string type = body.value("type", "");
    if (type != "EXCHANGE LIMIT" && type != "EXCHANGE MARKET") return venue_error(10020, "type: invalid");
    // The amount must be a JSON string, so "0.001" passes and a bare 0.001 is refused. The price
    // only has to be present, and only for a limit order.
    if (!body.contains("amount") || !body["amount"].is_string()) return venue_error(10020, "amount: invalid");
    if (type == "EXCHANGE LIMIT" && !body.contains("price")) return venue_error(10020, "price: invalid");
    const double amount = number(body["amount"]);
    // A market order fills at the market's last price.
    const double price = body.contains("price") ? number(body["price"]) : ticker(symbol)[6].get<double>();
    // Taken after the last refusal, so a refused order uses up no id.
    const long long id = next_order_++;
    json row = order_row(id, symbol, amount, amount, price, "ACTIVE", type);
    if (type == "EXCHANGE LIMIT") {
      open_.push_back(row);
    } else {
      // Turns the row into a full fill: nothing remains, while element 7 keeps the original
      // amount. A tBTCUSD market order of 0.001 without a price gets the status "EXECUTED @
      // 65000.1(0.001)" and the average price 65000.1.
      row[6] = 0;
      row[13] = fmt::format("EXECUTED @ {}({})", price, amount);
      row[17] = price;
      history_.push_back(row);
    }
    // [MTS, TYPE, MESSAGE_ID, _, [ORDER...], CODE, STATUS, TEXT]
    return Reply::json(json::array({kMts, "on-req", nullptr, nullptr, json::array({row}), nullptr, "SUCCESS",
                                    "Submitting 1 orders."}));
  });

  route("POST", "/v2/auth/w/order/cancel", true, [this, body_of](const Request& request) {
    const json body = body_of(request);
    // An id sent as a string is refused here; it has to be a JSON integer.
    if (!body.is_object() || !body.contains("id") || !body["id"].is_number_integer())
      return venue_error(10020, "id: invalid");
    const long long id = body["id"].get<long long>();
    // Only open orders are searched. An executed order, or one cancelled before, gets "Order not
    // found."
    auto it = std::find_if(open_.begin(), open_.end(), [&](const json& row) { return row[0] == id; });
    if (it == open_.end()) return venue_error(10001, "Order not found.");
    // Copied before the erase, which invalidates the iterator. The reply carries this row
    // directly, whereas submit wraps its row in an array.
    json row = *it;
    open_.erase(it);
    row[13] = "CANCELED";
    history_.push_back(row);
    return Reply::json(json::array({kMts, "oc-req", nullptr, nullptr, row, nullptr, "SUCCESS",
                                    fmt::format("Submitted for cancellation; waiting for confirmation (ID: {}).", id)}));
  });

  // ------------------------------------------------------- market data
  for (const auto& symbol : symbols()) {
    // The path is registered with the symbol percent-encoded, while the handler keeps the plain
    // symbol to choose its ticker row.
    const std::string encoded = platform::json::percent_encode(symbol);
    route("GET", "/v2/ticker/" + encoded, false, [symbol](const Request&) { return Reply::json(ticker(symbol)); });
    route("GET", "/v2/book/" + encoded + "/P0", false, [](const Request& request) {
      // The length is compared as text and a missing one is refused. It does not change the
      // answer: the same four levels come back for 1, 25 and 100.
      auto len = request.query.find("len");
      if (len == request.query.end() || (len->second != "1" && len->second != "25" && len->second != "100"))
        return venue_error(10020, "len: invalid", 500);
      // [PRICE, COUNT, AMOUNT]: bids positive, asks negative, as the venue sends them.
      return Reply::json(json::array({json::array({64999.9, 2, 0.3}), json::array({64998, 1, 2}),
                                      json::array({65000.2, 1, -0.6}), json::array({65001, 3, -1.2})}));
    });
  }

  route("GET", "/v2/conf/pub:list:pair:exchange", false, [](const Request&) {
    // The pairs sit in a list inside a list and lack the leading "t" of the trading symbols.
    // ETHBTC and TESTBTC:TESTUSD are listed here but have no ticker or book route.
    return Reply::json(json::array({json::array({"BTCUSD", "ETHUSD", "ETHBTC", "TESTBTC:TESTUSD", "DOGE:USD"})}));
  });
}

}  // namespace zavro::fakes
