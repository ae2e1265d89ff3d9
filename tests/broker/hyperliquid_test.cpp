// The Hyperliquid adapter's pure parts: symbol mapping, price and size
// rounding and their wire text, the candle window, the bounded info cache,
// and the parsers of the venue's replies.

#include "broker/hyperliquid.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zavro::broker::hyperliquid {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// coin trims the text and cuts a -USD or -PERP ending but keeps the case. spot_pair answers only
// for texts with a slash, and it puts them in upper case.
TEST(HyperliquidSymbols, CoinAndSpotPair) {
  using Spot = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    const char* pair;
    const char* coin;
    Spot spot;
  };
  // spot_pair also maps to the venue's token names: "xbt/usdt" becomes UBTC and USDC, and sol
  // becomes USOL. Names without a mapping pass through, as ABC and EUR do.
  const Case cases[] = {
      {"  BTC-USD \t", "BTC", std::nullopt},
      {"BTC", "BTC", std::nullopt},
      {"eth", "eth", std::nullopt},
      {"BTC-PERP", "BTC", std::nullopt},
      {"xbt/usdt", "xbt/usdt", Spot({"UBTC", "USDC"})},
      {"xbt/usd", "xbt/usd", Spot({"UBTC", "USDC"})},
      {"ETH/USDT", "ETH/USDT", Spot({"UETH", "USDC"})},
      {" sol/usdc ", "sol/usdc", Spot({"USOL", "USDC"})},
      {"abc/usdc", "abc/usdc", Spot({"ABC", "USDC"})},
      {"HYPE/EUR", "HYPE/EUR", Spot({"HYPE", "EUR"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pair);
    EXPECT_EQ(coin(c.pair), c.coin);
    EXPECT_EQ(spot_pair(c.pair), c.spot);
  }
  EXPECT_EQ(display_token("UBTC"), "BTC");
  EXPECT_EQ(display_token("USOL"), "SOL");
  // Only known wrapped names lose their U; cutting every leading U would turn UNI into NI.
  EXPECT_EQ(display_token("UNI"), "UNI");
}

TEST(HyperliquidSymbols, DisplayPairNeedsBothTokensByIndex) {
  // UETH stands second in the list but has index 221. Tokens are found by their "index" member and
  // not by position.
  const Json meta = Json::parse(
      R"({"tokens":[{"name":"USDC","index":0},{"name":"UETH","index":221},{"name":7,"index":5},{"index":9}]})");
  EXPECT_EQ(display_pair(meta, Json::parse(R"({"tokens":[221,0]})")), "ETH/USDC");
  EXPECT_EQ(display_pair(meta, Json::parse(R"({"tokens":[5,0]})")), std::nullopt);     // name not a text
  EXPECT_EQ(display_pair(meta, Json::parse(R"({"tokens":[221,3]})")), std::nullopt);   // no such token
  EXPECT_EQ(display_pair(meta, Json::parse(R"({"tokens":["221",0]})")), std::nullopt); // index not a number
  // A market with one token has no quote, so there is no pair to show.
  EXPECT_EQ(display_pair(meta, Json::parse(R"({"tokens":[221]})")), std::nullopt);
}

TEST(HyperliquidNumbers, WireText) {
  // At most eight decimals, without trailing zeros or an exponent. 0.000000004 rounds away to "0",
  // and negative zero must not come out as "-0".
  const std::pair<double, const char*> cases[] = {
      {101.5, "101.5"}, {100, "100"}, {0.000000004, "0"}, {0, "0"}, {-0.0, "0"},
      {0.012346, "0.012346"}, {123460, "123460"}, {-2.5, "-2.5"}, {0.00000001, "0.00000001"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(wire(x), text) << x;
}

TEST(HyperliquidNumbers, PriceAndSizeRounding) {
  // The expected value is the wire text, which avoids comparing doubles that have no exact decimal
  // form.
  struct Case {
    double price;
    std::uint32_t size_decimals;
    bool spot;
    const char* wire;
  };
  // Two limits apply in turn: five significant figures, then 6 − size_decimals decimals on a
  // perpetual or 8 − size_decimals on spot. So 1.234567 with 5 becomes 1.2346 and then 1.2.
  // Negative and non-finite prices become 0.
  const Case prices[] = {
      {50123.456, 5, false, "50123"},       // five significant figures, then one decimal at most
      {0.0123456789, 2, true, "0.012346"},  // spot: up to 8 − 2 decimals
      {123456.7, 0, false, "123460"},       // whole numbers are cut to five figures too
      {3.14159265, 0, false, "3.1416"},
      {1.234567, 5, false, "1.2"},          // 6 − 5 = 1 decimal
      {0.00001234567, 7, false, "0"},       // no decimals left on a perpetual
      {2.5, 9, true, "3"},                  // negative decimals count as none; half rounds away from zero
      {-1, 2, false, "0"},
      {std::numeric_limits<double>::infinity(), 2, false, "0"},
      {std::numeric_limits<double>::quiet_NaN(), 2, false, "0"},
  };
  for (const auto& c : prices) {
    SCOPED_TRACE(c.price);
    EXPECT_EQ(wire(round_price(c.price, c.size_decimals, c.spot)), c.wire);
  }
  // Sizes go to the nearest step, not down. A small size can become 0, and 7.6 with no decimals
  // becomes 8, more than was asked for.
  EXPECT_EQ(wire(round_size(0.00049, 3)), "0");
  EXPECT_EQ(wire(round_size(0.0005, 3)), "0.001");
  EXPECT_EQ(wire(round_size(1.23456789, 5)), "1.23457");
  EXPECT_EQ(wire(round_size(7.6, 0)), "8");
}

TEST(HyperliquidOrders, OrderTypeInAnyCaseAndNothingElse) {
  for (const char* type : {"limit", "Limit", "LIMIT", "lImIt"}) EXPECT_EQ(order_kind(type), OrderKind::limit) << type;
  for (const char* type : {"market", "Market", "MARKET"}) EXPECT_EQ(order_kind(type), OrderKind::market) << type;
  // Blanks are not trimmed, unlike in the symbols: "limit " is refused.
  for (const char* type : {"", "stop", "limit ", "stop_limit", "mkt"}) {
    try {
      order_kind(type);
      // Reached only when nothing was thrown. It records a failure and lets the loop go on to the
      // next type.
      ADD_FAILURE() << "accepted " << type;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), fmt::format("Unknown order type {}. Use limit or market.", type));
    }
  }
}

TEST(HyperliquidOrders, OrderIds) {
  struct Case {
    const char* id;
    // nullopt stands for an id that must be refused with an Error.
    std::optional<std::pair<std::string, std::uint64_t>> parsed;
  };
  // The split is at the last bar, so "A|B|7" gives coin "A|B" and number 7. One leading plus is
  // accepted. 18446744073709551615 is the largest 64-bit number and passes; one more is refused
  // instead of wrapping round to 0.
  const Case cases[] = {
      {"BTC|123456", std::pair<std::string, std::uint64_t>{"BTC", 123456}},
      {"@107|5", std::pair<std::string, std::uint64_t>{"@107", 5}},
      {"A|B|7", std::pair<std::string, std::uint64_t>{"A|B", 7}},
      {"BTC|+9", std::pair<std::string, std::uint64_t>{"BTC", 9}},
      {"BTC|18446744073709551615", std::pair<std::string, std::uint64_t>{"BTC", 18446744073709551615u}},
      {"123", std::nullopt},
      {"BTC|abc", std::nullopt},
      {"BTC|", std::nullopt},
      {"BTC|+", std::nullopt},
      {"BTC|-1", std::nullopt},
      {"BTC|12x", std::nullopt},
      {"BTC|18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.parsed) {
      const auto id = parse_order_id(c.id);
      EXPECT_EQ(id.coin, c.parsed->first);
      EXPECT_EQ(id.oid, c.parsed->second);
    } else {
      try {
        parse_order_id(c.id);
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), fmt::format("Unrecognised Hyperliquid order id {}", c.id));
      }
    }
  }
}

