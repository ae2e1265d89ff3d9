// The Bitfinex adapter against the loopback Bitfinex: signing and nonces,
// request shape, the reading of positional replies, and the failure forms.

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/bitfinex.hpp"
#include "fakes/gate_place.hpp"
#include "fakes/order_sides.hpp"
#include "fakes/fake_bitfinex.hpp"
#include "fakes/venue_fixture.hpp"

namespace zavro::broker::bitfinex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using nlohmann::json;
using platform::runtime::Clock;

// printf '%s' "/api/v2/auth/r/wallets1704067200000{}" | openssl dgst -sha384 -hmac 'test-api-secret'
constexpr const char* kWalletsSignature =
    "a0924d3a1763470aaf49e991624ada5ad940b68f4ff3a8415ca2dacfc164708bac84334d91c4fbf6d02a8db3130b8e84";
// ... over "/api/v2/auth/w/order/submit1704067200001" and the limit body below.
constexpr const char* kOrderSignature =
    "a214da1da518ef3e91c945a7271bf2620f3cedcf79f3352d404afd5cc8e6dbba00e878c3913f955391dd8a9f5d40bd78";
// This exact text is what kOrderSignature signs. A change to the key order, spacing or number
// format needs a new signature as well.
constexpr const char* kLimitBody = R"({"amount":"-0.5","price":"30000","symbol":"tBTCUSD","type":"EXCHANGE LIMIT"})";

// Runs an adapter with test keys against the fake venue on a fake clock. Since the clock stands
// still and the nonce counter restarts for each test, nonces and signatures are predictable down
// to the last digit. TearDown then checks that the fake refused exactly as many requests as the
// test announced.
class BitfinexTest : public fakes::VenueFixture<BitfinexAdapter> {
 protected:
  // NONCE is shared by all adapters in the process. Without the reset, a value left by an earlier
  // test would push the first nonce past the frozen clock time and break the known signatures.
  BitfinexTest() : bitfinex(venue, {}) { NONCE = 0; }

  std::unique_ptr<BitfinexAdapter> make_adapter(rest::Endpoint endpoint, Clock& clock) override {
    return std::make_unique<BitfinexAdapter>(Credentials{fakes::kTestKey, fakes::kTestSecret}, std::move(endpoint),
                                             clock);
  }
  // Builds a second adapter with other keys, or another clock in the overload below, against the
  // same server. It still draws its nonces from the shared counter.
  std::unique_ptr<BitfinexAdapter> adapter_with(Credentials with) { return adapter_with(std::move(with), clock); }
  std::unique_ptr<BitfinexAdapter> adapter_with(Credentials with, Clock& on) {
    return std::make_unique<BitfinexAdapter>(std::move(with), endpoint(), on);
  }
  void TearDown() override { EXPECT_EQ(bitfinex.rejections().size(), expected_rejections_); }

  // Counts refused credentials, not every error reply: cancelling an unknown order fails at the
  // venue, yet that test leaves this at 0.
  std::size_t expected_rejections_ = 0;
  fakes::FakeBitfinex bitfinex;
};

// ------------------------------------------------------------ signing

TEST(BitfinexSigning, KnownAnswers) {
  struct Case {
    const char* name;
    const char* path;
    const char* nonce;
    const char* body;
    const char* secret;
    const char* expected;
  };
  const Case cases[] = {
      {"wallets, empty object", "v2/auth/r/wallets", "1704067200000", "{}", "test-api-secret", kWalletsSignature},
      {"an order body", "v2/auth/w/order/submit", "1704067200001", kLimitBody, "test-api-secret", kOrderSignature},
      // printf '%s' "/api/v2/auth/r/wallets1{}" | openssl dgst -sha384 -hmac 'test-api-secret '
      {"a trailing space in the secret is part of the key", "v2/auth/r/wallets", "1", "{}", "test-api-secret ",
       "36cc9c5d3d9c316c76cb39051d9b7d439a1ea7d18bcdfc53c768f4d5aa7d36491c5581a11a1b2b101aaa8ac52825cd4e"},
  };
  // The signed message is "/api/", the path, the nonce and the body joined without separators, as
  // in "/api/v2/auth/r/wallets1{}". Its HMAC-SHA384 is written as lower-case hex. The secret is
  // used byte for byte, so trimming it would change the result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sign(c.path, c.nonce, c.body, c.secret), c.expected);
  }
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once. The bytes ab and ff check that values above 7f still give exactly two digits each.
  EXPECT_EQ(hex(std::string("\x00\x0f\xab\xff", 4)), "000fabff");
}

