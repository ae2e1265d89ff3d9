/*
 * Connects the broker interface to Kraken's spot REST API. An adapter call first builds its query
 * or form fields, then goes through public_get or private_post, and hands the reply's "result" to
 * a parser that turns it into the shared broker types; the parsers keep no state between calls.
 * Private requests share two things across the process: the nonce counter and one turn per API
 * key. The turn has to be taken before the nonce. Errors listed by Kraken are sorted into failure
 * kinds, so that whoever places an order can tell a refusal from an outcome that is not known.
 */
#include "broker/kraken.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "platform/json_write.hpp"
#include "platform/text.hpp"

namespace zavro::broker::kraken {

namespace json = platform::json;

// ------------------------------------------------------------ constants

FailureKind reply_failure(const Json& reply);

// reply_failure is declared just above because its address is needed here, well before its
// definition.
const rest::Venue kVenue{.name = "Kraken",
                         .timeout = std::chrono::seconds(15),
                         .status_error = "{venue} HTTP {status}: {body}",
                         .parse_error = "{venue} response parse: {error} — body: {body}",
                         .code_kind = &reply_failure};

// A bare method name is appended to these prefixes, so they must keep the closing slash. The
// private path is also part of the signed message, so it has to be exactly the path that is
// requested.
constexpr const char* kPublic = "/0/public/";
constexpr const char* kPrivate = "/0/private/";
constexpr const char* kFormType = "application/x-www-form-urlencoded";

// Never the decoder's words: they could point into the secret.
constexpr const char* kBadSecret =
    "Kraken secret is not valid base64: the private key must be the standard base64 text Kraken shows";
// Thrown by private_post with the kind not_sent, before a turn or a nonce is taken.
constexpr const char* kKeyless =
    "Kraken API keys are not set: this Kraken connection serves public market data only";

// Starting at 0 lets the clock decide the first nonce. A restarted process therefore goes on above
// the nonces of its last run, as long as the clock has moved past them.
std::atomic<std::uint64_t> NONCE{0};

// Turns are kept per key while this counter serves all keys, so two threads may be in here at
// once; the compare-and-swap keeps them from leaving with the same number. With a last nonce of
// 1000, a clock at 990 or 1000 gives 1001 and a clock at 5000 gives 5000.
std::uint64_t next_nonce(std::int64_t now_ms) {
  // A clock before 1970 counts as 0. The cast alone would turn it into a huge nonce, and the
  // counter could not come down from it.
  const std::uint64_t now = now_ms < 0 ? 0 : static_cast<std::uint64_t>(now_ms);
  std::uint64_t last = NONCE.load();
  std::uint64_t next = 0;
  do {
    // A failed exchange loads the current counter into last, so next must be worked out again in
    // each round. The weak form may also fail without a rival, which costs one more round.
    next = last + 1 > now ? last + 1 : now;
  } while (!NONCE.compare_exchange_weak(last, next));
  return next;
}

namespace {

using json::member_number;
using rest::lower;
using rest::member;
using rest::upper;

// The first result member that is not the paging cursor "last".
const Json* first_entry(const Json& result) {
  // Kraken names the entry in its own way (XBTUSD is answered as XXBTZUSD), so the callers take
  // the first entry instead of looking up the name they sent. Null means the object is empty or
  // holds "last" alone. The pointer aims into `result` and must not outlive it.
  if (!result.is_object()) return nullptr;
  for (auto it = result.begin(); it != result.end(); ++it)
    if (it.key() != "last") return &*it;
  return nullptr;
}

// Element `index` of an array member when it is a usable price; nothing
// when it is missing or does not read.
std::optional<double> element_price(const Json& entry, std::string_view key, std::size_t index) {
  const Json* value = member(entry, key);
  // The size is tested first because indexing a const JSON array past its end is not checked by
  // the library. Index 1 therefore needs at least two elements.
  if (!value || !value->is_array() || value->size() <= index) return std::nullopt;
  return rest::price_opt((*value)[index]);
}

// The same walk as element_price, but the item is read as a plain number instead of a price. An
// empty text counts as absent.
std::optional<double> element_opt(const Json& entry, std::string_view key, std::size_t index) {
  const Json* value = member(entry, key);
  if (!value || !value->is_array() || value->size() <= index) return std::nullopt;
  const Json& item = (*value)[index];
  if (item.is_string() && item.get_ref<const std::string&>().empty()) return std::nullopt;
  return json::number_opt(item);
}

}  // namespace

// ------------------------------------------------------------ form and signing

std::string enc(std::string_view text) { return json::percent_encode(text); }

// The pairs keep the order they come in. ("nonce", "5") and ("pair", "XBT/USD") give
// "nonce=5&pair=XBT%2FUSD"; encoding both sides keeps a "&" or "=" inside a value from splitting
// the form.
std::string encode_form(const Fields& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += enc(name);
    out += '=';
    out += enc(value);
  }
  return out;
}

