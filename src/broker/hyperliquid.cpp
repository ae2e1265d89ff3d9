/*
 * Reads Hyperliquid's perpetual and spot markets, and trades on them with the signed-in trader. A
 * read builds a JSON body, and info() answers it from the process-wide reply cache or posts it
 * through one shared client; a parser then turns the reply into the broker's types. An order or
 * cancel first resolves the pair to a numeric asset, builds an action and sends it with
 * hl::exchange, past the cache. A slash in a pair selects the spot path, its absence the perpetual
 * one. The parsers take missing or mistyped fields as absent, so most of them return fewer rows
 * instead of throwing.
 */
#include "broker/hyperliquid.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "broker/order_value.hpp"
#include "platform/json.hpp"
#include "platform/task_group.hpp"
#include "platform/text.hpp"
#include "web3/hyperliquid_agent.hpp"
#include "web3/hyperliquid_sign.hpp"

namespace zavro::broker::hyperliquid {

namespace json = platform::json;
namespace hl = web3::hyperliquid;
using std::chrono::milliseconds;
using std::chrono::seconds;

// ------------------------------------------------------------ constants

// The body of a failed information request is never read: a status line
// says all the caller needs, and a parse failure says what the reader met.
const rest::Venue kVenue{.name = "Hyperliquid",
                         .timeout = seconds(12),
                         .status_error = "{venue} HTTP {status}",
                         .parse_error = "{venue} response parse: {error}"};

// The reader passes one of these lifetimes to the cache, so they bound how old a reply it accepts.
// A price quote mixes two of them: a book up to 2 s old with a market context up to 5 s old.
constexpr milliseconds kBookLifetime = seconds(2);
// Placing or cancelling an order does not clear the cache, so balances, open orders and positions
// can trail the venue by up to this long.
constexpr milliseconds kAccountLifetime = seconds(2);
constexpr milliseconds kMarketLifetime = seconds(5);
constexpr milliseconds kListLifetime = kLongestLifetime;
// Spot assets share one number range with perpetuals and start here: the spot entry with index 107
// is asset 10107, while perpetuals count from 0.
constexpr std::uint64_t kSpotAssetOffset = 10000;
constexpr std::uint64_t kCandlesPerPage = 300;
constexpr std::int64_t kHourMs = 3'600'000;

namespace {

// ------------------------------------------------------------ JSON steps

using json::member;

// Returns a reference into the array, or the shared missing value when the index is out of range
// or the value is no array. This lets lookups be chained without a check at each step, but the
// parsed reply must outlive the result.
const Json& element(const Json& array, std::size_t index) {
  if (!array.is_array() || index >= array.size()) return json::missing();
  return array[index];
}

// Accepts JSON integers of zero or more. A negative number, a fraction or digits inside a string
// give nullopt, so an asset or order number is not rounded or converted into another one.
std::optional<std::uint64_t> unsigned_of(const Json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

// The pointer leads into the JSON value itself and dies with it; callers copy the text when they
// keep it longer than the reply.
const std::string* text_of(const Json& value) { return value.is_string() ? &value.get_ref<const std::string&>() : nullptr; }

bool text_is(const Json& value, std::string_view expected) {
  const auto* text = text_of(value);
  return text && *text == expected;
}

using json::member_number;
using rest::lower;
using json::member_number_opt;
using rest::upper;

// The first token of the spot meta whose "index" is an unsigned integer
// equal to `index`.
const Json* token_by_index(const Json& spot_meta, const Json& index) {
  // An unreadable index has to stop here: compared as nullopt, it would equal the first token that
  // has no index of its own.
  const auto wanted = unsigned_of(index);
  if (!wanted) return nullptr;
  const Json& tokens = member(spot_meta, "tokens");
  if (!tokens.is_array()) return nullptr;
  for (const auto& token : tokens)
    if (unsigned_of(member(token, "index")) == wanted) return &token;
  return nullptr;
}

const std::string* token_name(const Json& spot_meta, const Json& index) {
  const Json* token = token_by_index(spot_meta, index);
  return token ? text_of(member(*token, "name")) : nullptr;
}

// Spot markets go by names such as "@107" or "PURR/USDC" at the venue; a name without a leading @
// or a slash is taken as a perpetual.
bool is_spot_name(std::string_view coin) {
  return (!coin.empty() && coin.front() == '@') || coin.find('/') != std::string_view::npos;
}

// Raises 10 by repeated squaring. For 5, binary 101, the result takes 10, skips 100 and takes
// 10000, giving 100000. A negative exponent yields the reciprocal, which round_price needs for
// prices of 100000 and more.
double pow10i(int exponent) {
  double base = 10;
  double result = 1;
  for (unsigned n = static_cast<unsigned>(exponent < 0 ? -exponent : exponent); n; n >>= 1) {
    if (n & 1u) result *= base;
    base *= base;
  }
  return exponent < 0 ? 1 / result : result;
}

// Rounds to the nearest step, with halves going away from zero, so the result can be larger than
// the input.
double round_to(double x, int decimals) {
  const double scale = pow10i(decimals);
  return std::round(x * scale) / scale;
}

// ------------------------------------------------------------ bodies

Json typed(std::string_view type) { return Json{{"type", type}}; }

// The user is part of the body, and the body's text is the cache key, so replies for two accounts
// stay apart in the shared cache.
Json for_user(std::string_view type, const std::string& user) { return Json{{"type", type}, {"user", user}}; }

Json for_coin(std::string_view type, const std::string& coin) { return Json{{"type", type}, {"coin", coin}}; }

Json candle_body(const std::string& coin, const CandleRequest& request) {
  return Json{{"type", "candleSnapshot"},
              {"req",
               {{"coin", coin},
                {"endTime", request.end_ms},
                {"interval", request.interval},
                {"startTime", request.start_ms}}}};
}

// ------------------------------------------------------------ the endpoint

rest::TestHosts<rest::Endpoint> g_test_endpoint;

// The mutex guards the pointer, not the requests: callers copy the shared_ptr under the lock and
// send after releasing it.
struct SharedClient {
  std::mutex mutex;
  std::shared_ptr<const rest::VenueClient> client;
};

// Left alive at exit so that no task outlives it.
SharedClient& shared() {
  static auto* s = new SharedClient;
  return *s;
}

// Builds the client on first use and hands out shared ownership, so a request under way keeps its
// client even when use_endpoint_for_tests drops it from here.
std::shared_ptr<const rest::VenueClient> info_client() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  if (!s.client) {
    // A test's CA that cannot be loaded fails the request, as on every venue.
    s.client = std::make_shared<const rest::VenueClient>(
        kVenue, g_test_endpoint.get_or(rest::Endpoint{std::string(hl::kApiBase)}), nullptr, rest::no_envelope);
  }
  return s.client;
}

std::optional<hl::Trader> current_trader() { return hl::trader(); }

// Used by the methods that trade. The read methods call current_trader instead and return an empty
// list when nobody is enabled.
hl::Trader require_trader() {
  auto trader = current_trader();
  if (!trader) throw Error(kNotEnabled);
  return std::move(*trader);
}

// The first status of an action's reply, null when there is none.
const Json& first_status(const Json& response) {
  return element(member(member(response, "data"), "statuses"), 0);
}

// The protective limit of a market order: a few percent past the side it
// takes, from the one table the order gate values the order by. A quote
// without that side cannot price the order.
double protective_price(const PriceData& quote, bool is_buy) {
  const auto side = order_value::present(is_buy ? quote.ask : quote.bid);
  if (!side) throw Error(fmt::format("Hyperliquid gave no {} price for {}", is_buy ? "ask" : "bid", quote.pair));
  const auto protection = order_value::market_protection(helix::platform::PlatformId::Hyperliquid);
  return *side * (is_buy ? protection->buy : protection->sell);
}

}  // namespace

// ------------------------------------------------------------ symbol mapping

std::string coin(std::string_view pair) {
  // Cuts at the first dash, so "BTC-PERP" becomes "BTC" and a pair without a dash is kept whole.
  // Case is left alone, since the result is compared exactly with the venue's names.
  const std::string trimmed(platform::text::trim(pair));
  return trimmed.substr(0, trimmed.find('-'));
}

// Maps a shown pair to the venue's token names; nullopt means there is no slash and the pair is a
// perpetual. "btc/usd" becomes UBTC and USDC. Dollar and USDT quotes are read as USDC too.
std::optional<std::pair<std::string, std::string>> spot_pair(std::string_view pair) {
  const std::string trimmed(platform::text::trim(pair));
  const auto slash = trimmed.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string base = upper(trimmed.substr(0, slash));
  std::string quote = upper(trimmed.substr(slash + 1));
  // This has to come before the U prefix is added below, so that "XBT/USD" passes through BTC and
  // ends as UBTC.
  if (base == "XBT") base = "BTC";
  if (quote == "USD" || quote == "USDT") quote = "USDC";
  if (base == "BTC" || base == "ETH" || base == "SOL") base = "U" + base;
  return std::make_pair(std::move(base), std::move(quote));
}

// Undoes the U prefix for exactly the three tokens that spot_pair adds it to, so a shown name can
// be fed back in. Other names that start with U stay as they are.
std::string display_token(std::string_view name) {
  if (name == "UBTC" || name == "UETH" || name == "USOL") return std::string(name.substr(1));
  return std::string(name);
}

// Gives nullopt when either token cannot be found by its index, which leaves the choice of a
// substitute name to the caller.
std::optional<std::string> display_pair(const Json& spot_meta, const Json& entry) {
  const Json& tokens = member(entry, "tokens");
  const auto* base = token_name(spot_meta, element(tokens, 0));
  const auto* quote = token_name(spot_meta, element(tokens, 1));
  if (!base || !quote) return std::nullopt;
  return fmt::format("{}/{}", display_token(*base), display_token(*quote));
}

// ------------------------------------------------------------ numbers

std::string wire(double x) {
  // Eight decimals are printed and then trimmed: 1.5 prints as 1.50000000 and ends as "1.5". For
  // 100 the zeros are removed up to the point and then the point itself, so the zeros of the whole
  // number survive.
  std::string text = fmt::format("{:.8f}", x);
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    while (!text.empty() && text.back() == '.') text.pop_back();
  }
  // A tiny negative value prints as -0.00000000 and trims to "-0", which is sent as plain "0".
  if (text.empty() || text == "-0") return "0";
  return text;
}

