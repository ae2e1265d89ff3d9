// The Bitstamp adapter against the loopback Bitstamp: signing, request
// shape, the reading of literal replies, and the failure forms.

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/bitstamp.hpp"
#include "fakes/gate_place.hpp"
#include "fakes/order_sides.hpp"
#include "fakes/fake_bitstamp.hpp"
#include "fakes/venue_fixture.hpp"

namespace zavro::broker::bitstamp {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using platform::runtime::Clock;
using platform::runtime::FakeClock;

// This is the nanosecond time 1704067200000000000 followed by the counter 7, the text that
// nonce_text gives for those two values. Both signatures below were made over it, so they stop
// matching if it changes.
constexpr const char* kNonce = "17040672000000000007";

// python3 -c 'import hmac,hashlib; print(hmac.new(b"test-api-secret", MESSAGE.encode(),
//             hashlib.sha256).hexdigest().upper())'
// (the empty-body one also with: printf '%s' "$message" | openssl dgst -sha256 -hmac test-api-secret)
constexpr const char* kLimitBuySignature = "EFA99BC85532F84143EDD31B4DA74FE3E39673A34D4A595AD285CC37D47BD466";
// The signed message holds the test key, the nonce and kFrozenMs, so a change to one of these or
// to the test secret means that both signatures must be computed again with the command above.
constexpr const char* kBalancesSignature = "CA1D60CE04AE478ED0A9F6C7CB3AEB01285CC44D230EEFAC390634D9C48D382C";

// Each test gets its own fake venue, with the adapter pointed at it. The venue checks the signed
// requests for itself, so a test that only reads a result still proves that the request was
// accepted, because TearDown compares the number of refusals.
class BitstampTest : public fakes::VenueFixture<BitstampAdapter> {
 protected:
  // The venue's time is fixed at kFrozenMs, the same moment the tests expect in the timestamp
  // header. Its check of the request's age then doesn't depend on when the tests run. The base
  // class is built first, so venue exists before bitstamp is tied to it.
  BitstampTest() : bitstamp(venue, {.now_ms = fakes::kFrozenMs}) {}

  // The fixture base declares this hook, and this override decides which credentials its adapter
  // gets. The venue accepts just this key and secret, so tests that want a refusal build their
  // adapter with adapter_with instead.
  std::unique_ptr<BitstampAdapter> make_adapter(rest::Endpoint endpoint, Clock& clock) override {
    return std::make_unique<BitstampAdapter>(Credentials{fakes::kTestKey, fakes::kTestSecret}, std::move(endpoint),
                                             clock);
  }
  // Other credentials or another clock, with the same loopback endpoint. The clock comes in by
  // reference, so a caller should declare it before the adapter, which is then destroyed first.
  std::unique_ptr<BitstampAdapter> adapter_with(Credentials with, Clock& on) {
    return std::make_unique<BitstampAdapter>(std::move(with), endpoint(), on);
  }
  // Every request the adapter makes passes the venue's checks, unless a
  // test sends refused ones on purpose.
  void TearDown() override { EXPECT_EQ(bitstamp.rejections().size(), expected_rejections_); }