TEST(BitfinexSigning, HeadersCarryNonceKeyAndSignature) {
  // The path has a leading slash here while sign() takes it without one, yet both must lead to the
  // same signature.
  const rest::SignInput in{fakes::kFrozenMs, "POST", "/v2/auth/r/wallets", "", "{}"};
  // The nonce is passed separately from the time in the input, because it may have to run ahead of
  // the clock.
  auto signature = sign_request(in, 1704067200000ULL, {"k", fakes::kTestSecret});
  EXPECT_THAT(signature.headers, ElementsAre(Pair("bfx-nonce", "1704067200000"), Pair("bfx-apikey", "k"),
                                             Pair("bfx-signature", kWalletsSignature)));
  // All the credentials go into headers, so the query is left as it was.
  EXPECT_EQ(signature.query, std::nullopt);
}

TEST(BitfinexSigning, NoncesRiseStrictlyAcrossClockStepsAndThreads) {
  NONCE = 0;
  // A nonce is the clock time or the last nonce plus one, whichever is greater. After 1000 and
  // 1001, a clock reading 500 gives 1002, while a reading of 5000 jumps straight to 5000.
  EXPECT_EQ(next_nonce(1000), 1000u);
  EXPECT_EQ(next_nonce(1000), 1001u);  // same millisecond
  EXPECT_EQ(next_nonce(500), 1002u);   // the clock stepped back
  EXPECT_EQ(next_nonce(-5), 1003u);    // before 1970 reads as 0
  EXPECT_EQ(next_nonce(5000), 5000u);

  // Many threads at one frozen millisecond: every nonce distinct.
  NONCE = 0;
  constexpr int kThreads = 4, kEach = 500;
  // Sized before the threads start, so that each thread appends to its own list and no lock is
  // needed around the results.
  std::vector<std::vector<std::uint64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < kEach; ++i) seen[t].push_back(next_nonce(7));
    });
  // The lists may be read only after every thread has finished.
  for (auto& thread : threads) thread.join();
  std::vector<std::uint64_t> all;
  for (const auto& list : seen) {
    // Each thread must see its own nonces in rising order. Equal neighbours would pass this check
    // and are caught by the search for duplicates below.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    all.insert(all.end(), list.begin(), list.end());
  }
  std::sort(all.begin(), all.end());
  // Sorting has put equal values side by side, so finding no equal neighbours proves all nonces
  // distinct.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.front(), 7u);
  // Four threads with 500 calls each give 2000 distinct values from 7 to 2006, which leaves no
  // room for gaps.
  EXPECT_EQ(all.back(), 7u + kThreads * kEach - 1);
}

TEST(BitfinexClient, ProductionHostAndFifteenSeconds) {
  // With keys alone, the adapter falls back to its default endpoint. Nothing is sent here, so the
  // real host is not contacted.
  BitfinexAdapter adapter({"k", "s"});
  EXPECT_EQ(adapter.client().base_url(), "https://api.bitfinex.com");
  EXPECT_EQ(adapter.client().timeout(), std::chrono::seconds(15));
  EXPECT_TRUE(adapter.has_keys());
  // The placeholder word in both fields is what marks an adapter as keyless.
  EXPECT_FALSE(BitfinexAdapter({kKeylessWord, kKeylessWord}).has_keys());
}

// ------------------------------------------------------------ symbols

TEST(BitfinexSymbols, PairsToVenueSymbols) {
  // Slash, dash and underscore are dropped, letters are raised, a final USDT or USDC becomes USD,
  // and "t" goes in front. So "eth_usdt" turns into ETHUSDT, then ETHUSD, then tETHUSD. A colon or
  // a space stays. A leading small "t" is not enough to count as the prefix: "trx/usd" still gets
  // one, while "tTRXUSD" is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"BTC/USDT", "tBTCUSD"}, {"btc-usdc", "tBTCUSD"},   {"tBTCUSD", "tBTCUSD"}, {"eth_usdt", "tETHUSD"},
      {"BTCUSDC", "tBTCUSD"},  {"USD", "tUSD"},           {"DOGE:USD", "tDOGE:USD"}, {"ETH/BTC", "tETHBTC"},
      {"USDT", "tUSD"},        {"TRXUSD", "tTRXUSD"},     {"trx/usd", "tTRXUSD"}, {"tTRXUSD", "tTRXUSD"},
      {"tDOGE:USD", "tDOGE:USD"}, {"btc usd", "tBTC USD"},
  };
  for (const auto& [pair, symbol] : cases) EXPECT_EQ(to_symbol(pair), symbol) << pair;
}

// ------------------------------------------------------------ parsers

