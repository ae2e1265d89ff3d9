#pragma once
// "swap_next_step": carries out a stored quote one wallet action at a time.
// Each call reads the quote, the chain and its own arguments afresh and
// answers with the next step (wrap, approve, permit, sign_order, swap,
// order or dry_run). Every transaction offered has passed the contract
// allow-list and a simulation first.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/swap_quote.hpp"

namespace zavro::commands::swap {

struct StepCtx {
  std::string quote_id;
  const platform::AppHandle* app = nullptr;
  StoredQuote quote;
  web3::rpc::Rpc* rpc = nullptr;
  bool dry_run = false;
  bool unlimited = false;
  std::optional<std::string> permit_signature;
  std::optional<std::string> order_signature;
};

// The spender's name for the user: "Permit2 (Uniswap)", "SushiSwap router",
// "Definitive settlement" or "router".
std::string spender_label(const Address& spender);

// The transaction as the wallet gets it, with the gas margin; refuses a
// target outside the allow-list.
WalletTx wallet_tx(std::uint64_t chain_id, const web3::rpc::CallRequest& tx, std::uint64_t gas_units);
// An "approve" or "dry_run" step when the allowance of `spender` is short, else nothing.
Task<std::optional<SwapStep>> approval_step(const StepCtx& ctx, Address token, Address spender);
// The simulated swap as a "swap" step, or "dry_run" in dry run.
Task<SwapStep> swap_tx_step(const StepCtx& ctx, web3::rpc::CallRequest tx);

Task<SwapStep> uniswap_step(const StepCtx& ctx);
Task<SwapStep> aero_step(const StepCtx& ctx);
Task<SwapStep> pharaoh_step(const StepCtx& ctx);
Task<SwapStep> pancake_step(const StepCtx& ctx);
Task<SwapStep> sushi_step(const StepCtx& ctx);
Task<SwapStep> definitive_step(const StepCtx& ctx);

Task<SwapStep> swap_next_step(platform::AppHandle app, std::string quote_id, bool unlimited_approval,
                              std::optional<std::string> permit_signature,
                              std::optional<std::string> order_signature);

}  // namespace zavro::commands::swap
