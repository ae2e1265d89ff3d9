/*
 * Turns the broker calls into requests to the Kalshi exchange and its JSON replies into the shared
 * broker types. The free functions build and read text and JSON without touching the network. The
 * adapter's methods check their arguments, build a path and pass it to public_get or
 * signed_request, and both go through send, which repeats a rate-limited call before the reply is
 * parsed. Signatures come from a callback handed to the HTTP client at construction. Process-wide
 * state is the test host override, read when an adapter is created, and the counter behind client
 * order ids.
 */
#include "broker/kalshi.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "broker/order_value.hpp"
#include "platform/json.hpp"
#include "platform/json_write.hpp"
#include "platform/text.hpp"

namespace zavro::broker::kalshi {

namespace json = platform::json;
namespace crypto = platform::crypto;

// ------------------------------------------------------------ constants

namespace {

constexpr const char* kTradeProduction = "https://api.elections.kalshi.com";
constexpr const char* kTradeDemo = "https://demo-api.kalshi.co";
constexpr const char* kMarginProduction = "https://external-api.kalshi.com";
constexpr const char* kMarginDemo = "https://external-api.demo.kalshi.co";

// Venue error pages can be whole HTML documents; a notification shows the start.
constexpr std::size_t kErrorBodyLimit = platform::text::kVenueTextLimit;

constexpr int kMaxRetries = 3;  // after the first try: four sends at most
constexpr std::chrono::milliseconds kFirstBackoff{400};

// These paths leave out kApiPath: signed_request puts it in front for the request, and
// signing_text adds it for the signature.
constexpr const char* kBalancePath = "/portfolio/balance";
constexpr const char* kOrdersPath = "/portfolio/orders";
constexpr const char* kPlacePath = "/portfolio/events/orders";

rest::TestHosts<Hosts> g_test_hosts;
// Shared by all adapters, so two orders placed in the same millisecond still get different client
// ids. It starts again at 0 with the process; the timestamp tells one run from the next.
std::atomic<std::uint64_t> g_order_sequence{0};

using json::array_member;
using rest::lower;
using rest::upper;
using json::member;
using json::text;
using json::text_opt;

// A missing, null or string value reads as 0, so this suits fields where absent and zero mean the
// same. Prices that must be able to be absent go through pick_price.
double json_number(const Json& value) { return value.is_number() ? value.get<double>() : 0.0; }

std::string unicode_lower(std::string_view in) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(in.data(), static_cast<int32_t>(in.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

Hosts production_hosts() { return {kTradeProduction, kTradeDemo, kMarginProduction, kMarginDemo}; }

// Affects adapters created afterwards. One that already exists keeps the endpoint it was built
// with.
void use_hosts_for_tests(std::optional<Hosts> hosts) { g_test_hosts.use(std::move(hosts)); }

// Every other word, the empty one included, selects production.
bool is_demo(std::string_view environment) { return platform::text::iequals(environment, "demo"); }

// The extra CA and the timeout come from the host set as a whole, whichever of the four addresses
// is picked.
rest::Endpoint endpoint_for(const Hosts& hosts, Api api, bool demo) {
  const std::string& base = api == Api::trade ? (demo ? hosts.trade_demo : hosts.trade_production)
                                              : (demo ? hosts.margin_demo : hosts.margin_production);
  return rest::Endpoint{base, hosts.extra_ca_pem, hosts.timeout};
}

// The empty-body rule here is the strict one; signed_request replaces it per call.
const rest::Venue& venue() {
  static const rest::Venue kVenue{.name = "Kalshi",
                                  .timeout = std::chrono::seconds(15),
                                  .status_error = "{venue} HTTP {status}: {body}",
                                  .parse_error = "{venue} response parse: {error} \u2014 body: {body}",
                                  .empty_body = rest::EmptyBody::parse_error,
                                  .body_limit = kErrorBodyLimit};
  return kVenue;
}

// ------------------------------------------------------------ signing

std::string signing_text(std::int64_t timestamp_ms, std::string_view method, std::string_view path) {
  // The query is left out of the signed text, and without a "?" the whole path is kept. With time
  // 1700000000000, "get" and "/portfolio/orders?status=resting" the text is
  // "1700000000000GET/trade-api/v2/portfolio/orders".
  return fmt::format("{}{}{}{}", timestamp_ms, upper(method), kApiPath, path.substr(0, path.find('?')));
}

// ------------------------------------------------------------ small readers

std::string urlencode(std::string_view text) { return json::percent_encode(text); }

// An empty value or a dot segment would make the path address a different resource, and percent
// encoding does not help because dots are legal in a URL. Callers build their path with this
// before sending, so a bad id never reaches the network.
std::string path_segment(std::string_view what, std::string_view value) {
  if (value.empty() || value == "." || value == "..")
    throw Error(fmt::format("not a Kalshi {}: \"{}\"", what, platform::text::bounded(value, 64)));
  return json::percent_encode(value);
}

// The dollar field wins and is returned as it reads; the cent field is the fallback and must be a
// JSON number, so 56 gives 0.56. Absent means neither could be read, which callers must keep
// distinct from a price of 0.
std::optional<double> pick_price(const Json& object, std::string_view dollars_key, std::string_view cents_key) {
  if (auto value = json::number_opt(member(object, dollars_key))) return value;
  const Json& cents = member(object, cents_key);
  if (cents.is_number()) return cents.get<double>() / 100;
  return std::nullopt;
}

// The same preference as pick_price but without scaling: both fields are taken to be in the same
// unit.
std::optional<double> pick_number(const Json& object, std::string_view first, std::string_view second) {
  if (auto value = json::number_opt(member(object, first))) return value;
  return json::number_opt(member(object, second));
}

// Maps the application's status words to the venue's: "filled" becomes "executed", and no word at
// all asks for resting orders. An unknown word throws before any request is made, so it can't
// silently return the wrong list.
std::string orders_status_word(std::string_view status) {
  const std::string word = lower(status);
  if (word.empty() || word == "open" || word == "live" || word == "pending" || word == "resting") return "resting";
  if (word == "filled") return "executed";
  if (word == "canceled" || word == "cancelled") return "canceled";
  throw Error(fmt::format("unsupported orders status: {}", word));
}

// Relaxed ordering is enough, since the counter only has to hand out distinct numbers and guards
// no other data.
std::string client_order_id(std::int64_t now_ms) {
  return fmt::format("zavro-{}-{}", now_ms, g_order_sequence.fetch_add(1, std::memory_order_relaxed));
}

// ------------------------------------------------------------ event contracts

std::vector<Balance> parse_balances(const Json& reply) {
  // Amounts arrive in cents. A balance of 12345 with a payout of 500 gives 128.45 as the first
  // figure, payout included, and 123.45 as the second, without it.
  const double balance = json_number(member(reply, "balance"));
  const double payout = json_number(member(reply, "payout"));
  // An account with nothing in it shows no row at all instead of a row of zeros.
  if (balance <= 0 && payout <= 0) return {};
  return {Balance{"USD", (balance + payout) / 100, balance / 100, std::nullopt}};
}

PriceData parse_price(const Json& reply, std::string pair) {
  const Json& market = member(reply, "market");
  PriceData price;
  price.pair = std::move(pair);
  // Checked after the pair has moved into the result, so the message has to take the name from
  // there.
  if (!market.is_object()) throw Error(fmt::format("Kalshi market {}: unreadable reply", price.pair));
  // A side that does not read as a price is absent, never 0.
  price.ask = order_value::present(pick_price(market, "yes_ask_dollars", "yes_ask"));
  price.bid = order_value::present(pick_price(market, "yes_bid_dollars", "yes_bid"));
  price.last = order_value::present(pick_price(market, "last_price_dollars", "last_price"));
  price.volume = pick_number(market, "volume", "volume_fp");
  return price;
}

namespace {

// [cents, quantity] entries with both JSON numbers; anything else is skipped.
template <typename Price>
std::vector<BookLevel> event_levels(const Json& side, Price price_of) {
  // A missing side gives an empty list, so a book with orders on one side only still parses.
  // Levels keep the order of the reply; the caller sorts them.
  std::vector<BookLevel> levels;
  if (!side.is_array()) return levels;
  for (const auto& entry : side) {
    if (!entry.is_array() || entry.size() < 2 || !entry[0].is_number() || !entry[1].is_number()) continue;
    levels.push_back({price_of(entry[0].get<double>()), entry[1].get<double>(), std::nullopt});
  }
  return levels;
}

// Rounds the sum, not each level: 1.5 and 1.25 add up to 2.75 and give "3".
std::string whole_total(const std::vector<BookLevel>& side) {
  double total = 0;
  for (const auto& level : side) total += level.quantity;
  return std::to_string(std::llround(total));
}

}  // namespace

Orderbook parse_orderbook(const Json& reply, std::string pair) {
  const Json& book = member(reply, "orderbook");
  // A NO bid at c cents is a YES ask at 100 - c.
  auto bids = event_levels(member(book, "yes"), [](double cents) { return cents / 100; });
  // NO bids at 40 and 35 cents become YES asks at 0.60 and 0.65, so the best NO bid ends up as the
  // best ask. Quantities carry over unchanged.
  auto asks = event_levels(member(book, "no"), [](double cents) { return (100 - cents) / 100; });
  // Best price first on both sides: highest bid, lowest ask. Levels at an equal price keep the
  // order of the reply.
  std::stable_sort(bids.begin(), bids.end(), [](const BookLevel& a, const BookLevel& b) { return a.price > b.price; });
  std::stable_sort(asks.begin(), asks.end(), [](const BookLevel& a, const BookLevel& b) { return a.price < b.price; });
  Orderbook out = make_orderbook(std::move(pair), std::move(bids), std::move(asks));
  // Summed from the finished book because the local vectors have been moved from by now.
  out.total_bid_qty = whole_total(out.bids);
  out.total_ask_qty = whole_total(out.asks);
  return out;
}

std::vector<Order> parse_orders(const Json& reply) {
  std::vector<Order> orders;
  for (const auto& row : array_member(reply, "orders")) {
    Order order;
    // This is the venue's own id, the one cancel_order puts in its path; the client's id goes into
    // order_id below when there is one.
    order.id = text(member(row, "order_id"));
    if (auto client_id = text(member(row, "client_order_id")); !client_id.empty()) order.order_id = client_id;
    order.status = text(member(row, "status"));
    const Json& side = member(row, "side");
    // Builds the joined form that order_body takes apart, such as "buy_no". A row without a side
    // counts as "yes".
    order.side = lower(text(member(row, "action"))) + "_" + (side.is_string() ? lower(side.get<std::string>()) : "yes");
    order.currency_pair = text(member(row, "ticker"));
    order.created_at = text(member(row, "created_time"));
    order.quantity = json_number(member(row, "count"));
    // Cents to dollars: 10 contracts at 35 give a price of 0.35 and an amount of 3.5.
    order.price = json_number(member(row, "yes_price")) / 100;
    order.amount = order.quantity * order.price;
    order.net_amount = order.amount;
    order.fees = 0;
    // Taker and maker fills are counted apart by the venue and added here. With no fills the field
    // stays unset.
    const double filled = json_number(member(row, "taker_fill_count")) + json_number(member(row, "maker_fill_count"));
    if (filled > 0) order.filled = filled;
    orders.push_back(std::move(order));
  }
  return orders;
}

Market parse_market(const Json& market) {
  Market out;
  out.id = text(member(market, "ticker"));
  out.event_ticker = text_opt(member(market, "event_ticker"));
  out.title = text(member(market, "title"));
  // The keys are tried in order of preference and the first one that reads as text wins.
  for (const char* key : {"subtitle", "sub_title", "yes_sub_title"}) {
    if (auto subtitle = text_opt(member(market, key))) {
      out.subtitle = std::move(subtitle);
      break;
    }
  }
  out.category = text_opt(member(market, "category"));
  out.status = text(member(market, "status"));
  out.yes_price = pick_price(market, "last_price_dollars", "last_price");
  // The two outcomes together are worth one dollar, so a last YES price of 0.37 gives NO at 0.63.
  // Without a last price both stay absent. The NO bid and ask below are read from their own
  // fields.
  if (out.yes_price) out.no_price = 1 - *out.yes_price;
  out.yes_bid = pick_price(market, "yes_bid_dollars", "yes_bid");
  out.yes_ask = pick_price(market, "yes_ask_dollars", "yes_ask");
  out.no_bid = pick_price(market, "no_bid_dollars", "no_bid");
  out.no_ask = pick_price(market, "no_ask_dollars", "no_ask");
  out.volume = pick_number(market, "volume", "volume_fp");
  out.volume_24h = pick_number(market, "volume_24h", "volume_24h_fp");
  out.open_interest = pick_number(market, "open_interest", "open_interest_fp");
  out.close_time = text_opt(member(market, "close_time"));
  out.resolution_criteria = text_opt(member(market, "rules_primary"));
  return out;
}

// Adds to the list instead of replacing it, so get_markets can gather several series in one
// vector.
void append_event_markets(const Json& reply, std::vector<Market>& out) {
  for (const auto& event : array_member(reply, "events")) {
    const auto category = text_opt(member(event, "category"));
    const auto title = text_opt(member(event, "title"));
    for (const auto& market : array_member(event, "markets")) {
      Market row = parse_market(market);
      // A market's own values win; the event only fills gaps. Using the event title as the
      // subtitle also lets search_markets find a market by the name of its event.
      if (!row.category) row.category = category;
      if (!row.subtitle) row.subtitle = title;
      out.push_back(std::move(row));
    }
  }
}

std::vector<Market> search_markets(std::vector<Market> markets, std::string_view search) {
  // An empty search is found in every title, so it keeps the whole list.
  const std::string needle = unicode_lower(search);
  std::vector<Market> kept;
  for (auto& market : markets) {
    const bool hit = unicode_lower(market.title).find(needle) != std::string::npos ||
                     (market.subtitle && unicode_lower(*market.subtitle).find(needle) != std::string::npos) ||
                     unicode_lower(market.id).find(needle) != std::string::npos;
    // The move comes after the comparisons, which still need the market's text. The order of the
    // list is kept.
    if (hit) kept.push_back(std::move(market));
  }
  return kept;
}

Json order_body(const OrderParams& params, std::string_view client_order_id) {
  const std::string side = lower(params.side);
  const auto underscore = side.find('_');
  // Splits at the first underscore: "buy_no" gives "buy" and "NO", and a plain "sell" means YES.
  // Anything left over, as in "buy_no_x", fails the checks below.
  const std::string action = side.substr(0, underscore);
  const std::string outcome = underscore == std::string::npos ? "YES" : upper(side.substr(underscore + 1));
  if (action != "buy" && action != "sell") throw Error(fmt::format("invalid action: {}", action));
  if (outcome != "YES" && outcome != "NO") throw Error(fmt::format("invalid side: {}", outcome));

  // Everything goes on the YES book: buying NO is selling YES.
  const bool bid = (action == "buy") == (outcome == "YES");
  // Buying YES and selling NO are bids; the other two are asks. A market order is sent with the
  // furthest price the venue takes on its side, so that it can match any price in the book.
  const double default_price = bid ? 0.99 : 0.01;

  // Never rounded: the count sent is the count the user was shown.
  const double count = params.quantity;
  // Written as a negation so that NaN is refused too. Infinity passes here, since its floor equals
  // itself, and is stopped by the later size check.
  if (!(count >= 1) || std::floor(count) != count)
    throw Error(fmt::format("Kalshi trades whole contracts only: {} is not a whole number of contracts.",
                            json::plain_number(params.quantity)),
                FailureKind::not_sent);

  const std::string type = lower(params.order_type);
  double yes_price = default_price;
  std::string time_in_force;
  if (type == "market") {
    time_in_force = "immediate_or_cancel";
  } else if (type == "limit") {
    if (!params.price) throw Error("Kalshi limit order requires a price");
    // The user's price is for the chosen outcome and is turned into a YES price: buying NO at 0.30
    // becomes an ask at 0.70.
    yes_price = outcome == "YES" ? *params.price : 1 - *params.price;
    // A price the venue cannot take is the caller's mistake; moving it to
    // the nearest valid price would trade at a price nobody asked for.
    constexpr double kSlack = 1e-9;
    // The range is tested on the converted price, while the message shows the one the user typed.
    // The slack absorbs binary rounding from the subtraction, and the negated form refuses NaN.
    if (!(yes_price >= 0.01 - kSlack && yes_price <= 0.99 + kSlack))
      throw Error(fmt::format("Kalshi limit price must be between 0.01 and 0.99 dollars per contract, got {}",
                              json::plain_number(*params.price)));
    time_in_force = "good_till_canceled";
  } else {
    throw Error(fmt::format("unsupported order type: {}", type));
  }
  // Has to come before the integer cast below, which is undefined for infinity or a value out of
  // range. Up to 1e15 a double holds whole numbers exactly.
  if (!std::isfinite(count) || count > 1e15) throw Error("Kalshi count must be a positive integer");

  // Count and price go out as strings. Five contracts of "buy_no" at a limit of 0.30 give count
  // "5.00", price "0.7000" and side "ask".
  return Json{{"client_order_id", client_order_id},
              {"count", fmt::format("{}.00", static_cast<std::int64_t>(count))},
              {"price", fmt::format("{:.4f}", yes_price)},
              {"self_trade_prevention_type", "taker_at_cross"},
              {"side", bid ? "bid" : "ask"},
              {"ticker", params.currency_pair},
              {"time_in_force", time_in_force}};
}

// ------------------------------------------------------------ the client

namespace {

// The callback owns its copies of the key id and key, so it does not depend on the adapter's
// members staying in place.
rest::Signer signer_for(std::string key_id, crypto::RsaPssKey key) {
  return [key_id = std::move(key_id), key = std::move(key)](const rest::SignInput& in) -> rest::Signature {
    // The call path is the root's "/trade-api/v2" and the path, query included.
    const std::string_view path = std::string_view(in.path).substr(kApiPath.size());
    std::string signature;
    try {
      signature = crypto::base64_encode(key.sign(signing_text(in.now_ms, in.method, path)));
    } catch (const crypto::CryptoError& e) {
      throw Error(fmt::format("Kalshi request signing failed: {}", e.what()));
    }
    // The timestamp header must carry the same value that was signed, or the venue can't verify
    // the signature.
    return rest::Signature{{{"KALSHI-ACCESS-KEY", key_id},
                            {"KALSHI-ACCESS-SIGNATURE", std::move(signature)},
                            {"KALSHI-ACCESS-TIMESTAMP", std::to_string(in.now_ms)}}};
  };
}

// Turns the crypto library's exception into the broker's Error, so callers of create have one type
// to handle.
crypto::RsaPssKey read_key(std::string_view pem) {
  try {
    return crypto::RsaPssKey::from_pem(pem);
  } catch (const crypto::CryptoError& e) {
    throw Error(fmt::format("Kalshi PEM parse error: {}", e.what()));
  }
}

}  // namespace

std::unique_ptr<KalshiAdapter> KalshiAdapter::create(std::string key_id, std::string_view private_key_pem,
                                                     std::string_view environment, Api api, Clock& clock) {
  // The key is read first, so a malformed one fails before an adapter exists.
  auto key = read_key(private_key_pem);
  const bool demo = is_demo(environment);
  const Hosts hosts = g_test_hosts.get_or(production_hosts());
  return std::make_unique<KalshiAdapter>(std::move(key_id), std::move(key), demo, endpoint_for(hosts, api, demo),
                                         clock);
}

// The order is fixed: key id, private key, environment.
AdapterPtr KalshiAdapter::from_items(const std::vector<std::string>& values) {
  if (values.size() != 3) throw Error("Kalshi needs an API key id, a private key and an environment");
  return create(values[0], values[1], values[2]);
}

// Members are initialised in the order the class declares them, so key_id_ and signing_key_ have
// to be declared before client_: its signer reads key_id_ and moves the key parameter away. The
// clock is kept by address and must outlive the adapter.
KalshiAdapter::KalshiAdapter(std::string key_id, crypto::RsaPssKey key, bool demo, rest::Endpoint endpoint,
                             Clock& clock)
    : key_id_(std::move(key_id)),
      signing_key_(key),
      demo_(demo),
      api_root_(endpoint.base_url + std::string(kApiPath)),
      client_(venue(), endpoint, signer_for(key_id_, std::move(key)), rest::no_envelope, clock),
      clock_(&clock) {}

// Signs the same text with the same key as the client's signer. The path is given without
// kApiPath.
std::string KalshiAdapter::sign(std::int64_t timestamp_ms, std::string_view method, std::string_view path) const {
  return crypto::base64_encode(signing_key_.sign(signing_text(timestamp_ms, method, path)));
}

// Only status 429 is repeated here. Other failures are not, since a request that timed out may
// already have been carried out, and sending it again could place an order twice.
Task<Json> KalshiAdapter::send(rest::Call call) const {
  const std::string method = call.method;
  const auto empty = call.empty_body;
  auto delay = kFirstBackoff;
  for (int retries = 0;; ++retries) {
    // Each try takes the time afresh, so its signature is its own.
    rest::Call attempt = call;
    auto reply = co_await client_.send(std::move(attempt));
    // After the last retry a 429 falls through to read, like any other reply.
    if (reply.status == 429 && retries < kMaxRetries) {
      co_await clock_->sleep(delay);
      delay *= 2;
      continue;
    }
    co_return client_.read(reply, method, empty);
  }
}

Task<Json> KalshiAdapter::public_get(std::string path) const {
  // Sent unsigned. An empty reply is an error here, because each caller needs data to parse.
  rest::Call call{"GET", std::string(kApiPath) + path, {}, std::nullopt, {}, false, rest::EmptyBody::parse_error};
  co_return co_await send(std::move(call));
}

Task<Json> KalshiAdapter::signed_request(std::string method, std::string path, std::optional<Json> body) const {
  std::optional<rest::Body> sent;
  if (body) sent = rest::Body::json(*body);
  // An empty reply reads as null instead of failing, so a request that answers without a body,
  // such as a cancel, can succeed.
  rest::Call call{std::move(method), std::string(kApiPath) + path, {}, std::move(sent),
                  {{"Content-Type", "application/json"}, {"Accept", "application/json"}}, true, rest::EmptyBody::null};
  co_return co_await send(std::move(call));
}

Task<std::vector<Balance>> KalshiAdapter::get_balances() {
  auto reply = co_await signed_request("GET", kBalancePath);
  co_return parse_balances(reply);
}

Task<PriceData> KalshiAdapter::get_price(std::string pair) {
  // Built while the pair still holds its text; the last line moves it into the result.
  std::string path = "/markets/" + path_segment("market ticker", pair);
  auto reply = co_await public_get(std::move(path));
  co_return parse_price(reply, std::move(pair));
}

Task<Orderbook> KalshiAdapter::get_orderbook(std::string pair) {
  std::string path = "/markets/" + path_segment("market ticker", pair) + "/orderbook";
  auto reply = co_await public_get(std::move(path));
  co_return parse_orderbook(reply, std::move(pair));
}

Task<std::vector<Order>> KalshiAdapter::get_orders(std::string status) {
  const rest::Query query{{"status", orders_status_word(status)}};
  auto reply = co_await signed_request("GET", query.target(kOrdersPath));
  co_return parse_orders(reply);
}

Task<Json> KalshiAdapter::place_order(OrderParams params, SendKey) {
  // The body is built once, ahead of any retry, so a repeated send carries the same client order
  // id and the venue can recognise it as the same order.
  Json body = order_body(params, client_order_id(clock_->now_ms()));
  co_return co_await signed_request("POST", kPlacePath, std::move(body));
}

Task<void> KalshiAdapter::cancel_order(std::string id) {
  std::string path = std::string(kOrdersPath) + "/" + path_segment("order id", id);
  // The reply is read for its errors alone; its content is dropped.
  co_await signed_request("DELETE", std::move(path));
}

// No request is made: a chart gets an empty list, not an error.
Task<std::vector<Candle>> KalshiAdapter::get_ohlcv(std::string, std::string) { co_return std::vector<Candle>{}; }

Task<std::optional<FundingRate>> KalshiAdapter::get_funding_rate(std::string) {
  co_return std::optional<FundingRate>{};
}

Task<std::vector<Market>> KalshiAdapter::get_markets(std::optional<MarketFilter> filter) {
  const MarketFilter f = filter.value_or(MarketFilter{});
  const std::string status = f.status.value_or("open");
  std::vector<Market> markets;
  // Chooses one of three routes. A series ticker wins over everything, an event ticker counts only
  // when no category is given, a category walks its series, and with none of these the plain
  // market list is read.
  if (f.series_ticker || (!f.category && f.event_ticker)) {
    rest::Query query;
    if (f.series_ticker) {
      query.add("series_ticker", *f.series_ticker).add("status", status).add("with_nested_markets", "true");
      query.add("limit", "200");
    } else {
      query.add("event_ticker", *f.event_ticker).add("status", status).add("with_nested_markets", "true");
    }
    auto reply = co_await public_get(query.target("/events"));
    append_event_markets(reply, markets);
  } else if (!f.category) {
    // At most 200 on this route, and 100 when the filter names no limit: asking for 500 sends 200.
    const std::uint32_t limit = f.limit ? std::min<std::uint32_t>(*f.limit, 200) : 100;
    const rest::Query query{{"status", status}, {"limit", std::to_string(limit)}};
    auto reply = co_await public_get(query.target("/markets"));
    for (const auto& market : array_member(reply, "markets")) markets.push_back(parse_market(market));
  } else {
    const rest::Query series_query{{"category", *f.category}};
    auto series = co_await public_get(series_query.target("/series"));
    // A threshold for stopping, not an exact size. With a limit of 50, series of 30 and 40 markets
    // return all 70, because the check follows each whole series.
    const std::size_t wanted = f.limit.value_or(200);
    for (const auto& entry : array_member(series, "series")) {
      const Json& ticker = member(entry, "ticker");
      if (!ticker.is_string()) continue;
      const rest::Query query{{"series_ticker", ticker.get<std::string>()},
                              {"status", status},
                              {"with_nested_markets", "true"},
                              {"limit", "200"}};
      Json reply;
      // The flag keeps parsing outside the try block, so only a failed fetch is swallowed and an
      // error while reading the markets still reaches the caller.
      bool fetched = false;
      try {
        reply = co_await public_get(query.target("/events"));
        fetched = true;
      } catch (const std::exception&) {
        // One series that fails to list leaves the others to show.
      }
      if (!fetched) continue;
      append_event_markets(reply, markets);
      if (markets.size() >= wanted) break;
    }
  }
  // Filters what was already fetched. The limits above count markets before this step, so a search
  // can return fewer than the limit even when more matches exist at the venue.
  if (f.search) markets = search_markets(std::move(markets), *f.search);
  co_return markets;
}

}  // namespace zavro::broker::kalshi
