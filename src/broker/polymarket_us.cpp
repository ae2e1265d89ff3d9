/*
 * Connects the broker interface to Polymarket US over two hosts: unsigned market data comes from
 * the gateway, while balances, orders and cancels go to the trading host with an Ed25519
 * signature. The adapter methods build a path, pass it through public_get, signed_get or
 * signed_post, and hand the JSON to free parse functions that need no network. Placing an order
 * first looks up the market for its slug, and cancelling first looks up the open order for the
 * same reason. An adapter without a seed still serves market data; its account reads come back
 * empty and its trading calls throw.
 */
#include "broker/polymarket_us.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"

namespace zavro::broker::polymarket_us {

namespace json = platform::json;
namespace crypto = platform::crypto;

// ------------------------------------------------------------ constants

namespace {

constexpr const char* kGateway = "https://gateway.polymarket.us";
constexpr const char* kTrading = "https://api.polymarket.us";

// Venue error pages can be whole HTML documents; a notification shows the start.
constexpr std::size_t kErrorBodyLimit = platform::text::kVenueTextLimit;
constexpr std::int64_t kListingHorizonMs = 864'000'000;  // ten days
constexpr std::uint32_t kListingLimit = 500;

constexpr const char* kBalancesPath = "/v1/account/balances";
constexpr const char* kOpenOrdersPath = "/v1/orders/open";
constexpr const char* kOrdersPath = "/v1/orders";

// Shared by the whole process and consulted when create and public_only build an adapter, so a
// test has to set it before that.
rest::TestHosts<Hosts> g_test_hosts;

// One description serves both clients and the parse_body calls. It is built on first use, which
// keeps it independent of the order in which globals are initialised.
const rest::Venue& venue() {
  static const rest::Venue kVenue{.name = "Polymarket US",
                                  .timeout = std::chrono::seconds(15),
                                  .status_error = "{venue} HTTP {status}: {body}",
                                  .parse_error = "{venue} response parse: {error} \u2014 body: {body}",
                                  .empty_body = rest::EmptyBody::parse_error,
                                  .body_limit = kErrorBodyLimit};
  return kVenue;
}

using json::array_member;
using platform::text::trim;
using rest::lower;
using json::member;
using json::missing;
using json::text;
using json::text_opt;

// The venue number, with this venue's texts trimmed of white space first.
std::optional<double> number(const Json& value) {
  if (value.is_string()) return json::parse_decimal(trim(value.get_ref<const std::string&>()));
  return json::number_opt(value);
}

// For fields where an absent number may stand as zero, such as sizes and balances. Quotes use
// number or price_opt instead, so that a missing price stays missing.
double number_or_zero(const Json& value) { return number(value).value_or(0); }

std::string path_segment(std::string_view what, std::string_view value) {
  // An empty value would leave a hole in the path, and "." or ".." would be read as a step within
  // it. Dots are unreserved characters that percent encoding has no need to change, so they are
  // refused by name.
  if (value.empty() || value == "." || value == "..")
    throw Error(fmt::format("not a Polymarket US {}: \"{}\"", what, platform::text::bounded(value, 64)));
  return json::percent_encode(value);
}

bool all_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return platform::text::is_hex_digit(c); });
}

// A failed decoding becomes an empty result here, because seed_from_secret tries several encodings
// in turn and must be able to go on to the next.
std::optional<std::string> base64_standard(std::string_view text) {
  try {
    return crypto::base64_decode(text);
  } catch (const crypto::CryptoError&) {
    return std::nullopt;
  }
}

std::optional<std::string> base64_url_unpadded(std::string_view text) {
  // This reading is for text without padding, so an equals sign rules it out before decoding.
  if (text.find('=') != std::string_view::npos) return std::nullopt;
  try {
    return crypto::base64url_decode(text);
  } catch (const crypto::CryptoError&) {
    return std::nullopt;
  }
}

}  // namespace

Hosts production_hosts() { return {kGateway, kTrading}; }

void use_hosts_for_tests(std::optional<Hosts> hosts) { g_test_hosts.use(std::move(hosts)); }

// ------------------------------------------------------------ credentials

std::optional<std::string> hex_decode(std::string_view text) {
  // The view is a copy, so dropping the prefix does not change the caller's text. "0x0a1b" gives
  // two bytes; "0x0a1" has an odd number of digits and gives nothing.
  if (text.size() >= 2 && text.starts_with("0x")) text.remove_prefix(2);
  if (text.size() % 2 != 0 || !all_hex(text)) return std::nullopt;
  try {
    return crypto::hex_decode(text);
  } catch (const crypto::CryptoError&) {
    return std::nullopt;
  }
}

