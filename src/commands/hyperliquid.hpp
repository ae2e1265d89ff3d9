#pragma once
// The Hyperliquid agent commands: status, the two steps of approval around
// the wallet's signature, and disabling.

#include <string>

#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "web3/hyperliquid_agent.hpp"

namespace zavro::commands::hyperliquid {

web3::hyperliquid::HyperliquidStatus hyperliquid_status();
// "Connect your wallet first.", the address decoder's message, or "Your
// wallet hasn't approved any network."; signs on Arbitrum when approved.
web3::hyperliquid::ApprovalRequest hyperliquid_enable_begin();
// Submits the approval, stores the agent and switches the venue on.
platform::runtime::Task<web3::hyperliquid::HyperliquidStatus> hyperliquid_enable_finish(platform::AppHandle app,
                                                                                      std::string signature);
web3::hyperliquid::HyperliquidStatus hyperliquid_disable();

}  // namespace zavro::commands::hyperliquid
