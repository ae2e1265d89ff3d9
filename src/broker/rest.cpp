/*
 * Carries one request to a trading venue and turns the reply into JSON or an Error. A call is
 * rendered to text, signed if asked, sent over HTTPS, then read in a fixed order: status, JSON
 * parse, the venue's envelope check. Each step that fails picks a FailureKind, which tells the
 * caller whether the request never left, was refused, or has an unknown outcome. Secrets gathered
 * while sending travel with the reply, so that error texts can be redacted. The helpers at the top
 * read loosely typed venue data and give back nothing rather than throw, while the order checks
 * throw before anything is sent.
 */
#include "broker/rest.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/args.h>
#include <fmt/format.h>

#include "broker/mod.hpp"
#include "broker/order_value.hpp"
#include "platform/json.hpp"
#include "platform/json_write.hpp"
#include "platform/text.hpp"

namespace zavro::broker::rest {

namespace http = platform::http;

// ------------------------------------------------------------ reading

std::string upper(std::string_view text) { return platform::text::to_upper(text); }

std::string lower(std::string_view text) { return platform::text::to_lower(text); }

// Drops the separators only and keeps the case: "BTC-USD" and "BTC/USD" both become "BTCUSD".
std::string joined(std::string_view pair) {
  std::string out;
  out.reserve(pair.size());
  for (char c : pair)
    if (c != '-' && c != '/' && c != '_') out += c;
  return out;
}

// The pointer leads into `object`, so it lasts only as long as that object stays alive and
// unchanged. A key whose value is JSON null still gives a pointer; only an absent key or a
// non-object gives nullptr.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json* text_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? value : nullptr;
}

std::optional<double> price_opt(const Json& value) {
  return order_value::present(platform::json::number_opt(value));
}

std::optional<double> member_price_opt(const Json& object, std::string_view key) {
  return order_value::present(platform::json::member_number_opt(object, key));
}

// All or nothing: one unreadable field drops the whole candle, so a caller never sees a partly
// filled one. The array holds time, open, high, low, close, in that order.
std::optional<std::array<double, 5>> candle_of(std::optional<double> time_s, const Json& open, const Json& high,
                                               const Json& low, const Json& close) {
  if (!time_s || !std::isfinite(*time_s)) return std::nullopt;
  const auto o = price_opt(open), h = price_opt(high), l = price_opt(low), c = price_opt(close);
  if (!o || !h || !l || !c) return std::nullopt;
  return std::array<double, 5>{*time_s, *o, *h, *l, *c};
}

// The price must pass price_opt(), while the quantity is read as a plain number, so a level of
// quantity 0 is kept and a negative one is dropped.
std::optional<BookLevel> book_level(const Json& price, const Json& quantity) {
  const auto p = price_opt(price);
  const auto q = platform::json::number_opt(quantity);
  if (!p || !q || *q < 0) return std::nullopt;
  return BookLevel{*p, *q, std::nullopt};
}

// Expects rows shaped as [price, quantity, ...]; further elements are ignored. A malformed row is
// skipped without failing the book, and the venue's row order is kept.
std::vector<BookLevel> book_levels(const Json& object, std::string_view key) {
  std::vector<BookLevel> levels;
  for (const auto& row : platform::json::array_member(object, key)) {
    if (!row.is_array() || row.size() < 2) continue;
    if (auto level = book_level(row[0], row[1])) levels.push_back(std::move(*level));
  }
  return levels;
}

// Reads a whole decimal int64 with an optional sign: "+5" gives 5 and "-5" gives -5. Blank text,
// trailing characters and overflow all give nothing.
std::optional<std::int64_t> integer_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars() takes no plus sign but does take a minus, so once the plus is stripped "+-5"
    // would pass as -5 without this check.
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars() stops quietly at the first character that is no digit: "12x" yields 12 with `end`
  // on the "x". Comparing `end` with the end of the text turns that into a failure.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string iso_from_ms(std::int64_t ms) {
  constexpr std::int64_t kFirst = -62'167'219'200'000;  // 0000-01-01T00:00:00.000Z
  constexpr std::int64_t kLast = 253'402'300'799'999;   // 9999-12-31T23:59:59.999Z
  // Outside these bounds the year no longer fits in four digits, so the answer is an empty string.
  if (ms < kFirst || ms > kLast) return {};
  return platform::json::rfc3339_from_ms(ms);
}