std::optional<std::string> seed_from_secret(std::string_view secret) {
  const std::string_view text = trim(secret);
  // A blank secret is not an error: it gives no seed, and the adapter built from it can read
  // public data only. Text that is present but cannot be decoded throws further down.
  if (text.empty()) return std::nullopt;
  // 64 hex digits also read as base64 (48 bytes of something else), so an
  // exported hex seed is taken for what it is before base64 is tried.
  const std::string_view digits = text.starts_with("0x") ? text.substr(2) : text;
  std::optional<std::string> bytes;
  if (digits.size() == 64 && all_hex(digits)) bytes = hex_decode(text);
  // Each reading below runs only if the ones before it gave nothing.
  if (!bytes) bytes = base64_standard(text);
  if (!bytes) bytes = base64_url_unpadded(text);
  if (!bytes) bytes = hex_decode(text);
  if (!bytes) throw Error("Polymarket US secret must be base64 or hex");
  if (bytes->size() < 32)
    throw Error(fmt::format("Polymarket US secret decoded to {} bytes; need at least 32 (the Ed25519 seed)",
                            bytes->size()));
  // A 64-byte Ed25519 secret key holds the seed in its first half followed by the public key, so
  // the leading 32 bytes are what signing needs.
  return bytes->substr(0, 32);
}

std::string signing_text(std::int64_t timestamp_ms, std::string_view method, std::string_view path) {
  // The parts are joined without separators, and the query is left out: 1700000000000, "get" and
  // "/v1/markets?id=5" give "1700000000000GET/v1/markets". A path without a question mark is used
  // whole, since find then returns npos.
  return fmt::format("{}{}{}", timestamp_ms, rest::upper(method), path.substr(0, path.find('?')));
}

rest::Headers auth_headers(std::string_view key_id, std::string_view seed, std::int64_t timestamp_ms,
                           std::string_view method, std::string_view path) {
  // The timestamp signed here must be the very one sent in the header below, or the signature
  // would not match the request.
  const std::string signature =
      crypto::base64_encode(crypto::ed25519_sign(seed, signing_text(timestamp_ms, method, path)));
  return {{"X-PM-Access-Key", std::string(key_id)},
          {"X-PM-Timestamp", std::to_string(timestamp_ms)},
          {"X-PM-Signature", signature}};
}

std::string urlencode(std::string_view text) { return json::percent_encode(text); }

// ------------------------------------------------------------ replies

namespace {

// The league of the first side that names one.
std::optional<std::string> league_of(const Json& sides) {
  for (const auto& side : sides) {
    if (auto league = text_opt(member(member(side, "team"), "league"))) return league;
  }
  return std::nullopt;
}

bool is_game_winner(const Json& market) {
  const Json& type = member(market, "sportsMarketType");
  // The ending is matched exactly and with its case, whatever sport comes before it.
  if (!type.is_string() || !type.get_ref<const std::string&>().ends_with("_full_game_winner")) return false;
  const Json& sides = member(market, "marketSides");
  if (!sides.is_array()) return false;
  const auto league = league_of(sides);
  // A market whose sides name no league is dropped, as is one of another league such as "nfl".
  return league && (*league == "mlb" || *league == "nba");
}

}  // namespace

