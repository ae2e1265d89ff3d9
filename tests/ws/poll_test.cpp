/*
 * Checks the polling source, which asks a venue's adapter for a price and then an order book and
 * publishes each as a message event. The fixture replaces the poll environment with a fake clock
 * and a fake venue, so after its first cycle a task moves on only when a test advances the clock.
 * Tests wait until the expected number of tasks sleeps, advance by the venue's interval and count
 * calls or messages. A task notices a release only when it wakes. The last two tests cover the
 * stream commands and the choice of source per platform.
 */
#include "ws/poll.hpp"

#include <gtest/gtest.h>

#include "commands/command_call.hpp"
#include "fakes/fake_adapter.hpp"
#include "fakes/feed_fixture.hpp"
#include "ws/adapter.hpp"

namespace zavro::ws {
namespace {

using namespace std::chrono_literals;
using fakes::eventually;
using fakes::Op;
using helix::platform::PlatformId;

class PollFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    poll::Environment env;
    env.clock = &clock;
    // The lambda captures this, and env points at the fixture's clock, so no task may outlive the
    // fixture.
    env.build_adapter = [this](PlatformId id) -> broker::AdapterPtr {
      ++builds;
      if (id == PlatformId::Definitive) throw std::runtime_error("missing credentials for definitive");
      return venue->adapter();
    };
    poll::use_environment(env);
    venue->price.returns(fakes::price_data("BTCUSD", 100));
    venue->orderbook.returns(broker::Orderbook{});
  }
  void TearDown() override {
    // Release everything and let each task see it, so no task outlives the clock.
    for (auto& [id, pair] : subscribed) poll::unsubscribe(app, id, {pair});
    EXPECT_TRUE(eventually([&] {
      // A released task ends only after it wakes, so time moves on in steps of 15 s, the longest
      // interval checked below, until none is left.
      if (clock.sleepers() > 0) clock.advance(15s);
      return poll::tasks() == 0;
    }));
    poll::use_environment({});
  }
  void subscribe(PlatformId id, const std::string& pair) {
    poll::subscribe(app, id, {pair});
    subscribed.emplace_back(id, pair);
  }
  void unsubscribe(PlatformId id, const std::string& pair) {
    poll::unsubscribe(app, id, {pair});
    // Only one entry is erased: a pair subscribed twice is listed twice, and each entry stands for
    // one release still owed.
    auto it = std::find(subscribed.begin(), subscribed.end(), std::make_pair(id, pair));
    if (it != subscribed.end()) subscribed.erase(it);
  }
  std::vector<nlohmann::ordered_json> messages() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : events->named(kMessageEvent)) out.push_back(e.payload);
    return out;
  }
  // A task sleeps on the clock once its cycle is over, so an exact count of sleepers means that
  // many tasks have finished their cycle.
  bool settle(std::size_t sleeping) {
    return eventually([&] { return clock.sleepers() == sleeping; });
  }

  // Declared before venue, which is made from it; members are initialised in this order.
  platform::runtime::FakeClock clock;
  std::shared_ptr<fakes::FakeVenue> venue = fakes::FakeVenue::make(clock);
  std::shared_ptr<platform::RecordingEventSink> events = std::make_shared<platform::RecordingEventSink>();
  platform::AppHandle app{events, nullptr, {}};
  std::atomic<int> builds{0};
  std::vector<std::pair<PlatformId, std::string>> subscribed;
};

TEST_F(PollFeedTest, OneTaskPerPairLivesUntilTheLastRelease) {
  subscribe(PlatformId::Binance, "btcusd");
  subscribe(PlatformId::Binance, "btcusd");
  ASSERT_TRUE(settle(1));
  EXPECT_EQ(venue->calls(Op::GetPrice), 1);  // first cycle at once
  EXPECT_EQ(venue->calls(Op::GetOrderbook), 1);

  unsubscribe(PlatformId::Binance, "btcusd");
  clock.advance(3s);
  // The book is asked for after the price, so its second call means the cycle's price call is in
  // as well.
  ASSERT_TRUE(eventually([&] { return venue->calls(Op::GetOrderbook) == 2; }));
  ASSERT_TRUE(settle(1));

  unsubscribe(PlatformId::Binance, "btcusd");
  clock.advance(3s);
  ASSERT_TRUE(settle(0));
  // Still 2: the task woke, found the pair released and ended without another cycle.
  EXPECT_EQ(venue->calls(Op::GetPrice), 2);
  EXPECT_FALSE(poll::active(PlatformId::Binance, "btcusd", 0));
}

TEST_F(PollFeedTest, AResubscribedPairKeepsOnlyTheNewTask) {
  subscribe(PlatformId::Bitget, "ethusdt");
  ASSERT_TRUE(settle(1));
  unsubscribe(PlatformId::Bitget, "ethusdt");
  subscribe(PlatformId::Bitget, "ethusdt");
  // The old task still sleeps beside the new one, and each has run one first cycle, hence two
  // price calls.
  ASSERT_TRUE(settle(2));
  EXPECT_EQ(venue->calls(Op::GetPrice), 2);
  clock.advance(3s);
  ASSERT_TRUE(eventually([&] { return venue->calls(Op::GetPrice) == 3; }));
  ASSERT_TRUE(settle(1));  // the stale task ended at its check
}

