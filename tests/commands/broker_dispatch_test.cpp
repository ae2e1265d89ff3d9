/*
 * Sends the broker commands through the command table by name, with JSON arguments, and checks the
 * replies. It covers which commands are registered, how records and refusals look as JSON, and
 * that malformed input comes back as a failed reply. Commands must be registered and the runtime
 * started before the first send, because the test thread then blocks until the reply arrives.
 */
#include <future>

#include "commands/broker.hpp"
#include "lib/command_table.hpp"
#include "market_fixture.hpp"

namespace zavro::commands::broker {
namespace {

using test::MarketTest;
using nlohmann::json;

class MarketDispatch : public MarketTest {
 protected:
  lib::CommandTable table_;
  void SetUp() override {
    register_commands(table_);
    platform::runtime::start();
  }
  // Turns the asynchronous reply into a return value: the callback fills the promise and get()
  // waits for it without a time limit, so a command that never replies hangs the test.
  lib::CommandReply send(std::string name, json args) {
    std::promise<lib::CommandReply> answer;
    auto future = answer.get_future();
    lib::CommandMessage message{std::move(name), std::move(args), false,
                                [&answer](lib::CommandReply reply) { answer.set_value(std::move(reply)); }};
    EXPECT_TRUE(table_.dispatch(t.app, std::move(message)));
    return future.get();
  }
};

TEST_F(MarketDispatch, EveryCommandIsAsynchronous) {
  const std::vector<std::string> expected = {
      "aggregated_balances", "aggregated_funding_rates", "aggregated_instruments", "aggregated_ohlcv",
      "aggregated_ohlcv_before", "aggregated_orders", "aggregated_positions", "aggregated_ticker",
      "cancel_order", "get_balances", "get_orderbook", "get_orders", "get_price", "get_prices",
      "list_instruments", "list_markets", "perp_roi_snapshot", "place_manual_order", "place_order",
      "test_exchange_connection", "verify_exchange_account"};
  // The match is exact, so a command added to or dropped from register_commands fails here until
  // the list follows.
  EXPECT_EQ(table_.names(), expected);
  for (const auto& name : expected) EXPECT_TRUE(table_.is_async(name)) << name;
}

TEST_F(MarketDispatch, AnswersThroughTheTable) {
  auto okx = connect(PlatformId::Okx);
  okx->balances.returns({fakes::balance("BTC", 1)});
  auto reply = send("get_balances", {{"platform", "okx"}, {"environment", nullptr}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value.dump(), R"([{"currency":"BTC","balance":1.0,"available":1.0,"platform":"okx"}])");

  okx->price.returns(fakes::price_data("A", 1));
  // One scripted price serves both pairs; the reply still has an entry for each.
  reply = send("get_prices", {{"platform", "okx"}, {"pairs", {"A", "B"}}});
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value.size(), 2u);

  // The order type and price are left out, and refPrice supplies the value: 2 * 3 = 6.
  reply = send("place_manual_order", {{"platform", "okx"},
                                      {"params", {{"side", "buy"}, {"currency_pair", "X"}, {"quantity", 2}}},
                                      {"refPrice", 3}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value["dry_run"], true);  // the default settings simulate
  EXPECT_EQ(reply.value["value_usd"], 6.0);
}

TEST_F(MarketDispatch, BadInputIsAnsweredWithAMessage) {
  auto okx = connect(PlatformId::Okx);
  okx->price.fails_with(std::make_exception_ptr(42));  // not even a std::exception
  struct Case {
    const char* command;
    json args;
  };
  // In turn: no pairs, a venue that throws the int, an unknown platform, no platform, a quantity
  // sent as text, a negative quantity, a pair that is a number, and a platform name with a capital
  // letter.
  const Case cases[] = {
      {"get_prices", {{"platform", "okx"}}},
      {"get_price", {{"platform", "okx"}, {"pair", "A"}}},
      {"get_price", {{"platform", "nowhere"}, {"pair", "A"}}},
      {"list_markets", json::object()},
      {"place_order", {{"params", {{"side", "buy"}, {"currency_pair", "X"}, {"quantity", "1"}}}}},
      {"place_order", {{"platform", "okx"}, {"params", {{"side", "buy"}, {"currency_pair", "X"}, {"quantity", -1}}}}},
      {"aggregated_ticker", {{"pairs", {{"okx", 5}}}}},
      {"verify_exchange_account", {{"platform", "Okx"}}},
  };
  for (const auto& c : cases) {
    auto reply = send(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command << " " << c.args;
    EXPECT_TRUE(reply.value.is_string()) << c.command;
  }
  EXPECT_EQ(okx->calls(fakes::Op::PlaceOrder), 0);
}

TEST_F(MarketDispatch, PerpRoiRefusalIsAnObject) {
  auto reply = send("perp_roi_snapshot", json::object());
  EXPECT_FALSE(reply.ok);
  // This refusal keeps its object form, whereas the bad-input replies above are plain strings.
  EXPECT_EQ(reply.value, (json{{"reason", "no_positions"}}));
}

}  // namespace
}  // namespace zavro::commands::broker
