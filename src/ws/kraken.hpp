#pragma once
// Kraken's public market-data feed (WebSocket protocol version 2): the
// ticker and the 25-level book of every counted pair. Pairs are counted
// upper-cased; the lookups map each key's canonical form to the key, so a
// venue symbol finds the subscriber's spelling.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ws/feed.hpp"

namespace zavro::ws::kraken {

inline constexpr std::size_t kDepth = 25;

// "BTC/USD" for "btcusd", "XBTUSDT" -> "BTC/USDT"; none when no quote is
// recognised ("DOGE").
std::optional<std::string> venue_symbol(std::string_view key);
// Upper-cased, without "/", a leading XBT read as BTC: "XBT/USD" -> "BTCUSD".
std::string canonical(std::string_view text);
// The subscription (or unsubscription) frames for `keys`.
std::vector<std::string> sub_messages(std::string_view method, const std::vector<std::string>& keys);
// The venue's checksum of a book: CRC-32 over the ten best asks, then the
// ten best bids, each level's price and quantity as the venue wrote them
// without the point or leading zeros (the book's LevelTexts). None while a
// level's text is unknown.
std::optional<std::uint32_t> checksum(const Book& book);
// One text frame: acknowledgements, tickers and book snapshots and updates.
// A book that fails its checksum, a snapshot included, is shown empty,
// unsubscribed, and subscribed again for a fresh snapshot after the feed's
// back-off (1 s doubling to 30 s while it keeps failing; the frames go out
// as the context's replies, the wait as its wake).
void handle_message(const FrameContext& context, std::string_view text);

FeedProtocol protocol();
// The process's Kraken feed.
Feed& feed();

}  // namespace zavro::ws::kraken
