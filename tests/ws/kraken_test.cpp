#include "ws/kraken.hpp"

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include <fmt/format.h>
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
            R"({"ask":65000.2,"bid":65000.0,"high":null,"last":65000.1,"low":64000.0,"volume":null}})");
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
constexpr const char* kEmptyBook = R"({"asks":[],"bids":[]})";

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
  // The page is given an empty book at once rather than levels known wrong.
  ASSERT_EQ(kraken.published.size(), 3u);
  EXPECT_EQ(kraken.published.back().payload.to_json().dump(), kEmptyBook);
  EXPECT_EQ(kraken.replies, (std::vector<std::string>{kUnsubscribeBook}));
  EXPECT_TRUE(kraken.books["BTCUSD"].bids.empty());
  EXPECT_TRUE(kraken.books["BTCUSD"].asks.empty());
  ASSERT_EQ(kraken.wakes.size(), 1u);
  EXPECT_EQ(kraken.wakes[0].key, "BTCUSD");
  EXPECT_EQ(kraken.wakes[0].after, std::chrono::seconds(1));

  // Changes still on their way are not applied to the dropped book.
  kraken.replies.clear();
  kraken.frame(frames.updates[3]);
  EXPECT_EQ(kraken.published.size(), 3u);
  EXPECT_TRUE(kraken.books["BTCUSD"].bids.empty());
  kraken.wake(0);
  EXPECT_EQ(kraken.replies, (std::vector<std::string>{kResubscribeBook}));
  // The venue's answers to the fresh subscription are no news to the page.
  kraken.frame(R"({"method":"unsubscribe","result":{"channel":"book","symbol":"BTC/USD"},"success":true})");
  kraken.frame(R"({"method":"subscribe","req_id":1,"result":{"channel":"book","symbol":"BTC/USD"},"success":true})");
  EXPECT_TRUE(kraken.statuses.empty());

  kraken.replies.clear();
  kraken.frame(frames.fresh_snapshot);
  ASSERT_EQ(kraken.published.size(), 4u);
  EXPECT_EQ(kraken::checksum(kraken.books["BTCUSD"]), checksum_of(frames.fresh_snapshot));
  kraken.frame(frames.after_fresh);
  EXPECT_EQ(kraken.published.size(), 5u);
  EXPECT_TRUE(kraken.replies.empty());
  const auto top = kraken.published.back().payload.to_json();
  EXPECT_EQ(top["bids"][0].dump(), R"({"price":45285.4,"quantity":0.5})");
  EXPECT_EQ(top["asks"][0].dump(), R"({"price":45285.5,"quantity":2.1})");
}

// The venue's side of a book, kept apart from the feed's code: each level's
// price and quantity as written, and the checksum worked out from them bit
// by bit (CRC-32, as zlib computes it, over the ten best asks then the ten
// best bids, each number without its point and leading zeros).
struct VenueBook {
  std::map<std::string, std::string, std::function<bool(const std::string&, const std::string&)>> bids{
      [](const std::string& a, const std::string& b) { return std::stod(a) > std::stod(b); }};
  std::map<std::string, std::string, std::function<bool(const std::string&, const std::string&)>> asks{
      [](const std::string& a, const std::string& b) { return std::stod(a) < std::stod(b); }};