TEST(HyperliquidOrders, ActionsEncodeInTheVenuesEntryOrder) {
  const MarketInfo btc{"BTC", 0, 5, false};
  const Mp order = order_action(btc, true, "50123", "0.001", false, "Gtc");
  // fixmap(3) "type" "order" "orders" [fixmap(6) a b p s r t] "grouping" "na"
  std::string expected = "\x83\xa4type\xa5order\xa6orders\x91\x86";
  // The length 3 is given because asset 0 encodes as a zero byte, at which a plain C string would
  // end.
  expected += std::string("\xa1" "a\x00", 3);
  // Each length byte must fit its text: a5 goes before the five characters of "50123". c3 is true
  // for the buy and c2 is false for the flag "r".
  expected += "\xa1" "b\xc3\xa1p\xa5" "50123\xa1s\xa5" "0.001\xa1r\xc2\xa1t\x81\xa5limit\x81\xa3tif\xa3Gtc";
  expected += "\xa8grouping\xa2na";
  EXPECT_EQ(order.encode(), expected);
  // Comparing Json ignores the order of members; the encoded bytes are what pin it.
  EXPECT_EQ(cancel_action(10107, 5).to_json(), Json::parse(R"({"type":"cancel","cancels":[{"a":10107,"o":5}]})"));
  // The numbers 1 and 2 are not zero, so here a plain literal holds the whole encoding.
  EXPECT_EQ(cancel_action(1, 2).encode(), "\x82\xa4type\xa6" "cancel\xa7" "cancels\x91\x82\xa1" "a\x01\xa1o\x02");
}

