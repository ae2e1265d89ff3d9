/*
 * Checks the commands that gather balances, positions, orders, tickers, funding rates and candles
 * from several venues at once, and the ROI figure built on the positions. The fixture mixes
 * answering, failing and unbuildable venues, to show that one bad venue does not spoil the rest.
 * Tests script the fakes, run a command, then look at the result and the recorded calls. The
 * candle commands also read and fill the candle store.
 */
#include "candle_store/candle_store.hpp"
#include "commands/broker.hpp"
#include "lib/command_table.hpp"
#include "fakes/task_failure.hpp"
#include "market_fixture.hpp"

namespace zavro::commands::broker {
namespace {

using fakes::Op;
using test::MarketTest;

std::vector<std::string> platforms_of(const auto& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.platform.value_or("?"));
  return out;
}

// Keys come out in the map's iteration order, so the expected lists are alphabetical and not in
// the user's venue order.
std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

std::vector<double> times_of(const std::vector<Candle>& candles) {
  std::vector<double> out;
  for (const auto& c : candles) out.push_back(c[0]);
  return out;
}

// kraken answers, okx (first in the user's order) answers, bitget cannot be
// built, binance fails every call.
class Aggregated : public MarketTest {
 protected:
  // Connected in a different order from the setting below, so a result led by okx cannot come from
  // connection order.
  std::shared_ptr<fakes::FakeVenue> kraken = connect(PlatformId::Kraken);
  std::shared_ptr<fakes::FakeVenue> okx = connect(PlatformId::Okx);
  std::shared_ptr<fakes::FakeVenue> binance = connect(PlatformId::Binance);

