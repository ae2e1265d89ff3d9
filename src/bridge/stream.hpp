#pragma once
// The live stream "/live": a companion app subscribes to venue and pair
// combinations and receives their tickers, the price rules each ticker
// brings closer, and every order placed through the bridge.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "platform/http_server.hpp"
#include "platform/runtime.hpp"
#include "watcher/types.hpp"

namespace zavro::bridge::stream {

// Open live-stream connections; the market feed runs while it is above 0.
extern std::atomic<std::uint64_t> CLIENTS;

// Venue id -> pairs, texts compared exactly.
using Subscriptions = std::unordered_map<std::string, std::unordered_set<std::string>>;

// A subscribe message as the new subscription, or nothing when the message
// is to be ignored.
std::optional<Subscriptions> parse_subscribe(std::string_view text);
bool subscribed(const Subscriptions& map, std::string_view venue, std::string_view pair);
// The "rule_update" frames a ticker of `pair` at `last` gives, in list order.
std::vector<nlohmann::json> rule_updates(const std::vector<watcher::types::Rule>& rules, std::string_view pair,
                                         double last);
// Letters and digits of any script, upper-cased.
std::string norm_upper(std::string_view text);

// The bearer header or the "token" query parameter equal to the pairing
// token held in memory; never reads the vault.
bool token_passes(const platform::http_server::Request& request);
// The upgrade check: the bridge switched on, and the bearer header or the
// "token" query parameter equal to the stored token; otherwise 401 with an
// empty body.
platform::http_server::AsyncWsGate live_gate(platform::AppHandle app);
// Closes every open live stream now (close code 1000), for a bridge that
// was just switched off: the phone is locked out at once, not at the next
// market message. Never throws.
void close_all();
// The per-connection task; `clock` paces the rule reloads. A stream that
// finds the bridge switched off closes.
platform::http_server::WsHandler live_session(
    platform::AppHandle app, platform::runtime::Clock& clock = platform::runtime::system_clock());

}  // namespace zavro::bridge::stream