TEST(HyperliquidOrders, OrderResults) {
  const MarketInfo btc{"BTC", 0, 5, false};
  // The doubled braces are literal ones for fmt; the single pair takes the status.
  const auto reply = [](const char* status) {
    return Json::parse(fmt::format(R"({{"type":"order","data":{{"statuses":[{}]}}}})", status));
  };
  // The price and quantity come from the arguments, not from the reply, which for a resting order
  // holds just the number.
  EXPECT_EQ(order_result(reply(R"({"resting":{"oid":77738308}})"), btc, 50123, 0.001).dump(),
            R"({"avg_price":null,"filled":null,"id":"BTC|77738308","price":50123.0,"quantity":0.001,"status":"open"})");
  // The fill is read from the reply: totalSz becomes "filled" and avgPx becomes "avg_price", while
  // "price" stays the 1900 that was asked for.
  EXPECT_EQ(order_result(reply(R"({"filled":{"totalSz":"0.02","avgPx":"1891.4","oid":77747314}})"), btc, 1900, 0.02)
                .dump(),
            R"({"avg_price":1891.4,"filled":0.02,"id":"BTC|77747314","price":1900.0,"quantity":0.02,"status":"filled"})");
  // An order number sent as text gives a null id, but the order still counts as placed and no
  // error is thrown.
  EXPECT_EQ(order_result(reply(R"({"resting":{"oid":"12"}})"), btc, 1, 1)["id"], nullptr);

  struct Failure {
    Json response;
    std::string message;
  };
  // A text under "error" is the venue's message and is passed on. Anything else that is not
  // understood is shown as JSON, and an empty status list or a null reply shows as null.
  const Failure failures[] = {
      {reply(R"({"error":"Order must have minimum value of $10."})"), "Hyperliquid: Order must have minimum value of $10."},
      {Json::parse(R"({"type":"order","data":{"statuses":[]}})"), "Hyperliquid returned an unexpected status: null"},
      {reply(R"("waitingForFill")"), R"(Hyperliquid returned an unexpected status: "waitingForFill")"},
      {Json(nullptr), "Hyperliquid returned an unexpected status: null"},
      {reply(R"({"error":7})"), R"(Hyperliquid returned an unexpected status: {"error":7})"},
  };
  for (const auto& f : failures) {
    try {
      order_result(f.response, btc, 1, 1);
      ADD_FAILURE() << "no error for " << f.response;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), f.message);
    }
  }
  // A venue text that would flood the page is cut.
  try {
    order_result(reply(fmt::format(R"({{"error":"{}"}})", std::string(5000, 'x')).c_str()), btc, 1, 1);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_LT(std::string(e.what()).size(), 400u);
    EXPECT_THAT(e.what(), HasSubstr("Hyperliquid: xxxx"));
  }
}

