// The one valuation of an order for the Max order size: which market price,
// which currency, and what counts as no price.

#include <limits>

#include <gtest/gtest.h>

#include "broker/order_value.hpp"
#include "fakes/fake_adapter.hpp"
#include "platform/block_on.hpp"

namespace zavro::broker::order_value {
namespace {

using helix::platform::PlatformId;

// NaN compares false with every number, so a guard such as price <= 0 lets it through. The rows
// and cap checks that use it make sure it is turned away explicitly.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sets all three fields, so a zero here is a price that is present and holds zero. A quote that
// could not be read has absent fields instead, as the last part of MarketReadFromTheVenue shows.
PriceData quote(double bid, double ask, double last) {
  PriceData q;
  q.bid = bid;
  q.ask = ask;
  q.last = last;
  return q;
}

// The value is size times the higher of the limit and the price on the side that fills, times the
// dollars per unit of quote currency. A limit buy of 2 at 70000 with the ask at 65000 counts as
// 140000; a sell of 100 at a bid of 0.05 BTC, with BTC at 65000, counts as 325000.
TEST(OrderValue, WorseOfLimitAndTheSideItFillsOn) {
  struct Case {
    const char* name;
    OrderParams params;
    PriceData quote;
    // Absent when the quote currency has no dollar price. A rate of zero must give the same
    // outcome, no value, and not an order worth nothing.
    std::optional<double> usd_per_quote;
    std::optional<double> value;
  };
  // Being positive is not enough for a price or a size: 1000 at 1e-300 and the tiny size at an ask
  // of 2 are both above zero, yet neither may yield a value. A bad limit is not skipped in favour
  // of a usable ask either.
  const Case cases[] = {
      {"market buy at the ask", {"buy", "btcusd", 1, "market", {}}, quote(64990, 65000, 50), 1.0, 65000},
      {"market sell at the bid", {"sell", "btcusd", 1, "market", {}}, quote(64990, 65000, 50), 1.0, 64990},
      {"side in capitals", {"BUY", "btcusd", 1, "market", {}}, quote(64990, 65000, 50), 1.0, 65000},
      {"marketable limit sell fills at the bid", {"sell", "btcusd", 1, "limit", 50.0}, quote(65000, 65010, 50), 1.0,
       65000},
      {"limit buy above the ask", {"buy", "btcusd", 2, "limit", 70000.0}, quote(64990, 65000, 0), 1.0, 140000},
      {"cross pair in dollars", {"sell", "ethbtc", 100, "market", {}}, quote(0.05, 0.0501, 0), 65000.0, 325000},
      // A last trade is no price of either side: a stale $50 would value a
      // market buy of 1 BTC at $50.
      {"a stale last without either side is no price", {"buy", "btcusd", 1, "market", {}}, quote(0, 0, 50), 1.0,
       std::nullopt},
      {"a buy with only a bid has no price", {"buy", "btcusd", 1, "market", {}}, quote(64990, 0, 61000), 1.0,
       std::nullopt},
      {"zero fields", {"buy", "btcusd", 1000, "market", {}}, quote(0, 0, 0), 1.0, std::nullopt},
      {"negative fields", {"buy", "btcusd", 1000, "market", {}}, quote(-1, -1, -1), 1.0, std::nullopt},
      {"fields far below any price", {"buy", "btcusd", 1000, "market", {}}, quote(1e-300, 1e-300, 1e-300), 1.0,
       std::nullopt},
      {"not a number", {"buy", "btcusd", 1, "market", {}}, quote(kNaN, kNaN, kInf), 1.0, std::nullopt},
      {"quote currency unpriced", {"buy", "ethbtc", 1, "market", {}}, quote(0.05, 0.0501, 0), std::nullopt,
       std::nullopt},
      {"quote price unusable", {"buy", "ethbtc", 1, "market", {}}, quote(0.05, 0.0501, 0), 0.0, std::nullopt},
      {"bad limit", {"buy", "btcusd", 1, "limit", -5.0}, quote(1, 2, 0), 1.0, std::nullopt},
      {"size too small to trade", {"buy", "btcusd", 2.2250738585072014e-308, "market", {}}, quote(1, 2, 0), 1.0,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto value = value_usd(c.params, Market{c.quote, c.usd_per_quote});
    // Has to be an ASSERT: it leaves the test on a mismatch, so the expected value is never
    // dereferenced while empty.
    ASSERT_EQ(value.has_value(), c.value.has_value()) << c.name;
    if (value) {
      // The tolerance is relative, one part in a million, so the 325000 row may be off by 0.325
      // and rounding in the products does no harm.
      EXPECT_NEAR(*value, *c.value, 1e-6 * *c.value) << c.name;
    }
  }
}

TEST(OrderValue, QuoteCurrencyOfAPair) {
  struct Case {
    const char* pair;
    // Given where the ticker alone does not name its quote currency. A bare BTC is priced in USD
    // on Hyperliquid, while a bare USD without a venue yields nothing.
    std::optional<PlatformId> venue;
    std::optional<std::string> quote;
  };
  const Case cases[] = {
      {"btcusd", std::nullopt, "USD"},       {"ethbtc", std::nullopt, "BTC"},
      {"BTCUSDT", std::nullopt, "USDT"},     {"BTC-USD", std::nullopt, "USD"},
      {"BTC_USDT", std::nullopt, "USDT"},    {"BTC-USDT-SWAP", std::nullopt, "USDT"},
      {"ETH/BTC", std::nullopt, "BTC"},      {"tBTCUSD", std::nullopt, "USD"},
      {"tDOGE:USD", std::nullopt, "USD"},    {"XETHXXBT", std::nullopt, "BTC"},
      {"eurusd", std::nullopt, "USD"},       {"", std::nullopt, std::nullopt},
      {"USD", std::nullopt, std::nullopt},   {"BTC-PERP", std::nullopt, std::nullopt},
      {"KXBTC-25DEC-B90000", PlatformId::Kalshi, "USD"},
      {"BTC", PlatformId::Hyperliquid, "USD"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_currency(c.pair, c.venue), c.quote) << c.pair;
  // These count as exactly one dollar in either letter case, so no market has to be read for them.
  // BTC is not among them and needs a price.
  for (const char* par : {"USD", "usdt", "USDC", "DAI", "FDUSD"}) EXPECT_TRUE(at_par(par)) << par;
  for (const char* other : {"EUR", "BTC", ""}) EXPECT_FALSE(at_par(other)) << other;
}

TEST(OrderValue, OverTheCap) {
  // The comparison is strict and unrounded: exactly 100 passes, while 100.004 is over although it
  // would print as 100.00.
  EXPECT_FALSE(over_cap(100, 100));
  EXPECT_TRUE(over_cap(100.004, 100));
  EXPECT_TRUE(over_cap(-101, 100));
  // A plain value > cap is false for NaN, so an order of unknown worth would pass; it has to count
  // as over.
  EXPECT_TRUE(over_cap(kNaN, 100));
  // A cap of zero or less means no limit, so even 1e12 passes.
  EXPECT_FALSE(over_cap(1e12, 0));
  EXPECT_FALSE(over_cap(1e12, -1));
}

TEST(OrderValue, MarketReadFromTheVenue) {
  auto venue = fakes::FakeVenue::make();
  auto adapter = venue->adapter();
  venue->price_of("ethbtc").returns(quote(0.05, 0.0501, 0.04));
  // With this market failing, the 65000 expected below can only be the ask of btcusdt, not its bid
  // of 64990 or its last of 50.
  venue->price_of("btcusd").fails("no such market");
  venue->price_of("btcusdt").returns(quote(64990, 65000, 50));
  auto market = platform::runtime::block_on(read_market(*adapter, PlatformId::Binance, "ethbtc"));
  EXPECT_EQ(market.quote.ask, 0.0501);
  EXPECT_EQ(market.usd_per_quote, 65000);

  // A quote of zeros gives no rate for ethbtc. The pair btcusdt still gets 1.0, because USDT is at
  // par and its own price plays no part in the rate.
  venue->price_of("btcusdt").returns(quote(0, 0, 0));
  EXPECT_EQ(platform::runtime::block_on(read_usd_per_quote(*adapter, PlatformId::Binance, "ethbtc")), std::nullopt);
  EXPECT_EQ(platform::runtime::block_on(read_usd_per_quote(*adapter, PlatformId::Binance, "btcusdt")), 1.0);
  EXPECT_EQ(platform::runtime::block_on(read_usd_per_quote(*adapter, PlatformId::Binance, "mystery")), std::nullopt);

  // A failed price read is not thrown: the market comes back with an empty quote and the failure
  // text, and the USD rate is still filled in.
  venue->price_of("xyzusd").fails("down");
  auto unreadable = platform::runtime::block_on(read_market(*adapter, PlatformId::Kraken, "xyzusd"));
  EXPECT_EQ(unreadable.quote.ask, std::nullopt);
  EXPECT_EQ(unreadable.usd_per_quote, 1.0);
  EXPECT_EQ(unreadable.failure, "down");
}

}  // namespace
}  // namespace zavro::broker::order_value
