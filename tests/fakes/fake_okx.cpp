/*
 * Registers the venue's REST paths on the server and answers them from a few lists kept in the
 * object. Routes added through the local helper in install() take the mutex, run check() and only
 * then build the answer, so the answer code works on the lists without locking. The instruments
 * path does the same by hand because its check depends on the query. Placing an order appends to
 * the open list that the pending-orders path serves, and cancelling erases from it. Filled orders,
 * positions and balances change only through the setters, and market data is fixed text.
 */
#include "fakes/fake_okx.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/json.hpp"

namespace zavro::fakes {

using nlohmann::json;

namespace {

// The venue's success form: code "0" and the rows under "data". Refusals are built by hand because
// their code and message differ.
json envelope(json data) { return {{"code", "0"}, {"msg", ""}, {"data", std::move(data)}}; }

// The venue's answer to an unknown instrument id.
Reply no_such_instrument() {
  return Reply::json({{"code", "51001"}, {"msg", "Instrument ID doesn't exist."}, {"data", json::array()}});
}

// A missing parameter reads as an empty string, so the routes treat absent and empty alike.
std::string query_value(const Request& request, const std::string& name) {
  auto it = request.query.find(name);
  return it == request.query.end() ? std::string() : it->second;
}

// Every instrument gets the same prices, so only "instId" tells two tickers apart. Numbers are
// sent as strings, as elsewhere in these answers.
json ticker_row(const std::string& inst) {
  // The venue's example ticker, moved to a price near the market.
  return {{"instType", "SPOT"}, {"instId", inst},      {"last", "65000.1"},  {"lastSz", "0.1"},
          {"askPx", "65000.2"},  {"askSz", "11"},      {"bidPx", "64999.9"}, {"bidSz", "5"},
          {"open24h", "64000"},  {"high24h", "66000"}, {"low24h", "63000.5"}, {"volCcy24h", "2222"},
          {"vol24h", "1234.5"},  {"sodUtc0", "64100"}, {"sodUtc8", "64200"}, {"ts", "1704067200000"}};
}

json book_row(const std::string& inst) {
  // The prices are the same for spot and swap and only the sizes change. With the 0.01 BTC
  // contract of BTC-USDT-SWAP, the 30 contracts at 65000.2 are 0.3 BTC, while the spot book shows
  // 0.6 there. Both sides run from the best price outwards.
  const bool swap = inst.ends_with("-SWAP");
  // Sizes of a swap book are contracts.
  return {{"asks", {{"65000.2", swap ? "30" : "0.6", "0", "1"}, {"65001", swap ? "10" : "1.2", "0", "3"}}},
          {"bids", {{"64999.9", swap ? "20" : "0.3", "0", "2"}, {"64998", swap ? "5" : "2", "0", "1"}}},
          {"ts", "1704067200123"}};
}

json spot_instrument(const std::string& id, const std::string& state = "live") {
  // The id is split at its first dash: in "BTC-USDT" it is at 3, giving "BTC" before it and "USDT"
  // from 4 on. The id must contain a dash, or both currencies would come out as the whole id.
  const auto dash = id.find('-');
  return {{"instType", "SPOT"},          {"instId", id},     {"baseCcy", id.substr(0, dash)},
          {"quoteCcy", id.substr(dash + 1)}, {"state", state}, {"tickSz", "0.1"},
          {"lotSz", "0.00000001"},       {"minSz", "0.00001"}, {"ctVal", ""}};
}

json swap_instrument(const std::string& id, const std::string& ct_val, const std::string& ct_type) {
  // The contract type decides the settlement currency: "inverse" settles in BTC, any other type in
  // USDT.
  return {{"instType", "SWAP"}, {"instId", id},   {"ctVal", ct_val}, {"ctType", ct_type},
          {"ctValCcy", "BTC"},  {"state", "live"}, {"settleCcy", ct_type == "inverse" ? "BTC" : "USDT"}};
}

}  // namespace

const std::vector<std::string>& FakeOkx::spot_ids() {
  // The one list behind the ticker, the book, order placing and the instruments answer, so an id
  // added here is known to all four at once.
  static const std::vector<std::string> ids = {"BTC-USDT", "ETH-USDT", "BTC-USDC", "ETH-BTC"};
  return ids;
}

// The routes keep a pointer to this object, so it must live as long as the server may still pass
// them requests. That is also why it cannot be copied.
FakeOkx::FakeOkx(FakeServer& server, FakeOkxAccount account) : server_(server), account_(std::move(account)) {
  // The USDT row adds up: 900 available and 100.5 frozen make the 1000.5 of equity. The rows are
  // set before install(), so the first request already finds them.
  balances_ = json::array({
      {{"ccy", "USDT"}, {"eq", "1000.5"}, {"availBal", "900"}, {"cashBal", "1000.5"}, {"frozenBal", "100.5"}},
      {{"ccy", "BTC"}, {"eq", "0.25"}, {"availBal", "0.25"}, {"cashBal", "0.25"}, {"frozenBal", "0"}},
  });
  install();
}

std::vector<std::string> FakeOkx::rejections() const {
  std::lock_guard lock(mutex_);
  return rejections_;
}

std::vector<std::string> FakeOkx::placed() const {
  std::lock_guard lock(mutex_);
  return placed_;
}

std::vector<json> FakeOkx::open_orders() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void FakeOkx::set_balances(json details) {
  std::lock_guard lock(mutex_);
  // Replaces the "details" rows only; the total equity in the balance answer is fixed text and
  // does not follow.
  balances_ = std::move(details);
}

void FakeOkx::add_open_order(json order) {
  std::lock_guard lock(mutex_);
  // The row is served as given. The cancel path finds it by "ordId" and "instId", so a test that
  // wants to cancel it must set both.
  open_.push_back(std::move(order));
}

void FakeOkx::add_filled_order(json order) {
  std::lock_guard lock(mutex_);
  // The only way into the filled list: a placed order stays open until it is cancelled and is
  // never filled by itself.
  filled_.push_back(std::move(order));
}

void FakeOkx::set_positions(json positions) {
  std::lock_guard lock(mutex_);
  positions_ = std::move(positions);
}

Reply FakeOkx::refuse(const std::string& why, const char* code, const char* message) {
  // Writes the list without locking, because the caller holds the mutex and std::mutex must not be
  // locked twice by one thread.
  rejections_.push_back(why);
  return Reply::json({{"msg", message}, {"code", code}}, 401);
}

std::optional<Reply> FakeOkx::check(const Request& request, bool signed_request) {
  // The mutex is held by the caller.
  const auto demo = request.header("x-simulated-trading");
  // An absent header compares unequal to "1". A demo account therefore refuses a request without
  // it, while a live account accepts both an absent header and any value other than "1".
  if (account_.demo != (demo == "1"))
    return refuse(fmt::format("{} {}: demo header {}", request.method, request.target, demo.value_or("absent")),
                  "50101", "APIKey does not match current environment.");
  // Public paths end here: they need the right environment but no signature.
  if (!signed_request) return std::nullopt;

  const auto key = request.header("ok-access-key");
  const auto sign = request.header("ok-access-sign");
  const auto timestamp = request.header("ok-access-timestamp");
  const auto passphrase = request.header("ok-access-passphrase");
  // One missing header is enough, and the answer names the key whichever of the four it was. After
  // this line all four can be dereferenced.
  if (!key || !sign || !timestamp || !passphrase)
    return refuse(fmt::format("{} {}: a signing header is missing", request.method, request.target), "50103",
                  "Request header \"OK-ACCESS-KEY\" cannot be empty.");
  if (*key != account_.api_key)
    return refuse(fmt::format("{} {}: unknown key", request.method, request.target), "50111", "Invalid OK-ACCESS-KEY.");
  if (*passphrase != account_.passphrase)
    return refuse(fmt::format("{} {}: wrong passphrase", request.method, request.target), "50105",
                  "Your APIKey passphrase is incorrect.");
  // The form must be "2024-01-01T00:00:00.000Z", which is 24 characters; "2024-01-01T00:00:00Z"
  // has 20 and is refused. Parsing catches text of the right length that is no time. The value is
  // not compared with the clock, so tests may sign with a fixed time.
  if (timestamp->size() != 24 || timestamp->back() != 'Z' || !platform::json::ms_from_rfc3339(*timestamp))
    return refuse(fmt::format("{} {}: timestamp {}", request.method, request.target, *timestamp), "50112",
                  "Invalid OK-ACCESS-TIMESTAMP.");
  // The venue signs what it received: the target as sent, the body as sent.
  const std::string prehash = *timestamp + request.method + request.target + request.body;
  // The parts are joined without separators, for example
  // "2024-01-01T00:00:00.000ZGET/api/v5/account/balance". A query that the client encodes
  // differently when signing and when sending ends in a mismatch.
  const std::string expected =
      platform::crypto::base64_encode(platform::crypto::hmac_sha256(account_.secret, prehash));
  if (*sign != expected)
    return refuse(fmt::format("{} {}: signature does not match", request.method, request.target), "50113",
                  "Invalid Sign");
  // Compared as a whole, so "application/json; charset=utf-8" is refused as well. It comes last,
  // so a wrong signature is reported first.
  if (request.method == "POST" && request.header("content-type") != "application/json")
    return refuse(fmt::format("POST {}: content type", request.target), "50014", "Content-Type is not JSON");
  return std::nullopt;
}

void FakeOkx::install() {
  // A signed route: checks, then the answer under the fake's lock.
  auto route = [this](const char* method, const char* path, bool signed_request,
                      std::function<Reply(const Request&)> answer) {
    // The lock covers both the check and the answer. An answer must therefore not call the public
    // getters or setters, which would lock the same mutex again.
    server_.on(method, path, [this, signed_request, answer = std::move(answer)](const Request& request) {
      std::lock_guard lock(mutex_);
      if (auto refusal = check(request, signed_request)) return *refusal;
      return answer(request);
    });
  };

  // ---------------------------------------------------------- account
  route("GET", "/api/v5/account/balance", true, [this](const Request&) {
    return Reply::json(
        envelope({{{"adjEq", ""}, {"details", balances_}, {"totalEq", "17001.5"}, {"uTime", "1704067200000"}}}));
  });

  route("GET", "/api/v5/trade/orders-pending", true, [this](const Request& request) {
    // Only an explicit instType=SPOT sees the open orders; without the parameter the list is
    // empty.
    if (query_value(request, "instType") != "SPOT") return Reply::json(envelope(json::array()));
    return Reply::json(envelope(open_));
  });

  route("GET", "/api/v5/trade/orders-history", true, [this](const Request& request) {
    if (query_value(request, "state") != "filled") return Reply::json(envelope(json::array()));
    return Reply::json(envelope(filled_));
  });

  route("POST", "/api/v5/trade/order", true, [this](const Request& request) {
    // Kept before the body is parsed or the instrument checked, so placed() also shows orders that
    // were then refused.
    placed_.push_back(request.body);
    // With exceptions off, bad JSON gives a discarded value that is no object. The instrument then
    // stays empty, is not in the list and ends in the refusal below, so only an object reaches the
    // code that reads the other fields.
    const json body = json::parse(request.body, nullptr, false);
    const std::string inst = body.is_object() ? body.value("instId", "") : "";
    const auto& ids = spot_ids();
    if (std::find(ids.begin(), ids.end(), inst) == ids.end()) {
      return Reply::json({{"code", "1"},
                          {"msg", "All operations failed"},
                          {"data", {{{"clOrdId", ""}, {"ordId", ""}, {"tag", ""}, {"sCode", "51001"},
                                     {"sMsg", "Instrument ID doesn't exist."}}}}});
    }
    // The first order gets "612000000000000001" and each later one the next number. A refused
    // order uses none up.
    const std::string id = std::to_string(next_order_++);
    open_.push_back({{"accFillSz", "0"},
                     {"avgPx", ""},
                     {"cTime", "1704067200000"},
                     {"clOrdId", ""},
                     {"fee", "0"},
                     {"instId", inst},
                     {"instType", "SPOT"},
                     {"ordId", id},
                     {"ordType", body.value("ordType", "")},
                     {"px", body.value("px", "")},
                     {"side", body.value("side", "")},
                     {"state", "live"},
                     {"sz", body.value("sz", "")},
                     {"tdMode", body.value("tdMode", "")}});
    return Reply::json(envelope({{{"clOrdId", ""}, {"ordId", id}, {"tag", ""}, {"ts", "1704067200000"},
                                  {"sCode", "0"}, {"sMsg", "Order placed"}}}));
  });

  route("POST", "/api/v5/trade/cancel-order", true, [this](const Request& request) {
    const json body = json::parse(request.body, nullptr, false);
    const std::string id = body.is_object() ? body.value("ordId", "") : "";
    const std::string inst = body.is_object() ? body.value("instId", "") : "";
    // Both ids must match, so the right order id with another instrument does not cancel anything.
    auto it = std::find_if(open_.begin(), open_.end(), [&](const json& order) {
      return order.value("ordId", "") == id && order.value("instId", "") == inst;
    });
    if (it == open_.end()) {
      return Reply::json({{"code", "1"},
                          {"msg", "All operations failed"},
                          {"data", {{{"clOrdId", ""}, {"ordId", id}, {"sCode", "51400"},
                                     {"sMsg", "Order cancellation failed as the order has been filled, canceled or does not exist."}}}}});
    }
    // The row is dropped and not moved to the filled list, so a second cancel of the same order
    // gets 51400.
    open_.erase(it);
    return Reply::json(envelope({{{"clOrdId", ""}, {"ordId", id}, {"sCode", "0"}, {"sMsg", ""}}}));
  });

  route("GET", "/api/v5/account/positions", true,
        [this](const Request&) { return Reply::json(envelope(positions_)); });

  route("POST", "/api/v5/trade/close-position", true, [](const Request& request) {
    // Only echoes the request, with "net" when no side is given. The positions stay as they are
    // until the test calls set_positions().
    const json body = json::parse(request.body, nullptr, false);
    return Reply::json(envelope({{{"clOrdId", ""}, {"instId", body.value("instId", "")},
                                  {"posSide", body.value("posSide", "net")}, {"tag", ""}}}));
  });

  // ------------------------------------------------------- market data
  route("GET", "/api/v5/market/ticker", false, [](const Request& request) {
    const std::string inst = query_value(request, "instId");
    const auto& ids = spot_ids();
    // The linear swap is quoted besides the spot ids. The inverse BTC-USD-SWAP has a book below
    // but no ticker.
    if (std::find(ids.begin(), ids.end(), inst) == ids.end() && inst != "BTC-USDT-SWAP") return no_such_instrument();
    return Reply::json(envelope({ticker_row(inst)}));
  });

  route("GET", "/api/v5/market/books", false, [](const Request& request) {
    const std::string inst = query_value(request, "instId");
    const auto& ids = spot_ids();
    if (std::find(ids.begin(), ids.end(), inst) == ids.end() && inst != "BTC-USDT-SWAP" && inst != "BTC-USD-SWAP")
      return no_such_instrument();
    return Reply::json(envelope({book_row(inst)}));
  });

  auto candles = [](const Request& request) {
    // Any non-empty id gets the same three one-minute candles, and other parameters such as a bar
    // size or limit are not read. The newest row ends in "0" because its minute is not yet closed.
    if (query_value(request, "instId").empty()) return no_such_instrument();
    // Newest first, as the venue sends them: ts, o, h, l, c, vol, volCcy,
    // volCcyQuote, confirm.
    return Reply::json(envelope({{"1704067320000", "65020", "65050", "65010", "65040", "3", "195000", "195000", "0"},
                                 {"1704067260000", "65010", "65030", "65000", "65020", "2", "130000", "130000", "1"},
                                 {"1704067200000", "65000", "65020", "64990", "65010", "1", "65000", "65000", "1"}}));
  };
  route("GET", "/api/v5/market/candles", false, candles);
  route("GET", "/api/v5/market/history-candles", false, candles);

  route("GET", "/api/v5/public/funding-rate", false, [](const Request& request) {
    const std::string inst = query_value(request, "instId");
    // Decided by the suffix alone, so swaps missing from the instruments list get a rate too. The
    // two funding times are 28'800'000 ms apart, which is 8 hours.
    if (!inst.ends_with("-SWAP")) return no_such_instrument();
    return Reply::json(envelope({{{"instType", "SWAP"},
                                  {"instId", inst},
                                  {"fundingRate", "0.0001"},
                                  {"nextFundingRate", ""},
                                  {"fundingTime", "1704067200000"},
                                  {"nextFundingTime", "1704096000000"}}}));
  });

  // Spot for the adapter's list; swaps for the contract cache, which asks
  // the public web host without any header.
  server_.on("GET", "/api/v5/public/instruments", [this](const Request& request) {
    const std::string type = query_value(request, "instType");
    std::lock_guard lock(mutex_);
    // A swap query skips the check, since it comes without the demo header and a demo account
    // would refuse it and list it in rejections().
    if (type != "SWAP")
      if (auto refusal = check(request, false)) return *refusal;
    if (type == "SWAP")
      return Reply::json(envelope({swap_instrument("BTC-USDT-SWAP", "0.01", "linear"),
                                   swap_instrument("BTC-USD-SWAP", "100", "inverse")}));
    if (type == "SPOT") {
      json rows = json::array();
      for (const auto& id : spot_ids()) rows.push_back(spot_instrument(id));
      // Listed as suspended but absent from spot_ids(), so a client that does not filter on
      // "state" and asks for its ticker gets 51001.
      rows.push_back(spot_instrument("LUNA-USDT", "suspend"));
      return Reply::json(envelope(rows));
    }
    return Reply::json({{"code", "51000"}, {"msg", "Parameter instType error"}, {"data", json::array()}});
  });
}

}  // namespace zavro::fakes