TEST(BitfinexParsing, WalletsKeepNonEmptyExchangeRows) {
  // Columns 0, 1, 2 and 4 are the wallet type, currency, balance and available amount. Only
  // exchange rows with a readable, non-zero balance survive, which drops ETH at 0, EUR with "abc",
  // LTC with true and ADA with no balance. A null or absent available amount takes the balance, as
  // for BTC and XRP, but an unreadable one such as "bad" becomes 0.
  const json reply = json::parse(R"([
    ["exchange", "btc", "0.5", 0, null],
    ["margin", "USD", 10, 0, 10],
    ["exchange", "ETH", 0, 0, 0],
    ["exchange", "USD", 100, 0, 40.5, null, null],
    ["exchange", "XRP", "1.5"],
    ["exchange", "EUR", "abc", 0, 1],
    ["exchange", "LTC", true, 0, 1],
    ["exchange", "SOL", 2, 0, "bad"],
    ["exchange", 7, 3, 0, {}],
    ["exchange", "ADA"],
    "exchange",
    ["funding", "USD", 5, 0, 5]
  ])");
  // Comparing the dumped text checks the field names and their order along with the values.
  EXPECT_EQ(OrderedJson(parse_balances(reply)).dump(),
            R"([{"currency":"BTC","balance":0.5,"available":0.5},)"
            R"({"currency":"USD","balance":100.0,"available":40.5},)"
            R"({"currency":"XRP","balance":1.5,"available":1.5},)"
            R"({"currency":"SOL","balance":2.0,"available":0.0},)"
            R"({"currency":"","balance":3.0,"available":0.0}])");
  EXPECT_TRUE(parse_balances(json::object()).empty());
}

TEST(BitfinexParsing, TickerByIndex) {
  // The row has no names: bid is at index 0, ask at 2, last at 6, volume at 7, high at 8 and low
  // at 9. Numbers given as text, such as "2.5", are read too.
  auto full = parse_ticker(json::parse(R"([1.5, 2, "2.5", 3, 0.1, 0.01, 2.0, 99, 3, 1])"), "tBTCUSD");
  EXPECT_EQ(OrderedJson(full).dump(),
            R"({"pair":"tBTCUSD","ask":2.5,"bid":1.5,"last":2.0,"high":3.0,"low":1.0,"volume":99.0})");
  // Three elements: bid and ask, the rest 0 but present.
  auto short_row = parse_ticker(json::parse(R"([1, 2, 3])"), "tETHUSD");
  EXPECT_EQ(OrderedJson(short_row).dump(),
            R"({"pair":"tETHUSD","ask":3.0,"bid":1.0,"last":0.0,"high":0.0,"low":0.0,"volume":0.0})");
  // An unreadable bid or ask is left empty instead of 0, so that it cannot pass for a real price.
  auto odd = parse_ticker(json::parse(R"(["x", null, {}, 0, 0, 0, "7"])"), "tX");
  EXPECT_EQ(odd.bid, std::nullopt);
  EXPECT_EQ(odd.ask, std::nullopt);
  EXPECT_EQ(odd.last, 7);
  for (const char* empty : {"[]", "{}", "null"})
    EXPECT_THROW(
        {
          try {
            parse_ticker(json::parse(empty), "tBTCUSD");
          } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Bitfinex ticker: empty result for tBTCUSD");
            // Thrown again so that EXPECT_THROW sees it. The inner catch checks the text, and the
            // outer macro checks that there was a failure at all.
            throw;
          }
        },
        Error);
}

TEST(BitfinexParsing, BookSplitsBySignAndSorts) {
  // A row is price, count and amount. The sign of the amount picks the side, positive for bids and
  // negative for asks, and is then dropped. Rows with a zero, unreadable or absent amount are
  // skipped, but an unreadable price counts as 0 and the row stays, as the last one shows.
  const json reply = json::parse(R"([
    [100, 1, 0.5], [101, 2, "1.5"], [103, 1, -2], [102, 1, -1],
    [99, 1, 0], [98, 1, "abc"], [97, 1], "row", [96, 1, null], ["x", 1, 3]
  ])");
  auto book = parse_book(reply, "tBTCUSD");
  // Bids run from the highest price down and asks from the lowest up, whatever the order of the
  // reply. The spread is 102 - 101 = 1, and its percentage is taken of the best bid: 1 / 101 * 100
  // = 0.990099. The totals are text with eight decimals, here 1.5 + 0.5 + 3 = 5 for the bids.
  EXPECT_EQ(OrderedJson(book).dump(),
            R"({"pair":"tBTCUSD","best_bid":101.0,"best_ask":102.0,"spread":1.0,"spread_pct":0.9900990099009901,)"
            R"("bids":[{"price":101.0,"quantity":1.5},{"price":100.0,"quantity":0.5},{"price":0.0,"quantity":3.0}],)"
            R"("asks":[{"price":102.0,"quantity":1.0},{"price":103.0,"quantity":2.0}],)"
            R"("total_bid_qty":"5.00000000","total_ask_qty":"3.00000000"})");
  auto one_side = parse_book(json::parse(R"([[100, 1, -1]])"), "tX");
  // With one side empty there is no spread to work out, so both spread fields stay empty as well.
  EXPECT_EQ(one_side.best_bid, std::nullopt);
  EXPECT_EQ(one_side.best_ask, 100);
  EXPECT_EQ(one_side.spread, std::nullopt);
  EXPECT_EQ(one_side.spread_pct, std::nullopt);
  auto none = parse_book(json::object(), "tX");
  EXPECT_TRUE(none.bids.empty() && none.asks.empty());
}

