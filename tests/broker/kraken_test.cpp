// The Kraken adapter: signing, the form and the nonce, the reading of
// literal replies, and the adapter against the loopback Kraken.

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/kraken.hpp"
#include "fakes/gate_place.hpp"
#include "fakes/order_sides.hpp"
#include "fakes/fake_kraken.hpp"
#include "fakes/venue_fixture.hpp"
#include "platform/crypto.hpp"

namespace zavro::broker::kraken {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using platform::runtime::Clock;

// Shared by the signing test and the adapter test, so both layers must fail with the same words.
// The sentence is fixed and holds no part of the secret.
constexpr const char* kBadSecretMessage =
    "Kraken secret is not valid base64: the private key must be the standard base64 text Kraken shows";

// ------------------------------------------------------------ signing

TEST(KrakenSigning, TheVenuesPublishedExample) {
  // Kraken's own example of API-Sign for AddOrder (python3 hmac/hashlib
  // gives the same).
  const std::string body = "nonce=1616492376594&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25";
  const std::string expected =
      "4/dpxb3iT4tp/ZCVEwSnEsLxx0bqyhLpdfOpc6fn7OR8+UClSV5n9E6aSS8MPtnRfp32bAb0nmbRn6H8ndwLUQ==";
  EXPECT_EQ(sign("/0/private/AddOrder", 1616492376594, body, fakes::kKrakenSecret), expected);
  // White space around the stored key is not part of it.
  EXPECT_EQ(sign("/0/private/AddOrder", 1616492376594, body, std::string(fakes::kKrakenSecret) + "\n"), expected);
  // Leading blanks and a Windows line ending are trimmed as well, so a pasted key signs the same
  // as a clean one.
  EXPECT_EQ(sign("/0/private/AddOrder", 1616492376594, body, std::string("  ") + fakes::kKrakenSecret + " \r\n"),
            expected);
  // The same form through the encoder.
  Json params = {{"volume", "1.25"}, {"type", "buy"}, {"pair", "XBTUSD"}, {"price", "37500"}, {"ordertype", "limit"}};
  // The parameters are given out of order and must still produce the body byte for byte. The
  // signature covers that text, so a different order or number format would change it.
  EXPECT_EQ(encode_form(form_fields(1616492376594, params)), body);
  // python3 hmac/hashlib: 32 zero bytes (the keyless placeholder) over
  // BalanceEx with nonce 1.
  EXPECT_EQ(sign("/0/private/BalanceEx", 1, "nonce=1", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="),
            "GndA3yDIQTI35JZ3SO4RuEHNp4HHma+2UzlN5m40JRX2aPH+1BFRq0orwz74AzFBJ50oUsTiz8WWca5JC9LntA==");
}

TEST(KrakenSigning, AnUndecodableSecretFailsWithAFixedSentence) {
  // Unpadded text is refused rather than completed. The other rows hold characters outside the
  // alphabet, the URL-safe alphabet, and a line break inside the text; white space is forgiven
  // only at the ends.
  const std::string stripped = std::string(fakes::kKrakenSecret).substr(0, 86);  // "==" removed
  for (const std::string& secret : {stripped, std::string("not base64 at all!"), std::string("a-b_c-d_"),
                                    std::string("kQH5HW/8p1uGOVjb\ngWA7Fun=")}) {
    SCOPED_TRACE(secret);
    // Starts empty, so a call that does not throw fails the comparison below. The other tests that
    // catch by hand rely on the same thing.
    std::string message;
    try {
      sign("/0/private/BalanceEx", 1, "nonce=1", secret);
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message, kBadSecretMessage);
  }
}

TEST(KrakenForm, EncodingKeepsOnlyUnreservedCharacters) {
  // A space becomes %20, not a plus sign, and a literal plus is escaped, so the two cannot be
  // confused.
  EXPECT_EQ(enc("BTC/USD x"), "BTC%2FUSD%20x");
  // Escaping works on bytes: this one UTF-8 character takes two escapes.
  EXPECT_EQ(enc("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(enc("a-b.c_d~e"), "a-b.c_d~e");
  EXPECT_EQ(enc("a+b&c=d"), "a%2Bb%26c%3Dd");
  // An empty value keeps its name and equals sign; only an empty list gives empty text.
  EXPECT_EQ(encode_form({{"a b", "1&2"}, {"c", ""}}), "a%20b=1%262&c=");
  EXPECT_EQ(encode_form({}), "");
}

TEST(KrakenForm, FieldsFollowTheNonceInNameOrder) {
  // One value of each JSON kind. Null drops the field, a string goes in without quotes, and the
  // rest use their JSON text, so the list [1,2] becomes %5B1%2C2%5D after escaping.
  Json params = Json::object();
  params["zeta"] = 0.5;
  params["alpha"] = true;
  params["gone"] = nullptr;
  params["mid"] = "x y";
  params["list"] = Json::array({1, 2});
  EXPECT_EQ(encode_form(form_fields(7, params)), "nonce=7&alpha=true&list=%5B1%2C2%5D&mid=x%20y&zeta=0.5");
  // Parameters that are not an object, here null and an array, add nothing; the nonce is still
  // sent.
  EXPECT_EQ(encode_form(form_fields(7, Json())), "nonce=7");
  EXPECT_EQ(encode_form(form_fields(7, Json::array({1}))), "nonce=7");
}

TEST(KrakenNonce, FollowsTheClockAndNeverGoesBack) {
  // The counter is shared by the whole process and earlier tests have moved it. Starting a million
  // above it makes the clock value win the first call.
  const std::uint64_t base = NONCE.load() + 1'000'000;
  const auto now = static_cast<std::int64_t>(base);
  // Each result is the larger of the clock and the last nonce plus one. From base this gives base,
  // base+1, then base+2 although the clock reads base-5000, then base+10 when the clock is ahead.
  EXPECT_EQ(next_nonce(now), base);
  EXPECT_EQ(next_nonce(now), base + 1);      // same millisecond
  EXPECT_EQ(next_nonce(now - 5000), base + 2);  // the clock stepped back
  EXPECT_EQ(next_nonce(now + 10), base + 10);   // the clock ran ahead again
  // A negative time must not be cast to unsigned, where -1 would become the largest 64-bit value
  // and leave no room to grow. It counts as behind, so the result is the last nonce plus one.
  EXPECT_EQ(next_nonce(-1), base + 11);
}

TEST(KrakenNonce, ThreadsNeverShareOne) {
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::vector<std::uint64_t>> taken(kThreads);
  std::vector<std::thread> threads;
  // Every thread passes the same time, so after the first call the clock cannot tell the 8000
  // values apart; only the atomic step can.
  const auto now = static_cast<std::int64_t>(NONCE.load() + 10);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread appends to its own vector. The outer vector is sized beforehand and never
      // grows, so no lock is needed.
      for (int i = 0; i < kEach; ++i) taken[t].push_back(next_nonce(now));
    });
  // The results may be read only after every writer has finished.
  for (auto& thread : threads) thread.join();
  std::vector<std::uint64_t> all;
  for (const auto& one : taken) {
    // Checks the order within one thread. Equal neighbours would pass here, so duplicates are
    // looked for separately below.
    EXPECT_TRUE(std::is_sorted(one.begin(), one.end()));
    all.insert(all.end(), one.begin(), one.end());
  }
  // Sorting brings equal values together, so adjacent_find finds a duplicate even when two
  // different threads took it.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

// ------------------------------------------------------------ envelope and readers

TEST(KrakenEnvelope, Table) {
  // A missing or empty error list means success, and so does an error that is not a list. The
  // result is handed back as it is, or as null when absent.
  EXPECT_EQ(parse_kraken_envelope(R"({"error":[],"result":{"a":1}})"), Json({{"a", 1}}));
  EXPECT_EQ(parse_kraken_envelope(R"({"error":[]})"), Json());
  EXPECT_EQ(parse_kraken_envelope(R"({"error":"not a list","result":2})"), Json(2));
  EXPECT_EQ(parse_kraken_envelope(R"({"result":[1]})"), Json::array({1}));
  struct Row {
    const char* body;
    const char* message;
  };
  // The error texts are joined with "; " and entries that are not strings are skipped. The list
  // [5] still fails although no text remains, because a list with entries counts as an error even
  // beside a result. A body that is not JSON is quoted after the parser's message.
  for (const Row& row : {Row{R"({"error":["EGeneral:Invalid arguments","EService:Unavailable"]})",
                             "Kraken error: EGeneral:Invalid arguments; EService:Unavailable"},
                         Row{R"({"error":[5,"EAPI:Invalid nonce",null]})", "Kraken error: EAPI:Invalid nonce"},
                         Row{R"({"error":[5],"result":{}})", "Kraken error: "},
                         Row{"<html>", "Kraken response parse: [json.exception.parse_error.101] parse error at line 1, "
                                       "column 1: syntax error while parsing value - invalid literal; last read: "
                                       "'<' \u2014 body: <html>"}}) {
    SCOPED_TRACE(row.body);
    std::string message;
    try {
      parse_kraken_envelope(row.body);
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message, row.message);
  }
}

TEST(KrakenReaders, NumbersAssetsAndPairs) {
  EXPECT_EQ(parse_f64(Json(2)), 2.0);
  EXPECT_EQ(parse_f64(Json(-0.5)), -0.5);
  // The reader takes both JSON numbers and numeric text, since a reply may hold either.
  EXPECT_EQ(parse_f64(Json("65000.10000")), 65000.1);
  EXPECT_EQ(parse_f64(Json("1e-8")), 1e-8);
  // Unreadable values give no number instead of zero, so a missing price cannot pass for a price
  // of 0.
  for (const Json& zero : {Json(), Json(true), Json("abc"), Json(""), Json::array({1}), Json::object()})
    EXPECT_EQ(parse_f64(zero), std::nullopt) << zero;

  struct Alias {
    const char* venue;
    const char* ours;
  };
  // The leading X or Z goes from codes such as XETH and ZEUR, and XBT becomes BTC with or without
  // its prefix. XTZ keeps its X, and codes with a suffix such as XBT.M stay whole, so they remain
  // separate from the plain asset.
  for (const Alias& a : {Alias{"XXBT", "BTC"}, Alias{"XBT", "BTC"}, Alias{"ZUSD", "USD"}, Alias{"XETH", "ETH"},
                         Alias{"ZEUR", "EUR"}, Alias{"XXDG", "XDG"}, Alias{"USDT", "USDT"}, Alias{"DOT", "DOT"},
                         Alias{"XBT.M", "XBT.M"}, Alias{"BTC", "BTC"}, Alias{"ETH2.S", "ETH2.S"}, Alias{"XTZ", "XTZ"}})
    EXPECT_EQ(asset_name(a.venue), a.ours) << a.venue;

  // Pairs go out as written, upper case: no asset code is translated.
  for (const Alias& p : {Alias{"xbtusd", "XBTUSD"}, Alias{"BTCUSD", "BTCUSD"}, Alias{"eth/usd", "ETH/USD"},
                         Alias{"XXBTZUSD", "XXBTZUSD"}, Alias{"sol-usd", "SOL-USD"}})
    EXPECT_EQ(pair_of(p.venue), p.ours) << p.venue;

  // The fraction is kept as milliseconds: .25 becomes .250.
  EXPECT_EQ(seconds_to_iso(Json(1714564800.25)), "2024-05-01T12:00:00.250Z");
  EXPECT_EQ(seconds_to_iso(Json(1714564800)), "2024-05-01T12:00:00.000Z");
  // Only a JSON number is taken as a time; numeric text gives an empty string.
  EXPECT_EQ(seconds_to_iso(Json("1714564800")), "");
  // Far outside the range of an integer time. Converting it unchecked would be undefined
  // behaviour, so it gives an empty string too.
  EXPECT_EQ(seconds_to_iso(Json(1e300)), "");
}

TEST(KrakenOrders, FieldsAtTheVenuesPrecision) {
  // Runs the order through the same encoder that builds the real body, so the expectations show
  // the exact bytes that would be signed.
  auto text = [](double quantity, std::optional<double> price, const char* type = "limit") {
    return encode_form(form_fields(1, order_fields({"Buy", "xbtusd", quantity, type, price})));
  };
  EXPECT_EQ(text(1.25, 37500.0), "nonce=1&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25");
  EXPECT_EQ(text(2, 0.0005), "nonce=1&ordertype=limit&pair=XBTUSD&price=0.0005&type=buy&volume=2");
  // The smallest volume is written out to eight decimals; the usual short form of a double would
  // be 1e-08.
  EXPECT_EQ(text(0.00000001, 65000.5), "nonce=1&ordertype=limit&pair=XBTUSD&price=65000.5&type=buy&volume=0.00000001");
  // The order type is accepted in any letter case and sent in lower case. Without a price the
  // field is absent, not empty.
  EXPECT_EQ(text(0.1, std::nullopt, "MARKET"), "nonce=1&ordertype=market&pair=XBTUSD&type=buy&volume=0.1");
  // A price given with a market order is passed on, not dropped.
  EXPECT_EQ(text(0.1, 1.0, "market"), "nonce=1&ordertype=market&pair=XBTUSD&price=1&type=buy&volume=0.1");

  struct Bad {
    OrderParams params;
    const char* message;
  };
  // Messages repeat the caller's spelling, as in "Stop-Loss". "Limit" is recognised as a limit
  // order and so fails on its missing price.
  for (const Bad& bad : {Bad{{"hold", "XBTUSD", 1, "limit", 1.0}, "invalid side: hold"},
                         Bad{{"Sell", "XBTUSD", 1, "Limit", std::nullopt}, "limit order requires price"},
                         Bad{{"buy", "XBTUSD", 1, "Stop-Loss", 1.0}, "unsupported order type: Stop-Loss"}}) {
    std::string message;
    try {
      order_fields(bad.params);
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message, bad.message);
  }
}

// ------------------------------------------------------------ parsers

TEST(KrakenParsers, Balances) {
  // Each entry is one case: a normal hold, plain numbers, a hold above the balance, an empty
  // holding, a missing hold, and a balance that is no number.
  const Json result = Json::parse(R"({
    "XXBT": {"balance": "0.25", "hold_trade": "0.05"},
    "XBT": {"balance": 1, "hold_trade": 0},
    "ZUSD": {"balance": "100", "hold_trade": "150"},
    "XETH": {"balance": "0", "hold_trade": "0"},
    "DOT": {"balance": "3", "credit": "1"},
    "XBT.M": {"balance": "oops", "hold_trade": "2"}
  })");
  auto balances = parse_balances(result);
  // Six entries give five: XETH has neither balance nor hold and is left out. XBT.M stays because
  // it has a hold, though its balance reads as 0.
  ASSERT_EQ(balances.size(), 5u);
  // The order follows the venue's codes, not the translated names, so BTC appears twice, once for
  // XBT and once for XXBT. The two are not added together.
  EXPECT_EQ(balances[0].currency, "DOT");
  // With no hold the whole balance is available; the credit of 1 is not added.
  EXPECT_EQ(balances[0].available, 3);
  EXPECT_EQ(balances[1].currency, "BTC");  // XBT
  EXPECT_EQ(balances[2].currency, "XBT.M");
  EXPECT_EQ(balances[2].balance, 0);
  // 0 minus a hold of 2 is raised to 0, so the available amount is not negative.
  EXPECT_EQ(balances[2].available, 0);
  EXPECT_EQ(balances[3].currency, "BTC");  // XXBT
  // Compared with a tolerance because 0.25 - 0.05 need not equal 0.2 exactly in binary.
  EXPECT_DOUBLE_EQ(balances[3].available, 0.2);
  EXPECT_EQ(balances[4].currency, "USD");
  EXPECT_EQ(balances[4].available, 0);  // hold above balance
  EXPECT_TRUE(parse_balances(Json::array()).empty());
  EXPECT_TRUE(parse_balances(Json()).empty());
}

TEST(KrakenParsers, Ticker) {
  // The "last" entry beside the pair must be skipped. The pair's fields mix text and numbers, a
  // value that is no array, an empty string and a list that is too short.
  const Json result = Json::parse(R"({"last": 5, "XXBTZUSD": {"a": ["2.5", "1", "1.0"], "b": [2.4], "c": "x",
                                      "v": ["1", "9"], "l": ["1", ""], "h": ["3"]}})");
  // The result is keyed by the venue's own name XXBTZUSD, so the entry is not looked up by the
  // requested pair. The request only supplies the name that is reported back.
  auto price = parse_ticker(result, "XBTUSD");
  EXPECT_EQ(price.pair, "XBTUSD");
  EXPECT_EQ(price.ask, 2.5);
  EXPECT_EQ(price.bid, 2.4);
  EXPECT_EQ(price.last, std::nullopt);  // not an array
  // Volume, low and high read the second element: ["1","9"] gives 9. Ask and bid read the first.
  EXPECT_EQ(price.volume, 9);
  EXPECT_EQ(price.low, std::nullopt);   // empty text
  EXPECT_EQ(price.high, std::nullopt);  // one element only
  // None of these bodies holds a pair entry. An object under "last" does not count as one either.
  for (const char* body : {R"({"last": {"a": ["1"]}})", "[]", "null", "{}"}) {
    std::string message;
    try {
      parse_ticker(Json::parse(body), "XBTUSD");
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message, "Kraken ticker: empty result for XBTUSD") << body;
  }
}

