/*
 * Answers calls under one root path, signed private methods by POST and public market data by GET,
 * from canned rows and orders kept in memory. For a private call the body is parsed into an
 * envelope and checked for method, key, nonce and signature, and then its id and params go to the
 * handler, all under one mutex. New limit orders go to the open list and market orders straight to
 * history; cancelling moves an order from the first to the second. Public calls read fixed data
 * and take no lock. The private routes point back at the object, which must outlive their use.
 */
#include "fakes/fake_cryptocom.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "platform/crypto.hpp"

namespace zavro::fakes {

using nlohmann::json;

namespace {

constexpr const char* kRoot = "/exchange/v1/";
constexpr long long kNonceWindowMs = 60'000;

// An absent parameter and an empty one look the same here, so pub asks count() when it needs to
// tell them apart.
std::string query_value(const Request& request, const std::string& name) {
  auto it = request.query.find(name);
  return it == request.query.end() ? std::string() : it->second;
}

// The venue's reply envelope around result.
Reply answer(const std::string& method, long long id, json result) {
  return Reply::json({{"id", id}, {"method", method}, {"code", 0}, {"result", std::move(result)}});
}

Reply venue_error(const std::string& method, long long id, int code, const std::string& message,
                  unsigned status = 400) {
  return Reply::json({{"id", id}, {"method", method}, {"code", code}, {"message", message}}, status);
}

// An order's id as text, whether the row holds it as text or as a number.
std::string id_text(const json& order) {
  // With no order_id the default is null, which falls through to the empty text. The number 42 and
  // the text 42 both give 42, so cancelling can match either form.
  const json id = order.value("order_id", json());
  if (id.is_string()) return id.get<std::string>();
  if (id.is_number_integer()) return id.dump();
  return {};
}

bool known(const std::string& instrument) {
  const auto& all = FakeCryptoCom::instruments();
  return std::find(all.begin(), all.end(), instrument) != all.end();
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

// The venue's example ticker, moved to prices near the market.
json ticker(const std::string& instrument) {
  // The bid and ask equal the top levels of the book reply; just the instrument name varies
  // between calls.
  return {{"i", instrument}, {"h", "66000.00"}, {"l", "63000.50"}, {"a", "65000.10"}, {"v", "1234.5000"},
          {"vv", "80246000.00"}, {"c", "0.0156"}, {"b", "64999.90"}, {"k", "65000.20"}, {"oi", "0"},
          {"t", 1704067200000LL}};
}

}  // namespace

const std::vector<std::string>& FakeCryptoCom::instruments() {
  static const std::vector<std::string> all = {"BTC_USDT", "ETH_USDT", "ETH_BTC", "BTCUSD-PERP"};
  return all;
}

namespace {

// Declared ahead because the two functions call each other for nested objects.
std::string members_text(const json& object, bool top);

// The venue's rule for a value: a text as itself, a list element by
// element (a null element as nothing), an object by its sorted members,
// anything else as its JSON text.
std::string signed_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  if (value.is_array()) {
    std::string out;
    // No separators or brackets are added: ["a", null, 5] gives a5.
    for (const auto& element : value) out += signed_text(element);
    return out;
  }
  if (value.is_object()) return members_text(value, false);
  return value.dump();
}

// A null member of a nested object signs as its key and "null"; one of the
// params themselves not at all.
std::string members_text(const json& object, bool top) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  // nlohmann's default object is already sorted; the explicit sort keeps the signed text
  // independent of the object type.
  std::sort(keys.begin(), keys.end());
  std::string out;
  // For {"b": null, "a": 1, "c": {"x": null}} at the top level b is dropped, and the result is
  // a1cxnull.
  for (const auto& key : keys) {
    const json& value = object.at(key);
    if (value.is_null()) {
      if (!top) out += key + "null";
      continue;
    }
    out += key + signed_text(value);
  }
  return out;
}

}  // namespace

