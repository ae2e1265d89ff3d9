// The order gate against a recording venue: the side read for the venue's
// kind, the value at the worst price the order can fill at, the cap, whole
// contracts, and one send whose outcome is typed.

#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "broker/order_gate.hpp"
#include "fakes/fake_adapter.hpp"
#include "platform/block_on.hpp"

namespace zavro::broker::gate {
namespace {

using fakes::FakeVenue;
using fakes::Op;
using helix::platform::PlatformId;
using platform::runtime::block_on;

// Contract::none is what a spot or perpetuals venue reads to, while Kalshi and Polymarket US read
// to yes or no. A plain "buy" is therefore kBuy on Kraken but kBuyYes on Kalshi, and the two must
// not compare equal.
constexpr Side kBuy{Action::buy, Contract::none};
constexpr Side kSell{Action::sell, Contract::none};
constexpr Side kBuyYes{Action::buy, Contract::yes};
constexpr Side kBuyNo{Action::buy, Contract::no};
constexpr Side kSellYes{Action::sell, Contract::yes};
constexpr Side kSellNo{Action::sell, Contract::no};

// All three arguments are doubles, so a swapped bid and ask would compile and quietly change what
// a row proves. For the yes/no venues the numbers are the YES book: quote(0.04, 0.05, ...) means
// YES is bid at 4 cents and offered at 5.
PriceData quote(double bid, double ask, double last) {
  PriceData q;
  q.bid = bid;
  q.ask = ask;
  q.last = last;
  return q;
}

// A venue whose ticker is `q` and which takes every order with an id.
std::shared_ptr<FakeVenue> venue_quoting(const PriceData& q) {
  auto venue = FakeVenue::make();
  venue->price.returns(q);
  // Placing is scripted to succeed, so an order that slipped past a check would not show up as an
  // error. The refusal tests therefore count the venue's calls as well as looking at the result.
  venue->place.returns(Json{{"order_id", "A1"}});
  return venue;
}

// Runs the first half of the gate to its end and hands back either an order ready for send or the
// reason it was turned down. Nothing is placed here, so a test can look at the verdict before
// deciding to send.
std::variant<Checked, Refusal> check(BrokerAdapter& adapter, Request request) {
  return block_on(prepare(adapter, std::move(request)));
}

// ------------------------------------------------------------ the side

TEST(OrderGate, ReadsTheSideForTheVenuesKind) {
  struct Row {
    std::optional<PlatformId> venue;
    const char* text;
    std::optional<Side> side;  // none: refused
    // Refused rows leave this at its default, which is harmless because the loop moves on before
    // comparing it.
    const char* sent = "";     // the venue's spelling of the side read
  };
  const Row rows[] = {
      // Spot and perpetuals venues: buy and sell in any letter case, nothing else.
      {std::nullopt, "buy", kBuy, "buy"},
      {PlatformId::Kraken, "SELL", kSell, "sell"},
      {PlatformId::Okx, "Buy", kBuy, "buy"},
      {PlatformId::Hyperliquid, "sell", kSell, "sell"},
      {PlatformId::KalshiPerps, "buy", kBuy, "buy"},
      {PlatformId::Kraken, "buy_yes", std::nullopt},
      {PlatformId::Okx, " buy", std::nullopt},
      {PlatformId::Hyperliquid, "long", std::nullopt},
      {PlatformId::KalshiPerps, "yes", std::nullopt},
      {std::nullopt, "", std::nullopt},
      // Kalshi: plain buy and sell trade the YES contract.
      {PlatformId::Kalshi, "buy", kBuyYes, "buy_yes"},
      {PlatformId::Kalshi, "sell", kSellYes, "sell_yes"},
      {PlatformId::Kalshi, "buy_yes", kBuyYes, "buy_yes"},
      {PlatformId::Kalshi, "BUY_NO", kBuyNo, "buy_no"},
      {PlatformId::Kalshi, "sell_yes", kSellYes, "sell_yes"},
      {PlatformId::Kalshi, "sell_no", kSellNo, "sell_no"},
      {PlatformId::Kalshi, "yes", std::nullopt},
      {PlatformId::Kalshi, "buy_long", std::nullopt},
      {PlatformId::Kalshi, "buy_no ", std::nullopt},
      // Polymarket US: yes/no buy; long is YES, short is NO.
      {PlatformId::PolymarketUs, "yes", kBuyYes, "buy_yes"},
      {PlatformId::PolymarketUs, "No", kBuyNo, "buy_no"},
      {PlatformId::PolymarketUs, "buy_yes", kBuyYes, "buy_yes"},
      {PlatformId::PolymarketUs, "buy_no", kBuyNo, "buy_no"},
      {PlatformId::PolymarketUs, "buy_long", kBuyYes, "buy_yes"},
      {PlatformId::PolymarketUs, "buy_short", kBuyNo, "buy_no"},
      {PlatformId::PolymarketUs, "sell_yes", kSellYes, "sell_yes"},
      {PlatformId::PolymarketUs, "sell_no", kSellNo, "sell_no"},
      {PlatformId::PolymarketUs, "sell_long", kSellYes, "sell_yes"},
      {PlatformId::PolymarketUs, "SELL_SHORT", kSellNo, "sell_no"},
      {PlatformId::PolymarketUs, "buy", std::nullopt},
      {PlatformId::PolymarketUs, "sell", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("side \"") + row.text + "\"");
    const auto read = read_side(row.venue, row.text);
    if (!row.side) {
      // An ASSERT leaves the whole test function, so a failure here also skips the rows after it.
      // It has to be fatal in the branch below, where std::get would throw on the wrong
      // alternative.
      ASSERT_TRUE(std::holds_alternative<std::string>(read));
      continue;
    }
    // The streamed text is evaluated when the assertion fails, and by then the variant holds the
    // string, so this std::get does not throw on a passing row.
    ASSERT_TRUE(std::holds_alternative<Side>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<Side>(read), *row.side);
    // Checks the way back as well: several inputs collapse into one spelling. On Polymarket US
    // "No", "buy_no" and "buy_short" all read as kBuyNo, and that side is written out as "buy_no".
    EXPECT_EQ(side_text(row.venue, *row.side), row.sent);
  }
}

TEST(OrderGate, ARefusedSideIsOneSentenceNamingTheSidesAndSendsNothing) {
  struct Row {
    std::optional<PlatformId> venue;
    const char* text;
    const char* sentence;
  };
  const Row rows[] = {
      {PlatformId::Kraken, "short", "\"short\" is not an order side: use buy or sell."},
      {PlatformId::Kalshi, "yes",
       "\"yes\" is not a side Kalshi takes: use buy_yes, buy_no, sell_yes or sell_no (buy and sell trade YES)."},
      {PlatformId::PolymarketUs, "buy",
       "\"buy\" is not a side Polymarket US takes: use buy_yes, buy_no, sell_yes or sell_no (also yes, no, "
       "buy_long, buy_short, sell_long, sell_short)."},
  };
  for (const auto& row : rows) {
    auto venue = venue_quoting(quote(0.4, 0.5, 0.45));
    auto adapter = venue->adapter();
    // The rest of the request is acceptable, which leaves the side as the sole ground for refusal:
    // one contract at an ask of 0.5 is worth $0.50 against a cap of $100.
    const auto checked = check(*adapter, {row.venue, {row.text, "KX", 1, "market", {}}, 100});
    ASSERT_TRUE(std::holds_alternative<Refusal>(checked)) << row.text;
    EXPECT_EQ(std::get<Refusal>(checked).message, row.sentence);
    // Counts calls of every kind, price reads included. With a cap set the gate would need a
    // quote, so zero calls shows that the side is judged before the market is read.
    EXPECT_EQ(venue->total_calls(), 0) << "a refused side reached the venue";
  }
}

// ------------------------------------------------------------ the value

TEST(OrderGate, ValuesTheOrderAtTheWorstPriceItCanFillAt) {
  struct Row {
    const char* name;
    std::optional<PlatformId> venue;
    OrderParams params;
    PriceData quote;
    std::optional<double> value;  // none: "No price is known"
  };
  // Expected values are quantity times the worst fill price. Selling NO mirrors the YES ask: 100 x
  // (1 - 0.05) = 95. With a YES bid of 0 the mirrored NO ask would come out as a believable 1.00,
  // yet that row expects a refusal, so the bid has to be checked before it is subtracted. The
  // 1e-12 ask would value 1e9 units at $0.001, well under the cap, and it too must count as no
  // price.
  const Row rows[] = {
      // The bought side's own book: a NO buy at 1 - the YES bid.
      {"kalshi buy_no at the NO ask", PlatformId::Kalshi, {"buy_no", "KX", 1000}, quote(0.04, 0.05, 0.05), 960},
      {"kalshi buy_yes at the YES ask", PlatformId::Kalshi, {"buy_yes", "KX", 1000}, quote(0.01, 0.99, 0.5), 990},
      {"kalshi plain buy is YES", PlatformId::Kalshi, {"buy", "KX", 1000}, quote(0.01, 0.99, 0.5), 990},
      {"kalshi sell_no at the NO bid", PlatformId::Kalshi, {"sell_no", "KX", 100}, quote(0.04, 0.05, 0.05), 95},
      {"kalshi sell_yes at the YES bid", PlatformId::Kalshi, {"sell_yes", "KX", 100}, quote(0.04, 0.05, 0.05), 4},
      {"polymarket yes", PlatformId::PolymarketUs, {"yes", "m", 1000}, quote(0.01, 0.99, 0.5), 990},
      {"polymarket no", PlatformId::PolymarketUs, {"no", "m", 1000}, quote(0.04, 0.05, 0.05), 960},
      {"polymarket buy_long", PlatformId::PolymarketUs, {"buy_long", "m", 1000}, quote(0.01, 0.99, 0.5), 990},
      {"polymarket buy_short", PlatformId::PolymarketUs, {"buy_short", "m", 1000}, quote(0.04, 0.05, 0.05), 960},
      {"polymarket sell_short at the NO bid", PlatformId::PolymarketUs, {"sell_short", "m", 10},
       quote(0.04, 0.05, 0.05), 9.5},
      {"a NO buy with no YES bid", PlatformId::Kalshi, {"buy_no", "KX", 10}, quote(0, 0.05, 0.05), std::nullopt},
      // The protective limit the adapter sends a market order at.
      {"hyperliquid market buy at ask x 1.03", PlatformId::Hyperliquid, {"buy", "BTC", 1}, quote(99, 100, 100), 103},
      {"hyperliquid market sell at the bid", PlatformId::Hyperliquid, {"sell", "BTC", 1}, quote(99, 100, 100), 99},
      {"hyperliquid limit buy at its limit", PlatformId::Hyperliquid, {"buy", "BTC", 1, "limit", 101.0},
       quote(99, 100, 100), 101},
      // The order's own limit, and never the last trade.
      {"limit above the ask", PlatformId::Kraken, {"buy", "XBTUSD", 2, "limit", 70000.0}, quote(64990, 65000, 0),
       140000},
      {"limit without a quote", PlatformId::Kraken, {"buy", "XBTUSD", 1, "limit", 500.0}, quote(0, 0, 50), 500},
      {"market buy, neither side, stale last", PlatformId::Kraken, {"buy", "XBTUSD", 1}, quote(0, 0, 50),
       std::nullopt},
      {"market buy, only a bid", PlatformId::Kraken, {"buy", "XBTUSD", 1}, quote(64990, 0, 50), std::nullopt},
      {"market sell, only an ask", PlatformId::Kraken, {"sell", "XBTUSD", 1}, quote(0, 65000, 50), std::nullopt},
      {"zero ask", PlatformId::Okx, {"buy", "BTC-USDT", 1}, quote(0, 0, 0), std::nullopt},
      {"negative ask", PlatformId::Okx, {"buy", "BTC-USDT", 1}, quote(-1, -1, 1), std::nullopt},
      {"1e-12 ask", PlatformId::Okx, {"buy", "DOGE-USDT", 1e9}, quote(1e-12, 1e-12, 1e-12), std::nullopt},
      {"NaN ask", PlatformId::Okx, {"buy", "BTC-USDT", 1},
       quote(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(), 1), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto venue = venue_quoting(row.quote);
    auto adapter = venue->adapter();
    // A cap far above every value: the refusal, when there is one, is for no price.
    const auto checked = check(*adapter, {row.venue, row.params, 1e9});
    // A missing price has to end in a refusal, not in a value of zero, because zero would pass
    // whatever cap is set. Comparing the full sentence tells this refusal apart from one made by
    // the cap.
    if (!row.value) {
      ASSERT_TRUE(std::holds_alternative<Refusal>(checked));
      EXPECT_EQ(std::get<Refusal>(checked).message,
                "No price is known for " + row.params.currency_pair +
                    ", so the order cannot be checked against your Max order size (Settings \u2192 Safety "
                    "Controls).");
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Checked>(checked)) << std::get<Refusal>(checked).message;
    // The value is optional. Here a cap was given, so the order had to be priced and the value
    // must be present before it is dereferenced below.
    ASSERT_TRUE(std::get<Checked>(checked).value_usd().has_value());
    // The tolerance scales with the value, since prices such as 1 - 0.04 are not exact in binary.
    // It is about 0.000001 for 960 and 0.00014 for 140000.
    EXPECT_NEAR(*std::get<Checked>(checked).value_usd(), *row.value, 1e-9 * *row.value);
  }
}

TEST(OrderGate, TheCapRefusesWhatTheOrderCanCostAndNothingIsSent) {
  struct Row {
    const char* name;
    std::optional<PlatformId> venue;
    OrderParams params;
    PriceData quote;
    const char* sentence;
  };
  // These rows are chosen so that a wrong price would slip under the $100 cap. Pricing the NO buy
  // at the YES ask gives 1000 x 0.05 = $50, and the stale last trade gives $50 too. On Hyperliquid
  // the ask of 99 is itself under the cap, but 99 x 1.03 = 101.97 is over it.
  const Row rows[] = {
      {"a NO buy that costs ~$960", PlatformId::Kalshi, {"buy_no", "KX", 1000}, quote(0.04, 0.05, 0.05),
       "Order value $960.00 exceeds your Max order size of $100.00 (Settings \u2192 Safety Controls)."},
      {"a YES buy that costs $990", PlatformId::Kalshi, {"buy_yes", "KX", 1000}, quote(0.01, 0.99, 0.5),
       "Order value $990.00 exceeds your Max order size of $100.00 (Settings \u2192 Safety Controls)."},
      {"polymarket no", PlatformId::PolymarketUs, {"no", "m", 1000}, quote(0.04, 0.05, 0.05),
       "Order value $960.00 exceeds your Max order size of $100.00 (Settings \u2192 Safety Controls)."},
      {"hyperliquid's limit past the ask", PlatformId::Hyperliquid, {"buy", "BTC", 1}, quote(98, 99, 99),
       "Order value $101.97 exceeds your Max order size of $100.00 (Settings \u2192 Safety Controls)."},
      {"a stale last of $50", PlatformId::Kraken, {"buy", "XBTUSD", 1}, quote(0, 0, 50),
       "No price is known for XBTUSD, so the order cannot be checked against your Max order size (Settings "
       "\u2192 Safety Controls)."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto venue = venue_quoting(row.quote);
    auto adapter = venue->adapter();
    const auto checked = check(*adapter, {row.venue, row.params, 100});
    ASSERT_TRUE(std::holds_alternative<Refusal>(checked));
    EXPECT_EQ(std::get<Refusal>(checked).message, row.sentence);
    // Counts placed orders instead of total calls, because the gate has to read the quote before
    // it can compare a value with the cap.
    EXPECT_EQ(venue->calls(Op::PlaceOrder), 0);
  }
}

TEST(OrderGate, WithoutACapOrSizingTheMarketIsNotRead) {
  auto venue = venue_quoting(quote(1, 2, 3));
  auto adapter = venue->adapter();
  // The cap is left out of the request, and the quantity is in units, not dollars. Nothing then
  // depends on a price, so a venue with no working quote can still take such an order.
  const auto checked = check(*adapter, {PlatformId::Kraken, {"buy", "XBTUSD", 1}});
  ASSERT_TRUE(std::holds_alternative<Checked>(checked));
  EXPECT_EQ(venue->total_calls(), 0);
}

TEST(OrderGate, SizesDollarsAtTheSidesOwnPrice) {
  struct Row {
    const char* name;
    std::optional<PlatformId> venue;
    OrderParams params;  // quantity in dollars
    PriceData quote;
    std::optional<double> quantity;  // none: refused
  };
  // Quantity is dollars divided by the side's own price: 60 / 60000 = 0.001. The last trade of 6.5
  // would give about 9.23 units instead, far more than the $60 asked for. For the NO buy the price
  // is 1 - 0.3 = 0.7, and 10 / 0.7 = 14.28 is cut to 14 so that the spend stays within $10.
  const Row rows[] = {
      {"a buy at the ask", PlatformId::Kraken, {"buy", "XBTUSD", 60}, quote(59990, 60000, 6.5), 0.001},
      {"a sell at the bid", PlatformId::Kraken, {"sell", "XBTUSD", 60}, quote(60000, 60010, 6.5), 0.001},
      {"no ask: never the last", PlatformId::Kraken, {"buy", "XBTUSD", 60}, quote(64990, 0, 6.5), std::nullopt},
      {"zero and negative sides", PlatformId::Kraken, {"buy", "ETHUSD", 50}, quote(-1, 0, 1), std::nullopt},
      {"whole NO contracts, rounded down", PlatformId::Kalshi, {"buy_no", "KX", 10}, quote(0.3, 0.31, 0.3), 14},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto venue = venue_quoting(row.quote);
    auto adapter = venue->adapter();
    Request request{row.venue, row.params};
    // Switches the meaning of the quantity from units to dollars. No cap is set, so the price read
    // in this test is there for the sizing alone.
    request.quote_sized = true;
    const auto checked = check(*adapter, request);
    if (!row.quantity) {
      EXPECT_TRUE(std::holds_alternative<Refusal>(checked));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Checked>(checked)) << std::get<Refusal>(checked).message;
    // After sizing, the checked order carries units; the dollar amount has been replaced and must
    // not be read from here.
    EXPECT_NEAR(std::get<Checked>(checked).params().quantity, *row.quantity, 1e-12);
  }
}

// ------------------------------------------------------------ whole contracts

TEST(OrderGate, AFractionOfAKalshiContractIsRefusedBeforeAnythingIsSent) {
  // 2.000001 is there to show that a near-whole count is refused and not rounded to 2. The cap of
  // 1000 is far above these orders and would call for a quote, so zero calls means the fraction is
  // caught before pricing.
  for (double quantity : {1.5, 0.5, 2.000001}) {
    auto venue = venue_quoting(quote(0.4, 0.5, 0.45));
    auto adapter = venue->adapter();
    const auto checked = check(*adapter, {PlatformId::Kalshi, {"buy_yes", "KX", quantity}, 1000});
    ASSERT_TRUE(std::holds_alternative<Refusal>(checked)) << quantity;
    EXPECT_EQ(venue->total_calls(), 0);
  }
  auto venue = venue_quoting(quote(0.4, 0.5, 0.45));
  auto adapter = venue->adapter();
  // The same fraction without a cap: the whole-contract rule holds on its own and does not depend
  // on the order being valued.
  const auto checked = check(*adapter, {PlatformId::Kalshi, {"buy_yes", "KX", 1.5}});
  ASSERT_TRUE(std::holds_alternative<Refusal>(checked));
  EXPECT_EQ(std::get<Refusal>(checked).message,
            "Kalshi trades whole contracts only: 1.5 is not a whole number of contracts.");
  // Elsewhere a fraction is an ordinary size.
  EXPECT_TRUE(std::holds_alternative<Checked>(check(*adapter, {PlatformId::KalshiPerps, {"buy", "BTC", 1.5}})));
}

TEST(OrderGate, TheNumbersNoVenueShouldSeeAreRefused) {
  auto venue = venue_quoting(quote(1, 2, 3));
  auto adapter = venue->adapter();
  // NaN compares false with everything, so a plain "quantity <= 0" test would let it through.
  // 1e-300 is positive and finite but still refused, so being above zero is not enough.
  for (double quantity : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 1e-300}) {
    const auto checked = check(*adapter, {PlatformId::Kraken, {"buy", "XBTUSD", quantity}});
    ASSERT_TRUE(std::holds_alternative<Refusal>(checked));
    EXPECT_TRUE(std::get<Refusal>(checked).message.starts_with("Invalid order quantity"));
  }
  // The quantity is a valid 1, so the limit price is what gets refused. It is checked even though
  // no cap asks for the order to be valued.
  const auto priced = check(*adapter, {PlatformId::Kraken, {"buy", "XBTUSD", 1, "limit", -5.0}});
  ASSERT_TRUE(std::holds_alternative<Refusal>(priced));
  EXPECT_EQ(std::get<Refusal>(priced).message, "Invalid order price -5: it must be a positive number.");
  // One venue served the whole test, so this single count covers the bad quantities and the bad
  // price together.
  EXPECT_EQ(venue->total_calls(), 0);
}

// ------------------------------------------------------------ the outcome

TEST(OrderGate, SendsOnceAndTypesTheOutcome) {
  struct Row {
    const char* name;
    std::function<void(fakes::Script<Json>&)> script;
    Outcome outcome;
    std::optional<std::string> id;
  };
  // An answer that names no order is unknown, not refused: the venue may have taken the order, and
  // calling it refused would invite a second send. The same goes for a time-out and for exceptions
  // that carry no kind. Refused and not_sent are kept for cases where it is known that no order
  // stands.
  const Row rows[] = {
      {"an id", [](auto& s) { s.returns(Json{{"order_id", "A1"}}); }, Outcome::placed, "A1"},
      {"kraken's txid list", [](auto& s) { s.returns(Json{{"txid", {"OABC"}}}); }, Outcome::placed, "OABC"},
      {"an empty answer", [](auto& s) { s.returns(Json::object()); }, Outcome::unknown, std::nullopt},
      {"no answer", [](auto& s) { s.returns(Json()); }, Outcome::unknown, std::nullopt},
      {"the venue's refusal", [](auto& s) { s.refuses("EOrder:Insufficient funds"); }, Outcome::refused,
       std::nullopt},
      {"not sent", [](auto& s) { s.fails_with(std::make_exception_ptr(Error("no route", FailureKind::not_sent))); },
       Outcome::not_sent, std::nullopt},
      {"a time-out", [](auto& s) { s.fails_with(std::make_exception_ptr(Error("timed out", FailureKind::unknown))); },
       Outcome::unknown, std::nullopt},
      {"a failure of no kind", [](auto& s) { s.fails("something"); }, Outcome::unknown, std::nullopt},
      {"not even an Error", [](auto& s) { s.fails_with(std::make_exception_ptr(std::runtime_error("x"))); },
       Outcome::unknown, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto venue = FakeVenue::make();
    row.script(venue->place);
    auto adapter = venue->adapter();
    // Not const, because the checked order is moved out of the variant below. The capital B in
    // "Buy" is deliberate and is looked at again once the order is sent.
    auto checked = check(*adapter, {PlatformId::Kraken, {"Buy", "XBTUSD", 1}});
    ASSERT_TRUE(std::holds_alternative<Checked>(checked));
    // send takes the Checked that prepare produced, not a raw request. The move leaves the
    // variant's contents spent, so checked is not used after this line.
    const auto sent = block_on(send(*adapter, std::get<Checked>(std::move(checked))));
    EXPECT_EQ(sent.outcome, row.outcome);
    EXPECT_EQ(sent.order_id, row.id);
    if (row.outcome != Outcome::placed) {
      EXPECT_FALSE(sent.message.empty());
    }
    // Holds for the failing rows too. After a time-out the first order may be live, and a retry
    // could buy twice. It is fatal because the next line indexes the first element.
    ASSERT_EQ(venue->placed().size(), 1u) << "sent once, never again";
    EXPECT_EQ(venue->placed()[0].side, "buy");  // the side as read
  }
}

TEST(OrderGate, AKalshiCountGoesOutAsShown) {
  auto venue = venue_quoting(quote(0.4, 0.5, 0.45));
  auto adapter = venue->adapter();
  // Three contracts at the 0.5 ask are worth $1.50, well inside the cap, so pricing the order must
  // leave its count alone. The plain "buy" is expected to reach the adapter as "buy_yes".
  auto checked = check(*adapter, {PlatformId::Kalshi, {"buy", "KX", 3}, 100});
  ASSERT_TRUE(std::holds_alternative<Checked>(checked));
  const auto sent = block_on(send(*adapter, std::get<Checked>(std::move(checked))));
  EXPECT_EQ(sent.outcome, Outcome::placed);
  ASSERT_EQ(venue->placed().size(), 1u);
  EXPECT_EQ(venue->placed()[0].quantity, 3);
  EXPECT_EQ(venue->placed()[0].side, "buy_yes");
}

TEST(OrderGate, ACloseIsSentOnceWithoutTheCap) {
  auto venue = FakeVenue::make();
  venue->close.returns(Json{{"ordId", "C9"}});
  auto adapter = venue->adapter();
  // A close takes the position itself and has no cap argument. The size of 1000 shows that a large
  // position can still be closed, and the id is found under "ordId" here instead of "order_id".
  const auto sent = block_on(close(*adapter, PlatformId::Okx, Position{"BTC-USDT-SWAP", "long", 1000}));
  EXPECT_EQ(sent.outcome, Outcome::placed);
  EXPECT_EQ(sent.order_id, "C9");
  EXPECT_EQ(venue->calls(Op::ClosePosition), 1);
  // No quote is read, so a missing or stale price cannot keep a position from being closed.
  EXPECT_EQ(venue->calls(Op::GetPrice), 0);

  auto failing = FakeVenue::make();
  // A time-out leaves open whether the position was closed. It is reported as unknown after a
  // single call, since a repeat could act on a position that is already gone.
  failing->close.fails_with(std::make_exception_ptr(Error("timed out", FailureKind::unknown)));
  auto other = failing->adapter();
  EXPECT_EQ(block_on(close(*other, PlatformId::Okx, Position{"BTC-USDT-SWAP", "long", 1})).outcome,
            Outcome::unknown);
  EXPECT_EQ(failing->calls(Op::ClosePosition), 1);
}

TEST(OrderGate, PlaceThrowsTheOutcomeAsTheFailuresKind) {
  auto venue = FakeVenue::make();
  venue->place.returns(Json::object());
  auto adapter = venue->adapter();
  try {
    // place joins prepare and send and reports anything short of a placed order by throwing, so
    // callers tell the cases apart by the error's kind.
    block_on(place(*adapter, {PlatformId::Kraken, {"buy", "XBTUSD", 1}}));
    // ADD_FAILURE records the failure and carries on, so a place that wrongly returns is caught
    // here and the second half of the test still runs.
    ADD_FAILURE() << "an answer naming no order was taken for placed";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), FailureKind::unknown);
  }
  try {
    block_on(place(*adapter, {PlatformId::Kraken, {"short", "XBTUSD", 1}}));
    ADD_FAILURE() << "a refused side went through";
  } catch (const Error& e) {
    // A refusal by the gate itself surfaces as not_sent, which tells the caller that no order can
    // be standing. The empty answer above gives no such certainty and stays unknown.
    EXPECT_EQ(e.kind(), FailureKind::not_sent);
  }
  // The count spans both attempts: one order from the empty answer and none from the refused side.
  EXPECT_EQ(venue->placed().size(), 1u);
}

}  // namespace
}  // namespace zavro::broker::gate