TEST(KrakenParsers, Depth) {
  // Of the four bid rows, ["5"] has no quantity and "x" is no row, so two remain. Their quantities
  // 1 and 2 add up to 3.00000000. Asks that are not a list leave that side empty.
  auto book = parse_depth(Json::parse(R"({"X": {"bids": [["0", "1", 1], ["5"], "x", [4, "2"]], "asks": 7}})"), "P");
  EXPECT_EQ(book.bids.size(), 2u);
  EXPECT_EQ(book.best_bid, 0);
  EXPECT_EQ(book.best_ask, std::nullopt);
  // A spread needs both sides; with no ask there is none, rather than 0.
  EXPECT_EQ(book.spread, std::nullopt);
  EXPECT_EQ(book.total_bid_qty, "3.00000000");
  EXPECT_EQ(book.total_ask_qty, "0.00000000");
  // The best bid is 0 and the first ask is 2, so the spread is 2. A percentage of a zero bid would
  // be a division by zero and is left out.
  book = parse_depth(Json::parse(R"({"X": {"bids": [["0", "1"]], "asks": [["2", "0.5"], ["1", "1"]]}})"), "P");
  EXPECT_EQ(book.spread, 2);           // venue order kept: first ask is best
  EXPECT_EQ(book.spread_pct, std::nullopt);  // best bid 0
  // The second ask is cheaper but stays second: the reader does not sort.
  EXPECT_EQ(book.asks[1].price, 1);
  std::string message;
  try {
    parse_depth(Json::parse(R"({"last": 1})"), "XBTUSD");
  } catch (const std::exception& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "Kraken depth: empty result for XBTUSD");
}