// Flattens events and their markets into one list of rows, keeping the reply's order and skipping
// what is_game_winner rejects. The first side of a market is read as YES and the second as NO
// throughout.
std::vector<Market> parse_game_events(const Json& reply) {
  std::vector<Market> out;
  for (const auto& event : array_member(reply, "events")) {
    const auto title = text_opt(member(event, "title"));
    for (const auto& market : array_member(event, "markets")) {
      if (!is_game_winner(market)) continue;
      const Json& sides = member(market, "marketSides");
      // Indexing a const JSON array past its end is undefined behaviour, so an absent side is
      // replaced by the missing value and its fields are then looked up in the same way as those
      // of a real side.
      const Json& side0 = sides.size() > 0 ? sides[0] : missing();
      const Json& side1 = sides.size() > 1 ? sides[1] : missing();
      Market row;
      row.id = text(member(market, "id"));
      row.title = title.value_or("");
      const auto home = text_opt(member(member(side0, "team"), "name"));
      const auto away = text_opt(member(member(side1, "team"), "name"));
      // Both names are needed to say which team is YES and which is NO; with only one of them, the
      // event title is shown instead.
      if (home && away)
        row.subtitle = fmt::format("{} (YES) vs {} (NO)", *home, *away);
      else
        row.subtitle = title;
      row.event_ticker = text_opt(member(event, "slug"));
      row.category = "sports";
      const Json& closed = member(market, "closed");
      // Only the boolean true closes a market. An absent field, or the text "true", leaves it
      // active.
      row.status = closed.is_boolean() && closed.get<bool>() ? "closed" : "active";
      row.yes_price = number(member(side0, "price"));
      row.no_price = number(member(side1, "price"));
      // The YES bid belongs to the market itself, while each ask is taken from the quote of its
      // own side.
      row.yes_bid = number(member(member(market, "bestBidQuote"), "value"));
      row.yes_ask = number(member(member(side0, "quote"), "value"));
      row.no_ask = number(member(member(side1, "quote"), "value"));
      row.volume = number(member(market, "volume"));
      row.volume_24h = number(member(market, "volume24hr"));
      row.close_time = text_opt(member(market, "gameStartTime"));
      row.resolution_criteria = text_opt(member(market, "description"));
      row.platform = kPlatform;
      out.push_back(std::move(row));
    }
  }
  return out;
}

std::vector<Market> filter_markets(std::vector<Market> markets, const MarketFilter& filter) {
  // The search ignores case and looks in the title and, when there is one, the subtitle. An empty
  // search text matches every market.
  if (filter.search) {
    const std::string needle = lower(*filter.search);
    std::vector<Market> kept;
    for (auto& market : markets) {
      if (lower(market.title).find(needle) != std::string::npos ||
          (market.subtitle && lower(*market.subtitle).find(needle) != std::string::npos))
        kept.push_back(std::move(market));
    }
    markets = std::move(kept);
  }
  // The limit is applied after the search, so it counts matches: with 12 matches and a limit of 5,
  // the first 5 in listing order remain. A limit of 0 leaves none.
  if (filter.limit && markets.size() > *filter.limit) markets.resize(*filter.limit);
  return markets;
}

PriceData parse_bbo(const Json& reply, std::string pair) {
  const auto bid = rest::price_opt(member(member(reply, "bestBidQuote"), "value"));
  const auto ask = rest::price_opt(member(member(reply, "bestAskQuote"), "value"));
  PriceData price;
  price.pair = std::move(pair);
  price.bid = bid;
  price.ask = ask;
  // This is no trade but a figure derived from the quotes: a bid of 0.40 and an ask of 0.44 give
  // 0.42. With one side missing the other is used, and with both missing it stays empty.
  price.last = bid && ask ? std::optional<double>((*bid + *ask) * 0.5) : bid ? bid : ask;
  return price;
}

namespace {

std::vector<BookLevel> book_side(const Json& side) {
  std::vector<BookLevel> levels;
  if (!side.is_array()) return levels;
  for (const auto& level : side) {
    // The size is accepted under either name, with "size" taking precedence when both are there. A
    // level whose numbers cannot be read is kept with zeros.
    const Json& size = level.is_object() && level.contains("size") ? level["size"] : member(level, "quantity");
    levels.push_back({number_or_zero(member(level, "price")), number_or_zero(size), std::string(kPlatform)});
  }
  return levels;
}

}  // namespace

Orderbook parse_book(const Json& reply, std::string pair) {
  Orderbook book;
  book.pair = std::move(pair);
  book.bids = book_side(member(reply, "bids"));
  book.asks = book_side(member(reply, "asks"));
  // The first level is taken as the best, which relies on the venue listing its best price first;
  // nothing here sorts the levels.
  if (!book.bids.empty()) book.best_bid = book.bids.front().price;
  if (!book.asks.empty()) book.best_ask = book.asks.front().price;
  // A book with one side empty has no spread.
  if (book.best_bid && book.best_ask) book.spread = *book.best_ask - *book.best_bid;
  book.total_bid_qty = "0";
  book.total_ask_qty = "0";
  return book;
}