TEST(HyperliquidCandles, WindowPerTimeframe) {
  // Thirty seconds into a minute, so that "now" lies inside a candle for all the intervals below.
  const std::int64_t now = 1'704'067'230'000;  // 2024-01-01T00:00:30Z
  struct Case {
    const char* timeframe;
    const char* interval;
    std::uint64_t interval_ms;
    std::int64_t lifetime_s;
  };
  // The case of the letters matters: "1m" is a minute and "1M" a month, and "1D" gives 15m
  // candles. "1d", "5m" and the empty text are not known and fall back to 1h.
  const Case cases[] = {
      {"1m", "1m", 60'000, 15},    {"1D", "15m", 900'000, 60}, {"1W", "1h", 3'600'000, 60},
      {"1M", "4h", 14'400'000, 60}, {"3M", "1d", 86'400'000, 60}, {"5m", "1h", 3'600'000, 60},
      {"1d", "1h", 3'600'000, 60},  {"", "1h", 3'600'000, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeframe);
    // The largest value stands for no limit in time; the window then ends at the candle now
    // forming.
    const auto request = candle_request(c.timeframe, std::numeric_limits<std::int64_t>::max(), now);
    EXPECT_EQ(request.interval, c.interval);
    EXPECT_EQ(request.lifetime, std::chrono::seconds(c.lifetime_s));
    // The end of the candle now forming: every candle up to now, and the
    // same request for the whole candle.
    EXPECT_EQ(request.end_ms % c.interval_ms, c.interval_ms - 1);
    EXPECT_GE(request.end_ms, static_cast<std::uint64_t>(now));
    EXPECT_LT(request.end_ms - static_cast<std::uint64_t>(now), c.interval_ms);
    // The window spans 300 intervals, counted back from the end.
    EXPECT_EQ(request.end_ms - request.start_ms, 300 * c.interval_ms);
    // Asked again at the last millisecond of the candle, the end must not move on to the next one.
    const auto later = candle_request(c.timeframe, std::numeric_limits<std::int64_t>::max(),
                                      static_cast<std::int64_t>(request.end_ms));
    EXPECT_EQ(later.end_ms, request.end_ms);
  }
}

