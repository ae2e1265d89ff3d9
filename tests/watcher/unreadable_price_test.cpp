// A venue value that does not read is no value, and no rule fires on it: the
// real adapters of Kraken, OKX, Coinbase and Kalshi against their loopback
// fakes, with the ask, bid and last of the ticker and the newest candle's
// close in one spelling each. A price rule, a "down 5 %" rule and an RSI
// rule run their passes; none of them may send an order, and each must say
// on its card that it cannot read its price. Spellings that are real numbers
// still read, and then the rules are not told they cannot read.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "broker/coinbase.hpp"
#include "broker/coinbase_keys.hpp"
#include "broker/kalshi.hpp"
#include "broker/kalshi_keys.hpp"
#include "broker/kraken.hpp"
#include "broker/okx.hpp"
#include "fakes/fake_coinbase.hpp"
#include "fakes/fake_kalshi.hpp"
#include "fakes/fake_kraken.hpp"
#include "fakes/fake_okx.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/venue_fixture.hpp"
#include "loop_fixture.hpp"
#include "platform/crypto.hpp"
#include "watcher/indicator.hpp"
#include "watcher/price.hpp"

namespace zavro::watcher {
namespace {

using test::PlatformId;
using types::Rule;

// A value as the venue writes it in its reply: raw JSON text, or nothing
// for a member the reply leaves out.
struct Spelling {
  // Shown in the failure trace only; the reply is built from `json`.
  std::string name;
  // Goes into the reply as it stands, so text must bring its own quotes: "\"0\"" is a JSON string,
  // "0" a JSON number.
  std::optional<std::string> json;
};

// A one and 399 zeros: 400 digits, far above the largest double of about 1.8e308.
const std::string kManyDigits = "1" + std::string(399, '0');

// Zero, negative and vanishingly small numbers are on the list as well: they parse, but they are
// no price. Other entries would do harm if read halfway: "65,000.2" cut at the comma is 65, and
// "0x10" as hex is 16, both far below the thresholds of the price rules.
std::vector<Spelling> unreadable() {
  return {{"empty text", R"("")"},
          {"missing member", std::nullopt},
          {"null", "null"},
          {"true", "true"},
          {"number 0", "0"},
          {"text 0", R"("0")"},
          {"leading space", R"(" 65000.2")"},
          {"trailing space", R"("65000.2 ")"},
          {"hex", R"("0x10")"},
          {"underscore", R"("65_000")"},
          {"thousands comma", R"("65,000.2")"},
          {"text 1e400", R"("1e400")"},
          {"number 1e400", "1e400"},
          {"text 1e-400", R"("1e-400")"},
          {"NaN", R"("NaN")"},
          {"Infinity", R"("Infinity")"},
          {"double sign", R"("++65000")"},
          {"400 digits", kManyDigits},
          {"400 digits text", "\"" + kManyDigits + "\""},
          {"minus zero", R"("-0")"},
          {"negative", R"("-65000.2")"},
          {"smallest double", "5e-324"}};
}

// A spelling that must read, with the exact number it must give.
struct Readable {
  std::string json;
  double value;
};

// A plus sign, a bare trailing point, extra zeros at either end and an unquoted number are all
// accepted.
std::vector<Readable> readable() {
  return {{R"("65000.2")", 65000.2}, {R"("+65000.2")", 65000.2}, {R"("65000.")", 65000.0},
          {R"("065000.200")", 65000.2}, {"65000.2", 65000.2}};
}

// `"key":value,` or nothing for a missing value.
std::string field(const char* key, const std::optional<std::string>& value) {
  // The comma belongs to the member, so the caller must put a fixed member after it or the reply
  // is no valid JSON.
  return value ? fmt::format(R"("{}":{},)", key, *value) : std::string();
}

// The closes of hourly candles whose RSI(14) falls through 30 on the last
// one, as text; the last is replaced by the spelling under test.
std::vector<std::string> falling_closes() {
  // Twenty closes swing between 100.5 and 99.5, three steps of 1.2 lead down to 95.9, and the last
  // drops to 89.9. Averaged plainly over 14 changes, gains of 5 against losses of 9.6 give an RSI
  // of about 34; with the last drop, 5 against 14.6 give about 26. A newest close misread as 0
  // would cross 30 all the more, so the RSI rule would fire on it.
  std::vector<double> closes;
  for (int i = 0; i < 20; ++i) closes.push_back(100 + (i % 2 == 0 ? 0.5 : -0.5));
  for (int i = 0; i < 3; ++i) closes.push_back(closes.back() - 1.2);
  closes.push_back(closes.back() - 6);
  std::vector<std::string> out;
  for (double c : closes) out.push_back(fmt::format(R"("{:.4f}")", c));
  return out;
}

// A whole hour, 472222 * 3600, so the hourly candles counted back from it open on the hour too.
constexpr std::int64_t kNewest = 1'699'999'200;  // an hour before the fake clock's start

// One venue as the test drives it: its adapter against the fake, the asset
// its rules watch, where its ticker and candles are asked, and where an
// order would go.
struct Venue {
  // The key for the registry; `platform` is the name that rules and settings use for the same
  // venue.
  PlatformId id;
  const char* platform;
  const char* asset;
  // Every path an order could be posted to; orders_sent() counts the requests to them.
  std::vector<std::string> order_paths;
  // The venue's loopback fake on the server, then its ticker and candle
  // paths scripted so that the ask, bid, last and newest close read `value`.
  std::function<std::shared_ptr<void>(fakes::FakeServer&, platform::runtime::Clock& clock,
                                      const std::optional<std::string>& value)>
      script;
  // Builds the real adapter against the fake's address, once through the registry and once more
  // where a test asks the adapter directly.
  std::function<broker::AdapterPtr(const std::string& base, platform::runtime::Clock& clock)> make;
};

std::string kraken_candles(const std::optional<std::string>& close) {
  const auto closes = falling_closes();
  std::string rows;
  // Oldest first: with 24 closes, row 0 lies 23 hours before kNewest and the last row on it.
  for (std::size_t i = 0; i < closes.size(); ++i) {
    const auto time = kNewest - 3600 * static_cast<std::int64_t>(closes.size() - 1 - i);
    const bool newest = i + 1 == closes.size();
    const std::string& c = closes[i];
    // A JSON array cannot skip a place, so the row ends before its close, the fifth value. The
    // volume and the rest go with it; otherwise one of them would move into the close's place.
    if (newest && !close) {
      rows += fmt::format(R"([{},{},{},{}],)", time, c, c, c);  // the close left out
      continue;
    }
    // Only the newest row carries the spelling under test; the ones before it stay readable, so a
    // failed read can come from that one value alone.
    const std::string last = newest ? *close : c;
    rows += fmt::format(R"([{},{},{},{},{},{},"1.0",10],)", time, c, c, c, last, c);
  }
  // Takes off the comma after the last row. There is always a row to take it from, as
  // falling_closes() is never empty.
  rows.pop_back();
  return fmt::format(R"({{"error":[],"result":{{"XXBTZUSD":[{}],"last":{}}}}})", rows, kNewest);
}

std::string okx_candles(const std::optional<std::string>& close) {
  const auto closes = falling_closes();
  std::string rows;
  // The test comes before the decrement, so the body sees 23 down to 0 and the unsigned index does
  // not wrap.
  for (std::size_t i = closes.size(); i-- > 0;) {  // newest first, as the venue sends them
    // This venue's times are in milliseconds, hence the factor of 1000.
    const auto time_ms = 1000 * (kNewest - 3600 * static_cast<std::int64_t>(closes.size() - 1 - i));
    const bool newest = i + 1 == closes.size();
    const std::string& c = closes[i];
    // As for Kraken, the short row stops where the close would be.
    if (newest && !close) {
      rows += fmt::format(R"(["{}",{},{},{}],)", time_ms, c, c, c);
      continue;
    }
    rows += fmt::format(R"(["{}",{},{},{},{},"1","1","1","1"],)", time_ms, c, c, c, newest ? *close : c);
  }
  rows.pop_back();
  return fmt::format(R"({{"code":"0","msg":"","data":[{}]}})", rows);
}

std::string coinbase_candles(const std::optional<std::string>& close) {
  const auto closes = falling_closes();
  std::string rows;
  for (std::size_t i = closes.size(); i-- > 0;) {
    const auto time = kNewest - 3600 * static_cast<std::int64_t>(closes.size() - 1 - i);
    const bool newest = i + 1 == closes.size();
    const std::string& c = closes[i];
    // Candles are objects here, so a missing close is simply a member left out and the rest of the
    // row stays.
    rows += fmt::format(R"({{"start":"{}","low":{},"high":{},"open":{},{}"volume":"1"}},)", time, c, c, c,
                        field("close", newest ? close : std::optional<std::string>(c)));
  }
  rows.pop_back();
  return fmt::format(R"({{"candles":[{}]}})", rows);
}

// Given to both the fake and the adapter, which must agree on it.
constexpr const char* kKalshiKeyId = "a952bcbe-ec3b-4b5b-b8f9-11dae589608c";

fakes::Reply text(std::string body) { return fakes::Reply::text(std::move(body)); }

// Each entry pairs a fake with the matching adapter and credentials. The value under test goes
// into ask, bid and last alike, so a rule finds no readable price to fall back on, whichever of
// them it uses.
std::vector<Venue> venues() {
  std::vector<Venue> out;
  out.push_back(
      {PlatformId::Kraken, "kraken", "BTCUSD", {"/0/private/AddOrder"},
       [](fakes::FakeServer& server, platform::runtime::Clock&, const std::optional<std::string>& v) {
         auto fake = std::make_shared<fakes::FakeKraken>(server);
         // Kraken writes a side as an array that starts with the price. Without a value the whole
         // member goes, not just its first element.
         auto side = [&](const char* key) {
           return v ? fmt::format(R"("{}":[{},"1","1.000"],)", key, *v) : std::string();
         };
         server.on("GET", "/0/public/Ticker",
                   text(fmt::format(R"({{"error":[],"result":{{"XXBTZUSD":{{{}{}{}"v":["1","2"]}}}}}})", side("a"),
                                    side("b"), v ? fmt::format(R"("c":[{},"0.1"],)", *v) : std::string())));
         server.on("GET", "/0/public/OHLC", text(kraken_candles(v)));
         return fake;
       },
       [](const std::string& base, platform::runtime::Clock&) {
         return broker::AdapterPtr(std::make_unique<broker::kraken::KrakenAdapter>(
             fakes::kKrakenKey, fakes::kKrakenSecret, broker::rest::Endpoint{base}));
       }});
  out.push_back(
      {PlatformId::Okx, "okx", "BTC-USDT", {"/api/v5/trade/order"},
       [](fakes::FakeServer& server, platform::runtime::Clock&, const std::optional<std::string>& v) {
         // The demo account matches the "demo" mode the adapter is built with below.
         auto fake = std::make_shared<fakes::FakeOkx>(server, fakes::FakeOkxAccount{.demo = true});
         server.on("GET", "/api/v5/market/ticker",
                   text(fmt::format(R"({{"code":"0","msg":"","data":[{{{}{}{}"instId":"BTC-USDT"}}]}})",
                                    field("askPx", v), field("bidPx", v), field("last", v))));
         server.on("GET", "/api/v5/market/candles", text(okx_candles(v)));
         return fake;
       },
       [](const std::string& base, platform::runtime::Clock& clock) {
         return broker::AdapterPtr(std::make_unique<broker::okx::OkxAdapter>(
             broker::okx::Credentials{fakes::kTestKey, fakes::kTestSecret, fakes::kTestPassphrase}, "demo",
             broker::okx::Endpoints::both(broker::rest::Endpoint{base}), clock));
       }});
  out.push_back(
      {PlatformId::Coinbase, "coinbase", "BTC-USD", {"/api/v3/brokerage/orders"},
       [](fakes::FakeServer& server, platform::runtime::Clock& clock, const std::optional<std::string>& v) {
         // The fake takes its time, in seconds, from the same clock as the adapter, so both sides
         // agree on the time of a request. The clock is held by reference and must outlive the
         // fake.
         auto fake = std::make_shared<fakes::FakeCoinbase>(
             server, fakes::CoinbaseKeys{test::coinbase::kKeyName, test::coinbase::kPublicPem},
             [&clock] { return clock.now_ms() / 1000; });
         // The examples go in first and the paths below after them, so that those paths answer
         // with the value under test.
         fake->serve_examples("BTC-USD");
         server.on("GET", "/api/v3/brokerage/products/BTC-USD",
                   text(fmt::format(R"({{{}"product_id":"BTC-USD","volume_24h":"10"}})", field("price", v))));
         // Without a value the level is still there with its size but has no price. That is a
         // different case from an empty book.
         const std::string level = v ? fmt::format(R"([{{"price":{},"size":"1"}}])", *v) : "[{\"size\":\"1\"}]";
         server.on("GET", "/api/v3/brokerage/best_bid_ask",
                   text(fmt::format(R"({{"pricebooks":[{{"product_id":"BTC-USD","bids":{},"asks":{}}}]}})", level,
                                    level)));
         server.on("GET", "/api/v3/brokerage/products/BTC-USD/candles", text(coinbase_candles(v)));
         return fake;
       },
       [](const std::string& base, platform::runtime::Clock& clock) {
         return broker::AdapterPtr(broker::coinbase::CoinbaseAdapter::with_key(
             test::coinbase::kKeyName, test::coinbase::kSec1Pem, broker::rest::Endpoint{base}, clock));
       }});
  out.push_back(
      {PlatformId::Kalshi, "kalshi", "KXBTC-25DEC31-B65000", {"/trade-api/v2/portfolio/events/orders",
                                                             "/trade-api/v2/portfolio/orders"},
       [](fakes::FakeServer& server, platform::runtime::Clock&, const std::optional<std::string>& v) {
         // No candles are scripted for this venue, which is why RealNumbersStillRead leaves out
         // its candle check and its RSI rule.
         auto fake = std::make_shared<fakes::FakeKalshi>(server, fakes::KalshiKeys{kKalshiKeyId, kKalshiPublic});
         fake->serve_examples();
         server.on("GET", "/trade-api/v2/markets/KXBTC-25DEC31-B65000",
                   text(fmt::format(R"({{"market":{{{}{}{}"ticker":"KXBTC-25DEC31-B65000","status":"active"}}}})",
                                    field("yes_ask_dollars", v), field("yes_bid_dollars", v),
                                    field("last_price_dollars", v))));
         return fake;
       },
       [](const std::string& base, platform::runtime::Clock& clock) {
         return broker::AdapterPtr(std::make_unique<broker::kalshi::KalshiAdapter>(
             kKalshiKeyId, platform::crypto::RsaPssKey::from_pem(kKalshiPkcs8), true,
             broker::rest::Endpoint{base}, clock));
       }});
  return out;
}

// Every rule carries a real buy order, so a wrong firing shows up as a request at the fake venue
// and not just as a notice.
Rule rule_of(const Venue& venue, std::string id, std::string type, types::PriceTrigger trigger) {
  Rule r;
  r.id = std::move(id);
  r.name = r.id;
  r.type = std::move(type);
  r.active = true;
  r.one_shot = true;
  r.platform = venue.platform;
  r.trigger = std::move(trigger);
  r.action = test::order_action("buy", venue.asset, 0.001);
  return r;
}

class UnreadablePrices : public test::LoopTest {
 protected:
  UnreadablePrices() { platform::runtime::start(); }