// Rounds twice: first to five significant digits, then to the decimals the market allows, which
// are 6 for perpetuals or 8 for spot, less the size decimals. With 5 size decimals a perpetual
// price of 1.23456 becomes 1.2346 and then 1.2. An unusable price gives 0, and a very small one
// can round to 0; submit refuses both.
double round_price(double price, std::uint32_t size_decimals, bool spot) {
  if (!std::isfinite(price) || price <= 0) return 0;
  // For 0.0123456 the logarithm floors to -2, so k is 6 and the price becomes 0.012346. For 123456
  // k is -1, and the whole number itself is rounded to 123460.
  const int k = 4 - static_cast<int>(std::floor(std::log10(price)));
  const double scale = pow10i(k);
  const double significant = std::round(price * scale) / scale;
  const int decimals = std::max(0, (spot ? 8 : 6) - static_cast<int>(size_decimals));
  return round_to(significant, decimals);
}

// Rounds to nearest, not down: with 3 decimals 0.0006 becomes 0.001, and 0.0004 becomes 0, which
// submit rejects as below the minimum step.
double round_size(double size, std::uint32_t size_decimals) {
  return round_to(size, static_cast<int>(size_decimals));
}

// ------------------------------------------------------------ the info cache

InfoCache::InfoCache(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

// Each reader brings its own lifetime, since an entry records just when it was stored. An entry
// exactly as old as the lifetime counts as expired. The value is returned as a copy, so it stays
// valid once the lock is released.
std::optional<Json> InfoCache::get(const std::string& key, Instant now, milliseconds lifetime) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end() || now - it->second.stored >= lifetime) return std::nullopt;
  return it->second.value;
}