  // A test that provokes refusals must set this to their number before it ends, or TearDown fails.
  // Failures such as an unknown order or an unknown pair don't count here: the tests for those
  // leave it at zero.
  std::size_t expected_rejections_ = 0;
  // Besides checking signatures it keeps state that the tests read back: the orders still open,
  // the orders placed and the requests refused.
  fakes::FakeBitstamp bitstamp;
};

// ------------------------------------------------------------ signing

TEST(BitstampSigning, KnownAnswers) {
  // The host is part of what is signed, so a signature made for one host doesn't hold for another.
  // The body is given in its encoded form, just as it is sent.
  const SignParts limit{fakes::kTestKey, "www.bitstamp.net", "/api/v2/buy/btcusd/", kNonce, fakes::kFrozenMs,
                        "amount=0.5&price=100"};
  // The parts run together with no separator: the X-Auth value, the method, host, path, content
  // type, nonce, time in milliseconds, version and body. In the last line the nonce ends at the
  // first 7 and the time 1704067200000 follows directly.
  EXPECT_EQ(signed_message(limit),
            "BITSTAMP test-api-keyPOSTwww.bitstamp.net/api/v2/buy/btcusd/application/x-www-form-urlencoded"
            "170406720000000000071704067200000v2amount=0.5&price=100");
  EXPECT_EQ(sign(limit, fakes::kTestSecret), kLimitBuySignature);

  // No body: no content type in the message either.
  const SignParts empty{fakes::kTestKey, "www.bitstamp.net", "/api/v2/account_balances/", kNonce, fakes::kFrozenMs,
                        ""};
  // The path is followed at once by the nonce. A content type left in here would change the
  // signature, and the venue would refuse the request.
  EXPECT_EQ(signed_message(empty),
            "BITSTAMP test-api-keyPOSTwww.bitstamp.net/api/v2/account_balances/170406720000000000071704067200000v2");
  EXPECT_EQ(sign(empty, fakes::kTestSecret), kBalancesSignature);

  // A time before 1970 signs and travels as 0.
  SignParts early = empty;
  // The nonce is then followed by "0" and "v2", with no minus sign in between.
  early.timestamp_ms = -5;
  EXPECT_THAT(signed_message(early), HasSubstr(std::string(kNonce) + "0v2"));

  // The nonce and the time appear here in the same text as in the signed message. The venue
  // rebuilds the message from these headers, so a difference in form would make the signature
  // fail. The secret itself appears in no header.
  const auto headers = auth_headers(limit, fakes::kTestSecret);
  const rest::Headers expected{{"X-Auth", "BITSTAMP test-api-key"},
                               {"X-Auth-Signature", kLimitBuySignature},
                               {"X-Auth-Nonce", kNonce},
                               {"X-Auth-Timestamp", "1704067200000"},
                               {"X-Auth-Version", "v2"}};
  EXPECT_EQ(headers, expected);
}

// Signing rests on both helpers: hex_upper writes the digest, and host_of finds the host that goes
// into the message.
TEST(BitstampSigning, HexAndHosts) {
  // The length 4 is needed because the text starts with a zero byte, which would otherwise end it
  // at once. The byte 0x0f must keep its leading zero, and 0xab and 0xff must come out as two
  // digits each even where char is signed.
  EXPECT_EQ(hex_upper(std::string("\x00\x0f\xab\xff", 4)), "000FABFF");
  EXPECT_EQ(hex_upper(""), "");
  EXPECT_EQ(host_of("https://www.bitstamp.net"), "www.bitstamp.net");
  EXPECT_EQ(host_of("https://127.0.0.1:4430"), "127.0.0.1");
  // The colons inside the brackets belong to the address. Cutting at the first colon after the
  // scheme would leave just "[".
  EXPECT_EQ(host_of("https://[::1]:4430/x"), "[::1]");
}

TEST(BitstampSigning, NoncesAreTheNanosecondTimeAndACounter) {
  // The two numbers are joined as text and not added, so 5 and 0 give "50".
  EXPECT_EQ(nonce_text(1704067200000000000LL, 7), "17040672000000000007");
  EXPECT_EQ(nonce_text(5, 0), "50");
  std::set<std::string> seen;
  const auto before = std::chrono::system_clock::now().time_since_epoch();
  // The seconds now have ten digits and the nanoseconds start with the same ten. Just the first
  // eight are compared, because the last two can move on while the loop runs.
  const std::string first_digits = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(before).count());
  for (int i = 0; i < 100; ++i) {
    const std::string nonce = next_nonce();
    EXPECT_THAT(nonce, MatchesRegex("[0-9]+"));
    // Nineteen digits of nanoseconds, then the counter.
    EXPECT_GT(nonce.size(), 19u);
    // A nonce that didn't begin with the present time would fail here, for example one made from
    // the counter alone.
    EXPECT_THAT(nonce, StartsWith(first_digits.substr(0, 8)));
    seen.insert(nonce);
  }
  // A set drops duplicates, so a size of 100 proves that the hundred nonces all differ. The
  // counter gives that even when two calls read the same nanosecond time.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(BitstampClient, ProductionHostAndFifteenSeconds) {
  // With nothing but credentials given, the endpoint takes its default, and this test reads that
  // default without sending a request.
  BitstampAdapter adapter({"k", "s"});
  EXPECT_EQ(adapter.client().base_url(), "https://www.bitstamp.net");
  EXPECT_EQ(adapter.client().timeout(), std::chrono::seconds(15));
  EXPECT_TRUE(adapter.has_keys());
  // kKeylessWord in both places means that there are no keys, although some text was given. The
  // keyless test below relies on this to build its adapter.
  EXPECT_FALSE(BitstampAdapter({kKeylessWord, kKeylessWord}).has_keys());
}

// ------------------------------------------------------------ request shape