std::vector<Order> parse_open_orders(const Json& reply) {
  std::vector<Order> orders;
  for (const auto& row : array_member(reply, "orders")) {
    Order order;
    order.order_id = text_opt(member(row, "id"));
    // An order without an id keeps order_id empty, and its id becomes an empty string.
    order.id = order.order_id.value_or("");
    order.status = text(member(row, "state"));
    const auto intent = text_opt(member(row, "intent"));
    // The side names the contract and not the direction: ORDER_INTENT_BUY_SHORT and
    // ORDER_INTENT_SELL_SHORT both read as "no". An order without an intent reads as "yes".
    order.side = intent && intent->find("SHORT") != std::string::npos ? "no" : "yes";
    // cancel_order sends this slug back to the venue, so it must stay exactly as received.
    order.currency_pair = text(member(row, "marketSlug"));
    order.quantity = number_or_zero(member(row, "quantity"));
    order.price = number_or_zero(member(member(row, "price"), "value"));
    // Ten contracts at 0.45 come to 4.50. It covers the full quantity, including any part already
    // filled.
    order.amount = order.quantity * order.price;
    order.fees = 0;
    order.net_amount = order.quantity * order.price;
    order.created_at = text(member(row, "createdAt"));
    order.filled = number_or_zero(member(row, "cumQuantity"));
    order.platform = kPlatform;
    orders.push_back(std::move(order));
  }
  return orders;
}

std::vector<Balance> parse_balances(const Json& reply) {
  std::vector<Balance> balances;
  for (const auto& row : array_member(reply, "balances")) {
    Balance balance;
    balance.currency = text_opt(member(row, "currency")).value_or("USD");
    balance.balance = number_or_zero(member(row, "currentBalance"));
    auto buying_power = number(member(row, "buyingPower"));
    // A buying power of zero is a real answer and is kept; the asset figure is used only when
    // buying power is absent or unreadable.
    balance.available = buying_power ? *buying_power : number_or_zero(member(row, "assetAvailable"));
    balance.platform = kPlatform;
    balances.push_back(std::move(balance));
  }
  return balances;
}

// Maps the accepted spellings of a side, in any case, to the venue's intent, with YES as long and
// NO as short. A bare "yes" or "no" is a buy. Plain "buy" or "sell" throws, because it does not
// say which contract is meant.
std::string order_intent(std::string_view side) {
  const std::string word = lower(side);
  if (word == "yes" || word == "buy_yes" || word == "buy_long") return "ORDER_INTENT_BUY_LONG";
  if (word == "no" || word == "buy_no" || word == "buy_short") return "ORDER_INTENT_BUY_SHORT";
  if (word == "sell_yes" || word == "sell_long") return "ORDER_INTENT_SELL_LONG";
  if (word == "sell_no" || word == "sell_short") return "ORDER_INTENT_SELL_SHORT";
  throw Error(fmt::format("Polymarket US: unknown order side '{}'", word));
}

void check_order(const OrderParams& params) {
  // Called for its exception alone: an unknown side stops the order here, before place_order makes
  // its first request.
  order_intent(params.side);
  rest::order_quantity(params.quantity);
  const std::string type = lower(params.order_type);
  // An order placed otherwise than asked (a limit order sent at the market)
  // could fill at any price.
  if (type == "limit" && !params.price) throw Error("Polymarket US: a limit order needs a price.", FailureKind::not_sent);
  if (type != "limit" && type != "market") throw Error(fmt::format("unsupported order type: {}", type), FailureKind::not_sent);
}

Json build_order_body(const OrderParams& params, const Json& market) {
  const Json& slug = member(market, "slug");
  // The venue's order names the market by slug while the caller's pair is a market id, so without
  // a slug there is nothing to order on.
  if (!slug.is_string()) throw Error(fmt::format("Polymarket US: market {} has no slug", params.currency_pair));
  const bool limit = lower(params.order_type) == "limit" && params.price;
  Json body = {{"marketSlug", slug},
               {"type", limit ? "ORDER_TYPE_LIMIT" : "ORDER_TYPE_MARKET"},
               {"quantity", static_cast<double>(params.quantity)},
               {"intent", order_intent(params.side)},
               {"tif", "TIME_IN_FORCE_GOOD_TILL_CANCEL"}};
  // The price travels as text with four decimals, so 0.5 is sent as "0.5000". A market order
  // leaves it out even if the caller gave one.
  if (limit) body["price"] = {{"value", fmt::format("{:.4f}", *params.price)}, {"currency", "USD"}};
  return body;
}

// ------------------------------------------------------------ the adapter