void InfoCache::put(const std::string& key, Instant now, Json value) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(key, Entry{now, std::move(value)});
  // Expired entries are left in place while there is room; they are cleared out when an insert
  // pushes the cache over its capacity.
  if (entries_.size() <= capacity_) return;
  std::erase_if(entries_, [now](const auto& entry) { return now - entry.second.stored >= kLongestLifetime; });
  // If dropping the expired entries was not enough, the oldest go one at a time. Each pass scans
  // the whole map, which a small capacity keeps cheap.
  while (entries_.size() > capacity_) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.stored < b.second.stored;
    });
    entries_.erase(oldest);
  }
}

std::size_t InfoCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void InfoCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

// One cache serves all adapter instances, so a reply fetched by one answers the next. It is never
// destroyed, which keeps it usable for tasks still running at exit.
InfoCache& info_cache() {
  static auto* cache = new InfoCache(kInfoCacheCapacity);
  return *cache;
}

// ------------------------------------------------------------ requests

CandleRequest candle_request(std::string_view timeframe, std::int64_t before, std::int64_t now_ms) {
  // Takes before in seconds but now_ms in milliseconds, and returns a window of 300 intervals in
  // milliseconds. The window ends at the last millisecond of the forming candle or just before the
  // given time, whichever is earlier.
  struct Row {
    std::string_view code, interval;
    std::uint64_t seconds;
  };
  static constexpr Row kRows[] = {
      {"1m", "1m", 60}, {"1D", "15m", 900}, {"1W", "1h", 3600}, {"1M", "4h", 14400}, {"3M", "1d", 86400}};
  // A timeframe missing from the table keeps this row and gets hourly candles.
  Row row{"", "1h", 3600};
  for (const auto& r : kRows)
    if (r.code == timeframe) row = r;

  CandleRequest request;
  request.interval = std::string(row.interval);
  // A quarter of the interval, at most a minute: 15 s for one-minute candles, and 60 s for
  // 15-minute ones, where a quarter would be 225 s.
  request.lifetime = seconds(std::min<std::uint64_t>(row.seconds / 4, 60));

  const std::uint64_t interval_ms = row.seconds * 1000;
  const std::uint64_t now = now_ms > 0 ? static_cast<std::uint64_t>(now_ms) : 0;
  // Ending on the interval's boundary instead of at the current time keeps the body, and with it
  // the cache key, the same until the next candle starts. With 900000 ms intervals, a clock of
  // 1000000 gives 1799999.
  const std::uint64_t forming_end = now / interval_ms * interval_ms + interval_ms - 1;
  // Zero and negative times become 1, so that the multiplication and the subtraction of 1 below
  // cannot wrap around.
  const std::uint64_t b = static_cast<std::uint64_t>(std::max<std::int64_t>(before, 1));
  // Times too large to convert to milliseconds mean no bound. get_ohlcv relies on this when it
  // passes the largest int64 to get the newest page.
  if (b > std::numeric_limits<std::uint64_t>::max() / 1000)
    request.end_ms = forming_end;
  else
    request.end_ms = std::min(forming_end, b * 1000 - 1);
  const std::uint64_t span = interval_ms * kCandlesPerPage;
  // Near the epoch the window is cut at 0, because the unsigned subtraction would wrap.
  request.start_ms = request.end_ms > span ? request.end_ms - span : 0;
  return request;
}

// Returns the next full hour, strictly after now: at 3600000 exactly the answer is 7200000. A
// negative clock is treated as 0.
std::int64_t next_funding_time(std::int64_t now_ms) {
  const std::int64_t now = std::max<std::int64_t>(now_ms, 0);
  return now / kHourMs * kHourMs + kHourMs;
}

// ------------------------------------------------------------ parsers

std::vector<BookLevel> levels(const Json& side) {
  // Levels keep the order of the reply, and those without a positive price are dropped.
  // parse_price takes the first one left as the best, so nothing here may reorder them.
  std::vector<BookLevel> out;
  if (!side.is_array()) return out;
  for (const auto& level : side) {
    const double price = member_number(level, "px");
    if (price > 0) out.push_back({price, member_number(level, "sz"), std::nullopt});
  }
  return out;
}

