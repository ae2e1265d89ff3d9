#pragma once
// Coinbase's public Exchange market-data feed: the ticker and the batched
// level-2 book of every counted product. The venue sends one whole book per
// product and then changes to it, so every product's whole book is kept for
// the connection and its best 25 levels a side leave after every message.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ws/feed.hpp"

namespace zavro::ws::coinbase {

// The book key of a venue price text. Levels are matched by the text, not by
// its value ("100.1" and "100.10" are two levels), and keys sort by value.
// Gives the key and the price the text reads as; none for a text that is no
// number (such a level is never shown, so it is not kept).
std::optional<std::pair<PriceKey, double>> level_key(std::string_view price_text);

// {"channels":["ticker","level2_batch"],"product_ids":[...],"type":method};
// none without keys.
std::vector<std::string> sub_message(std::string_view method, const std::vector<std::string>& keys);
// One text frame: subscriptions, errors, tickers, snapshots and l2updates.
void handle_message(const FrameContext& context, std::string_view text);

FeedProtocol protocol();
// The process's Coinbase feed.
Feed& feed();

}  // namespace zavro::ws::coinbase