TEST_F(BitstampTest, AnEmptySignedPostHasNoBodyAndNoContentType) {
  auto balances = run(adapter().get_balances());
  const auto seen = last_request();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/v2/account_balances/");
  // An absent header gives nullopt, which differs from a header that is present but empty. The
  // signed message leaves the content type out in this case, so sending one would contradict the
  // signature.
  EXPECT_EQ(seen.header("content-type"), std::nullopt);
  EXPECT_EQ(seen.body, "");
  EXPECT_EQ(seen.header("x-auth"), "BITSTAMP test-api-key");
  EXPECT_EQ(seen.header("x-auth-version"), "v2");
  EXPECT_EQ(seen.header("x-auth-timestamp"), "1704067200000");
  // The signature is over what was sent: recomputed from the received nonce.
  const std::string nonce = seen.header("x-auth-nonce").value_or("");
  // The adapter makes a new nonce for each request, so no constant can be compared here. The test
  // signs again with the nonce that arrived and with the fixed time.
  const SignParts parts{fakes::kTestKey, "127.0.0.1", "/api/v2/account_balances/", nonce, fakes::kFrozenMs, ""};
  EXPECT_EQ(seen.header("x-auth-signature"), sign(parts, fakes::kTestSecret));
  // The empty ETH row is left out; currencies upper case.
  EXPECT_EQ(OrderedJson(balances).dump(),
            R"([{"currency":"BTC","balance":0.25,"available":0.25},)"
            R"({"currency":"USD","balance":1000.5,"available":900.0}])");
}

TEST_F(BitstampTest, OrdersAreFormBodiesOnTheSidesPath) {
  // The mixed letter case and the slash are there on purpose: the side, the pair and the type must
  // be brought to the venue's form before the path is built. The price 100.0 must go out as "100".
  OrderParams limit{"Buy", "btc/usd", 0.5, "LIMIT", 100.0};
  auto reply = run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Bitstamp, limit));
  // The venue writes the side as text, "0" for a buy and "1" for a sell. parse_orders reads the
  // same two values.
  EXPECT_EQ(reply["type"], "0");
  EXPECT_EQ(reply["market"], "BTC/USD");
  auto seen = last_request();
  // The side is a path segment and not a form field, and a limit order has no segment for its
  // type. A market order puts "market" between the side and the pair.
  EXPECT_EQ(seen.target, "/api/v2/buy/btcusd/");
  EXPECT_EQ(seen.body, "amount=0.5&price=100");
  EXPECT_EQ(seen.header("content-type"), kFormType);
  // Signed text = sent text: the message over the body as received.
  const std::string nonce = seen.header("x-auth-nonce").value_or("");
  // The path and body are taken as the venue received them. If the adapter encoded the form once
  // for signing and again for sending, a small difference between the two would show up here.
  const SignParts parts{fakes::kTestKey, "127.0.0.1", seen.path, nonce, fakes::kFrozenMs, seen.body};
  EXPECT_EQ(seen.header("x-auth-signature"), sign(parts, fakes::kTestSecret));
  ASSERT_EQ(bitstamp.open_orders().size(), 1u);

  // A market order never sends a price, even when one is given; whole
  // numbers have no fraction.
  OrderParams market{"SELL", "ETH-BTC", 2, "market", 9.0};
  // The price 9.0 is given here but must be dropped. The quantity 2 goes out as "2" and not as
  // "2.0".
  reply = run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Bitstamp, market));
  seen = last_request();
  EXPECT_EQ(seen.target, "/api/v2/sell/market/ethbtc/");
  EXPECT_EQ(seen.body, "amount=2");
  EXPECT_EQ(reply["type"], "1");
}

TEST_F(BitstampTest, ListAndCancelAnOpenOrder) {
  // The underscore is the third separator the adapter must remove, after the slash and the hyphen
  // used above. The fraction in 70000.5 must survive the way to the venue and back through the
  // listing.
  OrderParams limit{"sell", "BTC_USD", 0.25, "limit", 70000.5};
  auto reply = run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Bitstamp, limit));
  const std::string id = reply["id"];

  auto orders = run(adapter().get_orders("open"));
  ASSERT_EQ(orders.size(), 1u);
  // The order is matched by the id from the placing reply, so the listing is shown to give ids in
  // the form that get_order and cancel_order take.
  EXPECT_EQ(orders[0].id, id);
  EXPECT_EQ(orders[0].side, "sell");
  EXPECT_EQ(orders[0].currency_pair, "BTC/USD");
  EXPECT_EQ(orders[0].quantity, 0.25);
  EXPECT_EQ(orders[0].price, 70000.5);
  // One signed request with an empty body fetches the open orders of all pairs, so each order must
  // carry its own currency pair.
  EXPECT_EQ(last_request().target, "/api/v2/open_orders/all/");
  EXPECT_EQ(last_request().body, "");

  // Cancelled still lists the open orders; filled and closed send nothing.
  EXPECT_EQ(run(adapter().get_orders("canceled")).size(), 1u);
  // The count is taken just before the two calls, so the comparison after them proves that both
  // gave an empty list without asking the venue. The word is matched in any letter case, as
  // "FILLED" shows.
  const auto before = venue.request_count();
  EXPECT_TRUE(run(adapter().get_orders("FILLED")).empty());
  EXPECT_TRUE(run(adapter().get_orders("closed")).empty());
  EXPECT_EQ(venue.request_count(), before);

  // The default lookup finds only open orders.
  auto found = run(adapter().get_order(id));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, "open");

  run(adapter().cancel_order(id));
  EXPECT_EQ(last_request().target, "/api/v2/cancel_order/");
  EXPECT_EQ(last_request().body, "id=" + id);
  // The venue's own list is checked as well, because a cancel call that merely returns without a
  // failure wouldn't prove that the order is gone.
  EXPECT_TRUE(bitstamp.open_orders().empty());
  // A second cancel reaches the venue and is refused with a reason. The reason is written as JSON,
  // so the quotation marks around the text stay in the message.
  EXPECT_EQ(test::failure_of(adapter().cancel_order(id)), R"(Bitstamp error: "Order not found")");
  // An order that is no longer open gives an empty result and not a failure, so callers must test
  // the result before they use it.
  EXPECT_FALSE(run(adapter().get_order(id)));
}

