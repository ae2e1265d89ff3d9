/*
 * Checks placing and cancelling orders by calling the commands directly: number checks, pause, the
 * Max order size cap and dry run. Besides the return value, the tests follow three effects: the
 * calls the fake venue recorded, the notifications sent, and the snapshot writer's global dirty
 * flag. What matters is where an order stops: bad numbers, pause and the cap stop it before the
 * venue's place call, while a refusal by the venue itself comes later and raises a notification.
 */
#include <cmath>
#include <limits>

#include "commands/broker.hpp"
#include "fakes/order_cap_cases.hpp"
#include "market_fixture.hpp"

namespace zavro::commands::broker {
namespace {

using fakes::Op;
using test::MarketTest;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class OrderCommands : public MarketTest {
 protected:
  std::shared_ptr<fakes::FakeVenue> okx = connect(PlatformId::Okx);

  // The default settings simulate orders, so dry run is turned off to let place calls reach the
  // fake venue, which accepts them with id 42 unless a test scripts otherwise.
  void SetUp() override {
    settings([](auto& s) {
      s.dry_run = false;
      s.primary_platform = "okx";
    });
    okx->place.returns({{"ordId", "42"}});
  }

  struct Note {
    std::string title, body, kind;
  };
  std::vector<Note> notes() const {
    std::vector<Note> out;
    for (const auto& e : notifications())
      out.push_back({e.payload["title"], e.payload["body"], e.payload["type"]});
    return out;
  }
};

TEST_F(OrderCommands, BadNumbersAreRefusedBeforeAnyVenue) {
  struct Case {
    double quantity;
    std::optional<double> price;
    std::string error;
  };
  // Being above zero is not enough: 1e-13 and 2.2250738585072014e-308, the smallest normal double,
  // are refused as well. The messages write numbers without an exponent, so the latter shows 307
  // zeros after the point before its digits.
  const Case cases[] = {
      {0, std::nullopt, "Invalid order quantity 0: it must be a positive number."},
      {-1, std::nullopt, "Invalid order quantity -1: it must be a positive number."},
      {kNaN, std::nullopt, "Invalid order quantity NaN: it must be a positive number."},
      {kInf, std::nullopt, "Invalid order quantity inf: it must be a positive number."},
      {2.2250738585072014e-308, std::nullopt,
       "Invalid order quantity 0." + std::string(307, '0') + "22250738585072014: it must be a positive number."},
      {1e-13, std::nullopt, "Invalid order quantity 0.0000000000001: it must be a positive number."},
      {1, 0.0, "Invalid order price 0: it must be a positive number."},
      {1, kNaN, "Invalid order price NaN: it must be a positive number."},
      {1, -5.0, "Invalid order price -5: it must be a positive number."},
  };
  for (const auto& c : cases) {
    OrderParams params{"buy", "BTC-USDT", c.quantity, "limit", c.price};
    EXPECT_EQ(failure(place_order(t.app, std::nullopt, "okx", params)), c.error);
    // Both commands must give the same text, and the reference price of 100 does not make up for a
    // bad limit price.
    EXPECT_EQ(failure(place_manual_order(t.app, "okx", params, 100.0)), c.error);
  }
  EXPECT_EQ(okx->adapters_built(), 0);
  EXPECT_TRUE(notes().empty());
}

TEST_F(OrderCommands, PlacedOrderNotifiesAndMarksTheSnapshot) {
  auto reply = run(place_order(t.app, std::nullopt, "okx", {"buy", "BTC-USD", 0.5, "market", {}}));
  EXPECT_EQ(reply["ordId"], "42");
  // A placed order marks the snapshot as needing a write; the refused, cancelled and simulated
  // orders in the other tests leave the flag alone.
  EXPECT_TRUE(sync::writer::DIRTY.load());
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_EQ(notes()[0].title, "Order placed");
  EXPECT_EQ(notes()[0].body, "BUY 0.5 BTC-USD");
  EXPECT_EQ(notes()[0].kind, "order");
}

TEST_F(OrderCommands, RefusedOrderAnswersAndNotifiesTheMessage) {
  okx->place.fails_with(std::make_exception_ptr(zavro::broker::Error("OKX error 51008: insufficient balance", {"detail"}, zavro::broker::FailureKind::refused)));
  EXPECT_EQ(failure(place_order(t.app, std::nullopt, "okx", {"sell", "ETH-USD", 2, "market", {}})),
            "OKX error 51008: insufficient balance");
  EXPECT_FALSE(sync::writer::DIRTY.load());
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_EQ(notes()[0].title, "Order failed");
  EXPECT_EQ(notes()[0].body, "SELL 2 ETH-USD \u2014 OKX error 51008: insufficient balance");
  EXPECT_EQ(notes()[0].kind, "error");
}

TEST_F(OrderCommands, PauseStopsPlacingButNotCancelling) {
  commands::pause::PAUSED.store(true);
  // The wording tells the two commands apart: place_order speaks of the AI, place_manual_order of
  // trading. Neither refusal sends a notification, since the only one counted below is the
  // cancel's.
  EXPECT_EQ(failure(place_order(t.app, std::nullopt, "okx", {"buy", "X", 1, "market", {}})),
            "AI is paused. Resume to place orders.");
  EXPECT_EQ(failure(place_manual_order(t.app, "okx", {"buy", "X", 1, "market", {}}, std::nullopt)),
            "Trading is paused. Resume to place orders.");
  okx->cancel.returns({});
  run(cancel_order(t.app, std::nullopt, "okx", "abc"));
  EXPECT_EQ(okx->args(Op::CancelOrder), std::vector<std::string>{"abc"});
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_EQ(notes()[0].title, "Order cancelled");
  EXPECT_EQ(notes()[0].body, "abc");
  EXPECT_EQ(notes()[0].kind, "info");
  EXPECT_FALSE(sync::writer::DIRTY.load());
}

TEST_F(OrderCommands, FailedCancelNotifiesWithTheId) {
  okx->cancel.fails("OKX error 51400: order does not exist");
  EXPECT_EQ(failure(cancel_order(t.app, std::nullopt, "okx", "abc")), "OKX error 51400: order does not exist");
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_EQ(notes()[0].title, "Cancel failed");
  EXPECT_EQ(notes()[0].body, "abc \u2014 OKX error 51400: order does not exist");
}

TEST_F(OrderCommands, VenueProblemsRaiseNoNotification) {
  // Platform names are matched by case, so OKX is unknown, and binance was not connected. Both
  // fail before a venue is reached, so unlike a venue's own refusal they are returned but not
  // notified.
  EXPECT_EQ(failure(place_order(t.app, std::nullopt, "OKX", {"buy", "X", 1, "market", {}})), "Unknown platform: OKX");
  EXPECT_EQ(failure(cancel_order(t.app, std::nullopt, "binance", "1")),
            "adapter build failed: no adapter for binance in this build");
  EXPECT_TRUE(notes().empty());
}

TEST_F(OrderCommands, ManualOrderValueAndSizeCap) {
  struct Case {
    const char* name;
    double cap;
    OrderParams params;
    std::optional<double> ref_price;
    std::optional<double> value;  // expected value_usd when placed
    const char* error;
  };
  // A cap of 0 means no cap. The limit order is worth 2 * 10 = 20, ignoring the reference 999; the
  // market order takes its reference, 2 * 7 = 14; with no price at all the value is unknown, yet
  // the order goes through. An order exactly at the cap passes, and the comparison uses the
  // unrounded value: 100.004 is refused although the message prints $100.00.
  const Case cases[] = {
      {"market, no ref, no cap", 0, {"buy", "X", 2, "market", {}}, std::nullopt, std::nullopt, nullptr},
      {"limit uses its own price", 0, {"buy", "X", 2, "limit", 10.0}, 999.0, 20.0, nullptr},
      {"ref price", 0, {"buy", "X", 2, "market", {}}, 7.0, 14.0, nullptr},
      {"exactly the cap", 100, {"buy", "X-USD", 1, "limit", 100.0}, std::nullopt, 100.0, nullptr},
      {"just above the cap", 100, {"buy", "X-USD", 1, "limit", 100.004}, std::nullopt, std::nullopt,
       "Order value $100.00 exceeds your Max order size of $100.00 (Settings \u2192 Safety Controls)."},
  };
  // The capped cases need a market price. It lies below their limit prices, and the orders are
  // valued at the limit.
  okx->price_of("X-USD").returns(fakes::price_data("X-USD", 90));
  for (const auto& c : cases) {
    settings([&](auto& s) { s.max_order_usd = c.cap; });
    try {
      auto response = run(place_manual_order(t.app, "okx", c.params, c.ref_price));
      EXPECT_EQ(c.error, nullptr) << c.name;
      EXPECT_FALSE(response.dry_run);
      EXPECT_EQ(response.value_usd, c.value) << c.name;
      EXPECT_EQ(response.result["ordId"], "42");
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error ? c.error : "") << c.name;
    }
  }
  // An unknown value is written as null and not left out, and the members keep this order.
  zavro::broker::OrderedJson shape = ManualOrderResponse{false, std::nullopt, {{"ordId", "1"}}};
  EXPECT_EQ(shape.dump(), R"({"dry_run":false,"value_usd":null,"result":{"ordId":"1"}})");
}

TEST_F(OrderCommands, CapWithoutAPriceAsksTheVenueAndFailsClosed) {
  settings([](auto& s) { s.max_order_usd = 1000; });
  okx->price.returns(fakes::price_data("BTC-USDT", 60000));
  // Both figures here use 60001 a unit, one above the 60000 given to price_data: 1 * 60001 is over
  // the cap of 1000, while 0.01 * 60001 = 600.01 is under it.
  EXPECT_EQ(failure(place_manual_order(t.app, "okx", {"buy", "BTC-USDT", 1, "market", {}}, std::nullopt)),
            "Order value $60001.00 exceeds your Max order size of $1000.00 (Settings \u2192 Safety Controls).");
  EXPECT_EQ(okx->calls(Op::PlaceOrder), 0);

  auto small = run(place_manual_order(t.app, "okx", {"buy", "BTC-USDT", 0.01, "market", {}}, std::nullopt));
  EXPECT_EQ(small.value_usd, 600.01);
  EXPECT_EQ(okx->calls(Op::PlaceOrder), 1);

  // The same small order that just went through is now refused, because without a market price the
  // cap cannot be checked.
  okx->price.fails("OKX HTTP 503 Service Unavailable: busy");
  const char* refusal =
      "No price is known for BTC-USDT, so the order cannot be checked against your Max order size "
      "(Settings \u2192 Safety Controls).";
  EXPECT_EQ(failure(place_manual_order(t.app, "okx", {"buy", "BTC-USDT", 0.01, "market", {}}, std::nullopt)), refusal);
  // Under a cap a reference price from the page is no market price.
  EXPECT_EQ(failure(place_manual_order(t.app, "okx", {"buy", "BTC-USDT", 0.01, "market", {}}, 10.0)), refusal);
  EXPECT_EQ(okx->calls(Op::PlaceOrder), 1);
}

TEST_F(OrderCommands, TheCapValuesEveryOrderAtTheMarketInDollars) {
  settings([](auto& s) { s.max_order_usd = fakes::order_cap::kCap; });
  // Running total of orders that reached the venue. A case within the cap adds two, one for each
  // command, and a refused case adds none, so the check at the end of the loop catches an order
  // sent despite a refusal.
  std::size_t placed = 0;
  for (const auto& c : fakes::order_cap::cases()) {
    SCOPED_TRACE(c.name);
    fakes::order_cap::script(*okx, c);
    // The page's reference price never stands in for the market.
    const std::optional<double> ref_price = 1.0;
    // The venue command without a reference price answers the same.
    if (c.within()) {
      run(place_order(t.app, std::nullopt, "okx", c.order));
      ++placed;
    } else {
      EXPECT_EQ(failure(place_order(t.app, std::nullopt, "okx", c.order)),
                failure(place_manual_order(t.app, "okx", c.order, std::nullopt)));
    }
    if (c.within()) {
      auto response = run(place_manual_order(t.app, "okx", c.order, ref_price));
      ASSERT_TRUE(response.value_usd);
      EXPECT_NEAR(*response.value_usd, *c.value, 1e-6);
      ++placed;
    } else if (c.value) {
      // The cap is spelled out as $100.00, so this text holds only while kCap is 100.
      EXPECT_EQ(failure(place_manual_order(t.app, "okx", c.order, ref_price)),
                fmt::format("Order value ${:.2f} exceeds your Max order size of $100.00 (Settings \u2192 Safety "
                            "Controls).",
                            *c.value));
    } else {
      EXPECT_EQ(failure(place_manual_order(t.app, "okx", c.order, ref_price)),
                fmt::format("No price is known for {}, so the order cannot be checked against your Max order size "
                            "(Settings \u2192 Safety Controls).",
                            c.order.currency_pair));
    }
    EXPECT_EQ(okx->placed().size(), placed);
  }
}

TEST_F(OrderCommands, DryRunSimulatesWithoutAVenue) {
  settings([](auto& s) { s.dry_run = true; });
  // Without a cap a simulated run does not look the venue up, so even this name is accepted. The
  // value is still worked out: 2 * 3 = 6.
  auto response = run(place_manual_order(t.app, "not-a-venue", {"buy", "X", 2, "limit", 3.0}, std::nullopt));
  EXPECT_TRUE(response.dry_run);
  EXPECT_EQ(response.value_usd, 6);
  EXPECT_EQ(response.result, (zavro::broker::Json{{"simulated", true}}));
  EXPECT_EQ(okx->adapters_built(), 0);
  EXPECT_FALSE(sync::writer::DIRTY.load());
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_EQ(notes()[0].title, "DRY RUN: order");
  EXPECT_EQ(notes()[0].body, "BUY 2 X");
  EXPECT_EQ(notes()[0].kind, "dry_run");
  // The cap holds in a dry run too, valued at the venue's market.
  settings([](auto& s) { s.max_order_usd = 5; });
  okx->price_of("X-USD").returns(fakes::price_data("X-USD", 2));
  // The limit price of 3 lies above the scripted market price, so the order counts as 2 * 3 = 6,
  // over the cap of 5.
  EXPECT_EQ(failure(place_manual_order(t.app, "okx", {"buy", "X-USD", 2, "limit", 3.0}, std::nullopt)),
            "Order value $6.00 exceeds your Max order size of $5.00 (Settings \u2192 Safety Controls).");
}

}  // namespace
}  // namespace zavro::commands::broker
