// The Hyperliquid adapter against the loopback venue: the information
// requests and their cache, the failure forms, and trading through an agent
// that the account approved at the fake exchange, which recovers the signer
// of every action and refuses one it does not know.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/hyperliquid.hpp"
#include "fakes/gate_place.hpp"
#include "fakes/order_sides.hpp"
#include "fakes/fake_hyperliquid.hpp"
#include "fakes/fake_hyperliquid_info.hpp"
#include "fakes/task_failure.hpp"
#include "fakes/test_app.hpp"
#include "fakes/venue_fixture.hpp"
#include "platform/block_on.hpp"
#include "platform/crypto.hpp"
#include "web3/evm_eip712.hpp"
#include "web3/evm_sign.hpp"
#include "web3/hyperliquid_agent.hpp"
#include "web3/hyperliquid_sign.hpp"

namespace zavro::broker::hyperliquid {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using test::failure_of;
namespace hl = web3::hyperliquid;
namespace crypto = platform::crypto;

// The information cache, the stored trader and the two endpoints are reached through free
// functions and outlive a fixture object. The constructor and destructor both reset them, so a
// test starts without a trader and without cached answers, whichever test ran before it.
class HyperliquidVenue : public ::testing::Test {
 protected:
  HyperliquidVenue() {
    // An entry left in the cache would be served without a request, which would break the tests
    // that count requests or compare the recorded bodies.
    info_cache().clear();
    hl::trader_cell::reset();
    // Information requests and signed actions go out through separate clients, each with its own
    // endpoint setting. Both must point at the same loopback server and carry its test CA; with
    // one left out, that half of the traffic would go elsewhere.
    use_endpoint_for_tests(rest::Endpoint{exchange.base_url(), fakes::TestCa::get().ca_pem(), fakes::kTestTimeout});
    hl::http::use_endpoint(exchange.base_url(), fakes::TestCa::get().ca_pem());
    // The expected numbers in the tests rest on these markets: BTC is asset 0 and ETH asset 1,
    // while HYPE/USDC is "@107" and BTC/USDC is "@142".
    info.use_sample_markets();
  }
  // The body runs before the members are destroyed, so both endpoints are turned away from the
  // fake server while it still exists.
  ~HyperliquidVenue() override {
    use_endpoint_for_tests(std::nullopt);
    hl::http::use_endpoint(std::string(hl::kApiBase));
    hl::trader_cell::reset();
    info_cache().clear();
  }

  // The account approves the agent at the venue, and the agent is stored
  // as the trader.
  void enable_trading() {
    exchange.add_user(account);
    // The signed data and the JSON body below must describe the same approval: chain 42161 is
    // 0xa4b1 in the body, and the nonce is 1 in the typed data, in the action and beside it. The
    // account's key signs here, not the agent's, since it is the account that grants the right to
    // trade.
    const auto typed = hl::approval_typed_data(42161, agent.address(), 1);
    const auto approval = web3::sign_digest(account_key, web3::eip712::digest(typed));
    Json body{{"action",
               {{"agentAddress", agent.address().hex()},
                {"agentName", "ZAVRO Helix"},
                {"hyperliquidChain", "Mainnet"},
                {"nonce", 1},
                {"signatureChainId", "0xa4b1"},
                {"type", "approveAgent"}}},
              {"nonce", 1},
              {"signature",
               {{"r", "0x" + hl::hex_str(approval.r)}, {"s", "0x" + hl::hex_str(approval.s)}, {"v", approval.v}}}};
    run(hl::post_exchange(std::move(body)));
    // ASSERT leaves this helper at once on a mismatch, so an agent that the venue did not approve
    // is not stored as the trader.
    ASSERT_EQ(exchange.approved_agent(account), agent.address());
    hl::store_trader(hl::Trader{agent, account});
  }

  // Test bodies are plain functions and cannot await, so this blocks until the task is done and
  // hands back its result.
  template <typename T>
  T run(platform::runtime::Task<T> task) {
    return platform::runtime::block_on(std::move(task));
  }