// Bid and ask come from the top of the book. An empty side falls back to the larger of midPx and
// markPx, which also covers a context that lacks one of them. The last price is the mark, not a
// trade.
PriceData parse_price(std::string pair, const Json& book, const Json& context) {
  const double mark = member_number(context, "markPx");
  const double fallback = std::max(member_number(context, "midPx"), mark);
  const Json& sides = member(book, "levels");
  const auto bids = levels(element(sides, 0));
  const auto asks = levels(element(sides, 1));
  PriceData price;
  price.pair = std::move(pair);
  price.bid = bids.empty() ? fallback : bids.front().price;
  price.ask = asks.empty() ? fallback : asks.front().price;
  price.last = mark;
  const double volume = member_number(context, "dayNtlVlm");
  // Volume stays unset when it is zero or absent, so the caller can tell it from a real figure.
  if (volume > 0) price.volume = volume;
  return price;
}

Orderbook parse_orderbook(std::string pair, const Json& book) {
  const Json& sides = member(book, "levels");
  return make_orderbook(std::move(pair), levels(element(sides, 0)), levels(element(sides, 1)));
}

std::vector<Candle> parse_candles(const Json& reply) {
  std::vector<Candle> rows;
  if (!reply.is_array()) return rows;
  for (const auto& candle : reply) {
    // A candle with a value that does not read is left out, never read as 0.
    const auto time = member_number_opt(candle, "t");
    // The venue's time is in milliseconds and candle rows hold seconds, so 1700000000000 becomes
    // 1700000000.
    if (auto row = rest::candle_of(time ? std::optional<double>(*time / 1000) : std::nullopt, member(candle, "o"),
                                   member(candle, "h"), member(candle, "l"), member(candle, "c")))
      rows.push_back(*row);
  }
  // strong_order puts all doubles in a total order, which the sort requires even for odd values.
  // Candles with equal times keep the order of the reply and are not merged.
  std::stable_sort(rows.begin(), rows.end(), [](const Candle& a, const Candle& b) {
    return std::strong_order(a[0], b[0]) < 0;
  });
  return rows;
}

// Lists spot balances and then adds the perpetual account's value to the USDC row. Spot USDC of
// 100 with 10 on hold, plus an account value of 50 with 20 withdrawable, gives a balance of 150
// with 110 available.
std::vector<Balance> parse_balances(const Json& spot_state, const Json& perp_state) {
  std::vector<Balance> out;
  const Json& balances = member(spot_state, "balances");
  if (balances.is_array()) {
    for (const auto& row : balances) {
      const auto total = member_number_opt(row, "total");
      // Written as a negated comparison so that NaN is skipped together with zero and negative
      // totals.
      if (!total || !(*total > 0)) continue;
      const auto* coin_name = text_of(member(row, "coin"));
      out.push_back({coin_name ? display_token(*coin_name) : std::string(), *total,
                     *total - member_number(row, "hold"), std::nullopt});
    }
  }
  const auto value = member_number_opt(member(perp_state, "marginSummary"), "accountValue");
  if (!value || !(*value > 0)) return out;
  const double withdrawable = member_number(perp_state, "withdrawable");
  auto usdc = std::find_if(out.begin(), out.end(), [](const Balance& b) { return b.currency == "USDC"; });
  // Without spot USDC the perpetual account still needs a row, so one is added.
  if (usdc == out.end()) {
    out.push_back({"USDC", *value, withdrawable, std::nullopt});
  } else {
    usdc->balance += *value;
    usdc->available += withdrawable;
  }
  return out;
}

// Lists perpetuals first and then the spot markets quoted in USDC. The spot names are the shown
// ones, such as BTC/USDC, which spot_pair turns back into UBTC and USDC when the instrument is
// chosen.
std::vector<Instrument> parse_instruments(const Json& meta, const Json& spot_meta) {
  // Indexing the names once spares a scan of the token list for both sides of each spot market.
  std::map<std::uint64_t, std::string> names;
  const Json& tokens = member(spot_meta, "tokens");
  if (tokens.is_array()) {
    for (const auto& token : tokens) {
      const auto index = unsigned_of(member(token, "index"));
      const auto* name = text_of(member(token, "name"));
      if (index && name) names[*index] = *name;
    }
  }
  std::vector<Instrument> out;
  const Json& universe = member(meta, "universe");
  if (universe.is_array()) {
    for (const auto& entry : universe) {
      const Json& delisted = member(entry, "isDelisted");
      // Skipping an entry here does not shift asset numbers, because perp_market counts positions
      // in the full list again.
      if (delisted.is_boolean() && delisted.get<bool>()) continue;
      const auto* name = text_of(member(entry, "name"));
      if (!name) continue;
      out.push_back({*name, *name, "USD", "swap", std::nullopt});
    }
  }
  const Json& spot_universe = member(spot_meta, "universe");
  if (spot_universe.is_array()) {
    for (const auto& entry : spot_universe) {
      const Json& pair = member(entry, "tokens");
      const auto base_index = unsigned_of(element(pair, 0));
      const auto quote_index = unsigned_of(element(pair, 1));
      if (!base_index || !quote_index) continue;
      auto base = names.find(*base_index);
      auto quote = names.find(*quote_index);
      if (base == names.end() || quote == names.end() || quote->second != "USDC") continue;
      const std::string shown = display_token(base->second);
      out.push_back({shown + "/USDC", shown, "USDC", "spot", std::nullopt});
    }
  }
  return out;
}

