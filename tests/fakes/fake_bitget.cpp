/*
 * Serves the venue's spot REST paths from memory, wrapping each success in the same envelope of
 * code, message, time and data. The constructor fills the asset rows and registers the handlers;
 * each request then takes the mutex, passes check() if its path is signed, and reaches the path's
 * answer. Placing an order adds a live row to the open list and cancelling erases it, while the
 * filled list changes only when a test adds to it. The getters and setters share that mutex with
 * the handlers, so tests may use them between or during requests.
 */
#include "fakes/fake_bitget.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/crypto.hpp"

namespace zavro::fakes {

using nlohmann::json;

namespace {

// Order and ticker rows carry their times as strings, while requestTime in the envelope is a
// number with the same value. A client has to read both forms.
constexpr const char* kRequestTime = "1704067200000";

json envelope(json data) {
  return {{"code", "00000"}, {"msg", "success"}, {"requestTime", 1704067200000LL}, {"data", std::move(data)}};
}

// The same four fields as a success, but with null data and status 400 unless another is given. It
// records nothing, so an answer that returns it directly does not show up in rejections().
Reply venue_error(const char* code, const char* message, unsigned status = 400) {
  return Reply::json({{"code", code}, {"msg", message}, {"requestTime", 1704067200000LL}, {"data", nullptr}}, status);
}

// A missing parameter comes back as an empty string. The market handlers pass that to known(),
// which refuses it, so a missing symbol and an unknown one get the same 40034.
std::string query_value(const Request& request, const std::string& name) {
  auto it = request.query.find(name);
  return it == request.query.end() ? std::string() : it->second;
}

// Decides which symbols can be quoted and ordered. LUNAUSDT, listed as offline by the symbols
// path, is not among them, so a ticker or an order for it is refused.
bool known(const std::string& symbol) {
  const auto& all = FakeBitget::symbols();
  return std::find(all.begin(), all.end(), symbol) != all.end();
}

// Only the symbol differs between rows; ETHBTC shows the same 65000.1 as BTCUSDT.
json ticker_row(const std::string& symbol) {
  // The venue's example ticker, moved to a price near the market.
  return {{"symbol", symbol},       {"high24h", "66000"},      {"open", "64000"},       {"low24h", "63000.5"},
          {"lastPr", "65000.1"},    {"quoteVolume", "80245000"}, {"baseVolume", "1234.5"}, {"usdtVolume", "80245000"},
          {"bidPr", "64999.9"},     {"askPr", "65000.2"},      {"bidSz", "0.0663"},     {"askSz", "0.0119"},
          {"openUtc", "64100"},     {"ts", kRequestTime},      {"changeUtc24h", "0.014"}, {"change24h", "0.0156"}};
}

json symbol_row(const std::string& symbol, const std::string& base, const std::string& quote,
                const std::string& status = "online") {
  return {{"symbol", symbol},           {"baseCoin", base},         {"quoteCoin", quote},
          {"minTradeAmount", "0"},      {"maxTradeAmount", "10000000000"}, {"takerFeeRate", "0.002"},
          {"makerFeeRate", "0.002"},    {"pricePrecision", "2"},    {"quantityPrecision", "6"},
          {"quotePrecision", "8"},      {"status", status},         {"minTradeUSDT", "5"},
          {"buyLimitPriceRatio", "0.05"}, {"sellLimitPriceRatio", "0.05"}};
}

}  // namespace

// Built on first use and shared afterwards. A symbol added here is accepted by the handlers at
// once, but the public symbols path builds its own rows and needs one too.
const std::vector<std::string>& FakeBitget::symbols() {
  static const std::vector<std::string> all = {"BTCUSDT", "ETHUSDT", "BTCUSDC", "ETHBTC"};
  return all;
}

FakeBitget::FakeBitget(FakeServer& server, FakeBitgetAccount account)
    : server_(server), account_(std::move(account)) {
  assets_ = json::array({
      {{"coin", "USDT"}, {"available", "900"}, {"frozen", "100.5"}, {"locked", "0"}, {"limitAvailable", "0"},
       {"uTime", "1704067200000"}},
      {{"coin", "BTC"}, {"available", "0.25"}, {"frozen", "0"}, {"locked", "0"}, {"limitAvailable", "0"},
       {"uTime", "1704067200000"}},
      {{"coin", "ETH"}, {"available", "0"}, {"frozen", "0"}, {"locked", "0"}, {"limitAvailable", "0"},
       {"uTime", "1704067200000"}},
  });
  // Has to follow the asset rows, since a request may arrive as soon as the paths exist. The
  // handlers hold this pointer, so the object must stay alive while the server can still call
  // them.
  install();
}

std::vector<std::string> FakeBitget::rejections() const {
  std::lock_guard lock(mutex_);
  return rejections_;
}

std::vector<std::string> FakeBitget::placed() const {
  std::lock_guard lock(mutex_);
  return placed_;
}

std::vector<std::string> FakeBitget::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

std::vector<json> FakeBitget::open_orders() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void FakeBitget::set_assets(json assets) {
  std::lock_guard lock(mutex_);
  assets_ = std::move(assets);
}

// The row must be a JSON object, because the cancel handler calls value() on the open rows and
// that throws for other types. To be cancellable it needs "orderId" and "symbol" as strings.
void FakeBitget::add_open_order(json order) {
  std::lock_guard lock(mutex_);
  open_.push_back(std::move(order));
}

void FakeBitget::add_filled_order(json order) {
  std::lock_guard lock(mutex_);
  filled_.push_back(std::move(order));
}

// Expects the mutex to be held by the caller of check() and must not lock it again.
Reply FakeBitget::refuse(const std::string& why, const char* code, const char* message) {
  rejections_.push_back(why);
  return venue_error(code, message);
}

// Tests run from presence to content, and the first failure is the one reported. All four headers
// must be there before any value is judged, so a wrong key sent without a passphrase is answered
// with 40011 and not 40006.
std::optional<Reply> FakeBitget::check(const Request& request) {
  // The mutex is held by the caller.
  const auto key = request.header("access-key");
  const auto sign = request.header("access-sign");
  const auto timestamp = request.header("access-timestamp");
  const auto passphrase = request.header("access-passphrase");
  const std::string where = request.method + " " + request.target;
  if (!key || key->empty()) return refuse(where + ": no key", "40001", "ACCESS_KEY cannot be empty");
  if (!sign || sign->empty()) return refuse(where + ": no signature", "40002", "ACCESS_SIGN cannot be empty");
  if (!timestamp || timestamp->empty())
    return refuse(where + ": no timestamp", "40003", "ACCESS_TIMESTAMP cannot be empty");
  if (!passphrase || passphrase->empty())
    return refuse(where + ": no passphrase", "40011", "ACCESS_PASSPHRASE cannot be empty");
  // Tests the form only: exactly 13 decimal digits. The value is not compared with a clock, so
  // tests may sign with a fixed time.
  if (timestamp->size() != 13 || !std::all_of(timestamp->begin(), timestamp->end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    return refuse(fmt::format("{}: timestamp {}", where, *timestamp), "40005", "Invalid ACCESS_TIMESTAMP");
  if (*key != account_.api_key) return refuse(where + ": unknown key", "40006", "Invalid ACCESS_KEY");
  // The venue signs what it received: the target as sent, the body as sent.
  const std::string prehash = *timestamp + request.method + request.target + request.body;
  const std::string expected =
      platform::crypto::base64_encode(platform::crypto::hmac_sha256(account_.secret, prehash));
  // Comes before the passphrase test, so when both are wrong the signature is what gets reported.
  if (*sign != expected) return refuse(where + ": signature does not match", "40009", "sign signature error");
  if (*passphrase != account_.passphrase)
    return refuse(where + ": wrong passphrase", "40012", "apikey/password is incorrect");
  // Applies to POST only; a GET needs no content type.
  if (request.method == "POST" && request.header("content-type") != "application/json")
    return refuse(where + ": content type", "40017", "Parameter verification failed");
  return std::nullopt;
}

void FakeBitget::install() {
  auto route = [this](const char* method, const char* path, bool signed_request,
                      std::function<Reply(const Request&)> answer) {
    // The lock covers both the check and the answer, so a request sees and changes the lists as
    // one step. An answer must therefore not call a public getter or setter, which would lock
    // again.
    server_.on(method, path, [this, signed_request, answer = std::move(answer)](const Request& request) {
      std::lock_guard lock(mutex_);
      if (signed_request)
        if (auto refusal = check(request)) return *refusal;
      return answer(request);
    });
  };

  // ---------------------------------------------------------- account
  route("GET", "/api/v2/spot/account/assets", true, [this](const Request&) { return Reply::json(envelope(assets_)); });

  route("GET", "/api/v2/spot/trade/unfilled-orders", true,
        [this](const Request&) { return Reply::json(envelope(open_)); });

  route("GET", "/api/v2/spot/trade/history-orders", true,
        [this](const Request&) { return Reply::json(envelope(filled_)); });

  route("POST", "/api/v2/spot/trade/place-order", true, [this](const Request& request) {
    // Kept before parsing, so placed() also shows bodies that are refused for their symbol or are
    // not JSON.
    placed_.push_back(request.body);
    const json body = json::parse(request.body, nullptr, false);
    // A body that is not an object leaves the symbol empty and is refused on the next line. The
    // value() calls further down rely on that, as they would throw on anything but an object.
    const std::string symbol = body.is_object() ? body.value("symbol", "") : "";
    if (!known(symbol)) return venue_error("40034", "Parameter does not exist");
    // Sent as a string because the ids start above 2^53, where a reader that keeps JSON numbers as
    // doubles would lose the last digits.
    const std::string id = std::to_string(next_order_++);
    // Each accepted order rests here as live, whatever its orderType; nothing in this handler
    // fills one. Price and size are echoed as sent, or "0" when absent.
    open_.push_back({{"userId", "4011123456"},
                     {"symbol", symbol},
                     {"orderId", id},
                     {"clientOid", ""},
                     {"priceAvg", "0"},
                     {"price", body.value("price", "0")},
                     {"size", body.value("size", "0")},
                     {"orderType", body.value("orderType", "")},
                     {"side", body.value("side", "")},
                     {"status", "live"},
                     {"basePrice", "0"},
                     {"baseVolume", "0"},
                     {"quoteVolume", "0"},
                     {"enterPointSource", "API"},
                     {"orderSource", "normal"},
                     {"cTime", kRequestTime},
                     {"uTime", kRequestTime}});
    return Reply::json(envelope({{"orderId", id}, {"clientOid", ""}}));
  });

  route("POST", "/api/v2/spot/trade/cancel-order", true, [this](const Request& request) {
    // Recorded even when no order matches, so cancelled() lists attempts. Cancelling the same
    // order twice leaves two entries, the second answered with 43001.
    cancelled_.push_back(request.body);
    const json body = json::parse(request.body, nullptr, false);
    const std::string id = body.is_object() ? body.value("orderId", "") : "";
    const std::string symbol = body.is_object() ? body.value("symbol", "") : "";
    // Both fields must match: the right id with another symbol counts as not found.
    auto it = std::find_if(open_.begin(), open_.end(), [&](const json& order) {
      return order.value("orderId", "") == id && order.value("symbol", "") == symbol;
    });
    if (it == open_.end()) return venue_error("43001", "The order does not exist");
    // The row is dropped and not added to filled_, so a cancelled order does not appear under
    // history-orders.
    open_.erase(it);
    return Reply::json(envelope({{"orderId", id}, {"clientOid", ""}}));
  });

  // ------------------------------------------------------- market data
  route("GET", "/api/v2/spot/market/tickers", false, [](const Request& request) {
    const std::string symbol = query_value(request, "symbol");
    if (!known(symbol)) return venue_error("40034", "Parameter does not exist");
    return Reply::json(envelope({ticker_row(symbol)}));
  });

  route("GET", "/api/v2/spot/market/orderbook", false, [](const Request& request) {
    const std::string symbol = query_value(request, "symbol");
    if (!known(symbol)) return venue_error("40034", "Parameter does not exist");
    // The same book for each known symbol, best level first on both sides. Its top prices, 65000.2
    // and 64999.9, agree with askPr and bidPr in the ticker row, so change them together.
    return Reply::json(envelope({{"asks", json::array({json::array({"65000.2", "0.6"}), json::array({"65001", "1.2"})})},
                                 {"bids", json::array({json::array({"64999.9", "0.3"}), json::array({"64998", "2"})})},
                                 {"ts", "1704067200123"}}));
  });

  route("GET", "/api/v2/spot/public/symbols", false, [](const Request&) {
    json rows = json::array();
    rows.push_back(symbol_row("BTCUSDT", "BTC", "USDT"));
    rows.push_back(symbol_row("ETHUSDT", "ETH", "USDT"));
    rows.push_back(symbol_row("BTCUSDC", "BTC", "USDC"));
    rows.push_back(symbol_row("ETHBTC", "ETH", "BTC"));
    // The one row that is not online, which lets a test see whether a client leaves such symbols
    // out.
    rows.push_back(symbol_row("LUNAUSDT", "LUNA", "USDT", "offline"));
    return Reply::json(envelope(rows));
  });
}

}  // namespace zavro::fakes