TEST(HyperliquidCandles, WindowBeforeATime) {
  const std::int64_t now = 1'704'067'230'000;
  // Times below one second count as 1, which ends at 1 × 1000 − 1 = 999. The start would be
  // 18,000,000 ms earlier and is held at 0, as the unsigned value would otherwise wrap.
  for (std::int64_t before : {0, 1, -5}) {
    const auto request = candle_request("1m", before, now);
    EXPECT_EQ(request.end_ms, 999u);
    EXPECT_EQ(request.start_ms, 0u);
  }
  const auto paged = candle_request("1W", 1'700'000'000, now);
  // One millisecond before the given second, so a candle that opens exactly at that second is not
  // fetched again. The end is not moved to a candle's edge here.
  EXPECT_EQ(paged.end_ms, 1'699'999'999'999u);
  EXPECT_EQ(paged.start_ms, 1'699'999'999'999u - 300u * 3'600'000u);
  // A time past the clock, or one whose milliseconds overflow, ends at the forming candle.
  EXPECT_EQ(candle_request("1m", 1'800'000'000, now).end_ms, 1'704'067'259'999u);
  // 2^62 seconds fit in 64 bits, but the same time in milliseconds does not.
  EXPECT_EQ(candle_request("1m", std::int64_t{1} << 62, now).end_ms, 1'704'067'259'999u);
  // A clock before 1970 counts as 0, whose minute ends at 59999. That is earlier than the 99999
  // which 100 seconds would give, so the forming candle wins.
  EXPECT_EQ(candle_request("1m", 100, -1).end_ms, 59'999u);
}

TEST(HyperliquidFunding, NextWholeHour) {
  // Thirty seconds past the hour leads to the next full hour. Exactly on the hour gives the hour
  // after it, and a negative time counts as 0.
  EXPECT_EQ(next_funding_time(1'704'067'230'000), 1'704'070'800'000);
  EXPECT_EQ(next_funding_time(1'704'070'800'000), 1'704'074'400'000);
  EXPECT_EQ(next_funding_time(-7), 3'600'000);
}

TEST(HyperliquidCache, LifetimeIsStrictAndPerCaller) {
  InfoCache cache(4);
  // Time is passed in with each call, so the test can age entries without sleeping.
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  cache.put("k", t0, Json(1));
  EXPECT_EQ(cache.get("k", t0 + std::chrono::milliseconds(1999), std::chrono::seconds(2)), Json(1));
  // An entry as old as the lifetime is already too old; 1999 ms still passed above.
  EXPECT_EQ(cache.get("k", t0 + std::chrono::seconds(2), std::chrono::seconds(2)), std::nullopt);
  // The refused read did not remove the entry, so a caller that accepts older data still gets it.
  EXPECT_EQ(cache.get("k", t0 + std::chrono::seconds(2), std::chrono::seconds(5)), Json(1));
  // A second put under the same key replaces both the value and the time, so the age counts from
  // here.
  cache.put("k", t0 + std::chrono::seconds(3), Json(2));
  EXPECT_EQ(cache.get("k", t0 + std::chrono::seconds(4), std::chrono::seconds(2)), Json(2));
  EXPECT_EQ(cache.get("other", t0, std::chrono::seconds(2)), std::nullopt);
}

TEST(HyperliquidCache, BoundedStaleEntriesFirstThenTheOldest) {
  InfoCache cache(3);
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(10);
  cache.put("old", t0, Json("old"));
  cache.put("a", t0 + std::chrono::hours(1), Json("a"));
  cache.put("b", t0 + std::chrono::hours(1) + std::chrono::seconds(1), Json("b"));
  const auto now = t0 + std::chrono::hours(1) + std::chrono::seconds(2);
  // The cache is full, so room must be made. "old" is over an hour old and goes, although "a" and
  // "b" came later and are still kept.
  cache.put("c", now, Json("c"));  // "old" has outlived every lifetime
  EXPECT_EQ(cache.size(), 3u);
  // Asked with a lifetime of 100 hours, so an empty answer means the entry is gone and not merely
  // expired for this caller.
  EXPECT_EQ(cache.get("old", now, std::chrono::hours(100)), std::nullopt);
  cache.put("d", now, Json("d"));  // nothing stale: the oldest goes
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.get("a", now, std::chrono::hours(1)), std::nullopt);
  EXPECT_EQ(cache.get("b", now, std::chrono::hours(1)), Json("b"));
  // Many fresh keys in a row: the size must hold even when no entry is stale, and the newest must
  // survive.
  for (int i = 0; i < 1000; ++i) cache.put(std::to_string(i), now + std::chrono::milliseconds(i), Json(i));
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.get("999", now + std::chrono::seconds(1), std::chrono::seconds(5)), Json(999));
}

TEST(HyperliquidParsing, Books) {
  // The first list holds the bids and the second the asks. Levels with a price of 0 or an
  // unreadable one are dropped, but a level with size 0 stays.
  const Json book = Json::parse(R"({"coin":"BTC","levels":[
      [{"px":"50000.0","sz":"1.5","n":3},{"px":"0","sz":"9","n":1},{"px":"49990","sz":"0","n":1},{"px":"x","sz":"1"}],
      []]})");
  const auto orderbook = parse_orderbook("BTC-PERP", book);
  // With one side empty, the best ask and both spreads are null instead of 0. The totals are texts
  // with eight decimals.
  EXPECT_EQ(OrderedJson(orderbook).dump(),
            R"({"pair":"BTC-PERP","best_bid":50000.0,"best_ask":null,"spread":null,"spread_pct":null,)"
            R"("bids":[{"price":50000.0,"quantity":1.5},{"price":49990.0,"quantity":0.0}],"asks":[],)"
            R"("total_bid_qty":"1.50000000","total_ask_qty":"0.00000000"})");

  const Json context = Json::parse(R"({"midPx":"50005.0","markPx":"50006.0","dayNtlVlm":"0.0"})");
  const auto price = parse_price("BTC", book, context);
  EXPECT_EQ(price.bid, 50000);
  EXPECT_EQ(price.ask, std::nullopt);  // no asks: absent, never the mid or the mark
  // The mark price is preferred for last; the mid of 50005 would serve only if there were no
  // readable mark, as in the next case.
  EXPECT_EQ(price.last, 50006);
  // A pair that gives only a mid: no side, the mid is the last.
  const auto mid_only = parse_price("X", Json(nullptr), Json::parse(R"({"midPx":"7.5","markPx":""})"));
  EXPECT_EQ(mid_only.bid, std::nullopt);
  EXPECT_EQ(mid_only.ask, std::nullopt);
  EXPECT_EQ(mid_only.last, 7.5);
  // A day's volume of "0.0" is reported as absent; 12.5 at the end of this test comes through.
  EXPECT_EQ(price.volume, std::nullopt);
  const auto both = parse_orderbook("ETH", Json::parse(R"({"levels":[[{"px":"100","sz":"1"}],[{"px":"101","sz":2}]]})"));
  EXPECT_EQ(both.spread, 1);
  // The percentage is taken of the bid: 1 / 100 × 100 = 1. Taken of the mid it would be about
  // 0.995.
  EXPECT_EQ(both.spread_pct, 1);
  EXPECT_TRUE(parse_orderbook("X", Json::parse(R"({"levels":"none"})")).bids.empty());
  EXPECT_EQ(parse_price("X", Json(nullptr), Json::parse(R"({"markPx":3,"dayNtlVlm":"12.5"})")).volume, 12.5);
}