std::unique_ptr<PolymarketUsAdapter> PolymarketUsAdapter::create(std::string key_id, std::string_view secret,
                                                                 Clock& clock) {
  // Decoding comes first, so a malformed secret throws before any adapter exists.
  auto seed = seed_from_secret(secret);
  return std::make_unique<PolymarketUsAdapter>(std::move(key_id), std::move(seed),
                                               g_test_hosts.get_or(production_hosts()), clock);
}

std::unique_ptr<PolymarketUsAdapter> PolymarketUsAdapter::public_only(Clock& clock) {
  return std::make_unique<PolymarketUsAdapter>(std::string(), std::nullopt, g_test_hosts.get_or(production_hosts()),
                                               clock);
}

AdapterPtr PolymarketUsAdapter::from_items(const std::vector<std::string>& values) {
  // The order of the values matters: the key id comes first, then the secret. Values after these
  // two are ignored.
  if (values.size() < 2) throw Error("Polymarket US needs an API key id and a secret key");
  return create(values[0], values[1]);
}

// Builds one client for each host, both with the same certificate and timeout settings. Only the
// clock's address is kept, so the clock must outlive the adapter.
PolymarketUsAdapter::PolymarketUsAdapter(std::string key_id, std::optional<std::string> seed, const Hosts& hosts,
                                         Clock& clock)
    : key_id_(std::move(key_id)),
      seed_(std::move(seed)),
      gateway_(venue(), rest::Endpoint{hosts.gateway, hosts.extra_ca_pem, hosts.timeout}, nullptr, rest::no_envelope,
               clock),
      trading_(venue(), rest::Endpoint{hosts.trading, hosts.extra_ca_pem, hosts.timeout}, nullptr, rest::no_envelope,
               clock),
      clock_(&clock) {}

rest::Headers PolymarketUsAdapter::auth_headers(std::string_view method, std::string_view path) const {
  if (!seed_) throw Error(kNoCredentials);
  // The clock is read for each request, so every signature carries the time of its own call.
  return polymarket_us::auth_headers(key_id_, *seed_, clock_->now_ms(), method, path);
}

Task<Json> PolymarketUsAdapter::public_get(std::string path) const {
  // The path is copied into the call because the error text below still needs it.
  rest::Call call{"GET", path, {}, std::nullopt, {}, false};
  auto reply = co_await gateway_.send(std::move(call));
  if (!reply.ok()) throw Error(fmt::format("Polymarket US public GET {} failed: HTTP {}", path, reply.status_text()));
  co_return rest::parse_body(venue(), reply.body, rest::EmptyBody::parse_error);
}

Task<Json> PolymarketUsAdapter::signed_get(std::string path) const {
  // The headers are made before anything is sent, so an adapter without a seed throws here and no
  // request leaves.
  rest::Call call{"GET", path, {}, std::nullopt, auth_headers("GET", path), false};
  auto reply = co_await trading_.send(std::move(call));
  if (!reply.ok())
    throw Error(fmt::format("Polymarket US GET {} failed: HTTP {} {}", path, reply.status_text(),
                            platform::text::bounded(reply.body, kErrorBodyLimit)));
  co_return rest::parse_body(venue(), reply.body, rest::EmptyBody::parse_error);
}

Task<Json> PolymarketUsAdapter::signed_post(std::string path, Json body) const {
  // The body's content type goes before the signed headers.
  rest::Headers headers{{"Content-Type", "application/json"}};
  // The signature covers the same path that the call below uses; changing one without the other
  // would break it.
  for (auto& header : auth_headers("POST", path)) headers.push_back(std::move(header));
  rest::Call call{"POST", path, {}, rest::Body::json(body), std::move(headers), false};
  auto reply = co_await trading_.send(std::move(call));
  if (!reply.ok())
    // A 4xx is the venue turning the order down; any other status leaves
    // open what it did with it.
    throw Error(fmt::format("Polymarket US POST {} failed: HTTP {} {}", path, reply.status_text(),
                            platform::text::bounded(reply.body, kErrorBodyLimit)),
                reply.status >= 400 && reply.status < 500 ? FailureKind::refused : FailureKind::unknown);
  // The status has already said that the venue took the request, so an empty or unreadable body
  // gives a null value and not an error. Throwing here would make an order that went through look
  // like a failed one.
  if (reply.body.empty()) co_return Json();
  try {
    co_return json::parse_outside(reply.body);
  } catch (const Json::parse_error&) {
  }
  co_return Json();
}