TEST_F(PollFeedTest, PairTextsAreKeptAsGivenAndIntervalsFollowTheVenue) {
  subscribe(PlatformId::Uniswap, "BTCUSD");
  subscribe(PlatformId::Uniswap, "btcusd");
  ASSERT_TRUE(settle(2));
  EXPECT_EQ(venue->args(Op::GetPrice).size(), 2u);
  // 1 ms short of the 6 s interval no task may run; the last one wakes both, so 2 calls become 4.
  clock.advance(5999ms);
  EXPECT_EQ(venue->calls(Op::GetPrice), 2);
  clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return venue->calls(Op::GetPrice) == 4; }));

  EXPECT_EQ(poll::interval(PlatformId::Hyperliquid), 3s);
  EXPECT_EQ(poll::interval(PlatformId::OkxDex), 15s);
  EXPECT_EQ(poll::interval(PlatformId::Pharaoh), 10s);
}

TEST_F(PollFeedTest, AVenueWithoutAdapterPublishesNothingAndTriesAgain) {
  subscribe(PlatformId::Definitive, "ETH-USDC");
  // A sleeping task shows that the failed build did not end it; it builds again after 10 s.
  ASSERT_TRUE(settle(1));
  EXPECT_EQ(builds.load(), 1);
  clock.advance(10s);
  ASSERT_TRUE(eventually([&] { return builds.load() == 2; }));
  EXPECT_TRUE(events->events().empty());
}

TEST_F(PollFeedTest, PayloadsCarryTheAdaptersValuesInItsOrder) {
  broker::Orderbook book;
  // Prices alternate around 100 (100, 101, 98, 103), and 40 levels exceed the 25 that are
  // published, so both sorting and a missing limit would show.
  for (int i = 0; i < 40; ++i) book.bids.push_back(broker::BookLevel{100.0 + (i % 2 ? i : -i), 1.0, "x"});
  book.asks.push_back(broker::BookLevel{101.0, 2.0, std::nullopt});
  venue->orderbook.returns(book);
  subscribe(PlatformId::Bitstamp, "btcusd-payload");
  ASSERT_TRUE(eventually([&] { return messages().size() == 2; }));
  auto all = messages();
  EXPECT_EQ(all[0].dump(), R"({"platform":"bitstamp","channel":"ticker","pair":"btcusd-payload","payload":)"
                           R"({"ask":101.0,"bid":99.0,"high":null,"last":100.0,"low":null,"volume":null}})");
  const auto& bids = all[1]["payload"]["bids"];
  ASSERT_EQ(bids.size(), 25u);
  EXPECT_EQ(bids[0].dump(), R"({"price":100.0,"quantity":1.0})");
  EXPECT_EQ(bids[1]["price"], 101.0);
  EXPECT_EQ(bids[2]["price"], 98.0);
  EXPECT_EQ(all[1]["payload"]["asks"].dump(), R"([{"price":101.0,"quantity":2.0}])");

  // A failed ticker still leaves the book.
  venue->price.fails("Bitstamp HTTP 503 Service Unavailable: down");
  clock.advance(3s);
  ASSERT_TRUE(eventually([&] { return messages().size() == 3; }));
  EXPECT_EQ(messages().back()["channel"], "orderbook");
}

TEST_F(PollFeedTest, StreamCommandsCheckThePlatformAndReachTheSource) {
  struct Row {
    const char* platform;
    std::string error;
  };
  // Names must match exactly, so Kraken with a capital is unknown, while the two known platforms
  // without a stream get a different error.
  const Row rows[] = {{"Kraken", "unknown platform: Kraken"}, {"kalshi", "ws not supported for kalshi"},
                      {"polymarket_us", "ws not supported for polymarket_us"}, {"", "unknown platform: "}};
  for (const auto& row : rows) {
    for (const char* command : {"ws_subscribe", "ws_unsubscribe"}) {
      SCOPED_TRACE(std::string(command) + " " + row.platform);
      auto reply = test::call(app, command, {{"platform", row.platform}, {"pairs", {"btcusd"}}});
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.value, row.error);
    }
  }
  auto missing = test::call(app, "ws_subscribe", {{"platform", "binance"}});
  EXPECT_FALSE(missing.ok);

  auto empty = test::call(app, "ws_subscribe", {{"platform", "binance"}, {"pairs", nlohmann::json::array()}});
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.value.is_null());

  auto reply = test::call(app, "ws_subscribe", {{"platform", "bitfinex"}, {"pairs", {"tBTCUSD-cmd"}}});
  // The command bypasses the fixture's subscribe, so the pair is noted by hand; TearDown then
  // releases it even if an ASSERT ends the test early.
  subscribed.emplace_back(PlatformId::Bitfinex, "tBTCUSD-cmd");
  ASSERT_TRUE(reply.ok);
  ASSERT_TRUE(eventually([&] { return messages().size() == 2; }));
  EXPECT_EQ(messages()[0]["platform"], "bitfinex");
  EXPECT_EQ(test::call(app, "ws_unsubscribe", {{"platform", "bitfinex"}, {"pairs", {"tBTCUSD-cmd"}}}).ok, true);
  subscribed.clear();
}

// The two platforms without a source are the same two that the commands refuse above.
TEST(WsDispatch, EveryVenueHasItsSource) {
  EXPECT_FALSE(dispatch(PlatformId::Kalshi).has_value());
  EXPECT_FALSE(dispatch(PlatformId::PolymarketUs).has_value());
  for (auto id : {PlatformId::Kraken, PlatformId::Binance, PlatformId::OkxDex, PlatformId::KalshiPerps}) {
    auto source = dispatch(id);
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ((*source)->platform(), id);
  }
}

}  // namespace
}  // namespace zavro::ws