TEST(KrakenParsers, OrderListings) {
  struct Row {
    const char* status;
    const char* method;
    const char* only;
  };
  // The status is matched in any letter case. Open states need no filter, while filled and
  // canceled orders come from one venue method and are told apart by the "only" value. Both
  // spellings of canceled are accepted.
  for (const Row& row : {Row{"", "OpenOrders", ""}, Row{"Open", "OpenOrders", ""}, Row{"LIVE", "OpenOrders", ""},
                         Row{"pending", "OpenOrders", ""}, Row{"Filled", "ClosedOrders", "closed"},
                         Row{"canceled", "ClosedOrders", "canceled"}, Row{"CANCELLED", "ClosedOrders", "canceled"}}) {
    const auto listing = orders_listing(row.status);
    EXPECT_EQ(listing.method, row.method) << row.status;
    EXPECT_EQ(listing.only, row.only) << row.status;
  }
  std::string message;
  try {
    // The message shows the status after lower-casing, hence "done".
    orders_listing("Done");
  } catch (const std::exception& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "unsupported orders status: done");
}

TEST(KrakenParsers, Orders) {
  // OB carries zero price and cost and a negative fee, to exercise the fallbacks; OA has another
  // final state; OC has a status and descr of the wrong type.
  const Json result = Json::parse(R"({"closed": {
    "OB": {"status": "Closed", "opentm": 1714564800.25, "vol": "2", "vol_exec": "2", "price": "0", "cost": "0",
           "fee": "-0.5", "descr": {"type": "SELL", "pair": "XBTUSD", "price": "10"}},
    "OA": {"status": "canceled", "vol": "1"},
    "OC": {"status": 3, "descr": "odd"}
  }})");
  // The filter keeps "closed" in any letter case, so OB passes. OA is canceled and OC has no
  // status text, so both are dropped.
  auto closed = parse_orders(result, orders_listing("filled"));
  ASSERT_EQ(closed.size(), 1u);
  const Order& order = closed[0];
  EXPECT_EQ(order.id, "OB");
  // The status keeps the venue's spelling, while the side is lower-cased.
  EXPECT_EQ(order.status, "Closed");
  EXPECT_EQ(order.side, "sell");
  EXPECT_EQ(order.currency_pair, "XBTUSD");
  // The order's own price is 0, so the price under descr, 10, is used. The cost is 0 too, so the
  // amount is 2 x 10 = 20. The fee loses its sign, and a sale nets 20 - 0.5 = 19.5.
  EXPECT_EQ(order.price, 10);   // descr's price
  EXPECT_EQ(order.amount, 20);  // quantity x price
  EXPECT_EQ(order.fees, 0.5);
  EXPECT_EQ(order.net_amount, 19.5);
  EXPECT_EQ(order.created_at, "2024-05-01T12:00:00.250Z");
  EXPECT_EQ(order.filled, 2);
  EXPECT_EQ(order.order_id, std::nullopt);

  // The open listing has no filter, so an order with an unreadable status is kept with empty text.
  // Here the cost is usable and becomes the amount directly.
  auto all = parse_orders(Json::parse(R"({"open": {"OC": {"status": 3, "descr": "odd", "cost": "7", "price": "2"}}})"),
                          orders_listing("open"));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, "");
  EXPECT_EQ(all[0].side, "");
  EXPECT_EQ(all[0].amount, 7);
  EXPECT_EQ(all[0].price, 2);
  EXPECT_EQ(all[0].created_at, "");
  // A missing executed volume stays unknown rather than being reported as nothing filled.
  EXPECT_EQ(all[0].filled, std::nullopt);
  // A container of the wrong type, or no result at all, gives an empty list and not an error.
  EXPECT_TRUE(parse_orders(Json::parse(R"({"open": []})"), orders_listing("open")).empty());
  EXPECT_TRUE(parse_orders(Json(), orders_listing("open")).empty());
}

