#pragma once
// The request a price rule sends when its limit is hit: the interface shows
// it and asks the user's wallet to sign the swap. Nothing is placed here.
// The DEX swap module may take the request over through use_requester().

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "watcher/types.hpp"

namespace zavro::watcher::limit_swap {

inline constexpr const char* kEvent = "wallet-swap-request";

struct WalletSwapRequest {
  std::string rule_id;
  std::string rule_name;
  std::string side;
  std::uint64_t chain_id = 0;
  std::optional<std::string> token_in;   // null: the chain's native coin
  std::optional<std::string> token_out;  // null: the chain's native coin
  std::string amount;
  std::optional<std::string> venue;
  double limit_price = 0;
  double trigger_price = 0;
  std::int64_t expires_at = 0;  // Unix seconds
};

void to_json(nlohmann::ordered_json& j, const WalletSwapRequest& request);

// Fails with "The rule has no swap details.", "The rule has no limit price."
// or "Connect your wallet (Settings → DEX Trading) to approve it.", in that
// order; otherwise emits the request as "wallet-swap-request" and answers it.
// `now_ms` is the wall clock in Unix milliseconds.
WalletSwapRequest request_limit_swap(const platform::AppHandle& app, const types::Rule& rule,
                                     const types::Action& action, double trigger_price, std::int64_t now_ms);

using Requester = std::function<WalletSwapRequest(const platform::AppHandle&, const types::Rule&,
                                                  const types::Action&, double, std::int64_t)>;
// Replaces request_limit_swap for every later request; an empty function
// restores it.
void use_requester(Requester requester);
// What the price watcher calls.
WalletSwapRequest request(const platform::AppHandle& app, const types::Rule& rule, const types::Action& action,
                          double trigger_price, std::int64_t now_ms);

}  // namespace zavro::watcher::limit_swap
