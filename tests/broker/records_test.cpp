/*
 * Checks how broker records turn into JSON and how order and filter requests are read from it,
 * comparing whole texts and exact error messages. Records convert to an insertion-ordered JSON
 * value, so a member in the wrong place fails just as a wrong number does. The reader tests go the
 * other way: text or an already parsed value goes in, and a filled struct or a ReadError comes
 * out. The larger tests walk a table of cases and stream the case's name or input into the failure
 * message. The tests share no state, so their order does not matter.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "broker/mod.hpp"

namespace zavro::broker {
namespace {

// Members come out in the order they were inserted; sorting them here would hide a misplaced one.
std::string dump(const OrderedJson& j) { return j.dump(); }

TEST(RecordWriters, MembersInDeclaredOrderWithPresenceRules) {
  struct Case {
    const char* name;
    // Holds the converted value and not the record, so the writers run while the table is being
    // built and rows of different record types fit in one array.
    OrderedJson written;
    const char* expected;
  };
  Balance bare{"BTC", 1.5, 0.5, std::nullopt};
  Balance stamped{"BTC", 1.5, 0.5, "okx"};
  // The values follow the field order pair, ask, bid, last, high, low, volume. The empty sixth one
  // is low, which must leave no member at all, not a null.
  PriceData ticker{"BTC-USD", 101, 99, 100, 110, std::nullopt, 5};
  Order order;
  order.id = "o1";
  order.status = "open";
  order.side = "buy";
  order.currency_pair = "BTC-USD";
  order.quantity = 2;
  order.price = 10;
  order.amount = 20;
  order.fees = 0.5;
  order.net_amount = 19.5;
  order.created_at = "2026-01-01T00:00:00.000Z";
  // Copied before the optional fields are set, so the first order stays without them. order_id is
  // assigned late yet must be written second, right after id: the order of the assignments has no
  // influence on the text.
  Order full = order;
  full.order_id = "c1";
  full.filled = 1;
  full.platform = "kraken";
  // The three empty values leave no member; -5 and 50 come out as pnl_usd and margin_usd.
  Position position{"BTC-USDT-SWAP", "long", 3, 100, std::nullopt, -5, 50, std::nullopt, std::nullopt, "okx"};
  // The time is an integer and prints without a fraction, while a double with a whole value, such
  // as the position size of 3, prints as 3.0.
  FundingRate funding{"BTC-PERP", 0.0001, 1700000000000};
  Market market;
  market.id = "m1";
  market.title = "Will it rain";
  market.status = "open";
  market.yes_price = 0.4;
  Instrument instrument{"BTCUSDT", "BTC", "USDT", "spot", std::nullopt};

  const Case cases[] = {
      {"balance without platform", bare, R"({"currency":"BTC","balance":1.5,"available":0.5})"},
      {"balance with platform last", stamped,
       R"({"currency":"BTC","balance":1.5,"available":0.5,"platform":"okx"})"},
      {"ticker omits absent low", ticker,
       R"({"pair":"BTC-USD","ask":101.0,"bid":99.0,"last":100.0,"high":110.0,"volume":5.0})"},
      {"order without filled or order_id", order,
       R"({"id":"o1","status":"open","side":"buy","currency_pair":"BTC-USD","quantity":2.0,"price":10.0,"amount":20.0,"fees":0.5,"net_amount":19.5,"created_at":"2026-01-01T00:00:00.000Z"})"},
      {"order with every optional", full,
       R"({"id":"o1","order_id":"c1","status":"open","side":"buy","currency_pair":"BTC-USD","quantity":2.0,"price":10.0,"amount":20.0,"fees":0.5,"net_amount":19.5,"created_at":"2026-01-01T00:00:00.000Z","filled":1.0,"platform":"kraken"})"},
      {"position", position,
       R"({"pair":"BTC-USDT-SWAP","side":"long","size":3.0,"entry":100.0,"pnl_usd":-5.0,"margin_usd":50.0,"platform":"okx"})"},
      {"funding", funding, R"({"pair":"BTC-PERP","rate":0.0001,"next_funding_time":1700000000000})"},
      {"market", market, R"({"id":"m1","title":"Will it rain","status":"open","yes_price":0.4})"},
      {"instrument", instrument, R"({"symbol":"BTCUSDT","base":"BTC","quote":"USDT","kind":"spot"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.written), c.expected) << c.name;
}

TEST(RecordWriters, NonFiniteNumbersBecomeNull) {
  Balance b{"ETH", std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), std::nullopt};
  OrderedJson j = b;
  // The JSON library prints a stored NaN or infinity as null too, so a look at the text could not
  // tell them apart. Asking the value itself shows that null was stored.
  EXPECT_TRUE(j["balance"].is_null());
  EXPECT_TRUE(j["available"].is_null());
  // A candle is written as a bare array, where position carries the meaning. The NaN has to keep
  // its place as null, since dropping it would shorten the row.
  auto rows = candles_json({{1, 2, 3, 4, std::nan("")}});
  EXPECT_EQ(rows.dump(), "[[1.0,2.0,3.0,4.0,null]]");
}

TEST(RecordWriters, ListsAndMapsOfRecords) {
  std::vector<Instrument> list{{"A", "a", "b", "spot", {}}, {"B", "c", "d", "swap", "okx"}};
  OrderedJson array = list;
  ASSERT_TRUE(array.is_array());
  EXPECT_EQ(array[1]["platform"], "okx");
  // The empty braces leave next_funding_time unset, so the inner object ends after rate. The map
  // key becomes the member name.
  std::map<std::string, FundingRate> by_venue{{"okx", {"X", 0.1, {}}}};
  OrderedJson object = by_venue;
  EXPECT_EQ(object.dump(), R"({"okx":{"pair":"X","rate":0.1}})");
}

TEST(OrderbookSummary, FollowsTheSharedRule) {
  struct Case {
    const char* name;
    std::vector<BookLevel> bids, asks;
    const char* expected;
  };
  // A bid of 100 and an ask of 101 give a spread of 1 and a percentage of 1 / 100 * 100 = 1.0,
  // measured against the bid; against the midpoint it would be about 0.995. With no bids, the best
  // bid and both spread values are null. A bid of 0 still has a spread, but it cannot be divided
  // by, so only the percentage is null. Totals are text with eight decimals: 1.5 + 0.25 gives
  // 1.75000000.
  const Case cases[] = {
      {"no bids", {}, {{101, 2, {}}},
       R"({"pair":"P","best_bid":null,"best_ask":101.0,"spread":null,"spread_pct":null,"bids":[],"asks":[{"price":101.0,"quantity":2.0}],"total_bid_qty":"0.00000000","total_ask_qty":"2.00000000"})"},
      {"spread 1 on 100", {{100, 1.5, {}}, {99, 0.25, {}}}, {{101, 1, {}}},
       R"({"pair":"P","best_bid":100.0,"best_ask":101.0,"spread":1.0,"spread_pct":1.0,"bids":[{"price":100.0,"quantity":1.5},{"price":99.0,"quantity":0.25}],"asks":[{"price":101.0,"quantity":1.0}],"total_bid_qty":"1.75000000","total_ask_qty":"1.00000000"})"},
      {"zero bid keeps spread, drops pct", {{0, 1, {}}}, {{2, 1, {}}},
       R"({"pair":"P","best_bid":0.0,"best_ask":2.0,"spread":2.0,"spread_pct":null,"bids":[{"price":0.0,"quantity":1.0}],"asks":[{"price":2.0,"quantity":1.0}],"total_bid_qty":"1.00000000","total_ask_qty":"1.00000000"})"},
  };
  for (const auto& c : cases) {
    OrderedJson j = make_orderbook("P", c.bids, c.asks);
    EXPECT_EQ(j.dump(), c.expected) << c.name;
  }
  // A bid above the ask is reported as it stands: 101 - 102 = -1, neither clamped to zero nor
  // turned into null.
  auto crossed = make_orderbook("P", {{102, 1, {}}}, {{101, 1, {}}});
  EXPECT_EQ(crossed.spread, -1);
  // The ninth decimal is a 9, so the total rounds up to 0.12345679; cutting it off would give
  // 0.12345678.
  auto rounding = make_orderbook("P", {{1, 0.1234567891, {}}}, {});
  EXPECT_EQ(rounding.total_bid_qty, "0.12345679");
  auto stamped = make_orderbook("P", {}, {}, "1700000000");
  EXPECT_EQ(OrderedJson(stamped)["last_updated"], "1700000000");
}

TEST(OrderParamsReader, AcceptsAndRefuses) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  // An object may leave out order_type and price, and price may be null, but a null order_type is
  // refused: the default stands in for an absent member only. The array form is positional and
  // needs exactly five elements, so four are refused even though the missing one is the optional
  // price. Numbers given as text are not converted.
  const Case cases[] = {
      {R"({"side":"buy","currency_pair":"BTC-USD","quantity":1})", nullptr},
      {R"({"side":"buy","currency_pair":"BTC-USD","quantity":1,"price":null})", nullptr},
      {R"({"side":"buy","currency_pair":"BTC-USD","quantity":1,"extra":[1,2]})", nullptr},
      {R"({"side":"buy","currency_pair":"BTC-USD","quantity":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"currency_pair":"BTC-USD"})", "missing field `side`"},
      {R"({"side":"buy","quantity":1})", "missing field `currency_pair`"},
      {R"({"side":"buy","currency_pair":"X"})", "missing field `quantity`"},
      {R"({"side":"buy","currency_pair":"X","quantity":1,"order_type":null})",
       "invalid type: null, expected a string"},
      {R"({"side":"buy","side":"sell","currency_pair":"X","quantity":1})", "duplicate field `side`"},
      {R"({"side":"buy","currency_pair":"X","quantity":1,"price":"2"})",
       "invalid type: string \"2\", expected f64"},
      // Names are checked per object: the same name in a nested object is
      // fine, a name twice in one nested object is not.
      {R"({"side":"buy","currency_pair":"X","quantity":1,"extra":{"side":1}})", nullptr},
      {R"({"side":"buy","currency_pair":"X","quantity":1,"extra":[{"a":1,"a":2}]})", "duplicate field `a`"},
      {R"(["sell","ETH-USD",2,"limit",1500])", nullptr},
      {R"(["sell","ETH-USD",2,"limit"])", "invalid length 4, expected struct OrderParams with 5 elements"},
      {R"(["sell","ETH-USD",2,"limit",null,1])", "invalid length 6, expected fewer elements in array"},
      {R"("buy")", "invalid type: string \"buy\", expected struct OrderParams"},
  };
  for (const auto& c : cases) {
    if (!c.error) {
      EXPECT_NO_THROW(parse_order_params(c.text)) << c.text;
      continue;
    }
    try {
      // Takes the raw text because a repeated name can only be seen there; once parsed into a JSON
      // object, one of the two values is gone.
      parse_order_params(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const ReadError& e) {
      // The wrapped what() makes this a comparison of characters and not of pointers.
      EXPECT_EQ(std::string(e.what()), c.error) << c.text;
    }
  }
}

TEST(OrderParamsReader, DefaultsAndValues) {
  auto market = parse_order_params(R"({"side":"buy","currency_pair":"BTC-USD","quantity":1})");
  EXPECT_EQ(market.order_type, "market");
  EXPECT_FALSE(market.price);
  EXPECT_EQ(market.quantity, 1.0);
  // The entry point for a value that is already parsed; elements are matched by position, with the
  // type fourth and the price last.
  auto limit = read_order_params(Json::parse(R"(["sell","ETH-USD",2,"limit",1500.5])"));
  EXPECT_EQ(limit.side, "sell");
  EXPECT_EQ(limit.order_type, "limit");
  EXPECT_EQ(limit.price, 1500.5);
}

TEST(MarketFilterReader, AcceptsAndRefuses) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  // limit must fit 32 unsigned bits: 4294967295 is the largest value accepted and one more is
  // refused. A fraction is a wrong type, while -1 is an integer out of range, hence the two
  // wordings. Unlike order parameters, a filter array may stop early, as the one with three
  // elements does.
  const Case cases[] = {
      {"{}", nullptr},
      {R"({"status":"open","limit":100})", nullptr},
      {R"({"limit":100.5})", "invalid type: floating point `100.5`, expected u32"},
      {R"({"limit":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"limit":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"limit":4294967295})", nullptr},
      {R"({"search":5})", "invalid type: integer `5`, expected a string"},
      {R"({"status":"open","status":"closed"})", "duplicate field `status`"},
      {R"(["btc",null,"open"])", nullptr},
      {R"([null,null,null,null,null,1,2])", "invalid length 7, expected fewer elements in array"},
      {R"("open")", "invalid type: string \"open\", expected struct MarketFilter"},
  };
  for (const auto& c : cases) {
    if (!c.error) {
      EXPECT_NO_THROW(parse_market_filter(c.text)) << c.text;
      continue;
    }
    try {
      parse_market_filter(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const ReadError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.text;
    }
  }
  // JSON null means no filter was given, whereas an empty object gives a filter with nothing set.
  // Callers have to tell the two apart before they dereference.
  EXPECT_FALSE(read_market_filter(Json()).has_value());
  auto empty = read_market_filter(Json::object());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->status || empty->limit || empty->search);
  // Position decides the field: the first element is search and the third is status, and the null
  // between them counts as absent.
  auto positional = parse_market_filter(R"(["btc",null,"open"])");
  EXPECT_EQ(positional->search, "btc");
  EXPECT_EQ(positional->status, "open");
  EXPECT_FALSE(positional->limit);
}

TEST(ErrorText, FullTextJoinsTheChain) {
  // This error carries its causes as a list of its own, and the full text joins them with a colon
  // and a space. The next check shows that the plain message stops at the outermost text.
  Error own("outer", {"middle", "inner"});
  EXPECT_EQ(error_full_text(own), "outer: middle: inner");
  EXPECT_EQ(error_message(own), "outer");
  try {
    try {
      throw std::runtime_error("root timeout");
    } catch (...) {
      // Must be called inside the handler, because it captures the exception being handled as the
      // cause. The full text is then gathered by unwrapping that cause, here a plain standard
      // exception and not an Error.
      std::throw_with_nested(Error("request failed"));
    }
  } catch (const std::exception& e) {
    EXPECT_EQ(error_full_text(e), "request failed: root timeout");
  }
}

}  // namespace
}  // namespace zavro::broker