TEST(KrakenParsers, CandlesAndInstruments) {
  // Letter case matters here: "1m" is 1 minute but "1M" gives 240, and "1D" gives 15 while "1d"
  // gives 60.
  EXPECT_EQ(interval_for("1m"), 1);
  EXPECT_EQ(interval_for("1D"), 15);
  EXPECT_EQ(interval_for("1d"), 60);
  EXPECT_EQ(interval_for("1W"), 60);
  EXPECT_EQ(interval_for("1M"), 240);
  EXPECT_EQ(interval_for("3M"), 1440);
  EXPECT_EQ(interval_for("5y"), 60);

  // Three of the seven rows survive. [15,1,1] and the row at 12 are too short, "bad" is no row,
  // and the row at 13 ends in empty text. Elements after the fifth are ignored, and the "last"
  // entry is skipped although it is an array.
  auto candles = parse_ohlc(Json::parse(
      R"({"last": [[1,1,1,1,1]], "X": [[20, "2", "3", "1", "2.5", "x", 1], [10, "1", "2", "0.5", "1", "y", 2],
          [15, 1, 1], "bad", [10, "9", "9", "9", "9"], [12, "1", "2", "0", "1"], [13, "1", "2", "1", ""]]})"));
  ASSERT_EQ(candles.size(), 3u);  // a row with a value that is no price is left out
  // Rows come out in time order. The two rows at 10 keep the order in which they arrived.
  EXPECT_EQ(candles[0], (Candle{10, 1, 2, 0.5, 1}));
  EXPECT_EQ(candles[1], (Candle{10, 9, 9, 9, 9}));  // stable
  EXPECT_EQ(candles[2], (Candle{20, 2, 3, 1, 2.5}));
  EXPECT_TRUE(parse_ohlc(Json::parse(R"({"X": {}})")).empty());
  EXPECT_TRUE(parse_ohlc(Json::parse(R"({"last": 1})")).empty());

  // A to E each miss one thing: the wsname, the altname, the base, the quote, or the slash between
  // them. F has two slashes and is split at the first, giving the quote BAR/X.
  auto instruments = parse_asset_pairs(Json::parse(R"({
    "XXBTZUSD": {"altname": "XBTUSD", "wsname": "XBT/USD"},
    "A": {"altname": "AUSD"}, "B": {"altname": "", "wsname": "B/USD"}, "C": {"altname": "C", "wsname": "/USD"},
    "D": {"altname": "D", "wsname": "D/"}, "E": {"altname": "E", "wsname": "EUSD"},
    "F": {"altname": "FOOBAR", "wsname": "FOO/BAR/X"}})"));
  ASSERT_EQ(instruments.size(), 2u);
  EXPECT_EQ(instruments[0].symbol, "FOOBAR");
  EXPECT_EQ(instruments[0].quote, "BAR/X");
  EXPECT_EQ(instruments[1].symbol, "XBTUSD");
  EXPECT_EQ(instruments[1].base, "XBT");
  EXPECT_EQ(instruments[1].quote, "USD");
  EXPECT_EQ(instruments[1].kind, "spot");
  EXPECT_TRUE(parse_asset_pairs(Json::array()).empty());
}