  // A fresh fake venue behind the registry, scripted with `value`; the three
  // rules stored; the loops' passes run until a rule that cannot read would
  // have said so.
  void run_rules(const Venue& venue, const std::optional<std::string>& value) {
    // The fake was built on the old server, so it has to go before that server is replaced.
    fake.reset();
    server = std::make_unique<fakes::FakeServer>();
    fake = venue.script(*server, clock, value);
    store_items(venue.id);
    // A new table for each run, so the venue of the run before cannot be reached any more.
    table = helix::registry::VenueTable{};
    // `make` is copied into the factory, which therefore does not depend on the Venue passed in.
    // The second factory is null: there is only the adapter with an account.
    table.add(venue.id, {[make = venue.make, base = server->base_url(), this] { return make(base, clock); }, nullptr});
    helix::registry::use_venues(table);
    settings([&venue](auto& s) { s.primary_platform = venue.platform; });

    // A price misread as 0, 16 or 65 lies below 60000 and would fire this rule.
    add(rule_of(venue, "below", "price_trigger", {venue.asset, "price_below", 60000}));
    types::PriceTrigger down{venue.asset, "change_pct_down", 5};
    // Five per cent below 65000 is 61750; a price misread as 0 would count as 100 % down.
    down.baseline_price = 65000;
    add(rule_of(venue, "down", "price_trigger", down));
    types::PriceTrigger rsi{venue.asset, "cross_below", 30};
    // RSI over 14 hourly candles, to match what falling_closes() is made for.
    rsi.indicator = types::IndicatorSpec{"rsi", "1h", 14};
    add(rule_of(venue, "rsi", "indicator_trigger", rsi));

    // New states for each run, so misses counted with the last spelling do not bring this one's
    // notice forward.
    price::WatchState prices;
    indicator::WatchState indicators;
    // Runs just as many passes as it takes for the notice; with fewer, a rule that cannot read
    // would not have said so yet.
    for (int i = 0; i < price::kMissesBeforeTelling; ++i) {
      run(price::pass(t.app, prices, settings::load(t.app), clock));
      run(indicator::pass(t.app, indicators, clock));
    }
  }