// spot_meta may be null; spot orders then show the venue's own coin name. The pair is only for
// display, while the id keeps that coin name because cancel_order looks the market up from it.
std::vector<Order> parse_open_orders(const Json& reply, const Json* spot_meta) {
  std::vector<Order> out;
  if (!reply.is_array()) return out;
  for (const auto& row : reply) {
    const auto* coin_text = text_of(member(row, "coin"));
    const std::string coin_name = coin_text ? *coin_text : std::string();
    const std::uint64_t oid = unsigned_of(member(row, "oid")).value_or(0);
    const double limit = member_number(row, "limitPx");
    const double size = member_number(row, "sz");
    const double original = member_number(row, "origSz");

    std::string pair = coin_name;
    if (spot_meta && is_spot_name(coin_name)) {
      const Json& universe = member(*spot_meta, "universe");
      if (universe.is_array()) {
        auto entry = std::find_if(universe.begin(), universe.end(),
                                  [&](const Json& e) { return text_is(member(e, "name"), coin_name); });
        if (entry != universe.end()) pair = display_pair(*spot_meta, *entry).value_or(coin_name);
      }
    }
    const auto timestamp = unsigned_of(member(row, "timestamp"));

    Order order;
    order.id = fmt::format("{}|{}", coin_name, oid);
    order.order_id = std::to_string(oid);
    order.status = "open";
    order.side = text_is(member(row, "side"), "B") ? "buy" : "sell";
    order.currency_pair = std::move(pair);
    order.quantity = size;
    order.price = limit;
    order.amount = size * limit;
    order.fees = 0;
    order.net_amount = size * limit;
    order.created_at = timestamp ? std::to_string(*timestamp) : std::string();
    // The remaining size is what the venue lists, so the filled part is the difference: an
    // original size of 5 with 2 left gives 3. It stays unset when nothing has been filled.
    if (original > size) order.filled = original - size;
    out.push_back(std::move(order));
  }
  return out;
}

std::vector<Position> parse_positions(const Json& clearinghouse_state) {
  std::vector<Position> out;
  const Json& rows = member(clearinghouse_state, "assetPositions");
  if (!rows.is_array()) return out;
  for (const auto& row : rows) {
    const Json& p = member(row, "position");
    const auto szi = member_number_opt(p, "szi");
    // A flat position is not shown, and leaving it out also keeps the division for the mark price
    // below away from zero.
    if (!szi || *szi == 0) continue;
    const auto* coin_name = text_of(member(p, "coin"));
    if (!coin_name) continue;
    const double size = std::abs(*szi);
    const double value = member_number(p, "positionValue");
    const double entry = member_number(p, "entryPx");
    const double margin = member_number(p, "marginUsed");
    const double leverage = member_number(member(p, "leverage"), "value");
    Position position;
    position.pair = *coin_name;
    // The sign of szi carries the direction, and size holds the magnitude alone.
    position.side = *szi > 0 ? "long" : "short";
    position.size = size;
    if (entry > 0) position.entry = entry;
    if (value > 0) {
      // The mark is derived from the position's value: 3000 over a size of 1.5 gives 2000.
      position.mark = value / size;
      position.notional_usd = value;
    }
    position.pnl_usd = member_number(p, "unrealizedPnl");
    if (margin > 0) position.margin_usd = margin;
    if (leverage > 0) position.leverage = leverage;
    out.push_back(std::move(position));
  }
  return out;
}

// ------------------------------------------------------------ orders

OrderKind order_kind(std::string_view order_type) {
  const std::string type = lower(order_type);
  if (type == "limit") return OrderKind::limit;
  if (type == "market") return OrderKind::market;
  throw Error(fmt::format("Unknown order type {}. Use limit or market.", platform::text::bounded(order_type, 40)));
}

// Price and size arrive as text already formatted by wire(). The order of the keys matters:
// Hyperliquid checks the signature over the packed action, so moving a key changes the signed
// bytes.
Mp order_action(const MarketInfo& market, bool is_buy, std::string_view price, std::string_view size,
                bool reduce_only, std::string_view tif) {
  Mp::Map order{{"a", Mp(market.asset)},
                {"b", Mp(is_buy)},
                {"p", Mp(std::string(price))},
                {"s", Mp(std::string(size))},
                {"r", Mp(reduce_only)},
                {"t", Mp::map({{"limit", Mp::map({{"tif", Mp(std::string(tif))}})}})}};
  return Mp::map({{"type", Mp("order")}, {"orders", Mp::array({Mp::map(std::move(order))})}, {"grouping", Mp("na")}});
}

// Needs the numeric asset as well as the order number, which is why order ids carry the coin. The
// key order is part of the signed bytes here too.
Mp cancel_action(std::uint64_t asset, std::uint64_t oid) {
  return Mp::map({{"type", Mp("cancel")}, {"cancels", Mp::array({Mp::map({{"a", Mp(asset)}, {"o", Mp(oid)}})})}});
}

// Splits at the last bar, so "@107|42" gives coin "@107" and order 42. An id without a bar, with
// anything but digits after it, or with a number too large for 64 bits is refused.
OrderId parse_order_id(std::string_view id) {
  const auto refuse = [id] { return Error(fmt::format("Unrecognised Hyperliquid order id {}", platform::text::bounded(id, 80))); };
  const auto bar = id.rfind('|');
  if (bar == std::string_view::npos) throw refuse();
  std::string_view digits = id.substr(bar + 1);
  // from_chars does not accept a plus sign, so a single one is removed first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t oid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), oid);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) throw refuse();
  return {std::string(id.substr(0, bar)), oid};
}