TEST(BitfinexParsing, OrderRowsByIndex) {
  // The two amounts are what remains and what was ordered, and a negative sign means a sell. Here
  // 0.5 - 0.25 gives 0.25 filled, and 0.5 * 100 gives an amount of 50.
  const json sell = fakes::FakeBitfinex::order_row(42, "tBTCUSD", -0.25, -0.5, 100, "PARTIALLY FILLED @ 100(-0.25)");
  json unfilled = sell;
  // Index 6 is the remaining amount. Set to the full order, it means nothing has been filled,
  // which is reported as an empty value and not as 0.
  unfilled[6] = -0.5;
  json averaged = fakes::FakeBitfinex::order_row(7, "tETHUSD", 1, 2, 100);
  // Index 17 is the average price. When present it replaces the order price of 100, so the amount
  // is 2 * 110 = 220.
  averaged[17] = "110";
  averaged[4] = 1704067200250.5;  // a floating time gives no date
  // Seven entries give five orders: the text and the number are skipped, while a short or even
  // empty array still makes an order.
  const json reply = json::array({sell, unfilled, averaged, json::array({"abc"}), json::array(), "skipped", 5});
  auto orders = parse_orders(reply);
  ASSERT_EQ(orders.size(), 5u);
  EXPECT_EQ(OrderedJson(orders[0]).dump(),
            R"j({"id":"42","status":"PARTIALLY FILLED @ 100(-0.25)","side":"sell",)j"
            R"("currency_pair":"tBTCUSD","quantity":0.5,"price":100.0,"amount":50.0,"fees":0.0,"net_amount":50.0,)"
            R"("created_at":"2024-01-01T00:00:00.250Z","filled":0.25})");
  EXPECT_EQ(orders[1].filled, std::nullopt);
  EXPECT_EQ(orders[2].side, "buy");
  EXPECT_EQ(orders[2].price, 110);
  EXPECT_EQ(orders[2].amount, 220);
  EXPECT_EQ(orders[2].filled, 1);
  EXPECT_EQ(orders[2].created_at, "");
  // A short row: the id as given, everything else empty or 0.
  EXPECT_EQ(orders[3].id, "abc");
  // An absent amount reads as 0, and a row counts as a buy only when its amount is positive.
  EXPECT_EQ(orders[3].side, "sell");
  EXPECT_EQ(orders[3].currency_pair, "");
  EXPECT_EQ(orders[3].quantity, 0);
  EXPECT_EQ(orders[4].id, "");
  EXPECT_TRUE(parse_orders(json::object()).empty());
}

TEST(BitfinexParsing, OrderStatusWords) {
  // The status word chooses between two paths, in any letter case. It picks the list to ask for
  // and is not sent to the venue.
  for (const char* open : {"open", "Live", "PENDING"}) EXPECT_EQ(orders_path(open), "v2/auth/r/orders") << open;
  for (const char* done : {"filled", "Closed", "canceled", "cancelled"})
    EXPECT_EQ(orders_path(done), "v2/auth/r/orders/hist") << done;
  try {
    orders_path("Expired");
    // Reached only when nothing was thrown; without it the test would pass silently in that case.
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "unsupported orders status: expired");
  }
}

