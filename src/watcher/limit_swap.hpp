#pragma once
// The request a price rule sends when its limit is hit: the interface shows
// it and asks the user's wallet to sign the swap. Nothing is placed here.
// The request record and its JSON form are the swap module's.

#include <cstdint>
#include <functional>

#include "platform/app_handle.hpp"
#include "watcher/types.hpp"

namespace zavro::watcher::limit_swap {

inline constexpr const char* kEvent = "wallet-swap-request";

// Fails with "The rule has no swap details.", "The rule has no limit price."
// or "Connect your wallet (Settings → DEX Trading) to approve it.", in that
// order; otherwise emits the request as "wallet-swap-request" and answers
// when it expires (Unix seconds). `now_ms` is the wall clock in Unix
// milliseconds.
std::int64_t request_limit_swap(const platform::AppHandle& app, const types::Rule& rule, const types::Action& action,
                                double trigger_price, std::int64_t now_ms);

using Requester = std::function<std::int64_t(const platform::AppHandle&, const types::Rule&, const types::Action&,
                                             double, std::int64_t)>;
// Replaces request_limit_swap for every later request (tests); an empty
// function restores it.
void use_requester(Requester requester);
// What the price watcher calls.
std::int64_t request(const platform::AppHandle& app, const types::Rule& rule, const types::Action& action,
                     double trigger_price, std::int64_t now_ms);

}  // namespace zavro::watcher::limit_swap