// An action carries one order, so the first status decides. A refusal of the order arrives as text
// inside an otherwise normal reply and becomes an exception here. Price and quantity are the
// rounded values that were sent.
Json order_result(const Json& response, const MarketInfo& market, double price, double size) {
  const Json& status = first_status(response);
  if (const auto* text = text_of(member(status, "error")))
    throw Error(fmt::format("Hyperliquid: {}", platform::text::bounded(*text)));
  std::optional<std::uint64_t> oid;
  Json result{{"avg_price", nullptr}, {"filled", nullptr}, {"price", price}, {"quantity", size}};
  if (status.is_object() && status.contains("resting")) {
    oid = unsigned_of(member(member(status, "resting"), "oid"));
    result["status"] = "open";
  } else if (status.is_object() && status.contains("filled")) {
    const Json& fill = member(status, "filled");
    oid = unsigned_of(member(fill, "oid"));
    // The amount comes from the fill, not from the request, so it can be lower than quantity when
    // an immediate order was filled in part.
    result["filled"] = member_number(fill, "totalSz");
    result["avg_price"] = member_number(fill, "avgPx");
    result["status"] = "filled";
  } else {
    throw Error(fmt::format("Hyperliquid returned an unexpected status: {}", platform::text::bounded(status.dump())));
  }
  // The id has the same coin|number form as in parse_open_orders, so it can be passed straight to
  // cancel_order. It is null when the reply holds no readable order number.
  result["id"] = oid ? Json(fmt::format("{}|{}", market.coin, *oid)) : Json(nullptr);
  return result;
}

// Looks for an error text in the first status and throws it. A status that is plain text has no
// such member and passes.
void check_cancel(const Json& response) {
  if (const auto* text = text_of(member(first_status(response), "error")))
    throw Error(fmt::format("Hyperliquid: {}", platform::text::bounded(*text)));
}

// ------------------------------------------------------------ the adapter

namespace {

// Shared last step of place_order and close_position: round, check, format, send and read the
// reply.
Task<Json> submit(hl::Trader trader, MarketInfo market, bool is_buy, double price, double size, std::string tif,
                  bool reduce_only) {
  const double px = round_price(price, market.size_decimals, market.spot);
  const double sz = round_size(size, market.size_decimals);
  // Checked after rounding, because a positive input can round to 0. The negated form also catches
  // NaN.
  if (!(px > 0)) throw Error("Invalid price.");
  if (!(sz > 0)) throw Error(fmt::format("Size is below this market's minimum step (10^-{}).", market.size_decimals));
  Mp action = order_action(market, is_buy, wire(px), wire(sz), reduce_only, tif);
  const Json response = co_await hl::exchange(trader, std::move(action));
  co_return order_result(response, market, px, sz);
}

}  // namespace

HyperliquidAdapter::HyperliquidAdapter(platform::runtime::Clock& clock) : clock_(&clock) {}

AdapterPtr HyperliquidAdapter::create() { return std::make_unique<HyperliquidAdapter>(); }

// The dumped body serves as both the cache key and the bytes sent. A failed call throws before the
// store, so errors are not cached. Two callers that miss at the same moment each send their own
// request.
Task<Json> HyperliquidAdapter::info(Json body, milliseconds lifetime) const {
  const std::string key = body.dump();
  auto& cache = info_cache();
  if (auto hit = cache.get(key, clock_->monotonic(), lifetime)) co_return std::move(*hit);
  const auto client = info_client();
  rest::Call call{"POST", kInfoPath, {}, rest::Body{key, "application/json"}, {}, false};
  Json value = co_await client->call(std::move(call));
  // The clock is read again, so the entry's age counts from the reply's arrival and not from
  // before the request.
  cache.put(key, clock_->monotonic(), value);
  co_return value;
}

// Finds a spot market by its two token names and returns the venue's name with its price context,
// both copied because the reply ends with this call. The context stays null when none matches, and
// its numbers then read as absent.
Task<std::pair<std::string, Json>> HyperliquidAdapter::spot_asset(std::string base, std::string quote) const {
  const Json reply = co_await info(typed("spotMetaAndAssetCtxs"), kMarketLifetime);
  const Json& meta = element(reply, 0);
  const Json& universe = member(meta, "universe");
  if (universe.is_array()) {
    for (const auto& entry : universe) {
      const Json& tokens = member(entry, "tokens");
      const auto* b = token_name(meta, element(tokens, 0));
      const auto* q = token_name(meta, element(tokens, 1));
      if (!b || *b != base || !q || *q != quote) continue;
      const auto* name = text_of(member(entry, "name"));
      if (!name) continue;
      Json context;
      const Json& contexts = element(reply, 1);
      if (contexts.is_array()) {
        // Spot contexts are matched by their coin text, not by position as asset() does for
        // perpetuals.
        auto it = std::find_if(contexts.begin(), contexts.end(),
                               [&](const Json& c) { return text_is(member(c, "coin"), *name); });
        if (it != contexts.end()) context = *it;
      }
      co_return std::make_pair(*name, std::move(context));
    }
  }
  throw Error(fmt::format("Hyperliquid has no {}/{} spot market", platform::text::bounded(base, 40),
                          platform::text::bounded(quote, 40)));
}

// The reply holds two parallel lists, so the context belonging to a coin sits at the coin's own
// position in the universe.
Task<std::pair<Json, Json>> HyperliquidAdapter::asset(std::string coin_name) const {
  const Json reply = co_await info(typed("metaAndAssetCtxs"), kMarketLifetime);
  const Json& universe = member(element(reply, 0), "universe");
  if (!universe.is_array()) throw Error("bad meta");
  for (std::size_t i = 0; i < universe.size(); ++i) {
    if (text_is(member(universe[i], "name"), coin_name))
      co_return std::make_pair(universe[i], element(element(reply, 1), i));
  }
  throw Error(fmt::format("Hyperliquid has no {} perpetual", platform::text::bounded(coin_name, 40)));
}