std::string iso_from_ms(const Json& ms) {
  if (!ms.is_number_integer()) return {};
  // Converting a larger unsigned value to int64 would wrap: 2^64 - 1 would become -1 and show up
  // as a moment in 1969.
  if (ms.is_number_unsigned() && ms.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return {};
  return iso_from_ms(ms.get<std::int64_t>());
}

std::optional<std::string> exchange_side(std::string_view side) {
  std::string word = lower(side);
  if (word == "buy" || word == "sell") return word;
  return std::nullopt;
}

// The strict form of exchange_side(): "BUY" gives "buy", and an unknown word throws as not_sent,
// because no request exists yet.
std::string order_side(std::string_view side) {
  if (auto word = exchange_side(side)) return *word;
  throw Error(fmt::format("invalid side: {}", side), FailureKind::not_sent);
}

double order_quantity(double quantity) {
  // min() is the smallest normal positive double, about 2.2e-308, not the most negative one. Zero,
  // negative and subnormal quantities therefore fail here, along with NaN and the infinities.
  if (std::isfinite(quantity) && quantity >= std::numeric_limits<double>::min()) return quantity;
  throw Error(fmt::format("invalid quantity: {}", platform::json::plain_number(quantity)), FailureKind::not_sent);
}

// ------------------------------------------------------------ query text

Query::Query(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  for (const auto& [name, value] : pairs) add(name, value);
}

// Pairs keep the order in which they were added and a repeated name is not merged. The order
// matters because the rendered text is also what a signer sees.
Query& Query::add(std::string_view name, std::string_view value) {
  pairs_.emplace_back(std::string(name), std::string(value));
  return *this;
}

// An absent value leaves the name out altogether, while a present but empty one still adds
// "name=".
Query& Query::add_optional(std::string_view name, const std::optional<std::string>& value) {
  if (value) add(name, *value);
  return *this;
}

// Only values are percent-encoded; names go out as written, so they must already be fit for a URL.
// The pairs a=1 and b=2 give "a=1&b=2".
std::string Query::text() const {
  std::string out;
  for (const auto& [name, value] : pairs_) {
    // The first pair leaves at least "=" behind, so a non-empty `out` reliably means that a pair
    // came before.
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += platform::json::percent_encode(value);
  }
  return out;
}

std::string Query::target(std::string_view path) const {
  std::string out(path);
  if (!pairs_.empty()) out += "?" + text();
  return out;
}

// ------------------------------------------------------------ replies

namespace {

// A limit of 0 means the body is quoted in full.
std::string quoted_body(std::string_view body, std::size_t limit) {
  return limit ? platform::text::bounded(body, limit) : std::string(body);
}

// The forms are the venue's constants; a broken one must still leave the
// message readable rather than throw a formatting error in its place.
std::string fill(const std::string& form, const Venue& venue, std::string_view status, std::string_view error,
                 std::string_view body) {
  try {
    // The form is known only at run time, so a bad placeholder shows up here as a format_error.
    // Named arguments let a form use the fields in any order or leave some out.
    return fmt::format(fmt::runtime(form), fmt::arg("venue", venue.name), fmt::arg("status", status),
                       fmt::arg("error", error), fmt::arg("body", quoted_body(body, venue.body_limit)));
  } catch (const fmt::format_error&) {
    return fmt::format("{} {} {}: {}", venue.name, status, error, quoted_body(body, venue.body_limit));
  }
}

}  // namespace

// An envelope check that accepts whatever reply it is given.
void no_envelope(const Json&, std::string_view) {}

void check_status(const Venue& venue, const http::Response& reply) {
  if (reply.ok()) return;
  // A 4xx is the venue turning the request down; any other status (a 5xx
  // above all) leaves open what it did with it.
  const bool refused = reply.status >= 400 && reply.status < 500;
  FailureKind kind = refused ? FailureKind::refused : FailureKind::unknown;
  if (refused && venue.code_kind) {
    // The venue's code, when its body carries one, says more than the status.
    const Json body = Json::parse(reply.body, nullptr, false);
    // A body that is not JSON parses to a discarded value instead of throwing. It is no object, so
    // an HTML page sent with a 404 keeps the kind `refused`.
    if (body.is_object()) kind = venue.code_kind(body);
  }
  throw Error(fill(venue.status_error, venue, reply.status_text(), "", reply.body), {}, kind);
}

Json parse_body(const Venue& venue, std::string_view body, EmptyBody empty) {
  // Only a wholly empty body under this setting becomes JSON null; otherwise it goes to the parser
  // like other text.
  if (body.empty() && empty == EmptyBody::null) return nullptr;
  try {
    return platform::json::parse_outside(body);
  } catch (const Json::parse_error& e) {
    // The kind is `unknown` because an unreadable answer does not show what the venue did with the
    // request.
    throw Error(fill(venue.parse_error, venue, "", e.what(), body), {}, FailureKind::unknown);
  }
}

// The status comes first, so an error page is reported by its status and not as a parse failure.
// The envelope reports a refusal by throwing; if it returns, the parsed value is handed back
// whole.
Json read_reply(const Venue& venue, const http::Response& reply, const Envelope& envelope, std::string_view method,
                EmptyBody empty) {
  check_status(venue, reply);
  Json value = parse_body(venue, reply.body, empty);
  if (envelope) {
    try {
      envelope(value, method);
    } catch (const Error& e) {
      // The venue's own refusal, read from a reply that came whole.
      if (e.kind()) throw;
      // An Error that already has a kind passed through above. One without gets it from the
      // venue's code table, or `refused` when there is none, with message and causes kept.
      throw Error(e.what(), e.causes(), venue.code_kind ? venue.code_kind(value) : FailureKind::refused);
    }
  }
  return value;
}

Json read_reply(const Venue& venue, const http::Response& reply, const Envelope& envelope,
                std::string_view method) {
  return read_reply(venue, reply, envelope, method, venue.empty_body);
}

// ------------------------------------------------------------ signing

std::string SignInput::target() const {
  // This is the same path and query shape that send_kept() appends to the base URL. A query that
  // the signer itself hands back comes later and is not reflected here.
  std::string out(path);
  if (!query.empty()) {
    out += '?';
    out += query;
  }
  return out;
}

// dump() writes compact text once, and that same text is both signed and sent. It throws when a
// string in `value` is not valid UTF-8.
Body Body::json(const Json& value) { return Body{value.dump(), "application/json"}; }

Body Body::form(const Query& fields) { return Body{fields.text(), "application/x-www-form-urlencoded"}; }

// ------------------------------------------------------------ the client

std::string redact_secrets(std::string text, const std::vector<std::string>& secrets) {
  constexpr std::string_view kStandIn = "[redacted]";
  auto scrub = [&text, kStandIn](const std::string& secret) {
    // Very short secrets would blot out ordinary text, and an empty one would match at every
    // position and keep the loop below from ending.
    if (secret.size() < 4) return;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kStandIn.size()))
      text.replace(at, secret.size(), kStandIn);
  };
  for (const auto& secret : secrets) {
    scrub(secret);
    // JSON may write "/" as "\/", so a secret such as "ab/cd" is also looked for as "ab\/cd".
    // Base64 text often contains that character.
    if (secret.find('/') == std::string::npos) continue;
    std::string escaped;
    for (char c : secret) {
      if (c == '/') escaped += '\\';
      escaped += c;
    }
    scrub(escaped);
  }
  return text;
}