// A string goes through get() because dump() would put quotes around it. With nonce 7, {"pair":
// "XBTUSD", "volume": 2, "price": null} becomes nonce, pair and volume with the texts "7",
// "XBTUSD" and "2". Params that are not an object leave the nonce as the only field.
Fields form_fields(std::uint64_t nonce, const Json& params) {
  Fields fields{{"nonce", std::to_string(nonce)}};
  if (!params.is_object()) return fields;
  for (auto it = params.begin(); it != params.end(); ++it) {
    if (it->is_null()) continue;
    fields.emplace_back(it.key(), it->is_string() ? it->get<std::string>() : it->dump());
  }
  return fields;
}

// The trimmed secret is decoded into the HMAC key, the nonce text and the body are hashed
// together, and the path followed by that digest is what gets signed. Kraken repeats this from the
// request it receives, so `nonce` must be the one written in the body, and the body may not change
// afterwards.
std::string sign(std::string_view path, std::uint64_t nonce, std::string_view body, std::string_view secret) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = secret.find_first_not_of(kSpace);
  // A secret of white space alone has no first character to cut from and becomes an empty view.
  // Otherwise the length is last - first + 1: for " ab " that is 2 - 1 + 1 = 2.
  const std::string_view trimmed =
      first == std::string_view::npos ? std::string_view() : secret.substr(first, secret.find_last_not_of(kSpace) - first + 1);
  std::string key;
  try {
    key = platform::crypto::base64_decode(trimmed);
  } catch (const std::exception&) {
    throw Error(kBadSecret, FailureKind::not_sent);
  }
  const std::string nonce_text = std::to_string(nonce);
  std::string inner_text;
  inner_text.reserve(nonce_text.size() + body.size());
  inner_text.append(nonce_text).append(body);
  std::string message(path);
  message += platform::crypto::sha256(inner_text);
  return platform::crypto::base64_encode(platform::crypto::hmac_sha512(key, message));
}