  void SetUp() override {
    connect_broken(PlatformId::Bitget, "bitget_passphrase");
    // The user's order, as the settings store keeps it.
    t.app.settings().set("exchanges_order", nlohmann::json::array({"okx", "bitget", "binance"}));
    // The row-order checks rest on okx leading. If the setting was not picked up, this fatal
    // failure in SetUp keeps the test body from running.
    ASSERT_EQ(helix::registry::enabled_platforms(watcher::settings::load(t.app)).front(), PlatformId::Okx);
    binance->balances.fails("Binance HTTP 500 Internal Server Error: x");
    binance->positions.fails("Binance error");
    binance->orders.fails("Binance error");
    binance->price.fails("Binance error");
    binance->funding.fails("Binance error");
    binance->ohlcv.fails("Binance error");
    binance->ohlcv_before.fails("Binance error");
  }
};

TEST_F(Aggregated, ListsKeepVenueOrderAndStampEveryRow) {
  auto stray = fakes::balance("ETH", 1);
  // A platform already on a row is overwritten: "wrong" must come out as okx.
  stray.platform = "wrong";
  okx->balances.returns({fakes::balance("BTC", 1), stray});
  kraken->balances.returns({fakes::balance("XBT", 2)});
  auto balances = run(aggregated_balances(t.app));
  // okx leads as first in the setting; kraken, which the setting does not name, follows. bitget
  // and binance add neither rows nor a failure.
  EXPECT_EQ(platforms_of(balances), (std::vector<std::string>{"okx", "okx", "kraken"}));
  EXPECT_EQ(balances[0].currency, "BTC");

  zavro::broker::Position position;
  position.pair = "BTC-USDT-SWAP";
  okx->positions.returns({position});
  EXPECT_EQ(platforms_of(run(aggregated_positions(t.app))), std::vector<std::string>{"okx"});  // kraken keeps the default

  okx->orders.returns({fakes::order_row("1")});
  kraken->orders.returns({fakes::order_row("2"), fakes::order_row("3")});
  auto orders = run(aggregated_orders(t.app, "filled"));
  EXPECT_EQ(platforms_of(orders), (std::vector<std::string>{"okx", "kraken", "kraken"}));
  // The status filter reaches the venue unchanged. binance was asked too, and its error cost only
  // its own rows.
  EXPECT_EQ(kraken->args(Op::GetOrders), std::vector<std::string>{"filled"});
  EXPECT_EQ(binance->calls(Op::GetOrders), 1);
}

TEST_F(Aggregated, ObjectsOnlyForNamedEnabledVenues) {
  EXPECT_TRUE(run(aggregated_ticker(t.app, {})).empty());
  EXPECT_TRUE(run(aggregated_funding_rates(t.app, {})).empty());
  EXPECT_TRUE(run(aggregated_ohlcv(t.app, {}, "1m")).empty());
  EXPECT_EQ(okx->adapters_built() + kraken->adapters_built() + binance->adapters_built(), 0);

  okx->price.returns(fakes::price_data("BTC-USDT", 10));
  kraken->price.returns(fakes::price_data("XBTUSD", 11));
  // Of the four named venues only okx can answer: binance fails, bitget cannot be built and
  // coinbase is not enabled. kraken has a price ready but is not named, so it must not be asked.
  auto tickers = run(aggregated_ticker(
      t.app, {{"okx", "BTC-USDT"}, {"binance", "BTCUSDT"}, {"bitget", "BTCUSDT"}, {"coinbase", "BTC-USD"}}));
  EXPECT_EQ(keys_of(tickers), std::vector<std::string>{"okx"});
  EXPECT_EQ(okx->args(Op::GetPrice), std::vector<std::string>{"BTC-USDT"});
  EXPECT_EQ(kraken->calls(Op::GetPrice), 0);

  okx->funding.returns(zavro::broker::FundingRate{"BTC-USDT-SWAP", 0.0001, 1});
  auto funding = run(aggregated_funding_rates(t.app, {{"okx", "BTC-USDT-SWAP"}, {"kraken", "XBTUSD"}}));
  EXPECT_EQ(keys_of(funding), std::vector<std::string>{"okx"});  // kraken has no rate
}

TEST_F(Aggregated, RecentCandlesFallBackToTheCache) {
  // Fifty stored candles stand behind binance, whose live call fails. kraken answers with no rows
  // and so gets no key in the result.
  std::vector<Candle> cached;
  for (int i = 1; i <= 50; ++i) cached.push_back(fakes::candle(i * 60, i));
  candle_store::record(t.app, "1m", "binance", "BTCUSDT", cached);
  okx->ohlcv.returns({fakes::candle(60, 1), fakes::candle(120, 2)});
  kraken->ohlcv.returns({});
  auto result = run(aggregated_ohlcv(t.app, {{"okx", "BTC-USDT"}, {"binance", "BTCUSDT"}, {"kraken", "XBTUSD"}}, "1m"));
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"binance", "okx"}));
  EXPECT_EQ(result["binance"].size(), 50u);
  EXPECT_EQ(result["okx"].size(), 2u);
  // The fetched page went into the cache.
  EXPECT_EQ(candle_store::latest(t.app, "1m", "okx", "BTC-USDT", 10).size(), 2u);
}

// No candles because no venue could be asked is a failure, not an empty
// chart: the page can then say the venue cannot be reached rather than that
// the pair has no data. A venue that answered with no rows is an answer.
TEST_F(Aggregated, RecentCandlesFailWhenEveryVenueFailedWithNothingCached) {
  // Nothing is stored for binance, the only venue asked, so its own message comes through. Adding
  // kraken, which answers with no rows, makes the result empty instead, and a single stored candle
  // turns the failure into an answer.
  EXPECT_EQ(test::failure_of(aggregated_ohlcv(t.app, {{"binance", "BTCUSDT"}}, "1m")), "Binance error");
  kraken->ohlcv.returns({});
  EXPECT_TRUE(run(aggregated_ohlcv(t.app, {{"binance", "BTCUSDT"}, {"kraken", "XBTUSD"}}, "1m")).empty());
  candle_store::record(t.app, "1m", "binance", "BTCUSDT", {fakes::candle(60, 1)});
  EXPECT_EQ(run(aggregated_ohlcv(t.app, {{"binance", "BTCUSDT"}}, "1m"))["binance"].size(), 1u);
}

