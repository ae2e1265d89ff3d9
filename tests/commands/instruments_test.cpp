/*
 * Checks a per-venue cache of instrument lists and the list joined from several venues. A call
 * answers from the cache while the entry is fresh and otherwise asks the venue, so the tests count
 * venue calls to tell the two apart. The cache is global to the program; the fixture's teardown
 * empties it between tests.
 */
#include "commands/instruments.hpp"
#include "market_fixture.hpp"

namespace zavro::commands::instruments {
namespace {

using fakes::Op;
using test::MarketTest;
using helix::platform::PlatformId;
using namespace std::chrono_literals;

// The last field, the platform, holds a wrong value; "kraken" in the result shows that the command
// overwrites it.
zavro::broker::Instrument spot(std::string symbol) {
  return zavro::broker::Instrument{std::move(symbol), "BTC", "USD", "spot", std::string("stale")};
}

class Instruments : public MarketTest {
 protected:
  std::shared_ptr<fakes::FakeVenue> kraken = connect(PlatformId::Kraken);
};

TEST_F(Instruments, CachedForJustUnderAnHour) {
  kraken->instruments.returns({spot("XBTUSD")});
  auto first = run(list_instruments("kraken", clock));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].platform, "kraken");
  // Fresh means an age below kFreshMs: one millisecond short still hits the cache, and the next
  // 1ms reaches the limit and fetches again.
  clock.advance(std::chrono::milliseconds(kFreshMs - 1));
  auto cached = run(list_instruments("kraken", clock));
  EXPECT_EQ(cached[0].platform, "kraken");
  EXPECT_EQ(kraken->calls(Op::GetInstruments), 1);
  clock.advance(1ms);
  run(list_instruments("kraken", clock));
  EXPECT_EQ(kraken->calls(Op::GetInstruments), 2);
}

TEST_F(Instruments, EmptyListsAreCachedFailuresAreNot) {
  kraken->instruments.once_fails("Kraken HTTP 502 Bad Gateway: down").returns({});
  EXPECT_EQ(failure(list_instruments("kraken", clock)), "Kraken HTTP 502 Bad Gateway: down");
  EXPECT_TRUE(run(list_instruments("kraken", clock)).empty());
  EXPECT_TRUE(run(list_instruments("kraken", clock)).empty());
  // One call failed, one fetched the empty list, and the third was a cache hit.
  EXPECT_EQ(kraken->calls(Op::GetInstruments), 2);
}

TEST_F(Instruments, StoredTimeInTheFutureCountsAsFresh) {
  kraken->instruments.returns({spot("A")});
  run(cached_instruments(PlatformId::Kraken, clock));
  {
    std::lock_guard lock(CACHE.mutex);
    // The age becomes negative, which is below the limit, so a clock that was set back keeps the
    // entry in use.
    CACHE.entries[PlatformId::Kraken].stored_ms = clock.now_ms() + 10 * kFreshMs;
  }
  run(cached_instruments(PlatformId::Kraken, clock));
  EXPECT_EQ(kraken->calls(Op::GetInstruments), 1);
}

TEST_F(Instruments, UnknownAndUnbuildableVenues) {
  EXPECT_EQ(failure(list_instruments("Kraken", clock)), "Unknown platform: Kraken");
  connect_broken(PlatformId::Okx, "okx_passphrase");
  EXPECT_EQ(failure(list_instruments("okx", clock)), "missing credentials for okx_passphrase");
}

TEST_F(Instruments, AggregatedConcatenatesInVenueOrderAndSkipsFailures) {
  auto okx = connect(PlatformId::Okx);
  auto binance = connect(PlatformId::Binance);
  t.app.settings().set("exchanges_order", nlohmann::json::array({"okx", "binance", "kraken"}));
  okx->instruments.returns({spot("BTC-USDT"), spot("ETH-USDT")});
  binance->instruments.fails("Binance HTTP 418 I'm a teapot: banned");
  kraken->instruments.returns({spot("BTC-USDT")});
  auto all = run(aggregated_instruments(t.app, clock));
  // Two from okx, none from binance, one from kraken; BTC-USDT stays twice, as it comes from two
  // venues.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].platform, "okx");
  EXPECT_EQ(all[1].symbol, "ETH-USDT");
  EXPECT_EQ(all[2].platform, "kraken");
  run(aggregated_instruments(t.app, clock));
  EXPECT_EQ(binance->calls(Op::GetInstruments), 2);  // the failure was not cached
  EXPECT_EQ(okx->calls(Op::GetInstruments), 1);
}

}  // namespace
}  // namespace zavro::commands::instruments