  static std::string digits(const std::string& number) {
    std::string out;
    for (char c : number)
      if (c != '.' && !(c == '0' && out.empty())) out += c;
    return out;
  }
  template <typename Side>
  static void set(Side& side, const std::string& price, const std::string& qty) {
    if (std::stod(qty) > 0)
      side[price] = qty;
    else
      side.erase(price);
    while (side.size() > 25) side.erase(std::prev(side.end()));
  }
  std::uint32_t checksum() const {
    std::string text;
    for (const auto* side : {&asks, &bids}) {
      int n = 0;
      for (auto it = side->begin(); it != side->end() && n < 10; ++it, ++n) text += digits(it->first) + digits(it->second);
    }
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : text) {
      crc ^= byte;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  }
  // A frame of levels as written ("price qty" pairs), with the venue's
  // checksum plus `off`.
  std::string frame(const std::string& type, const std::vector<std::pair<std::string, std::string>>& bid_rows,
                    const std::vector<std::pair<std::string, std::string>>& ask_rows, std::uint32_t off = 0) {
    auto side_text = [](const std::vector<std::pair<std::string, std::string>>& rows) {
      std::string out;
      for (const auto& [price, qty] : rows)
        out += (out.empty() ? "" : ",") + std::string(R"({"price":)") + price + R"(,"qty":)" + qty + "}";
      return "[" + out + "]";
    };
    if (type == "snapshot") bids.clear(), asks.clear();
    for (const auto& [price, qty] : bid_rows) set(bids, price, qty);
    for (const auto& [price, qty] : ask_rows) set(asks, price, qty);
    return R"({"channel":"book","type":")" + type + R"(","data":[{"symbol":"BTC/USD","bids":)" + side_text(bid_rows) +
           R"(,"asks":)" + side_text(ask_rows) + R"(,"checksum":)" + std::to_string(checksum() + off) + "}]}";
  }
};

// Whatever a change does to the ten best levels of a side, the book is
// checked against the venue's checksum: a right one is taken, a wrong one
// drops the book, including for changes that leave the ten best as they
// were (the checksum sent must then be the one before).
TEST(KrakenChecksum, EveryKindOfChangeIsCheckedAgainstTheVenue) {
  using Rows = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    Rows bids, asks;
  };
  const Case cases[] = {
      {"a quantity within the ten best", {{"45283.1", "0.25000000"}}, {}},
      {"a new best bid", {{"45285.8", "1.00000000"}}, {}},
      {"a new best ask", {}, {{"45285.3", "0.10000000"}}},
      {"a best level removed, the eleventh moves in", {{"45285.2", "0.00000000"}}, {}},
      {"the tenth ask removed", {}, {{"45291.3", "0.00000000"}}},
      {"a level within the ten best pushes the tenth out", {}, {{"45286.0", "3.00000000"}}},
      {"the eleventh changed, then a better one removed", {{"45278.2", "7.00000000"}, {"45284.5", "0.00000000"}}, {}},
      {"a better one removed, then the new tenth changed", {{"45284.5", "0.00000000"}, {"45278.2", "7.00000000"}}, {}},
      {"a quantity below the ten best", {{"45277.5", "9.00000000"}}, {}},
      {"a new level below the ten best", {}, {{"45299.9", "1.00000000"}}},
      {"a level below the ten best removed", {{"45276.8", "0.00000000"}}, {}},
      {"a level changed and changed back", {{"45283.8", "5.00000000"}, {"45283.8", "0.75000000"}}, {}},
      {"a removal of a level the book does not hold", {{"45285.1", "0.00000000"}}, {}},
      {"a quantity written with other trailing zeros", {{"45282.4", "1.0"}}, {}},
      {"both sides at once", {{"45285.2", "2.00000000"}}, {{"45285.9", "0.00000000"}, {"45294.0", "1.00000000"}}},
  };
  const Rows snapshot_bids = {{"45285.2", "0.50000000"}, {"45284.5", "0.62500000"}, {"45283.8", "0.75000000"},
                              {"45283.1", "0.00159953"}, {"45282.4", "1.00000000"}, {"45281.7", "1.12500000"},
                              {"45281.0", "1.25000000"}, {"45280.3", "1.37500000"}, {"45279.6", "1.50000000"},
                              {"45278.9", "1.62500000"}, {"45278.2", "1.75000000"}, {"45277.5", "1.87500000"},
                              {"45276.8", "2.00000000"}, {"45276.1", "2.12500000"}};
  const Rows snapshot_asks = {{"45285.9", "1.00000000"}, {"45286.5", "1.25000000"}, {"45287.1", "0.00000500"},
                              {"45287.7", "1.75000000"}, {"45288.3", "2.00000000"}, {"45288.9", "2.25000000"},
                              {"45289.5", "2.50000000"}, {"45290.1", "2.75000000"}, {"45290.7", "3.00000000"},
                              {"45291.3", "3.25000000"}, {"45291.9", "3.50000000"}, {"45292.5", "3.75000000"}};
  for (const auto& c : cases) {
    for (std::uint32_t off : {0u, 1u}) {
      SCOPED_TRACE(std::string(c.what) + (off ? ", wrong checksum" : ", right checksum"));
      VenueBook venue;
      fakes::FrameHarness kraken(kraken::protocol());
      kraken.count({"btcusd"});
      kraken.frame(venue.frame("snapshot", snapshot_bids, snapshot_asks));
      // A change below the ten best first, so that the check kept from it
      // is what the case is compared with.
      kraken.frame(venue.frame("update", {{"45276.1", "2.50000000"}}, {}));
      ASSERT_EQ(kraken.published.size(), 2u);
      ASSERT_TRUE(kraken.replies.empty());
      kraken.frame(venue.frame("update", c.bids, c.asks, off));
      ASSERT_EQ(kraken.published.size(), 3u);
      const auto shown = kraken.published.back().payload.to_json();
      if (off == 0) {
        EXPECT_TRUE(kraken.replies.empty());
        EXPECT_EQ(kraken::checksum(kraken.books["BTCUSD"]), venue.checksum());
        ASSERT_FALSE(shown["bids"].empty());
        EXPECT_EQ(shown["bids"][0]["price"].get<double>(), std::stod(venue.bids.begin()->first));
        EXPECT_EQ(shown["bids"].size(), venue.bids.size());
        EXPECT_EQ(shown["asks"].size(), venue.asks.size());
      } else {
        EXPECT_EQ(kraken.replies, (std::vector<std::string>{kUnsubscribeBook}));
        EXPECT_EQ(shown.dump(), kEmptyBook);
      }
    }
  }
}