TEST(BitfinexParsing, OrderAndCancelBodies) {
  // One column holds either the expected body or the expected error text. A body starts with a
  // brace and no error does, so the two cannot be confused.
  struct Case {
    OrderParams params;
    const char* body_or_error;
  };
  const Case cases[] = {
      {{"Sell", "btc/usdt", 0.5, "LIMIT", 30000.0}, kLimitBody},
      // A negative quantity is refused, never sent with its sign dropped.
      {{"buy", "ETHUSD", -0.25, "market", std::nullopt}, "invalid quantity: -0.25"},
      {{"sell", "ETHUSD", 0.25, "market", 1e-7},
       R"({"amount":"-0.25","price":"0.0000001","symbol":"tETHUSD","type":"EXCHANGE MARKET"})"},
      {{"hold", "ETHUSD", 1, "limit", 1.0}, "invalid side: hold"},
      {{"BUY", "ETHUSD", 1, "Stop", 1.0}, "unsupported order type: stop"},
      {{"buy", "ETHUSD", 1, "limit", std::nullopt}, "limit order requires price"},
  };
  // Each case must end in the branch its text belongs to. The 1e-7 case shows that numbers are
  // written in full, as 0.0000001 and never with an exponent, and that a price given with a market
  // order is passed on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body_or_error);
    try {
      EXPECT_EQ(order_body(c.params), c.body_or_error);
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.body_or_error);
    }
  }
  // The id is sent as a JSON number, so it must fit a signed 64-bit integer: the lowest value
  // passes, and one above the highest is refused. Surrounding spaces and a plus sign are accepted,
  // while the error text repeats the id exactly as it was given.
  const std::pair<const char*, const char*> cancels[] = {
      {" 42 ", R"({"id":42})"},
      {"+7", R"({"id":7})"},
      {"-9223372036854775808", R"({"id":-9223372036854775808})"},
      {"abc", "Bitfinex order id must be numeric: abc"},
      {"", "Bitfinex order id must be numeric: "},
      {" - ", "Bitfinex order id must be numeric:  - "},
      {"12a", "Bitfinex order id must be numeric: 12a"},
      {"9223372036854775808", "Bitfinex order id must be numeric: 9223372036854775808"},
  };
  for (const auto& [id, expected] : cancels) {
    SCOPED_TRACE(id);
    try {
      EXPECT_EQ(cancel_body(id), expected);
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), expected);
    }
  }
}

TEST(BitfinexParsing, PairListInstruments) {
  // The pair names sit in an array inside the reply array. A name with a colon splits there and
  // six letters split three and three, while USDTUSD gives USDT and USD. Names that leave one side
  // empty, such as "BTC", ":USD" and "AB:", are dropped without failing the rest.
  const json reply = json::parse(R"([["BTCUSD", "ETHBTC", "TESTBTC:TESTUSD", "BTC", "DOGE:USD", ":USD", "AB:",
                                       "XYZ", "", 5, "BTCUST", "USDTUSD", "EURGBP"]])");
  std::vector<std::string> seen;
  for (const auto& i : parse_instruments(reply)) seen.push_back(i.symbol + "=" + i.base + "/" + i.quote + " " + i.kind);
  EXPECT_THAT(seen, ElementsAre("BTCUSD=BTC/USD spot", "ETHBTC=ETH/BTC spot", "TESTBTC:TESTUSD=TESTBTC/TESTUSD spot",
                                "DOGE:USD=DOGE/USD spot", "BTCUST=BTC/UST spot", "USDTUSD=USDT/USD spot",
                                "EURGBP=EUR/GBP spot"));
  for (const char* odd : {"{}", "[]", R"(["BTCUSD"])", "null"})
    EXPECT_TRUE(parse_instruments(json::parse(odd)).empty()) << odd;
}

TEST(BitfinexParsing, ErrorArrays) {
  // An error is an array that starts with the text "error", followed by a code and a message. The
  // code is shown as JSON, so "E1" keeps its quotes. An absent code or a message that is not text
  // is left blank.
  const std::pair<const char*, const char*> cases[] = {
      {R"(["error", 501, "bad key"])", "Bitfinex error 501: bad key"},
      {R"(["error"])", "Bitfinex error : "},
      {R"(["error", "E1", 5])", R"(Bitfinex error "E1": )"},
  };
  for (const auto& [body, message] : cases) {
    try {
      check_envelope(json::parse(body), "POST");
      ADD_FAILURE() << body;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  // The word counts only as the first element of the outer array, so a wallet row or a nested
  // array that contains it is ordinary data.
  for (const char* fine : {"[]", R"(["exchange", "error"])", R"({"error": 1})", "[[\"error\"]]"})
    EXPECT_NO_THROW(check_envelope(json::parse(fine), "GET")) << fine;
}

// ------------------------------------------------------------ request shape

TEST_F(BitfinexTest, SignedPostCarriesNonceKeySignatureAndTheSignedBody) {
  // The first signed call after the reset, so its nonce is the frozen clock time itself and the
  // known wallets signature applies.
  auto balances = run(adapter().get_balances());
  EXPECT_EQ(OrderedJson(balances).dump(),
            R"([{"currency":"BTC","balance":0.25,"available":0.25},)"
            R"({"currency":"USD","balance":1000.5,"available":900.0}])");
  auto seen = last_request();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/v2/auth/r/wallets");
  EXPECT_EQ(seen.body, "{}");
  EXPECT_EQ(seen.header("bfx-nonce"), "1704067200000");
  EXPECT_EQ(seen.header("bfx-apikey"), fakes::kTestKey);
  EXPECT_EQ(seen.header("bfx-signature"), kWalletsSignature);
  EXPECT_EQ(seen.header("content-type"), "application/json");

  // The same millisecond: the next nonce is one more, and the body sent is
  // the body signed.
  OrderParams limit{"sell", "BTC/USDT", 0.5, "limit", 30000.0};
  auto reply = run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Bitfinex, limit));
  seen = last_request();
  EXPECT_EQ(seen.target, "/v2/auth/w/order/submit");
  EXPECT_EQ(seen.body, kLimitBody);
  EXPECT_EQ(seen.header("bfx-nonce"), "1704067200001");
  EXPECT_EQ(seen.header("bfx-signature"), kOrderSignature);
  // The reply is the venue's own array: the kind of notice at 1, the order rows at 4 and the
  // outcome at 6. Within a row, column 3 is the symbol.
  EXPECT_EQ(reply[1], "on-req");
  EXPECT_EQ(reply[6], "SUCCESS");
  EXPECT_EQ(reply[4][0][3], "tBTCUSD");
  EXPECT_THAT(bitfinex.nonces(), ElementsAre(1704067200000ULL, 1704067200001ULL));
}