// ------------------------------------------------------------ against the loopback Kraken

class KrakenTest : public fakes::VenueFixture<KrakenAdapter> {
 protected:
  // The server belongs to the base class, so it is already built when the fake is attached to it,
  // and it outlives the fake.
  KrakenTest() : kraken(venue) {}

  // The base fixture's hook for building the adapter under test. The keyed argument is left at its
  // default, so the adapter may make private calls.
  std::unique_ptr<KrakenAdapter> make_adapter(rest::Endpoint endpoint, Clock& clock) override {
    return std::make_unique<KrakenAdapter>(fakes::kKrakenKey, fakes::kKrakenSecret, std::move(endpoint), clock);
  }
  // For tests that need other credentials, several adapters at once, or one without keys; server
  // and clock stay those of the fixture.
  std::unique_ptr<KrakenAdapter> adapter_with(std::string key, std::string secret, bool keyed = true) {
    return std::make_unique<KrakenAdapter>(std::move(key), std::move(secret), endpoint(), clock, keyed);
  }
  template <typename T>
  std::string failure(Task<T> task) {
    return test::failure_of(std::move(task));
  }
  // Checks after every test that the fake refused exactly as many requests as expected. A signing
  // or nonce fault therefore fails a test that never looks at rejections itself.
  void TearDown() override { EXPECT_EQ(kraken.rejections().size(), expected_rejections_); }

  // Zero unless a test provokes refusals, in which case it must state the number before it ends.
  std::size_t expected_rejections_ = 0;
  fakes::FakeKraken kraken;
};

TEST_F(KrakenTest, APrivateRequestIsTheSignedForm) {
  auto balances = run(adapter().get_balances());
  ASSERT_EQ(balances.size(), 2u);
  EXPECT_EQ(balances[0].currency, "BTC");
  EXPECT_EQ(balances[0].balance, 0.25);
  EXPECT_EQ(balances[0].available, 0.2);
  EXPECT_EQ(balances[1].currency, "USD");

  const auto seen = last_request();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/0/private/BalanceEx");
  EXPECT_EQ(seen.header("api-key"), fakes::kKrakenKey);
  EXPECT_EQ(seen.header("content-type"), "application/x-www-form-urlencoded");
  ASSERT_THAT(seen.body, StartsWith("nonce="));
  // Skips the six characters of "nonce=".
  const std::uint64_t nonce = std::stoull(seen.body.substr(6));
  // The clock is frozen but the nonce counter is shared by the process, so earlier tests may have
  // pushed it past the clock. Only a lower bound holds.
  EXPECT_GE(nonce, static_cast<std::uint64_t>(fakes::kFrozenMs));
  EXPECT_EQ(seen.body, "nonce=" + std::to_string(nonce));
  // The signature is computed again from the body as received, so a body changed after signing
  // would be caught.
  EXPECT_EQ(seen.header("api-sign"), sign("/0/private/BalanceEx", nonce, seen.body, fakes::kKrakenSecret));
}

TEST_F(KrakenTest, OrdersArePlacedListedAndCancelled) {
  auto placed = run(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Kraken, {"Buy", "xbtusd", 1.25, "limit", 37500.0}));
  // The index into txid below needs the key to exist, so the test stops here if it does not.
  ASSERT_TRUE(placed.contains("txid")) << placed;
  EXPECT_EQ(placed["descr"]["order"], "buy 1.25 XBTUSD @ limit 37500");
  const std::string txid = placed["txid"][0];
  ASSERT_EQ(kraken.placed().size(), 1u);
  EXPECT_THAT(kraken.placed()[0], ::testing::MatchesRegex(
                                      "nonce=[0-9]+&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25"));

  auto open = run(adapter().get_orders("Open"));
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, txid);
  EXPECT_EQ(open[0].side, "buy");
  EXPECT_EQ(open[0].price, 37500);
  EXPECT_EQ(open[0].quantity, 1.25);
  EXPECT_EQ(open[0].created_at, "2024-01-01T00:00:00.250Z");
  auto found = run(adapter().get_order(txid));
  ASSERT_TRUE(found);

  run(adapter().cancel_order(txid));
  // The id is the last field of the signed form, after the nonce.
  EXPECT_THAT(last_request().body, ::testing::EndsWith("&txid=" + txid));
  EXPECT_TRUE(kraken.open_orders().empty());
  // The order is gone, so the venue answers with an error. The fake does not count this as a
  // rejection; otherwise the check in TearDown would fail.
  EXPECT_EQ(failure(adapter().cancel_order(txid)), "Kraken error: EOrder:Unknown order");

  // One order of each final state. Asking for "filled" must keep OX and drop OY, although both
  // come from ClosedOrders.
  kraken.add_closed_order("OX", {{"status", "closed"}, {"vol", "1"}, {"descr", {{"type", "sell"}}}});
  kraken.add_closed_order("OY", {{"status", "canceled"}, {"vol", "1"}});
  auto filled = run(adapter().get_orders("filled"));
  ASSERT_EQ(filled.size(), 1u);
  EXPECT_EQ(filled[0].id, "OX");
  EXPECT_EQ(last_request().target, "/0/private/ClosedOrders");
}