// Random books, kept by the venue's side above and by the handler, agree
// on every message: changes at any place of either side, several a message
// (a batch larger than the handler takes one by one among them), levels
// that come and go, quantities written with their own trailing zeros, and
// now and then a fresh snapshot. A change of one of the ten best levels
// that the handler missed would fail the checksum and ask for a snapshot.
TEST(KrakenChecksum, RandomBooksAgreeWithTheVenueOnEveryMessage) {
  using Rows = std::vector<std::pair<std::string, std::string>>;
  std::mt19937 random(23);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Bids below 1000.0, asks from 1000.5, on a 0.5 grid, 40 places a side.
  auto price = [&](bool bid) { return fmt::format("{:.1f}", bid ? 999.5 - 0.5 * below(40) : 1000.5 + 0.5 * below(40)); };
  auto quantity = [&]() -> std::string {
    if (below(4) == 0) return below(2) ? "0.00000000" : "0";
    static const char* const kWritten[] = {"{:.8f}", "{:.3f}", "{:.1f}", "{:.0f}"};
    return fmt::format(fmt::runtime(kWritten[below(4)]), 0.001 * (1 + below(20000)));
  };
  auto rows = [&](bool bid, int count) {
    Rows out;
    for (int i = 0; i < count; ++i) out.emplace_back(price(bid), quantity());
    return out;
  };
  VenueBook venue;
  fakes::FrameHarness kraken(kraken::protocol());
  kraken.count({"btcusd"});
  for (int message = 0; message < 3000; ++message) {
    SCOPED_TRACE(message);
    std::string frame;
    if (message % 1000 == 0) {
      frame = venue.frame("snapshot", rows(true, 30), rows(false, 30));
    } else {
      const int many = message % 250 == 7 ? 70 : 1 + below(3);
      frame = venue.frame("update", rows(true, below(2) ? many : below(2)), rows(false, below(2) ? many : 1));
    }
    kraken.frame(frame);
    ASSERT_TRUE(kraken.replies.empty());
    ASSERT_EQ(kraken::checksum(kraken.books["BTCUSD"]), venue.checksum());
  }
  const auto shown = kraken.published.back().payload.to_json();
  EXPECT_EQ(shown["bids"].size(), venue.bids.size());
  EXPECT_EQ(shown["asks"].size(), venue.asks.size());
}