TEST_F(BitfinexTest, NoncesKeepRisingWhenTheClockStepsBackAndAcrossAdapters) {
  run(adapter().get_balances());
  // Another adapter whose clock reads a minute earlier.
  platform::runtime::FakeClock earlier{fakes::kFrozenMs - 60'000};
  // By its own clock this adapter would use 1704067140000, which is below the nonce just sent. The
  // shared counter gives it 1704067200001 instead, so the venue sees one rising sequence for the
  // key.
  auto other = adapter_with({fakes::kTestKey, fakes::kTestSecret}, earlier);
  run(other->get_orders("open"));
  run(adapter().get_orders("filled"));
  EXPECT_THAT(bitfinex.nonces(), ElementsAre(1704067200000ULL, 1704067200001ULL, 1704067200002ULL));
}

TEST_F(BitfinexTest, OrdersActiveAndHistory) {
  bitfinex.add_open_order(fakes::FakeBitfinex::order_row(11, "tBTCUSD", 0.1, 0.1, 60000));
  bitfinex.add_history_order(fakes::FakeBitfinex::order_row(12, "tETHUSD", 0, -2, 3500, "EXECUTED @ 3500(-2)"));
  bitfinex.add_history_order(fakes::FakeBitfinex::order_row(13, "tETHUSD", 1, 1, 3000, "CANCELED"));
  auto open = run(adapter().get_orders("Live"));
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, "11");
  EXPECT_EQ(open[0].side, "buy");
  EXPECT_EQ(last_request().target, "/v2/auth/r/orders");
  EXPECT_EQ(last_request().body, "{}");
  // The history is not filtered by the word.
  auto filled = run(adapter().get_orders("filled"));
  ASSERT_EQ(filled.size(), 2u);
  // Nothing remains of the -2 ordered, so 2 is filled, reported without the sign.
  EXPECT_EQ(filled[0].filled, 2);
  EXPECT_EQ(filled[1].status, "CANCELED");
  EXPECT_EQ(last_request().target, "/v2/auth/r/orders/hist");

  // Taken just before the refused call, so that an equal count afterwards proves the word was
  // rejected without a request.
  const auto before = venue.request_count();
  EXPECT_EQ(test::failure_of(adapter().get_orders("expired")), "unsupported orders status: expired");
  EXPECT_EQ(venue.request_count(), before);

  // The framework's get_order: active first, then the history.
  auto found = run(adapter().get_order("12"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->currency_pair, "tETHUSD");
  // An id found in neither list gives an empty result, not a failure.
  EXPECT_FALSE(run(adapter().get_order("99")));
}

TEST_F(BitfinexTest, PlaceAndCancelAgainstTheVenue) {
  OrderParams limit{"buy", "eth_usdt", 1.25, "limit", 3400.5};
  auto reply = run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Bitfinex, limit));
  const long long id = reply[4][0][0];
  ASSERT_EQ(bitfinex.open_orders().size(), 1u);
  EXPECT_EQ(bitfinex.submitted().back(), R"({"amount":"1.25","price":"3400.5","symbol":"tETHUSD","type":"EXCHANGE LIMIT"})");

  // The spaces around the id check that it is trimmed on the whole path and not just in
  // cancel_body.
  run(adapter().cancel_order(fmt::format(" {} ", id)));
  EXPECT_EQ(last_request().body, fmt::format(R"({{"id":{}}})", id));
  EXPECT_TRUE(bitfinex.open_orders().empty());

  // Caller errors fail before anything is sent.
  const auto before = venue.request_count();
  OrderParams no_price{"buy", "ETHUSD", 1, "limit", std::nullopt};
  EXPECT_EQ(test::failure_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Bitfinex, no_price)), "limit order requires price");
  EXPECT_EQ(test::failure_of(adapter().cancel_order("abc")), "Bitfinex order id must be numeric: abc");
  EXPECT_EQ(venue.request_count(), before);

  // The venue's refusal of an unknown order.
  EXPECT_EQ(test::failure_of(adapter().cancel_order("5")),
            R"(Bitfinex HTTP 500 Internal Server Error: ["error",10001,"Order not found."])");
}