TEST_F(BitstampTest, PublicCallsCarryNoCredentials) {
  // This adapter holds keys, so the missing auth headers below show that the public calls leave
  // them out by choice. USDT is read as USD, which is why the ticker for btcusd answers.
  auto price = run(adapter().get_price("BTC/USDT"));
  // The result names the venue's symbol and not the pair the caller wrote.
  EXPECT_EQ(price.pair, "btcusd");
  EXPECT_EQ(price.last, 65000.1);
  EXPECT_EQ(price.bid, 64999.9);
  EXPECT_EQ(price.ask, 65000.2);
  EXPECT_EQ(price.high, 66000);
  EXPECT_EQ(price.low, 63000.5);
  EXPECT_EQ(price.volume, 1234.5);
  auto seen = last_request();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/api/v2/ticker/btcusd/");
  EXPECT_EQ(seen.header("x-auth"), std::nullopt);
  EXPECT_EQ(seen.header("x-auth-signature"), std::nullopt);

  auto book = run(adapter().get_orderbook("eth-btc"));
  EXPECT_EQ(last_request().target, "/api/v2/order_book/ethbtc/");
  EXPECT_EQ(book.pair, "ethbtc");
  ASSERT_EQ(book.bids.size(), 2u);
  EXPECT_EQ(book.best_bid, 64999.9);
  EXPECT_EQ(book.best_ask, 65000.2);
  // The totals are texts with eight decimals, summed over the quantities on one side of the book,
  // while the best prices are numbers.
  EXPECT_EQ(book.total_bid_qty, "2.30000000");
  EXPECT_EQ(book.total_ask_qty, "1.80000000");

  auto instruments = run(adapter().get_instruments());
  EXPECT_EQ(last_request().target, "/api/v2/trading-pairs-info/");
  ASSERT_EQ(instruments.size(), 2u);
  EXPECT_EQ(instruments[0].symbol, "btcusd");
}

TEST_F(BitstampTest, APairOrIdCannotReshapeTheRequest) {
  // Encoded into the path segment: the venue knows no such pair, and no
  // other path or parameter is reached.
  OrderParams odd{"buy", "btc/../sell/usd", 1, "limit", 2.0};
  auto message = test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Bitstamp, odd));
  EXPECT_THAT(message, StartsWith("Bitstamp HTTP 404 Not Found"));
  // The slashes are taken out as separators before the path is built, so "btc/../sell/usd" becomes
  // the single segment "btc..sellusd". Dots inside a longer segment don't step up a level.
  EXPECT_EQ(last_request().path, "/api/v2/buy/btc..sellusd/");
  OrderParams query{"buy", "btc?x=1#", 1, "market", std::nullopt};
  message = test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Bitstamp, query));
  // The question mark, equals sign and hash are percent-encoded. Left bare, the first would start
  // a query and the last would cut off the rest of the target.
  EXPECT_EQ(last_request().target, "/api/v2/buy/market/btc%3Fx%3D1%23/");
  // The message ends after the colon and space because the venue's 404 reply has an empty body.
  EXPECT_EQ(test::failure_of(adapter().get_price("btc usd?")), "Bitstamp HTTP 404 Not Found: ");
  EXPECT_EQ(last_request().target, "/api/v2/ticker/btc%20usd%3F/");

  // An id cannot add form fields; the signature covers the encoded body.
  message = test::failure_of(adapter().cancel_order("1&amount=5"));
  // The reason is an object here and not a text, so it is written out as JSON.
  EXPECT_EQ(message, R"(Bitstamp error: {"id":["Enter a whole number."]})");
  // The ampersand becomes %26 and the equals sign %3D, so the venue reads one field named id that
  // holds the whole text, and no amount field.
  EXPECT_EQ(last_request().body, "id=1%26amount%3D5");
}

