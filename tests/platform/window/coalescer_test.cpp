// What reaches the page between frames: the latest state of each venue, pair
// and channel, every trade and status in order, one flush per frame interval,
// and no new batch while the page is still running the last one.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window/coalescer.hpp"

namespace zavro::platform::window {
namespace {

using namespace std::chrono_literals;
using Clock = FrameCoalescer::Clock;
using Scripts = std::vector<std::string>;

const Clock::time_point t0 = Clock::time_point{} + 1h;

std::string ticker(std::string_view pair) { return market_state_key("kraken", "ticker", pair); }

TEST(WindowFrameCoalescer, LatestStateOfEachKeyWinsAndEventsKeepTheirOrder) {
  FrameCoalescer queue(16ms);
  const std::string book = market_state_key("kraken", "orderbook", "BTC/USD");
  queue.add(t0, ticker("BTC/USD"), "btc 1");
  queue.add(t0, {}, "trade 1");
  queue.add(t0, ticker("ETH/USD"), "eth 1");
  queue.add(t0, book, "book 1");
  queue.add(t0, ticker("BTC/USD"), "btc 2");
  queue.add(t0, {}, "status connected");
  queue.add(t0, {}, "trade 2");
  queue.add(t0, book, "book 2");
  queue.add(t0, ticker("BTC/USD"), "btc 3");
  // The same pair on another venue is its own state.
  queue.add(t0, market_state_key("okx", "ticker", "BTC/USD"), "okx btc");
  EXPECT_EQ(queue.take(t0), (Scripts{"btc 3", "trade 1", "eth 1", "book 2", "status connected", "trade 2",
                                     "okx btc"}));
  EXPECT_TRUE(queue.take(t0).empty());
  // After a flush a key starts afresh.
  queue.add(t0 + 20ms, ticker("BTC/USD"), "btc 4");
  EXPECT_EQ(queue.take(t0 + 20ms), Scripts{"btc 4"});
}

TEST(WindowFrameCoalescer, TradesAndVenueChannelsAreNeverStates) {
  EXPECT_TRUE(market_state_key("kraken", "trade_executed", "BTC/USD").empty());
  EXPECT_TRUE(market_state_key("sfox", "quotes", "btcusd").empty());
  EXPECT_FALSE(market_state_key("kraken", "ticker", "BTC/USD").empty());
  EXPECT_FALSE(market_state_key("kraken", "orderbook", "BTC/USD").empty());
  // Member boundaries are part of the key.
  EXPECT_NE(market_state_key("ab", "ticker", "c"), market_state_key("a", "ticker", "bc"));

  FrameCoalescer queue(16ms);
  const std::string trade = market_state_key("kraken", "trade_executed", "BTC/USD");
  for (int i = 0; i < 1000; ++i) queue.add(t0, trade, "trade " + std::to_string(i));
  const Scripts trades = queue.take(t0);
  ASSERT_EQ(trades.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(trades[i], "trade " + std::to_string(i));
}

TEST(WindowFrameCoalescer, FlushesOncePerFrameInterval) {
  FrameCoalescer queue(16ms);
  // Nothing flushed lately: the first script goes at once.
  EXPECT_EQ(queue.add(t0, ticker("BTC/USD"), "a"), Clock::duration::zero());
  // A flush is already due: no second one.
  EXPECT_EQ(queue.add(t0 + 1ms, ticker("BTC/USD"), "b"), std::nullopt);
  EXPECT_EQ(queue.take(t0 + 2ms), Scripts{"b"});

  // Within the interval after a flush: wait for its end, asked once.
  EXPECT_EQ(queue.add(t0 + 6ms, ticker("BTC/USD"), "c"), 12ms);
  EXPECT_EQ(queue.add(t0 + 10ms, {}, "trade"), std::nullopt);
  EXPECT_EQ(queue.add(t0 + 12ms, ticker("BTC/USD"), "d"), std::nullopt);
  EXPECT_EQ(queue.take(t0 + 18ms), (Scripts{"d", "trade"}));

  // An urgent script (an answer to a call) goes at once, taking what waits.
  EXPECT_EQ(queue.add(t0 + 20ms, ticker("BTC/USD"), "e"), 14ms);
  EXPECT_EQ(queue.add(t0 + 21ms, {}, "answer", true), Clock::duration::zero());
  EXPECT_EQ(queue.take(t0 + 21ms), (Scripts{"e", "answer"}));

  // Long after the last flush: at once again. An empty take does not start
  // an interval.
  EXPECT_TRUE(queue.take(t0 + 30ms).empty());
  EXPECT_EQ(queue.add(t0 + 40ms, ticker("BTC/USD"), "f"), Clock::duration::zero());
}

TEST(WindowFrameCoalescer, HoldsTheNextBatchWhileThePageRunsTheLastOne) {
  FrameCoalescer queue(16ms);
  queue.add(t0, ticker("BTC/USD"), "btc 1");
  EXPECT_EQ(queue.take(t0), Scripts{"btc 1"});
  queue.sent();
  // The page is busy with that batch (a long task of its own): what comes
  // meanwhile asks for no flush, urgent or not, and a flush that was already
  // on its way takes nothing. States still replace older ones.
  EXPECT_EQ(queue.add(t0 + 20ms, ticker("BTC/USD"), "btc 2"), std::nullopt);
  EXPECT_EQ(queue.add(t0 + 30ms, {}, "trade 1"), std::nullopt);
  EXPECT_EQ(queue.add(t0 + 40ms, ticker("BTC/USD"), "btc 3"), std::nullopt);
  EXPECT_EQ(queue.add(t0 + 50ms, {}, "answer", true), std::nullopt);
  EXPECT_TRUE(queue.take(t0 + 60ms).empty());
  EXPECT_EQ(queue.size(), 3u);
  // Once the page is done the owed flush goes at once, with only the latest
  // state and every event in order.
  EXPECT_EQ(queue.delivered(t0 + 200ms), Clock::duration::zero());
  EXPECT_EQ(queue.add(t0 + 201ms, ticker("BTC/USD"), "btc 4"), std::nullopt);
  EXPECT_EQ(queue.take(t0 + 202ms), (Scripts{"btc 4", "trade 1", "answer"}));
}

TEST(WindowFrameCoalescer, AQuickPageKeepsTheFramePace) {
  FrameCoalescer queue(16ms);
  queue.add(t0, ticker("BTC/USD"), "a");
  EXPECT_EQ(queue.take(t0), Scripts{"a"});
  queue.sent();
  // Nothing came while the batch ran: nothing to flush.
  EXPECT_EQ(queue.delivered(t0 + 1ms), std::nullopt);
  EXPECT_EQ(queue.add(t0 + 2ms, ticker("BTC/USD"), "b"), 14ms);
  EXPECT_EQ(queue.take(t0 + 16ms), Scripts{"b"});
  queue.sent();
  // What came while the batch ran waits for the end of the frame interval,
  // unless it is urgent.
  EXPECT_EQ(queue.add(t0 + 17ms, ticker("BTC/USD"), "c"), std::nullopt);
  EXPECT_EQ(queue.delivered(t0 + 18ms), 14ms);
  EXPECT_EQ(queue.take(t0 + 32ms), Scripts{"c"});
  queue.sent();
  EXPECT_EQ(queue.add(t0 + 33ms, {}, "answer", true), std::nullopt);
  EXPECT_EQ(queue.delivered(t0 + 34ms), Clock::duration::zero());
  EXPECT_EQ(queue.take(t0 + 34ms), Scripts{"answer"});
}

}  // namespace
}  // namespace zavro::platform::window
