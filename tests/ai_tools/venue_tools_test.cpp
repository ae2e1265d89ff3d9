// The dispatcher and the eight venue tools against a scriptable venue behind
// the registry: how a call finds its venue, the arguments each tool reads
// (whatever the model sent), the exact error objects, and the notifications
// of the tools that change something.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/tool_support.hpp"
#include "fakes/order_cap_cases.hpp"
#include "tool_fixture.hpp"

namespace zavro::ai::tools {
namespace {

using helix::platform::PlatformId;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each venue test scripts what the fake venue returns or refuses, sends calls through the
// dispatcher, then checks the answer, the requests the venue recorded and the notifications
// raised. The call() helper confirms the very input it sends, so consent is already given for the
// actions tested here. Scripted results, settings, focus and notifications build up within a test,
// so later checks depend on the steps before them. Comparing dumped text pins the exact wording
// and also tells 1 from 1.0, while the order of object keys does not matter. The tests declared
// with plain TEST call the helper functions directly, without a venue.
constexpr const char* kNoVenue = R"({"error":"No enabled venue. Connect an exchange or add a DEX venue in Settings."})";

class VenueTools : public test::ToolTest {
 protected:
  // Leaves a working venue in focus, so a call without a "platform" reaches it and a test only
  // scripts what differs.
  void SetUp() override {
    venue = connect(PlatformId::Kraken);
    venue->price.returns(fakes::price_data("btcusd", 42000));
    venue->place.returns(json{{"id", "o-1"}, {"status", "open"}});
    venue->cancel.returns(fakes::Nothing{});
    focus = "kraken";
    settings([](auto& s) { s.dry_run = false; });  // these orders are sent
  }
  // Kept by the fixture so that tests can change the script after connecting and read back the
  // recorded requests.
  std::shared_ptr<fakes::FakeVenue> venue;
};

TEST_F(VenueTools, VenueOfTheCallAndItsFailures) {
  // With no focus and an empty enabled list there is nothing to choose from. Even an unknown tool
  // name and an order without fields get the venue error, which shows that the venue is settled
  // before the name and the arguments are looked at.
  focus.reset();
  for (const char* name : {"get_price", "save_pnl_rule", "no_such_tool", "place_order"}) {
    EXPECT_EQ(call(name, json::object()).dump(), kNoVenue) << name;
  }
  // Venue names are matched with their case, so "OKX" is unknown although "okx" is not. An empty
  // text counts as a named venue and is refused; it does not fall back to the focus.
  EXPECT_EQ(call("get_price", json{{"platform", "OKX"}}).dump(), R"({"error":"unknown platform: OKX"})");
  EXPECT_EQ(call("get_price", json{{"platform", ""}}).dump(), R"({"error":"unknown platform: "})");
  connect_broken(PlatformId::Okx, "okx_api_key");
  EXPECT_EQ(call("get_balances", json{{"platform", "okx"}}).dump(),
            R"({"error":"missing credentials for okx_api_key"})");
  // A "platform" of another type is no platform: the enabled venues decide.
  enabled = {"uniswap", "kraken"};
  // "uniswap" stands first in the list but is passed over, so the price is Kraken's 42000.
  EXPECT_EQ(call("get_price", json{{"platform", 7}}).at("last"), 42000);
  // An explicit venue need not be enabled; the focus comes before the list.
  enabled = {"okx"};
  focus = "kraken";
  // The only enabled venue here is the broken one, so getting a price at all proves that the focus
  // was used.
  EXPECT_EQ(call("get_price", json::object()).at("pair"), "btcusd");
  // The same name was answered with the venue error above; now that a venue is found, the name
  // itself is reported.
  EXPECT_EQ(call("no_such_tool", json::object()).dump(), R"({"error":"unknown tool: no_such_tool"})");
  EXPECT_THAT(raised(), IsEmpty());
}

TEST(DefaultVenue, PassesOverQuoteOnlyVenues) {
  test::TestApp app;  // a keychain without a Hyperliquid agent
  struct Row {
    std::vector<std::string> enabled;
    std::optional<PlatformId> want;
  };
  // The first enabled venue that is not quote-only wins, wherever it stands in the list. If only
  // quote-only venues remain, the first of them is taken: uniswap before aero. Hyperliquid is
  // passed over here for okx because it has no agent, yet is still chosen when alone. Names that
  // match no venue, such as "Kraken" with a capital or an empty text, are skipped, and nothing
  // usable gives no venue.
  const Row rows[] = {
      {{"uniswap", "kraken"}, PlatformId::Kraken},
      {{"uniswap", "aero"}, PlatformId::Uniswap},
      {{"hyperliquid", "okx"}, PlatformId::Okx},
      {{"hyperliquid"}, PlatformId::Hyperliquid},
      {{"Kraken", "okx_dex", "definitive", "sfox_staging"}, PlatformId::SfoxStaging},
      {{"nope", ""}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(default_venue(row.enabled), row.want) << ::testing::PrintToString(row.enabled);
}

TEST_F(VenueTools, ReadingToolsTakeTheirArgumentsKeyByKey) {
  venue->orderbook.returns(broker::make_orderbook("btcusd", {{41990, 1}}, {{42010, 2}}));
  venue->orders.returns({fakes::order_row("o-9")});
  venue->balances.returns({fakes::balance("BTC", 0.5)});
  struct Row {
    const char* tool;
    json input;
    // Selects the counter and the argument list that the loop reads for this row.
    fakes::Op op;
    const char* arg;  // what the venue was asked for
  };
  // A missing or non-text argument takes the default, "btcusd" or "all". Text is passed on
  // unchanged, even when empty or meaningless, and is left for the venue to judge. An input that
  // is null or an array behaves like an empty object.
  const Row rows[] = {
      {"get_price", json::object(), fakes::Op::GetPrice, "btcusd"},
      {"get_price", json{{"pair", 5}}, fakes::Op::GetPrice, "btcusd"},
      {"get_price", json{{"pair", "BTC-USDT"}}, fakes::Op::GetPrice, "BTC-USDT"},
      {"get_price", json{{"pair", ""}}, fakes::Op::GetPrice, ""},
      {"get_price", nullptr, fakes::Op::GetPrice, "btcusd"},
      {"get_price", json::array({"ethusd"}), fakes::Op::GetPrice, "btcusd"},
      {"get_orderbook", json{{"pair", json::array({1})}}, fakes::Op::GetOrderbook, "btcusd"},
      {"get_orderbook", json{{"pair", "ethusd"}}, fakes::Op::GetOrderbook, "ethusd"},
      {"get_orders", json::object(), fakes::Op::GetOrders, "all"},
      {"get_orders", json{{"status", true}}, fakes::Op::GetOrders, "all"},
      {"get_orders", json{{"status", "weird"}}, fakes::Op::GetOrders, "weird"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.tool) + " " + row.input.dump());
    // Several rows use the same operation, so the count is taken afresh before each call.
    // Requiring exactly one more also guarantees that back() below reads this row's argument and
    // not an earlier one.
    const int before = venue->calls(row.op);
    const json result = call(row.tool, row.input);
    EXPECT_FALSE(is_error(result)) << result.dump();
    ASSERT_EQ(venue->calls(row.op), before + 1);
    EXPECT_EQ(venue->args(row.op).back(), row.arg);
  }
  EXPECT_EQ(call("get_balances", json::object()).dump(),
            R"([{"available":0.5,"balance":0.5,"currency":"BTC"}])");
  const json book = call("get_orderbook", json::object());
  EXPECT_EQ(book.at("best_bid"), 41990);
  EXPECT_EQ(book.at("asks").size(), 1u);
  EXPECT_EQ(call("get_orders", json::object())[0].at("id"), "o-9");
  // Reads raise nothing.
  EXPECT_THAT(raised(), IsEmpty());
}

TEST_F(VenueTools, VenueFailuresAreErrorObjectsWithTheTopMessage) {
  venue->price.fails("Kraken error: EQuery:Unknown asset pair");
  // The error carries a nested cause; only its top message may reach the model, so "deep cause"
  // must not appear in the answer.
  venue->balances.fails_with(std::make_exception_ptr(broker::Error("balance request timed out", {"deep cause"})));
  venue->orders.fails_with(std::make_exception_ptr(42));  // not even an exception type
  EXPECT_EQ(call("get_price", json{{"pair", "zzz"}}).dump(), R"({"error":"Kraken error: EQuery:Unknown asset pair"})");
  EXPECT_EQ(call("get_balances", json::object()).dump(), R"({"error":"balance request timed out"})");
  EXPECT_EQ(call("get_orders", json::object()).dump(), R"({"error":"venue request failed"})");
}

TEST_F(VenueTools, MultiplePricesKeepWhatTheVenueCouldPrice) {
  // Scripts for a single pair come before the venue's general price; "btcusd" has none of its own
  // and still gets 42000.
  venue->price_of("nope").fails("unknown pair");
  venue->price_of("ethusd").returns(fakes::price_data("ethusd", 3000));
  // Of the five entries, the number 3 is dropped before the venue, leaving four requests in the
  // order given. "nope" is asked for, fails and is left out without failing the call. The repeated
  // "btcusd" is asked for twice but fills one key, so two prices come back.
  const json got = call("get_multiple_prices", json{{"pairs", json::array({"btcusd", 3, "nope", "ethusd", "btcusd"})}});
  EXPECT_THAT(venue->args(fakes::Op::GetPrice), ElementsAre("btcusd", "nope", "ethusd", "btcusd"));
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at("ethusd").at("last"), 3000);
  // Text in place of the list, no list and an empty list all give an empty object, not an error.
  for (const json& odd : {json{{"pairs", "btcusd"}}, json::object(), json{{"pairs", json::array()}}})
    EXPECT_EQ(call("get_multiple_prices", odd).dump(), "{}") << odd.dump();
}

TEST_F(VenueTools, PlaceOrderRefusesNonsenseBeforeTheVenue) {
  struct Row {
    json input;
    const char* error;
  };
  // A valid order; most rows spoil one field of it, so the error can only come from that field.
  const json base{{"side", "buy"}, {"currency_pair", "btcusd"}, {"quantity", 0.5}};
  auto with = [&](const char* key, json value) {
    json j = base;
    j[key] = std::move(value);
    return j;
  };
  json without_quantity = base;
  without_quantity.erase("quantity");
  // Wrong types and out-of-range numbers share the prefix but come from different checks: the
  // first names the expected type, the second the offending value. Zero is refused like a negative
  // number, for price as well as quantity. The last two rows are inputs that are not objects at
  // all.
  const Row rows[] = {
      {without_quantity, R"({"error":"invalid order params: missing field `quantity`"})"},
      {with("quantity", "NaN"), R"({"error":"invalid order params: invalid type: string \"NaN\", expected f64"})"},
      {with("quantity", -1), R"({"error":"invalid order params: Invalid order quantity -1: it must be a positive number."})"},
      {with("quantity", 0), R"({"error":"invalid order params: Invalid order quantity 0: it must be a positive number."})"},
      {with("price", 0), R"({"error":"invalid order params: Invalid order price 0: it must be a positive number."})"},
      {with("price", -2.5), R"({"error":"invalid order params: Invalid order price -2.5: it must be a positive number."})"},
      {with("side", 1), R"({"error":"invalid order params: invalid type: integer `1`, expected a string"})"},
      {nullptr, R"({"error":"invalid order params: invalid type: null, expected struct OrderParams"})"},
      {json("buy 1 btc"), R"({"error":"invalid order params: invalid type: string \"buy 1 btc\", expected struct OrderParams"})"},
  };
  for (const auto& row : rows) EXPECT_EQ(call("place_order", row.input).dump(), row.error) << row.input.dump();
  // Counted after all the rows, so a single order that slipped through would show here.
  EXPECT_EQ(venue->calls(fakes::Op::PlaceOrder), 0);
  // Early refusals raise nothing.
  EXPECT_THAT(raised(), IsEmpty());
}

