/*
 * Builds small records by hand and follows them along the paths they take in the program: into
 * JSON text, into shared book bodies, and through the bridge to its quote cache and its receivers.
 * A ticker handed to bridge::publish can be read back as a quote, while publish with an app
 * reaches the page's event sink and the bus. The cache outlives a single publish, so pairs must
 * differ between cases, and receivers must subscribe before the envelope is sent.
 */
#include "ws/envelope.hpp"

#include <gtest/gtest.h>

#include "bridge/mod.hpp"
#include "platform/app_handle.hpp"

namespace zavro::ws {
namespace {

using nlohmann::ordered_json;

// Absent values are written in two ways: a status without a message leaves the key out, while a
// ticker field without a value stays in the text as null.
TEST(WsRecords, WrittenInDeclaredOrderWithTheMessageOnlyWhenThere) {
  EXPECT_EQ(ordered_json(WsStatus{"kraken", "connecting", std::nullopt}).dump(),
            R"({"platform":"kraken","state":"connecting"})");
  EXPECT_EQ(ordered_json(WsStatus{"kraken", "disconnected", "connection closed"}).dump(),
            R"({"platform":"kraken","state":"disconnected","message":"connection closed"})");
  TickerPayload t;
  t.ask = 2;
  t.bid = 1;
  // JSON has no infinity or NaN, so such a number is written as null, just like the fields never
  // set here.
  t.last = INFINITY;
  EXPECT_EQ(ordered_json(WsEnvelope{"binance", "ticker", "BTCUSDT", Payload::ticker(t)}).dump(),
            R"({"platform":"binance","channel":"ticker","pair":"BTCUSDT","payload":)"
            R"({"ask":2.0,"bid":1.0,"high":null,"last":null,"low":null,"volume":null}})");
  BookPayload b;
  b.bids[0] = {1.5, NAN};
  // The count decides how many slots are written, so a level filled in without raising it would
  // not appear.
  b.bid_count = 1;
  EXPECT_EQ(Payload::book(b).to_json().dump(), R"({"asks":[],"bids":[{"price":1.5,"quantity":null}]})");
}

// Book payloads reuse the body of the previous one only once nobody holds
// it: a payload still held (by an event, the bridge, a client) keeps its
// levels whatever books are published after it.
TEST(BookPayloads, AHeldPayloadKeepsItsLevelsWhileLaterOnesAreBuilt) {
  // Makes a book with a single bid of quantity 1, so the price alone tells which book a payload
  // was built from.
  auto book_at = [](double bid) {
    Book book;
    book.bids.apply(*price_key(bid), bid, 1.0);
    return book;
  };
  const Book first = book_at(1.5), second = book_at(2.5), third = book_at(3.5);
  Payload held = Payload::book_of(first);
  const Payload next = Payload::book_of(second);
  EXPECT_NE(held.as_book(), next.as_book());
  EXPECT_EQ(held.to_json().dump(), R"({"asks":[],"bids":[{"price":1.5,"quantity":1.0}]})");
  EXPECT_EQ(next.to_json().dump(), R"({"asks":[],"bids":[{"price":2.5,"quantity":1.0}]})");
  // Overwriting the payload releases the first body. The second is still held by next, so building
  // the third book must leave 2.5 untouched.
  held = Payload();
  Payload reused = Payload::book_of(third);
  EXPECT_EQ(reused.to_json().dump(), R"({"asks":[],"bids":[{"price":3.5,"quantity":1.0}]})");
  // Released by everyone: the next book is written into the same body.
  const BookPayload* body = reused.as_book();
  // Drops the only holder. The address in body is kept just for comparing and is not read through.
  reused = Payload();
  const Payload again = Payload::book_of(first);
  EXPECT_EQ(again.as_book(), body);
  EXPECT_EQ(again.to_json().dump(), R"({"asks":[],"bids":[{"price":1.5,"quantity":1.0}]})");
  EXPECT_EQ(next.to_json().dump(), R"({"asks":[],"bids":[{"price":2.5,"quantity":1.0}]})");
}

// Quote lists bid, ask, last, so Quote{1, 3, 2} means bid 1 and ask 3. For each side the first key
// holding a number above zero wins: with ask "3" as a text and best_ask 4, the ask is 4.
TEST(BridgeQuotes, QuotesKeepTheSidesAsTheTickerSentThem) {
  struct Row {
    const char* name;
    ordered_json payload;
    std::optional<bridge::Quote> quote;
  };
  const Row rows[] = {
      {"bid ask last", {{"ask", 3}, {"bid", 1}, {"last", 2}}, bridge::Quote{1, 3, 2}},
      {"fallback keys", {{"best_ask", 3}, {"best_bid", 1}, {"price", 2}}, bridge::Quote{1, 3, 2}},
      {"venue keys", {{"askPx", 3}, {"bidPx", 1}, {"lastPrice", 2}}, bridge::Quote{1, 3, 2}},
      {"texts are passed over", {{"ask", "3"}, {"best_ask", 4}, {"bid", 1}, {"last", 2}}, bridge::Quote{1, 4, 2}},
      // A side that is no price stays missing: the last trade never stands in.
      {"no side from the last", {{"ask", 0}, {"last", 2}}, bridge::Quote{std::nullopt, std::nullopt, 2}},
      {"only a bid", {{"bid", 5}}, bridge::Quote{5, std::nullopt, std::nullopt}},
      {"nothing above zero", {{"ask", 0}, {"bid", -1}, {"last", 0}}, std::nullopt},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own pair; with a shared one, a quote left by an earlier row could hide
    // that the last row caches nothing.
    const std::string pair = "PAIR" + std::to_string(n++);
    bridge::publish(std::make_shared<const WsEnvelope>(WsEnvelope{"okx", "ticker", pair, Payload::json(row.payload)}));
    auto quote = bridge::cached_quote("okx", pair);
    ASSERT_EQ(quote.has_value(), row.quote.has_value());
    if (!quote) continue;
    EXPECT_EQ(quote->bid, row.quote->bid);
    EXPECT_EQ(quote->ask, row.quote->ask);
    EXPECT_EQ(quote->last, row.quote->last);
    EXPECT_GT(quote->ts, 0);
  }
  // Other channels go on the bus but never into the cache.
  bridge::publish(std::make_shared<const WsEnvelope>(
      WsEnvelope{"okx", "orderbook", "BOOK", Payload::json(ordered_json{{"bid", 1}})}));
  EXPECT_FALSE(bridge::cached_quote("okx", "BOOK").has_value());
}

TEST(BridgeBus, EveryReceiverSharesTheOneEnvelopeThePageWasSent) {
  auto a = bridge::subscribe();
  auto b = bridge::subscribe();
  auto sink = std::make_shared<platform::RecordingEventSink>();
  platform::AppHandle app(sink, nullptr, {});
  BookPayload book;
  book.asks[0] = {10, 1};
  book.ask_count = 1;
  publish(app, WsEnvelope{"kraken", "orderbook", "BTCUSD", Payload::book(book)});
  std::vector<std::shared_ptr<const WsEnvelope>> seen;
  for (auto* receiver : {a.get(), b.get()}) {
    // A receiver that got nothing adds no entry, so the size check below catches it before seen is
    // indexed.
    auto item = receiver->try_recv();
    if (item && item->envelope) seen.push_back(item->envelope);
  }
  ASSERT_EQ(seen.size(), 2u);
  // Addresses are compared, not contents: equal copies would fail here.
  EXPECT_EQ(seen[0].get(), seen[1].get());
  EXPECT_EQ(seen[0]->payload.as_book(), seen[1]->payload.as_book());
  auto page = sink->named(kMessageEvent);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].payload, ordered_json(*seen[0]));
}

}  // namespace
}  // namespace zavro::ws
