#include "ws/kraken.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/frame_harness.hpp"

namespace zavro::ws {
namespace {

using nlohmann::ordered_json;

std::string book_frame(const std::string& type, const std::string& symbol, const ordered_json& bids,
                       const ordered_json& asks) {
  ordered_json item = {{"symbol", symbol}, {"bids", bids}, {"asks", asks}};
  return ordered_json{{"channel", "book"}, {"type", type}, {"data", ordered_json::array({item})}}.dump();
}

ordered_json levels(std::initializer_list<std::pair<double, double>> rows) {
  ordered_json out = ordered_json::array();
  for (auto [price, qty] : rows) out.push_back({{"price", price}, {"qty", qty}});
  return out;
}

TEST(KrakenSymbols, VenueSymbolAndCanonicalForm) {
  struct Row {
    const char* key;
    std::optional<std::string> symbol;
  };
  const Row rows[] = {{"btcusd", "BTC/USD"}, {"XBTUSDT", "BTC/USDT"}, {"ETHBTC", "ETH/BTC"}, {"DOGE", std::nullopt},
                      {"USD", std::nullopt}, {"eth/eur", "ETH/EUR"}, {"XBT/XBT", "BTC/BTC"}, {"SOLUSDC", "SOL/USDC"},
                      {"ADAGBP", "ADA/GBP"}, {"LINKETH", "LINK/ETH"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(kraken::venue_symbol(row.key), row.symbol);
  }
  EXPECT_EQ(kraken::canonical("XBT/USD"), "BTCUSD");
  EXPECT_EQ(kraken::canonical("BTC/USD"), "BTCUSD");
  EXPECT_EQ(kraken::canonical("btcusd"), "BTCUSD");
}

TEST(KrakenMessages, TickerThenBookWithTheSymbolsInKeyOrder) {
  auto messages = kraken::sub_messages("subscribe", {"BTCUSD", "DOGE", "ETH/EUR"});
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], R"({"method":"subscribe","params":{"channel":"ticker","symbol":["BTC/USD","ETH/EUR"]}})");
  EXPECT_EQ(messages[1],
            R"({"method":"subscribe","params":{"channel":"book","depth":25,"symbol":["BTC/USD","ETH/EUR"]}})");
  EXPECT_EQ(kraken::sub_messages("unsubscribe", {"BTCUSD"})[1],
            R"({"method":"unsubscribe","params":{"channel":"book","depth":25,"symbol":["BTC/USD"]}})");
  EXPECT_TRUE(kraken::sub_messages("subscribe", {"DOGE"}).empty());
}

TEST(KrakenHandler, AcknowledgementsReportTheirState) {
  struct Row {
    const char* frame;
    std::string state;
    std::optional<std::string> message;
  };
  const Row rows[] = {
      {R"({"method":"subscribe","result":{"channel":"ticker","symbol":"BTC/USD"},"success":true})", "subscribed", {}},
      {R"({"method":"subscribe","result":{}})", "subscribed", {}},
      {R"({"method":"subscribe","success":false,"error":"Currency pair not supported DOGE/USD"})", "error",
       "Currency pair not supported DOGE/USD"},
      {R"({"method":"subscribe","success":false,"error":42})", "error", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.frame);
    fakes::FrameHarness kraken(kraken::protocol());
    kraken.frame(row.frame);
    ASSERT_EQ(kraken.statuses.size(), 1u);
    EXPECT_EQ(kraken.statuses[0].first, row.state);
    EXPECT_EQ(kraken.statuses[0].second, row.message);
  }
  fakes::FrameHarness kraken(kraken::protocol());
  kraken.frame(R"({"method":"pong","time_in":"2024-01-01T00:00:00Z"})");
  kraken.frame(R"({"channel":"heartbeat"})");
  EXPECT_TRUE(kraken.statuses.empty());
  EXPECT_TRUE(kraken.published.empty());
}

TEST(KrakenHandler, TickerGoesToTheSubscribersKeyWithLenientNumbers) {
  fakes::FrameHarness kraken(kraken::protocol());
  kraken.count({"btcusd"});
  kraken.frame(R"({"channel":"ticker","type":"update","data":[)"
               R"({"symbol":"BTC/USD","bid":65000.0,"ask":65000.2,"last":"65000.1","high":"n/a","low":64000},)"
               R"({"symbol":"ETH/USD","bid":1,"ask":2,"last":3},{"bid":1}]})");
  ASSERT_EQ(kraken.published.size(), 1u);
  const auto& envelope = kraken.published[0];
  EXPECT_EQ(ordered_json(envelope).dump(),
            R"({"platform":"kraken","channel":"ticker","pair":"BTCUSD","payload":)"
            R"({"ask":65000.2,"bid":65000.0,"high":0.0,"last":65000.1,"low":64000.0,"volume":0.0}})");
}

TEST(KrakenHandler, SnapshotReplacesDeltasChangeAndTheBookKeepsOnlyItsDepth) {
  fakes::FrameHarness kraken(kraken::protocol());
  kraken.count({"XBT/USD"});
  ordered_json bids = ordered_json::array(), asks = ordered_json::array();
  for (int i = 0; i < 40; ++i) {
    bids.push_back({{"price", 100.0 - i}, {"qty", 1.0}});
    asks.push_back({{"price", 101.0 + i}, {"qty", 2.0}});
  }
  kraken.frame(book_frame("snapshot", "BTC/USD", bids, asks));
  ASSERT_EQ(kraken.published.size(), 1u);
  auto payload = kraken.published[0].payload.to_json();
  EXPECT_EQ(kraken.published[0].pair, "XBT/USD");
  ASSERT_EQ(payload["bids"].size(), 25u);
  ASSERT_EQ(payload["asks"].size(), 25u);
  EXPECT_EQ(payload["bids"][0].dump(), R"({"price":100.0,"quantity":1.0})");
  EXPECT_EQ(payload["bids"][24]["price"], 76.0);
  EXPECT_EQ(payload["asks"][0]["price"], 101.0);

  // Removing the best bid must not bring back level 75, which the venue no
  // longer counts among its 25.
  kraken.frame(book_frame("update", "BTC/USD", levels({{100.0, 0.0}, {99.5, 3.0}}), ordered_json::array()));
  payload = kraken.published.back().payload.to_json();
  ASSERT_EQ(payload["bids"].size(), 25u);
  EXPECT_EQ(payload["bids"][0]["price"], 99.5);
  EXPECT_EQ(payload["bids"][24]["price"], 76.0);
  kraken.frame(book_frame("update", "BTC/USD", levels({{99.5, 0.0}, {99.0, 0.0}}), ordered_json::array()));
  payload = kraken.published.back().payload.to_json();
  EXPECT_EQ(payload["bids"].size(), 23u);
  EXPECT_EQ(payload["bids"][22]["price"], 76.0);

  kraken.frame(book_frame("snapshot", "BTC/USD", levels({{50.0, 1.0}}), levels({{51.0, 1.0}})));
  payload = kraken.published.back().payload.to_json();
  EXPECT_EQ(payload.dump(), R"({"asks":[{"price":51.0,"quantity":1.0}],"bids":[{"price":50.0,"quantity":1.0}]})");
}

TEST(KrakenHandler, ChangesStartABookAndBadLevelsAreSkipped) {
  fakes::FrameHarness kraken(kraken::protocol());
  kraken.count({"ethusd"});
  kraken.frame(R"({"channel":"book","type":"update","data":[{"symbol":"ETH/USD","bids":[)"
               R"({"price":"3000.5","qty":1},{"price":3000.1,"qty":"2"},[1,2],{"price":2999.123456789012,"qty":4}],)"
               R"("asks":"none"}]})");
  ASSERT_EQ(kraken.published.size(), 1u);
  EXPECT_EQ(kraken.published[0].payload.to_json().dump(),
            R"({"asks":[],"bids":[{"price":2999.123456789,"quantity":4.0}]})");
}

TEST(KrakenHandler, MalformedFramesChangeNothing) {
  fakes::FrameHarness kraken(kraken::protocol());
  kraken.count({"btcusd"});
  kraken.frame(book_frame("snapshot", "BTC/USD", levels({{10.0, 1.0}}), levels({{11.0, 1.0}})));
  const char* bad[] = {
      "not json",
      "",
      R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD","bids":[{"price":1,"qty":1}]}]}garbage)",
      R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD","bids":[{"price":1,"qty":1}]},)",
      R"({"channel":"book","type":"snapshot","data":{"symbol":"BTC/USD"}})",
      R"({"channel":"trades","data":[{"symbol":"BTC/USD"}]})",
      R"([1,2,3])",
      // Stray structure inside a side, as the fuzzer found it.
      R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD","bids":["price":{"p":1,"1ty":0.7}],)"
      R"("asks":[{"price":2,"qty":1}]}]})",
      R"({"channel":"book","type":"snapshot","data":[{"symbol":"DOGE/USD","bids":[{"price":1,"qty":1}]}]})",
  };
  for (const char* frame : bad) kraken.frame(frame);
  ASSERT_EQ(kraken.published.size(), 1u);
  EXPECT_EQ(kraken.books["BTCUSD"].bids.size(), 1u);
}

// A hostile snapshot of many levels in no order is merged, not inserted
// level by level, and the book still keeps only its depth.
TEST(KrakenHandler, AHugeSnapshotLeavesTheBestTwentyFive) {
  fakes::FrameHarness kraken(kraken::protocol());
  kraken.count({"btcusd"});
  ordered_json bids = ordered_json::array();
  for (int i = 0; i < 50000; ++i) bids.push_back({{"price", static_cast<double>((i * 7919) % 50000)}, {"qty", 1}});
  kraken.frame(book_frame("snapshot", "BTC/USD", bids, ordered_json::array()));
  ASSERT_EQ(kraken.books["BTCUSD"].bids.size(), 25u);
  auto top = kraken.published.back().payload.to_json()["bids"];
  EXPECT_EQ(top[0]["price"], 49999.0);
  EXPECT_EQ(top[24]["price"], 49975.0);
}

TEST(KrakenHandler, AReleasedPairIsSkippedAndItsBookGone) {
  fakes::FrameHarness kraken(kraken::protocol());
  kraken.count({"btcusd"});
  kraken.frame(book_frame("snapshot", "BTC/USD", levels({{10.0, 1.0}}), levels({{11.0, 1.0}})));
  kraken.release({"btcusd"});
  kraken.frame(book_frame("update", "BTC/USD", levels({{9.0, 1.0}}), ordered_json::array()));
  EXPECT_EQ(kraken.published.size(), 1u);
  EXPECT_TRUE(kraken.books.empty());
}

// A book's messages with the venue's checksums, worked out apart from this
// code with zlib over the numbers' texts: a snapshot of 14 levels a side,
// seven updates (the last below the ten best of each side), the snapshot the
// venue then sends a fresh subscriber, and one update after it. Quantities
// carry trailing zeros ("0.50000000") and a price ends in ".0", so a checksum
// over reformatted doubles would not match.
struct ChecksumFrames {
  std::string snapshot, fresh_snapshot, after_fresh;
  std::vector<std::string> updates;
  static ChecksumFrames load() {
    std::ifstream in(std::string(HELIX_SOURCE_DIR) + "/tests/ws/data/kraken_book_checksums.json");
    std::stringstream text;
    text << in.rdbuf();
    const auto data = nlohmann::json::parse(text.str());
    return ChecksumFrames{data["snapshot"], data["fresh_snapshot"], data["after_fresh"], data["updates"]};
  }
};

std::uint32_t checksum_of(const std::string& frame) {
  return nlohmann::json::parse(frame)["data"][0]["checksum"].get<std::uint32_t>();
}

constexpr const char* kUnsubscribeBook =
    R"({"method":"unsubscribe","params":{"channel":"book","depth":25,"symbol":["BTC/USD"]}})";
constexpr const char* kResubscribeBook =
    R"({"method":"subscribe","params":{"channel":"book","depth":25,"symbol":["BTC/USD"]},"req_id":1})";

TEST(KrakenChecksum, MatchesTheVenuesOnEveryMessageInOrder) {
  const auto frames = ChecksumFrames::load();
  ASSERT_EQ(frames.updates.size(), 7u);
  fakes::FrameHarness kraken(kraken::protocol());
  kraken.count({"btcusd"});
  std::vector<std::string> in_order{frames.snapshot};
  in_order.insert(in_order.end(), frames.updates.begin(), frames.updates.end());
  in_order.push_back(frames.fresh_snapshot);
  in_order.push_back(frames.after_fresh);
  for (std::size_t i = 0; i < in_order.size(); ++i) {
    SCOPED_TRACE(i);
    kraken.frame(in_order[i]);
    EXPECT_EQ(kraken::checksum(kraken.books["BTCUSD"]), checksum_of(in_order[i]));
    EXPECT_EQ(kraken.published.size(), i + 1);
    EXPECT_TRUE(kraken.replies.empty());
  }
  EXPECT_TRUE(kraken.statuses.empty());
}

TEST(KrakenChecksum, ALostUpdateDropsTheBookAndAsksForAFreshSnapshot) {
  const auto frames = ChecksumFrames::load();
  fakes::FrameHarness kraken(kraken::protocol());
  kraken.count({"btcusd"});
  kraken.frame(frames.snapshot);
  kraken.frame(frames.updates[0]);
  // updates[1] never arrives.
  kraken.frame(frames.updates[2]);
  EXPECT_EQ(kraken.published.size(), 2u) << "the wrong book is not shown";
  EXPECT_EQ(kraken.replies, (std::vector<std::string>{kUnsubscribeBook, kResubscribeBook}));
  EXPECT_TRUE(kraken.books["BTCUSD"].bids.empty());
  EXPECT_TRUE(kraken.books["BTCUSD"].asks.empty());

  // Changes still on their way are not applied to the dropped book.
  kraken.replies.clear();
  kraken.frame(frames.updates[3]);
  EXPECT_EQ(kraken.published.size(), 2u);
  EXPECT_TRUE(kraken.books["BTCUSD"].bids.empty());
  // The venue's answers to the fresh subscription are no news to the page.
  kraken.frame(R"({"method":"unsubscribe","result":{"channel":"book","symbol":"BTC/USD"},"success":true})");
  kraken.frame(R"({"method":"subscribe","req_id":1,"result":{"channel":"book","symbol":"BTC/USD"},"success":true})");
  EXPECT_TRUE(kraken.statuses.empty());

  kraken.frame(frames.fresh_snapshot);
  ASSERT_EQ(kraken.published.size(), 3u);
  EXPECT_EQ(kraken::checksum(kraken.books["BTCUSD"]), checksum_of(frames.fresh_snapshot));
  kraken.frame(frames.after_fresh);
  EXPECT_EQ(kraken.published.size(), 4u);
  EXPECT_TRUE(kraken.replies.empty());
  const auto top = kraken.published.back().payload.to_json();
  EXPECT_EQ(top["bids"][0].dump(), R"({"price":45285.4,"quantity":0.5})");
  EXPECT_EQ(top["asks"][0].dump(), R"({"price":45285.5,"quantity":2.1})");
}

TEST(KrakenChecksum, ARefusedResubscriptionIsReported) {
  fakes::FrameHarness kraken(kraken::protocol());
  kraken.frame(R"({"method":"subscribe","req_id":1,"error":"Currency pair not supported","success":false})");
  ASSERT_EQ(kraken.statuses.size(), 1u);
  EXPECT_EQ(kraken.statuses[0].first, "error");
  EXPECT_EQ(kraken.statuses[0].second, "Currency pair not supported");
}

TEST(KrakenChecksum, ASnapshotThatDoesNotMatchIsShownAndNotAskedForAgain) {
  const auto frames = ChecksumFrames::load();
  fakes::FrameHarness kraken(kraken::protocol());
  kraken.count({"btcusd"});
  std::string snapshot = frames.snapshot;
  const std::string sent = std::to_string(checksum_of(snapshot));
  snapshot.replace(snapshot.find(sent), sent.size(), "12345");
  kraken.frame(snapshot);
  // Asking again would bring the same snapshot back: the book goes on, and
  // its updates are not checked against a reading that already failed.
  kraken.frame(frames.updates[0]);
  kraken.frame(frames.updates[2]);
  EXPECT_EQ(kraken.published.size(), 3u);
  EXPECT_TRUE(kraken.replies.empty());
  // A later snapshot that matches is checked again.
  kraken.frame(frames.fresh_snapshot);
  kraken.frame(frames.updates[0]);
  EXPECT_EQ(kraken.replies.size(), 2u);
}

}  // namespace
}  // namespace zavro::ws