TEST_F(KrakenTest, IdsAndPairsAreEncodedEverywhere) {
  // The id contains form syntax. Unescaped, its "&x=y" would become a second field of the request.
  EXPECT_EQ(failure(adapter().cancel_order("O/1 2&x=y")), "Kraken error: EOrder:Unknown order");
  EXPECT_THAT(last_request().body, ::testing::EndsWith("&txid=O%2F1%202%26x%3Dy"));
  EXPECT_EQ(failure(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Kraken, {"sell", "btc/usd x", 1, "market", std::nullopt})),
            "Kraken error: EQuery:Unknown asset pair");
  // The pair is upper-cased before it is escaped, so the x after the space is sent as X.
  EXPECT_THAT(last_request().body, HasSubstr("&pair=BTC%2FUSD%20X&"));
  EXPECT_EQ(failure(adapter().get_price("eth/usd&a=b")), "Kraken error: EQuery:Unknown asset pair");
  // The query string of a public read gets the same escaping, so "&a=b" stays part of the pair.
  EXPECT_EQ(last_request().target, "/0/public/Ticker?pair=ETH%2FUSD%26A%3DB");
}

TEST_F(KrakenTest, ArgumentErrorsSendNothing) {
  EXPECT_EQ(failure(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Kraken, {"buy", "XBTUSD", 1, "limit", std::nullopt})), "limit order requires price");
  EXPECT_EQ(failure(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Kraken, {"short", "XBTUSD", 1, "limit", 1.0})), "invalid side: short");
  EXPECT_EQ(failure(adapter().get_orders("done")), "unsupported orders status: done");
  // Covers all three calls above: arguments are checked before any request is made.
  EXPECT_EQ(venue.request_count(), 0u);
}

TEST_F(KrakenTest, SidesInAnyLetterCaseAndNothingElse) {
  // The helper gets three callbacks: place an order with a given side, count the requests so far,
  // and read the side the venue received.
  fakes::expect_sides(
      fakes::exchange_sides(),
      [&](const std::string& side) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Kraken, {side, "XBTUSD", 1, "limit", 37500.0})); },
      [&] { return venue.request_count(); },
      [&] {
        const std::string order = kraken.placed().back();
        // Moves past the six characters of "&type=". The volume follows the type in name order, so
        // the search for the next "&" finds an end.
        const auto at = order.find("&type=") + 6;
        return order.substr(at, order.find('&', at) - at);
      });
}

TEST_F(KrakenTest, NoQuantityButAPositiveNumberIsSent) {
  // The request count is passed along so that the helper can tell a refusal made locally from one
  // made by the venue.
  fakes::expect_quantities_refused([&](double q) { return test::outcome_of(zavro::fakes::gate_place(adapter(), helix::platform::PlatformId::Kraken, {"sell", "XBTUSD", q, "market", std::nullopt})); },
                                   [&] { return venue.request_count(); });
}

TEST_F(KrakenTest, PublicReads) {
  auto price = run(adapter().get_price("xbtusd"));
  EXPECT_EQ(last_request().target, "/0/public/Ticker?pair=XBTUSD");
  // The adapter has keys here, yet a public read does not send them.
  EXPECT_EQ(last_request().header("api-key"), std::nullopt);
  EXPECT_EQ(price.pair, "XBTUSD");
  EXPECT_EQ(price.last, 65000.1);
  EXPECT_EQ(price.bid, 64999.9);
  EXPECT_EQ(price.ask, 65000.2);
  EXPECT_EQ(price.high, 66000);
  EXPECT_EQ(price.low, 63000.5);
  EXPECT_EQ(price.volume, 2345.67);

  auto book = run(adapter().get_orderbook("BTCUSD"));
  // The pair goes out as BTCUSD, without being translated to XBT, and the depth is fixed at 20
  // levels.
  EXPECT_EQ(last_request().target, "/0/public/Depth?pair=BTCUSD&count=20");
  EXPECT_EQ(book.pair, "BTCUSD");
  EXPECT_EQ(book.bids.size(), 2u);
  EXPECT_EQ(book.best_ask, 65000.2);
  EXPECT_EQ(book.total_ask_qty, "1.80000000");

  auto candles = run(adapter().get_ohlcv("xbtusd", "1D"));
  // "1D" goes through interval_for, which gives 15 minutes.
  EXPECT_EQ(last_request().target, "/0/public/OHLC?pair=XBTUSD&interval=15");
  ASSERT_EQ(candles.size(), 2u);
  EXPECT_EQ(candles[0][0], 1704067200);

  auto instruments = run(adapter().get_instruments());
  // A call without parameters still ends in a question mark.
  EXPECT_EQ(last_request().target, "/0/public/AssetPairs?");
  ASSERT_EQ(instruments.size(), 2u);
  EXPECT_EQ(instruments[1].symbol, "XBTUSD");
  EXPECT_EQ(instruments[1].base, "XBT");
}

