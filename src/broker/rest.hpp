#pragma once
// The request layer every venue adapter stands on: the query text that is
// both sent and signed, the reading of a venue's replies with its own error
// forms, and a small client that owns the adapter's one HTTPS client, signs
// through a pure function of the adapter and ends every reply in the venue's
// envelope check.
//
//   const rest::Venue kVenue{.name = "OKX", .timeout = std::chrono::seconds(30),
//                            .parse_error = "{venue} response parse error: {error} — body: {body}"};
//   rest::VenueClient client(kVenue, endpoint, sign_with(credentials), check_envelope, clock);
//   rest::Query query{{"ccy", "BTC"}};   // named: no braces inside a co_await
//   Json reply = co_await client.signed_get("/api/v5/account/balance", query);
//
// The small readers every adapter applies to a reply and to the caller's
// words (letter case, members, book rows, the side of an order) live here too,
// so that a fix to one reaches every venue.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http.hpp"
#include "platform/runtime.hpp"

namespace zavro::broker {
struct BookLevel;
enum class FailureKind;
}

namespace zavro::broker::rest {

using Json = nlohmann::json;
using platform::http::Headers;
using platform::runtime::Task;

// ------------------------------------------------------------ reading

// ASCII letter case of venue words: pairs, symbols, sides, statuses.
std::string upper(std::string_view text);
std::string lower(std::string_view text);

// A pair without its separators "-", "/" and "_": BTC/USD gives BTCUSD.
std::string joined(std::string_view pair);

// Member `key` of an object; nullptr when it is missing or `object` is not
// an object. (platform::json::member is the form that walks a path.)
const Json* member(const Json& object, std::string_view key);
// The same, and only when the member is a JSON text.
const Json* text_member(const Json& object, std::string_view key);

// Numbers in replies are read by the one venue number of the JSON helpers
// (platform::json::number_opt, member_number_opt), which the feeds and the
// quote services read by too. A value that does not read is absent, never 0.

// A venue's price: that one reading, kept only when it is a usable price
// (finite and at least order_value::kSmallestPrice). Zero, a negative, a
// value that does not read and a missing member are all no price.
std::optional<double> price_opt(const Json& value);
std::optional<double> member_price_opt(const Json& object, std::string_view key);

// A candle from a venue's row: the open time in Unix seconds and the four
// prices, each a usable price. Nothing when one of them does not read, so
// the row is left out rather than read as a price of 0.
std::optional<std::array<double, 5>> candle_of(std::optional<double> time_s, const Json& open, const Json& high,
                                               const Json& low, const Json& close);

// The order-book side in member `key`: rows [price, quantity, ...] read by
// that number rule, in the reply's order; a row whose price is no price or
// whose quantity does not read is skipped, like a row of another shape, and
// a missing or non-array member gives no levels.
std::vector<BookLevel> book_levels(const Json& object, std::string_view key);
// One such level, or nothing when it does not read.
std::optional<BookLevel> book_level(const Json& price, const Json& quantity);

// A decimal integer text with an optional sign and nothing else, within 64
// bits ("+12", "-3"); anything else, the empty text included, is absent.
std::optional<std::int64_t> integer_text(std::string_view text);
// Unix milliseconds as RFC 3339 text with three fractional digits, or "" for
// an instant outside the four-digit years (0000-01-01 to 9999-12-31).
std::string iso_from_ms(std::int64_t ms);
// The same for a JSON integer; any other value (a text, a fraction) gives "".
std::string iso_from_ms(const Json& ms);

// The side of an exchange order, "buy" or "sell", from the caller's text in
// any letter case. The text is never trimmed: " buy" is not a side, since an
// order must never go out on a guess at what the caller meant.
std::optional<std::string> exchange_side(std::string_view side);
// The same, or broker::Error "invalid side: {}" (the side as given), raised
// before anything is sent.
std::string order_side(std::string_view side);
// The quantity of an order as given, when it is a finite positive number of
// normal size, or broker::Error "invalid quantity: {}" (the number as
// written), raised before anything is sent. No venue ever sees the sign
// dropped or a zero: a size of -1000 must never become a buy of 1000.
double order_quantity(double quantity);

// ------------------------------------------------------------ query text

// Ordered name/value pairs. Values are percent-encoded (RFC 3986 unreserved
// characters kept, every other UTF-8 byte as "%XX" in upper case); names are
// the venue's fixed words and go out as written. Repeated names are kept in
// order. text() is the one text that goes both into the URL and into the
// signed text.
class Query {
 public:
  Query() = default;
  Query(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

  Query& add(std::string_view name, std::string_view value);
  // Adds the pair only when there is a value.
  Query& add_optional(std::string_view name, const std::optional<std::string>& value);

  // "instId=BTC-USDT&after=1700000000000"; "" without pairs.
  std::string text() const;
  // path, then "?" and text() when there are pairs.
  std::string target(std::string_view path) const;
  bool empty() const { return pairs_.empty(); }
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// ------------------------------------------------------------ the venue

// What a venue does with a 2xx reply whose body is empty.
enum class EmptyBody {
  parse_error,  // the venue's parse-error form with an empty body part
  null,         // JSON null (a venue that answers 204 to a cancel)
};

// How one venue words its failures. The forms take named places: {venue}
// the venue's name, {status} "401 Unauthorized", {error} the JSON reader's
// message, {body} the raw body text.
struct Venue {
  std::string name;  // "OKX": begins every error built from a reply
  // The adapter's fixed request time-out (30 s for OKX, 15 s for most).
  std::chrono::milliseconds timeout{15000};
  std::string status_error = "{venue} HTTP {status}: {body}";
  std::string parse_error = "{venue} response parse: {error} — body: {body}";
  EmptyBody empty_body = EmptyBody::parse_error;
  // Bytes of a reply body quoted in an error at most (0: all), so that a
  // venue's long error page never fills a notification
  // (platform::text::bounded).
  std::size_t body_limit = 0;
  // How the venue's own code in a failed reply's body types the failure,
  // for a venue whose codes tell a refusal (balance, parameters,
  // permissions, rate limit) from an answer that leaves the order's fate
  // open (a time-out inside the venue, a code it has not documented). The
  // table lives beside the adapter. Unset: a 4xx is a refusal.
  FailureKind (*code_kind)(const Json& body) = nullptr;
};

// The venue's refusal check on a parsed reply; throws broker::Error with the
// venue's own text. Told the method, since some venues add detail to the
// refusal of an order.
using Envelope = std::function<void(const Json& reply, std::string_view method)>;
// No envelope: the reply is the endpoint's array or object.
void no_envelope(const Json& reply, std::string_view method);

// Throws broker::Error in the venue's status form unless the status is 2xx.
// The body has been read whole before (the client reads it with the status).
void check_status(const Venue& venue, const platform::http::Response& reply);
// The body as JSON, or broker::Error in the venue's parse form; a non-JSON
// body is the venue's error, never the transport's "error decoding response
// body" (which the retry rule would take for a passing network fault).
Json parse_body(const Venue& venue, std::string_view body, EmptyBody empty);
// Status, then body, then envelope.
Json read_reply(const Venue& venue, const platform::http::Response& reply, const Envelope& envelope,
                std::string_view method, EmptyBody empty);
Json read_reply(const Venue& venue, const platform::http::Response& reply, const Envelope& envelope,
                std::string_view method);

// ------------------------------------------------------------ signing

// What a signature covers, exactly as it will be sent.
struct SignInput {
  std::int64_t now_ms = 0;        // from the client's clock, taken once per request
  std::string_view method;        // "GET", "POST", upper case
  std::string_view path;          // "/api/v5/trade/orders-pending"
  std::string_view query;         // Query::text(), "" when none
  std::string_view body;          // the body text, "" when none
  // path, then "?" and the query when there is one.
  std::string target() const;
};

struct Signature {
  Headers headers;
  // For venues that sign into the query (a timestamp and the signature as
  // the last parameters): the whole query text to send instead.
  std::optional<std::string> query{};
};

// A pure function of the adapter over its credentials: no I/O, no clock.
using Signer = std::function<Signature(const SignInput&)>;

// ------------------------------------------------------------ the client

// Where the adapter sends its requests. Production passes the venue's REST
// base; tests pass a loopback fake and its CA.
struct Endpoint {
  std::string base_url;         // scheme and host, no trailing slash: "https://www.okx.com"
  std::string extra_ca_pem{};   // trusted beside the system store (tests)
  // Replaces the venue's time-out; only tests shorten it.
  std::optional<std::chrono::milliseconds> timeout{};
};

// What a venue's factories build against in place of its production hosts
// once a test has pointed the venue at a loopback fake; one per venue, set
// before the adapters under test are built.
template <typename Hosts>
class TestHosts {
 public:
  void use(std::optional<Hosts> hosts) {
    std::lock_guard lock(mutex_);
    hosts_ = std::move(hosts);
  }
  Hosts get_or(Hosts production) const {
    std::lock_guard lock(mutex_);
    return hosts_ ? *hosts_ : std::move(production);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Hosts> hosts_;
};

// A request body and its content type.
struct Body {
  std::string text;
  std::string content_type;
  // Compact JSON, members of dynamic objects in byte order of their names.
  static Body json(const Json& value);
  // The query's text as an application/x-www-form-urlencoded body.
  static Body form(const Query& fields);
};

// One request in full, for the helpers below and for venues whose requests
// do not fit them.
struct Call {
  std::string method = "GET";
  std::string path;
  Query query{};
  std::optional<Body> body{};
  Headers headers{};  // the adapter's own, after the signature's
  bool sign = false;
  std::optional<EmptyBody> empty_body{};  // the venue's choice unless set
};

// Owns the adapter's one HTTPS client, fixed at construction. Immutable and
// cheap to copy; a request keeps what it needs alive, so an abandoned try
// may outlive the adapter. Callers name a Query before the co_await (GCC 12
// and temporaries inside co_await expressions).
class VenueClient {
 public:
  // Throws the HTTPS client's error when it cannot be built (a bad CA).
  VenueClient(Venue venue, Endpoint endpoint, Signer signer, Envelope envelope,
              platform::runtime::Clock& clock = platform::runtime::system_clock());

  Task<Json> public_get(std::string path, Query query = {}, Headers headers = {}) const;
  Task<Json> signed_get(std::string path, Query query = {}, Headers headers = {}) const;
  Task<Json> signed_post(std::string path, Body body, Query query = {}, Headers headers = {}) const;
  Task<Json> signed_put(std::string path, Body body, Query query = {}, Headers headers = {}) const;
  Task<Json> signed_delete(std::string path, Query query = {}, Headers headers = {}) const;

  // Any request, ending in read_reply.
  Task<Json> call(Call call) const;
  // Signs and sends, giving the reply as it came (the body read whole), for
  // venues that look at a status before reading (a 429 retry).
  Task<platform::http::Response> send(Call call) const;
  // The reply reader with this client's venue and envelope.
  Json read(const platform::http::Response& reply, std::string_view method,
            std::optional<EmptyBody> empty = std::nullopt) const;

  const Venue& venue() const;
  const std::string& base_url() const;
  std::chrono::milliseconds timeout() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zavro::broker::rest