Task<Json> PolymarketUsAdapter::fetch_market_raw(std::string market_id) const {
  // The id goes into the query, and the venue answers with a list even for a single market, so the
  // first entry is taken.
  const rest::Query query{{"id", market_id}};
  auto reply = co_await public_get(query.target("/v1/markets"));
  const Json& markets = member(reply, "markets");
  if (!markets.is_array() || markets.empty())
    throw Error(fmt::format("Polymarket US market {} not found", platform::text::bounded(market_id, 128)));
  co_return markets.front();
}

Task<std::vector<Market>> PolymarketUsAdapter::fetch_game_events(std::uint32_t limit) const {
  // The bound is now plus the ten-day horizon, so events ending later are left out of the listing.
  std::string end_bound = json::rfc3339_from_ms(clock_->now_ms() + kListingHorizonMs);
  // Writes the UTC mark as an offset: "2030-01-11T00:00:00Z" becomes "2030-01-11T00:00:00+00:00".
  // Both name the same moment.
  if (end_bound.ends_with('Z')) end_bound.replace(end_bound.size() - 1, 1, "+00:00");
  const rest::Query query{{"closed", "false"}, {"limit", std::to_string(limit)}, {"endDateMax", end_bound}};
  auto reply = co_await public_get(query.target("/v1/events"));
  co_return parse_game_events(reply);
}

Task<std::vector<Balance>> PolymarketUsAdapter::get_balances() {
  // Without credentials there is no account to ask about, so the answer is an empty list and not
  // an error.
  if (!seed_) co_return std::vector<Balance>{};
  auto reply = co_await signed_get(kBalancesPath);
  co_return parse_balances(reply);
}

Task<PriceData> PolymarketUsAdapter::get_price(std::string pair) {
  // The path is built while the pair is still whole; the pair is moved into the result only after
  // the reply has arrived.
  std::string path = "/v1/markets/" + path_segment("market", pair) + "/bbo";
  auto reply = co_await public_get(std::move(path));
  co_return parse_bbo(reply, std::move(pair));
}

Task<Orderbook> PolymarketUsAdapter::get_orderbook(std::string pair) {
  std::string path = "/v1/markets/" + path_segment("market", pair) + "/book";
  auto reply = co_await public_get(std::move(path));
  co_return parse_book(reply, std::move(pair));
}

// The argument is ignored: whatever status is asked for, the venue's open orders are returned.
Task<std::vector<Order>> PolymarketUsAdapter::get_orders(std::string) {
  if (!seed_) co_return std::vector<Order>{};
  auto reply = co_await signed_get(kOpenOrdersPath);
  co_return parse_open_orders(reply);
}

Task<Json> PolymarketUsAdapter::place_order(OrderParams params, SendKey) {
  // These two checks come before the first request, so an order that fails them has cost no
  // traffic.
  if (!seed_) throw Error(kConnectToTrade, FailureKind::not_sent);
  check_order(params);
  // This lookup is a public read. If it throws, the order has not been posted.
  auto market = co_await fetch_market_raw(params.currency_pair);
  Json body = build_order_body(params, market);
  co_return co_await signed_post(kOrdersPath, std::move(body));
}

Task<void> PolymarketUsAdapter::cancel_order(std::string id) {
  if (!seed_) throw Error(kConnectToTrade, FailureKind::not_sent);
  // The cancel request must carry the market's slug, which the caller does not have, so the order
  // is first looked up among the open ones. One that has already been filled or cancelled is not
  // in that list and throws.
  auto open = co_await get_orders("open");
  auto found = std::find_if(open.begin(), open.end(), [&](const Order& order) { return order.id == id; });
  if (found == open.end())
    throw Error(fmt::format("Polymarket US: open order {} not found to cancel", platform::text::bounded(id, 128)));
  std::string path = "/v1/order/" + path_segment("order id", id) + "/cancel";
  // The iterator points into the list above, which stays alive and unchanged until the slug has
  // been copied into the body.
  Json body = {{"marketSlug", found->currency_pair}};
  co_await signed_post(std::move(path), std::move(body));
}

Task<std::vector<Market>> PolymarketUsAdapter::get_markets(std::optional<MarketFilter> filter) {
  // The listing limit counts events, and one event can give several markets or none. The caller's
  // own limit is applied afterwards to the finished rows, and no filter keeps them all.
  auto markets = co_await fetch_game_events(kListingLimit);
  co_return filter_markets(std::move(markets), filter.value_or(MarketFilter{}));
}

}  // namespace zavro::broker::polymarket_us
