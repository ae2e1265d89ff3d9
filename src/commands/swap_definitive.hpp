#pragma once
// The order half of a Definitive swap: once the sell token is in the wallet
// and approved for the settlement contract, the wallet signs an order (and,
// when the service asks for one, a Permit2 permit) instead of sending a
// swap, and the signed order goes to the service. Each call gives the next
// step; the order quote, once checked and kept, is what the order is
// submitted against, and the order id, once kept, ends the sequence.
//
//   auto step = co_await definitive_order_step(definitive::shared(), call, data, keep);

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "commands/swap.hpp"
#include "platform/runtime.hpp"
#include "web3/definitive.hpp"

namespace zavro::commands::swap {

// What a Definitive quote keeps between the calls of one swap.
struct DefinitiveData {
  std::optional<web3::definitive::OrderQuote> order;
  std::optional<std::string> order_id;
  double max_slippage = 0;  // a fraction: basis points / 10 000
  bool wrapped = false;
  bool operator==(const DefinitiveData&) const = default;
};

// One call's view of the swap and its arguments.
struct DefinitiveOrderCall {
  std::uint64_t chain_id = 0;
  Address owner;
  Address sell_token;                 // the wrapped token for a native input
  std::optional<Address> token_out;   // absent: the native coin
  uint256_t amount_in = 0;
  unsigned decimals_in = 18;
  unsigned decimals_out = 18;
  uint256_t min_out = 0;
  std::optional<uint256_t> limit_min;  // set for a limit swap
  std::string symbol_out;
  bool dry_run = false;
  std::optional<std::string> permit_signature;  // empty counts as absent
  std::optional<std::string> order_signature;   // empty counts as absent
  std::uint64_t now_s = 0;
  // Runs just before the signed order goes to the service; throws to stop it.
  std::function<void()> before_submit;
};

// Writes the quote's Definitive data back to the quote store and answers
// with what the store holds afterwards: an order quote or order id kept by
// another call first stays, so a signature already given always belongs to
// the order that is submitted.
using KeepDefinitive = std::function<DefinitiveData(const DefinitiveData&)>;

// The raw amount in whole-token units with every decimal written:
// 1 500 000 of a 6-decimal token is "1.500000".
std::string whole_units(const uint256_t& amount, unsigned decimals);

// Steps after approval: a stored order id gives the "order" step; else the
// kept order quote, or a new one checked against the minimum out (and
// re-asked with the headroom left above a limit), its order and permit
// checked before anything is offered for signing; then "permit",
// "sign_order" or the submission and its "order" step. Failures throw
// std::runtime_error with the user's text; nothing further is kept.
platform::runtime::Task<SwapStep> definitive_order_step(web3::definitive::Client& api, DefinitiveOrderCall call,
                                                        DefinitiveData data, KeepDefinitive keep);

}  // namespace zavro::commands::swap