namespace {

// Kraken's errors that say a request was not accepted: its arguments, the
// account's funds and limits, the key and its permissions, the rate limits.
// Any other, above all "EService:Unavailable", "EService:Busy",
// "EService:Deadline elapsed" and "EGeneral:Internal error", leaves an
// order's outcome unknown.
constexpr std::string_view kRefusals[] = {
    "EGeneral:Invalid arguments",  "EGeneral:Permission denied", "EGeneral:Unknown method",
    "EAPI:Invalid key",            "EAPI:Invalid signature",     "EAPI:Invalid nonce",
    "EAPI:Bad request",            "EAPI:Rate limit exceeded",   "EAPI:Feature disabled",
    "EQuery:Unknown asset pair",   "EQuery:Invalid asset pair",  "EOrder:Insufficient funds",
    "EOrder:Insufficient margin",  "EOrder:Margin allowance exceeded", "EOrder:Order minimum not met",
    "EOrder:Orders limit exceeded", "EOrder:Rate limit exceeded", "EOrder:Positions limit exceeded",
    "EOrder:Invalid price",        "EOrder:Cost minimum not met", "EOrder:Tick size check failed",
    "EOrder:Trading agreement required", "EOrder:Reduce only:Non-PC", "EOrder:Unknown order",
    "EGeneral:Too many requests",  "EAccount:Invalid permissions"};

// A refusal only when every error the reply lists is one (an error may carry
// a detail after its name: "EGeneral:Invalid arguments:volume").
FailureKind errors_failure(const Json& errors) {
  // An empty list gives unknown, since no named error is no proof of a refusal. A single entry
  // outside kRefusals, or one that is not text, decides for the whole list: "EOrder:Unknown order"
  // next to "EService:Busy" is unknown.
  bool any = false;
  for (const auto& entry : errors) {
    if (!entry.is_string()) return FailureKind::unknown;
    const auto& text = entry.get_ref<const std::string&>();
    // The colon test keeps a longer error name from passing as a shorter one that it starts with.
    // Equality is tested first, so a text that reaches the index is longer than the refusal.
    const bool known = std::any_of(std::begin(kRefusals), std::end(kRefusals), [&](std::string_view refusal) {
      return text == refusal || (text.starts_with(refusal) && text[refusal.size()] == ':');
    });
    if (!known) return FailureKind::unknown;
    any = true;
  }
  return any ? FailureKind::refused : FailureKind::unknown;
}

}  // namespace

// Names the kind without throwing, unlike check_envelope. A reply without an "error" array says
// nothing about the request and gives unknown.
FailureKind reply_failure(const Json& reply) {
  const Json* errors = member(reply, "error");
  return errors && errors->is_array() ? errors_failure(*errors) : FailureKind::unknown;
}

// A reply passes when its error array is missing or empty. Otherwise the texts are joined with ";
// " and thrown together with the kind from errors_failure. An entry that is not text is left out
// of the message, but it still makes the kind unknown.
void check_envelope(const Json& reply, std::string_view) {
  const Json* errors = member(reply, "error");
  if (!errors || !errors->is_array() || errors->empty()) return;
  std::string text;
  for (const auto& entry : *errors) {
    if (!entry.is_string()) continue;
    if (!text.empty()) text += "; ";
    text += entry.get_ref<const std::string&>();
  }
  throw Error(fmt::format("Kraken error: {}", text), errors_failure(*errors));
}

namespace {

// A missing result becomes null, which parse_balances and parse_ohlc turn into an empty list,
// while parse_ticker and parse_depth throw.
Json result_of(const Json& reply) {
  const Json* result = member(reply, "result");
  return result ? *result : Json();
}

}  // namespace

// Does for a plain body text what the request methods do for a reply. The error list is checked
// before the result is taken, because Kraken reports refusals inside the body.
Json parse_kraken_envelope(std::string_view text) {
  const Json reply = rest::parse_body(kVenue, text, kVenue.empty_body);
  check_envelope(reply, "");
  return result_of(reply);
}

// ------------------------------------------------------------ small readers

std::optional<double> parse_f64(const Json& value) { return json::number_opt(value); }

std::string asset_name(std::string_view venue_name) {
  std::string name(venue_name);
  // Only four-letter names lose their prefix, so XRP and ZRX keep their first letter. This has to
  // come before the XBT test: XXBT first becomes XBT and only then BTC.
  if (name.size() == 4 && (name.front() == 'X' || name.front() == 'Z')) name.erase(0, 1);
  if (name == "XBT") name = "BTC";
  return name;
}

std::string pair_of(std::string_view pair) { return upper(pair); }

std::string seconds_to_iso(const Json& opentm) {
  if (!opentm.is_number()) return {};
  // Part milliseconds are cut off, not rounded: 1.2345 seconds is 1234.5 ms and becomes 1234.
  const double ms = std::trunc(opentm.get<double>() * 1000.0);
  // Checked as a double first: a time far outside the calendar (or NaN) has
  // no integer to stand for it.
  if (!(std::fabs(ms) < 1e15)) return {};
  return rest::iso_from_ms(static_cast<std::int64_t>(ms));
}

// ------------------------------------------------------------ parsers