TEST_F(BitfinexTest, SidesInAnyLetterCaseAndNothingElse) {
  // The venue knows no side: a sell is a negative amount.
  fakes::expect_sides(
      fakes::exchange_sides(),
      [&](const std::string& side) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Bitfinex, {side, "ETHUSD", 1.25, "limit", 3400.5})); },
      [&] { return venue.request_count(); },
      [&] {
        // The side can be told only from the body last submitted, by a leading minus sign in its
        // amount text.
        const auto amount = nlohmann::json::parse(bitfinex.submitted().back())["amount"].get<std::string>();
        return std::string(amount.front() == '-' ? "sell" : "buy");
      });
}

TEST_F(BitfinexTest, NoQuantityButAPositiveNumberIsSent) {
  // The request count is passed along so that the helper can tell a local refusal from one by the
  // venue.
  fakes::expect_quantities_refused([&](double q) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Bitfinex, {"buy", "ETHUSD", q, "market", std::nullopt})); },
                                   [&] { return venue.request_count(); });
}

TEST_F(BitfinexTest, PublicCallsCarryNoCredentialsAndEncodeTheSymbol) {
  auto price = run(adapter().get_price("BTC/USDT"));
  EXPECT_EQ(OrderedJson(price).dump(),
            R"({"pair":"tBTCUSD","ask":65000.2,"bid":64999.9,"last":65000.1,"high":66000.0,"low":63000.5,)"
            R"("volume":1234.5})");
  auto seen = last_request();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/v2/ticker/tBTCUSD");
  // Public calls must leave these out even though this adapter holds keys.
  for (const char* header : {"bfx-nonce", "bfx-apikey", "bfx-signature"}) EXPECT_EQ(seen.header(header), std::nullopt);

  auto book = run(adapter().get_orderbook("DOGE:USD"));
  // The colon is escaped in the path, while the pair in the result keeps it as it is.
  EXPECT_EQ(last_request().target, "/v2/book/tDOGE%3AUSD/P0?len=25");
  EXPECT_EQ(book.pair, "tDOGE:USD");
  EXPECT_EQ(book.best_bid, 64999.9);
  EXPECT_EQ(book.best_ask, 65000.2);
  EXPECT_EQ(book.total_ask_qty, "1.80000000");

  // A pair cannot leave its path segment or add a query.
  venue.on("GET", "/v2/ticker/tBTC%23X%3FLEN%3D1%26A", fakes::Reply::json(json::array({1, 0, 2})));
  // Letters are raised first and the result is then escaped as a single path segment, so "?", "=",
  // "&" and "#" cannot act as parts of a URL.
  auto odd = run(adapter().get_price("btc#x?len=1&a"));
  EXPECT_EQ(last_request().target, "/v2/ticker/tBTC%23X%3FLEN%3D1%26A");
  EXPECT_EQ(odd.pair, "tBTC#X?LEN=1&A");

  auto instruments = run(adapter().get_instruments());
  // This path is fixed and is sent with its colons unescaped, unlike a symbol taken from a caller.
  EXPECT_EQ(last_request().target, "/v2/conf/pub:list:pair:exchange");
  ASSERT_EQ(instruments.size(), 5u);
  EXPECT_EQ(instruments[3].base, "TESTBTC");
  EXPECT_EQ(instruments[3].quote, "TESTUSD");
}

TEST_F(BitfinexTest, AWrongSecretIsRefusedAndNothingSecretShows) {
  auto wrong = adapter_with({fakes::kTestKey, "not-the-secret"});
  const std::string message = test::failure_of(wrong->get_balances());
  EXPECT_EQ(message, R"(Bitfinex HTTP 500 Internal Server Error: ["error",10100,"apikey: digest invalid"])");
  EXPECT_THAT(message, Not(HasSubstr("not-the-secret")));
  // The signature is read from the request really sent, so the check holds whatever nonce was
  // used.
  EXPECT_THAT(message, Not(HasSubstr(*last_request().header("bfx-signature"))));
  // The one signed request was refused, and TearDown expects exactly that.
  expected_rejections_ = 1;
}