TEST_F(VenueTools, PlaceOrderSendsAtOnceAndNotifies) {
  // "platform" chooses the venue and "x" is no order field; neither may make the order invalid.
  // The order type is left out on purpose, so that the default, "market", is seen at the venue.
  const json order{{"side", "buy"}, {"currency_pair", "btcusd"}, {"quantity", 0.5}, {"platform", "kraken"}, {"x", 1}};
  EXPECT_EQ(call("place_order", order).dump(), R"({"id":"o-1","status":"open"})");
  ASSERT_EQ(venue->placed().size(), 1u);
  EXPECT_EQ(venue->placed()[0].order_type, "market");
  EXPECT_EQ(venue->placed()[0].quantity, 0.5);

  json huge = order;
  huge["quantity"] = 1e300;  // positive and finite: the venue judges it
  venue->place.refuses("Kraken error: EOrder:Insufficient funds");
  EXPECT_EQ(call("place_order", huge).dump(), R"({"error":"Kraken error: EOrder:Insufficient funds"})");

  // The flag is global and not part of the fixture, and it stays set for the rest of the test, so
  // the paused case comes last.
  commands::pause::PAUSED.store(true);
  EXPECT_EQ(call("place_order", order).dump(), R"({"error":"Trading is paused. Resume to place orders."})");
  // The first order and the huge one reached the venue; the paused one did not. Yet all three
  // raise a notification, unlike orders refused for invalid parameters.
  EXPECT_EQ(venue->calls(fakes::Op::PlaceOrder), 2);
  EXPECT_THAT(raised(), ElementsAre("Order placed (chat) | BUY 0.5 btcusd | order",
                                    "Order failed (chat) | Kraken error: EOrder:Insufficient funds | error",
                                    "Order failed (chat) | Trading is paused. Resume to place orders. | error"));
}

