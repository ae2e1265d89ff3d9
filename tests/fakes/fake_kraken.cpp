/*
 * Plays an exchange's REST API on a loopback server, keeping balances, open and closed orders and
 * the last nonce in memory. Constructing the fake registers its handlers; from then on a private
 * POST takes the mutex, passes the key, form, signature and nonce checks, and only then reaches
 * the handler that reads or changes that state. Public GETs answer with fixed figures and touch no
 * state. Tests steer and inspect the fake through accessors that take the same mutex, so they can
 * be called while requests are being served.
 */
#include "fakes/fake_kraken.hpp"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/json.hpp"

namespace zavro::fakes {

using nlohmann::json;

namespace {

Reply result(json value) { return Reply::json({{"error", json::array()}, {"result", std::move(value)}}); }
Reply venue_error(const char* text) { return Reply::json({{"error", {text}}}); }

// A missing parameter reads as empty text, which venue_pair() then rejects like any other unknown
// pair.
std::string query_value(const Request& request, const std::string& name) {
  auto it = request.query.find(name);
  return it == request.query.end() ? std::string() : it->second;
}

// The venue's own name for the pairs it lists; anything else is unknown.
std::optional<std::string> venue_pair(const std::string& pair) {
  // Matching is exact and case-sensitive: "BTCUSD" gives "XXBTZUSD", but "ETH/USD" gives nothing,
  // as only SOL is accepted with a slash.
  if (pair == "XBTUSD" || pair == "BTCUSD" || pair == "XXBTZUSD") return "XXBTZUSD";
  if (pair == "ETHUSD" || pair == "XETHZUSD") return "XETHZUSD";
  if (pair == "SOL/USD" || pair == "SOLUSD") return "SOLUSD";
  return std::nullopt;
}

// The figures are the same for whichever pair is asked. Prices and volumes are texts, while the
// trade counts under "t" are numbers, so a client must parse both kinds.
json ticker_entry() {
  // The shape of the venue's example, near the market.
  return {{"a", {"65000.20000", "1", "1.000"}},        {"b", {"64999.90000", "2", "2.000"}},
          {"c", {"65000.10000", "0.00282136"}},        {"v", {"1234.5", "2345.67"}},
          {"p", {"64900.1", "64950.2"}},               {"t", {1000, 2000}},
          {"l", {"63500.0", "63000.5"}},               {"h", {"65500.0", "66000.0"}},
          {"o", "64100.0"}};
}

// Builds an order that is open and wholly unfilled. An empty price, as in an order sent without
// one, becomes "0" in descr; volume and price otherwise stay the texts the client sent, with no
// rounding or reformatting.
json order_entry(const std::string& pair, const std::string& type, const std::string& ordertype,
                 const std::string& price, const std::string& volume) {
  return {{"refid", nullptr},
          {"userref", 0},
          {"status", "open"},
          {"opentm", 1704067200.25},
          {"starttm", 0},
          {"expiretm", 0},
          {"descr",
           {{"pair", pair},
            {"type", type},
            {"ordertype", ordertype},
            {"price", price.empty() ? "0" : price},
            {"price2", "0"},
            {"leverage", "none"},
            {"order", fmt::format("{} {} {} @ {} {}", type, volume, pair, ordertype, price)},
            {"close", ""}}},
          {"vol", volume},
          {"vol_exec", "0.00000000"},
          {"cost", "0.00000"},
          {"fee", "0.00000"},
          {"price", "0.00000"},
          {"stopprice", "0.00000"},
          {"limitprice", "0.00000"},
          {"misc", ""},
          {"oflags", "fciq"}};
}

}  // namespace

FakeKraken::FakeKraken(FakeServer& server, std::string api_key, std::string secret)
    : server_(server), api_key_(std::move(api_key)), secret_(std::move(secret)) {
  // Written without the mutex, so it has to come before install(), which makes the handlers
  // reachable. Those handlers capture this, so the fake must outlive any request the server still
  // passes to it.
  balances_ = {{"XXBT", {{"balance", "0.2500000000"}, {"hold_trade", "0.0500000000"}}},
               {"ZUSD", {{"balance", "1000.5000"}, {"hold_trade", "0.0000"}}},
               {"XETH", {{"balance", "0.0000000000"}, {"hold_trade", "0.0000000000"}}}};
  install();
}

// Returns a copy made under the lock; later refusals do not show in it.
std::vector<std::string> FakeKraken::rejections() const {
  std::lock_guard lock(mutex_);
  return rejections_;
}

std::vector<std::string> FakeKraken::placed() const {
  std::lock_guard lock(mutex_);
  return placed_;
}

std::vector<std::uint64_t> FakeKraken::nonces() const {
  std::lock_guard lock(mutex_);
  return nonces_;
}

json FakeKraken::open_orders() const {
  std::lock_guard lock(mutex_);
  return open_;
}

// Replaces the whole object rather than merging: an asset left out is gone from the next BalanceEx
// reply.
void FakeKraken::set_balances(json balances) {
  std::lock_guard lock(mutex_);
  balances_ = std::move(balances);
}

// A txid added twice keeps the later order, and the reply's count stays the number of distinct
// txids.
void FakeKraken::add_closed_order(const std::string& txid, json order) {
  std::lock_guard lock(mutex_);
  closed_[txid] = std::move(order);
}

std::vector<std::pair<std::string, std::string>> FakeKraken::decode_form(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t at = 0;
  // The bound is inclusive so that a trailing '&' still yields a last, empty field: "a=1&" gives
  // ("a", "1") and ("", ""). An empty body yields no fields at all.
  while (at <= body.size() && !body.empty()) {
    const auto end = std::min(body.find('&', at), body.size());
    const std::string pair = body.substr(at, end - at);
    const auto eq = pair.find('=');
    try {
      // Splits at the first '=' only, so a value may itself contain '='. A piece without one
      // becomes a name with an empty value.
      fields.emplace_back(platform::json::percent_decode(pair.substr(0, eq)),
                          eq == std::string::npos ? std::string() : platform::json::percent_decode(pair.substr(eq + 1)));
    } catch (const std::exception&) {
      // A piece that cannot be decoded stays in its place as raw text, so the order of the fields,
      // which check() relies on, is kept.
      fields.emplace_back(pair, "");
    }
    at = end + 1;
  }
  return fields;
}

// Expects the mutex to be held already; std::mutex is not recursive, so locking here would
// deadlock. The detailed reason goes to the test, the venue's short error to the client.
Reply FakeKraken::refuse(const std::string& why, const char* error) {
  rejections_.push_back(why);
  return venue_error(error);
}

// Returns the refusal, or nothing when the request may go on. State changes only after the last
// test passes, so a badly signed request does not use up its nonce.
std::optional<Reply> FakeKraken::check(const Request& request) {
  // The mutex is held by the caller.
  const auto key = request.header("api-key");
  const auto sign = request.header("api-sign");
  if (!key || *key != api_key_) return refuse(fmt::format("{}: unknown key", request.path), "EAPI:Invalid key");
  if (request.header("content-type") != "application/x-www-form-urlencoded")
    return refuse(fmt::format("{}: content type", request.path), "EGeneral:Invalid arguments");
  const auto fields = decode_form(request.body);
  std::uint64_t nonce = 0;
  if (fields.empty() || fields.front().first != "nonce")
    return refuse(fmt::format("{}: nonce is not the first field", request.path), "EAPI:Invalid nonce");
  const std::string& text = fields.front().second;
  // The whole text must be digits that fit 64 bits: "12a" stops before the end, "-5" does not
  // parse, and a number too large sets ec.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), nonce);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return refuse(fmt::format("{}: nonce {}", request.path, text), "EAPI:Invalid nonce");
  // The venue signs what it received.
  const std::string message = request.path + platform::crypto::sha256(text + request.body);
  const std::string expected = platform::crypto::base64_encode(
      platform::crypto::hmac_sha512(platform::crypto::base64_decode(secret_), message));
  if (!sign || *sign != expected)
    return refuse(fmt::format("{}: signature does not match", request.path), "EAPI:Invalid key");
  // Nonces must strictly rise: after 5, both 5 and 4 are refused and 6 passes. As last_nonce_
  // starts at 0, a nonce of 0 is refused too.
  if (nonce <= last_nonce_)
    return refuse(fmt::format("{}: nonce {} after {}", request.path, nonce, last_nonce_), "EAPI:Invalid nonce");
  last_nonce_ = nonce;
  nonces_.push_back(nonce);
  return std::nullopt;
}

void FakeKraken::install() {
  // Wraps each private handler so that none can be registered without the lock and the checks.
  auto route = [this](const char* method, std::function<Reply(const Request&)> answer) {
    server_.on("POST", std::string("/0/private/") + method, [this, answer = std::move(answer)](const Request& request) {
      // Held across both the check and the answer, so requests are handled one at a time in nonce
      // order and the handlers below must not lock again.
      std::lock_guard lock(mutex_);
      if (auto refusal = check(request)) return *refusal;
      return answer(request);
    });
  };
  // Gives the first field of that name, or empty text when there is none. Handlers capture it by
  // value because it is local to install().
  auto field = [](const Request& request, const std::string& name) {
    for (const auto& [key, value] : decode_form(request.body))
      if (key == name) return value;
    return std::string();
  };

  // ---------------------------------------------------------- private
  route("BalanceEx", [this](const Request&) { return result(balances_); });
  route("OpenOrders", [this](const Request&) { return result({{"open", open_}}); });
  route("ClosedOrders", [this](const Request&) { return result({{"closed", closed_}, {"count", closed_.size()}}); });
  route("AddOrder", [this, field](const Request& request) {
    const std::string pair = field(request, "pair");
    // Refused before anything is recorded, so the body is missing from placed(). The nonce is
    // already spent, and rejections() does not list this error, since it bypasses refuse().
    if (!venue_pair(pair)) return venue_error("EQuery:Unknown asset pair");
    placed_.push_back(request.body);
    // The first order is "O00001-KRAKN-FAKE01". The tail repeats after a hundred orders, so it is
    // the leading counter that keeps ids distinct: order 101 is "O00101-KRAKN-FAKE01".
    const std::string txid = fmt::format("O{:05}-KRAKN-FAKE{:02}", next_order_, next_order_ % 100);
    ++next_order_;
    const std::string type = field(request, "type");
    const std::string ordertype = field(request, "ordertype");
    const std::string price = field(request, "price");
    const std::string volume = field(request, "volume");
    // The pair is stored as the client spelled it, not as the venue's name from venue_pair().
    open_[txid] = order_entry(pair, type, ordertype, price, volume);
    const std::string summary =
        ordertype == "limit" ? fmt::format("{} {} {} @ limit {}", type, volume, pair, price)
                             : fmt::format("{} {} {} @ market", type, volume, pair);
    return result({{"descr", {{"order", summary}}}, {"txid", {txid}}});
  });
  route("CancelOrder", [this, field](const Request& request) {
    const std::string txid = field(request, "txid");
    if (!open_.contains(txid)) return venue_error("EOrder:Unknown order");
    // A cancelled order simply disappears; it is not moved to closed_, so a test that wants it in
    // ClosedOrders must add it there. Cancelling it again gets the unknown order error.
    open_.erase(txid);
    return result({{"count", 1}});
  });

  // ---------------------------------------------------------- public
  server_.on("GET", "/0/public/Ticker", [](const Request& request) {
    const auto pair = venue_pair(query_value(request, "pair"));
    if (!pair) return venue_error("EQuery:Unknown asset pair");
    // Keyed by the venue's name, whatever alias was asked: a query for XBTUSD is answered under
    // "XXBTZUSD".
    return result({{*pair, ticker_entry()}});
  });
  server_.on("GET", "/0/public/Depth", [](const Request& request) {
    const auto pair = venue_pair(query_value(request, "pair"));
    if (!pair) return venue_error("EQuery:Unknown asset pair");
    // The first ask and bid have the same prices as "a" and "b" in ticker_entry(); change them
    // together if a test compares the two.
    return result({{*pair,
                    {{"asks", {{"65000.20000", "0.600", 1704067200}, {"65001.00000", "1.200", 1704067201}}},
                     {"bids", {{"64999.90000", "0.300", 1704067200}, {"64998.00000", "2.000", 1704067199}}}}}});
  });
  // The candles are 3600 seconds apart. "last" sits beside the pair in the result and equals the
  // newer candle's time, so a client must pick the pair by name and not treat every member as
  // candles.
  server_.on("GET", "/0/public/OHLC", [](const Request& request) {
    const auto pair = venue_pair(query_value(request, "pair"));
    if (!pair) return venue_error("EQuery:Unknown asset pair");
    // Newest first, to show the adapter sorts.
    return result({{*pair,
                    {{1704070800, "65100.0", "65200.0", "65000.0", "65150.0", "65120.0", "12.5", 321},
                     {1704067200, "65000.0", "65100.0", "64900.0", "65100.0", "65010.0", "10.0", 300}}},
                   {"last", 1704070800}});
  });
  // The query is ignored and the same two pairs are returned. SOLUSD is not among them, although
  // the price paths above answer for it.
  server_.on("GET", "/0/public/AssetPairs", [](const Request&) {
    return result({{"XETHZUSD", {{"altname", "ETHUSD"}, {"wsname", "ETH/USD"}, {"base", "XETH"}, {"quote", "ZUSD"}}},
                   {"XXBTZUSD", {{"altname", "XBTUSD"}, {"wsname", "XBT/USD"}, {"base", "XXBT"}, {"quote", "ZUSD"}}}});
  });
}

}  // namespace zavro::fakes