TEST_F(BitstampTest, TheVenueRefusesAWrongSignatureKeyOrTime) {
  // A case changes one thing, the secret, the key or the clock, and leaves the others right, so
  // the venue's code shows which check refused it.
  struct Case {
    const char* name;
    Credentials credentials;
    std::int64_t clock_ms;
    const char* message;
  };
  // The venue's time stays at kFrozenMs. In the third case the adapter's clock is 150001
  // milliseconds behind it, one millisecond more than two and a half minutes.
  const Case cases[] = {
      {"wrong secret", {fakes::kTestKey, "another-secret"}, fakes::kFrozenMs,
       R"(Bitstamp HTTP 403 Forbidden: {"code":"API0005","reason":"Invalid signature","status":"error"})"},
      {"unknown key", {"another-key", fakes::kTestSecret}, fakes::kFrozenMs,
       R"(Bitstamp HTTP 403 Forbidden: {"code":"API0001","reason":"API key not found","status":"error"})"},
      {"clock far behind", {fakes::kTestKey, fakes::kTestSecret}, fakes::kFrozenMs - 150'001,
       R"(Bitstamp HTTP 403 Forbidden: {"code":"API0010","reason":"Timestamp too old","status":"error"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock other(c.clock_ms);
    // The adapter is new for each case and is destroyed before the clock that it was given, as
    // other is declared first.
    auto refused = adapter_with(c.credentials, other);
    const std::string message = test::failure_of(refused->get_balances());
    EXPECT_EQ(message, c.message);
    EXPECT_THAT(message, Not(HasSubstr(c.credentials.api_secret)));
    // The fallback is "?" and not an empty text, because an empty text is found in every message
    // and would make the check below fail for the wrong reason.
    const auto signature = last_request().header("x-auth-signature").value_or("?");
    EXPECT_THAT(message, Not(HasSubstr(signature)));
  }
  // One refusal for each of the three cases. A new case in the table that the venue refuses needs
  // this number raised.
  expected_rejections_ = 3;
}

TEST_F(BitstampTest, AKeylessAdapterNeverSigns) {
  auto keyless = adapter_with({kKeylessWord, kKeylessWord}, clock);
  // The text names the two settings the user has to add, so it must change together with their
  // names.
  const std::string refused =
      "Bitstamp has no API keys in this adapter: add bitstamp_api_key and bitstamp_secret_key to trade or read the "
      "account";
  EXPECT_EQ(test::failure_of(keyless->get_balances()), refused);
  EXPECT_EQ(test::failure_of(keyless->get_orders("open")), refused);
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(*keyless, helix::platform::PlatformId::Bitstamp, {"buy", "btcusd", 1, "limit", 1.0})), refused);
  EXPECT_EQ(test::failure_of(keyless->cancel_order("1")), refused);
  // The four account calls above failed in the adapter itself, and nothing was sent without a
  // signature.
  EXPECT_EQ(venue.request_count(), 0u);

  // Public data still works without keys, and the request carries no auth header.
  auto price = run(keyless->get_price("ETHUSD"));
  EXPECT_EQ(price.last, 65000.1);
  EXPECT_EQ(last_request().header("x-auth"), std::nullopt);
}

// ------------------------------------------------------------ small readers

TEST(BitstampReaders, PairsToSymbols) {
  // The separators are removed, the letters are made lower case, and a USDT or USDC at the end is
  // read as USD. Five spellings thus reach one symbol.
  for (const char* pair : {"BTC/USDT", "btc-usdc", "BTC_USD", "BTCUSD", "btcusd"}) EXPECT_EQ(to_symbol(pair), "btcusd") << pair;
  EXPECT_EQ(to_symbol("ETH/BTC"), "ethbtc");
  // A text that is nothing but the stablecoin name is shortened too, and doesn't end up empty.
  EXPECT_EQ(to_symbol("usdt"), "usd");
  EXPECT_EQ(to_symbol("usd"), "usd");
  EXPECT_EQ(to_symbol("EUR/USDC"), "eurusd");
  // api_path encodes each segment by itself and adds the closing slash. The pair didn't pass
  // through to_symbol here, so its slash is still there and becomes %2F instead of starting a new
  // segment.
  EXPECT_EQ(api_path({"buy", "market", "btc/usd"}), "/api/v2/buy/market/btc%2Fusd/");
}