TEST(HyperliquidParsing, CandlesDropEmptyClosesAndSortByTime) {
  // The rows are out of order on purpose. The last three have a close that is zero, missing or
  // unreadable, and are dropped.
  const Json reply = Json::parse(R"([
      {"t":1704067260000,"T":1704067319999,"s":"BTC","i":"1m","o":"2","c":"2.5","h":"3","l":"1","v":"10","n":4},
      {"t":1704067200000,"o":"1","c":"2","h":"2","l":"0.5"},
      {"t":1704067320000,"o":"1","c":"0","h":"1","l":"1"},
      {"t":1704067380000,"o":"1","h":"1","l":"1"},
      {"t":1704067440000,"o":"1","c":"n/a"}])");
  // The fields are time, open, high, low and close. The venue's milliseconds become seconds:
  // 1704067200000 gives 1704067200.
  EXPECT_THAT(parse_candles(reply), ElementsAre(Candle{1704067200, 1, 2, 0.5, 2}, Candle{1704067260, 2, 3, 1, 2.5}));
  EXPECT_TRUE(parse_candles(Json::parse(R"({"error":"x"})")).empty());
}

TEST(HyperliquidParsing, Balances) {
  const Json spot = Json::parse(R"({"balances":[
      {"coin":"USDC","token":0,"hold":"4.0","total":"10.0","entryNtl":"0.0"},
      {"coin":"UBTC","token":197,"hold":"0","total":"0.5"},
      {"coin":"HYPE","token":150,"hold":"0","total":"0.0"},
      {"coin":"PURR","token":1,"hold":"0"}]})");
  const Json perp = Json::parse(R"({"marginSummary":{"accountValue":"100.0","totalMarginUsed":"5"},"withdrawable":"90.0"})");
  // USDC adds both accounts: the balance is 10 + 100 = 110 and the available part is (10 − 4) + 90
  // = 96. HYPE with a total of 0 and PURR without one are left out, and UBTC is shown as BTC.
  EXPECT_EQ(OrderedJson(parse_balances(spot, perp)).dump(),
            R"([{"currency":"USDC","balance":110.0,"available":96.0},{"currency":"BTC","balance":0.5,"available":0.5}])");
  const Json no_value = Json::parse(R"({"marginSummary":{"accountValue":"0.0"},"withdrawable":"90.0"})");
  // With an account value of 0 the perpetual side adds nothing to the balance, even though the
  // reply names a withdrawable 90.
  EXPECT_EQ(parse_balances(spot, no_value).front().balance, 10);
  // Without any spot balances the perpetual account still gives a USDC row of its own.
  EXPECT_EQ(OrderedJson(parse_balances(Json::object(), perp)).dump(),
            R"([{"currency":"USDC","balance":100.0,"available":90.0}])");
}

TEST(HyperliquidParsing, Positions) {
  // A sign on szi gives the side. The zero size, the missing size and the coin that is not a text
  // each drop their row.
  const Json state = Json::parse(R"({"assetPositions":[
      {"type":"oneWay","position":{"coin":"ETH","szi":"-0.5","entryPx":"3000.0","positionValue":"1500.2",
       "unrealizedPnl":"-0.2","marginUsed":"75.0","leverage":{"type":"cross","value":20}}},
      {"position":{"coin":"BTC","szi":"0.0","entryPx":"1"}},
      {"position":{"coin":"SOL","entryPx":"1"}},
      {"position":{"coin":7,"szi":"1"}},
      {"position":{"coin":"DOGE","szi":"100","positionValue":"0","unrealizedPnl":"0"}}]})");
  // The reply has no mark price, so it is worked out as the position's value over its size: 1500.2
  // / 0.5 = 3000.4. DOGE has a value of 0, so mark and notional are left out, while its profit of
  // 0 is kept.
  EXPECT_EQ(OrderedJson(parse_positions(state)).dump(),
            R"([{"pair":"ETH","side":"short","size":0.5,"entry":3000.0,"mark":3000.4,"pnl_usd":-0.2,)"
            R"("margin_usd":75.0,"leverage":20.0,"notional_usd":1500.2},)"
            R"({"pair":"DOGE","side":"long","size":100.0,"pnl_usd":0.0}])");
}

