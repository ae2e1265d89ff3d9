// The request layer: the query text that is both sent and signed, the reply
// reader's order of checks and forms, and what the client sends.

#include "broker/rest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/mod.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/task_failure.hpp"
#include "platform/block_on.hpp"
#include "platform/json.hpp"

namespace zavro::broker::rest {
namespace {

using platform::http::Response;
using platform::json::member_number;
using platform::json::member_number_opt;
using platform::runtime::block_on;
using ::testing::ElementsAre;
using ::testing::Pair;

// ------------------------------------------------------------ reading

TEST(Reading, ExchangeSidesInAnyLetterCaseAndNothingElse) {
  // The result is the lower-case word whatever the input's case, so later code can compare it
  // directly.
  for (const char* buy : {"buy", "BUY", "Buy", "bUy"}) EXPECT_EQ(order_side(buy), "buy") << buy;
  for (const char* sell : {"sell", "SELL", "Sell"}) EXPECT_EQ(order_side(sell), "sell") << sell;
  // Never trimmed or guessed at: an order goes out only on a side that is one.
  for (const char* odd : {" buy", "buy ", "short", "long", "b", "", "buy_yes", "buy\n"}) {
    // The same refusal has two forms: exchange_side answers with an empty optional, while
    // order_side throws and repeats the input unchanged, including a trailing space or newline.
    EXPECT_EQ(exchange_side(odd), std::nullopt) << odd;
    try {
      order_side(odd);
      ADD_FAILURE() << "accepted \"" << odd << "\"";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("invalid side: ") + odd);
    }
  }
}

TEST(Reading, NumbersMembersAndLevels) {
  // Numbers may arrive as JSON numbers or as text. One leading plus is accepted, as in "+0.5", but
  // "+-1" is not a number, nor are a boolean, a null, an empty text or an array.
  const Json row = Json::parse(R"({"n":2.5,"t":"-3","p":"+0.5","pp":"+-1","e":"","x":"1e-8","b":true,"z":null,
                                   "s":"abc","bids":[["1.5","2"],[3,4,"x"],["5"],7,[null,"z"]]})");
  EXPECT_EQ(member_number(row, "n"), 2.5);
  EXPECT_EQ(member_number(row, "t"), -3);
  EXPECT_EQ(member_number(row, "p"), 0.5);
  EXPECT_EQ(member_number(row, "x"), 1e-8);
  for (const char* unreadable : {"pp", "e", "b", "z", "s", "missing", "bids"}) {
    // member_number turns an unreadable value into 0, which looks the same as a real zero. Where
    // the difference matters, member_number_opt keeps it.
    EXPECT_EQ(member_number(row, unreadable), 0) << unreadable;
    EXPECT_EQ(member_number_opt(row, unreadable), std::nullopt) << unreadable;
  }
  // Looking up a name in something that is not an object gives 0 as well and does not throw.
  EXPECT_EQ(member_number(Json::array({1}), "n"), 0);
  // Yields a pointer that is null when the member is not text, so it needs a check before use;
  // here the row is known to hold "abc".
  EXPECT_EQ(text_member(row, "s")->get<std::string>(), "abc");
  EXPECT_EQ(text_member(row, "n"), nullptr);
  EXPECT_EQ(member(row, "missing"), nullptr);

  // Two of the five rows survive: ["1.5","2"] and [3,4,"x"], whose extra element is ignored. ["5"]
  // has no quantity, 7 is not an array, and [null,"z"] has no readable price.
  const auto levels = book_levels(row, "bids");
  // A row whose price does not read is no level: never one at a price of 0.
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].price, 1.5);
  EXPECT_EQ(levels[0].quantity, 2);
  EXPECT_EQ(levels[1].price, 3);
  EXPECT_EQ(levels[1].quantity, 4);
  // A side missing from the reply reads as an empty list, not as an error.
  EXPECT_TRUE(book_levels(row, "asks").empty());
}