TEST_F(BitfinexTest, TheKeylessAdapterRefusesPrivateOperationsLocally) {
  auto keyless = adapter_with({kKeylessWord, kKeylessWord});
  OrderParams order{"buy", "BTCUSD", 1, "limit", 1.0};
  // All four calls finish while the list is being built, before the first message is checked.
  for (auto message : {test::failure_of(keyless->get_balances()), test::failure_of(keyless->get_orders("open")),
                       test::failure_of(zavro::fakes::gate_place(*keyless, helix::platform::PlatformId::Bitfinex, order)), test::failure_of(keyless->cancel_order("1"))})
    EXPECT_THAT(message, ::testing::StartsWith("Bitfinex has no API keys in this adapter"));
  // Must come before the price call below, which does reach the server.
  EXPECT_EQ(venue.request_count(), 0u);
  EXPECT_EQ(run(keyless->get_price("BTCUSD")).last, 65000.1);
}

// ------------------------------------------------------------ failures

TEST_F(BitfinexTest, SignedFailureForms) {
  // The shared rows cover the failures any venue can have, worded with these two templates. The
  // rows added below cover the venue's own error array.
  auto rows = fakes::reply_failures("/v2/auth/r/wallets", "Bitfinex HTTP {}: {}", "Bitfinex response parse: {} — body: {}");
  rows.push_back({"the venue's error array with 200", fakes::Reply::text(R"(["error", 501, "bad key"])"),
                  "Bitfinex error 501: bad key"});
  rows.push_back({"a bare error array", fakes::Reply::text(R"(["error"])"), "Bitfinex error : "});
  // The HTTP status is judged before the body: the same array gives the short error text with 200,
  // but the status line and raw body with 500.
  rows.push_back({"the error array with 500", fakes::Reply::text(R"(["error", 501, "bad key"])", 500),
                  R"(Bitfinex HTTP 500 Internal Server Error: ["error", 501, "bad key"])"});
  expect_failures("POST", "/v2/auth/r/wallets", rows,
                  [](BitfinexAdapter& a) -> Task<void> { co_await a.get_balances(); });
}

TEST_F(BitfinexTest, PublicFailureForms) {
  auto rows = fakes::reply_failures("/v2/ticker/tBTCUSD", "Bitfinex HTTP {}: {}", "Bitfinex response parse: {} — body: {}");
  // An empty array is no error array, so it gets past that check and fails only in the ticker
  // parser.
  rows.push_back({"an empty array", fakes::Reply::text("[]"), "Bitfinex ticker: empty result for tBTCUSD"});
  rows.push_back({"an error array", fakes::Reply::text(R"(["error", 10020, "symbol: invalid"])"),
                  "Bitfinex error 10020: symbol: invalid"});
  // BTCUSDT becomes tBTCUSD, the symbol in the path that the failing replies are set up for.
  expect_failures("GET", "/v2/ticker/tBTCUSD", rows,
                  [](BitfinexAdapter& a) -> Task<void> { co_await a.get_price("BTCUSDT"); });
}

TEST_F(BitfinexTest, OrderFailureForms) {
  auto rows = fakes::reply_failures("/v2/auth/w/order/submit", "Bitfinex HTTP {}: {}",
                                    "Bitfinex response parse: {} — body: {}");
  rows.push_back({"not enough balance",
                  fakes::Reply::text(R"(["error", 10001, "Invalid order: not enough exchange balance"])", 500),
                  R"(Bitfinex HTTP 500 Internal Server Error: ["error", 10001, "Invalid order: not enough exchange balance"])"});
  expect_failures("POST", "/v2/auth/w/order/submit", rows, [](BitfinexAdapter& a) -> Task<void> {
    // Held inside the coroutine, so that the parameters live until the awaited call is done.
    OrderParams params{"buy", "BTCUSD", 1, "limit", 1.0};
    co_await zavro::fakes::gate_place(a, helix::platform::PlatformId::Bitfinex, params);
  });
}

TEST_F(BitfinexTest, RepliesOfUnexpectedShapeAreNoFailure) {
  // Valid JSON of the wrong shape gives an empty list from these four reads. The ticker is
  // stricter and fails on an empty object, since it has no list to return.
  venue.on("POST", "/v2/auth/r/wallets", fakes::Reply::text(R"({"odd":1})"));
  EXPECT_TRUE(run(adapter().get_balances()).empty());
  venue.on("POST", "/v2/auth/r/orders", fakes::Reply::text("[]"));
  EXPECT_TRUE(run(adapter().get_orders("open")).empty());
  venue.on("GET", "/v2/book/tBTCUSD/P0", fakes::Reply::text("{}"));
  EXPECT_TRUE(run(adapter().get_orderbook("BTCUSD")).bids.empty());
  venue.on("GET", "/v2/conf/pub:list:pair:exchange", fakes::Reply::text("[5]"));
  EXPECT_TRUE(run(adapter().get_instruments()).empty());
}

}  // namespace
}  // namespace zavro::broker::bitfinex