TEST_F(VenueTools, SequencesPlaceOneAfterAnotherAndReportEachOrder) {
  // The two scripted answers are used up in turn, one for each order that reaches the venue.
  // Orders two and three fail the parameter check and consume none, so "rejected" goes to the
  // fourth.
  venue->place.once_returns(json{{"id", "a"}}).once_refuses("rejected");
  const json orders = json::array({
      json{{"side", "buy"}, {"currency_pair", "btcusd"}, {"quantity", 1}},
      json{{"side", "sell"}, {"currency_pair", "ethusd"}},
      json{{"side", "sell"}, {"currency_pair", "ethusd"}, {"quantity", -3}},
      json{{"side", "sell"}, {"currency_pair", "solusd"}, {"quantity", 2}},
  });
  // The numeric "reason" is not text and must not stop the sequence.
  const json got = call("place_order_sequence", json{{"orders", orders}, {"reason", 5}});
  // One failure does not stop the orders after it. The results keep the order of the input and
  // repeat each order as it was sent, and the overall success is false as soon as one has failed,
  // here three of four.
  EXPECT_EQ(got.dump(),
            json({{"success", false},
                  {"message", "1 order(s) placed, 3 failed"},
                  {"results", json::array({
                                  json{{"success", true}, {"order", orders[0]}, {"result", {{"id", "a"}}}},
                                  json{{"success", false}, {"order", orders[1]},
                                       {"error", "invalid params: missing field `quantity`"}},
                                  json{{"success", false}, {"order", orders[2]},
                                       {"error", "invalid params: Invalid order quantity -3: it must be a positive number."}},
                                  json{{"success", false}, {"order", orders[3]}, {"error", "rejected"}},
                              })}})
                .dump());
  EXPECT_EQ(venue->calls(fakes::Op::PlaceOrder), 2);
  // At most one order was under way at any time, so each is settled before the next is sent.
  EXPECT_EQ(venue->peak_in_flight(), 1);

  // An object in place of the list, or no list, is an error and raises nothing. An empty list is a
  // valid sequence of zero orders: it succeeds and is notified, as the second notification below
  // shows.
  EXPECT_EQ(call("place_order_sequence", json{{"orders", json::object()}}).dump(), R"({"error":"no orders provided"})");
  EXPECT_EQ(call("place_order_sequence", json::object()).dump(), R"({"error":"no orders provided"})");
  EXPECT_EQ(call("place_order_sequence", json{{"orders", json::array()}}).dump(),
            R"({"message":"0 order(s) placed, 0 failed","results":[],"success":true})");

  // A pause is reported on each order inside the results, not as an error of the whole call.
  commands::pause::PAUSED.store(true);
  const json paused = call("place_order_sequence", json{{"orders", json::array({orders[0]})}});
  EXPECT_EQ(paused.at("results")[0].at("error"), "Trading is paused. Resume to place orders.");
  EXPECT_EQ(venue->calls(fakes::Op::PlaceOrder), 2);
  EXPECT_THAT(raised(), ElementsAre("Order sequence (chat) | 1 order(s) placed, 3 failed | error",
                                    "Order sequence (chat) | 0 order(s) placed, 0 failed | order",
                                    "Order sequence (chat) | 0 order(s) placed, 1 failed | error"));
}