  // The last action the exchange accepted, as JSON.
  Json last_action() const {
    // The list is copied first, so the element read below belongs to this call. With nothing
    // received the result is a null JSON value, which differs from any expected order or cancel,
    // so the comparison fails instead of reading the back of an empty list.
    const auto received = exchange.received();
    if (received.empty()) return nullptr;
    return received.back()["action"];
  }
  // Counts what reached the exchange endpoint, not the information requests. Tests that have
  // enabled trading compare it with a count taken earlier, so the approval does not disturb them.
  std::size_t actions_sent() const { return exchange.received().size(); }

  // Members are built from top to bottom and destroyed in reverse, and the order matters: the
  // address is derived from the key above it, the information fake registers on the exchange's
  // server, and the adapter uses the clock.
  test::TestApp app;  // the keychain the trader is stored in
  // Hashing a fixed text gives a 32-byte key that is the same in each run, so the addresses and
  // signatures are repeatable.
  const std::string account_key = crypto::keccak256("the account");
  const web3::Address account = web3::address_of_key(account_key);
  const hl::AgentKey agent = hl::AgentKey::from_bytes(crypto::keccak256("the agent"));
  fakes::FakeHyperliquid exchange;
  fakes::HyperliquidInfo info{exchange.server()};
  // Time stands still until a test advances it, which lets cache lifetimes and request times be
  // checked to the exact value.
  platform::runtime::FakeClock clock{fakes::kFrozenMs};
  HyperliquidAdapter adapter{clock};
};

// Fills in the pair, side and size and leaves the other fields at their defaults; the closing
// tests need no more than these three.
Position position(std::string pair, std::string side, double size) {
  Position p;
  p.pair = std::move(pair);
  p.side = std::move(side);
  p.size = size;
  return p;
}

// ------------------------------------------------------------ reads

TEST_F(HyperliquidVenue, PricesOfPerpetualsAndSpotMarkets) {
  // The result repeats the pair as it was asked for, while the requests below use the bare coin
  // "BTC".
  const auto btc = run(adapter.get_price("BTC-PERP"));
  EXPECT_EQ(OrderedJson(btc).dump(), R"({"pair":"BTC-PERP","ask":50010.0,"bid":50000.0,"last":50006.0,"volume":1169046.29})");
  // The spot pair names the venue's tokens; its book is the market's "@142".
  const auto spot = run(adapter.get_price("btc/usdt"));
  // The lower-case pair quoted in usdt is served by "@142", the same market that the candle test
  // reaches as BTC/USDC.
  EXPECT_EQ(spot.bid, 98000);
  EXPECT_EQ(spot.ask, 98100);
  EXPECT_EQ(spot.last, 98050);

  // ElementsAre checks the order and the number of requests too: a price takes the market contexts
  // first and then the book, and nothing else. Keys appear sorted here because plain Json orders
  // them by name.
  std::vector<std::string> bodies;
  for (const auto& body : info.bodies()) bodies.push_back(body.dump());
  EXPECT_THAT(bodies, ElementsAre(R"({"type":"metaAndAssetCtxs"})", R"({"coin":"BTC","type":"l2Book"})",
                                  R"({"type":"spotMetaAndAssetCtxs"})", R"({"coin":"@142","type":"l2Book"})"));
  const auto seen = exchange.server().requests().back();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/info");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.body, R"({"coin":"@142","type":"l2Book"})");
}

TEST_F(HyperliquidVenue, UnknownMarketsAreNamed) {
  // The messages show how a pair was read. "DOGE-USD" loses its suffix and is looked up as a
  // perpetual; "eth/usd" becomes the spot tokens UETH and USDC. The perpetual name "btc" is
  // matched as written and so does not find BTC.
  EXPECT_EQ(failure_of(adapter.get_price("DOGE-USD")), "Hyperliquid has no DOGE perpetual");
  EXPECT_EQ(failure_of(adapter.get_price("eth/usd")), "Hyperliquid has no UETH/USDC spot market");
  EXPECT_EQ(failure_of(adapter.get_funding_rate("btc")), "Hyperliquid has no btc perpetual");
  info.answer("metaAndAssetCtxs", Json::array({Json::object(), Json::array()}));
  // The lookups above have already cached a good answer and the clock has not moved, so without
  // this the malformed one would not be read.
  info_cache().clear();
  EXPECT_EQ(failure_of(adapter.perp_market("BTC")), "bad meta");
  // The book and candles of an unlisted perpetual go out unchecked and show what the venue holds.
  const auto book = run(adapter.get_orderbook("DOGE"));
  // The malformed metadata is still in place here, so an answer shows that the book does not
  // depend on it. An empty side totals to zero, written with eight decimals like any other total.
  EXPECT_TRUE(book.bids.empty());
  EXPECT_EQ(book.total_bid_qty, "0.00000000");
  info.answer("candleSnapshot", Json::array());
  EXPECT_TRUE(run(adapter.get_ohlcv("DOGE", "1m")).empty());
}

TEST_F(HyperliquidVenue, OrderBookAndFunding) {
  const auto book = run(adapter.get_orderbook("ETH"));
  EXPECT_EQ(book.best_bid, 3000);
  EXPECT_EQ(book.best_ask, 3001);
  EXPECT_THAT(book.bids, SizeIs(2));
  EXPECT_EQ(book.total_bid_qty, "3.50000000");

  const auto funding = run(adapter.get_funding_rate("BTC-PERP"));
  ASSERT_TRUE(funding);
  // Unlike a price, the funding rate carries the bare coin and not the pair that was asked for.
  // The next funding time is one hour (3,600,000 ms) after the frozen clock.
  EXPECT_EQ(funding->pair, "BTC");
  EXPECT_DOUBLE_EQ(funding->rate, 0.0001);
  EXPECT_EQ(funding->next_funding_time, fakes::kFrozenMs + 3'600'000);
  // A spot pair has no funding, which is an empty result and not a failure. The unchanged count
  // shows that this is decided without asking the venue.
  const auto before = info.bodies().size();
  EXPECT_EQ(run(adapter.get_funding_rate("ETH/USDC")), std::nullopt);
  EXPECT_EQ(info.bodies().size(), before);
}

TEST_F(HyperliquidVenue, TheCacheServesWithinEachLifetime) {
  // Three calls make two requests: the order book reuses the book fetched for the price, and the
  // ETH lookup reuses the contexts, since one answer covers all perpetuals.
  run(adapter.get_price("BTC"));
  run(adapter.get_orderbook("BTC"));
  run(adapter.perp_market("ETH"));
  EXPECT_EQ(info.count("l2Book"), 1u);
  EXPECT_EQ(info.count("metaAndAssetCtxs"), 1u);

  // At exactly 2 s the book is already stale, so a lifetime excludes its end.
  clock.advance(std::chrono::seconds(2));  // books are 2 s, market lookups 5 s
  run(adapter.get_price("BTC"));
  EXPECT_EQ(info.count("l2Book"), 2u);
  EXPECT_EQ(info.count("metaAndAssetCtxs"), 1u);
  // This makes 5 s since the contexts were fetched. The price read at 2 s used them without
  // renewing them, so they expire now.
  clock.advance(std::chrono::seconds(3));
  run(adapter.get_price("BTC"));
  EXPECT_EQ(info.count("metaAndAssetCtxs"), 2u);
}

TEST_F(HyperliquidVenue, CandlesAreCachedForTheCandle) {
  info.answer("candleSnapshot", Json::parse(R"([{"t":1704067140000,"o":"1","h":"2","l":"0.5","c":"1.5"},
                                               {"t":1704067080000,"o":"1","h":"1","l":"1","c":"1"}])"));
  // The venue's rows come newest first and in milliseconds with text numbers; the adapter returns
  // them oldest first, in seconds: 1704067140000 becomes 1704067140.
  const auto rows = run(adapter.get_ohlcv("BTC-PERP", "1m"));
  EXPECT_THAT(rows, ElementsAre(Candle{1704067080, 1, 1, 1, 1}, Candle{1704067140, 1, 2, 0.5, 1.5}));
  // The end is the last millisecond of a minute (1704067260000 − 1), so it stays the same for
  // requests within that minute. The start lies 18,000,000 ms earlier, which is 300 candles of one
  // minute.
  EXPECT_EQ(info.bodies().back().dump(),
            R"({"req":{"coin":"BTC","endTime":1704067259999,"interval":"1m","startTime":1704049259999},)"
            R"("type":"candleSnapshot"})");

  // A second look a few seconds on is the same request and is served from the cache.
  clock.advance(std::chrono::seconds(14));
  run(adapter.get_ohlcv("BTC-PERP", "1m"));
  EXPECT_EQ(info.count("candleSnapshot"), 1u);
  // The steps add up to 15 s since the first fetch, the point at which the candles are asked for
  // again; at 14 s they were still served from the cache.
  clock.advance(std::chrono::seconds(1));
  run(adapter.get_ohlcv("BTC-PERP", "1m"));
  EXPECT_EQ(info.count("candleSnapshot"), 2u);

  // Paging back asks for the candles before the time; a spot pair by its market name.
  run(adapter.get_ohlcv_before("BTC/USDC", "1W", 1'700'000'000));
  // The limit is given in seconds and the request ends one millisecond before it, so a candle that
  // opens exactly at 1,700,000,000 is left out and pages do not overlap.
  EXPECT_EQ(info.bodies().back()["req"]["endTime"], 1'699'999'999'999u);
  // "1W" is not passed on as written: it is asked for as hourly candles.
  EXPECT_EQ(info.bodies().back()["req"]["interval"], "1h");
  EXPECT_EQ(info.bodies().back()["req"]["coin"], "@142");
}

TEST_F(HyperliquidVenue, Instruments) {
  // Perpetuals come first, quoted in USD as swaps, then the spot pairs under their token names and
  // not as "@107" or "@142". The list is built from the two plain metadata requests, without the
  // contexts that prices use.
  const auto instruments = run(adapter.get_instruments());
  EXPECT_EQ(OrderedJson(instruments).dump(),
            R"([{"symbol":"BTC","base":"BTC","quote":"USD","kind":"swap"},)"
            R"({"symbol":"ETH","base":"ETH","quote":"USD","kind":"swap"},)"
            R"({"symbol":"HYPE/USDC","base":"HYPE","quote":"USDC","kind":"spot"},)"
            R"({"symbol":"BTC/USDC","base":"BTC","quote":"USDC","kind":"spot"}])");
  EXPECT_EQ(info.count("meta"), 1u);
  EXPECT_EQ(info.count("spotMeta"), 1u);
  info.answer("spotMeta", fakes::Reply{.status = 500});
  // Both lists are cached by now, so the failing answer would go unseen without this. One failed
  // half fails the whole call, although the perpetuals could still be read; a partial list is not
  // returned.
  info_cache().clear();
  EXPECT_EQ(failure_of(adapter.get_instruments()), "Hyperliquid HTTP 500 Internal Server Error");
}

TEST_F(HyperliquidVenue, FailureFormsAreNeverCached) {
  // The body of a failed request is never shown, so the status form has no body part.
  auto rows = fakes::reply_failures(kInfoPath, "Hyperliquid HTTP {}", "Hyperliquid response parse: {}");
  rows.push_back({"rate limited", fakes::Reply::text("rate limited", 429), "Hyperliquid HTTP 429 Too Many Requests"});
  rows.push_back({"a whole error page", fakes::Reply::text(std::string(100000, '<'), 502),
                  "Hyperliquid HTTP 502 Bad Gateway"});
  // Neither the clock nor the cache is touched between rows. A failure that had been kept would
  // show up as the previous row's message.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    info.answer("l2Book", row.reply);
    std::string expected = row.message;
    // The server's address is known only at run time, so the shared rows hold a placeholder; 6 is
    // the length of "{base}".
    if (auto at = expected.find("{base}"); at != std::string::npos) expected.replace(at, 6, exchange.base_url());
    EXPECT_EQ(failure_of(adapter.get_orderbook("BTC")), expected);
  }
  // Nothing of the failures was kept: the venue's next answer is read.
  info.answer("l2Book", [](const Json& body) {
    return fakes::Reply::json(fakes::HyperliquidInfo::sample_book(body["coin"].get<std::string>()));
  });
  EXPECT_EQ(run(adapter.get_orderbook("BTC")).best_bid, 50000);
  // One request for each row and one for the good answer: this rules out cached failures and also
  // silent retries.
  EXPECT_EQ(info.count("l2Book"), rows.size() + 1);
}

// A test CA that cannot be loaded is the venue's failure on both endpoints,
// as on every venue: the requests never go out without it.
TEST_F(HyperliquidVenue, AnUnreadableTestCaFailsInsteadOfBeingDropped) {
  // The PEM frame is well formed but its content is not a certificate, so the text has to be
  // parsed before the error can show.
  const std::string bad_ca = "-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n";
  use_endpoint_for_tests(rest::Endpoint{exchange.base_url(), bad_ca, fakes::kTestTimeout});
  // The two clients report the bad CA at different moments. The information endpoint accepts the
  // setting and fails on the first read, before anything reaches the server; the exchange endpoint
  // throws as soon as it is set.
  EXPECT_THAT(failure_of(adapter.get_orderbook("BTC")), HasSubstr("invalid extra CA certificate"));
  EXPECT_EQ(info.count("l2Book"), 0u);
  EXPECT_THROW(hl::http::use_endpoint(exchange.base_url(), bad_ca), std::exception);
}

// ------------------------------------------------------------ account

TEST_F(HyperliquidVenue, WithoutATraderReadsAreEmptyAndWritesRefused) {
  // The constructor removed any trader and this test stores none. Reads then give empty results,
  // so that a view can show them, while writes fail with kNotEnabled.
  EXPECT_TRUE(run(adapter.get_balances()).empty());
  EXPECT_TRUE(run(adapter.get_orders("open")).empty());
  EXPECT_TRUE(run(adapter.get_positions()).empty());
  OrderParams params{"buy", "BTC", 0.01, "limit", 50000.0};
  EXPECT_EQ(failure_of(zavro::fakes::gate_place(adapter, helix::platform::PlatformId::Hyperliquid, params)), kNotEnabled);
  EXPECT_EQ(failure_of(adapter.cancel_order("BTC|5")), kNotEnabled);
  EXPECT_EQ(failure_of(zavro::fakes::gate_close(adapter, helix::platform::PlatformId::Hyperliquid, position("BTC", "long", 1))), kNotEnabled);
  // Not even a market lookup went out, so the missing trader is noticed before the pair is
  // resolved.
  EXPECT_TRUE(info.bodies().empty());
  EXPECT_EQ(actions_sent(), 0u);
}

TEST_F(HyperliquidVenue, AccountReadsAskForTheTradersAccount) {
  enable_trading();
  info.answer("spotClearinghouseState", Json::parse(R"({"balances":[{"coin":"USDC","hold":"4","total":"10"}]})"));
  info.answer("clearinghouseState", Json::parse(R"({"marginSummary":{"accountValue":"100"},"withdrawable":"90",
      "assetPositions":[{"position":{"coin":"ETH","szi":"-0.5","positionValue":"1500","unrealizedPnl":"3"}}]})"));
  info.answer("openOrders", Json::parse(R"([{"coin":"@107","side":"B","limitPx":"20","sz":"2","oid":5,"origSz":"2"},
      {"coin":"BTC","side":"A","limitPx":"60000","sz":"0.1","oid":6,"origSz":"0.1"}])"));

  // Spot and perpetual funds are merged into one USDC row. The balance is 10 + 100 = 110, and the
  // available part is (10 − 4) + 90 = 96, leaving out the 4 on hold.
  EXPECT_EQ(OrderedJson(run(adapter.get_balances())).dump(), R"([{"currency":"USDC","balance":110.0,"available":96.0}])");
  const auto positions = run(adapter.get_positions());
  ASSERT_THAT(positions, SizeIs(1));
  // The sign of "szi" gives the side, so −0.5 is a short. The mark price is derived from the
  // position's value: 1500 / 0.5 = 3000.
  EXPECT_EQ(positions[0].side, "short");
  EXPECT_EQ(positions[0].mark, 3000);
  const auto orders = run(adapter.get_orders("all"));
  ASSERT_THAT(orders, SizeIs(2));
  // The venue names a spot market by its index; the order shows the pair instead, which needs the
  // spot metadata.
  EXPECT_EQ(orders[0].currency_pair, "HYPE/USDC");
  EXPECT_EQ(orders[1].currency_pair, "BTC");
  // The two open orders stay out of a "filled" listing.
  EXPECT_TRUE(run(adapter.get_orders("filled")).empty());
  // An order is found by its full id or by the venue's bare number. Its own id keeps the venue's
  // market name, "@107|5" and not "HYPE/USDC|5", which is the form that cancelling takes. A number
  // that is not among the open orders gives an empty result.
  EXPECT_EQ(run(adapter.get_order("BTC|6"))->order_id, "6");
  EXPECT_EQ(run(adapter.get_order("5"))->id, "@107|5");
  EXPECT_EQ(run(adapter.get_order("BTC|7")), std::nullopt);

  for (const auto& body : info.bodies()) {
    if (body.contains("user")) {
      // The account holds the funds and the agent merely signs, so queries must name the account;
      // the agent's address would be the wrong one to ask about.
      EXPECT_EQ(body["user"], account.hex());
    }
  }
  EXPECT_EQ(account.hex().size(), 42u);
}

// ------------------------------------------------------------ trading

TEST_F(HyperliquidVenue, LimitOrderIsSignedByTheAgentAndRests) {
  enable_trading();
  // Values are fitted to the market before signing: the size 0.00123456 becomes 0.00123 at BTC's
  // five size decimals, and the price 50123.456 becomes 50123 at five significant digits. Side and
  // type are accepted in mixed case.
  OrderParams params{"BUY", "BTC-PERP", 0.00123456, "Limit", 50123.456};
  const Json result = run(zavro::fakes::gate_place(adapter, helix::platform::PlatformId::Hyperliquid, params));
  // The result reports the fitted values and not the requested ones. A resting order has no fill
  // yet, hence the nulls, and its id joins the coin and the venue's order number.
  EXPECT_EQ(result.dump(),
            R"({"avg_price":null,"filled":null,"id":"BTC|1000","price":50123.0,"quantity":0.00123,"status":"open"})");
  EXPECT_EQ(exchange.signers().back(), agent.address());
  EXPECT_EQ(last_action(), Json::parse(R"({"type":"order","grouping":"na","orders":[
      {"a":0,"b":true,"p":"50123","s":"0.00123","r":false,"t":{"limit":{"tif":"Gtc"}}}]})"));
}

TEST_F(HyperliquidVenue, MarketOrdersCrossTheBookByThreePercent) {
  enable_trading();
  struct Case {
    const char* side;
    const char* type;
    const char* pair;
    Json order;
  };
  // The venue gets a market order as a limit order with "Ioc", so what does not fill at once is
  // dropped and does not rest. A buy starts from the best ask, 3001 × 1.03 = 3091.03, sent as
  // 3091; a sell starts from the best bid, 3000 × 0.97 = 2910.
  const Case cases[] = {
      {"buy", "market", "ETH", Json::parse(R"({"a":1,"b":true,"p":"3091","s":"0.5","r":false,"t":{"limit":{"tif":"Ioc"}}})")},
      {"sell", "MARKET", "ETH", Json::parse(R"({"a":1,"b":false,"p":"2910","s":"0.5","r":false,"t":{"limit":{"tif":"Ioc"}}})")},
      // Spot: the market's asset id is 10000 plus its index; 8 − 2 size decimals for the price.
      {"buy", "market", "HYPE/USDC",
       Json::parse(R"({"a":10107,"b":true,"p":"25.853","s":"0.5","r":false,"t":{"limit":{"tif":"Ioc"}}})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.side) + " " + c.pair);
    OrderParams params{c.side, c.pair, 0.5, c.type, std::nullopt};
    run(zavro::fakes::gate_place(adapter, helix::platform::PlatformId::Hyperliquid, params));
    EXPECT_EQ(last_action()["orders"][0], c.order);
  }
}

TEST_F(HyperliquidVenue, OrdersRefusedBeforeAnythingIsSent) {
  enable_trading();
  // The baseline is taken after the approval, so the final comparison covers just the refused
  // orders. Market lookups are not part of it; the unknown pairs need them.
  const auto sent = actions_sent();
  struct Case {
    OrderParams params;
    std::string message;
  };
  // Sizes are tested against each market's own step: 0.000004 is under BTC's 0.00001, and 0.000049
  // is under ETH's 0.0001. A missing price and a price of zero are told apart by their messages.
  const Case cases[] = {
      {{"buy", "BTC", 0.01, "stop", 50000.0}, "Unknown order type stop. Use limit or market."},
      {{"buy", "BTC", 0.01, "", 50000.0}, "Unknown order type . Use limit or market."},
      {{"hold", "BTC", 0.01, "limit", 50000.0}, "Unknown side hold"},
      {{"buy", "BTC", 0.01, "limit", std::nullopt}, "Limit orders need a price."},
      {{"buy", "BTC", 0.01, "limit", 0.0}, "Invalid price."},
      {{"buy", "BTC", 0.000004, "limit", 50000.0}, "Size is below this market's minimum step (10^-5)."},
      {{"buy", "ETH", 0.000049, "limit", 3000.0}, "Size is below this market's minimum step (10^-4)."},
      {{"buy", "DOGE", 1, "limit", 1.0}, "Hyperliquid has no DOGE perpetual"},
      {{"buy", "PURR/USDC", 1, "limit", 1.0}, "Hyperliquid has no PURR/USDC spot market"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(failure_of(zavro::fakes::gate_place(adapter, helix::platform::PlatformId::Hyperliquid, c.params)), c.message);
  }
  EXPECT_EQ(actions_sent(), sent);
}

// Letter case is ignored but spaces are not trimmed, so " buy" is refused. The request counter
// handed to the shared check covers the information requests as well as the actions, since both
// fakes sit on one server.
TEST_F(HyperliquidVenue, SidesInAnyLetterCaseAndNothingElse) {
  enable_trading();
  // "b" is the venue's buy flag.
  fakes::expect_sides(
      {{"BUY", std::nullopt, "true"}, {"Sell", std::nullopt, "false"}, {" buy", "\" buy\" is not an order side: use buy or sell."},
       {"short", "\"short\" is not an order side: use buy or sell."}},
      [&](const std::string& side) { return test::outcome_of(zavro::fakes::gate_place(adapter, helix::platform::PlatformId::Hyperliquid, {side, "BTC-PERP", 0.001, "limit", 50000.0})); },
      [&] { return exchange.server().request_count(); },
      [&] { return last_action()["orders"][0]["b"].dump(); });
}

TEST_F(HyperliquidVenue, NoQuantityButAPositiveNumberIsSent) {
  enable_trading();
  // A market order carries no price, so the quantity is the one value that varies between the
  // attempts.
  fakes::expect_quantities_refused([&](double q) { return test::outcome_of(zavro::fakes::gate_place(adapter, helix::platform::PlatformId::Hyperliquid, {"buy", "BTC-PERP", q, "market", std::nullopt})); },
                                   [&] { return exchange.server().request_count(); });
}

TEST_F(HyperliquidVenue, TheVenuesPerOrderAnswers) {
  enable_trading();
  OrderParams params{"buy", "ETH", 0.02, "limit", 1900.0};
  exchange.order_status(Json::parse(R"({"filled":{"totalSz":"0.02","avgPx":"1891.4","oid":77747314}})"));
  // An immediate fill reports the venue's average price and filled size, while "price" stays the
  // limit that was asked for.
  EXPECT_EQ(run(zavro::fakes::gate_place(adapter, helix::platform::PlatformId::Hyperliquid, params)).dump(),
            R"({"avg_price":1891.4,"filled":0.02,"id":"ETH|77747314","price":1900.0,"quantity":0.02,"status":"filled"})");
  exchange.order_status(Json::parse(R"({"error":"Insufficient margin to place order. asset=1"})"));
  // The exchange can answer the request as a whole and still refuse the order inside it. That
  // inner error must become a failure, or a refused order would look placed.
  EXPECT_EQ(failure_of(zavro::fakes::gate_place(adapter, helix::platform::PlatformId::Hyperliquid, params)), "Hyperliquid: Insufficient margin to place order. asset=1");
  // Clears the scripted status, so the error does not carry over into the cases below.
  exchange.order_status(std::nullopt);

  // The exchange's own refusals and failures pass up, with the venue's texts cut short.
  exchange.reply_with(fakes::Reply::text(std::string(20000, 'x'), 502));
  const std::string message = failure_of(zavro::fakes::gate_place(adapter, helix::platform::PlatformId::Hyperliquid, params));
  EXPECT_THAT(message, StartsWith("Hyperliquid HTTP 502 Bad Gateway: xxx"));
  // Action failures quote the reply's body, unlike information failures, so its length has to be
  // bounded: 20,000 characters shrink to a message under 400.
  EXPECT_LT(message.size(), 400u);
  exchange.reply_with(std::nullopt);

  // An agent the venue does not know is refused by the signer check.
  hl::store_trader(hl::Trader{hl::AgentKey::from_bytes(crypto::keccak256("stranger")), account});
  EXPECT_THAT(failure_of(zavro::fakes::gate_place(adapter, helix::platform::PlatformId::Hyperliquid, params)), StartsWith("Hyperliquid: User or API Wallet 0x"));
}

TEST_F(HyperliquidVenue, CancelByOrderId) {
  enable_trading();
  // The part before the bar selects the asset and the part after it is the order number: "@107"
  // gives 10000 + 107 = 10107, and ETH gives 1.
  run(adapter.cancel_order("@107|5"));
  EXPECT_EQ(last_action(), Json::parse(R"({"type":"cancel","cancels":[{"a":10107,"o":5}]})"));
  run(adapter.cancel_order("ETH|77"));
  EXPECT_EQ(last_action(), Json::parse(R"({"type":"cancel","cancels":[{"a":1,"o":77}]})"));
  EXPECT_EQ(exchange.signers().back(), agent.address());

  exchange.cancel_status(Json::parse(R"({"error":"Order was never placed, already canceled, or filled."})"));
  EXPECT_EQ(failure_of(adapter.cancel_order("BTC|1")), "Hyperliquid: Order was never placed, already canceled, or filled.");
  // Counted after the refused cancel, because that one did reach the venue. The three ids below
  // fail locally: one has no market part, one has no numeric order number and one names an
  // unlisted spot market.
  const auto sent = actions_sent();
  EXPECT_EQ(failure_of(adapter.cancel_order("123")), "Unrecognised Hyperliquid order id 123");
  EXPECT_EQ(failure_of(adapter.cancel_order("BTC|abc")), "Unrecognised Hyperliquid order id BTC|abc");
  EXPECT_EQ(failure_of(adapter.cancel_order("@999|1")), "Unknown Hyperliquid spot market @999");
  EXPECT_EQ(actions_sent(), sent);
}

TEST_F(HyperliquidVenue, ClosingAShortBuysReduceOnly) {
  enable_trading();
  // Closing sends an opposite market order priced like the others: a short is bought back at 3001
  // × 1.03, a long is sold at 3000 × 0.97. The flag "r" makes it reduce-only, so it cannot open a
  // position the other way if the real one is already smaller.
  run(zavro::fakes::gate_close(adapter, helix::platform::PlatformId::Hyperliquid, position("ETH", "short", 0.5)));
  EXPECT_EQ(last_action()["orders"][0],
            Json::parse(R"({"a":1,"b":true,"p":"3091","s":"0.5","r":true,"t":{"limit":{"tif":"Ioc"}}})"));
  run(zavro::fakes::gate_close(adapter, helix::platform::PlatformId::Hyperliquid, position("ETH", "long", 0.5)));
  EXPECT_EQ(last_action()["orders"][0]["b"], false);
  EXPECT_EQ(last_action()["orders"][0]["p"], "2910");
  const auto sent = actions_sent();
  // Only perpetuals have positions to close, so a spot pair is looked up as a perpetual, not found
  // and refused before anything is sent.
  EXPECT_EQ(failure_of(zavro::fakes::gate_close(adapter, helix::platform::PlatformId::Hyperliquid, position("ETH/USDC", "long", 1))), "Hyperliquid has no ETH/USDC perpetual");
  EXPECT_EQ(actions_sent(), sent);
}

}  // namespace
}  // namespace zavro::broker::hyperliquid
