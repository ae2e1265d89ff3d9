/*
 * Answers REST calls from canned market data and a small in-memory order store, so a client can be
 * run without the real venue. The constructor fills the balances and registers the routes on the
 * server; a route takes the one mutex, runs the signature checks if it is a signed POST, and then
 * builds its reply. A limit order that passes validation joins the open list, where listing shows
 * it and cancelling removes it, while balances change just when a test replaces them. The routes
 * point back at the object, so it has to outlive the server's use of them.
 */
#include "fakes/fake_bitstamp.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/json.hpp"

namespace zavro::fakes {

using nlohmann::json;

namespace {

constexpr long long kTimestampWindowMs = 150'000;

// The query text exactly as it arrived.
std::string raw_query(const Request& request) {
  // The question mark is left out, because this text goes straight into the signed message:
  // /x/?a=1 gives a=1.
  const auto mark = request.target.find('?');
  return mark == std::string::npos ? std::string() : request.target.substr(mark + 1);
}

std::string upper_hex(std::string_view bytes) {
  std::string out = platform::crypto::hex_encode(bytes);
  for (char& c : out)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The host the client addressed, without its port.
std::string host_name(const Request& request) {
  std::string host = request.header("host").value_or("");
  // An IPv6 address has colons of its own, so it is cut at the closing bracket: [::1]:8443 gives
  // [::1]. Otherwise the first colon ends the name, and without one the whole text stays.
  if (!host.empty() && host.front() == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

std::optional<long long> whole(const std::string& text) {
  // Eighteen digits at most keep the value below 10^18, which fits in a long long, so the loop
  // cannot overflow.
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The decoded fields of a form body; nullopt when it is not one.
std::optional<std::map<std::string, std::string>> form_fields(const std::string& body) {
  std::map<std::string, std::string> fields;
  std::size_t at = 0;
  while (at < body.size()) {
    // With no further ampersand find returns npos, and min turns that into the end of the body.
    // For a=1&b=2 the pairs span 0 to 3 and 4 to 7, and at becomes 8, which ends the loop.
    const auto end = std::min(body.find('&', at), body.size());
    const std::string pair = body.substr(at, end - at);
    const auto eq = pair.find('=');
    if (eq == std::string::npos) return std::nullopt;
    try {
      // Splitting comes before decoding, so an encoded ampersand or equals sign stays part of its
      // field. A repeated name keeps its last value.
      fields[platform::json::percent_decode(pair.substr(0, eq))] = platform::json::percent_decode(pair.substr(eq + 1));
    } catch (const std::exception&) {
      return std::nullopt;
    }
    at = end + 1;
  }
  return fields;
}

Reply field_errors(const std::string& field, const std::string& message) {
  return Reply::json({{"status", "error"}, {"reason", {{field, json::array({message})}}}});
}

bool decimal(const std::string& text) {
  if (text.empty()) return false;
  bool point = false;
  for (char c : text) {
    if (c == '.' && !point) point = true;
    else if (c < '0' || c > '9') return false;
  }
  return true;
}

// The venue's ticker example, near the market.
json ticker() {
  // The bid and ask equal the best levels of the order book reply, and the change follows from
  // open and last: 1000.1 / 64000 is 1.56 percent. All symbols get these values.
  return {{"timestamp", "1704067200"}, {"open", "64000"},     {"high", "66000"},     {"low", "63000.5"},
          {"last", "65000.1"},         {"volume", "1234.5"}, {"vwap", "64500.12"}, {"bid", "64999.9"},
          {"ask", "65000.2"},          {"side", "0"},        {"open_24", "64000"},  {"percent_change_24", "1.56"}};
}

std::string pair_name(const std::string& symbol) {
  // The first three letters are the base, so btcusd becomes BTC/USD; entries of symbols() must
  // keep a three-letter base for this to hold.
  std::string base = symbol.substr(0, 3), quote = symbol.substr(3);
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : quote) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return base + "/" + quote;
}

}  // namespace

const std::vector<std::string>& FakeBitstamp::symbols() {
  static const std::vector<std::string> all = {"btcusd", "ethusd", "ethbtc", "btceur"};
  return all;
}

json FakeBitstamp::order_row(long long id, const std::string& pair, const std::string& type,
                             const std::string& price, const std::string& amount) {
  // The venue's open-orders example.
  return {{"id", std::to_string(id)}, {"datetime", "2024-01-01 00:00:00"}, {"type", type},
          {"price", price},           {"amount", amount},                  {"amount_at_create", amount},
          {"currency_pair", pair},    {"market", pair},                    {"client_order_id", ""}};
}

FakeBitstamp::FakeBitstamp(FakeServer& server, FakeBitstampAccount account)
    : server_(server), account_(std::move(account)) {
  balances_ = json::array({
      {{"currency", "btc"}, {"total", "0.25000000"}, {"available", "0.25000000"}, {"reserved", "0.00000000"}},
      {{"currency", "usd"}, {"total", "1000.50"}, {"available", "900.00"}, {"reserved", "100.50"}},
      {{"currency", "eth"}, {"total", "0.00000000"}, {"available", "0.00000000"}, {"reserved", "0.00000000"}},
  });
  // Last, because requests may arrive once the routes are registered, and they read balances_.
  install();
}

std::vector<std::string> FakeBitstamp::rejections() const {
  std::lock_guard lock(mutex_);
  return rejections_;
}

std::vector<std::string> FakeBitstamp::placed() const {
  std::lock_guard lock(mutex_);
  return placed_;
}

std::vector<json> FakeBitstamp::open_orders() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void FakeBitstamp::set_balances(json balances) {
  std::lock_guard lock(mutex_);
  balances_ = std::move(balances);
}

// Cancelling reads id, amount, price and type from the row as text, and nlohmann's value() throws
// when a present field has another type. order_row builds a suitable row.
void FakeBitstamp::add_open_order(json order) {
  std::lock_guard lock(mutex_);
  open_.push_back(std::move(order));
}

// Appends without locking, so the caller must already hold the mutex. The first argument goes to
// the test's log, the other two to the client.
Reply FakeBitstamp::refuse(const std::string& why, const char* reason, const char* code) {
  rejections_.push_back(why);
  return Reply::json({{"status", "error"}, {"reason", reason}, {"code", code}}, 403);
}

std::optional<Reply> FakeBitstamp::check(const Request& request) {
  // The mutex is held by the caller.
  const std::string where = fmt::format("{} {}", request.method, request.path);
  const std::string auth = request.header("x-auth").value_or("");
  if (auth != "BITSTAMP " + account_.api_key) return refuse(where + ": unknown key", "API key not found", "API0001");
  if (request.header("x-auth-version").value_or("") != "v2")
    return refuse(where + ": version", "Unsupported version", "API0003");
  const std::string nonce = request.header("x-auth-nonce").value_or("");
  // The nonce is looked up here but stored at the very end, so a refused request does not use it
  // up and may be sent again with the same one.
  if (nonce.empty() || nonces_.count(nonce)) return refuse(where + ": nonce " + nonce, "Invalid nonce", "API0004");
  const std::string timestamp_text = request.header("x-auth-timestamp").value_or("");
  const auto timestamp = whole(timestamp_text);
  const long long now = account_.now_ms.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::system_clock::now().time_since_epoch())
                                                     .count());
  // With the clock at 1704067200000, timestamps from 1704067050000 to 1704067350000 pass. A text
  // that is not a whole number is refused here too.
  if (!timestamp || *timestamp < now - kTimestampWindowMs || *timestamp > now + kTimestampWindowMs)
    return refuse(fmt::format("{}: timestamp {} against {}", where, timestamp_text, now), "Timestamp too old",
                  "API0010");
  const auto content_type = request.header("content-type");
  if (content_type.has_value() != !request.body.empty())
    return refuse(where + ": content type without body or body without it",
                  "Content-Type header should not be present", "API0020");

  // The venue signs what it received.
  const std::string message = fmt::format("{}POST{}{}{}{}{}{}v2{}", auth, host_name(request), request.path,
                                          raw_query(request), content_type.value_or(""), nonce, timestamp_text,
                                          request.body);
  // The parts are joined without separators, and an absent query, content type or body adds
  // nothing. A client that signs the host with its port, or the query with its question mark,
  // arrives at another digest and is refused.
  const std::string expected = upper_hex(platform::crypto::hmac_sha256(account_.secret, message));
  if (request.header("x-auth-signature").value_or("") != expected)
    return refuse(where + ": signature does not match", "Invalid signature", "API0005");
  nonces_.insert(nonce);
  return std::nullopt;
}

void FakeBitstamp::install() {
  // Wraps an answer in the locking and checks that the routes share, so the answers themselves
  // must not lock or call the public accessors.
  auto route = [this](const std::string& method, const std::string& path, bool signed_request,
                      std::function<Reply(const Request&)> answer) {
    server_.on(method, path, [this, signed_request, answer = std::move(answer)](const Request& request) {
      // Held across both check and answer, so looking up and storing a nonce, or finding and
      // erasing an order, cannot interleave with another request.
      std::lock_guard lock(mutex_);
      if (signed_request)
        if (auto refusal = check(request)) return *refusal;
      return answer(request);
    });
  };

  // ---------------------------------------------------------- account
  route("POST", "/api/v2/account_balances/", true, [this](const Request&) { return Reply::json(balances_); });

  route("POST", "/api/v2/open_orders/all/", true, [this](const Request&) { return Reply::json(json(open_)); });

  route("POST", "/api/v2/cancel_order/", true, [this](const Request& request) {
    const auto fields = form_fields(request.body);
    // A bad body and a missing id both become an empty text, which whole then rejects.
    const std::string id = fields && fields->count("id") ? fields->at("id") : std::string();
    if (!whole(id)) return field_errors("id", "Enter a whole number.");
    auto it = std::find_if(open_.begin(), open_.end(), [&](const json& o) { return o.value("id", "") == id; });
    if (it == open_.end()) return Reply::json({{"status", "error"}, {"reason", "Order not found"}});
    // Copied first, because erase invalidates the iterator and the reply still needs the row.
    json order = *it;
    open_.erase(it);
    // Sent as numbers although the stored row has text: an id of "1458532827766784" goes out as
    // 1458532827766784, and a type of "0" as 0.
    return Reply::json({{"id", *whole(id)},
                        {"amount", platform::json::parse_decimal(order.value("amount", "0")).value_or(0)},
                        {"price", platform::json::parse_decimal(order.value("price", "0")).value_or(0)},
                        {"type", order.value("type", "0") == "0" ? 0 : 1}});
  });

  for (const std::string& symbol : symbols()) {
    for (const std::string side : {"buy", "sell"}) {
      for (const bool market : {false, true}) {
        const std::string path =
            market ? fmt::format("/api/v2/{}/market/{}/", side, symbol) : fmt::format("/api/v2/{}/{}/", side, symbol);
        route("POST", path, true, [this, symbol, side, market, path](const Request& request) {
          // Logged before the fields are validated, so placed() also has orders answered with a
          // field error, but none that check refused.
          placed_.push_back(path + " " + request.body);
          const auto fields = form_fields(request.body);
          if (!fields) return field_errors("__all__", "Invalid form body.");
          const std::string amount = fields->count("amount") ? fields->at("amount") : "";
          if (!decimal(amount)) return field_errors("amount", "Enter a number.");
          if (market && fields->count("price")) return field_errors("price", "Not allowed on a market order.");
          // A market order takes a fixed price equal to the best ask, on either side. A limit
          // order without a price gets an empty text, which the next line rejects.
          const std::string price = market ? "65000.2" : fields->count("price") ? fields->at("price") : "";
          if (!decimal(price)) return field_errors("price", "This field is required.");
          // Taken after validation, so rejected orders leave no gap in the ids.
          const long long id = next_order_++;
          json order = order_row(id, pair_name(symbol), side == "buy" ? "0" : "1", price, amount);
          // A market order counts as done at once, so it cannot be listed or cancelled afterwards.
          if (!market) open_.push_back(order);
          // The venue's order answer.
          return Reply::json({{"id", std::to_string(id)},
                              {"datetime", "2024-01-01 00:00:00.250000"},
                              {"type", order["type"]},
                              {"price", price},
                              {"amount", amount},
                              {"client_order_id", ""},
                              {"market", pair_name(symbol)}});
        });
      }
    }

    // ------------------------------------------------------- market data
    route("GET", fmt::format("/api/v2/ticker/{}/", symbol), false, [](const Request&) { return Reply::json(ticker()); });

    route("GET", fmt::format("/api/v2/order_book/{}/", symbol), false, [](const Request&) {
      return Reply::json({{"timestamp", "1704067200"},
                          {"microtimestamp", "1704067200000000"},
                          // Spelt as arrays: two-element lists would read as object members.
                          {"bids", json::array({json::array({"64999.9", "0.30000000"}),
                                                json::array({"64998", "2.00000000"})})},
                          {"asks", json::array({json::array({"65000.2", "0.60000000"}),
                                                json::array({"65001", "1.20000000"})})}});
    });
  }

  // A fixed list kept apart from symbols(): lunausd appears as Disabled and has no order or market
  // data routes here, while ethusd and btceur have routes but no entry.
  route("GET", "/api/v2/trading-pairs-info/", false, [](const Request&) {
    auto pair = [](const char* name, const char* symbol, const char* trading) {
      return json{{"name", name},
                  {"url_symbol", symbol},
                  {"base_decimals", 8},
                  {"counter_decimals", 2},
                  {"instant_order_counter_decimals", 2},
                  {"minimum_order", "10 USD"},
                  {"trading", trading},
                  {"instant_and_market_orders", trading},
                  {"description", "A pair"}};
    };
    return Reply::json(json::array({pair("BTC/USD", "btcusd", "Enabled"), pair("ETH/BTC", "ethbtc", "Enabled"),
                                    pair("LUNA/USD", "lunausd", "Disabled")}));
  });
}

}  // namespace zavro::fakes