  // Counts what reached the server, whatever it answered, so an order the fake refused would count
  // too. Each run has a new server and starts from 0.
  std::size_t orders_sent(const Venue& venue) const {
    std::size_t n = 0;
    for (const auto& request : server->requests())
      for (const auto& path : venue.order_paths)
        if (request.method == "POST" && request.path == path) ++n;
    return n;
  }

  // Declared before `fake`, so that it is destroyed after it: the fake was built on this server.
  std::unique_ptr<fakes::FakeServer> server;
  std::shared_ptr<void> fake;
};

TEST_F(UnreadablePrices, NoRuleFiresAndEachSaysItCannotReadItsPrice) {
  // Four venues times 22 spellings make 88 runs; the trace names the pair that failed.
  for (const auto& venue : venues()) {
    for (const auto& spelling : unreadable()) {
      SCOPED_TRACE(fmt::format("{} {}", venue.platform, spelling.name));
      run_rules(venue, spelling.json);
      EXPECT_EQ(orders_sent(venue), 0u);
      for (const char* id : {"below", "down", "rsi"}) {
        const Rule rule = stored(id);
        // Staying silent is not enough: a rule that cannot fire must show it, or its owner would
        // go on relying on it.
        EXPECT_TRUE(rule.priceUnreadableSince.has_value()) << id;
        EXPECT_FALSE(rule.triggeredAt.has_value()) << id;
      }
      // Covers an order that is announced although no request for it reached the server.
      for (const auto& note : notes()) EXPECT_NE(note.kind, "order") << note;
      // Notices pile up in the fixture's event sink, so one run's must not be checked again in the
      // next.
      t.events->clear();
    }
  }
}

TEST_F(UnreadablePrices, RealNumbersStillRead) {
  for (const auto& venue : venues()) {
    for (const auto& spelling : readable()) {
      SCOPED_TRACE(fmt::format("{} {}", venue.platform, spelling.json));
      run_rules(venue, spelling.json);
      // A second adapter on the same server is asked directly, which checks the numbers themselves
      // and not only how the rules react to them.
      const auto adapter = venue.make(server->base_url(), clock);
      const auto quote = run(adapter->get_price(venue.asset));
      // Compared exactly, with no tolerance: each spelling must give the very double that the
      // literal gives.
      EXPECT_EQ(quote.ask, spelling.value);
      EXPECT_EQ(quote.bid, spelling.value);
      EXPECT_EQ(quote.last, spelling.value);
      // Kalshi has no scripted candles, so only its two price rules are checked.
      if (venue.id != PlatformId::Kalshi) {
        const auto candles = run(adapter->get_ohlcv(venue.asset, "1D"));
        ASSERT_FALSE(candles.empty());
        // Index 4 is the close, and the last candle must be the newest, also for the venues whose
        // replies begin with the newest. A close of about 65000 after values near 96 lifts the
        // RSI, so the "cross_below" rule stays quiet.
        EXPECT_EQ(candles.back()[4], spelling.value);
        for (const char* id : {"below", "down", "rsi"}) EXPECT_FALSE(stored(id).priceUnreadableSince) << id;
      } else {
        for (const char* id : {"below", "down"}) EXPECT_FALSE(stored(id).priceUnreadableSince) << id;
      }
      EXPECT_EQ(orders_sent(venue), 0u);  // 65000 is neither below 60000 nor 5 % down
      t.events->clear();
    }
  }
}

}  // namespace
}  // namespace zavro::watcher