TEST(BitstampReaders, OrderRequests) {
  struct Case {
    OrderParams params;
    const char* path;
    const char* body;
  };
  // The numbers test the writing of amounts: 0.00000001 and 1e21 must come out in plain digits,
  // since an exponent form would differ from the text expected in the body. No price field is
  // written for a market order.
  const Case cases[] = {
      {{"buy", "BTC/USD", 0.5, "limit", 100.0}, "/api/v2/buy/btcusd/", "amount=0.5&price=100"},
      {{"SELL", "eth_btc", 2.0, "Market", std::nullopt}, "/api/v2/sell/market/ethbtc/", "amount=2"},
      {{"buy", "btcusd", 0.00000001, "limit", 12345.678}, "/api/v2/buy/btcusd/", "amount=0.00000001&price=12345.678"},
      {{"buy", "btcusd", 1e21, "market", std::nullopt}, "/api/v2/buy/market/btcusd/", "amount=1000000000000000000000"},
  };
  for (const auto& c : cases) {
    // order_request is a plain function with no network behind it, so the path and the form can be
    // checked without a venue.
    const auto request = order_request(c.params);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.form.text(), c.body);
  }

  struct Bad {
    OrderParams params;
    const char* message;
  };
  // The messages repeat the caller's own spelling, as with "Stop", although the side and the type
  // are compared without regard to letter case.
  const Bad bad[] = {
      {{"hold", "btcusd", 1, "limit", 1.0}, "invalid side: hold"},
      {{"buy", "btcusd", 1, "limit", std::nullopt}, "limit order requires price"},
      {{"buy", "btcusd", 1, "Stop", 1.0}, "unsupported order type: Stop"},
  };
  for (const auto& b : bad) {
    try {
      order_request(b.params);
      // This line is reached just when order_request didn't throw. Without it a bad order that was
      // accepted would pass unnoticed.
      ADD_FAILURE() << b.message;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
}

// These are the refusals of order_request again, now through the whole placing call. The zero
// count at the end shows that the check comes before the request and not after it.
TEST_F(BitstampTest, OrderChecksRunBeforeAnythingIsSent) {
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Bitstamp, {"Short", "btcusd", 1, "limit", 1.0})), "invalid side: Short");
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Bitstamp, {"buy", "btcusd", 1, "LIMIT", std::nullopt})),
            "limit order requires price");
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Bitstamp, {"buy", "btcusd", 1, "IOC", 1.0})), "unsupported order type: IOC");
  EXPECT_EQ(venue.request_count(), 0u);
}

TEST_F(BitstampTest, SidesInAnyLetterCaseAndNothingElse) {
  // The helper gets four things: the table of sides, a way to place an order with a given side,
  // the request count, and the side that the venue saw last. It can then tell a side that was
  // refused from one that was sent.
  fakes::expect_sides(
      fakes::exchange_sides(),
      [&](const std::string& side) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Bitstamp, {side, "btcusd", 0.001, "limit", 1.5})); },
      [&] { return venue.request_count(); },
      [&] {
        // "/api/v2/{side}/btcusd/ amount=…"
        const std::string order = bitstamp.placed().back();
        // The prefix "/api/v2/" has 8 characters, so the side starts at position 8 and runs to the
        // next slash. For "/api/v2/buy/btcusd/" that slash is at 11, and 11 - 8 = 3 characters
        // give "buy".
        return order.substr(8, order.find('/', 8) - 8);
      });
}

TEST_F(BitstampTest, NoQuantityButAPositiveNumberIsSent) {
  // A market order needs no price, so the quantity is the one thing in this order that can be
  // refused. The request count shows whether something was sent all the same.
  fakes::expect_quantities_refused([&](double q) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Bitstamp, {"sell", "btcusd", q, "market", std::nullopt})); },
                                   [&] { return venue.request_count(); });
}

// ------------------------------------------------------------ parsers

TEST(BitstampParsing, Balances) {
  const Json reply = Json::parse(R"([
    {"currency":"btc","total":"0.5","available":"0.25","reserved":"0.25"},
    {"currency":"usd","total":"0.00","available":"0.00"},
    {"currency":"eur","total":12,"available":null},
    {"currency":"xrp","available":"3"},
    {"currency":7,"total":"1","available":"1"},
    "odd", null
  ])");
  // Numbers are read from text or from JSON numbers, and a missing or null one counts as 0. The
  // usd row is dropped because both its values are 0, while xrp stays for its 3 available. A
  // currency that isn't text becomes empty, and rows that aren't objects are skipped.
  EXPECT_EQ(OrderedJson(parse_balances(reply)).dump(),
            R"([{"currency":"BTC","balance":0.5,"available":0.25},)"
            R"({"currency":"EUR","balance":12.0,"available":0.0},)"
            R"({"currency":"XRP","balance":0.0,"available":3.0},)"
            R"({"currency":"","balance":1.0,"available":1.0}])");
  // An object in place of the list gives no balances and no failure.
  EXPECT_TRUE(parse_balances(Json::parse(R"({"status":"ok"})")).empty());
}

TEST(BitstampParsing, TickerNumbersAndOptionalNumbers) {
  // The fields mix the forms a number can take: text, a plain number, unreadable text, empty text
  // and null.
  const Json reply = Json::parse(R"({"ask":"1.5","bid":2,"last":"x","high":"","low":null,"volume":"7"})");
  const auto price = parse_ticker(reply, "btcusd");
  EXPECT_EQ(price.ask, 1.5);
  EXPECT_EQ(price.bid, 2);
  // Unlike a balance, an unreadable price stays empty and doesn't become 0, so a caller can't
  // mistake it for a real price of zero.
  EXPECT_EQ(price.last, std::nullopt);
  EXPECT_EQ(price.high, std::nullopt);
  EXPECT_EQ(price.low, std::nullopt);
  EXPECT_EQ(price.volume, 7);
  EXPECT_EQ(parse_ticker(Json::array(), "x").ask, std::nullopt);
}