TEST(Reading, WordsIntegersAndTimes) {
  // Only ASCII letters change case; the bytes of é pass through untouched, so UTF-8 text is not
  // damaged.
  EXPECT_EQ(upper("btc-usd_é"), "BTC-USD_é");
  EXPECT_EQ(lower("BTC/USD"), "btc/usd");
  // Drops the dash, slash and underscore but leaves the case of the letters alone.
  EXPECT_EQ(joined("b-t/c_USD"), "btcUSD");

  // At most one sign is allowed. The last text in the list below is 2^63, one more than a signed
  // 64-bit integer can hold, and it must be refused, not wrapped to a negative number.
  EXPECT_EQ(integer_text("+12"), 12);
  EXPECT_EQ(integer_text("-3"), -3);
  for (const char* bad : {"", "+", "-", "+-1", "1.0", " 1", "9223372036854775808"})
    EXPECT_EQ(integer_text(bad), std::nullopt) << bad;

  // Milliseconds are kept, so 250 ms past the second ends in .250Z. The next value is the first
  // instant of the year 10000, which no longer fits a four-digit year and gives an empty text.
  EXPECT_EQ(iso_from_ms(std::int64_t{1'714'564'800'250}), "2024-05-01T12:00:00.250Z");
  EXPECT_EQ(iso_from_ms(std::int64_t{253'402'300'800'000}), "");
  EXPECT_EQ(iso_from_ms(Json(1'714'564'800'250)), "2024-05-01T12:00:00.250Z");
  // Only an integer that fits 64 signed bits counts as a time. Digits in quotes, a fraction, the
  // largest unsigned 64-bit value and null all give an empty text.
  for (const Json& odd : {Json("1714564800250"), Json(1.5), Json::parse("18446744073709551615"), Json()})
    EXPECT_EQ(iso_from_ms(odd), "") << odd;
}

// ------------------------------------------------------------ query text