std::vector<Balance> parse_balances(const Json& result) {
  std::vector<Balance> balances;
  if (!result.is_object()) return balances;
  for (auto it = result.begin(); it != result.end(); ++it) {
    const double balance = member_number(*it, "balance");
    const double hold = member_number(*it, "hold_trade");
    // Assets with neither a balance nor a hold are left out of the list.
    if (balance == 0 && hold == 0) continue;
    // Funds held by open orders are not available: a balance of 5 with 2 on hold leaves 3. The
    // floor of 0 covers a hold larger than the balance.
    balances.push_back({asset_name(it.key()), balance, std::max(balance - hold, 0.0), {}});
  }
  return balances;
}

// The result carries the pair that was asked for, not the name Kraken answers under. A figure that
// is missing or does not read stays unset, so one bad field does not cost the whole ticker; only a
// missing entry or one that is not an object throws.
PriceData parse_ticker(const Json& result, const std::string& pair) {
  const Json* entry = first_entry(result);
  if (!entry) throw Error(fmt::format("Kraken ticker: empty result for {}", pair));
  if (!entry->is_object()) throw Error(fmt::format("Kraken ticker: unreadable entry for {}", pair));
  // Kraken sends each figure as an array. For "a", "b" and "c" the first element is the price; for
  // "h", "l" and "v" the second covers the last 24 hours, where the first covers today.
  return {pair,
          element_price(*entry, "a", 0),
          element_price(*entry, "b", 0),
          element_price(*entry, "c", 0),
          element_opt(*entry, "h", 1),
          element_opt(*entry, "l", 1),
          element_opt(*entry, "v", 1)};
}

namespace {

// Rows stay in Kraken's order, because fill_summary takes the first level of a side as its best. A
// row with fewer than two elements, or with values that do not read, is dropped, and a missing
// side gives an empty list.
std::vector<BookLevel> levels_of(const Json& entry, std::string_view side) {
  std::vector<BookLevel> levels;
  const Json* rows = member(entry, side);
  if (!rows || !rows->is_array()) return levels;
  for (const auto& level : *rows) {
    if (!level.is_array() || level.size() < 2) continue;
    if (auto read = rest::book_level(level[0], level[1])) levels.push_back(std::move(*read));
  }
  return levels;
}

}  // namespace

// Only a reply without any entry throws. An empty side is accepted, and make_orderbook then leaves
// the summary figures that depend on it unset.
Orderbook parse_depth(const Json& result, const std::string& pair) {
  const Json* entry = first_entry(result);
  if (!entry) throw Error(fmt::format("Kraken depth: empty result for {}", pair));
  return make_orderbook(pair, levels_of(*entry, "bids"), levels_of(*entry, "asks"));
}

// An empty status asks for the open orders. ClosedOrders mixes filled and canceled orders in one
// reply, so `only` tells parse_orders which of them to keep.
OrderListing orders_listing(std::string_view status) {
  const std::string word = lower(status);
  if (word.empty() || word == "open" || word == "live" || word == "pending") return {"OpenOrders", "open", ""};
  if (word == "filled") return {"ClosedOrders", "closed", "closed"};
  if (word == "canceled" || word == "cancelled") return {"ClosedOrders", "closed", "canceled"};
  throw Error(fmt::format("unsupported orders status: {}", word));
}