TEST_F(KrakenTest, FailureForms) {
  // The shared rows cover transport and parse failures, with Kraken's wording filled into the
  // templates. The row added below is a refusal in the venue's own envelope.
  auto rows = fakes::reply_failures("/0/private/BalanceEx", "Kraken HTTP {}: {}", "Kraken response parse: {} — body: {}");
  rows.push_back({"refusal", fakes::Reply::json({{"error", {"EGeneral:Permission denied", "EService:Busy"}}}),
                  "Kraken error: EGeneral:Permission denied; EService:Busy"});
  // No message shows the private key, its decoded bytes or the signature sent.
  const std::string decoded = platform::crypto::base64_decode(fakes::kKrakenSecret);
  // This lambda is a coroutine, and its captures live in the lambda object rather than in the
  // coroutine frame. It is named so that it lives on while the tasks made from it run.
  auto balances = [this, decoded](KrakenAdapter& a) -> Task<void> {
    try {
      co_await a.get_balances();
    } catch (const std::exception& e) {
      const std::string message = e.what();
      EXPECT_THAT(message, Not(HasSubstr(fakes::kKrakenSecret)));
      // Eight decoded bytes are enough to recognise a leak, even if the rest of the key were cut
      // off.
      EXPECT_THAT(message, Not(HasSubstr(decoded.substr(0, 8))));
      EXPECT_THAT(message, Not(HasSubstr(last_request().header("api-sign").value_or("?"))));
      // Thrown again because the table still has to compare the message with its row.
      throw;
    }
  };
  expect_failures("POST", "/0/private/BalanceEx", rows, balances);

  // The same failures on a public route, which takes the unsigned GET path.
  auto public_rows =
      fakes::reply_failures("/0/public/Ticker", "Kraken HTTP {}: {}", "Kraken response parse: {} — body: {}");
  public_rows.push_back({"refusal", fakes::Reply::json({{"error", {"EQuery:Unknown asset pair"}}}),
                         "Kraken error: EQuery:Unknown asset pair"});
  expect_failures("GET", "/0/public/Ticker", public_rows,
                  [](KrakenAdapter& a) -> Task<void> { co_await a.get_price("XBTUSD"); });
  // Looks at the URLs of all requests made above: the private key may shape the signature but must
  // not appear in a target.
  for (const auto& request : venue.requests()) {
    EXPECT_THAT(request.target, Not(HasSubstr(fakes::kKrakenSecret)));
  }
}

TEST_F(KrakenTest, TheVenueRefusesAWrongKeyOrSignature) {
  // One refusal for the wrong key and one for the wrong signature.
  expected_rejections_ = 2;
  auto wrong_key = adapter_with("someone-else", fakes::kKrakenSecret);
  EXPECT_EQ(failure(wrong_key->get_balances()), "Kraken error: EAPI:Invalid key");
  // Valid base64 of 64 bytes, so signing succeeds locally and it is the venue that refuses.
  const std::string other_secret = platform::crypto::base64_encode(std::string(64, '\x01'));
  auto wrong_secret = adapter_with(fakes::kKrakenKey, other_secret);
  const std::string message = failure(wrong_secret->get_balances());
  EXPECT_EQ(message, "Kraken error: EAPI:Invalid key");
  EXPECT_THAT(message, Not(HasSubstr(other_secret)));
}

TEST_F(KrakenTest, TheVenueRefusesAStaleNonce) {
  expected_rejections_ = 1;
  // The fake must have accepted one nonce before another can be stale.
  run(adapter().get_balances());
  // A request signed by hand with a nonce below the one the venue saw.
  const std::uint64_t stale = kraken.nonces().back() - 1;
  const std::string body = "nonce=" + std::to_string(stale);
  // An adapter always takes a fresh nonce, so the request goes through a bare client instead.
  // check_envelope turns the error list in the reply into the exception expected below.
  rest::VenueClient client({.name = "Kraken"}, endpoint(), nullptr, check_envelope, clock);
  // Key and signature are correct for this body, which leaves the nonce as the only ground for
  // refusal.
  rest::Call call{.method = "POST",
                  .path = "/0/private/BalanceEx",
                  .body = rest::Body{body, "application/x-www-form-urlencoded"},
                  .headers = {{"API-Key", fakes::kKrakenKey},
                              {"API-Sign", sign("/0/private/BalanceEx", stale, body, fakes::kKrakenSecret)}}};
  EXPECT_EQ(failure(client.call(std::move(call))), "Kraken error: EAPI:Invalid nonce");
}

// Several adapters built for one key place orders at once; the venue
// refuses any nonce that arrives below one it already accepted.
TEST_F(KrakenTest, ParallelOrdersFromSeveralAdaptersKeepTheNonceGrowing) {
  constexpr int kAdapters = 4;
  constexpr int kEach = 6;
  std::vector<std::unique_ptr<KrakenAdapter>> adapters;
  // The adapters are separate objects with one key, so the ordering cannot rest on state held in a
  // single adapter. Unique nonces are not enough either: if one thread takes 5 and another takes 6
  // but sends first, the venue refuses the 5.
  for (int i = 0; i < kAdapters; ++i) adapters.push_back(adapter_with(fakes::kKrakenKey, fakes::kKrakenSecret));
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kAdapters);
  for (int i = 0; i < kAdapters; ++i)
    threads.emplace_back([&, i] {
      // An exception leaving a thread function would end the process, so it is stored in this
      // thread's own slot and checked after the join.
      try {
        for (int n = 0; n < kEach; ++n)
          platform::runtime::block_on(zavro::fakes::gate_place(*adapters[i], helix::platform::PlatformId::Kraken, {"buy", "XBTUSD", 0.001, "limit", 1.0 + n}));
      } catch (const std::exception& e) {
        failures[i] = e.what();
      }
    });
  for (auto& thread : threads) thread.join();
  for (const auto& message : failures) EXPECT_EQ(message, "");
  const auto nonces = kraken.nonces();
  // 4 adapters with 6 orders each give 24 nonces, so nothing was lost or sent twice.
  EXPECT_EQ(nonces.size(), static_cast<std::size_t>(kAdapters * kEach));
  // The fake lists the nonces it saw one after another; a sorted list means that none overtook a
  // lower one.
  EXPECT_TRUE(std::is_sorted(nonces.begin(), nonces.end()));
  EXPECT_EQ(kraken.placed().size(), static_cast<std::size_t>(kAdapters * kEach));
}