TEST(BitstampParsing, BookLevelsAndTotals) {
  // A level needs a price and a quantity. ["99"] and "odd" are left out, and the third item of the
  // last level is ignored.
  const Json reply = Json::parse(R"({"bids":[["100","1.5"],["99"],"odd",[98,0.25,"extra"]],"asks":{"a":1}})");
  const auto book = parse_book(reply, "btcusd");
  ASSERT_EQ(book.bids.size(), 2u);
  EXPECT_EQ(book.bids[1].price, 98);
  // The two levels that remain add up to 1.5 + 0.25 = 1.75. The dropped level at 99 adds nothing.
  EXPECT_EQ(book.total_bid_qty, "1.75000000");
  EXPECT_TRUE(book.asks.empty());
  EXPECT_EQ(book.best_bid, 100);
  EXPECT_EQ(book.best_ask, std::nullopt);
  // The spread needs a best price on both sides, and the asks are empty here because the reply
  // held an object where the list belongs.
  EXPECT_EQ(book.spread, std::nullopt);
  EXPECT_EQ(book.last_updated, std::nullopt);
}

TEST(BitstampParsing, OpenOrders) {
  const Json reply = Json::parse(R"([
    {"id":"42","type":"1","amount":"0.5","price":100,"currency_pair":"BTC/USD","datetime":"2024-01-01 00:00:00"},
    {"id":43,"type":"0","amount":1,"price":"2"},
    {"id":18446744073709551615,"type":1,"amount":"x"},
    {"id":1.5,"type":"2"}
  ])");
  const auto orders = parse_orders(reply);
  // Unlike the rows of a balance list, an order with unreadable fields is kept, so the count still
  // matches what the venue reported.
  ASSERT_EQ(orders.size(), 4u);
  EXPECT_EQ(orders[0].id, "42");
  EXPECT_EQ(orders[0].side, "sell");
  EXPECT_EQ(orders[0].status, "open");
  EXPECT_EQ(orders[0].quantity, 0.5);
  EXPECT_EQ(orders[0].price, 100);
  // The amount is worked out as quantity times price, 0.5 * 100 = 50. With the fees at 0 the net
  // amount is the same.
  EXPECT_EQ(orders[0].amount, 50);
  EXPECT_EQ(orders[0].net_amount, 50);
  EXPECT_EQ(orders[0].fees, 0);
  EXPECT_EQ(orders[0].currency_pair, "BTC/USD");
  EXPECT_EQ(orders[0].created_at, "2024-01-01 00:00:00");
  // Fields that the listing doesn't fill stay empty and don't become 0 or an empty text.
  EXPECT_EQ(orders[0].order_id, std::nullopt);
  EXPECT_EQ(orders[0].filled, std::nullopt);
  // A whole-number id is turned into text, so both id forms of the venue end up alike. The
  // fraction 1.5 in the last row isn't taken as an id.
  EXPECT_EQ(orders[1].id, "43");
  EXPECT_EQ(orders[1].side, "buy");
  EXPECT_EQ(orders[1].amount, 2);
  EXPECT_EQ(orders[2].id, "");    // beyond the signed 64-bit range
  EXPECT_EQ(orders[2].side, "");  // a number, not the text "1"
  EXPECT_EQ(orders[3].id, "");
  EXPECT_TRUE(parse_orders(Json::parse(R"({"status":"ok"})")).empty());
}

TEST(BitstampParsing, Instruments) {
  const Json reply = Json::parse(R"([
    {"name":"BTC/USD","url_symbol":"btcusd","trading":"Enabled"},
    {"name":"ETH/BTC/X","url_symbol":"ethbtc","trading":"Enabled"},
    {"name":"LUNAUSD","url_symbol":"lunausd","trading":"Enabled"},
    {"name":"/USD","url_symbol":"usd","trading":"Enabled"},
    {"name":"XRP/","url_symbol":"xrp","trading":"Enabled"},
    {"name":"LTC/USD","url_symbol":"ltcusd","trading":"Disabled"},
    {"name":"SOL/USD","url_symbol":"","trading":"Enabled"},
    {"name":"ADA/USD","url_symbol":"adausd","trading":true}
  ])");
  // Two of the eight rows remain. The name is split at its first slash, so "ETH/BTC/X" gives ETH
  // and "BTC/X". A row is dropped when its name has no slash or an empty half, when its symbol is
  // empty, or when trading isn't the text "Enabled"; the value true doesn't count.
  EXPECT_EQ(OrderedJson(parse_instruments(reply)).dump(),
            R"([{"symbol":"btcusd","base":"BTC","quote":"USD","kind":"spot"},)"
            R"({"symbol":"ethbtc","base":"ETH","quote":"BTC/X","kind":"spot"}])");
  EXPECT_TRUE(parse_instruments(Json::object()).empty());
}