// Params that are not an object sign as nothing, the same as an empty object. {"type": "LIMIT",
// "side": "BUY"} gives sideBUYtypeLIMIT.
std::string FakeCryptoCom::param_string(const json& params) {
  if (!params.is_object()) return {};
  return members_text(params, true);
}

json FakeCryptoCom::order_row(const std::string& instrument, const std::string& id, const std::string& status,
                              const std::string& side, const std::string& price, const std::string& quantity) {
  // The venue's order example (private/get-open-orders, get-order-history).
  const bool filled = status == "FILLED";
  // client_oid is a fixed text and does not echo the one a client sent. The creation time appears
  // twice, as 1704067200250 milliseconds and as the same instant in nanoseconds, written as text.
  return {{"account_id", "52e7c00f-1324-5a6z-bfgt-de445bde21a5"},
          {"order_id", id},
          {"client_oid", "1613571154900"},
          {"order_type", "LIMIT"},
          {"time_in_force", "GOOD_TILL_CANCEL"},
          {"side", side},
          {"exec_inst", json::array()},
          {"quantity", quantity},
          {"limit_price", price},
          {"price", price},
          {"order_value", "0.001"},
          {"maker_fee_rate", "0.000250"},
          {"taker_fee_rate", "0.000400"},
          {"avg_price", filled ? price : "0.0"},
          {"cumulative_quantity", filled ? quantity : "0.0000"},
          {"cumulative_value", "0.000000"},
          {"cumulative_fee", filled ? "-0.000001" : "0.000000"},
          {"status", status},
          {"update_user_id", "fd797356-55db-48c2-a44d-157aabf702e8"},
          {"order_date", "2024-01-01"},
          {"instrument_name", instrument},
          {"fee_instrument_name", "USDT"},
          {"create_time", 1704067200250LL},
          {"create_time_ns", "1704067200250000000"},
          {"update_time", 1704067200250LL}};
}

FakeCryptoCom::FakeCryptoCom(FakeServer& server, FakeCryptoComAccount account)
    : server_(server), account_(std::move(account)) {
  // The venue's user-balance example, two currencies.
  balance_ = {{"total_available_balance", "4721.05898582"},
              {"total_margin_balance", "7595.42571782"},
              {"total_initial_margin", "2874.36673202"},
              {"total_maintenance_margin", "1437.18336601"},
              {"total_position_cost", "14517.54641301"},
              {"total_cash_balance", "7890.00320721"},
              {"total_collateral_value", "7651.18811483"},
              {"total_session_unrealized_pnl", "-55.98159838"},
              {"instrument_name", "USD"},
              {"total_session_realized_pnl", "0.00000000"},
              {"is_liquidating", false},
              {"total_effective_leverage", "1.90401230"},
              {"position_limit", "3000000.00000000"},
              {"used_position_limit", "40674.69622001"},
              {"position_balances",
               json::array({{{"instrument_name", "BTC"},
                             {"quantity", "0.25000000"},
                             {"market_value", "16250.00"},
                             {"collateral_eligible", "true"},
                             {"haircut", "0.5"},
                             {"collateral_amount", "16240.00"},
                             {"max_withdrawal_balance", "0.25000000"},
                             {"reserved_qty", "0.00000000"}},
                            {{"instrument_name", "USDT"},
                             {"quantity", "1000.50000000"},
                             {"market_value", "1000.50"},
                             {"collateral_eligible", "true"},
                             {"haircut", "0"},
                             {"collateral_amount", "1000.50"},
                             {"max_withdrawal_balance", "900.00000000"},
                             {"reserved_qty", "100.50000000"}}})}};
  // An array and not the default null, so that get-positions answers with an empty list until a
  // test sets rows.
  positions_ = json::array();
  // Comes last because a request may arrive as soon as the routes exist, and it would read the
  // rows above.
  install();
}

std::vector<std::string> FakeCryptoCom::rejections() const {
  std::lock_guard lock(mutex_);
  return rejections_;
}

std::vector<std::string> FakeCryptoCom::placed() const {
  std::lock_guard lock(mutex_);
  return placed_;
}