// Yields one order per member kept, with the member's key as its id. For 2 units at a limit of 100
// with nothing executed, the entry's price of 0 gives way to the 100 in "descr", the cost of 0
// gives way to 2 * 100 = 200, and without a fee the net amount is 200 as well.
std::vector<Order> parse_orders(const Json& result, const OrderListing& listing) {
  std::vector<Order> orders;
  const Json* entries = member(result, listing.member);
  if (!entries || !entries->is_object()) return orders;
  // Stands in for a missing "descr", so the reads below need no null test of their own.
  static const Json kNone = Json::object();
  for (auto it = entries->begin(); it != entries->end(); ++it) {
    const Json& entry = *it;
    std::string status = json::member_text(entry, "status");
    if (!listing.only.empty() && !platform::text::iequals(status, listing.only)) continue;
    const Json* descr_member = member(entry, "descr");
    const Json& descr = descr_member && descr_member->is_object() ? *descr_member : kNone;
    Order order;
    order.id = it.key();
    order.status = std::move(status);
    order.side = lower(json::member_text(descr, "type"));
    order.currency_pair = json::member_text(descr, "pair");
    order.quantity = member_number(entry, "vol");
    const double price = member_number(entry, "price");
    // Kraken's entry price is the average of what has executed and stays 0 until then; the price
    // the order was placed at is in "descr".
    order.price = price > 0 ? price : member_number(descr, "price");
    const double cost = member_number(entry, "cost");
    order.amount = cost > 0 ? cost : order.quantity * order.price;
    order.fees = std::abs(member_number(entry, "fee"));
    order.net_amount = order.amount - order.fees;
    const Json* opentm = member(entry, "opentm");
    order.created_at = opentm ? seconds_to_iso(*opentm) : std::string();
    const double executed = member_number(entry, "vol_exec");
    // While nothing has executed, `filled` stays unset instead of 0.
    if (executed > 0) order.filled = executed;
    orders.push_back(std::move(order));
  }
  return orders;
}

// The throws here come before place_order reaches private_post, so a rejected order uses up
// neither a turn nor a nonce. A limit order must bring a price; a type other than limit or market,
// in any letter case, ends as not_sent.
Json order_fields(const OrderParams& params) {
  const std::string side = rest::order_side(params.side);
  rest::order_quantity(params.quantity);
  const std::string type = lower(params.order_type);
  if (type == "limit") {
    if (!params.price) throw Error("limit order requires price", FailureKind::not_sent);
  } else if (type != "market") {
    throw Error(fmt::format("unsupported order type: {}", params.order_type), FailureKind::not_sent);
  }
  Json fields = {{"pair", pair_of(params.currency_pair)},
                 {"type", side},
                 {"ordertype", type},
                 {"volume", json::plain_number(params.quantity)}};
  if (params.price) fields["price"] = json::plain_number(*params.price);
  return fields;
}

// The timeframe is the span shown and the result the width of one candle: "1D" at 15 minutes makes
// 96 candles and "1W" at 60 makes 168. Case matters, since "1m" is one minute and "1M" a month. An
// unknown timeframe gets hourly candles, not an error.
int interval_for(std::string_view timeframe) {
  if (timeframe == "1m") return 1;
  if (timeframe == "1D") return 15;
  if (timeframe == "1W") return 60;
  if (timeframe == "1M") return 240;
  if (timeframe == "3M") return 1440;
  return 60;
}

std::vector<Candle> parse_ohlc(const Json& result) {
  std::vector<Candle> candles;
  const Json* rows = first_entry(result);
  if (!rows || !rows->is_array()) return candles;
  for (const auto& row : *rows) {
    // Elements 0 to 4 are the time, open, high, low and close; anything after them is not read.
    if (!row.is_array() || row.size() < 5) continue;
    // A row with a value that does not read is left out, never read as 0.
    if (auto candle = rest::candle_of(parse_f64(row[0]), row[1], row[2], row[3], row[4])) candles.push_back(*candle);
  }
  // Gives the candles oldest first whatever order the rows had. Being stable, the sort leaves rows
  // with equal times as they came.
  std::stable_sort(candles.begin(), candles.end(), [](const Candle& a, const Candle& b) { return a[0] < b[0]; });
  return candles;
}

std::vector<Instrument> parse_asset_pairs(const Json& result) {
  std::vector<Instrument> instruments;
  if (!result.is_object()) return instruments;
  for (const auto& entry : result) {
    std::string altname = json::member_text(entry, "altname");
    const std::string wsname = json::member_text(entry, "wsname");
    const auto slash = wsname.find('/');
    // "XBT/USD" splits into XBT and USD. A pair without a slash, or with nothing on one side of it
    // ("/USD", "XBT/"), has no base or quote to show and is left out.
    if (altname.empty() || slash == std::string::npos || slash == 0 || slash + 1 == wsname.size()) continue;
    instruments.push_back({std::move(altname), wsname.substr(0, slash), wsname.substr(slash + 1), "spot", {}});
  }
  return instruments;
}