TEST(HyperliquidParsing, OpenOrdersShowSpotMarketsAsPairs) {
  const Json reply = Json::parse(R"([
      {"coin":"BTC","side":"A","limitPx":"60000.0","sz":"0.1","oid":5,"timestamp":1704067200000,"origSz":"0.3"},
      {"coin":"@142","side":"B","limitPx":"90000","sz":"0.01","oid":6,"timestamp":1704067200001,"origSz":"0.01"},
      {"coin":"@999","side":"B","limitPx":"1","sz":"1","oid":"7"}])");
  const Json spot_meta = Json::parse(R"({"tokens":[{"name":"USDC","index":0},{"name":"UBTC","index":197}],
      "universe":[{"name":"@142","tokens":[197,0],"index":142}]})");
  const auto orders = parse_open_orders(reply, &spot_meta);
  ASSERT_EQ(orders.size(), 3u);
  // Side A is a sell and B a buy. The amount is 0.1 × 60000, from the size still open. The filled
  // part is 0.3 − 0.1 in doubles, hence the long fraction; rounding it would break this text.
  EXPECT_EQ(OrderedJson(orders[0]).dump(),
            R"({"id":"BTC|5","order_id":"5","status":"open","side":"sell","currency_pair":"BTC","quantity":0.1,)"
            R"("price":60000.0,"amount":6000.0,"fees":0.0,"net_amount":6000.0,"created_at":"1704067200000",)"
            R"("filled":0.19999999999999998})");
  EXPECT_EQ(orders[1].currency_pair, "BTC/USDC");
  EXPECT_EQ(orders[1].side, "buy");
  // The original size equals the open size, so nothing has been filled and the field is absent,
  // not 0.
  EXPECT_EQ(orders[1].filled, std::nullopt);
  // A market that the metadata does not list keeps the venue's own name.
  EXPECT_EQ(orders[2].currency_pair, "@999");
  // The number came as a text and reads as 0; the order is still listed.
  EXPECT_EQ(orders[2].id, "@999|0");
  EXPECT_EQ(orders[2].created_at, "");
  // Without metadata the spot names cannot be resolved, and the list is still returned.
  EXPECT_EQ(parse_open_orders(reply, nullptr)[1].currency_pair, "@142");
}

TEST(HyperliquidParsing, Instruments) {
  // Only a boolean true marks a delisted market: OLD goes, while KEEP with the text "true" stays.
  // The entry without a name is skipped.
  const Json meta = Json::parse(R"({"universe":[{"name":"BTC","szDecimals":5},{"name":"OLD","isDelisted":true},
      {"name":"KEEP","isDelisted":"true"},{"szDecimals":1}]})");
  // "@3" is quoted in EUR and "@9" refers to token 42, which is not in the list; neither appears
  // in the result.
  const Json spot = Json::parse(R"({"tokens":[{"name":"USDC","index":0},{"name":"UBTC","index":197},
      {"name":"HYPE","index":150},{"name":"EUR","index":3}],
      "universe":[{"name":"@142","tokens":[197,0]},{"name":"@3","tokens":[150,3]},{"name":"@9","tokens":[42,0]},
      {"name":"@107","tokens":[150,0]}]})");
  // Perpetuals come first, quoted in USD and named by coin alone; spot markets follow under their
  // display names, not "@142" or "@107".
  EXPECT_EQ(OrderedJson(parse_instruments(meta, spot)).dump(),
            R"([{"symbol":"BTC","base":"BTC","quote":"USD","kind":"swap"},)"
            R"({"symbol":"KEEP","base":"KEEP","quote":"USD","kind":"swap"},)"
            R"({"symbol":"BTC/USDC","base":"BTC","quote":"USDC","kind":"spot"},)"
            R"({"symbol":"HYPE/USDC","base":"HYPE","quote":"USDC","kind":"spot"}])");
}

}  // namespace
}  // namespace zavro::broker::hyperliquid