// Never changed after construction; the HTTPS client is safe to share
// between tasks.
struct VenueClient::State {
  Venue venue;
  std::string base_url;
  Signer signer;
  Envelope envelope;
  // Borrowed, not owned: the clock must outlive the client and its running requests.
  platform::runtime::Clock* clock;
  http::HttpClient http;
  // The secrets given at construction; send_kept() adds those of each request to its own copy.
  std::vector<std::string> secrets;
};

namespace {

// A header whose value is a credential by its name.
bool secret_header(std::string_view name) {
  // Matches parts of the name in any case: "X-PM-Access-Key" hits "key" and "X-PM-Signature" hits
  // "sign", while "X-PM-Timestamp" hits none of the words.
  const std::string lowered = lower(name);
  for (std::string_view word : {"key", "sign", "pass", "token", "secret", "auth"})
    if (lowered.find(word) != std::string::npos) return true;
  return false;
}

// The reply read as read_reply() reads it; an error built from it is built
// again from the body with every secret taken out, so that a secret cut in
// two where a long body is shortened cannot show either.
Json read_redacted(const Venue& venue, const http::Response& reply, const Envelope& envelope, std::string_view method,
                   EmptyBody empty, const std::vector<std::string>& secrets) {
  try {
    return read_reply(venue, reply, envelope, method, empty);
  } catch (const Error& e) {
    if (secrets.empty()) throw;
    // Only the body differs in the copy, so the second read meets the same status and normally
    // fails the same way.
    http::Response clean = reply;
    clean.body = redact_secrets(reply.body, secrets);
    std::optional<Error> again;
    try {
      read_reply(venue, clean, envelope, method, empty);
    } catch (const Error& e2) {
      again.emplace(e2);
    }
    // If the redacted body happens to read without an error, the first error is used instead, so a
    // failure never turns into a success.
    const Error& source = again ? *again : e;
    std::vector<std::string> causes;
    for (const auto& cause : source.causes()) causes.push_back(redact_secrets(cause, secrets));
    // The finished text is scrubbed once more, since a message can carry text that did not come
    // from the body. The kind is kept for the caller's decision.
    throw Error(redact_secrets(source.what(), secrets), std::move(causes), source.kind());
  }
}

struct Sent {
  http::Response reply;
  std::vector<std::string> secrets;  // what its errors must not show
};

http::ClientOptions client_options(const Venue& venue, const Endpoint& endpoint) {
  http::ClientOptions options;
  // A timeout set on the endpoint wins over the venue's default.
  options.timeout = endpoint.timeout.value_or(venue.timeout);
  options.extra_ca_pem = endpoint.extra_ca_pem;
  return options;
}

bool has_header(const http::Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [name](const auto& header) {
    return platform::text::iequals(header.first, name);
  });
}