// The assistant's orders meet the user's Max order size and dry run as the
// manual order does, with the manual order's sentences.
TEST_F(VenueTools, OrdersHonourTheMaxOrderSizeAndDryRun) {
  struct Row {
    // The limit in dollars; 0 means no limit.
    double cap;
    bool dry_run;
    json order;
    std::string want;  // the place_order answer
  };
  // The amounts below follow from quantity 2: at the limit price 2 x 65000 = 130000, and at the
  // ask 2 x 42001 = 84002.
  const json market{{"side", "buy"}, {"currency_pair", "btcusd"}, {"quantity", 2}};
  json limit = market;
  limit["order_type"] = "limit";
  limit["price"] = 65000;
  // The part shared by the simulated answers, without its braces. "value_usd" can be appended
  // after it because dumped keys are sorted and that one comes last.
  const std::string simulated =
      R"("dry_run":true,"message":"Dry run is on (Settings → Safety Controls): the order was simulated and not sent to the venue.","result":{"simulated":true})";
  // The cap is checked before the dry run, so the second row is refused and not simulated. A limit
  // order has a value even without a cap, from its own price. A market order without a cap is not
  // priced and reports null; with a cap of 200000 it has to be priced and reports 84002.
  const Row rows[] = {
      {100, false, limit, R"({"error":"Order value $130000.00 exceeds your Max order size of $100.00 (Settings → Safety Controls)."})"},
      {100, true, limit, R"({"error":"Order value $130000.00 exceeds your Max order size of $100.00 (Settings → Safety Controls)."})"},
      // No price in the order: the venue's ticker prices it at its ask (42001 here).
      {100, false, market, R"({"error":"Order value $84002.00 exceeds your Max order size of $100.00 (Settings → Safety Controls)."})"},
      {0, true, limit, "{" + simulated + R"(,"value_usd":130000.0})"},
      {0, true, market, "{" + simulated + R"(,"value_usd":null})"},
      {200000, true, market, "{" + simulated + R"(,"value_usd":84002.0})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.order.dump() + " cap " + std::to_string(row.cap));
    // Both settings are written for each row, so nothing carries over from the row before.
    settings([&](auto& s) {
      s.max_order_usd = row.cap;
      s.dry_run = row.dry_run;
    });
    EXPECT_EQ(call("place_order", row.order).dump(), row.want);
    const json sequence = call("place_order_sequence", json{{"orders", json::array({row.order})}});
    // A refused order must carry the same sentence inside a sequence as it does alone; otherwise
    // the sequence has to report a simulation.
    if (row.want.starts_with(R"({"error")"))
      EXPECT_EQ((json{{"error", sequence.at("results")[0].at("error")}}.dump()), row.want);
    else
      EXPECT_EQ(sequence.at("message"), "1 order(s) simulated (dry run, nothing sent to the venue), 0 failed");
  }
  // A cap and no price anywhere: the order cannot be checked, so it stays.
  settings([](auto& s) {
    s.max_order_usd = 100;
    s.dry_run = false;
  });
  // From here the ticker has no price either. Dry run was switched off just above, so an order
  // that got past the check would really reach the venue and be counted below.
  venue->price.fails("Kraken error: EQuery:Unknown asset pair");
  EXPECT_EQ(call("place_order", market).dump(),
            R"({"error":"No price is known for btcusd, so the order cannot be checked against your Max order size (Settings → Safety Controls)."})");
  // Holds for the whole test: every order was either refused or simulated.
  EXPECT_EQ(venue->calls(fakes::Op::PlaceOrder), 0);
  const auto notices = raised();
  // Three of the six rows are simulated, and each runs once as a single order and once as a
  // sequence, hence three notices of each kind.
  EXPECT_EQ(std::count(notices.begin(), notices.end(), "DRY RUN: order (chat) | BUY 2 btcusd | dry_run"), 3);
  EXPECT_EQ(std::count(notices.begin(), notices.end(),
                       "Order sequence (chat) | 1 order(s) simulated (dry run, nothing sent to the venue), 0 failed | dry_run"),
            3);
}

TEST_F(VenueTools, TheCapValuesEveryOrderAtTheMarketInDollars) {
  settings([](auto& s) { s.max_order_usd = fakes::order_cap::kCap; });
  // Compared after each case and not once at the end, so an order sent in spite of its refusal
  // shows up under that case's name.
  std::size_t placed = 0;
  for (const auto& c : fakes::order_cap::cases()) {
    SCOPED_TRACE(c.name);
    fakes::order_cap::script(*venue, c);
    json order{{"side", c.order.side}, {"currency_pair", c.order.currency_pair}, {"quantity", c.order.quantity},
               {"order_type", c.order.order_type}};
    // The key is added only when the case has a price, so the other orders arrive with no price
    // field at all.
    if (c.order.price) order["price"] = *c.order.price;
    const json reply = call("place_order", order);
    // Three outcomes: within the cap the order is placed; with a known value above it the refusal
    // states that value; with no value at all the refusal says that no price is known.
    if (c.within()) {
      EXPECT_EQ(reply, (json{{"id", "o-1"}, {"status", "open"}}));
      ++placed;
    } else if (c.value) {
      EXPECT_EQ(reply.value("error", ""),
                fmt::format("Order value ${:.2f} exceeds your Max order size of $100.00 (Settings \u2192 Safety "
                            "Controls).",
                            *c.value));
    } else {
      EXPECT_EQ(reply.value("error", ""),
                fmt::format("No price is known for {}, so the order cannot be checked against your Max order size "
                            "(Settings \u2192 Safety Controls).",
                            c.order.currency_pair));
    }
    EXPECT_EQ(venue->placed().size(), placed);
  }
}

// A perpetuals venue names its pairs by the coin alone ("BTC"): the cap
// reads their dollar pricing from the venue the call was sent to.
TEST_F(VenueTools, TheCapKnowsTheCallsVenue) {
  // Kraken stays connected and in focus, so the "platform" in each order is what leads it to this
  // second venue.
  auto perps = connect(PlatformId::Hyperliquid);
  perps->price.returns(fakes::price_data("BTC", 50000));
  perps->place.returns(json{{"id", "h-1"}});
  settings([](auto& s) { s.max_order_usd = 100; });
  const json order{{"side", "buy"}, {"currency_pair", "BTC"}, {"quantity", 0.001}, {"platform", "hyperliquid"}};
  EXPECT_EQ(call("place_order", order), (json{{"id", "h-1"}}));
  EXPECT_EQ(perps->placed().size(), 1u);
  // The ask is 50001, one above the last price, and 3 % more makes 51501.03. Times 0.01 that is
  // 515.01, above the cap; the earlier 0.001 comes to about 51.50 and passes.
  const json big{{"side", "buy"}, {"currency_pair", "BTC"}, {"quantity", 0.01}, {"platform", "hyperliquid"}};
  // A market order on Hyperliquid is sent with its protective limit 3 %
  // through the ask, and is valued there.
  EXPECT_EQ(call("place_order", big).value("error", ""),
            "Order value $515.01 exceeds your Max order size of $100.00 (Settings \u2192 Safety Controls).");
  // Still the one from the small order: the refused one was not sent.
  EXPECT_EQ(perps->placed().size(), 1u);
}

TEST_F(VenueTools, CancelNeedsAnIdText) {
  // Missing, empty, numeric and null ids all get the same answer. The number 42 is not turned into
  // text, and none of these reaches the venue or raises a notification, as the two lists at the
  // end confirm.
  for (const json& input : {json::object(), json{{"order_id", ""}}, json{{"order_id", 42}}, json{{"order_id", nullptr}}})
    EXPECT_EQ(call("cancel_order", input).dump(), R"({"error":"missing order_id"})") << input.dump();
  EXPECT_EQ(call("cancel_order", json{{"order_id", "o-7"}}).dump(), R"({"success":true})");
  venue->cancel.fails("Kraken error: EOrder:Unknown order");
  EXPECT_EQ(call("cancel_order", json{{"order_id", "o-8"}}).dump(), R"({"error":"Kraken error: EOrder:Unknown order"})");
  EXPECT_THAT(venue->args(fakes::Op::CancelOrder), ElementsAre("o-7", "o-8"));
  EXPECT_THAT(raised(), ElementsAre("Order cancelled (chat) | o-7 | info",
                                    "Cancel failed (chat) | Kraken error: EOrder:Unknown order | error"));
}

TEST(ToolActivity, TitlesBodiesAndTypes) {
  struct Row {
    const char* tool;
    json input;
    json result;
    // Empty for tools that raise no notification.
    std::optional<Activity> want;
  };
  // A result with no error, name or message, so the body has to come from the input or a fixed
  // fallback.
  const json ok = json{{"ok", true}};
  // An order's body joins side, quantity and pair: 1.0 is written as 1 and 1e-8 as a plain
  // decimal. A quantity that is not a number leaves a gap of two spaces, but missing ends leave
  // none. A saved rule takes its name from the result, then the input, then "rule". A sequence
  // counts as failed only on a boolean false, not the text "false". A single order is a dry run
  // only if its result also says "simulated"; for a sequence the flag is enough.
  const Row rows[] = {
      {"place_order", json{{"side", "sell"}, {"quantity", 1.0}, {"currency_pair", "ethusd"}}, ok,
       Activity{"SELL 1 ethusd", "Order placed (chat)", "order"}},
      {"place_order", json{{"side", "buy"}, {"quantity", 0.25}}, ok, Activity{"BUY 0.25", "Order placed (chat)", "order"}},
      {"place_order", json{{"quantity", 1e-8}, {"currency_pair", "btcusd"}}, ok,
       Activity{"0.00000001 btcusd", "Order placed (chat)", "order"}},
      {"place_order", json{{"side", "buy"}, {"quantity", "1"}, {"currency_pair", "x"}}, ok,
       Activity{"BUY  x", "Order placed (chat)", "order"}},
      {"place_order", json::object(), json{{"error", "no"}}, Activity{"no", "Order failed (chat)", "error"}},
      {"save_rule", json{{"name", "Dip"}}, json{{"name", "Dip buyer"}}, Activity{"Dip buyer", "Rule saved (chat)", "rule"}},
      {"save_pnl_rule", json{{"name", "Stop"}}, ok, Activity{"Stop", "Rule saved (chat)", "rule"}},
      {"save_schedule", json::object(), ok, Activity{"rule", "Rule saved (chat)", "rule"}},
      {"save_spread_rule", json{{"name", "x"}}, json{{"error", "bad"}}, Activity{"bad", "Rule save failed (chat)", "error"}},
      {"cancel_order", json{{"order_id", "o-1"}}, ok, Activity{"o-1", "Order cancelled (chat)", "info"}},
      {"place_order_sequence", json::object(), json{{"success", "false"}}, Activity{"order sequence", "Order sequence (chat)", "order"}},
      {"place_order_sequence", json::object(), json{{"success", false}, {"message", "m"}},
       Activity{"m", "Order sequence (chat)", "error"}},
      {"place_order", json{{"side", "buy"}, {"quantity", 2}, {"currency_pair", "btcusd"}},
       json{{"dry_run", true}, {"result", {{"simulated", true}}}}, Activity{"BUY 2 btcusd", "DRY RUN: order (chat)", "dry_run"}},
      {"place_order", json{{"side", "buy"}, {"quantity", 2}}, json{{"dry_run", true}, {"result", {{"txid", "x"}}}},
       Activity{"BUY 2", "Order placed (chat)", "order"}},
      {"place_order_sequence", json::object(), json{{"success", true}, {"dry_run", true}, {"message", "m"}},
       Activity{"m", "Order sequence (chat)", "dry_run"}},
      {"get_price", json::object(), ok, std::nullopt},
      {"arm_rule", json::object(), ok, std::nullopt},
      {"no_such_tool", json::object(), ok, std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(tool_activity(row.tool, row.input, row.result), row.want) << row.tool << " " << row.input.dump();
}

TEST(NormalizeAsset, PairsAndDerivativeSymbols) {
  // An ordinary pair loses its dash or slash and becomes lower case, accented letters included;
  // surrounding blanks stay. Perpetual and swap symbols are instead trimmed, put in upper case and
  // keep their dashes, since the dashes belong to the symbol. Even the plain word "Perpetual" is
  // treated that way.
  const std::pair<const char*, const char*> rows[] = {
      {"BTC-USD", "btcusd"},       {"eth/usdt", "ethusdt"},     {" btc-perp ", "BTC-PERP"},
      {"BTC-USDT-SWAP", "BTC-USDT-SWAP"}, {"ETH-PERP", "ETH-PERP"}, {"Sol/Usd", "solusd"},
      {" btc usd ", " btc usd "},  {"", ""},                    {"ÉTH-USD", "éthusd"},
      {"Perpetual", "PERPETUAL"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(normalize_asset(in), want) << in;
}

TEST(ResolvePlatformStr, InputThenFocusUnchecked) {
  test::TestApp app;
  ToolContext c{.app = app.app};
  // With neither an input nor a focus there is no venue, and the caller has to handle that.
  EXPECT_EQ(resolve_platform_str(json::object(), c), std::nullopt);
  c.focus_platform = "okx";
  // A "platform" that is not text is ignored and the focus is used.
  EXPECT_EQ(resolve_platform_str(json{{"platform", 3}}, c), "okx");
  // Text from the input comes before the focus and is returned as it stands, even if no such venue
  // exists, so the caller still has to check it.
  EXPECT_EQ(resolve_platform_str(json{{"platform", "Not A Venue"}}, c), "Not A Venue");
}

}  // namespace
}  // namespace zavro::ai::tools
