#pragma once
// sFOX's authenticated market-data feed, one connection per environment
// ("production", or staging for any other text). It signs in with the API
// key of the environment's keychain item before subscribing, counts venue
// feed names ("ticker.sfox.btcusd", "orderbook.sfox.btcusd") rather than
// pairs, passes tickers on as the venue sent them and book sides whole, in
// the venue's order, and reports every other typed venue message as a state.

#include <string>
#include <string_view>
#include <vector>

#include "ws/feed.hpp"

namespace zavro::ws::sfox {

inline constexpr const char* kProductionUrl = "wss://ws.sfox.com/ws";
inline constexpr const char* kStagingUrl = "wss://ws.staging.sfox.com/ws";
// While no key is stored the keychain is asked again this often.
inline constexpr auto kKeyRetry = std::chrono::seconds(10);

bool is_production(std::string_view env);
// "sfox_prod" for production, else "sfox_staging"; also the keychain item.
std::string_view platform_of(std::string_view env);
// For each pair its ticker feed, then its orderbook feed, the pair
// lower-cased and otherwise unchanged.
std::vector<std::string> expand_feeds(const std::vector<std::string>& pairs);
// {"feeds":[...],"type":"subscribe"} (or "unsubscribe"); none without feeds.
std::vector<std::string> sub_messages(std::string_view method, const std::vector<std::string>& feeds);
// One text frame: an envelope for a message with a "recipient", a state for
// one with only a "type".
void forward_message(const FrameContext& context, std::string_view platform, std::string_view text);

FeedProtocol protocol(std::string_view env);
// The process's feed of the environment.
Feed& feed(std::string_view env);

}  // namespace zavro::ws::sfox