TEST_F(Aggregated, OlderCandlesComeFromTheCacheFirst) {
  // The store holds times 60 to 600 in steps of 60. Before 300 that leaves 60, 120, 180 and 240,
  // and okx is answered from these without a call.
  std::vector<Candle> cached;
  for (int i = 1; i <= 10; ++i) cached.push_back(fakes::candle(i * 60, i));
  candle_store::record(t.app, "1m", "okx", "BTC-USDT", cached);
  kraken->ohlcv_before.returns({fakes::candle(480, 1), fakes::candle(540, 1), fakes::candle(600, 1)});
  auto result = run(aggregated_ohlcv_before(
      t.app, {{"okx", "BTC-USDT"}, {"kraken", "XBTUSD"}, {"binance", "BTCUSDT"}, {"bitget", "BTCUSDT"}}, "1m",
      {{"okx", 300}, {"kraken", 600}, {"binance", 600}, {"bitget", 600}, {"coinbase", 600}}));
  EXPECT_EQ(times_of(result["okx"]), (std::vector<double>{60, 120, 180, 240}));
  EXPECT_EQ(okx->total_calls(), 0);
  EXPECT_EQ(times_of(result["kraken"]), (std::vector<double>{480, 540}));  // 600 is not before 600
  EXPECT_EQ(kraken->befores(), std::vector<std::int64_t>{600});
  EXPECT_TRUE(result["binance"].empty());
  EXPECT_TRUE(result["bitget"].empty());
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"binance", "bitget", "kraken", "okx"}));
  EXPECT_EQ(candle_store::latest(t.app, "1m", "kraken", "XBTUSD", 10).size(), 2u);

  // A venue needs both a pair and a time: okx has only the pair here and kraken only the time.
  auto half = run(aggregated_ohlcv_before(t.app, {{"okx", "BTC-USDT"}}, "1m", {{"kraken", 600}}));
  EXPECT_TRUE(half.empty());
}

TEST_F(Aggregated, PerpRoiSnapshotAnswersTheRecordOrTheRefusalObject) {
  try {
    run(perp_roi_snapshot(t.app));
    ADD_FAILURE() << "no refusal";
  } catch (const lib::CommandRejection& e) {
    EXPECT_EQ(e.value(), (nlohmann::json{{"reason", "no_positions"}}));
  }
  zavro::broker::Position a, b;
  a.pair = "A";
  a.pnl_usd = 50;
  a.margin_usd = 100;
  b.pair = "B";
  b.pnl_usd = -20;
  b.margin_usd = 200;
  okx->positions.returns({a});
  kraken->positions.returns({b});
  // ROI is total profit over total margin: (50 - 20) / (100 + 200) = 10 %. Averaging the two
  // positions' own rates, 50 % and -10 %, would give 20.
  auto roi = run(perp_roi_snapshot(t.app));
  EXPECT_EQ(roi.position_count, 2u);
  EXPECT_DOUBLE_EQ(roi.roi_pct, 10);
  // One position without a margin makes the whole figure unavailable; it is not just left out of
  // the sum. Comparing the dumped text fixes the member order as well.
  b.margin_usd.reset();
  kraken->positions.returns({b});
  try {
    run(perp_roi_snapshot(t.app));
    ADD_FAILURE() << "no refusal";
  } catch (const lib::CommandRejection& e) {
    EXPECT_EQ(e.value().dump(), R"({"reason":"incomplete_data","positions":["kraken:B"]})");
  }
}

TEST_F(Aggregated, NoEnabledVenueGivesEmptyResults) {
  // The fixture has already connected its venues, so both the venue table and the stored keys are
  // cleared to undo that.
  helix::registry::use_venues({});
  for (const char* item : {"okx_api_key", "kraken_api_key", "binance_api_key", "bitget_api_key"})
    vault::keychain_backend::delete_key(item);
  EXPECT_TRUE(run(aggregated_balances(t.app)).empty());
  EXPECT_TRUE(run(aggregated_ohlcv_before(t.app, {{"okx", "X"}}, "1m", {{"okx", 5}})).empty());
}

}  // namespace
}  // namespace zavro::commands::broker
