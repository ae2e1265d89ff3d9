/*
 * Decides whether a transaction may go to a given contract on a given chain. is_allowed_target
 * compares the target with the routers known for that chain, a few fixed contracts and the chain's
 * listed tokens, and refuses whatever matches none of them.
 */
#include "web3/contracts.hpp"

#include <string_view>

#include "web3/chains.hpp"

namespace zavro::web3::contracts {

namespace {

constexpr std::string_view kPermit2 = "0x000000000022d473030f116ddee9f6b43ac78ba3";
constexpr std::string_view kSushiSwap = "0xac4c6e212a361c968f1725b4d055b47e63f80b75";
constexpr std::string_view kAeroSwap = "0x0fef9e88a7b76bcdbf451780c6774fe32965ee98";
constexpr std::string_view kPharaohRouter = "0x5acc35397d2ce81ac54a4b1c6d9e1fb29f8ec6c6";

std::string_view uniswap_router(std::uint64_t chain_id) {
  switch (chain_id) {
    case 1: return "0x66a9893cc07d91d95644aedd05d03f95e1dba8af";
    case 137: return "0x1095692a6237d83c6a72f3f5efedb9a670c49223";
    case 8453: return "0x6ff5693b99212da76ad316178a184ab56d299b43";
    case 42161: return "0xa51afafe0263b40edaef0df8781ea9aa03e381a3";
    case 43114: return "0x94b75331ae8d42c1b61065089b7d48fe14aa73b7";
    default: return {};
  }
}

std::string_view pancake_router(std::uint64_t chain_id) {
  switch (chain_id) {
    case 1: return "0x13f4ea83d0bd40e75c8222255bc855a974568dd4";
    case 8453: return "0x678aa4bf4e210cf2166753e054d5b7c31cc7fa86";
    case 42161: return "0x32226588378236fd0c7c4053999f88ac0e5cac77";
    default: return {};
  }
}

// The chains where the Aero venue has its contracts. The DEX quoting code
// owns that table (web3::aero::aero); this answers the same question until
// it is part of the build.
bool aero_deployed(std::uint64_t chain_id) { return chain_id == 1 || chain_id == 8453 || chain_id == 42161; }

// Compares parsed addresses rather than text, so the mixed-case token table and the lower-case
// constants here both work. An address that does not parse matches nothing.
bool equals(const Address& target, std::string_view address) {
  const auto parsed = Address::try_parse(address);
  return parsed && *parsed == target;
}

}  // namespace

bool is_allowed_target(std::uint64_t chain_id, const Address& target) {
  const auto router = uniswap_router(chain_id);
  // The Uniswap router table doubles as the list of supported chains: without an entry there, even
  // Permit2 and the tokens are refused.
  if (router.empty()) return false;
  if (equals(target, router) || equals(target, kPermit2) || equals(target, kSushiSwap)) return true;
  if (equals(target, kAeroSwap) && aero_deployed(chain_id)) return true;
  if (chain_id == 43114 && equals(target, kPharaohRouter)) return true;
  if (const auto pancake = pancake_router(chain_id); !pancake.empty() && equals(target, pancake)) return true;
  // Tokens are targets too, because an ERC-20 approval is a call to the token contract itself.
  if (const auto* chain = chain_by_id(chain_id)) {
    for (const auto& token : chain->tokens) {
      if (equals(target, token.address)) return true;
    }
  }
  return false;
}

}  // namespace zavro::web3::contracts