Task<MarketInfo> HyperliquidAdapter::perp_market(std::string coin_name) const {
  const Json reply = co_await info(typed("metaAndAssetCtxs"), kMarketLifetime);
  const Json& universe = member(element(reply, 0), "universe");
  if (!universe.is_array()) throw Error("bad meta");
  // The position in this list is the asset number that goes into orders, so entries must not be
  // filtered out before counting; delisted ones count too.
  for (std::size_t i = 0; i < universe.size(); ++i) {
    if (!text_is(member(universe[i], "name"), coin_name)) continue;
    const auto decimals = unsigned_of(member(universe[i], "szDecimals")).value_or(0);
    co_return MarketInfo{coin_name, i, static_cast<std::uint32_t>(decimals), false};
  }
  throw Error(fmt::format("Hyperliquid has no {} perpetual", platform::text::bounded(coin_name, 40)));
}

Task<MarketInfo> HyperliquidAdapter::spot_market(std::string name) const {
  const Json reply = co_await info(typed("spotMetaAndAssetCtxs"), kMarketLifetime);
  const Json& meta = element(reply, 0);
  const Json& universe = member(meta, "universe");
  if (universe.is_array()) {
    for (const auto& entry : universe) {
      if (!text_is(member(entry, "name"), name)) continue;
      // Unlike perpetuals, the number comes from the entry's index field plus the spot offset, and
      // not from its place in the list.
      MarketInfo market{name, kSpotAssetOffset + unsigned_of(member(entry, "index")).value_or(0), 0, true};
      const auto base_index = unsigned_of(element(member(entry, "tokens"), 0));
      const Json& tokens = member(meta, "tokens");
      if (tokens.is_array()) {
        // The size step belongs to the base token, so it is read from the token list and not from
        // the market entry. It stays at 0 decimals if the token is not found.
        auto token = std::find_if(tokens.begin(), tokens.end(),
                                  [&](const Json& t) { return unsigned_of(member(t, "index")) == base_index; });
        if (token != tokens.end())
          market.size_decimals = static_cast<std::uint32_t>(unsigned_of(member(*token, "szDecimals")).value_or(0));
      }
      co_return market;
    }
  }
  throw Error(fmt::format("Unknown Hyperliquid spot market {}", platform::text::bounded(name, 40)));
}

Task<MarketInfo> HyperliquidAdapter::market(std::string pair) const {
  if (auto spot = spot_pair(pair)) {
    // Both steps ask for the same listing, so the second is normally answered from the cache.
    auto [name, context] = co_await spot_asset(spot->first, spot->second);
    co_return co_await spot_market(std::move(name));
  }
  co_return co_await perp_market(coin(pair));
}

// Takes names as the venue writes them, from an order id, so it must skip spot_pair, whose
// renaming would change them.
Task<MarketInfo> HyperliquidAdapter::market_by_api_coin(std::string coin_name) const {
  if (is_spot_name(coin_name)) co_return co_await spot_market(std::move(coin_name));
  co_return co_await perp_market(std::move(coin_name));
}

Task<std::string> HyperliquidAdapter::api_coin(std::string pair) const {
  if (auto spot = spot_pair(pair)) {
    auto found = co_await spot_asset(spot->first, spot->second);
    co_return std::move(found.first);
  }
  // A perpetual needs no lookup, so an unknown coin is not noticed here but by the request that
  // uses the name.
  co_return coin(pair);
}

Task<std::pair<std::string, Json>> HyperliquidAdapter::resolve(std::string pair) const {
  if (auto spot = spot_pair(pair)) co_return co_await spot_asset(spot->first, spot->second);
  std::string name = coin(pair);
  auto found = co_await asset(name);
  co_return std::make_pair(std::move(name), std::move(found.second));
}

Task<std::vector<Balance>> HyperliquidAdapter::get_balances() {
  const auto trader = current_trader();
  if (!trader) co_return std::vector<Balance>{};
  const std::string user = trader->account.hex();
  auto spot = info(for_user("spotClearinghouseState", user), kAccountLifetime);
  auto perp = info(for_user("clearinghouseState", user), kAccountLifetime);
  // The two requests are awaited together, since the USDC row needs figures from both replies.
  auto both = platform::runtime::both(std::move(spot), std::move(perp));
  auto [spot_state, perp_state] = co_await std::move(both);
  co_return parse_balances(spot_state, perp_state);
}

Task<PriceData> HyperliquidAdapter::get_price(std::string pair) {
  auto [coin_name, context] = co_await resolve(pair);
  const Json book = co_await info(for_coin("l2Book", coin_name), kBookLifetime);
  co_return parse_price(std::move(pair), book, context);
}

Task<Orderbook> HyperliquidAdapter::get_orderbook(std::string pair) {
  const std::string coin_name = co_await api_coin(pair);
  const Json book = co_await info(for_coin("l2Book", coin_name), kBookLifetime);
  co_return parse_orderbook(std::move(pair), book);
}