std::vector<json> FakeCryptoCom::open_orders() const {
  std::lock_guard lock(mutex_);
  return open_;
}

// Takes a single row, which the handler wraps in a list, whereas set_positions takes the whole
// list.
void FakeCryptoCom::set_balance(json row) {
  std::lock_guard lock(mutex_);
  balance_ = std::move(row);
}

void FakeCryptoCom::set_positions(json rows) {
  std::lock_guard lock(mutex_);
  positions_ = std::move(rows);
}

// To be cancellable the row needs a text instrument_name and an order_id given as text or as a
// whole number.
void FakeCryptoCom::add_open_order(json order) {
  std::lock_guard lock(mutex_);
  open_.push_back(std::move(order));
}

void FakeCryptoCom::add_history_order(json order) {
  std::lock_guard lock(mutex_);
  history_.push_back(std::move(order));
}

// Fills envelope as it goes, and the caller may use it once nullopt comes back: by then id is
// known to be an integer. The tests run in order and stop at the first failure, so one request
// adds at most one rejection.
std::optional<Reply> FakeCryptoCom::check(const Request& request, const std::string& method, json& envelope) {
  // The mutex is held by the caller.
  auto refuse = [&](const std::string& why, int code, const char* message, unsigned status) {
    rejections_.push_back(fmt::format("{}: {}", method, why));
    // The reply echoes the request's id when it could be read, else -1. This runs for bodies that
    // failed to parse as well, hence the type tests.
    const long long id = envelope.is_object() && envelope.contains("id") && envelope["id"].is_number_integer()
                             ? envelope["id"].get<long long>()
                             : -1;
    return venue_error(method, id, code, message, status);
  };
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails the
  // next test.
  envelope = json::parse(request.body, nullptr, false);
  if (!envelope.is_object()) return refuse("body is not a JSON object", 40001, "BAD_REQUEST", 400);
  // The method is named in both path and body, and the signature is computed over the routed name,
  // so the two have to agree.
  if (!envelope.contains("method") || envelope["method"] != method)
    return refuse("method differs from the path", 40001, "BAD_REQUEST", 400);
  if (!envelope.contains("id") || !envelope["id"].is_number_integer())
    return refuse("no id", 40001, "BAD_REQUEST", 400);
  if (!envelope.contains("api_key") || envelope["api_key"] != account_.api_key)
    return refuse("unknown key", 40101, "Authentication failure", 401);
  if (!envelope.contains("nonce") || !envelope["nonce"].is_number_integer())
    return refuse("no nonce", 40102, "Invalid nonce", 400);
  const long long nonce = envelope["nonce"].get<long long>();
  const long long now = account_.now_ms.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::system_clock::now().time_since_epoch())
                                                     .count());
  // Both ends are allowed: at 1704067200000 a nonce from 1704067140000 to 1704067260000 passes.
  if (nonce > now + kNonceWindowMs || now - nonce > kNonceWindowMs)
    return refuse(fmt::format("nonce {} against {}", nonce, now), 40102, "Invalid nonce", 400);
  const json params = envelope.contains("params") ? envelope["params"] : json::object();
  // Joined with no separators. For id 7 on private/get-open-orders with empty params, the text is
  // private/get-open-orders7, then the API key, then the nonce.
  const std::string payload =
      method + std::to_string(envelope["id"].get<long long>()) + account_.api_key + param_string(params) +
      std::to_string(nonce);
  const std::string expected = platform::crypto::hex_encode(platform::crypto::hmac_sha256(account_.secret, payload));
  if (!envelope.contains("sig") || envelope["sig"] != expected)
    return refuse("signature does not match", 40101, "Authentication failure", 401);
  return std::nullopt;
}