// ------------------------------------------------------------ nonce order

namespace {

// Kraken refuses a nonce lower than the last one it saw for the key, and
// requests that run at once may overtake each other on the way. So the
// private requests of one key, from every adapter of the process, go one at
// a time: the nonce is taken and the request sent and answered while the
// key's turn is held. A channel holding one token is the turn.
using Turn = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The mutex guards the map for the short lookup in turn_for. Waiting for a turn happens on the
// channel, where it suspends a coroutine instead of blocking a thread.
struct Turns {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Turn>> by_key;
};

std::shared_ptr<Turn> turn_for(const std::string& api_key) {
  // Never destroyed, like the runtime the turns run on: a detached worker
  // may still be inside a request while static destructors run at exit.
  static Turns* turns = new Turns();
  std::lock_guard lock(turns->mutex);
  // A key seen for the first time gets an empty pointer here, filled just below. Entries are not
  // removed, so a later adapter with the same key finds the same channel.
  auto& turn = turns->by_key[api_key];
  if (!turn) {
    // The channel has room for one token, which is put in at once: the first receive succeeds and
    // the next one waits until the token is back.
    turn = std::make_shared<Turn>(platform::runtime::io().get_executor(), 1);
    turn->try_send(boost::system::error_code());
  }
  return turn;
}

// Gives the turn back however the request ends (an abandoned try too).
struct HeldTurn {
  std::shared_ptr<Turn> turn;
  // May be set only after the token has been received. A wait that ends early must not give a
  // token back, or there would be one beside the holder's and two requests of the key could run
  // together.
  bool held = false;
  ~HeldTurn() {
    if (held) turn->try_send(boost::system::error_code());
  }
};

}  // namespace

// ------------------------------------------------------------ the adapter

namespace {

rest::TestHosts<rest::Endpoint> g_test_endpoint;

// The standard base64 of 32 zero bytes: the keyless adapter's private key.
constexpr const char* kPlaceholderSecret = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
constexpr const char* kPlaceholderKey = "public";

// Read when an adapter is built, so a changed test host reaches adapters created afterwards, not
// those that already exist.
rest::Endpoint endpoint_in_use() {
  return g_test_endpoint.get_or(rest::Endpoint{kRestBase});
}

}  // namespace

void use_endpoint_for_tests(std::optional<rest::Endpoint> endpoint) { g_test_endpoint.use(std::move(endpoint)); }

// client_ is given the members and not the parameters, which have been moved from by then; this
// needs both members to be declared before client_. Only the clock's address is kept, so the clock
// must outlive the adapter.
KrakenAdapter::KrakenAdapter(std::string api_key, std::string api_secret, rest::Endpoint endpoint,
                             platform::runtime::Clock& clock, bool keyed)
    : api_key_(std::move(api_key)),
      api_secret_(std::move(api_secret)),
      keyed_(keyed),
      client_(kVenue, std::move(endpoint), nullptr, check_envelope, clock,
              keyed ? std::vector<std::string>{api_key_, api_secret_} : std::vector<std::string>{}),
      clock_(&clock) {}

AdapterPtr KrakenAdapter::create(std::string api_key, std::string api_secret) {
  return std::make_unique<KrakenAdapter>(std::move(api_key), std::move(api_secret), endpoint_in_use());
}

// The count is checked before either value is touched. A secret that does not decode is not
// noticed here but in sign, on the first private request.
AdapterPtr KrakenAdapter::from_items(const std::vector<std::string>& values) {
  if (values.size() != 2) throw Error("Kraken needs an API key and a private key");
  return create(values[0], values[1]);
}

// With `keyed` false, private_post throws before it looks at the placeholders, and the client gets
// an empty list in place of the two values.
AdapterPtr KrakenAdapter::keyless() {
  return std::make_unique<KrakenAdapter>(kPlaceholderKey, kPlaceholderSecret, endpoint_in_use(),
                                         platform::runtime::system_clock(), false);
}

