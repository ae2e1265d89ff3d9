#pragma once
// Around quoting and the steps: the transactions the wallet reports for a
// quote ("swap_track"), the state of a submitted Definitive order
// ("swap_order_status"), and the two requests that ask the interface to open
// a swap: a triggered limit rule ("wallet-swap-request") and the assistant
// ("wallet-swap-open").

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/swap_quote.hpp"
#include "watcher/types.hpp"
#include "web3/tx.hpp"

namespace zavro::commands::swap {

inline constexpr const char* kSwapRequestEvent = "wallet-swap-request";
inline constexpr const char* kSwapOpenEvent = "wallet-swap-open";

web3::tx::TrackedTx swap_track(const platform::AppHandle& app, const std::string& quote_id, const std::string& kind,
                               const std::string& tx_hash);
Task<web3::definitive::OrderStatus> swap_order_status(std::string quote_id);

// `now_ms`: the caller's wall clock in Unix milliseconds.
WalletSwapRequest request_limit_swap(const platform::AppHandle& app, const watcher::types::Rule& rule,
                                     const watcher::types::Action& action, double trigger_price, std::int64_t now_ms);
// The quote as JSON, or {"quote_error": text} when quoting failed.
Task<nlohmann::ordered_json> chat_swap_request(platform::AppHandle app, WalletSwapOpen open);

}  // namespace zavro::commands::swap