TEST(Query, EncodesValuesAndKeepsOrder) {
  struct Case {
    const char* name;
    Query query;
    const char* text;
  };
  // Values are percent-encoded byte by byte with upper-case digits, so € becomes the three groups
  // %E2%82%AC, and a space becomes %20, not a plus. Names are not encoded, as ids[] shows. Pairs
  // are neither sorted nor merged, because the text that is signed has to match the text that is
  // sent.
  const Case cases[] = {
      {"no pairs", Query{}, ""},
      {"unreserved kept", Query{{"a", "AZaz09-._~"}}, "a=AZaz09-._~"},
      {"reserved and space", Query{{"q", ":/?#[]@!$&'()*+,;= %"}},
       "q=%3A%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D%20%25"},
      {"UTF-8 bytes upper case", Query{{"s", "€ü"}}, "s=%E2%82%AC%C3%BC"},
      {"empty value", Query{{"a", ""}, {"b", "1"}}, "a=&b=1"},
      {"order and repeats kept", Query{{"z", "1"}, {"a", "2"}, {"z", "3"}}, "z=1&a=2&z=3"},
      {"names as written", Query{{"ids[]", "x y"}}, "ids[]=x%20y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.query.text(), c.text);
  }
}

TEST(Query, TargetAndOptionalValues) {
  Query query;
  // An absent optional adds no pair at all, so the result holds no empty "after=". Each call
  // returns the query, which allows the chain.
  query.add("instType", "SPOT").add_optional("after", std::nullopt).add_optional("limit", std::string("5"));
  EXPECT_EQ(query.target("/api/v5/trade/orders-pending"), "/api/v5/trade/orders-pending?instType=SPOT&limit=5");
  // Without pairs there is no trailing question mark; a stray one would change the signed target.
  EXPECT_EQ(Query{}.target("/api/v5/account/balance"), "/api/v5/account/balance");
}

Response reply(int status, std::string body) {
  Response out;
  out.status = status;
  // Uses the HTTP layer's own phrase, which is how status 599 comes to read "<unknown status
  // code>" in the messages below.
  out.reason = platform::http::reason_phrase(status);
  out.body = std::move(body);
  return out;
}

const Venue kCommon{.name = "Coinbase"};
// Overrides both the time-out and the wording of a parse error. The braces are placeholders for
// the venue's name, the parser's message and the body received.
const Venue kOwnForm{.name = "OKX", .timeout = std::chrono::seconds(30),
                     .parse_error = "{venue} response parse error: {error} — body: {body}"};

// Returns the message of the Error that reading the reply must raise. If reading succeeds, the
// test is marked as failed and the empty result lets the caller's comparison carry on.
std::string failure(const Venue& venue, const Response& r, const Envelope& envelope = no_envelope,
                    EmptyBody empty = EmptyBody::parse_error) {
  try {
    read_reply(venue, r, envelope, "GET", empty);
  } catch (const Error& e) {
    return e.what();
  }
  ADD_FAILURE() << "no failure";
  return {};
}

std::exception_ptr failure_error(const Venue& venue, const Response& r) {
  try {
    read_reply(venue, r, no_envelope, "GET", EmptyBody::parse_error);
  } catch (...) {
    // Keeps the exception itself and not just its message, since is_transient is asked about the
    // error object. The pointer keeps it alive after the handler ends.
    return std::current_exception();
  }
  ADD_FAILURE() << "no failure";
  return nullptr;
}

TEST(ReadReply, StatusFirstThenParseThenEnvelope) {
  // Counts how often the envelope check runs. It stays at 0 through the bad statuses and the
  // unparsable body and reaches 1 only with the valid "{}".
  int envelope_calls = 0;
  Envelope refuse = [&](const Json&, std::string_view) {
    ++envelope_calls;
    throw Error("refused");
  };
  // A non-2xx reply is never parsed, JSON or not, and never reaches the envelope.
  EXPECT_EQ(failure(kCommon, reply(401, R"({"code":"1"})"), refuse), R"(Coinbase HTTP 401 Unauthorized: {"code":"1"})");
  EXPECT_EQ(failure(kCommon, reply(503, "<html>")), "Coinbase HTTP 503 Service Unavailable: <html>");
  EXPECT_EQ(failure(kCommon, reply(599, "")), "Coinbase HTTP 599 <unknown status code>: ");
  EXPECT_EQ(failure(kCommon, reply(200, "<html>"), refuse),
            "Coinbase response parse: [json.exception.parse_error.101] parse error at line 1, column 1: syntax "
            "error while parsing value - invalid literal; last read: '<' — body: <html>");
  EXPECT_EQ(envelope_calls, 0);
  EXPECT_EQ(failure(kCommon, reply(200, "{}"), refuse), "refused");
  EXPECT_EQ(envelope_calls, 1);
}

// What each failed reply says about the request: a 4xx and the venue's own
// refusal in a whole reply turn it down; a 5xx or a reply that does not read
// leave open what the venue did.
TEST(ReadReply, EachFailureCarriesItsKind) {
  // Throws for any reply that parses, so the 200 with "{}" counts as refused, while the 200 with
  // HTML fails in parsing first and stays unknown.
  Envelope refuse = [](const Json&, std::string_view) { throw Error("EOrder:Insufficient funds"); };
  const struct {
    Response reply;
    FailureKind kind;
  } cases[] = {
      {reply(400, R"({"error":["EOrder:Insufficient funds"]})"), FailureKind::refused},
      {reply(429, ""), FailureKind::refused},
      {reply(500, ""), FailureKind::unknown},
      {reply(503, "<html>"), FailureKind::unknown},
      {reply(200, "<html>"), FailureKind::unknown},
      {reply(200, "{}"), FailureKind::refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.status_text() + " " + c.reply.body);
    try {
      // A POST, where the kind matters: after refused the venue did not act, but after unknown an
      // order may exist, and sending it again could place it twice.
      read_reply(kCommon, c.reply, refuse, "POST");
      ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
      EXPECT_EQ(failure_kind(e), c.kind);
    }
  }
  // An error with no kind attached counts as unknown, the cautious reading. The overload for an
  // exception pointer is used here and the one for a caught error above.
  EXPECT_EQ(failure_kind(std::make_exception_ptr(Error("x"))), FailureKind::unknown);
  try {
    // The side is checked before any request is built, so the caller can be sure that nothing
    // reached the venue.
    order_side("short");
  } catch (const Error& e) {
    EXPECT_EQ(failure_kind(e), FailureKind::not_sent);
  }
}

TEST(ReadReply, VenueParseFormAndEmptyBody) {
  // The body is eight characters long, so the parser reports column 9, just past its end.
  EXPECT_EQ(failure(kOwnForm, reply(200, "{\"code\":")),
            "OKX response parse error: [json.exception.parse_error.101] parse error at line 1, column 9: syntax "
            "error while parsing value - unexpected end of input; expected '[', '{', or a literal — body: "
            "{\"code\":");
  // An empty 2xx body is a parse error with an empty body part unless the
  // venue reads it as null.
  const std::string empty = failure(kCommon, reply(200, ""));
  EXPECT_EQ(empty,
            "Coinbase response parse: [json.exception.parse_error.101] parse error at line 1, column 1: syntax "
            "error while parsing value - unexpected end of input; expected '[', '{', or a literal — body: ");
  // The same empty body is a value here because the caller asked for null, which suits a DELETE
  // answered with 204.
  EXPECT_EQ(read_reply(kCommon, reply(204, ""), no_envelope, "DELETE", EmptyBody::null), Json(nullptr));
  // A body that is not JSON must not read as a passing network fault.
  EXPECT_FALSE(is_transient(failure_error(kCommon, reply(200, ""))));
  // The body talks of a timeout and a lost connection, but those are the venue's words inside a
  // reply that did arrive, so they must not make the failure look transient. The 503 in the next
  // line makes the same point.
  EXPECT_FALSE(is_transient(failure_error(kCommon, reply(200, "<html>Gateway Timeout: connection lost</html>"))));
  EXPECT_FALSE(is_transient(failure_error(kCommon, reply(503, "upstream connection timed out"))));
}

TEST(ReadReply, EnvelopeIsToldTheMethod) {
  std::string seen;
  // An envelope accepts a reply by returning without a throw, and the parsed value is then handed
  // on to the caller.
  Envelope record = [&](const Json& value, std::string_view method) { seen = std::string(method) + value.dump(); };
  EXPECT_EQ(read_reply(kCommon, reply(200, R"({"b":1,"a":2})"), record, "POST"), Json({{"a", 2}, {"b", 1}}));
  EXPECT_EQ(seen, R"(POST{"a":2,"b":1})");
}

TEST(Body, JsonIsCompactInNameOrder) {
  // Written out of order on purpose: the default JSON object sorts its names, so instId comes
  // first in the text. The ü stays as raw UTF-8 and is not escaped.
  Json value = {{"ordId", "1"}, {"instId", "BTC-USDT"}, {"sz", "0.5"}, {"px", "ü"}};
  auto body = Body::json(value);
  EXPECT_EQ(body.text, R"({"instId":"BTC-USDT","ordId":"1","px":"ü","sz":"0.5"})");
  EXPECT_EQ(body.content_type, "application/json");
  // Form bodies use the same encoding as a query, so the slash in XBT/USD becomes %2F.
  auto form = Body::form(Query{{"nonce", "1"}, {"pair", "XBT/USD"}});
  EXPECT_EQ(form.text, "nonce=1&pair=XBT%2FUSD");
  EXPECT_EQ(form.content_type, "application/x-www-form-urlencoded");
}

// The client over a plain loopback fake, with a signer that records what it
// was given.
struct ClientTest : ::testing::Test {
  fakes::FakeServer venue;
  // Stands still at a known millisecond, so the time in a signed text can be compared exactly.
  platform::runtime::FakeClock clock{1'704'067'200'123};
  // Filled by the signer from recording(), which holds a pointer to this fixture; a client using
  // that signer must not outlive the test.
  std::vector<std::string> signed_texts;

  VenueClient client(Signer signer) {
    return VenueClient(kCommon, Endpoint{venue.base_url()}, std::move(signer), no_envelope, clock);
  }
  Signer recording() {
    return [this](const SignInput& in) {
      signed_texts.push_back(fmt::format("{}|{}|{}|{}", in.now_ms, in.method, in.target(), in.body));
      // Only headers are given and the query part is left out, so the request goes out with the
      // query it already had.
      return Signature{{{"X-Sign", "s"}, {"Content-Type", "application/json"}}};
    };
  }
};

TEST_F(ClientTest, SignsTheExactTargetAndBodySent) {
  venue.on("POST", "/order", fakes::Reply::json({{"ok", true}}));
  auto c = client(recording());
  Query query{{"note", "a b"}};
  Headers extra{{"X-Extra", "1"}};

  // The members are passed as b, a but leave as a, b. The signer has to see that final text, since
  // a signature over any other spelling would not match what the venue receives.
  auto value = block_on(c.signed_post("/order", Body::json({{"b", 1}, {"a", "x"}}), query, extra));

  EXPECT_EQ(value, Json({{"ok", true}}));
  ASSERT_EQ(signed_texts.size(), 1u);
  EXPECT_EQ(signed_texts[0], R"(1704067200123|POST|/order?note=a%20b|{"a":"x","b":1})");
  const auto seen = venue.requests().at(0);
  EXPECT_EQ(seen.target, "/order?note=a%20b");
  EXPECT_EQ(seen.body, R"({"a":"x","b":1})");
  EXPECT_EQ(seen.header("x-sign"), "s");
  EXPECT_EQ(seen.header("x-extra"), "1");
  // The signer's content type stands; the body's is not added twice.
  EXPECT_EQ(seen.headers.count("content-type"), 1u);
}

TEST_F(ClientTest, PublicRequestsAreNotSigned) {
  venue.on("GET", "/ticker", fakes::Reply::json(Json::array()));
  auto c = client(recording());
  Query query{{"symbol", "BTC-USD"}};
  block_on(c.public_get("/ticker", query));
  // The client does have a signer here; whether a request is signed depends on the kind of call,
  // not on a signer being present.
  EXPECT_TRUE(signed_texts.empty());
  const auto seen = venue.requests().at(0);
  EXPECT_EQ(seen.target, "/ticker?symbol=BTC-USD");
  EXPECT_EQ(seen.header("x-sign"), std::nullopt);
}

TEST_F(ClientTest, SignerMayReplaceTheQueryItSigned) {
  venue.on("DELETE", "/api/v3/order", fakes::Reply::json({{"status", "CANCELED"}}));
  // A venue that signs into the query: the signature covers every character
  // before it and is the last parameter.
  auto c = client([](const SignInput& in) {
    std::string query = std::string(in.query) + "&timestamp=" + std::to_string(in.now_ms);
    // The second part replaces the whole query. It starts from in.query, which has no question
    // mark, and the signature goes last.
    return Signature{{{"X-Key", "k"}}, query + "&signature=sig"};
  });
  Query query{{"symbol", "BTCUSDT"}, {"orderId", "7"}};

  block_on(c.signed_delete("/api/v3/order", query));

  const auto seen = venue.requests().at(0);
  EXPECT_EQ(seen.method, "DELETE");
  EXPECT_EQ(seen.target, "/api/v3/order?symbol=BTCUSDT&orderId=7&timestamp=1704067200123&signature=sig");
  // A DELETE without a body must not announce a content type either.
  EXPECT_EQ(seen.body, "");
  EXPECT_EQ(seen.header("content-type"), std::nullopt);
}

TEST_F(ClientTest, SendGivesTheReplyAsItCame) {
  venue.on("GET", "/limited", fakes::Reply::text("slow down", 429));
  auto c = client(recording());
  Call call{"GET", "/limited"};
  // send hands back the 429 without judging it. call and read apply the reply checks and throw, so
  // code that uses send has to look at the status itself.
  auto raw = block_on(c.send(call));
  EXPECT_EQ(raw.status, 429);
  EXPECT_EQ(raw.body, "slow down");
  EXPECT_EQ(test::failure_of(c.call(call)), "Coinbase HTTP 429 Too Many Requests: slow down");
  EXPECT_THROW(c.read(raw, "GET"), Error);
}

TEST_F(ClientTest, EmptyBodyCanBeNullForOneCall) {
  venue.on("DELETE", "/orders/1", fakes::Reply{.status = 204});
  auto c = client(recording());
  Call call{"DELETE", "/orders/1"};
  call.sign = true;
  call.empty_body = EmptyBody::null;
  EXPECT_EQ(block_on(c.call(call)), Json(nullptr));
  // With the choice for this call cleared, the venue's own setting applies again and the same 204
  // becomes a parse error.
  call.empty_body.reset();
  EXPECT_THAT(test::failure_of(c.call(call)), ::testing::StartsWith("Coinbase response parse: "));
}

TEST_F(ClientTest, RepliesNestedTooDeeplyOrBeyondADoubleAreParseErrors) {
  venue.on("GET", "/deep", fakes::Reply::text(std::string(100'000, '[') + std::string(100'000, ']')));
  // Built by a lambda that is called on the spot: 100,000 opened objects around a 1, all properly
  // closed. The text is valid JSON, so only its depth can be the reason for the refusal.
  venue.on("GET", "/deep-object", fakes::Reply::text([] {
    std::string text;
    for (int i = 0; i < 100'000; ++i) text += "{\"a\":";
    return text + "1" + std::string(100'000, '}');
  }()));
  // 1e400 is past the largest double, about 1.8e308, and must be an error and not become infinity.
  venue.on("GET", "/huge", fakes::Reply::text(R"({"price":"1","size":1e400})"));
  auto c = client(recording());
  for (const char* path : {"/deep", "/deep-object"}) {
    const auto message = test::failure_of(c.call(Call{"GET", path}));
    EXPECT_THAT(message, ::testing::StartsWith("Coinbase response parse: ")) << path;
    EXPECT_THAT(message, ::testing::HasSubstr("the value is nested more than 64 levels deep")) << path;
  }
  const auto huge = test::failure_of(c.call(Call{"GET", "/huge"}));
  EXPECT_THAT(huge, ::testing::StartsWith("Coinbase response parse: "));
  EXPECT_THAT(huge, ::testing::HasSubstr("number overflow parsing '1e400'"));
}

TEST(VenueClient, KeepsTheVenuesTimeOutAndRefusesABadCa) {
  // Only constructed and never called, so the unresolvable host does not matter. Its endpoint sets
  // no time-out, so the venue's 30 seconds hold; the 250 ms given to the next client take
  // precedence.
  VenueClient okx(kOwnForm, Endpoint{"https://okx.invalid"}, {}, no_envelope);
  EXPECT_EQ(okx.timeout(), std::chrono::seconds(30));
  VenueClient shortened(kOwnForm, Endpoint{"https://okx.invalid", {}, std::chrono::milliseconds(250)}, {},
                        no_envelope);
  EXPECT_EQ(shortened.timeout(), std::chrono::milliseconds(250));
  // The certificate text is examined in the constructor, so a bad one shows up here and not at the
  // first request.
  EXPECT_THROW(VenueClient(kCommon, Endpoint{"https://x.invalid", "not a certificate"}, {}, no_envelope),
               platform::http::HttpError);
}

}  // namespace
}  // namespace zavro::broker::rest
