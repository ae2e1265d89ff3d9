#pragma once
// Crypto.com Exchange's public market-data feed: the ticker and the
// 10-level book channel of every counted instrument. It counts the venue's
// channel names ("ticker.BTC_USDT", "book.BTC_USDT.10"), sends its requests
// with fixed ids (1 on connect, 2 for later subscriptions, 3 for
// cancellations), answers the venue's heartbeats, and reports every venue
// message with a "method" but no "result" as a state.

#include <string>
#include <string_view>
#include <vector>

#include "ws/feed.hpp"

namespace zavro::ws::cryptocom {

inline constexpr const char* kUrl = "wss://stream.crypto.com/exchange/v1/market";

// "ticker.{I}" and "book.{I}.10", I the pair upper-cased and otherwise
// unchanged.
std::vector<std::string> channels_for(std::string_view pair);
// The request with `id` (1 on connect, 2 subscribe, 3 unsubscribe); none
// without channels.
std::string request(int id, std::string_view method, const std::vector<std::string>& channels);
// One text frame: a heartbeat is answered through the context's replies;
// pushes become envelopes, other venue methods states.
void handle_message(const FrameContext& context, std::string_view text);

FeedProtocol protocol();
// The process's Crypto.com feed.
Feed& feed();

}  // namespace zavro::ws::cryptocom