Task<Json> KrakenAdapter::public_get(std::string method, rest::Query query) const {
  // The "?" is written also without a query (AssetPairs asks with none).
  std::string path = kPublic + method;
  if (query.empty()) path += '?';
  auto reply = co_await client_.public_get(std::move(path), std::move(query));
  co_return result_of(reply);
}

// Waits for the key's turn, takes the nonce, signs, sends, and keeps the turn until the reply is
// in. If the nonce were taken before the wait, a request with nonce 5 could leave after one with
// nonce 6 and be refused. As this is a coroutine, its errors arrive when it is awaited, not when
// it is called.
Task<Json> KrakenAdapter::private_post(std::string method, Json params) const {
  if (!keyed_) throw Error(kKeyless, FailureKind::not_sent);
  const std::string path = kPrivate + method;
  HeldTurn held{turn_for(api_key_)};
  co_await held.turn->async_receive(boost::asio::use_awaitable);
  held.held = true;
  const std::uint64_t nonce = next_nonce(clock_->now_ms());
  std::string body = encode_form(form_fields(nonce, params));
  // The text signed is the text sent.
  std::string signature = sign(path, nonce, body, api_secret_);
  // The body may be moved into the call only now that sign has read it.
  rest::Call call{.method = "POST",
                  .path = path,
                  .body = rest::Body{std::move(body), kFormType},
                  .headers = {{"API-Key", api_key_}, {"API-Sign", std::move(signature)}}};
  auto reply = co_await client_.call(std::move(call));
  co_return result_of(reply);
}

Task<std::vector<Balance>> KrakenAdapter::get_balances() {
  auto result = co_await private_post("BalanceEx", Json::object());
  co_return parse_balances(result);
}

Task<PriceData> KrakenAdapter::get_price(std::string pair) {
  const std::string name = pair_of(pair);
  rest::Query query{{"pair", name}};
  auto result = co_await public_get("Ticker", std::move(query));
  co_return parse_ticker(result, name);
}

Task<Orderbook> KrakenAdapter::get_orderbook(std::string pair) {
  const std::string name = pair_of(pair);
  // Asks for at most 20 levels a side, so the book's totals cover those levels and not the whole
  // market.
  rest::Query query{{"pair", name}, {"count", "20"}};
  auto result = co_await public_get("Depth", std::move(query));
  co_return parse_depth(result, name);
}

// The listing is worked out first, so an unsupported status throws without a request. The
// inherited get_order calls this with "open" and then "filled", which means up to two private
// requests for one lookup.
Task<std::vector<Order>> KrakenAdapter::get_orders(std::string status) {
  const OrderListing listing = orders_listing(status);
  auto result = co_await private_post(listing.method, Json::object());
  co_return parse_orders(result, listing);
}

// Hands back Kraken's result as it came. After a failure of kind unknown the order may still
// exist, so it must be looked up before it is sent again.
Task<Json> KrakenAdapter::place_order(OrderParams params, SendKey) {
  Json fields = order_fields(params);
  co_return co_await private_post("AddOrder", std::move(fields));
}

// Nothing in the result is read. A refusal such as "EOrder:Unknown order" arrives as an exception
// from the envelope check.
Task<void> KrakenAdapter::cancel_order(std::string id) {
  Json fields = {{"txid", id}};
  co_await private_post("CancelOrder", std::move(fields));
}

Task<std::vector<Candle>> KrakenAdapter::get_ohlcv(std::string pair, std::string timeframe) {
  const std::string name = pair_of(pair);
  const std::string interval = std::to_string(interval_for(timeframe));
  rest::Query query{{"pair", name}, {"interval", interval}};
  auto result = co_await public_get("OHLC", std::move(query));
  co_return parse_ohlc(result);
}

Task<std::vector<Instrument>> KrakenAdapter::get_instruments() {
  auto result = co_await public_get("AssetPairs");
  co_return parse_asset_pairs(result);
}

}  // namespace zavro::broker::kraken