TEST(KrakenChecksum, ARefusedResubscriptionIsReported) {
  fakes::FrameHarness kraken(kraken::protocol());
  kraken.frame(R"({"method":"subscribe","req_id":1,"error":"Currency pair not supported","success":false})");
  ASSERT_EQ(kraken.statuses.size(), 1u);
  EXPECT_EQ(kraken.statuses[0].first, "error");
  EXPECT_EQ(kraken.statuses[0].second, "Currency pair not supported");
}

// A snapshot that does not match its checksum is not shown either: the page
// gets an empty book, and the book is asked for again after the feed's
// back-off, 1 s doubling to 30 s while snapshots keep failing. A good
// snapshot shows the book and starts the waits over.
TEST(KrakenChecksum, AFailingSnapshotIsHiddenAndAskedForAgainAfterAGrowingWait) {
  using std::chrono::seconds;
  const auto frames = ChecksumFrames::load();
  fakes::FrameHarness kraken(kraken::protocol());
  kraken.count({"btcusd"});
  std::string bad = frames.snapshot;
  const std::string sent = std::to_string(checksum_of(bad));
  bad.replace(bad.find(sent), sent.size(), "12345");
  const seconds waits[] = {seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(30), seconds(30)};
  for (std::size_t i = 0; i < std::size(waits); ++i) {
    SCOPED_TRACE(i);
    kraken.replies.clear();
    kraken.frame(bad);
    ASSERT_EQ(kraken.published.size(), i + 1);
    EXPECT_EQ(kraken.published.back().payload.to_json().dump(), kEmptyBook);
    EXPECT_EQ(kraken.replies, (std::vector<std::string>{kUnsubscribeBook}));
    ASSERT_EQ(kraken.wakes.size(), i + 1);
    EXPECT_EQ(kraken.wakes.back().after, waits[i]);
    // Its changes wait for the next snapshot.
    kraken.frame(frames.updates[0]);
    EXPECT_EQ(kraken.published.size(), i + 1);
    kraken.replies.clear();
    kraken.wake(i);
    EXPECT_EQ(kraken.replies, (std::vector<std::string>{kResubscribeBook}));
  }
  kraken.replies.clear();
  kraken.frame(frames.snapshot);
  ASSERT_EQ(kraken.published.size(), std::size(waits) + 1);
  EXPECT_EQ(kraken.published.back().payload.to_json()["bids"].size(), 14u);
  EXPECT_TRUE(kraken.replies.empty());
  EXPECT_EQ(kraken.wakes.size(), std::size(waits));
  kraken.frame(frames.updates[2]);  // updates[0] and [1] lost
  ASSERT_EQ(kraken.wakes.size(), std::size(waits) + 1);
  EXPECT_EQ(kraken.wakes.back().after, seconds(1));
  // A wait asked for before is over, but it is not the book's latest.
  kraken.replies.clear();
  kraken.wake(0);
  EXPECT_TRUE(kraken.replies.empty());
  kraken.wake(std::size(waits));
  EXPECT_EQ(kraken.replies, (std::vector<std::string>{kResubscribeBook}));
  // A pair released meanwhile is not asked for.
  kraken.frame(bad);
  kraken.release({"btcusd"});
  kraken.replies.clear();
  kraken.wake(kraken.wakes.size() - 1);
  EXPECT_TRUE(kraken.replies.empty());
}

}  // namespace
}  // namespace zavro::ws