TEST_F(KrakenTest, AnUndecodableSecretSendsNothing) {
  const std::string stripped = std::string(fakes::kKrakenSecret).substr(0, 86);
  auto bad = adapter_with(fakes::kKrakenKey, stripped);
  const std::string message = failure(zavro::fakes::gate_place(*bad, helix::platform::PlatformId::Kraken, {"buy", "XBTUSD", 1, "limit", 1.0}));
  EXPECT_EQ(message, kBadSecretMessage);
  // A fragment of the key would be a leak as well, so its first eight characters are looked for.
  EXPECT_THAT(message, Not(HasSubstr(stripped.substr(0, 8))));
  EXPECT_EQ(venue.request_count(), 0u);
  // Trailing white space is no fault.
  auto padded = adapter_with(fakes::kKrakenKey, std::string(fakes::kKrakenSecret) + "\n");
  EXPECT_EQ(run(padded->get_balances()).size(), 2u);
}

TEST_F(KrakenTest, AKeylessAdapterRefusesPrivateOperationsLocally) {
  // The last argument marks the adapter as having no keys. The four private calls below must then
  // fail with one and the same sentence.
  auto keyless = adapter_with("public", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", false);
  const std::string refusal = "Kraken API keys are not set: this Kraken connection serves public market data only";
  EXPECT_EQ(failure(keyless->get_balances()), refusal);
  EXPECT_EQ(failure(keyless->get_orders("open")), refusal);
  EXPECT_EQ(failure(zavro::fakes::gate_place(*keyless, helix::platform::PlatformId::Kraken, {"buy", "XBTUSD", 1, "limit", 1.0})), refusal);
  EXPECT_EQ(failure(keyless->cancel_order("O1")), refusal);
  // All four refusals were made without contacting the venue.
  EXPECT_EQ(venue.request_count(), 0u);
  EXPECT_EQ(run(keyless->get_price("XBTUSD")).last, 65000.1);
  EXPECT_EQ(last_request().header("api-key"), std::nullopt);
}

TEST(KrakenClient, ProductionHostAndFifteenSeconds) {
  // Built without the fixture, so endpoint, clock and key state are the defaults. The test reads
  // settings only and sends nothing.
  KrakenAdapter adapter("k", "AAAA");
  EXPECT_EQ(adapter.client().base_url(), kRestBase);
  EXPECT_EQ(adapter.client().timeout(), std::chrono::seconds(15));
  EXPECT_TRUE(adapter.keyed());
  auto keyless = KrakenAdapter::keyless();
  // The factory returns a more general type, so a cast is needed to ask for the key state. The
  // reference form throws if the object is of another class.
  EXPECT_FALSE(dynamic_cast<KrakenAdapter&>(*keyless).keyed());
}

// ------------------------------------------------------------ outcomes

// An order's outcome from Kraken's own errors: a refusal only for the errors
// that say it was not accepted; a 2xx naming neither an order nor an error,
// the venue's service errors, a 5xx and an error this adapter does not know
// leave it unknown.
TEST_F(KrakenTest, AnOrdersOutcomeIsTheVenuesAnswer) {
  using gate::Outcome;
  // The id defaults to none, so only the row for a placed order has to name one.
  struct Row {
    const char* name;
    fakes::Reply reply;
    Outcome outcome;
    std::optional<std::string> id = std::nullopt;
  };
  auto errors = [](std::vector<std::string> list) { return Json{{"error", list}}; };
  // An error with a detail after it, such as ":volume", still counts as the known refusal. One
  // unknown error in the list outweighs a known refusal beside it, because the order may then
  // exist.
  const Row rows[] = {
      {"placed", fakes::Reply::json(Json::parse(R"({"error":[],"result":{"descr":{"order":"buy"},"txid":["OUF4EM-FRGI2-MQMWZD"]}})")),
       Outcome::placed, "OUF4EM-FRGI2-MQMWZD"},
      {"an empty object", fakes::Reply::json(Json::object()), Outcome::unknown},
      {"no txid", fakes::Reply::json(Json::parse(R"({"error":[],"result":{}})")), Outcome::unknown},
      {"insufficient funds", fakes::Reply::json(errors({"EOrder:Insufficient funds"})), Outcome::refused},
      {"invalid arguments with a detail", fakes::Reply::json(errors({"EGeneral:Invalid arguments:volume"})),
       Outcome::refused},
      {"rate limit", fakes::Reply::json(errors({"EAPI:Rate limit exceeded"})), Outcome::refused},
      {"invalid key", fakes::Reply::json(errors({"EAPI:Invalid key"})), Outcome::refused},
      {"service unavailable", fakes::Reply::json(errors({"EService:Unavailable"})), Outcome::unknown},
      {"deadline elapsed", fakes::Reply::json(errors({"EService:Deadline elapsed"})), Outcome::unknown},
      {"an error the adapter does not know", fakes::Reply::json(errors({"EOrder:Something new"})), Outcome::unknown},
      {"a refusal beside an unknown error",
       fakes::Reply::json(errors({"EOrder:Insufficient funds", "EGeneral:Internal error"})), Outcome::unknown},
      {"500", fakes::Reply::text("<html>bad gateway</html>", 502), Outcome::unknown},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row puts its own canned reply on the same route.
    venue.on("POST", "/0/private/AddOrder", row.reply);
    // The count runs on across rows, so each row is measured from its own start.
    const std::size_t before = venue.request_count();
    const auto sent =
        run(fakes::gate_outcome(adapter(), helix::platform::PlatformId::Kraken, {"buy", "XBTUSD", 1, "limit", 2.0}));
    EXPECT_EQ(sent.outcome, row.outcome) << sent.message;
    // An id is reported only when the order was placed.
    EXPECT_EQ(sent.order_id, row.id);
    // Exactly one request even when the outcome is unknown: a repeated attempt could place the
    // order a second time.
    EXPECT_EQ(venue.request_count(), before + 1) << "sent once";
  }
}

}  // namespace
}  // namespace zavro::broker::kraken