Task<std::vector<Order>> HyperliquidAdapter::get_orders(std::string status) {
  const auto trader = current_trader();
  // Only open orders are requested, so "all" gives the same list as "open", and another status
  // returns empty without asking the venue.
  if (!trader || (status != "open" && status != "all")) co_return std::vector<Order>{};
  const Json reply = co_await info(for_user("openOrders", trader->account.hex()), kAccountLifetime);
  const bool any_spot = reply.is_array() && std::any_of(reply.begin(), reply.end(), [](const Json& row) {
                          const auto* c = text_of(member(row, "coin"));
                          return c && is_spot_name(*c);
                        });
  std::optional<Json> spot_meta;
  // The spot listing is fetched just when a spot order is present; perpetual orders already carry
  // a readable coin.
  if (any_spot) {
    try {
      const Json spot = co_await info(typed("spotMetaAndAssetCtxs"), kMarketLifetime);
      spot_meta = element(spot, 0);
    } catch (const std::exception&) {
      // Without the spot listing the orders still show, under the venue's coin.
    }
  }
  co_return parse_open_orders(reply, spot_meta ? &*spot_meta : nullptr);
}

Task<Json> HyperliquidAdapter::place_order(OrderParams params, SendKey) {
  hl::Trader trader = require_trader();
  // Read before the market lookup, so that a refused side asks the venue nothing.
  const auto side = rest::exchange_side(params.side);
  if (!side) throw Error(fmt::format("Unknown side {}", platform::text::bounded(lower(params.side), 40)));
  rest::order_quantity(params.quantity);
  const bool is_buy = *side == "buy";
  const MarketInfo target = co_await market(params.currency_pair);
  const OrderKind kind = order_kind(params.order_type);
  double price = 0;
  std::string tif;
  if (kind == OrderKind::limit) {
    if (!params.price) throw Error("Limit orders need a price.");
    price = *params.price;
    tif = "Gtc";
  } else {
    // A market order is sent as a limit order at the protective price with "Ioc", so whatever
    // cannot fill at once is cancelled instead of resting in the book.
    price = protective_price(co_await get_price(params.currency_pair), is_buy);
    tif = "Ioc";
  }
  co_return co_await submit(std::move(trader), target, is_buy, price, params.quantity, std::move(tif), false);
}

Task<void> HyperliquidAdapter::cancel_order(std::string id) {
  hl::Trader trader = require_trader();
  const OrderId order = parse_order_id(id);
  const MarketInfo target = co_await market_by_api_coin(order.coin);
  Mp action = cancel_action(target.asset, order.oid);
  const Json response = co_await hl::exchange(trader, std::move(action));
  check_cancel(response);
}

Task<std::vector<Candle>> HyperliquidAdapter::get_ohlcv(std::string pair, std::string timeframe) {
  co_return co_await get_ohlcv_before(std::move(pair), std::move(timeframe), std::numeric_limits<std::int64_t>::max());
}

Task<std::vector<Candle>> HyperliquidAdapter::get_ohlcv_before(std::string pair, std::string timeframe,
                                                                 std::int64_t before) {
  // The window is fixed before the pair is looked up, so waiting for that reply cannot move it
  // into another interval.
  const CandleRequest request = candle_request(timeframe, before, clock_->now_ms());
  const std::string coin_name = co_await api_coin(std::move(pair));
  const Json reply = co_await info(candle_body(coin_name, request), request.lifetime);
  co_return parse_candles(reply);
}

Task<std::optional<FundingRate>> HyperliquidAdapter::get_funding_rate(std::string pair) {
  // Spot pairs have no funding, so nullopt is returned before any request is made.
  if (spot_pair(pair)) co_return std::nullopt;
  std::string coin_name = coin(pair);
  const auto found = co_await asset(coin_name);
  // The venue's rate is per hour and is scaled to eight hours: 0.0000125 becomes 0.0001. The
  // payment time returned with it still follows the hourly schedule.
  const double rate = member_number(found.second, "funding") * 8;
  co_return FundingRate{std::move(coin_name), rate, next_funding_time(clock_->now_ms())};
}

Task<std::vector<Position>> HyperliquidAdapter::get_positions() {
  const auto trader = current_trader();
  if (!trader) co_return std::vector<Position>{};
  // This is the same body that get_balances sends for the perpetual account, so the two share one
  // cached reply.
  const Json reply = co_await info(for_user("clearinghouseState", trader->account.hex()), kAccountLifetime);
  co_return parse_positions(reply);
}

// Closes with an immediate order on the opposite side: a short is bought back, and any other side
// is sold. The final argument marks it reduce-only, so if the position has shrunk meanwhile, the
// order cannot open one the other way.
Task<Json> HyperliquidAdapter::close_position(Position position, SendKey) {
  hl::Trader trader = require_trader();
  const MarketInfo target = co_await perp_market(coin(position.pair));
  const bool is_buy = position.side == "short";
  const double price = protective_price(co_await get_price(position.pair), is_buy);
  co_return co_await submit(std::move(trader), target, is_buy, price, position.size, "Ioc", true);
}

Task<std::vector<Instrument>> HyperliquidAdapter::get_instruments() {
  // These requests return the listings without prices, which is why they may be cached longer than
  // the market replies used for quotes.
  auto perps = info(typed("meta"), kListLifetime);
  auto spots = info(typed("spotMeta"), kListLifetime);
  auto both = platform::runtime::both(std::move(perps), std::move(spots));
  auto [meta, spot_meta] = co_await std::move(both);
  co_return parse_instruments(meta, spot_meta);
}

// The endpoint is set before the client is dropped, so the next request builds its client with the
// new one. Replies already cached stay until info_cache().clear() is called.
void use_endpoint_for_tests(std::optional<rest::Endpoint> endpoint) {
  g_test_endpoint.use(std::move(endpoint));
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.client.reset();
}

}  // namespace zavro::broker::hyperliquid