// ------------------------------------------------------------ failures

TEST_F(BitstampTest, SignedFailureForms) {
  // The shared rows are filled in with the adapter's two message patterns, one for an HTTP error
  // status and one for a body that can't be parsed. The rows added below are particular to this
  // venue.
  auto rows = fakes::reply_failures("/api/v2/account_balances/", "Bitstamp HTTP {}: {}",
                                    "Bitstamp response parse: {} — body: {}");
  rows.push_back({"a text reason keeps its quotation marks",
                  fakes::Reply::text(R"({"status":"error","reason":"Invalid nonce","code":"API0004"})"),
                  R"(Bitstamp error: "Invalid nonce")"});
  // The body is quoted just as it arrived, with its spaces, and isn't written anew from the parsed
  // JSON.
  rows.push_back({"no reason: the whole body",
                  fakes::Reply::text(R"({"status": "error", "code": "API0099"})"),
                  R"(Bitstamp error: {"status": "error", "code": "API0099"})"});
  // The HTTP status is looked at before the error envelope, so a 403 keeps its status in the
  // message even when the body has a reason.
  rows.push_back({"a refusal with an error status keeps the status form",
                  fakes::Reply::text(R"({"status":"error","reason":"Invalid signature","code":"API0005"})", 403),
                  R"(Bitstamp HTTP 403 Forbidden: {"status":"error","reason":"Invalid signature","code":"API0005"})"});
  expect_failures("POST", "/api/v2/account_balances/", rows,
                  [](BitstampAdapter& a) -> Task<void> { co_await a.get_balances(); });
}

TEST_F(BitstampTest, OrderFailureForms) {
  auto rows = fakes::reply_failures("/api/v2/buy/btcusd/", "Bitstamp HTTP {}: {}",
                                    "Bitstamp response parse: {} — body: {}");
  // The reason is an object with lists of texts by field. It is written whole, because picking out
  // one text could lose the others.
  rows.push_back({"per-field errors are written whole",
                  fakes::Reply::text(R"({"status":"error","reason":{"__all__":["You need 105.00 USD to open that )"
                                     R"(order. You have only 0.00 USD available."]}})"),
                  R"(Bitstamp error: {"__all__":["You need 105.00 USD to open that order. You have only 0.00 USD )"
                  R"(available."]})"});
  expect_failures("POST", "/api/v2/buy/btcusd/", rows, [](BitstampAdapter& a) -> Task<void> {
    OrderParams params{"buy", "btcusd", 1, "limit", 105.0};
    co_await zavro::fakes::gate_place(a, helix::platform::PlatformId::Bitstamp, params);
  });
}

TEST_F(BitstampTest, MarketDataFailureForms) {
  // No envelope rows are added here, since public replies aren't searched for one, as the next
  // test shows.
  auto rows = fakes::reply_failures("/api/v2/ticker/btcusd/", "Bitstamp HTTP {}: {}",
                                    "Bitstamp response parse: {} — body: {}");
  expect_failures("GET", "/api/v2/ticker/btcusd/", rows,
                  [](BitstampAdapter& a) -> Task<void> { co_await a.get_price("btcusd"); });
}

TEST_F(BitstampTest, APublicErrorStatusAndOddShapesAreNoFailure) {
  // Only signed replies are looked at for the venue's error envelope.
  venue.on("GET", "/api/v2/ticker/btcusd/", fakes::Reply::text(R"({"status":"error","reason":"x"})"));
  // The reply is valid JSON without an ask field, so the price comes back with empty numbers and
  // no failure.
  EXPECT_EQ(run(adapter().get_price("btcusd")).ask, std::nullopt);
  venue.on("POST", "/api/v2/account_balances/", fakes::Reply::text(R"({"status":"ok"})"));
  EXPECT_TRUE(run(adapter().get_balances()).empty());
  venue.on("POST", "/api/v2/open_orders/all/", fakes::Reply::text("null"));
  // A body of null parses as JSON, so it isn't a parse failure. It just isn't a list, and no
  // orders are read from it.
  EXPECT_TRUE(run(adapter().get_orders("open")).empty());
  // A status that is not the text "error" is no refusal.
  venue.on("POST", "/api/v2/cancel_order/", fakes::Reply::text(R"({"status":"Error"})"));
  // The comparison is exact in its letter case: "Error" passes where "error" would be a refusal.
  EXPECT_NO_THROW(run(adapter().cancel_order("1")));
}

}  // namespace
}  // namespace zavro::broker::bitstamp