void FakeCryptoCom::install() {
  // Adds the lock, the checks and the unpacking around a handler, so handlers may touch the lists
  // freely but must not call the public accessors, which would lock the mutex again.
  auto priv = [this](const std::string& method, std::function<Reply(long long id, const json& params)> reply) {
    server_.on("POST", kRoot + method, [this, method, reply = std::move(reply)](const Request& request) {
      std::lock_guard lock(mutex_);
      json envelope;
      if (auto refusal = check(request, method, envelope)) return *refusal;
      // Absent params reach the handler as an empty object, matching what check signed.
      const json params = envelope.contains("params") ? envelope["params"] : json::object();
      return reply(envelope["id"].get<long long>(), params);
    });
  };
  // Checks the instrument just when the query names one; without it the handler still runs, and
  // one that echoes the name sends an empty text. Capturing no this keeps these routes clear of
  // the locked state.
  auto pub = [this](const std::string& method, std::function<Reply(const Request&)> reply) {
    server_.on("GET", kRoot + method, [method, reply = std::move(reply)](const Request& request) {
      const std::string instrument = query_value(request, "instrument_name");
      if (request.query.count("instrument_name") && !known(instrument))
        return venue_error(method, -1, 40004, "Invalid instrument_name", 400);
      return reply(request);
    });
  };

  // ---------------------------------------------------------- account
  priv("private/user-balance", [this](long long id, const json&) {
    return answer("private/user-balance", id, {{"data", json::array({balance_})}});
  });

  priv("private/get-open-orders", [this](long long id, const json&) {
    return answer("private/get-open-orders", id, {{"data", open_}});
  });

  priv("private/get-order-history", [this](long long id, const json&) {
    json rows = json::array();
    for (const auto& order : history_) rows.push_back(order);
    return answer("private/get-order-history", id, {{"data", rows}});
  });

  priv("private/get-positions", [this](long long id, const json&) {
    return answer("private/get-positions", id, {{"data", positions_}});
  });

  priv("private/create-order", [this](long long id, const json& params) {
    const std::string method = "private/create-order";
    // Recorded before validation, so placed() also lists orders refused below, though none that
    // failed the signature check.
    placed_.push_back(params.dump());
    auto text = [&](const char* name) {
      // A value of another type counts as missing: a quantity sent as the number 1 is refused,
      // while the text 1 is accepted.
      return params.contains(name) && params[name].is_string() ? params[name].get<std::string>() : std::string();
    };
    if (!known(text("instrument_name"))) return venue_error(method, id, 40004, "Invalid instrument_name");
    const std::string side = text("side");
    const std::string type = text("type");
    if (side != "BUY" && side != "SELL") return venue_error(method, id, 40003, "Invalid side");
    if (type != "LIMIT" && type != "MARKET") return venue_error(method, id, 40003, "Invalid type");
    if (!decimal(text("quantity"))) return venue_error(method, id, 40003, "Invalid quantity");
    // A market order needs no price, and one that is sent is ignored.
    if (type == "LIMIT" && !decimal(text("price"))) return venue_error(method, id, 40003, "Invalid price");
    // Drawn after validation, so a refused order uses up no id.
    const std::string order_id = std::to_string(next_order_++);
    // A limit order rests as ACTIVE whatever its price; a market order is complete at once, and
    // its row shows a price of 0.
    json order = order_row(text("instrument_name"), order_id, type == "LIMIT" ? "ACTIVE" : "FILLED", side,
                           type == "LIMIT" ? text("price") : "0", text("quantity"));
    // order_row writes LIMIT, so the real type has to be put in afterwards.
    order["order_type"] = type;
    if (type == "LIMIT") open_.push_back(order);
    else history_.push_back(order);
    return answer(method, id, {{"client_oid", order["client_oid"]}, {"order_id", order_id}});
  });

  priv("private/cancel-order", [this](long long id, const json& params) {
    const std::string method = "private/cancel-order";
    // Both sides go through id_text, so an id sent as a number finds a row that holds it as text.
    const std::string order_id = id_text(params);
    const std::string instrument = params.value("instrument_name", "");
    auto it = std::find_if(open_.begin(), open_.end(), [&](const json& order) {
      // The instrument has to match too; a right id with another instrument answers
      // INVALID_ORDERID.
      return id_text(order) == order_id && order.value("instrument_name", "") == instrument;
    });
    if (it == open_.end()) return venue_error(method, id, 212, "INVALID_ORDERID");
    // Copied before erase invalidates the iterator, then marked and kept in history, so
    // get-order-history shows it as CANCELED.
    json order = *it;
    open_.erase(it);
    order["status"] = "CANCELED";
    history_.push_back(order);
    return answer(method, id, {{"client_oid", order["client_oid"]}, {"order_id", order_id}});
  });

  // ------------------------------------------------------- market data
  pub("public/get-tickers", [](const Request& request) {
    return answer("public/get-tickers", -1, {{"data", json::array({ticker(query_value(request, "instrument_name"))})}});
  });

  pub("public/get-book", [](const Request& request) {
    // Each level: price, quantity, number of orders.
    json row = {{"bids", json::array({json::array({"64999.90", "0.3000", "2"}), json::array({"64998.00", "2.0000", "1"})})},
                {"asks", json::array({json::array({"65000.20", "0.6000", "1"}), json::array({"65001.00", "1.2000", "3"})})},
                {"t", 1704067200000LL},
                {"tt", 1704067199990LL},
                {"u", 542048017824LL}};
    return answer("public/get-book", -1,
                  {{"depth", 10}, {"data", json::array({row})}, {"instrument_name", query_value(request, "instrument_name")}});
  });

  // The two candles start 60000 ms apart, and the earlier close of 65010.00 is the later open.
  // timeframe is echoed as the interval but does not change the data.
  pub("public/get-candlestick", [](const Request& request) {
    // Newest first, as the venue may send them.
    json data = json::array({{{"o", "65010.00"}, {"h", "65030.00"}, {"l", "65000.00"}, {"c", "65020.00"}, {"v", "2.0"},
                              {"t", 1704067260000LL}},
                             {{"o", "65000.00"}, {"h", "65020.00"}, {"l", "64990.00"}, {"c", "65010.00"}, {"v", "1.0"},
                              {"t", 1704067200000LL}}});
    return answer("public/get-candlestick", -1,
                  {{"interval", query_value(request, "timeframe")}, {"data", data},
                   {"instrument_name", query_value(request, "instrument_name")}});
  });

  pub("public/get-valuations", [](const Request& request) {
    const std::string instrument = query_value(request, "instrument_name");
    json data = json::array();
    // Funding exists for perpetuals alone: BTCUSD-PERP with valuation_type=funding_rate gives one
    // row, while BTC_USDT or another valuation type gives an empty list.
    if (instrument.find("-PERP") != std::string::npos && query_value(request, "valuation_type") == "funding_rate")
      data.push_back({{"v", "0.0001"}, {"t", 1704070800000LL}});
    return answer("public/get-valuations", -1, {{"data", data}, {"instrument_name", instrument}});
  });

  // LUNA_USDT is listed as not tradable and is absent from instruments(), so other public calls
  // naming it get error 40004.
  pub("public/get-instruments", [](const Request&) {
    auto row = [](const char* symbol, const char* type, const char* base, const char* quote, bool tradable) {
      return json{{"symbol", symbol},   {"inst_type", type},     {"display_name", symbol}, {"base_ccy", base},
                  {"quote_ccy", quote}, {"quote_decimals", 2},   {"quantity_decimals", 5}, {"price_tick_size", "0.01"},
                  {"qty_tick_size", "0.00001"}, {"max_leverage", "50"}, {"tradable", tradable},
                  {"expiry_timestamp_ms", 0}, {"beta_product", false}, {"margin_buy_enabled", false},
                  {"margin_sell_enabled", false}};
    };
    return answer("public/get-instruments", -1,
                  {{"data", json::array({row("BTC_USDT", "CCY_PAIR", "BTC", "USDT", true),
                                         row("ETH_BTC", "CCY_PAIR", "ETH", "BTC", true),
                                         row("LUNA_USDT", "CCY_PAIR", "LUNA", "USDT", false),
                                         row("BTCUSD-PERP", "PERPETUAL_SWAP", "BTC", "USD", true)})}});
  });
}

}  // namespace zavro::fakes