// State and call are taken by value so that the coroutine's frame owns them; references could
// dangle while the request is suspended.
Task<Sent> send_kept(std::shared_ptr<VenueClient::State> state, Call call) {
  // Query and body are rendered once, before signing, so the signer works on the very characters
  // that are sent.
  std::string query = call.query.text();
  const std::string body = call.body ? call.body->text : std::string();
  http::Headers headers;
  std::vector<std::string> secrets = state->secrets;
  // Both the call's flag and a signer are needed; otherwise the request goes out without signature
  // headers.
  if (call.sign && state->signer) {
    const SignInput input{state->clock->now_ms(), call.method, call.path, query, body};
    Signature signature;
    try {
      signature = state->signer(input);
    } catch (const Error& e) {
      // A request that could not be signed never left: nothing can stand.
      if (e.kind()) throw;
      throw Error(e.what(), e.causes(), FailureKind::not_sent);
    } catch (const std::exception& e) {
      // Other exceptions from the signer are turned into an Error too, so the caller still learns
      // that nothing was sent.
      throw Error(e.what(), FailureKind::not_sent);
    }
    // A signer may return a query of its own, for instance one with the signature added. It
    // replaces the rendered query entirely.
    if (signature.query) query = std::move(*signature.query);
    headers = std::move(signature.headers);
    // The signature and the credentials it carries; a time stamp or a
    // content type beside them is no secret.
    for (const auto& header : headers)
      if (secret_header(header.first)) secrets.push_back(header.second);
  }
  // The caller's headers are appended after the signer's without merging, so a name present in
  // both is sent twice.
  for (auto& header : call.headers) {
    if (secret_header(header.first)) secrets.push_back(header.second);
    headers.push_back(std::move(header));
  }
  // The body's own type is a fallback, used only when neither the signer nor the caller has set
  // the header.
  if (call.body && !has_header(headers, "Content-Type")) headers.emplace_back("Content-Type", call.body->content_type);

  // Base URL and path are joined as they stand, so the slash between them must come from one of
  // the two.
  std::string url = state->base_url + call.path;
  if (!query.empty()) url += "?" + query;
  // state keeps the HTTPS client alive while the request runs.
  auto reply = co_await state->http.request(call.method, url, std::move(headers), body);
  co_return Sent{std::move(reply), std::move(secrets)};
}

// Hands back the raw reply without checking its status; read() does that part when the caller
// wants it.
Task<http::Response> send_on(std::shared_ptr<VenueClient::State> state, Call call) {
  auto sent = co_await send_kept(std::move(state), std::move(call));
  co_return std::move(sent.reply);
}

Task<Json> call_on(std::shared_ptr<VenueClient::State> state, Call call) {
  // Method and empty-body rule are copied out first, because `call` is moved away before the reply
  // is read.
  const std::string method = call.method;
  const EmptyBody empty = call.empty_body.value_or(state->venue.empty_body);
  // `state` is copied here, not moved, since the next line still needs it.
  auto sent = co_await send_kept(state, std::move(call));
  co_return read_redacted(state->venue, sent.reply, state->envelope, method, empty, sent.secrets);
}

}  // namespace

VenueClient::VenueClient(Venue venue, Endpoint endpoint, Signer signer, Envelope envelope,
                         platform::runtime::Clock& clock, std::vector<std::string> secrets) {
  // Must come before the State is built, which moves from `venue` and `endpoint`.
  auto options = client_options(venue, endpoint);
  state_ = std::make_shared<State>(State{std::move(venue), std::move(endpoint.base_url), std::move(signer),
                                               std::move(envelope), &clock, http::HttpClient(std::move(options)),
                                               std::move(secrets)});
}

// The task holds the shared state and not `this`, so it can outlive the client object that started
// it.
Task<Json> VenueClient::call(Call call) const { return call_on(state_, std::move(call)); }

Task<http::Response> VenueClient::send(Call call) const { return send_on(state_, std::move(call)); }

// Takes the request's method from the caller, as a reply does not carry it. Redaction uses the
// secrets given at construction, because the request's headers are not at hand here.
Json VenueClient::read(const http::Response& reply, std::string_view method, std::optional<EmptyBody> empty) const {
  return read_redacted(state_->venue, reply, state_->envelope, method, empty.value_or(state_->venue.empty_body),
                       state_->secrets);
}

// The final `false` leaves the signer out, even on a client that has one.
Task<Json> VenueClient::public_get(std::string path, Query query, Headers headers) const {
  Call request{"GET", std::move(path), std::move(query), std::nullopt, std::move(headers), false};
  return call(std::move(request));
}

Task<Json> VenueClient::signed_get(std::string path, Query query, Headers headers) const {
  Call request{"GET", std::move(path), std::move(query), std::nullopt, std::move(headers), true};
  return call(std::move(request));
}

// The body is passed on as ready text, so its encoding is settled by Body::json() or Body::form()
// before the call.
Task<Json> VenueClient::signed_post(std::string path, Body body, Query query, Headers headers) const {
  Call request{"POST", std::move(path), std::move(query), std::move(body), std::move(headers), true};
  return call(std::move(request));
}

Task<Json> VenueClient::signed_put(std::string path, Body body, Query query, Headers headers) const {
  Call request{"PUT", std::move(path), std::move(query), std::move(body), std::move(headers), true};
  return call(std::move(request));
}

Task<Json> VenueClient::signed_delete(std::string path, Query query, Headers headers) const {
  Call request{"DELETE", std::move(path), std::move(query), std::nullopt, std::move(headers), true};
  return call(std::move(request));
}

// This reference and the one from base_url() point into the shared state, so they must not be kept
// beyond it.
const Venue& VenueClient::venue() const { return state_->venue; }
const std::string& VenueClient::base_url() const { return state_->base_url; }
// The timeout in force, after the choice between endpoint and venue made in client_options().
std::chrono::milliseconds VenueClient::timeout() const { return state_->http.options().timeout; }

}  // namespace zavro::broker::rest
